// The commands of `brindlow`; each returns the process's exit code.
#pragma once

#include "cli/CliOptions.h"

namespace brindlow::cli {

class CliRuntime;

// Waits for senders as a receiver; answers each connecting sender (accepted with --yes; on
// a terminal a y/n question, one at a time, unless the confirm-receive setting is off;
// without a terminal refused, with the reason) and reports every offered record to its end.
int runReceive(CliRuntime& runtime, const CommandLine& line);
// Finds the receiver, connects, sends the paths and waits for every result.
int runSend(CliRuntime& runtime, const CommandLine& line);
// Lists the users seen during the time-out: a table, or "peer" events with --json.
int runPeers(CliRuntime& runtime, const CommandLine& line);
// The transfer history, newest first.
int runHistory(CliRuntime& runtime, const CommandLine& line);
// The browser page or WebDAV over the Documents folder until Ctrl-C.
int runServe(CliRuntime& runtime, const CommandLine& line);
// Plays a file through the movie player to its end, with its events on the output.
int runPlay(CliRuntime& runtime, const CommandLine& line);

}  // namespace brindlow::cli
