/*
 * Finds the network interfaces usable for link-local multicast by filtering the system's IPv6
 * address table. listLinkLocalInterfaces reads the table and hands it to selectLinkLocal along
 * with linkIsEligible, which asks the system for an interface's flags. The selection itself
 * touches no system state except through that function pointer. Nothing is cached between calls.
 */
#include "platform/multipeer/LinkLocalInterfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/files/FileOps.h"
#include "platform/net/TestGuard.h"

namespace platform::multipeer {

namespace {

// Address flags and scope as the system's table writes them.
constexpr unsigned kScopeLink = 0x20;
constexpr unsigned kFlagDadFailed = 0x08;
constexpr unsigned kFlagTentative = 0x40;

// The socket carries no traffic; it only gives the ioctl a descriptor to work on. Any failure,
// such as an interface that has just gone, counts as not eligible.
bool linkIsEligible(const std::string& name) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // The request starts zeroed and one byte is held back, so the name stays terminated.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const bool read = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  ::close(fd);
  if (!read) return false;
  // The field is a signed short; going through unsigned short keeps a set top bit from spreading
  // into the upper bits.
  const unsigned flags = static_cast<unsigned short>(request.ifr_flags);
  return (flags & IFF_UP) && (flags & IFF_MULTICAST) && !(flags & IFF_LOOPBACK);
}

// "fe800000000000000000000000000001" as "fe80::1".
std::string formatAddress(const std::string& hex) {
  std::string colons;
  for (std::size_t i = 0; i < 32; i += 4) {
    if (i) colons += ':';
    colons += hex.substr(i, 4);
  }
  // Let the system shorten it the usual way.
  unsigned char bytes[16];
  char text[64];
  for (std::size_t i = 0; i < 16; ++i) {
    // stoul cannot throw here, since selectLinkLocal has already checked for 32 hex digits.
    bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  }
  if (!::inet_ntop(AF_INET6, bytes, text, sizeof text)) return colons;
  return text;
}

}  // namespace

std::vector<LinkLocalInterface> selectLinkLocal(const std::string& addressTable,
                                                bool (*eligibleLink)(const std::string& name),
                                                const std::vector<std::string>& only) {
  std::vector<LinkLocalInterface> found;
  std::istringstream lines(addressTable);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hex, indexText, prefixText, scopeText, flagsText, name;
    // A line with fewer than six fields is skipped, not treated as the table's end.
    if (!(fields >> hex >> indexText >> prefixText >> scopeText >> flagsText >> name)) continue;
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    unsigned index = 0, scope = 0, flags = 0;
    try {
      index = static_cast<unsigned>(std::stoul(indexText, nullptr, 16));
      scope = static_cast<unsigned>(std::stoul(scopeText, nullptr, 16));
      flags = static_cast<unsigned>(std::stoul(flagsText, nullptr, 16));
    } catch (const std::exception&) {
      continue;
    }
    // Flags 80 pass; c0 contains the tentative bit 40, so that address is left out until a later
    // call finds the bit cleared.
    if (index == 0 || scope != kScopeLink || (flags & (kFlagTentative | kFlagDadFailed))) continue;
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    // An interface may have several link-local addresses; the first usable one in the table stands
    // for it.
    const bool known = std::any_of(found.begin(), found.end(),
                                   [&](const LinkLocalInterface& i) { return i.index == index; });
    // The eligibility test comes last because it costs a socket and a system call for each name.
    if (known || !eligibleLink(name)) continue;
    found.push_back({index, name, formatAddress(hex)});
  }
  std::sort(
      found.begin(), found.end(),
      [](const LinkLocalInterface& a, const LinkLocalInterface& b) { return a.index < b.index; });
  return found;
}

std::vector<LinkLocalInterface> listLinkLocalInterfaces(const std::vector<std::string>& only) {
  if (platform::net::underTestOutsideNetns()) return {};
  // The table of the namespace this thread lives in.
  const auto bytes = files::readFile("/proc/thread-self/net/if_inet6");
  if (!bytes) return {};
  return selectLinkLocal(std::string(bytes->begin(), bytes->end()), &linkIsEligible, only);
}

}  // namespace platform::multipeer
