// The command line's parsing: commands, global options before or after the command, values,
// and the one-line errors.
#include "cli/CliOptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace brindlow::cli {
namespace {

// Feeds argument lists, without a program name, to parseCommandLine and checks what comes back: a
// filled commandLine on success, or no commandLine and one exact error line on refusal. The first
// tests cover accepted input, then come tables of refused input and of the ways to ask for help.
// The last three tests turn to the help texts and compare them with the fragments, options and
// commands they have to mention. No test shares state with another, so they can run in any order.
ParseResult parse(std::vector<std::string> args) { return parseCommandLine(args); }

// One result variable is reused for a series of command lines. Each parse is followed by an ASSERT
// on commandLine, because reading through an empty one is undefined; a refusal therefore stops the
// test and prints its error. The value_or fallbacks differ from the expected values, so an option
// that was not stored fails the check instead of matching by chance.
TEST(CliOptions, ReadsEveryCommandWithItsOptions) {
  // Mixes the two ways to give a value, as the next argument (--icon 4) and attached
  // (--http-port=8080), with flags that take none. Global options stand before the command and its
  // own options after it.
  auto r = parse({"--home", "/h", "--name", "Ann", "--icon", "4", "--http-port=8080", "--json",
                  "receive", "--yes", "--count", "3", "--timeout", "2.5"});
  ASSERT_TRUE(r.commandLine) << r.error;
  // This reference points into r, so its checks must all come before r is assigned the next
  // result.
  const CommandLine& c = *r.commandLine;
  EXPECT_EQ(Command::Receive, c.command);
  EXPECT_EQ("/h", c.global.home);
  EXPECT_EQ("Ann", c.global.name.value_or(""));
  EXPECT_EQ(4, c.global.icon.value_or(0));
  EXPECT_EQ(8080, c.global.httpPort.value_or(0));
  EXPECT_TRUE(c.global.json);
  EXPECT_TRUE(c.yes);
  EXPECT_EQ(3, c.count.value_or(0));
  EXPECT_DOUBLE_EQ(2.5, c.timeoutSeconds.value_or(0));

  // The first -- ends the options and is not kept itself. That is why -b.txt, which would
  // otherwise read as an option, ends up as the second path.
  r = parse({"send", "--to", "dev-1", "a.txt", "--", "-b.txt"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ("dev-1", r.commandLine->to);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma between the two strings would split the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "-b.txt"}), r.commandLine->paths);
  EXPECT_EQ("network", r.commandLine->via);  // a device seen over both goes over the network
  EXPECT_FALSE(r.commandLine->viaGiven);     // ... or over multipeer when seen only there
  r = parse({"send", "--via", "multipeer", "a.txt"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ("multipeer", r.commandLine->via);
  EXPECT_TRUE(r.commandLine->viaGiven);  // given: the only transport a receiver is taken over

  // Library items alone are enough to send; each option may be repeated.
  r = parse({"--photos", "/pics", "send", "--photo", "IMG_1.JPG", "--photo=0123456789ABCDEF",
             "--video", "clip.mp4", "--album", "Trip", "--album", "Home"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ("/pics", r.commandLine->global.photos.value_or(""));
  // Both spellings of --photo append to the same list, in the order given.
  EXPECT_EQ((std::vector<std::string>{"IMG_1.JPG", "0123456789ABCDEF"}), r.commandLine->photos);
  EXPECT_EQ((std::vector<std::string>{"clip.mp4"}), r.commandLine->videos);
  EXPECT_EQ((std::vector<std::string>{"Trip", "Home"}), r.commandLine->albums);
  EXPECT_TRUE(r.commandLine->paths.empty());
  // The word after library is stored as its kind and not as a path, and the global --photos is
  // still accepted after it.
  r = parse({"library", "videos", "--photos", "/pics"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Library, r.commandLine->command);
  EXPECT_EQ("videos", r.commandLine->libraryKind);

  r = parse({"history", "--limit", "7"});
  ASSERT_TRUE(r.commandLine);
  EXPECT_EQ(7, r.commandLine->limit);
  r = parse({"serve", "--webdav"});
  ASSERT_TRUE(r.commandLine);
  EXPECT_TRUE(r.commandLine->webdav);
  r = parse({"playlist", "--mode", "shuffle", "--start=2", "a.mp3", "b.flac"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Playlist, r.commandLine->command);
  EXPECT_EQ("shuffle", r.commandLine->mode);
  // The item number is kept as typed, counted from 1 and not turned into an index. With two files,
  // 2 is the highest number accepted; 3 is among the refused cases below.
  EXPECT_EQ(2, r.commandLine->start);
  EXPECT_EQ((std::vector<std::string>{"a.mp3", "b.flac"}), r.commandLine->paths);
  // A snapshot value is split at its first colon, since a file name may hold more of them:
  // 2:/tmp/a:b.png gives 2.0 and /tmp/a:b.png. Splitting at the last colon would leave 2:/tmp/a,
  // which is not a number.
  r = parse({"play", "--from", "1.5", "--snapshot", "2:/tmp/a:b.png", "--snapshot=0.5:b.png",
             "--subtitles", "1", "--audio-stream", "0", "--info", "clip.mkv"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Play, r.commandLine->command);
  EXPECT_DOUBLE_EQ(1.5, r.commandLine->from.value_or(0));
  using Snapshots = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ((Snapshots{{2.0, "/tmp/a:b.png"}, {0.5, "b.png"}}), r.commandLine->snapshots);
  EXPECT_EQ(1, r.commandLine->subtitles.value_or(-1));
  // Track 0 is a real choice, so the fallback has to be -1 to tell it apart from an option that
  // was not given.
  EXPECT_EQ(0, r.commandLine->audioStream.value_or(-1));
  EXPECT_TRUE(r.commandLine->info);
  EXPECT_EQ((std::vector<std::string>{"clip.mkv"}), r.commandLine->paths);
  // --list and --get can both be repeated and fill separate lists. An id with a blank in it, such
  // as "a b", is one argument and stays whole.
  r = parse({"station", "--list", "videos", "--list=banners", "--get", "v1", "--get", "a b",
             "--timeout", "30"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Station, r.commandLine->command);
  EXPECT_EQ((std::vector<std::string>{"videos", "banners"}), r.commandLine->stationLists);
  EXPECT_EQ((std::vector<std::string>{"v1", "a b"}), r.commandLine->stationGets);
  EXPECT_DOUBLE_EQ(30, r.commandLine->timeoutSeconds.value_or(0));
  // Asking for help is a successful parse: the command becomes Help even though peers was named.
  EXPECT_EQ(Command::Help, parse({"peers", "--help"}).commandLine->command);
  EXPECT_EQ(Command::Version, parse({"--version"}).commandLine->command);
}

TEST(CliOptions, ContactOptions) {
  // --contact and --contacts differ by one letter but are separate options: the first adds a
  // person to the command's list, the second sets a global folder. A numeric value such as 7 stays
  // text. Contacts alone are enough for send, as the empty paths show.
  auto r = parse({"send", "--contact", "Ann", "--contact=7", "--contacts", "/c"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ((std::vector<std::string>{"Ann", "7"}), r.commandLine->contacts);
  EXPECT_TRUE(r.commandLine->paths.empty());
  EXPECT_EQ("/c", r.commandLine->global.contacts.value_or(""));
  // This flag belongs to receive; the refused cases below check that send does not know it.
  r = parse({"receive", "--import-contacts"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_TRUE(r.commandLine->importContacts);
  r = parse({"--json", "library", "contacts"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Library, r.commandLine->command);
  EXPECT_EQ("contacts", r.commandLine->libraryKind);
}

// Options of both kinds may be mixed after the command. Each still goes to its own place:
// --timeout to the command line itself, --name and --home to its global part.
TEST(CliOptions, GlobalOptionsMayFollowTheCommand) {
  auto r = parse({"peers", "--timeout", "1", "--name", "Bob", "--home", "/x"});
  ASSERT_TRUE(r.commandLine) << r.error;
  EXPECT_EQ(Command::Peers, r.commandLine->command);
  EXPECT_EQ("Bob", r.commandLine->global.name.value_or(""));
  EXPECT_EQ("/x", r.commandLine->global.home);
  EXPECT_DOUBLE_EQ(1.0, r.commandLine->timeoutSeconds.value_or(0));
}

// No command opens the window; open takes the files to send, a leading dash included after --.
TEST(CliOptions, NoCommandIsTheWindowAndOpenTakesFiles) {
  auto none = parseCommandLine({"--home", "/h"});
  ASSERT_TRUE(none.commandLine) << none.error;
  EXPECT_EQ(Command::App, none.commandLine->command);
  EXPECT_EQ("/h", none.commandLine->global.home);
  auto open = parseCommandLine({"open", "a.jpg", "b c.pdf", "--", "-dash.txt"});
  ASSERT_TRUE(open.commandLine) << open.error;
  EXPECT_EQ(Command::Open, open.commandLine->command);
  EXPECT_EQ((std::vector<std::string>{"a.jpg", "b c.pdf", "-dash.txt"}), open.commandLine->paths);
}

TEST(CliOptions, RefusesWhatItCannotUseWithOneLine) {
  // Each case pairs arguments with the whole message expected. Several sit right at a limit: icon
  // 9 where 8 is the highest, count 0 where 1 is the lowest, start 3 with two files. A value of -1
  // must be refused for its range, so an option takes the next argument even when it begins with a
  // dash. The nan case matters because every ordered comparison with NaN is false, so a check for
  // "below 0 or above the maximum" would let it pass.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"open"}, "open needs at least one file"},
      {{"dance"}, "unknown command dance"},
      {{"send"}, "send needs at least one path"},
      {{"send", "--contact", ""}, "--contact needs a record id or a name"},
      {{"--contacts", "", "peers"}, "--contacts needs a folder"},
      {{"send", "--import-contacts", "a"}, "unknown option --import-contacts"},
      {{"play"}, "play needs a file"},
      {{"playlist"}, "playlist needs at least one file"},
      {{"playlist", "--mode", "random", "a.mp3"}, "--mode takes cycle, list, single or shuffle"},
      {{"playlist", "--start", "0", "a.mp3"}, "--start takes an item number from 1"},
      {{"playlist", "--start", "3", "a.mp3", "b.mp3"}, "--start names an item past the last file"},
      {{"play", "a.mp4", "b.mp4"}, "unexpected argument b.mp4"},
      {{"play", "--snapshot", "a.png", "a.mp4"}, "--snapshot takes SECONDS:FILE.png"},
      {{"play", "--snapshot", "1:", "a.mp4"}, "--snapshot takes SECONDS:FILE.png"},
      {{"play", "--subtitles", "-1", "a.mp4"}, "--subtitles takes a track number from 0"},
      {{"receive", "--to", "x"}, "unknown option --to"},
      {{"send", "--via", "bluetooth", "a"}, "--via takes multipeer or network"},
      {{"receive", "extra"}, "unexpected argument extra"},
      {{"--icon", "9", "peers"}, "--icon takes a number from 1 to 8"},
      {{"--http-port", "70000", "peers"}, "--http-port takes a port from 0 to 65535"},
      {{"peers", "--timeout", "-1"}, "--timeout takes seconds from 0 to 604800"},
      {{"peers", "--timeout", "nan"}, "--timeout takes seconds from 0 to 604800"},
      {{"receive", "--count", "0"}, "--count takes a number from 1 to 1000000"},
      {{"receive", "--yes=1"}, "--yes takes no value"},
      {{"history", "--limit"}, "--limit needs a value"},
      {{"--home", "", "peers"}, "--home needs a folder"},
      {{"help", "dance"},
       "no help on dance; the commands are open, receive, send, peers, history, serve, library, "
       "settings, feedback, play, playlist, station"},
      {{"help", "send", "receive"}, "unexpected argument receive"},
      {{"library"}, "library needs what to list: photos, videos, music or contacts"},
      {{"library", "songs"}, "library lists photos, videos, music or contacts, not songs"},
      {{"library", "photos", "videos"}, "unexpected argument videos"},
      {{"send", "--photo", ""}, "--photo needs a name"},
      {{"--photos", "", "library", "photos"}, "--photos needs a folder"},
      {{"station", "--list", "songs"}, "--list takes videos, files or banners"},
      {{"station", "--get", ""}, "--get needs a content id"},
      {{"station", "v1"}, "unexpected argument v1"},
  };
  for (const auto& [args, error] : cases) {
    const auto r = parse(args);
    // The arguments are printed on failure because all cases share these two lines, and the line
    // number alone would not tell which one failed.
    EXPECT_FALSE(r.commandLine) << ::testing::PrintToString(args);
    // The text is compared in full, so rewording a message in the parser means changing it here
    // too.
    EXPECT_EQ(error, r.error) << ::testing::PrintToString(args);
  }
}

TEST(CliOptions, SettingsAndFeedbackTakeTheirWords) {
  // One row covers both outcomes: an empty error means the arguments must parse, and only then are
  // words and unset compared. For a refused row those two are left empty and not looked at.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
    // Without a value, the parsed unsetKey must be empty as well. With --unset the key is stored
    // there and words stays empty, so the two forms cannot be mixed up.
    std::optional<std::string> unset;
    std::string error;
  } cases[] = {
      {{"settings"}, {}, std::nullopt, ""},
      {{"settings", "relay.server.host"}, {"relay.server.host"}, std::nullopt, ""},
      {{"settings", "config.auto.import", "false"}, {"config.auto.import", "false"}, std::nullopt, ""},
      {{"settings", "--unset", "stats.app.token"}, {}, "stats.app.token", ""},
      {{"settings", "a", "b", "c"}, {}, std::nullopt, "settings takes KEY [VALUE], or --unset KEY alone"},
      {{"settings", "a", "--unset", "b"}, {}, std::nullopt, "settings takes KEY [VALUE], or --unset KEY alone"},
      {{"feedback"}, {}, std::nullopt, ""},
      {{"feedback", "send", "hello there"}, {"send", "hello there"}, std::nullopt, ""},
      {{"feedback", "send"}, {}, std::nullopt, "feedback takes nothing, or send TEXT (one argument; quote it)"},
      {{"feedback", "send", "a", "b"}, {}, std::nullopt, "feedback takes nothing, or send TEXT (one argument; quote it)"},
      {{"feedback", "list"}, {}, std::nullopt, "feedback takes nothing, or send TEXT (one argument; quote it)"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args);
    // Checks both directions at once: a row without an error must parse, and a row with one must
    // not. Past this line, a missing commandLine can only be an expected refusal.
    ASSERT_EQ(c.error.empty(), r.commandLine.has_value()) << ::testing::PrintToString(c.args);
    // A refused row has no commandLine to read, so the loop must move on before the checks below.
    if (!r.commandLine) {
      EXPECT_EQ(c.error, r.error);
      continue;
    }
    EXPECT_EQ(c.words, r.commandLine->words) << ::testing::PrintToString(c.args);
    EXPECT_EQ(c.unset, r.commandLine->unsetKey) << ::testing::PrintToString(c.args);
  }
}

// `help COMMAND`, `COMMAND --help` and `--help COMMAND` all give that command's help; the
// program's help without one.
TEST(CliOptions, HelpOfOneCommandOrOfAll) {
  // No topic means the program's own help. Help also wins over what else is on the line: open
  // alone is refused for want of a file, yet open --help is accepted, and so is send -h with a
  // path after it.
  const std::vector<std::pair<std::vector<std::string>, std::optional<Command>>> cases{
      {{"help"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"help", "send"}, Command::Send},
      {{"send", "--help"}, Command::Send},
      {{"send", "-h", "a.txt"}, Command::Send},
      {{"--help", "receive"}, Command::Receive},
      {{"--json", "peers", "--timeout", "1", "--help"}, Command::Peers},
      {{"history", "--help"}, Command::History},
      {{"help", "serve"}, Command::Serve},
      {{"help", "open"}, Command::Open},
      {{"open", "--help"}, Command::Open},
      {{"open", "a.jpg", "--help"}, Command::Open},
  };
  for (const auto& [args, topic] : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(r.commandLine) << ::testing::PrintToString(args) << r.error;
    EXPECT_EQ(Command::Help, r.commandLine->command) << ::testing::PrintToString(args);
    // Two optionals are compared, so a row without a topic passes only if helpTopic is empty too;
    // a topic set by mistake would fail.
    EXPECT_EQ(topic, r.commandLine->helpTopic) << ::testing::PrintToString(args);
  }
}

TEST(CliOptions, EveryHelpTellsItsOptionsWhereFilesLiveAndTheExitCodes) {
  // Lists fragments and not whole texts, so the help may be reworded as long as these parts
  // survive exactly as written, brackets and quotes included.
  const std::vector<std::pair<Command, std::vector<std::string>>> cases{
      {Command::Help, {"receive", "send", "peers", "history", "serve", "--json", "--home"}},
      {Command::Receive, {"receive [--yes]", "--count N", "--timeout", "no terminal", "refused"}},
      {Command::Send, {"send [--to", "in any case", "--timeout", "-- "}},
      {Command::Peers, {"peers [--timeout", "\"peer\" event"}},
      {Command::History, {"history [--limit N]"}},
      {Command::Serve, {"serve [--webdav]"}},
      {Command::Settings, {"settings [KEY [VALUE]] [--unset KEY]", "relay.server.host",
                           "station.address", "station.network",
                           "stats.server.host", "stats.app.token", "sc_use"}},
      {Command::Feedback, {"feedback [send TEXT]", "relay.server.host"}},
      {Command::Station, {"station [--list videos|files|banners]", "--get CONTENT_ID",
                          "--timeout", "station.address"}},
      {Command::Open, {"open [--] FILE...", "brindlow.sock", "Open with"}},
  };
  for (const auto& [command, parts] : cases) {
    const std::string text = helpText(command);
    for (const std::string& part : parts) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
    // These must appear in the help of each command listed above, the program's own help included,
    // and not just in one shared place.
    for (const char* common :
         {"Documents/Received/", "Library/Caches/brindlow.log", "brindlow.db", "exit codes",
          "  3    the receiver refused", "  4    ", "  130  interrupted"}) {
      EXPECT_NE(text.find(common), std::string::npos) << common << " in\n" << text;
    }
    // Fits an 80-column terminal.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      // The length is counted in bytes, without the line feed: a line of exactly 80 passes and one
      // of 81 fails. A character that takes several bytes in UTF-8 counts as several.
      EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
  }
  EXPECT_EQ(usageText(), helpText(Command::Help));
}

// The usage lines at the top of each help name every option its text explains: a reader who
// skims the synopsis does not miss one.
TEST(CliOptions, EveryUsageLineNamesEveryOptionItsHelpExplains) {
  // The commands are written out by hand, so a new one has to be added here to be checked.
  for (const Command command :
       {Command::Help, Command::Receive, Command::Send, Command::Peers, Command::History,
        Command::Serve, Command::Library, Command::Settings, Command::Feedback, Command::Play,
        Command::Playlist, Command::Station}) {
    const std::string text = helpText(command);
    // The synopsis is everything before the first blank line. A help text must keep that blank
    // line after its usage lines: without it, substr would return the whole text and each option
    // would be found in its own explanation.
    const std::string synopsis = text.substr(0, text.find("\n\n"));
    // The options explained: a line that begins with blanks and then "--NAME".
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find_first_not_of(' ');
      // Passes over blank lines, lines that are not indented, and indented lines that begin with
      // something other than two dashes.
      if (at == std::string::npos || at == 0 || line.compare(at, 2, "--") != 0) continue;
      // Cuts the name at the first blank, comma or equals sign. In "  --count N" the name starts
      // at 2 and the blank is at 9, so 7 characters are taken: --count. If nothing follows the
      // name, the oversized length makes substr stop at the end of the line.
      std::string option = line.substr(at, line.find_first_of(" ,=", at) - at);
      // The bare -- and the options for help and version may be explained without standing in the
      // synopsis.
      if (option == "--" || option == "--version" || option == "--help") continue;
      EXPECT_NE(synopsis.find(option), std::string::npos) << option << " is missing from\n"
                                                          << synopsis;
    }
  }
}

// Every command the parser takes is in the program's list and has a help of its own that
// names each of its options; the program's help lists every command.
TEST(CliOptions, EveryCommandHasItsHelpAndIsListed) {
  const std::string usage = usageText();
  // Walks the program's own list, so a command added there is checked without touching this test.
  for (const auto& [name, command] : commandList()) {
    const auto parsed = parse({"help", name});
    // Help is the one command without a page of its own, so asking for help on it has to be
    // refused.
    if (command == Command::Help) {
      EXPECT_FALSE(parsed.commandLine) << "help on help gives the program's list";
    } else {
      ASSERT_TRUE(parsed.commandLine) << name << ": " << parsed.error;
      EXPECT_EQ(command, parsed.commandLine->helpTopic) << name;
      // A text equal to the program's help would mean that the command shows the general list
      // instead of its own page.
      EXPECT_NE(helpText(command), usage) << name << " has no help of its own";
    }
    // The line feed and two blanks in front and the blank behind pin the name to the start of a
    // list entry. Without the last blank, play would also be found in the entry for playlist.
    EXPECT_NE(usage.find("\n  " + name + " "), std::string::npos) << name << " in the list";
    // Ties the option names to the help: one added to commandOptionNames must be mentioned in
    // commandHelp too. The test before this one covers the next step, from explained option to
    // synopsis.
    for (const std::string& option : commandOptionNames(command)) {
      EXPECT_NE(commandHelp(command).find(option), std::string::npos) << name << " " << option;
    }
  }
}

}  // namespace
}  // namespace brindlow::cli
