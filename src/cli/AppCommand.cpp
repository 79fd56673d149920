// `brindlow` without a command, and `brindlow open FILE...`: the application's window
// (BWAppDelegate::run says what it does). Ctrl-C or termination ends the window's run.
#include "app/shell/BWAppDelegate.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

int runApp(CliRuntime& runtime, const CommandLine& line) {
  BWAppDelegate::RunOptions options;
  options.files = line.paths;
  if (line.global.uiControl) options.uiControl = *line.global.uiControl;
  options.setStop = [&runtime](std::function<void()> stop) {
    runtime.setInterruptHandler(std::move(stop));
  };
  options.error = [&runtime](const std::string& message) { runtime.out().error(message); };
  return BWAppDelegate::run(options) == 0 ? 0 : kExitFailed;
}

}  // namespace brindlow::cli
