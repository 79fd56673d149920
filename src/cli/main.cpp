#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/PeersCommand.h"

namespace {
void usage() {
  std::printf(
      "usage: brindlow [--version]\n"
      "       brindlow peers [--timeout SECONDS] [--home DIR] [--name NAME]\n"
      "  peers   announce this device on the local network and list the users seen,\n"
      "          one JSON object per line\n");
}

// Parses `peers` options ("--opt value" or "--opt=value"); false with a message.
bool parsePeers(int argc, char** argv, brindlow::cli::PeersOptions* options, bool* help) {
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const std::size_t equals = arg.find('=');
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    if (arg == "--help" || arg == "-h") {
      *help = true;
      continue;
    }
    if (arg != "--timeout" && arg != "--home" && arg != "--name") {
      std::fprintf(stderr, "brindlow peers: unknown option %s\n", arg.c_str());
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "brindlow peers: %s needs a value\n", arg.c_str());
        return false;
      }
      value = argv[++i];
    }
    if (arg == "--timeout") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 86400)) {
        std::fprintf(stderr, "brindlow peers: --timeout takes seconds from 0 to 86400\n");
        return false;
      }
      options->timeoutSeconds = seconds;
    } else if (arg == "--home") {
      options->home = value;
    } else {
      options->name = value;
    }
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "peers") {
    brindlow::cli::PeersOptions options;
    bool help = false;
    if (!parsePeers(argc, argv, &options, &help)) {
      usage();
      return 2;
    }
    if (help) {
      usage();
      return 0;
    }
    return brindlow::cli::runPeers(options);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    }
  }
  std::printf("brindlow %s\n", BRINDLOW_VERSION);
  return 0;
}
