#include "cli/CliOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace brindlow::cli {

namespace {

constexpr double kMaxSeconds = 7 * 24 * 3600.0;

std::optional<int> parseInt(const std::string& text, long min, long max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > kMaxSeconds) {
    return std::nullopt;
  }
  return value;
}

// Options of each command that take a value (true) or not (false).
const std::map<std::string, bool>& commandOptions(Command command) {
  static const std::map<std::string, bool> receive{
      {"--yes", false}, {"--count", true}, {"--timeout", true}};
  static const std::map<std::string, bool> send{{"--to", true}, {"--timeout", true}};
  static const std::map<std::string, bool> peers{{"--timeout", true}};
  static const std::map<std::string, bool> history{{"--limit", true}};
  static const std::map<std::string, bool> serve{{"--webdav", false}};
  static const std::map<std::string, bool> none;
  switch (command) {
    case Command::Receive: return receive;
    case Command::Send: return send;
    case Command::Peers: return peers;
    case Command::History: return history;
    case Command::Serve: return serve;
    default: return none;
  }
}

const std::map<std::string, bool> kGlobalOptions{{"--home", true},      {"--name", true},
                                                 {"--icon", true},      {"--http-port", true},
                                                 {"--json", false}};

std::optional<Command> commandNamed(const std::string& name) {
  static const std::map<std::string, Command> names{
      {"receive", Command::Receive}, {"send", Command::Send},       {"peers", Command::Peers},
      {"history", Command::History}, {"serve", Command::Serve}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Applies one option; the error text on failure.
std::string apply(CommandLine& line, const std::string& option, const std::string& value) {
  GlobalOptions& g = line.global;
  if (option == "--home") {
    if (value.empty()) return "--home needs a folder";
    g.home = value;
  } else if (option == "--name") {
    if (value.empty() || value.size() > 256) return "--name takes 1 to 256 bytes";
    g.name = value;
  } else if (option == "--icon") {
    g.icon = parseInt(value, 1, 8);
    if (!g.icon) return "--icon takes a number from 1 to 8";
  } else if (option == "--http-port") {
    g.httpPort = parseInt(value, 0, 65535);
    if (!g.httpPort) return "--http-port takes a port from 0 to 65535";
  } else if (option == "--json") {
    g.json = true;
  } else if (option == "--yes") {
    line.yes = true;
  } else if (option == "--count") {
    line.count = parseInt(value, 1, 1000000);
    if (!line.count) return "--count takes a number from 1 to 1000000";
  } else if (option == "--timeout") {
    line.timeoutSeconds = parseSeconds(value);
    if (!line.timeoutSeconds) return "--timeout takes seconds from 0 to 604800";
  } else if (option == "--to") {
    if (value.empty()) return "--to needs a name or a device id";
    line.to = value;
  } else if (option == "--limit") {
    const auto limit = parseInt(value, 1, 1000000);
    if (!limit) return "--limit takes a number from 1 to 1000000";
    line.limit = *limit;
  } else if (option == "--webdav") {
    line.webdav = true;
  }
  return "";
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::optional<Command> command;
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!endOfOptions && (arg == "--help" || arg == "-h")) {
      line.command = Command::Help;
      return {line, ""};
    }
    if (!endOfOptions && arg == "--version") {
      line.command = Command::Version;
      return {line, ""};
    }
    if (!endOfOptions && arg == "--" && command == Command::Send) {
      endOfOptions = true;
      continue;
    }
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      std::string option = arg;
      std::optional<std::string> inlineValue;
      const std::size_t equals = arg.find('=');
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
          value = args[++i];
        } else {
          return {std::nullopt, option + " needs a value"};
        }
      } else if (inlineValue) {
        return {std::nullopt, option + " takes no value"};
      }
      const std::string error = apply(line, option, value);
      if (!error.empty()) return {std::nullopt, error};
      continue;
    }
    if (!command) {
      command = commandNamed(arg);
      if (!command) return {std::nullopt, "unknown command " + arg};
      continue;
    }
    if (command == Command::Send) {
      line.paths.push_back(arg);
      continue;
    }
    return {std::nullopt, "unexpected argument " + arg};
  }
  if (!command) return {std::nullopt, "no command given"};
  line.command = *command;
  if (line.command == Command::Send && line.paths.empty()) {
    return {std::nullopt, "send needs at least one path"};
  }
  return {line, ""};
}

std::string usageText() {
  return "usage: brindlow [--home DIR] [--name NAME] [--icon N] [--http-port N] [--json] COMMAND\n"
         "  receive [--yes] [--count N] [--timeout SECONDS]\n"
         "          wait for a sender and receive what it offers; ends after N records or\n"
         "          the time-out (or Ctrl-C)\n"
         "  send [--to NAME_OR_DEVICE_ID] [--timeout SECONDS] PATH...\n"
         "          wait for the receiver (or the only one), connect and send the files and\n"
         "          folders; the time-out bounds the wait for the receiver and its answer\n"
         "  peers [--timeout SECONDS]\n"
         "          announce this device and list the users seen, one JSON object per line\n"
         "  history [--limit N]\n"
         "          the transfer history, newest first\n"
         "  serve [--webdav]\n"
         "          serve the Documents folder to browsers (or over WebDAV) until Ctrl-C\n"
         "  --version, --help\n";
}

}  // namespace brindlow::cli
