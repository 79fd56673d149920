// `brindlow playlist`: the music player hosted by the command line. The files become a
// play list; the desktop's media controls drive it for the whole run; its loads, playing
// state and errors become output lines (its usage events go to the usage log only).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/media/BWMusicPlayer.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "platform/notify/NotificationCenter.h"

namespace brindlow::cli {

namespace {

// How long an item that cannot be opened stays before the next one is tried.
constexpr double kSkipFailedSeconds = 2.0;

int32_t modeNamed(const std::string& name) {
  if (name == "list") return BWMusicPlayList::kList;
  if (name == "single") return BWMusicPlayList::kSingle;
  if (name == "shuffle") return BWMusicPlayList::kShuffle;
  return BWMusicPlayList::kCycle;
}

struct PlaylistSession : BWMusicPlayerDelegate {
  CliRuntime* runtime = nullptr;
  BWMusicPlayer* player = nullptr;
  std::vector<std::pair<std::string, std::string>> files;  // content id, path
  std::set<std::string> failed;  // content ids of the items that could not be opened

  CliOutput& out() { return runtime->out(); }

  std::string pathOf(const BWMediaItemPtr& item) const {
    const std::string id = item ? item->contentId().value_or("") : "";
    for (const auto& [contentId, path] : files) {
      if (contentId == id) return path;
    }
    return "";
  }

  void musicPlayerWillPlay(BWMusicPlayer&, const BWMediaItemPtr&) override {}
  void musicPlayerPlayProgress(BWMusicPlayer&, const BWMediaItemPtr&, double) override {}

  void musicPlayerWithMediaWithError(BWMusicPlayer&, const BWMediaItemPtr& item,
                                     const std::string& message) override {
    Json::Value fields(Json::objectValue);
    fields["file"] = pathOf(item);
    fields["message"] = message;
    out().event("error", fields, pathOf(item) + ": " + message);
    failed.insert(item ? item->contentId().value_or("") : "");
    bool everyFailed = true;
    for (const auto& [contentId, path] : files)
      everyFailed = everyFailed && failed.count(contentId);
    const BWMusicPlayListPtr& list = player->playList();
    // Nothing else would ever sound: the whole list failed, or the item that failed is the
    // only one that plays (mode single, a list of one).
    if (everyFailed || !list || list->cycleMode() == BWMusicPlayList::kSingle || list->size() < 2) {
      Json::Value ended(Json::objectValue);
      ended["code"] = kExitFailed;
      out().error(everyFailed ? "none of the songs can be played" : "the song cannot be played",
                  ended);
      runtime->finish(kExitFailed);
      return;
    }
    // The last item of mode list failed: the list has ended.
    if (list->cycleMode() == BWMusicPlayList::kList && list->currentIndex() + 1 >= list->size()) {
      runtime->finish(0);
      return;
    }
    BWMusicPlayer* p = player;
    runtime->after(kSkipFailedSeconds, [p, item] {
      // Skipped only when nothing else moved the player meanwhile.
      if (p->currentMusic() != item) return;
      p->next();
      if (!p->isPlaying()) p->play();
    });
  }
};

}  // namespace

int runPlaylist(CliRuntime& runtime, const CommandLine& line) {
  BWMusicPlayer::activateOutput();
  auto session = std::make_shared<PlaylistSession>();
  session->runtime = &runtime;

  std::vector<BWMediaItemPtr> items;
  for (const std::string& file : line.paths) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(file, ec).string();
    BWMediaItemPtr item = BWMediaItem::initWithLocalFile(path);
    if (!item) {
      item = std::make_shared<BWMediaItem>();
      item->setContentId(BWMediaItem::itemIdWithMediaId(BWMediaItem::processUniqueMediaId()));
      item->setName(std::filesystem::path(file).filename().string());
      item->setFilePath(path);
    }
    session->files.emplace_back(item->contentId().value_or(""), file);
    items.push_back(item);
  }

  BWMusicPlayer::Environment environment;
  // Usage events go to the usage log only (the player's default), never to the output.
  environment.playListEnded = [&runtime] { runtime.finish(0); };
  BWMusicPlayer player(environment);
  session->player = &player;

  auto& center = platform::notify::NotificationCenter::defaultCenter();
  platform::notify::Registration loads = center.addObserver(
      BWMusicPlayer::kNotificationPlayNew,
      [&](const platform::notify::Notification&) {
        const BWMediaItemPtr item = player.currentMusic();
        if (!item) return;
        Json::Value fields(Json::objectValue);
        fields["contentId"] = item->contentId().value_or("");
        fields["title"] = item->name().value_or("");
        fields["duration"] = player.duration();
        fields["file"] = session->pathOf(item);
        runtime.out().event("load", fields,
                            "load: " + item->name().value_or("") + " (" +
                                std::to_string(static_cast<int>(player.duration())) + " s)");
      },
      &player);
  platform::notify::Registration playing = center.addObserver(
      BWMusicPlayer::kNotificationPlaying,
      [&](const platform::notify::Notification&) {
        Json::Value fields(Json::objectValue);
        fields["playing"] = player.isPlaying();
        runtime.out().event("playing", fields, player.isPlaying() ? "playing" : "paused");
      },
      &player);

  runtime.post([&] {
    player.listenRemoteControl();
    const std::string bus = player.nowPlayingBusName();
    if (!bus.empty()) {
      Json::Value fields(Json::objectValue);
      fields["busName"] = bus;
      runtime.out().event("controls", fields, "media controls: " + bus);
    }
    player.setDelegate(session);
    auto list = BWMusicPlayList::initWithMusics(items);
    list->setCycleMode(modeNamed(line.mode));
    list->setCurrentIndex(static_cast<uint32_t>(line.start - 1));
    player.setPlayList(list);
    player.play();
  });
  const int code = runtime.run();
  loads.reset();
  playing.reset();
  player.unlistenRemoteControl();
  player.setDelegate({});
  player.stop();
  return code;
}

}  // namespace brindlow::cli
