/*
 * Lists the songs of the media library by group, and finds the songs a user names for sending.
 * Both paths load a fresh BWMediaQueryLoader and derive ids through songId, so an id printed by
 * the listing can be given back to the look-up. The look-up settles each name to exactly one song,
 * exports it if it belongs to the system library, and gives up on the first name that fails.
 */
#include "cli/LibraryMusic.h"

#include <cmath>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/library/BWMusicExporter.h"
#include "cli/CliRuntime.h"

namespace brindlow::cli {

namespace {

// The loader is returned already loaded: its groups and medias are read straight afterwards by
// both callers.
std::shared_ptr<BWMediaQueryLoader> loadedSongs() {
  auto loader = std::make_shared<BWMediaQueryLoader>();
  loader->loadNow();
  return loader;
}

std::string songId(const BWMediaItem& song) {
  return BWContentItemUtils::networkMetadataId(song.contentId().value_or(""));
}

}  // namespace

int runLibraryMusic(CliRuntime& runtime, const CommandLine& line) {
  auto loader = loadedSongs();
  // Any value of `by` other than "album" and "artist", the empty one included, falls back to
  // grouping 0.
  const int32_t kind = line.by == "album" ? 1 : line.by == "artist" ? 2 : 0;
  const auto groups = loader->getGroupsWithType(kind).value_or(std::vector<BWMediaQueryLoader::GroupPtr>{});
  std::size_t count = 0;
  for (const auto& group : groups) {
    const std::string title = group->title().value_or("");
    // The title stands on its own line in text output only; in JSON each song's event carries it
    // as "group".
    if (!runtime.out().json()) runtime.out().line(title);
    for (const auto& child : group->children()) {
      auto song = std::static_pointer_cast<BWMediaItem>(child);
      ++count;
      Json::Value fields(Json::objectValue);
      fields["group"] = title;
      fields["id"] = songId(*song);
      fields["name"] = song->name().value_or("");
      fields["size"] = Json::UInt64(song->fileSize());
      // Whole milliseconds here, unlike the text, which formats the seconds: 215.4567 s is stored
      // as 215457.
      fields["duration"] = Json::Int64(std::llround(song->duration() * 1000));
      fields["artist"] = song->artist().value_or("");
      fields["album"] = song->album().value_or("");
      fields["source"] = song->isSystemSource() ? "library" : "local";
      const std::string text = "  " + fields["id"].asString() + "  " +
                               fields["name"].asString() + "  " +
                               CliOutput::durationText(song->duration()) + "  " +
                               fields["artist"].asString();
      runtime.out().event("song", fields, text);
    }
  }
  if (!runtime.out().json() && count == 0) runtime.out().line("no songs");
  return 0;
}

std::vector<BWMediaItemPtr> songsToSend(const std::vector<std::string>& wanted, std::string* error) {
  // Returns before loading the library and leaves error untouched, so an empty result alone does
  // not mean failure: the caller has to look at error.
  if (wanted.empty()) return {};
  auto loader = loadedSongs();
  const std::vector<BWMediaItemPtr> all = loader->medias();
  std::vector<BWMediaItemPtr> chosen;
  for (const std::string& name : wanted) {
    std::vector<BWMediaItemPtr> matches;
    for (const auto& song : all) {
      // An id match replaces the list instead of adding to it, so ids never count as ambiguous.
      if (songId(*song) == name || song->contentId() == name) matches = {song};
    }
    // Titles are tried only when no id matched. A name that is one song's id and another's title
    // therefore means the id.
    if (matches.empty()) {
      for (const auto& song : all) {
        if (song->name() == name) matches.push_back(song);
      }
    }
    if (matches.size() != 1) {
      *error = (matches.empty() ? "no song " : "several songs are titled ") + name +
               (matches.empty() ? " (see `library music`)" : "; name it by id");
      return {};
    }
    BWMediaItemPtr song = matches.front();
    // Local songs skip the export. A failed export drops the whole selection, including songs
    // already chosen for earlier names.
    if (song->isSystemSource() && !BWMusicExporter::defaultInstance().exportMediaItem(*song)) {
      *error = "the song " + name + " could not be exported";
      return {};
    }
    chosen.push_back(song);
  }
  return chosen;
}

}  // namespace brindlow::cli
