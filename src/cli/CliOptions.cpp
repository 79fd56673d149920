/*
 * Turns the program's arguments into a CommandLine or a single error text, and holds the help
 * texts for the same commands and options. parseCommandLine walks the arguments once from left to
 * right. It looks each option up in the global table and then in the table of the command named so
 * far, and hands option and value to apply, which checks the value and stores it. Rules that span
 * several arguments, such as a command needing a file, are tested after the walk, because options
 * may stand on either side of the words. The help functions join fixed texts that nothing here
 * derives from the option tables, so a new option or command has to be entered in the tables, in
 * apply and in the texts.
 */
#include "cli/CliOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace brindlow::cli {

namespace {

// Seven days, 604800 seconds. The error texts of --timeout and --from spell that number out, so
// they change together with this constant.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

// Reads a whole decimal number within min and max, both included, or returns none. The entire text
// must be used up: "12x" stops at the "x" and "abc" at its first letter, so both are refused.
// Leading blanks and a sign are accepted, as strtol skips them. Callers pass limits that fit an
// int, which keeps the cast at the end exact.
std::optional<int> parseInt(const std::string& text, long min, long max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an error left by an earlier call would
  // make a good number look out of range.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The range is tested while the value is still a long. Casting first could turn a large number
  // into a small one that passes.
  if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return static_cast<int>(value);
}

// Reads a time in seconds, fractions allowed, from 0 to kMaxSeconds, or returns none. strtod also
// takes exponents, so "1e3" is 1000, and "0.5" is half a second. As in parseInt, anything left
// over after the number refuses the text, so "10s" is no time.
std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts the words "inf" and "nan" and returns infinity on overflow, and isfinite
  // refuses them all. It is needed for "nan" above all, since every comparison with a NaN is false
  // and both range tests would let it through.
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > kMaxSeconds) {
    return std::nullopt;
  }
  return value;
}

// Options of each command that take a value (true) or not (false).
const std::map<std::string, bool>& commandOptions(Command command) {
  // These tables are built on the first call and live until the program ends, so the reference
  // returned stays valid. The flag beside a name decides whether parseCommandLine uses up the next
  // argument. A wrong flag would therefore also misread the word after the option.
  static const std::map<std::string, bool> receive{
      {"--yes", false}, {"--count", true}, {"--timeout", true}, {"--import-contacts", false}};
  static const std::map<std::string, bool> send{{"--to", true},    {"--timeout", true},
                                                {"--photo", true}, {"--video", true},
                                                {"--album", true}, {"--contact", true},
                                                {"--song", true},  {"--via", true}};
  static const std::map<std::string, bool> peers{{"--timeout", true}};
  static const std::map<std::string, bool> history{{"--limit", true}};
  static const std::map<std::string, bool> serve{{"--webdav", false}};
  static const std::map<std::string, bool> settings{{"--unset", true}};
  static const std::map<std::string, bool> library{{"--by", true}};
  static const std::map<std::string, bool> play{{"--from", true},
                                                {"--snapshot", true},
                                                {"--subtitles", true},
                                                {"--audio-stream", true},
                                                {"--info", false}};
  static const std::map<std::string, bool> playlist{{"--mode", true}, {"--start", true}};
  static const std::map<std::string, bool> station{
      {"--list", true}, {"--get", true}, {"--timeout", true}};
  // For commands without options of their own, such as open, feedback and help. They still take
  // the global options, because those are looked up first.
  static const std::map<std::string, bool> none;
  switch (command) {
    case Command::Station: return station;
    case Command::Receive: return receive;
    case Command::Send: return send;
    case Command::Peers: return peers;
    case Command::History: return history;
    case Command::Serve: return serve;
    case Command::Settings: return settings;
    case Command::Library: return library;
    case Command::Play: return play;
    case Command::Playlist: return playlist;
    default: return none;
  }
}

// Global options with the same value flag as above. parseCommandLine searches this table before
// the command's own, which is why they work before the command as well as after it, and why a name
// entered in both would be read as the global one. --help, -h and --version are not listed because
// they are handled before any lookup.
const std::map<std::string, bool> kGlobalOptions{
    {"--home", true},      {"--name", true},  {"--icon", true},
    {"--http-port", true}, {"--json", false}, {"--photos", true},
    {"--contacts", true},  {"--music", true}, {"--ui-control", true}};

// The command a word names, or none; the match is exact, so "Send" is not a command. App and
// Version have no word here: the first stands for the absence of a command, the second comes from
// --version. A command added here also belongs in orderedCommands, or the help would not list it.
std::optional<Command> commandNamed(const std::string& name) {
  static const std::map<std::string, Command> names{
      {"receive", Command::Receive}, {"send", Command::Send},       {"peers", Command::Peers},
      {"history", Command::History}, {"serve", Command::Serve},     {"help", Command::Help},
      {"library", Command::Library}, {"settings", Command::Settings},
      {"feedback", Command::Feedback}, {"play", Command::Play},
      {"playlist", Command::Playlist}, {"open", Command::Open},
      {"station", Command::Station}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Applies one option; the error text on failure.
std::string apply(CommandLine& line, const std::string& option, const std::string& value) {
  // Each branch checks the value before or just after storing it. A failed parse may leave a field
  // empty in the line, which does no harm because parseCommandLine drops the line on any error
  // text. When an option is repeated, the fields with a single value keep the last one, while the
  // lists (photos, videos, albums, contacts, songs, snapshots and the station's two) grow by one
  // entry each time.
  GlobalOptions& g = line.global;
  if (option == "--home") {
    if (value.empty()) return "--home needs a folder";
    g.home = value;
  } else if (option == "--name") {
    // The limit counts bytes and not characters: 86 characters of three bytes each in UTF-8 make
    // 258 bytes and are refused.
    if (value.empty() || value.size() > 256) return "--name takes 1 to 256 bytes";
    g.name = value;
  } else if (option == "--icon") {
    g.icon = parseInt(value, 1, 8);
    if (!g.icon) return "--icon takes a number from 1 to 8";
  } else if (option == "--http-port") {
    // 0 is a valid value, meaning any free port. The test on the next line therefore asks whether
    // a number was parsed, not whether it is different from zero.
    g.httpPort = parseInt(value, 0, 65535);
    if (!g.httpPort) return "--http-port takes a port from 0 to 65535";
  } else if (option == "--json") {
    g.json = true;
  } else if (option == "--ui-control") {
    if (value.empty()) return "--ui-control needs a socket path";
    g.uiControl = value;
  } else if (option == "--photos") {
    if (value.empty()) return "--photos needs a folder";
    g.photos = value;
  } else if (option == "--photo" || option == "--video" || option == "--album") {
    if (value.empty()) return option + " needs a name";
    // The three options differ only in the list they fill. The reference matters: a copy would
    // receive the name and then be thrown away.
    auto& list = option == "--photo" ? line.photos : option == "--video" ? line.videos : line.albums;
    list.push_back(value);
  } else if (option == "--contacts") {
    if (value.empty()) return "--contacts needs a folder";
    g.contacts = value;
  } else if (option == "--import-contacts") {
    line.importContacts = true;
  } else if (option == "--contact") {
    if (value.empty()) return "--contact needs a record id or a name";
    line.contacts.push_back(value);
  } else if (option == "--music") {
    if (value.empty()) return "--music needs a folder";
    g.music = value;
  } else if (option == "--song") {
    if (value.empty()) return "--song needs a song id or title";
    line.songs.push_back(value);
  } else if (option == "--by") {
    if (value != "index" && value != "album" && value != "artist") {
      return "--by takes index, album or artist";
    }
    line.by = value;
  } else if (option == "--yes") {
    line.yes = true;
  } else if (option == "--count") {
    // The lower limit of 1 refuses "--count 0", which would ask for a run that ends after no
    // records at all.
    line.count = parseInt(value, 1, 1000000);
    if (!line.count) return "--count takes a number from 1 to 1000000";
  } else if (option == "--timeout") {
    // 0 is accepted as a time and stays distinct from no --timeout at all, which leaves the field
    // empty.
    line.timeoutSeconds = parseSeconds(value);
    if (!line.timeoutSeconds) return "--timeout takes seconds from 0 to 604800";
  } else if (option == "--to") {
    if (value.empty()) return "--to needs a name or a device id";
    line.to = value;
  } else if (option == "--via") {
    if (value != "multipeer" && value != "network") return "--via takes multipeer or network";
    line.via = value;
    // Records that the option was given at all, whichever of the two transports it named, so that
    // a reader of the line need not infer it from the text.
    line.viaGiven = true;
  } else if (option == "--limit") {
    // Parsed into a local first because line.limit holds a plain number: it is overwritten only
    // once the value is known to be good. --start below does the same.
    const auto limit = parseInt(value, 1, 1000000);
    if (!limit) return "--limit takes a number from 1 to 1000000";
    line.limit = *limit;
  } else if (option == "--webdav") {
    line.webdav = true;
  } else if (option == "--unset") {
    if (value.empty()) return "--unset needs a setting's name";
    // Only an empty key is refused here. Whether a setting of that name exists is not looked at
    // while parsing.
    line.unsetKey = value;
  } else if (option == "--from") {
    line.from = parseSeconds(value);
    if (!line.from) return "--from takes seconds from 0 to 604800";
  } else if (option == "--snapshot") {
    // The first colon divides time from file, so the file name may hold further colons:
    // "12.5:a:b.png" gives 12.5 and "a:b.png".
    const std::size_t colon = value.find(':');
    // Without a colon there is no time either, so the test below stops at !at. It must stay first
    // there: with colon at npos, colon + 1 would wrap round to 0 and the length test would say
    // nothing.
    const auto at = colon == std::string::npos ? std::nullopt : parseSeconds(value.substr(0, colon));
    // The second test refuses an empty file name. In "5:" the colon is at 1 and the size is 2, so
    // 2 >= 2 holds. The ending of the name is not checked, although the message shows .png.
    if (!at || colon + 1 >= value.size()) return "--snapshot takes SECONDS:FILE.png";
    line.snapshots.emplace_back(*at, value.substr(colon + 1));
  } else if (option == "--subtitles") {
    // Tracks count from 0, so the field is an optional: 0 means the first track, and an empty
    // field means that none was chosen. The same holds for --audio-stream.
    line.subtitles = parseInt(value, 0, 1000);
    if (!line.subtitles) return "--subtitles takes a track number from 0";
  } else if (option == "--audio-stream") {
    line.audioStream = parseInt(value, 0, 1000);
    if (!line.audioStream) return "--audio-stream takes a track number from 0";
  } else if (option == "--info") {
    line.info = true;
  } else if (option == "--mode") {
    if (value != "cycle" && value != "list" && value != "single" && value != "shuffle") {
      return "--mode takes cycle, list, single or shuffle";
    }
    line.mode = value;
  } else if (option == "--start") {
    // Items count from 1. The number cannot be held against the list yet, since files may follow
    // the option; that happens after the walk in parseCommandLine.
    const auto start = parseInt(value, 1, 1000000);
    if (!start) return "--start takes an item number from 1";
    line.start = *start;
  } else if (option == "--list") {
    if (value != "videos" && value != "files" && value != "banners") {
      return "--list takes videos, files or banners";
    }
    // Kinds are kept in the order given, and a kind named twice is kept twice.
    line.stationLists.push_back(value);
  } else if (option == "--get") {
    if (value.empty()) return "--get needs a content id";
    line.stationGets.push_back(value);
  }
  // An empty text means success. A name that matches no branch also ends here, so an option
  // entered in a table but not handled above would be accepted and have no effect.
  return "";
}

}  // namespace

// Returns either the filled line with an empty error, or no line and the first error met. For
// {"--json", "send", "--to=Ann", "a.txt"}: --json is found among the global options and sets its
// flag, "send" becomes the command, "--to=Ann" is split and found in the table of send, and
// "a.txt" joins the paths. The checks after the loop then pass, as there is a path to send.
ParseResult parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // Empty until a word names the command, and kept apart from line.command, which is set only at
  // the end or for help and version. A command's own options must follow its name: "--to Ann send"
  // fails at --to, because no table but the global one can be searched by then.
  std::optional<Command> command;
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!endOfOptions && (arg == "--help" || arg == "-h")) {
      // The help of the command named before or after it, else the program's.
      line.command = Command::Help;
      // A command already named wins. Otherwise the loop below takes the first later argument that
      // is a command's name and passes over everything else, so "--help --json send" gives the
      // help of send.
      line.helpTopic = command;
      for (std::size_t j = i + 1; !line.helpTopic && j < args.size(); ++j) {
        line.helpTopic = commandNamed(args[j]);
      }
      // There is no help on help itself, so "help --help" falls back to the program's help.
      if (line.helpTopic == Command::Help) line.helpTopic.reset();
      // Returns before the checks at the end, so "send --help" is not refused for lacking a path.
      // Mistakes in earlier arguments have already been reported by then: "bogus --help" is still
      // an unknown command.
      return {line, ""};
    }
    // Like --help, this ends the parsing at once and leaves the later arguments unread.
    if (!endOfOptions && arg == "--version") {
      line.command = Command::Version;
      return {line, ""};
    }
    // Only send and open know "--", and only after their name; an empty command equals neither.
    // Anywhere else it goes on to the option lookup and is refused as unknown. Once endOfOptions
    // is set, a second "--" is an ordinary path.
    if (!endOfOptions && arg == "--" && (command == Command::Send || command == Command::Open)) {
      endOfOptions = true;
      continue;
    }
    // A lone "-" is treated as a word, not as an option. Any longer argument starting with "-" is
    // an option until "--" has been seen, so a setting's value such as "-5" is refused as an
    // unknown option.
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      std::string option = arg;
      // An optional, so that "--to=" (an empty value, which apply refuses with its own message)
      // differs from "--to" (the value is the next argument).
      std::optional<std::string> inlineValue;
      const std::size_t equals = arg.find('=');
      // Only names with two dashes are split, and at the first "=", so "--to=a=b" gives the value
      // "a=b". An argument such as "-x=1" stays whole and is reported whole.
      if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        option = arg.substr(0, equals);
        inlineValue = arg.substr(equals + 1);
      }
      bool takesValue = false;
      if (auto it = kGlobalOptions.find(option); it != kGlobalOptions.end()) {
        takesValue = it->second;
      } else if (command) {
        const auto& options = commandOptions(*command);
        auto own = options.find(option);
        if (own == options.end()) return {std::nullopt, "unknown option " + option};
        takesValue = own->second;
      } else {
        return {std::nullopt, "unknown option " + option};
      }
      std::string value;
      if (takesValue) {
        if (inlineValue) {
          value = *inlineValue;
        } else if (i + 1 < args.size()) {
          // The next argument is taken whatever it looks like, and the increment keeps the loop
          // from reading it again. "--name --json" thus names the device "--json" and does not
          // turn JSON output on.
          value = args[++i];
        } else {
          return {std::nullopt, option + " needs a value"};
        }
      } else if (inlineValue) {
        // A value written onto a plain switch, as in "--json=1", is an error, so that "--json=0"
        // cannot be mistaken for a way of turning it off.
        return {std::nullopt, option + " takes no value"};
      }
      const std::string error = apply(line, option, value);
      if (!error.empty()) return {std::nullopt, error};
      continue;
    }
    // The first word that is not an option has to be a command. A bare file name is therefore an
    // unknown command; files need open, send or another command before them.
    if (!command) {
      command = commandNamed(arg);
      if (!command) return {std::nullopt, "unknown command " + arg};
      continue;
    }
    // Play takes a single file: its second one fails this test and ends as an unexpected argument.
    // The other three gather as many as are given.
    if (command == Command::Send || command == Command::Playlist || command == Command::Open ||
        (command == Command::Play && line.paths.empty())) {
      line.paths.push_back(arg);
      continue;
    }
    // Words are only gathered here. How many are allowed, and which, is decided after the loop,
    // when --unset has been seen as well.
    if (command == Command::Settings || command == Command::Feedback) {
      line.words.push_back(arg);
      continue;
    }
    // Takes the one kind to list. A second word no longer matches, because libraryKind is filled,
    // and falls through to the error at the end of the loop.
    if (command == Command::Library && line.libraryKind.empty()) {
      if (arg != "photos" && arg != "videos" && arg != "contacts" &&
          arg != "music") {
        return {std::nullopt, "library lists photos, videos, music or contacts, not " + arg};
      }
      line.libraryKind = arg;
      continue;
    }
    if (command == Command::Help && !line.helpTopic) {
      line.helpTopic = commandNamed(arg);
      // "help help" is refused like an unknown name, and the list in the message leaves help out
      // for the same reason.
      if (!line.helpTopic || line.helpTopic == Command::Help) {
        std::string names;
        // Uses the order of the help's own list, so the message names the commands as the help
        // shows them.
        for (const auto& [name, listed] : commandList()) {
          if (listed == Command::Help) continue;
          names += (names.empty() ? "" : ", ") + name;
        }
        return {std::nullopt, "no help on " + arg + "; the commands are " + names};
      }
      continue;
    }
    // Reached by any word of a command that takes none, such as receive or peers, and by a word
    // too many after play, library or help.
    return {std::nullopt, "unexpected argument " + arg};
  }
  // No command word means the window, also when global options were given.
  if (!command) command = Command::App;
  line.command = *command;
  // The checks from here on need the whole line, since an option or path that satisfies them may
  // come last. A library item counts as much as a path: "send --photo X" alone is complete.
  if (line.command == Command::Send && line.paths.empty() && line.photos.empty() &&
      line.videos.empty() && line.albums.empty() && line.contacts.empty() &&
      line.songs.empty()) {
    return {std::nullopt, "send needs at least one path"};
  }
  // No words, a key, or a key and a value are allowed. With --unset there may be no words, so
  // "settings --unset a b" is refused instead of leaving "b" unnoticed.
  if (line.command == Command::Settings &&
      (line.words.size() > 2 || (line.unsetKey && !line.words.empty()))) {
    return {std::nullopt, "settings takes KEY [VALUE], or --unset KEY alone"};
  }
  // Exactly two words are wanted, "send" and the text. An unquoted "feedback send hello there"
  // arrives as three and is refused, so that no part of the text is lost.
  if (line.command == Command::Feedback && !line.words.empty() &&
      (line.words.size() != 2 || line.words[0] != "send")) {
    return {std::nullopt, "feedback takes nothing, or send TEXT (one argument; quote it)"};
  }
  if (line.command == Command::Library && line.libraryKind.empty()) {
    return {std::nullopt, "library needs what to list: photos, videos, music or contacts"};
  }
  if (line.command == Command::Play && line.paths.empty()) {
    return {std::nullopt, "play needs a file"};
  }
  if (line.command == Command::Playlist) {
    if (line.paths.empty()) return {std::nullopt, "playlist needs at least one file"};
    // Items count from 1, so with two files --start 2 is the last one allowed and 3 is refused.
    // The cast only serves to compare with size(); a number from --start is at least 1 and cannot
    // turn into a huge one.
    if (static_cast<std::size_t>(line.start) > line.paths.size()) {
      return {std::nullopt, "--start names an item past the last file"};
    }
  }
  if (line.command == Command::Open && line.paths.empty()) {
    return {std::nullopt, "open needs at least one file"};
  }
  // Tested last because the option may precede the command: "--ui-control PATH send a.txt" is only
  // known to be wrong once send has been read.
  if (line.global.uiControl && line.command != Command::App && line.command != Command::Open) {
    return {std::nullopt, "--ui-control is for the window (no command, or open)"};
  }
  return {line, ""};
}

namespace {

// The commands in the order the help lists them.
const std::vector<std::pair<std::string, Command>>& orderedCommands() {
  // This list feeds commandList and, through it, the message about unknown help topics. It should
  // name the same commands as the table in commandNamed; App and Version are absent from both,
  // since no word stands for them.
  static const std::vector<std::pair<std::string, Command>> commands{
      {"open", Command::Open},         {"receive", Command::Receive},
      {"send", Command::Send},         {"peers", Command::Peers},
      {"history", Command::History},   {"serve", Command::Serve},
      {"library", Command::Library},   {"settings", Command::Settings},
      {"feedback", Command::Feedback}, {"play", Command::Play},
      {"playlist", Command::Playlist}, {"station", Command::Station},
      {"help", Command::Help}};
  return commands;
}

// Made on first use, as the other tables here: nothing hangs on the order globals are made in.
const HelpParts& parts() {
  // The parts are filled by position, in the order of the small labels. Neighbouring string
  // literals join into one, and only the comma ends a part: a comma lost or added would move every
  // later text under the wrong heading and could still compile.
  static const HelpParts help{
      // usage
      "usage: brindlow [--home DIR] [--name NAME] [--icon N] [--http-port N]\n"
      "                [--photos DIR] [--contacts DIR] [--music DIR] [--json]\n"
      "                [--ui-control PATH] [COMMAND [OPTIONS]]\n",
      // description
      "Shares files and folders with nearby devices on the same network.\n"
      "\n"
      "Without a command, opens the application's window (one per home: a second\n"
      "start brings nothing new up).\n",
      // commands
      "  open      open the window with files to send (handed to the window already\n"
      "            open for this home, if there is one)\n"
      "  receive   wait for senders and receive what they send\n"
      "  send      send files and folders to a receiver\n"
      "  peers     list the devices seen on the network\n"
      "  history   list past transfers, newest first\n"
      "  serve     serve the Documents folder to browsers (or over WebDAV)\n"
      "  library   list the photo library's photos or videos by group, the songs of\n"
      "            the music library and Documents, or the address book's contacts\n"
      "  settings  show or change the settings\n"
      "  feedback  the conversation with the maker, or send it a text\n"
      "  play      play a video or a song (pictures in a window, or offscreen)\n"
      "  playlist  play songs one after another (the desktop's media keys drive it)\n"
      "  station   the catalogue and downloads of a hotspot station\n"
      "  help      `brindlow help COMMAND` (or `COMMAND --help`): one command's help\n",
      // global options
      "  --home DIR      the application home (see files below)\n"
      "  --name NAME     this device's name as other devices show it (kept)\n"
      "  --icon N        this device's icon, 1 to 8 (kept)\n"
      "  --http-port N   the port of the web server (0: any free port)\n"
      "  --photos DIR    the photo library's folder (by default the user's Pictures)\n"
      "  --contacts DIR  the address book: a folder of .vcf files (default\n"
      "                  $XDG_DATA_HOME/contacts)\n"
      "  --music DIR     the music library's folder (else the Music folder)\n"
      "  --json          one JSON object per line on standard output, errors\n"
      "                  included; names are shown as sent, in JSON escapes\n"
      "  --ui-control PATH  the window only: a Unix socket through which tests drive\n"
      "                  it (also BRINDLOW_UI_CONTROL)\n"
      "  --version       the program's version\n"
      "  --help          this help; `COMMAND --help` that command's\n",
      // home
      "--home DIR; by default $XDG_DATA_HOME/brindlow, else\n"
      "~/.local/share/brindlow",
      // files
      "  Documents/Received/<kind>/  received files (kind: file, photo, video, music,\n"
      "                              ...); a name already there gets \" (1)\", \" (2)\"\n"
      "  Documents/                  what `serve` shows to browsers; for the default\n"
      "                              home the Brindlow folder of the download folder,\n"
      "                              unless the home's own Documents holds files\n"
      "  Library/Caches/brindlow.log\n"
      "                              the log: warnings and errors (more with\n"
      "                              BRINDLOW_LOG=info, debug or trace)\n"
      "  Library/Application Support/brindlow.db\n"
      "                              the database: transfer history, received items\n"
      "  Library/Application Support/photo-index.db\n"
      "                              the photo library's index: asset ids, and which\n"
      "                              files this program wrote (only those it deletes)\n"
      "  Library/Preferences/defaults.json\n"
      "                              settings: this device's name, icon and id\n"
      "  brindlow.sock               the socket of the window open for this home\n",
      // exit codes
      "  0    done: every transfer completed\n"
      "  1    a transfer or the command failed\n"
      "  2    the command line is wrong\n"
      "  3    the receiver refused\n"
      "  4    nothing (or not everything) happened before the time-out\n"
      "  130  interrupted (Ctrl-C); a second Ctrl-C leaves at once\n"};
  return help;
}

// The ending shared by the program's help and that of each command. The home part carries no
// newline at its end because it is set between parentheses here, while the other parts end their
// own last line.
std::string filesAndExitCodes() {
  return "\nfiles, below the home (" + parts().home + "):\n" + parts().files + "\nexit codes:\n" +
         parts().exitCodes;
}

}  // namespace

// Hands out the table itself and not a copy; it lives until the program ends, so callers may keep
// the reference.
const HelpParts& helpParts() { return parts(); }

const std::vector<std::pair<std::string, Command>>& commandList() { return orderedCommands(); }

// The command's own options, without the global ones, in the alphabetical order of the map and not
// that of the help text. For play that is --audio-stream, --from, --info, --snapshot, --subtitles.
// A command without options gives an empty list.
std::vector<std::string> commandOptionNames(Command command) {
  std::vector<std::string> names;
  for (const auto& [name, takesValue] : commandOptions(command)) names.push_back(name);
  return names;
}

// Each part ends with a newline, so every further "\n" placed between them shows as a blank line.
std::string usageText() {
  return parts().usage + "\n" + parts().description + "\ncommands:\n" + parts().commands +
         "\nglobal options (before or after the command):\n" + parts().globalOptions +
         filesAndExitCodes();
}

// A command without a text of its own, such as help, gets the program's help. That already
// contains the files and exit codes, so they are appended only in the other case and never appear
// twice.
std::string helpText(Command command) {
  const std::string text = commandHelp(command);
  return text.empty() ? usageText() : text + filesAndExitCodes();
}

// The command's own text without the files and exit codes, or an empty string when it has none,
// which helpText relies on. Options, choices and the defaults in parentheses are plain text here:
// changing a table or a limit above does not change them, so both need editing together.
std::string commandHelp(Command command) {
  std::string text;
  switch (command) {
    case Command::Open:
      text =
          "usage: brindlow [GLOBAL OPTIONS] open [--] FILE...\n"
          "\n"
          "Opens the application's window with the files chosen to send, as if picked on\n"
          "its main screen. While a window is already open for this home, the files are\n"
          "handed to it (over the socket brindlow.sock in the home, which only its owner\n"
          "may use) and the command ends at once with 0. A file manager's \"Open with\"\n"
          "runs this command. Without a display it says so and ends with 1.\n"
          "\n"
          "  --                 what follows is a file, even when it begins with \"-\"\n";
      break;
    case Command::Receive:
      text =
          "usage: brindlow [GLOBAL OPTIONS] receive [--yes] [--count N] [--timeout SECONDS]\n"
          "                [--import-contacts]\n"
          "\n"
          "Makes this device visible as a receiver and waits for senders. Each sender is\n"
          "asked about on the terminal (\"Accept files from NAME? [y/N]\"); with no terminal\n"
          "to ask (under nohup, a service, `&`) a sender is refused unless --yes is given.\n"
          "Prints each offer, a progress bar, and where each file was saved.\n"
          "\n"
          "  --yes              accept every sender without asking\n"
          "  --count N          end after N records (files or folders) have ended; those\n"
          "                     not started by then are cancelled on both sides, one\n"
          "                     arriving then is let end\n"
          "  --timeout SECONDS  end after this long (exit code 4 unless all was done)\n"
          "  --import-contacts  put each received contact into the address book (every\n"
          "                     card of its file) and remove the received file\n"
          "\n"
          "Ctrl-C ends the run; partial files are kept and resumed when the same file is\n"
          "sent again, unchanged, from the same place (partial.keep.days removes them).\n"
          "\n"
          "When it is not needed for answers (--yes, or no terminal), standard input takes\n"
          "one command a line:\n"
          "  cancel RECORD      cancel that record on both sides: its id (\"record\" of the\n"
          "                     offer event) or its name; its partial file is kept for a\n"
          "                     later resume\n";
      break;
    // The options described are those in the send table, and parseCommandLine needs at least one
    // path or library item among them. "--" is described too, although it is in no table, because
    // the walk handles it directly.
    case Command::Send:
      text =
          "usage: brindlow [GLOBAL OPTIONS] send [--to NAME_OR_ID] [--via TRANSPORT]\n"
          "                [--timeout SECONDS] [--photo ID_OR_NAME]...\n"
          "                [--video ID_OR_NAME]... [--album NAME]...\n"
          "                [--contact ID_OR_NAME]... [--song ID_OR_TITLE]...\n"
          "                PATH... [-- PATH...]\n"
          "\n"
          "Waits for a receiver, connects, waits for it to accept, and sends the files and\n"
          "folders where they lie. Without --to the only receiver seen is taken (several:\n"
          "choose one); a name that several devices wear is refused with their ids, and a\n"
          "receiver whose id another address announces too (another device may be posing\n"
          "as it) is refused with both addresses. A folder leaves out hidden entries and\n"
          "links, and takes fewer than 5000 files.\n"
          "\n"
          "  --to NAME_OR_ID       the receiver: its name (in any case) or its device id\n"
          "  --via TRANSPORT       multipeer or network: the receiver is taken over that\n"
          "                        one only (without it: the network for a receiver seen\n"
          "                        on both)\n"
          "  --photo ID_OR_NAME    a photo of the photo library, by asset id or file name\n"
          "  --video ID_OR_NAME    a video of the photo library, by asset id or file name\n"
          "  --album NAME          an album of the photo library: its photos as one album,\n"
          "                        its videos as another (all three may be repeated)\n"
          "  --contact ID_OR_NAME  a contact of the address book (repeatable); two or more\n"
          "                        go as one merged card to a receiver that takes one\n"
          "  --timeout SECONDS     how long to wait for the receiver and its answer (60);\n"
          "                        given, it bounds the transfer too (exit code 4)\n"
          "  --song ID_OR_TITLE    a song of `library music`, by id or exact title\n"
          "                        (repeatable); a library song is exported first\n"
          "  --                    what follows is a path, even when it begins with \"-\"\n";
      break;
    case Command::Peers:
      text =
          "usage: brindlow [GLOBAL OPTIONS] peers [--timeout SECONDS]\n"
          "\n"
          "Announces this device for a while and lists the devices seen: name, device id,\n"
          "address, what they are doing, model, and the transports it was seen over\n"
          "(network, multipeer; a device seen over both is one row). With --json one\n"
          "\"peer\" event each. A device is reached at the address it was first seen at\n"
          "while it announces itself there; another address that announces its id too is\n"
          "said under the table (\"conflict_ip\" with --json) and never used.\n"
          "\n"
          "  --timeout SECONDS  how long to listen (3)\n";
      break;
    case Command::History:
      text =
          "usage: brindlow [GLOBAL OPTIONS] history [--limit N]\n"
          "\n"
          "Lists past transfers, newest first, as a table: time, direction, status, name,\n"
          "size, peer (by name where it is known), and why a transfer failed.\n"
          "\n"
          "  --limit N   at most N transfers (20)\n";
      break;
    // The kinds and the --by choices repeat the words that parseCommandLine and apply compare
    // with, so a new one has to be added in all of these places.
    case Command::Library:
      text =
          "usage: brindlow [GLOBAL OPTIONS] library photos|videos|music|contacts\n"
          "                                         [--by index|album|artist]\n"
          "\n"
          "photos, videos: the photo library (--photos DIR, else the user's Pictures\n"
          "folder) as the pickers show it: saved photos, the program's album, the other\n"
          "albums; each group's items newest first, with their asset ids. With --json one\n"
          "\"asset\" event per item: group, id, name, size, date and, for videos, duration.\n"
          "\n"
          "music: the songs of the music library (--music DIR, else the Music folder) and\n"
          "the local songs of the Documents folder, as index sections by name, albums or\n"
          "artists (--by VIEW: index, the default, album or artist). With --json one\n"
          "\"song\" object per song (group, id, name, size, duration in ms, artist, album).\n"
          "\n"
          "contacts: the address book (--contacts DIR) by index section: section, record\n"
          "id, name, first number, card size. With --json one \"contact\" event\n"
          "each.\n"
          "\n"
          "Sizes are written as the window writes them (\"1 byte\", \"2.5 MB\"); with --json\n"
          "they are numbers of bytes.\n";
      break;
    case Command::Serve:
      text =
          "usage: brindlow [GLOBAL OPTIONS] serve [--webdav]\n"
          "\n"
          "Serves the Documents folder of the home to browsers on the network (upload,\n"
          "download, folders) until Ctrl-C; the port is --http-port or a free one.\n"
          "\n"
          "  --webdav   serve it over WebDAV instead, for file managers\n";
      break;
    // The keys listed are for the reader only. The parser passes a key or value on as typed and
    // limits nothing but the number of words.
    case Command::Settings:
      text =
          "usage: brindlow [GLOBAL OPTIONS] settings [KEY [VALUE]] [--unset KEY]\n"
          "\n"
          "Without KEY prints every setting as one JSON object; with KEY only its value;\n"
          "with KEY VALUE sets it; --unset KEY removes it (its default applies again).\n"
          "\n"
          "  config.confirm.receive  true/false: the screens ask before receiving (false);\n"
          "                          `receive` has its own rule (see its help)\n"
          "  config.auto.import      true/false: received media go to the libraries (true)\n"
          "  config.picker.index     the picker page chosen last (1)\n"
          "  config.music.export.timeout  seconds one song may take to export for sending\n"
          "                          before it is left out (60)\n"
          "  config.latest.version   the newest version the store reported (none)\n"
          "  relay.server.host       HOST[:PORT] of the relay: feedback and cloud settings\n"
          "  stats.server.host       HOST[:PORT] of the statistics service\n"
          "  stats.app.token         its application token (12 upper-case letters)\n"
          "  store.lookup.url        the store's lookup address\n"
          "  store.app.id            this application's store identifier\n"
          "  station.address         ADDRESS:PORT of the hotspot station\n"
          "                          (192.168.43.1:2999); set, it is asked on any network\n"
          "  station.network         how this device's address begins on a station's\n"
          "                          hotspot (192.168.43.)\n"
          "  device.screen.pixels    WIDTHxHEIGHT of the screen (none: 0x0)\n"
          "  album.name              the photo library album that received photos and\n"
          "                          videos go to (this program's name when unset)\n"
          "  partial.keep.days       days a partial download waits for the offer that\n"
          "                          resumes it before a start removes it (7)\n"
          "  web.body.minimum_rate   bytes per second a request body sent to the web server\n"
          "                          must keep up (4096; 0: no minimum)\n"
          "  ui.scale                the window's scale, from 1 to 4 (the display's)\n"
          "  archive.max_ratio       bytes a received archive may unpack to for each of\n"
          "                          its bytes (200)\n"
          "  archive.max_entries     entries of one archive (100000)\n"
          "  archive.reserve_bytes   free space an unpacking leaves (67108864)\n"
          "  library.photos.folder   the photo library's folder (the desktop's pictures)\n"
          "  library.contacts.folder\n"
          "                          the address book's folder (~/.local/share/contacts)\n"
          "  library.music.folder    the music library's folder (the desktop's music)\n"
          "  url.*, mail.support     the about screen's addresses: url.store, url.site,\n"
          "                          url.site.zh, url.forum (unset: not shown)\n"
          "\n"
          "A value a setting does not take is refused, here and wherever it is written;\n"
          "one found in a hand-edited preference file reads as the default (the log says\n"
          "so).\n"
          "\n"
          "Read only: has_new_version, and sc_use (what the cloud settings enabled for\n"
          "this run: `settings` asks no server, so false here).\n"
          "Until a host is set nothing is sent to it; statistics need both\n"
          "stats.server.host and stats.app.token.\n";
      break;
    case Command::Feedback:
      text =
          "usage: brindlow [GLOBAL OPTIONS] feedback [send TEXT]\n"
          "\n"
          "Without arguments asks the relay for replies to the feedback sent so far (on a\n"
          "Wi-Fi or wired network with internet) and prints the conversation. `send TEXT`\n"
          "sends one text and keeps it in the conversation. Needs relay.server.host (see\n"
          "`brindlow help settings`).\n";
      break;
    case Command::Play:
      text =
          "usage: brindlow [GLOBAL OPTIONS] play [--from SECONDS] [--snapshot SECONDS:FILE.png]...\n"
          "                [--subtitles N] [--audio-stream N] [--info] FILE\n"
          "\n"
          "Plays the file to its end: the pictures in a window (offscreen without a display),\n"
          "the sound on the audio output (SDL_AUDIODRIVER chooses it). Prints when it opened\n"
          "(duration, size, frame rate, tracks, rotation), each subtitle as it shows, and the\n"
          "end; an open error ends it with code 1 and the error.\n"
          "\n"
          "  --from SECONDS            start there\n"
          "  --snapshot SECONDS:FILE   write the picture shown at that time as PNG (a new\n"
          "                            file; an existing one is never replaced); repeatable\n"
          "  --subtitles N             show subtitle track N (from 0)\n"
          "  --audio-stream N          play audio track N (from 0)\n"
          "  --info                    print the file's information first\n";
      break;
    // The four modes are the very words apply accepts for --mode, and --start counts from 1 as the
    // check against the number of files does.
    case Command::Playlist:
      text =
          "usage: brindlow [GLOBAL OPTIONS] playlist [--mode cycle|list|single|shuffle]\n"
          "                [--start N] FILE...\n"
          "\n"
          "Plays the songs as a play list through the music player, on the audio output\n"
          "(SDL_AUDIODRIVER chooses it). The desktop's media controls (on the session bus)\n"
          "play, pause, stop and step it. Prints each song as it loads, each change between\n"
          "playing and paused, and each error; a song that cannot be opened is skipped after\n"
          "2 seconds. Ends at the end of the list in mode list, or on Ctrl-C; ends with\n"
          "code 1 when no song can be played (every one failed, or the one that would\n"
          "repeat: mode single, a single song).\n"
          "\n"
          "  --mode MODE   cycle (the default: after the last song the first), list (stops\n"
          "                after the last), single (repeats the song), shuffle (random order)\n"
          "  --start N     begin with song N (from 1)\n";
      break;
    case Command::Station:
      text =
          "usage: brindlow [GLOBAL OPTIONS] station [--list videos|files|banners]...\n"
          "                [--get CONTENT_ID]... [--timeout SECONDS]\n"
          "\n"
          "On a station's hotspot: connects to the station, lists its videos and files (one\n"
          "line per row: history id, content id, name, size, type, raw file name, status,\n"
          "path) and its banner addresses, fetches the thumbnails of the listed rows and\n"
          "downloads each --get into the station folder of the received files. On any other\n"
          "network it refuses and asks nothing. station.address and station.network (see\n"
          "`brindlow help settings`) tell where the station is and which network is one.\n"
          "\n"
          "  --list KIND          list only these kinds (all three by default); repeatable\n"
          "  --get CONTENT_ID     download this item (exit 0 when every one completed)\n"
          "  --timeout SECONDS    give up after this long (60)\n";
      break;
    // The window, version and help commands end here with an empty text, which makes helpText show
    // the program's help.
    default:
      break;
  }
  return text;
}

}  // namespace brindlow::cli
