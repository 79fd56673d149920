/*
 * Builds a picture of the machine's network from three sources: getifaddrs for IPv4 addresses,
 * nl80211 for wireless details and rtnetlink for links and routes. The wireless data is keyed by
 * interface index and joined to the links by it, while addresses are joined by name. When links
 * cannot be read, the flags gathered with the addresses serve instead. Overrides are applied last,
 * on top of what was found. The directed broadcast list needs just the address listing.
 */
#include "platform/net/SystemNetwork.h"

// glibc's interface headers first: the kernel's then leave out what they define.
#include <net/if.h>
#include <net/if_arp.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "platform/log/PlatformLog.h"

namespace platform::net {

namespace {

constexpr const char* kTag = "Network";

#ifndef ARPHRD_RAWIP
// Lets the code build with system headers that lack this constant.
#define ARPHRD_RAWIP 519
#endif

// These deleters tie libnl's C objects to unique_ptr, so the early returns below release them.
struct SocketDeleter {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

struct CacheDeleter {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;

struct MsgDeleter {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};

struct CbDeleter {
  // Callback sets are reference counted in libnl; this gives back the reference that nl_cb_alloc()
  // handed out.
  void operator()(nl_cb* cb) const { nl_cb_put(cb); }
};

std::string dotted(const sockaddr* sa) {
  // A null or non-IPv4 address gives an empty text, so callers can pass on an entry's optional
  // fields unchecked.
  if (!sa || sa->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
  return text;
}

// The subnet's broadcast address; "" for /31 and /32, which have none.
std::string subnetBroadcast(const sockaddr* address, const sockaddr* netmask) {
  if (!address || !netmask || address->sa_family != AF_INET || netmask->sa_family != AF_INET) {
    return {};
  }
  // Converted to host order so that the size comparison on the inverted mask below works on the
  // number itself.
  const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  const uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
  // The inverted mask is 0 for /32 and 1 for /31; /30 gives 3 and passes.
  if ((~m) < 3) return {};
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(a | ~m);
  return dotted(reinterpret_cast<const sockaddr*>(&b));
}

// Cuts an alias label to its device, "eth0:1" to "eth0"; without a colon find() gives npos and the
// whole name stays.
std::string baseName(const std::string& label) { return label.substr(0, label.find(':')); }

std::string macText(const unsigned char* bytes, int length) {
  if (length != 6) return {};
  // Six pairs of digits and five colons make 17 characters, plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

// Interface flags and names as getifaddrs lists them; the fallback when rtnetlink cannot
// be read.
struct IfaddrsLink {
  unsigned flags = 0;
};

// Every IPv4 address with its interface's flags at the time of listing; the interfaces'
// flags go to `links` too when it is given.
struct ListedAddress {
  Ipv4Address address;
  unsigned flags = 0;
};

std::vector<ListedAddress> listAddresses(std::map<std::string, IfaddrsLink>* links) {
  std::vector<ListedAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    logWarning(kTag, "cannot list interface addresses");
    return out;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    // Done before the address filter, so an interface without an IPv4 address is still known to
    // the fallback; an alias adds its flags to those of its device.
    if (links) (*links)[baseName(entry->ifa_name)].flags |= entry->ifa_flags;
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Address a;
    a.interfaceName = entry->ifa_name;
    a.address = dotted(entry->ifa_addr);
    a.netmask = dotted(entry->ifa_netmask);
    // The two flags say that the shared field holds an address at all, so it is left alone without
    // them.
    if (entry->ifa_flags & (IFF_BROADCAST | IFF_POINTOPOINT)) {
      // One field holds the broadcast or the point-to-point peer address.
      a.broadcast = dotted(entry->ifa_ifu.ifu_broadaddr);
    }
    if ((entry->ifa_flags & IFF_BROADCAST) && !(entry->ifa_flags & IFF_POINTOPOINT) &&
        (a.broadcast.empty() || a.broadcast == a.address)) {
      // An address added without a broadcast address: the subnet's is the usual one.
      a.broadcast = subnetBroadcast(entry->ifa_addr, entry->ifa_netmask);
    }
    if (!a.address.empty()) out.push_back({std::move(a), entry->ifa_flags});
  }
  ::freeifaddrs(list);
  return out;
}

// Drops the per-address flags, which only listDirectedBroadcasts() needs.
std::vector<Ipv4Address> readAddresses(std::map<std::string, IfaddrsLink>* links) {
  std::vector<Ipv4Address> out;
  for (ListedAddress& listed : listAddresses(links)) out.push_back(std::move(listed.address));
  return out;
}

bool isTunnelKind(const std::string& kind) {
  static const std::set<std::string> tunnels = {"tun",  "wireguard", "ipip",  "gre",    "sit",
                                                "vti",  "ip6tnl",    "ip6gre", "ipvlan", "xfrm",
                                                "gtp",  "erspan"};
  return tunnels.count(kind) > 0;
}

// The order of the tests decides: wireless comes before the hardware type because Wi-Fi interfaces
// commonly report themselves as Ethernet.
LinkKind classify(unsigned arpType, const std::string& kind, const std::string& name,
                  bool wireless) {
  if (arpType == ARPHRD_LOOPBACK) return LinkKind::Loopback;
  if (wireless) return LinkKind::Wireless;
  if (arpType == ARPHRD_PPP || arpType == ARPHRD_RAWIP || name.rfind("wwan", 0) == 0) {
    return LinkKind::Cellular;
  }
  // The kind is tested as well as the hardware type, since a tap device looks like Ethernet but
  // has the kind "tun".
  if (arpType != ARPHRD_ETHER || isTunnelKind(kind)) return LinkKind::Tunnel;
  // Physical devices carry no rtnetlink kind, whereas a veth or a bridge names one.
  return kind.empty() ? LinkKind::Wired : LinkKind::Virtual;
}

// ---- nl80211 ----------------------------------------------------------------------------

struct WirelessInfo {
  uint32_t type = NL80211_IFTYPE_UNSPECIFIED;
  std::string ssid;
  std::string mac;
  std::string bssid;
};

// Passed as the void* argument to the callbacks: onInterface() fills the map, onScanEntry() fills
// current, which must be set before its dump starts.
struct GenlDump {
  std::map<unsigned, WirelessInfo>* interfaces = nullptr;
  WirelessInfo* current = nullptr;
};

int onInterface(nl_msg* msg, void* arg) {
  auto* dump = static_cast<GenlDump*>(arg);
  nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
  auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                nullptr) < 0) {
    // NL_SKIP drops just this message and lets libnl go on with the next one of the dump; the
    // callbacks return it after success too.
    return NL_SKIP;
  }
  if (!attrs[NL80211_ATTR_IFINDEX]) return NL_SKIP;
  WirelessInfo info;
  if (attrs[NL80211_ATTR_IFTYPE]) info.type = nla_get_u32(attrs[NL80211_ATTR_IFTYPE]);
  if (attrs[NL80211_ATTR_SSID]) {
    // An SSID has at most 32 bytes. It is copied by length because it may hold any bytes,
    // including NUL, and need not be terminated.
    const int length = std::min(nla_len(attrs[NL80211_ATTR_SSID]), 32);
    info.ssid.assign(static_cast<const char*>(nla_data(attrs[NL80211_ATTR_SSID])),
                     static_cast<std::size_t>(std::max(length, 0)));
  }
  if (attrs[NL80211_ATTR_MAC]) {
    info.mac = macText(static_cast<const unsigned char*>(nla_data(attrs[NL80211_ATTR_MAC])),
                       nla_len(attrs[NL80211_ATTR_MAC]));
  }
  (*dump->interfaces)[nla_get_u32(attrs[NL80211_ATTR_IFINDEX])] = info;
  return NL_SKIP;
}

// The SSID element of a BSS's information elements.
std::string ssidFromElements(const unsigned char* data, int length) {
  int at = 0;
  // Each element is an id byte, a length byte and then the data. For 00 04 "home" the id is 0 and
  // the size 4, and 0 + 2 + 4 fits the 6 bytes, so the result is "home".
  while (at + 2 <= length) {
    const int id = data[at];
    const int size = data[at + 1];
    // An element that claims more than the remaining bytes ends the search before anything past
    // the buffer is read.
    if (at + 2 + size > length) break;
    if (id == 0) return std::string(reinterpret_cast<const char*>(data + at + 2),
                                    static_cast<std::size_t>(std::min(size, 32)));
    at += 2 + size;
  }
  return {};
}

int onScanEntry(nl_msg* msg, void* arg) {
  auto* dump = static_cast<GenlDump*>(arg);
  nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
  auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                nullptr) < 0 ||
      !attrs[NL80211_ATTR_BSS]) {
    return NL_SKIP;
  }
  nlattr* bss[NL80211_BSS_MAX + 1] = {};
  if (nla_parse_nested(bss, NL80211_BSS_MAX, attrs[NL80211_ATTR_BSS], nullptr) < 0) return NL_SKIP;
  // A scan lists neighbouring networks too; those without a status are not the one this interface
  // has joined.
  if (!bss[NL80211_BSS_STATUS] || !bss[NL80211_BSS_BSSID]) return NL_SKIP;
  const uint32_t status = nla_get_u32(bss[NL80211_BSS_STATUS]);
  if (status != NL80211_BSS_STATUS_ASSOCIATED && status != NL80211_BSS_STATUS_IBSS_JOINED) {
    return NL_SKIP;
  }
  dump->current->bssid = macText(static_cast<const unsigned char*>(nla_data(bss[NL80211_BSS_BSSID])),
                                 nla_len(bss[NL80211_BSS_BSSID]));
  // The name from the interface dump is preferred; the scan's elements only fill a gap.
  if (dump->current->ssid.empty() && bss[NL80211_BSS_INFORMATION_ELEMENTS]) {
    dump->current->ssid = ssidFromElements(
        static_cast<const unsigned char*>(nla_data(bss[NL80211_BSS_INFORMATION_ELEMENTS])),
        nla_len(bss[NL80211_BSS_INFORMATION_ELEMENTS]));
  }
  return NL_SKIP;
}

// Sends one dump request and reads its replies into the handler.
bool genlDump(nl_sock* sock, int family, uint8_t command, int ifindex, nl_recvmsg_msg_cb_t handler,
              GenlDump* dump) {
  std::unique_ptr<nl_msg, MsgDeleter> msg(nlmsg_alloc());
  if (!msg) return false;
  if (!genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, command, 0)) {
    return false;
  }
  // With index 0 the attribute is left out, and the request then covers all interfaces instead of
  // one.
  if (ifindex > 0 && nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, static_cast<uint32_t>(ifindex)) < 0) {
    return false;
  }
  std::unique_ptr<nl_cb, CbDeleter> cb(nl_cb_alloc(NL_CB_DEFAULT));
  if (!cb) return false;
  nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, handler, dump);
  if (nl_send_auto(sock, msg.get()) < 0) return false;
  // libnl keeps reading until the multipart reply is complete, so the handler has seen the dump's
  // messages when this returns.
  return nl_recvmsgs(sock, cb.get()) >= 0;
}

// Wireless interfaces by index, with their mode, network name and BSSID.
std::map<unsigned, WirelessInfo> readWireless() {
  std::map<unsigned, WirelessInfo> interfaces;
  Socket sock(nl_socket_alloc());
  // A failure here leaves the map empty, and classify() then treats no interface as wireless.
  if (!sock || genl_connect(sock.get()) < 0) return interfaces;
  const int family = genl_ctrl_resolve(sock.get(), NL80211_GENL_NAME);
  if (family < 0) return interfaces;  // no 802.11 support on this machine
  GenlDump dump;
  dump.interfaces = &interfaces;
  if (!genlDump(sock.get(), family, NL80211_CMD_GET_INTERFACE, 0, onInterface, &dump)) {
    return interfaces;
  }
  for (auto& [index, info] : interfaces) {
    if (info.type == NL80211_IFTYPE_AP || info.type == NL80211_IFTYPE_P2P_GO) {
      info.bssid = info.mac;  // an access point's BSSID is its own address
      continue;
    }
    // Other modes, such as monitor, join no network, so there is no scan entry to look for.
    if (info.type != NL80211_IFTYPE_STATION && info.type != NL80211_IFTYPE_P2P_CLIENT &&
        info.type != NL80211_IFTYPE_ADHOC) {
      continue;
    }
    // The callback writes through this pointer and does not touch the map, so the loop's iteration
    // stays valid.
    dump.current = &info;
    genlDump(sock.get(), family, NL80211_CMD_GET_SCAN, static_cast<int>(index), onScanEntry,
             &dump);
    // A failed scan dump ends here as well: without a BSSID the name is dropped, so the two are
    // reported together or not at all.
    if (info.bssid.empty()) info.ssid.clear();  // not joined to any network
  }
  return interfaces;
}

// ---- rtnetlink --------------------------------------------------------------------------

struct RouteInfo {
  bool internet = false;
  std::set<int> defaultInterfaces;
};

RouteInfo readRoutes(nl_sock* sock) {
  RouteInfo info;
  nl_cache* raw = nullptr;
  if (rtnl_route_alloc_cache(sock, AF_INET, 0, &raw) < 0) {
    logWarning(kTag, "cannot read the routing table");
    return info;
  }
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* route = reinterpret_cast<rtnl_route*>(o);
    // Policy routing tables, such as those VPN software may add, do not count as the default
    // route.
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN) continue;
    // Leaves out blackhole, unreachable and similar routes, which deliver nothing even with prefix
    // length 0.
    if (rtnl_route_get_type(route) != RTN_UNICAST) continue;
    nl_addr* dst = rtnl_route_get_dst(route);
    // Prefix length 0 matches any destination, which makes the route a default one; a missing
    // destination is taken the same way.
    if (dst && nl_addr_get_prefixlen(dst) != 0) continue;
    info.internet = true;
    // A multipath default route has several next hops, and each one's interface is marked.
    for (int n = 0; n < rtnl_route_get_nnexthops(route); ++n) {
      if (rtnl_nexthop* hop = rtnl_route_nexthop_n(route, n)) {
        info.defaultInterfaces.insert(rtnl_route_nh_get_ifindex(hop));
      }
    }
  }
  return info;
}

}  // namespace

std::vector<Ipv4Address> listIpv4Addresses() { return readAddresses(nullptr); }

std::vector<DirectedBroadcast> listDirectedBroadcasts() {
  std::vector<DirectedBroadcast> out;
  std::set<std::string> seen;
  const unsigned wanted = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
  for (const ListedAddress& listed : listAddresses(nullptr)) {
    const Ipv4Address& a = listed.address;
    // Compares with the full mask because all three flags must be set, not just one of them.
    if ((listed.flags & wanted) != wanted) continue;
    if (listed.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) continue;
    // A link-local subnet is no network the program works on (its addresses are never
    // announced), and an address without a broadcast address has no subnet to reach.
    if (a.broadcast.empty() || a.broadcast == a.address || a.address.rfind("169.254.", 0) == 0) {
      continue;
    }
    if (!seen.insert(a.broadcast).second) continue;
    out.push_back({a.interfaceName, a.address, a.broadcast});
  }
  return out;
}

NetworkSnapshot readSystemNetwork(const NetworkOverrides& overrides) {
  NetworkSnapshot snapshot;
  std::map<std::string, IfaddrsLink> ifaddrsLinks;
  // Also collects the flags by interface name, which are used only if rtnetlink fails below.
  snapshot.addresses = readAddresses(&ifaddrsLinks);
  const std::map<unsigned, WirelessInfo> wireless = readWireless();

  Socket sock(nl_socket_alloc());
  nl_cache* rawLinks = nullptr;
  // The chain stops at the first failure, so rawLinks is used only after the cache was filled.
  const bool haveRtnl = sock && nl_connect(sock.get(), NETLINK_ROUTE) >= 0 &&
                        rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &rawLinks) >= 0;
  if (haveRtnl) {
    // Takes ownership of the raw cache; the link pointers in the loop are borrowed from it, so
    // names and values are copied out.
    Cache links(rawLinks);
    for (nl_object* o = nl_cache_get_first(links.get()); o; o = nl_cache_get_next(o)) {
      auto* link = reinterpret_cast<rtnl_link*>(o);
      NetworkInterface i;
      const char* name = rtnl_link_get_name(link);
      i.name = name ? name : "";
      i.index = static_cast<unsigned>(rtnl_link_get_ifindex(link));
      const unsigned flags = rtnl_link_get_flags(link);
      i.up = (flags & IFF_UP) != 0;
      i.running = (flags & IFF_RUNNING) != 0;
      const char* kind = rtnl_link_get_type(link);
      const auto w = wireless.find(i.index);
      // Being listed by nl80211 is what makes an interface wireless, whatever its name.
      i.kind = classify(rtnl_link_get_arptype(link), kind ? kind : "", i.name, w != wireless.end());
      if (w != wireless.end()) {
        const uint32_t type = w->second.type;
        i.accessPoint = type == NL80211_IFTYPE_AP || type == NL80211_IFTYPE_P2P_GO;
        i.ssid = w->second.ssid;
        i.bssid = w->second.bssid;
      }
      snapshot.interfaces.push_back(std::move(i));
    }
    // Reuses the socket, whose link dump is finished by now. If the routes cannot be read,
    // internet and the defaultRoute flags stay false.
    const RouteInfo routes = readRoutes(sock.get());
    snapshot.internet = routes.internet;
    for (auto& i : snapshot.interfaces) {
      i.defaultRoute = routes.defaultInterfaces.count(static_cast<int>(i.index)) > 0;
    }
  } else {
    logWarning(kTag, "cannot read links over rtnetlink; using interface flags only");
    for (const auto& [name, link] : ifaddrsLinks) {
      NetworkInterface i;
      i.name = name;
      i.index = ::if_nametoindex(name.c_str());
      i.up = (link.flags & IFF_UP) != 0;
      i.running = (link.flags & IFF_RUNNING) != 0;
      // Flags cannot tell a modem from a VPN or Wi-Fi from Ethernet, so point-to-point links count
      // as tunnels and the rest as wired; routes are not read on this path.
      i.kind = (link.flags & IFF_LOOPBACK)      ? LinkKind::Loopback
               : (link.flags & IFF_POINTOPOINT) ? LinkKind::Tunnel
                                                : LinkKind::Wired;
      snapshot.interfaces.push_back(std::move(i));
    }
  }
  // The hotspot and cellular lookups take the first match, so this order makes them prefer the
  // lowest index.
  std::sort(snapshot.interfaces.begin(), snapshot.interfaces.end(),
            [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
  // An interface with several IPv4 addresses keeps the last one listed.
  for (const auto& a : snapshot.addresses) {
    for (auto& i : snapshot.interfaces) {
      // An address listed under an alias label such as "eth0:1" still belongs to the link "eth0",
      // while the stored copy keeps its full label.
      if (i.name == baseName(a.interfaceName)) i.ipv4 = a;
    }
  }
  // Applied once the interfaces are complete, since nothing after this may overwrite a declared
  // name, BSSID or hotspot mark.
  overrides.apply(snapshot);
  return snapshot;
}

}  // namespace platform::net
