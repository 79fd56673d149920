// The interfaces nearby discovery runs on: up, multicast-capable, not loopback, and with
// an IPv6 link-local address that is no longer tentative (a new link's address is
// tentative while the system checks that no neighbour uses it, about a second; a beacon
// sent before then has no source address to come from). Read afresh at each call, from
// the calling thread's network namespace.
#pragma once

#include <string>
#include <vector>

namespace platform::multipeer {

struct LinkLocalInterface {
  unsigned index = 0;   // the interface index, the scope id of its link-local addresses
  std::string name;     // "eth0"
  std::string address;  // its link-local address, without scope ("fe80::1")

  bool operator==(const LinkLocalInterface&) const = default;
};

// Every eligible interface, each once, ordered by index. `only`, when not empty, keeps
// the interfaces named in it. Under the test guard (a test outside a network namespace)
// the list is empty: nothing may leave loopback, and loopback is never eligible.
std::vector<LinkLocalInterface> listLinkLocalInterfaces(const std::vector<std::string>& only = {});

// The same selection from the text of the system's IPv6 address table (one address per
// line: address in 32 hex digits, index, prefix length, scope, flags, name) and a test of
// the interface's flags; split out so that the rules can be tested on a made-up table.
std::vector<LinkLocalInterface> selectLinkLocal(const std::string& addressTable,
                                                bool (*eligibleLink)(const std::string& name),
                                                const std::vector<std::string>& only);

}  // namespace platform::multipeer
