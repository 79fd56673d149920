// The command line of `brindlow`:
//
//   brindlow [--home DIR] [--name NAME] [--icon N] [--http-port N] [--photos DIR]
//            [--music DIR] [--contacts DIR] [--json] COMMAND
//     receive [--yes] [--count N] [--timeout SECONDS] [--import-contacts]
//     send [--to NAME_OR_DEVICE_ID] [--timeout SECONDS] [--photo ID_OR_NAME]...
//          [--video ID_OR_NAME]... [--album NAME]... [--song ID_OR_TITLE]...
//          [--contact ID_OR_NAME]... PATH...
//     peers [--timeout SECONDS]
//     history [--limit N]
//     serve [--webdav]
//     settings [KEY [VALUE]] [--unset KEY]
//     feedback [send TEXT]
//     library photos|videos|contacts|music [--by index|album|artist]
//     play [--from SECONDS] [--snapshot SECONDS:FILE.png]... [--subtitles N]
//          [--audio-stream N] [--info] FILE
//     playlist [--mode cycle|list|single|shuffle] [--start N] FILE...
//     station [--list videos|files|banners]... [--get CONTENT_ID]... [--timeout SECONDS]
//     open [--] FILE...
//     help [COMMAND]
//
// `COMMAND --help` is `help COMMAND`. The global options may also follow the command. Options
// take their value as the next argument or after "=". "--" ends the options of send (paths may
// then begin with "-").
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlow::cli {

struct GlobalOptions {
  std::string home;                 // the application home; the default one when empty
  std::optional<std::string> name;  // this device's display name (stored)
  std::optional<int> icon;          // this device's icon number (stored)
  std::optional<int> httpPort;      // the web server's port (0: any free port)
  std::optional<std::string> contacts;  // the address book's folder of vCard files
  bool json = false;                // one JSON object per line on standard output
  std::optional<std::string> photos;  // the photo library's folder, for this run
  std::optional<std::string> music; // the music library's folder (--music DIR)
  // The window's control socket (--ui-control PATH), for tests; only the window takes it.
  std::optional<std::string> uiControl;
};

enum class Command {
  Receive, Send, Peers, History, Serve, Library, Settings, Feedback, Play, Playlist, Station, Help,
  Version,
  // No command: the application's window; open: the window with documents to send.
  App, Open
};

struct CommandLine {
  GlobalOptions global;
  Command command = Command::Help;
  // help: the command asked about; none for the whole program
  std::optional<Command> helpTopic;
  // receive
  bool yes = false;
  bool importContacts = false;
  std::optional<int> count;
  // receive, send, peers
  std::optional<double> timeoutSeconds;
  // send
  std::string to;
  // send: the transport for a receiver seen on both ("network" or "multipeer"); given on the
  // command line, the only one a receiver is taken over
  std::string via = "network";
  bool viaGiven = false;
  std::vector<std::string> paths;
  // send: photo-library items (by id or name) and albums (by name)
  std::vector<std::string> photos;
  std::vector<std::string> videos;
  std::vector<std::string> albums;
  // library: what is listed ("photos", "videos")
  std::string libraryKind;
  std::vector<std::string> contacts;  // --contact: record ids or names
  std::vector<std::string> songs;  // --song ID_OR_TITLE, in order
  // history
  int limit = 20;
  // serve
  bool webdav = false;
  // settings: KEY [VALUE]; feedback: "send" TEXT
  std::vector<std::string> words;
  // settings --unset
  std::optional<std::string> unsetKey;
  // library music: its view
  std::string by = "index";
  // play (the file is paths[0])
  std::optional<double> from;
  std::vector<std::pair<double, std::string>> snapshots;  // clock, PNG file
  std::optional<int> subtitles;
  std::optional<int> audioStream;
  bool info = false;
  // playlist (the files are paths): the cycle mode's name and the first item (from 1)
  std::string mode = "cycle";
  int start = 1;
  // station: the lists shown ("videos", "files", "banners") and the items downloaded
  std::vector<std::string> stationLists;
  std::vector<std::string> stationGets;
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
// The help of one command (the whole program's for Help, Version and App).
std::string helpText(Command command);

// The parts the help is made of, which the manual page arranges in its own sections
// (tools/ManPage.cpp). Each list holds one entry a line, indented by two spaces: the term,
// two spaces or more, what it means; longer meanings go on in lines indented further.
struct HelpParts {
  std::string usage;          // the program's usage lines
  std::string description;    // what it does, in paragraphs
  std::string commands;       // a list: each command and what it does
  std::string globalOptions;  // a list: the options every command takes
  std::string home;           // where the home is
  std::string files;          // a list: the files and folders below the home
  std::string exitCodes;      // a list: the exit codes
};
const HelpParts& helpParts();
// The commands in the order the help lists them, with their names.
const std::vector<std::pair<std::string, Command>>& commandList();
// A command's own help: usage, description, options; empty for one without its own (Help,
// Version, App). helpText adds the files and the exit codes to it.
std::string commandHelp(Command command);
// The options a command takes, besides the global ones.
std::vector<std::string> commandOptionNames(Command command);

}  // namespace brindlow::cli
