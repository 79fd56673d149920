#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

using namespace brindlow::cli;

int main(int argc, char** argv) {
  // Before any thread exists, so that only the runtime's signal thread takes Ctrl-C.
  CliRuntime::blockSignals();
  const ParseResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.commandLine) {
    std::fprintf(stderr, "brindlow: %s\n%s", parsed.error.c_str(), usageText().c_str());
    return kExitUsage;
  }
  const CommandLine& line = *parsed.commandLine;
  if (line.command == Command::Help) {
    std::printf("%s", usageText().c_str());
    return 0;
  }
  if (line.command == Command::Version) {
    std::printf("brindlow %s\n", BRINDLOW_VERSION);
    return 0;
  }
  int code = kExitFailed;
  {
    CliRuntime runtime(line.global);
    if (!runtime.prepare()) {
      runtime.out().error(runtime.error());
    } else {
      switch (line.command) {
        case Command::Receive: code = runReceive(runtime, line); break;
        case Command::Send: code = runSend(runtime, line); break;
        case Command::Peers: code = runPeers(runtime, line); break;
        case Command::History: code = runHistory(runtime, line); break;
        case Command::Serve: code = runServe(runtime, line); break;
        default: break;
      }
    }
    if (runtime.service() && !runtime.finishing()) {
      // A command that ended before its run: sharing still stops cleanly.
      runtime.service()->setKeepAirDrop(false);
      runtime.service()->stopAndWait();
    }
    runtime.teardown();
  }
  return code;
}
