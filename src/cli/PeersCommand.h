// `brindlow peers`: announces this device on the local network for a while and then
// lists the users it saw online, one JSON object per line.
#pragma once

#include <string>

namespace brindlow::cli {

struct PeersOptions {
  double timeoutSeconds = 3.0;
  std::string home;  // application home; the default one when empty
  std::string name;  // display name; the host name when empty
};

// Runs the command; returns the process exit code.
int runPeers(const PeersOptions& options);

// The first IPv4 address of an interface that is up and not loopback; "" when none.
std::string firstLanAddress();

}  // namespace brindlow::cli
