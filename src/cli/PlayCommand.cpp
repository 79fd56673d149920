// `brindlow play`: the movie player hosted by the command line. The pictures and the sound go
// to the movie output (mvMovieOutput.h); the player's events become output lines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/media/mvMovieOutput.h"
#include "app/media/mvMoviePlayer.h"
#include "app/media/mvMovieViewController.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

namespace {

std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// Why a snapshot cannot be written as the file: its folder is missing or no folder, or the
// file exists (an existing file is never replaced); empty when nothing speaks against it.
std::string snapshotProblem(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path(file);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(folder, error)) return "the folder " + folder.string() + " does not exist";
  if (!fs::is_directory(folder, error)) return folder.string() + " is not a folder";
  if (fs::exists(fs::symlink_status(path, error))) {
    return file + " already exists (an existing file is never replaced)";
  }
  return "";
}

struct PlaySession {
  CliRuntime* runtime = nullptr;
  const CommandLine* line = nullptr;
  std::shared_ptr<mvMoviePlayer> player;
  mvMovieOutput output;
  std::vector<std::pair<double, std::string>> snapshots;  // still to take, by time
  bool failed = false;

  CliOutput& out() { return runtime->out(); }

  void fail(int code, const std::string& message) {
    Json::Value fields(Json::objectValue);
    fields["code"] = code;
    out().error(message, fields);
    failed = true;
    runtime->finish(kExitFailed);
  }

  void opened(const std::shared_ptr<mvMovieDecoder>& decoder) {
    // Without a view the pictures still come, as RGB; snapshots are then impossible.
    if (decoder->validVideo()) output.open(decoder);
    Json::Value fields(Json::objectValue);
    const double duration = decoder->duration();
    const bool known = duration < 3.0e38;
    fields["duration"] = known ? Json::Value(duration) : Json::Value();
    fields["width"] = decoder->frameWidth();
    fields["height"] = decoder->frameHeight();
    fields["fps"] = decoder->fps();
    fields["rotation"] = decoder->rotation();
    Json::Value streams(Json::objectValue);
    const Json::Value& info = decoder->info();
    streams["video"] = info.isMember("video") ? info["video"].size() : 0u;
    streams["audio"] = decoder->audioStreamsCount();
    streams["subtitles"] = decoder->subtitleStreamsCount();
    fields["streams"] = streams;
    out().event("opened", fields,
                "opened: " + (known ? seconds(duration) + " s" : std::string("unknown length")) +
                    ", " + std::to_string(decoder->frameWidth()) + "x" +
                    std::to_string(decoder->frameHeight()) + ", " + seconds(decoder->fps()) +
                    " fps, rotation " + std::to_string(decoder->rotation()) + ", tracks: " +
                    std::to_string(streams["video"].asUInt()) + " video, " +
                    std::to_string(decoder->audioStreamsCount()) + " audio, " +
                    std::to_string(decoder->subtitleStreamsCount()) + " subtitles");
    if (line->info) {
      Json::Value infoFields(Json::objectValue);
      infoFields["info"] = info;
      // One line per fact: each is escaped on its own (the values come from the file), and
      // the lines stay lines.
      std::vector<std::string> facts;
      if (info.isMember("bitrate")) facts.push_back("bitrate: " + info["bitrate"].asString());
      for (const auto& key : info["metadata"].getMemberNames()) {
        facts.push_back("metadata " + key + ": " + info["metadata"][key].asString());
      }
      for (const char* kind : {"video", "audio", "subtitles"}) {
        for (const auto& stream : info[kind]) facts.push_back(std::string(kind) + ": " + stream.asString());
      }
      out().event("info", infoFields, "format: " + info["format"].asString());
      for (const std::string& fact : facts) out().line(fact);
    }
    // Track choices go to the decoding queue, ahead of the first decoding pass; the decoder
    // is not read here after this.
    if (line->audioStream) {
      player->selectAudioStream(*line->audioStream, [this](int code) {
        if (code != 0) fail(code, std::string("audio track: ") + mvMovieErrorMessage(code));
      });
    }
    if (line->subtitles) {
      player->selectSubtitleStream(*line->subtitles, [this](int code) {
        if (code != 0) fail(code, std::string("subtitle track: ") + mvMovieErrorMessage(code));
      });
    }
  }

  void presented(const std::shared_ptr<mvVideoFrame>& frame) {
    output.render(frame);
    // A snapshot's time lies within the picture shown at that time (or one already past).
    while (!snapshots.empty() && snapshots.front().first < frame->position + frame->duration) {
      const auto [at, file] = snapshots.front();
      snapshots.erase(snapshots.begin());
      if (!output.snapshotPng(file)) {
        const std::string problem = snapshotProblem(file);
        fail(kExitFailed, "snapshot at " + seconds(at) +
                              " s: " + (problem.empty() ? "cannot write " + file : problem));
        return;
      }
      Json::Value fields(Json::objectValue);
      fields["position"] = frame->position;
      fields["file"] = file;
      out().event("snapshot", fields, "snapshot at " + seconds(frame->position) + " s: " + file);
    }
  }

  void subtitle(const std::shared_ptr<mvSubtitleFrame>& frame) {
    Json::Value fields(Json::objectValue);
    fields["position"] = frame->position;
    fields["duration"] = frame->duration;
    fields["text"] = frame->text;
    out().event("subtitle", fields, "[" + seconds(frame->position) + " s] " + frame->text);
  }

  void ended() {
    if (failed) return;
    if (!snapshots.empty()) {
      fail(kExitFailed, "snapshot at " + seconds(snapshots.front().first) + " s: past the end");
      return;
    }
    Json::Value fields(Json::objectValue);
    fields["clock"] = player->moviePosition();
    out().event("ended", fields, "ended at " + seconds(player->moviePosition()) + " s");
    runtime->finish(0);
  }
};

}  // namespace

int runPlay(CliRuntime& runtime, const CommandLine& line) {
  // A snapshot that could not be written is known before anything plays.
  for (const auto& [at, file] : line.snapshots) {
    const std::string problem = snapshotProblem(file);
    if (problem.empty()) continue;
    Json::Value fields(Json::objectValue);
    fields["code"] = kExitFailed;
    runtime.out().error("snapshot at " + seconds(at) + " s: " + problem, fields);
    return kExitFailed;
  }
  mvMovieOutput::activateAudio();
  auto session = std::make_shared<PlaySession>();
  session->runtime = &runtime;
  session->line = &line;
  session->snapshots = line.snapshots;
  std::sort(session->snapshots.begin(), session->snapshots.end());

  mvMovieViewController::setPresenter([session](const std::shared_ptr<mvMovieViewController>& controller) {
    mvMoviePlayer::Listener listener;
    PlaySession* s = session.get();
    listener.opened = [s](const std::shared_ptr<mvMovieDecoder>& decoder) { s->opened(decoder); };
    listener.failed = [s](const mvMovieDecoderError& error) { s->fail(error.code, error.message); };
    listener.presentVideo = [s](const std::shared_ptr<mvVideoFrame>& frame) { s->presented(frame); };
    listener.presentSubtitle = [s](const std::shared_ptr<mvSubtitleFrame>& frame) { s->subtitle(frame); };
    listener.ended = [s] { s->ended(); };
    listener.alert = [s](const std::string&, const std::string& message, const std::string&) {
      s->fail(kExitFailed, message);
    };
    s->player = mvMoviePlayer::movieViewControllerWithContentPathParameters(
        controller->contentPath(), controller->parameters(), listener, mvMoviePlayer::Options{});
    if (s->line->from) s->player->setStartPosition(static_cast<float>(*s->line->from));
    s->player->appear();
    return true;
  });
  auto controller =
      mvMovieViewController::movieViewControllerWithContentPathParameters(line.paths.front(), {});
  runtime.post([controller] { controller->present(); });
  // While the file opens on a worker, the pictures' output gets ready on the main loop: the
  // view is then made at once when the file has opened, and the sound starts without waiting
  // for it.
  runtime.post([session, path = line.paths.front()] { session->output.prepareFor(path); });
  const int code = runtime.run();
  mvMovieViewController::setPresenter(nullptr);
  if (session->player) session->player->disappear();
  session->player.reset();
  session->output.close();
  return code;
}

}  // namespace brindlow::cli
