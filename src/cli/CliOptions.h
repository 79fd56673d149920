// The command line of `brindlow`:
//
//   brindlow [--home DIR] [--name NAME] [--icon N] [--http-port N] [--json] COMMAND
//     receive [--yes] [--count N] [--timeout SECONDS]
//     send [--to NAME_OR_DEVICE_ID] [--timeout SECONDS] PATH...
//     peers [--timeout SECONDS]
//     history [--limit N]
//     serve [--webdav]
//     play [--from SECONDS] [--snapshot SECONDS:FILE.png]... [--subtitles N]
//          [--audio-stream N] [--info] FILE
//     help [COMMAND]
//
// `COMMAND --help` is `help COMMAND`. The global options may also follow the command. Options
// take their value as the next argument or after "=". "--" ends the options of send (paths may
// then begin with "-").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brindlow::cli {

struct GlobalOptions {
  std::string home;                 // the application home; the default one when empty
  std::optional<std::string> name;  // this device's display name (stored)
  std::optional<int> icon;          // this device's icon number (stored)
  std::optional<int> httpPort;      // the web server's port (0: any free port)
  bool json = false;                // one JSON object per line on standard output
};

enum class Command { Receive, Send, Peers, History, Serve, Play, Help, Version };

struct CommandLine {
  GlobalOptions global;
  Command command = Command::Help;
  // help: the command asked about; none for the whole program
  std::optional<Command> helpTopic;
  // receive
  bool yes = false;
  std::optional<int> count;
  // receive, send, peers
  std::optional<double> timeoutSeconds;
  // send
  std::string to;
  std::vector<std::string> paths;
  // history
  int limit = 20;
  // serve
  bool webdav = false;
  // play (the file is paths[0])
  std::optional<double> from;
  std::vector<std::pair<double, std::string>> snapshots;  // clock, PNG file
  std::optional<int> subtitles;
  std::optional<int> audioStream;
  bool info = false;
};

struct ParseResult {
  std::optional<CommandLine> commandLine;  // empty on error
  std::string error;                       // one line, without the program name
};

// Parses the arguments after the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args);

// The help of the whole program: the commands, the global options, where the files live,
// the exit codes.
std::string usageText();
// The help of one command (the whole program's for Help and Version).
std::string helpText(Command command);

}  // namespace brindlow::cli
