#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/BWStartup.h"
#include "app/library/BWAssetsLoader.h"
#include "cli/CliOptions.h"
#include "cli/CliRuntime.h"
#include "cli/CloudSession.h"
#include "cli/Commands.h"

using namespace brindlow::cli;

int main(int argc, char** argv) {
  BWStartup::filterStandardError();
  // Before any thread exists, so that only the runtime's signal thread takes Ctrl-C.
  CliRuntime::blockSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parseCommandLine(args);
  if (!parsed.commandLine) {
    // A line that asked for JSON gets its error as JSON too, even when it is wrong elsewhere.
    CliOutput out(std::find(args.begin(), args.end(), "--json") != args.end());
    Json::Value fields(Json::objectValue);
    fields["exit_code"] = kExitUsage;
    out.error(parsed.error + " (brindlow help: the commands and their options)", fields);
    return kExitUsage;
  }
  const CommandLine& line = *parsed.commandLine;
  if (line.command == Command::Help) {
    std::printf("%s", helpText(line.helpTopic.value_or(Command::Help)).c_str());
    return 0;
  }
  if (line.command == Command::Version) {
    std::printf("brindlow %s\n", BRINDLOW_VERSION);
    return 0;
  }
  // The sharing commands run for hours beside other programs: their threads share one heap.
  switch (line.command) {
    case Command::Receive:
    case Command::Send:
    case Command::Peers:
    case Command::Serve:
    case Command::Station:
      BWStartup::shareOneHeapArena();
      break;
    default:
      break;
  }
  if (line.global.photos) BWAssetsLoader::setLibraryFolderOverride(line.global.photos);
  int code = kExitFailed;
  {
    CliRuntime runtime(line.global);
    if (!runtime.prepare()) {
      runtime.out().error(runtime.error());
    } else {
      CloudSession cloud(line.command);
      switch (line.command) {
        case Command::Receive: code = runReceive(runtime, line); break;
        case Command::Send: code = runSend(runtime, line); break;
        case Command::Peers: code = runPeers(runtime, line); break;
        case Command::History: code = runHistory(runtime, line); break;
        case Command::Serve: code = runServe(runtime, line); break;
        case Command::Settings: code = runSettings(runtime, line); break;
        case Command::Feedback: code = runFeedback(runtime, line); break;
        case Command::Library: code = runLibrary(runtime, line); break;
        case Command::Play: code = runPlay(runtime, line); break;
        case Command::Playlist: code = runPlaylist(runtime, line); break;
        case Command::App:
        case Command::Open: code = runApp(runtime, line); break;
        case Command::Station: code = runStation(runtime, line); break;
        default: break;
      }
      cloud.end();
    }
    // A command that ended before its run: sharing still stops cleanly.
    runtime.stopSharingIfRunning();
    BWAssetsLoader::stopDefaultAssetsLoader();
    runtime.teardown();
  }
  return code;
}
