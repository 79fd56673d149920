/*
 * Picks from a list of interfaces the one that represents the device's connection, and flattens it
 * into a summary that can be compared and logged. The choice falls on the own hotspot first, then
 * the local network, then cellular. Overrides loaded from the user defaults are laid over a
 * snapshot's interfaces, so they must be applied before summarizing to have an effect.
 */
#include "platform/net/NetworkState.h"

#include <json/value.h>

#include <tuple>

#include "platform/defaults/UserDefaults.h"

namespace platform::net {

namespace {

bool isLinkLocal(const std::string& address) { return address.rfind("169.254.", 0) == 0; }

// A lower rank wins in localNetwork(); the default is not reached from there because
// servesLocalNetwork() has already dropped the other kinds.
int kindRank(LinkKind kind) {
  switch (kind) {
    case LinkKind::Wireless:
      return 0;
    case LinkKind::Wired:
      return 1;
    case LinkKind::Virtual:
      return 2;
    default:
      return 3;
  }
}

// The address test is a precondition of localNetwork(), whose key reads i.ipv4 without checking
// it.
bool servesLocalNetwork(const NetworkInterface& i) {
  if (!i.ipv4 || !i.up || !i.running || i.accessPoint) return false;
  return i.kind == LinkKind::Wireless || i.kind == LinkKind::Wired || i.kind == LinkKind::Virtual;
}

}  // namespace

const char* linkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::Loopback:
      return "loopback";
    case LinkKind::Wired:
      return "wired";
    case LinkKind::Wireless:
      return "wireless";
    case LinkKind::Virtual:
      return "virtual";
    case LinkKind::Cellular:
      return "cellular";
    case LinkKind::Tunnel:
      return "tunnel";
  }
  return "unknown";
}

// The pointer leads into the interfaces vector, so it is valid only while the snapshot lives and
// that vector is not changed; the other lookups below return the same kind of pointer.
const NetworkInterface* NetworkSnapshot::find(const std::string& name) const {
  for (const auto& i : interfaces) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

// The first match in vector order wins, and carrier is not required, unlike for the local network.
const NetworkInterface* NetworkSnapshot::ownHotspot() const {
  for (const auto& i : interfaces) {
    if (i.accessPoint && i.up && i.ipv4) return &i;
  }
  return nullptr;
}

const NetworkInterface* NetworkSnapshot::localNetwork() const {
  const NetworkInterface* best = nullptr;
  auto key = [](const NetworkInterface& i) {
    // Tuples compare field by field and the smallest wins: a wired interface with the default
    // route and index 3 gives (0, 0, 1, 3) and beats a wireless one without it, (1, 0, 0, 2).
    return std::make_tuple(i.defaultRoute ? 0 : 1, isLinkLocal(i.ipv4->address) ? 1 : 0,
                           kindRank(i.kind), i.index);
  };
  for (const auto& i : interfaces) {
    if (!servesLocalNetwork(i)) continue;
    if (!best || key(i) < key(*best)) best = &i;
  }
  return best;
}

const NetworkInterface* NetworkSnapshot::cellular() const {
  for (const auto& i : interfaces) {
    if (i.kind == LinkKind::Cellular && i.up && i.ipv4) return &i;
  }
  return nullptr;
}

NetworkSummary summarize(const NetworkSnapshot& snapshot) {
  NetworkSummary s;
  s.internet = snapshot.internet;
  const NetworkInterface* chosen = snapshot.ownHotspot();
  if (chosen) {
    s.kind = NetworkSummary::Kind::OwnHotspot;
  } else if ((chosen = snapshot.localNetwork())) {
    s.kind = NetworkSummary::Kind::LocalNetwork;
    // Virtual LAN devices count as wired here as well.
    s.wired = chosen->kind != LinkKind::Wireless;
  } else if ((chosen = snapshot.cellular())) {
    s.kind = NetworkSummary::Kind::Cellular;
  }
  if (chosen) {
    // Reading ipv4 unchecked holds because each of the three lookups returns only interfaces that
    // have an address.
    s.interfaceName = chosen->name;
    s.address = chosen->ipv4->address;
    s.netmask = chosen->ipv4->netmask;
    s.gateway = chosen->ipv4->broadcast;
    s.ssid = chosen->ssid;
    s.bssid = chosen->bssid;
  }
  return s;
}

std::string NetworkSummary::description() const {
  // Indexed by the value of Kind, so the order must match the enum. An empty summary prints as
  // "NetworkSummary[none no-internet]".
  static const char* const kinds[] = {"none", "hotspot", "lan", "cellular"};
  std::string text = std::string("NetworkSummary[") + kinds[static_cast<int>(kind)];
  if (kind != Kind::None) {
    text += " " + interfaceName + " " + address + "/" + netmask + " gateway=" + gateway;
    if (!ssid.empty()) text += " ssid=" + ssid;
    if (!bssid.empty()) text += " bssid=" + bssid;
    if (wired) text += " wired";
  }
  text += internet ? " internet]" : " no-internet]";
  return text;
}

NetworkOverrides NetworkOverrides::fromDefaults(const UserDefaults& defaults) {
  NetworkOverrides overrides;
  const auto value = defaults.getJson(kDefaultsKey);
  // An absent or malformed setting means no overrides, not an error.
  if (!value || !value->isObject()) return overrides;
  for (const auto& name : value->getMemberNames()) {
    const Json::Value& entry = (*value)[name];
    if (name.empty() || !entry.isObject()) continue;
    InterfaceOverride o;
    // A member that is missing or of another type leaves its field unset, so one bad value does
    // not discard the rest of the entry.
    if (entry["ssid"].isString()) o.ssid = entry["ssid"].asString();
    if (entry["bssid"].isString()) o.bssid = entry["bssid"].asString();
    if (entry["hotspot"].isBool()) o.ownHotspot = entry["hotspot"].asBool();
    overrides.interfaces[name] = o;
  }
  return overrides;
}

bool NetworkOverrides::saveTo(UserDefaults& defaults) const {
  Json::Value value(Json::objectValue);
  for (const auto& [name, o] : interfaces) {
    Json::Value entry(Json::objectValue);
    if (o.ssid) entry["ssid"] = *o.ssid;
    if (o.bssid) entry["bssid"] = *o.bssid;
    // The flag is written only when true; fromDefaults() reads its absence as false, so the round
    // trip is exact.
    if (o.ownHotspot) entry["hotspot"] = true;
    value[name] = entry;
  }
  return defaults.setJson(kDefaultsKey, value);
}

void NetworkOverrides::apply(NetworkSnapshot& snapshot) const {
  for (auto& i : snapshot.interfaces) {
    const auto it = interfaces.find(i.name);
    if (it == interfaces.end()) continue;
    if (it->second.ssid) i.ssid = *it->second.ssid;
    if (it->second.bssid) i.bssid = *it->second.bssid;
    // An override can declare a hotspot but cannot take away access-point mode that the system
    // reported.
    if (it->second.ownHotspot) i.accessPoint = true;
  }
}

}  // namespace platform::net
