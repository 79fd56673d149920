/*
 * Answers questions about the device's addresses and joined network, and decodes the program's
 * hotspot names. Each query without a snapshot argument takes a fresh one through readSnapshot(),
 * so two calls in a row may see different states; ipAddressIn() and apInfoIn() let a caller put
 * several questions to one snapshot. For hotspot names the path runs from the joined SSID through
 * brindlowWifiInfoFromSSID() to the subnet index and from there to the owner's address. The local
 * helpers check UTF-8, decode Base64 and split addresses into octets.
 */
#include "app/network/BWNetworkUtils.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/channel/discovery/LocalUser.h"
#include "platform/net/NetworkWatcher.h"

using platform::net::NetworkInterface;
using platform::net::NetworkSnapshot;

namespace {

std::mutex gReaderMutex;
// Guarded by gReaderMutex; an empty function means the system's reader.
BWNetworkUtils::SnapshotReader gReader;

// Decodes one UTF-8 character at `at`; false on a malformed, overlong or surrogate sequence.
bool nextUtf8(const std::string& text, std::size_t& at, char32_t& out) {
  // The cast matters where char is signed: a lead byte such as 0xC3 would be negative and pass for
  // ASCII in the test against 0x80.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    out = lead;
    ++at;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return false;
  }
  // The last continuation byte must lie inside the text: a three-byte character at position 5
  // needs a size of at least 8.
  if (at + static_cast<std::size_t>(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(at + static_cast<std::size_t>(k));
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Indexed by the number of continuation bytes, this gives the smallest code point that needs
  // such a length. The bytes C0 AF decode to 0x2F, below 0x80, and are refused as overlong. A
  // refusal leaves both `at` and `out` untouched.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  at += static_cast<std::size_t>(extra) + 1;
  out = cp;
  return true;
}

bool isValidUtf8(const std::string& text) {
  std::size_t at = 0;
  char32_t cp = 0;
  while (at < text.size()) {
    if (!nextUtf8(text, at, cp)) return false;
  }
  return true;
}

bool isWhiteSpace(char32_t c) {
  // The Unicode white space characters, listed so that the answer does not depend on the locale.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Standard Base64; the padding may be missing. Empty when a character is outside the alphabet
// or the length cannot be Base64.
std::optional<std::string> decodeBase64(const std::string& text) {
  // At most two "=" are dropped from the end; a third one stays and makes the decoding fail.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  // Four characters carry three bytes. Two left over still give one byte and three give two, but a
  // single one holds only 6 bits.
  if (end % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      return std::nullopt;
    }
    // Old bits may shift out at the top, since no more than the lowest 12 are still needed. For
    // "TWE", T and W give 1238, which shifted right by 4 is 77, "M"; E then yields 97, "a", and
    // the last 2 bits are discarded.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Parses a dotted IPv4 address into its four octets.
bool octets(const std::string& address, std::array<unsigned char, 4>* out) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  // s_addr is in network byte order, so its bytes in memory follow the written order on any host.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&a.s_addr);
  for (int i = 0; i < 4; ++i) (*out)[static_cast<std::size_t>(i)] = bytes[i];
  return true;
}

std::optional<BWNetAddress> toNetAddress(const NetworkInterface* i) {
  // A missing interface and one without IPv4 look the same to ipAddressIn(), which then goes on to
  // the next kind.
  if (!i || !i->ipv4) return std::nullopt;
  return BWNetAddress{i->ipv4->interfaceName, i->ipv4->address, i->ipv4->netmask,
                      i->ipv4->broadcast};
}

}  // namespace

// ---- the state of the interfaces ----------------------------------------------------------

void BWNetworkUtils::setSnapshotReader(SnapshotReader reader) {
  std::lock_guard<std::mutex> lock(gReaderMutex);
  gReader = std::move(reader);
}

NetworkSnapshot BWNetworkUtils::readSnapshot() {
  SnapshotReader reader;
  {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    // The reader is copied and then called outside the lock, so a slow one blocks nobody and it
    // may itself call setSnapshotReader() without a deadlock.
    reader = gReader;
  }
  if (!reader) reader = platform::net::NetworkWatcher::systemReader();
  return reader();
}

BWNetworkUtils::AddressMap BWNetworkUtils::getIpAddresses() {
  AddressMap map;
  for (const auto& a : readSnapshot().addresses) {
    map[a.interfaceName] = BWNetAddress{a.interfaceName, a.address, a.netmask, a.broadcast};
  }
  return map;
}

std::optional<BWNetAddress> BWNetworkUtils::ipAddressIn(const NetworkSnapshot& snapshot) {
  if (auto a = toNetAddress(snapshot.ownHotspot())) return a;
  if (auto a = toNetAddress(snapshot.localNetwork())) return a;
  return toNetAddress(snapshot.cellular());
}

std::optional<BWHotspot> BWNetworkUtils::apInfoIn(const NetworkSnapshot& snapshot) {
  const NetworkInterface* lan = snapshot.localNetwork();
  if (!lan || lan->ssid.empty()) return std::nullopt;
  return BWHotspot{lan->ssid, lan->bssid};
}

std::optional<BWNetAddress> BWNetworkUtils::getIPAddress() { return ipAddressIn(readSnapshot()); }

std::optional<std::string> BWNetworkUtils::getSSID() {
  if (auto ap = getApInfo()) return ap->SSID;
  return std::nullopt;
}

std::optional<BWHotspot> BWNetworkUtils::getApInfo() { return apInfoIn(readSnapshot()); }

// ---- hotspot names ------------------------------------------------------------------------

const std::string& BWNetworkUtils::charArray() {
  static const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return alphabet;
}

int BWNetworkUtils::indexOfChar(char c) {
  // Examples: "0" gives 0, "a" 10, "A" 36 and "Z" 61.
  const std::size_t at = charArray().find(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool BWNetworkUtils::isBrindlowWifi(const std::string& ssid) {
  return isBrindlowWifiWithWorkType(ssid, "ABCDEF");
}

bool BWNetworkUtils::isBrindlowWifiWithWorkType(const std::string& ssid,
                                                const std::string& letters) {
  if (ssid.empty() || letters.find(ssid[0]) == std::string::npos) return false;
  // The first dash ends the index; later ones belong to the name part. In "A0b3-x" it is at 4, so
  // the index has 3 characters.
  const std::size_t dash = ssid.find('-', 1);
  if (dash == std::string::npos) return false;
  const std::size_t indexLength = dash - 1;
  if (indexLength < 3 || indexLength > 6) return false;
  std::size_t at = dash + 1;
  if (at >= ssid.size()) return false;
  char32_t first = 0;
  if (!nextUtf8(ssid, at, first)) return true;  // a byte that is no character is no space
  return !isWhiteSpace(first);
}

std::optional<BWBrindlowWifiInfo> BWNetworkUtils::brindlowWifiInfoFromSSID(
    const std::string& ssid) {
  if (!isBrindlowWifi(ssid)) return std::nullopt;
  BWBrindlowWifiInfo info;
  info.workMode = ssid.substr(0, 1);
  // The check above guarantees a dash and at least three index characters, so the indexing below
  // stays in range.
  const std::size_t dash = ssid.find('-', 1);
  const std::string index = ssid.substr(1, dash - 1);
  if (index.size() == 3) {
    // In the three-character form only "_" selects subnet 1, and the password index stays 0, so
    // there is no password. The third character is not read.
    info.subnetIndex = index[0] == '_' ? 1 : 0;
    // A character outside the alphabet gives the first icon, not a value no icon has.
    const int position = indexOfChar(index[1]);
    // For example, "b" is at position 11 and gives icon 1.
    info.iconIndex = position < 0 ? 0 : static_cast<uint32_t>(position % 10);
  } else {
    // Longer forms read their first three characters as a base-62 number and take bit fields from
    // it. "b3q" gives 11 * 3844 + 3 * 62 + 26 = 42496: bits 15 and 16 hold subnet 1, bits 13 and
    // 14 password 1, and bits 9 to 12 icon 3.
    const int32_t h =
        indexOfChar(index[0]) * 62 * 62 + indexOfChar(index[1]) * 62 + indexOfChar(index[2]);
    info.subnetIndex = static_cast<uint32_t>((h >> 15) & 3);
    info.passwordIndex = static_cast<uint32_t>((h >> 13) & 3);
    info.iconIndex = (static_cast<uint32_t>(h) >> 9) & 15;
  }
  const std::string namePart = ssid.substr(dash + 1);
  // Must come before the decoding: "unknown" also passes as unpadded Base64, but its first byte,
  // 0xBA, cannot start a UTF-8 character, so the name would be left empty.
  if (namePart == "unknown") {
    info.userName = namePart;
  } else if (auto bytes = decodeBase64(namePart); bytes && isValidUtf8(*bytes)) {
    info.userName = *bytes;
  }
  // Indexes 0 and 3 leave the password empty.
  if (info.passwordIndex == 1) {
    info.password = kFixedPassword;
  } else if (info.passwordIndex == 2) {
    // Uses the last eight bytes of the whole network name. A password index other than 0 needs an
    // index of at least four characters, hence a name of at least 7 bytes, so at most one "0" is
    // put in front.
    info.password = ssid.size() >= 8 ? ssid.substr(ssid.size() - 8)
                                     : std::string(8 - ssid.size(), '0') + ssid;
  }
  return info;
}

std::optional<BWBrindlowWifiInfo> BWNetworkUtils::brindlowWifiInfo() {
  const auto ap = getApInfo();
  if (!ap) return std::nullopt;
  return brindlowWifiInfoFromSSID(ap->SSID);
}

std::string BWNetworkUtils::getHotspotIp() {
  const auto info = brindlowWifiInfo();
  return info ? info->serverAddress() : std::string();
}

// Relies on serverAddress() always giving a non-empty text, which leaves the empty one to mean
// that the joined network is not such a hotspot.
bool BWNetworkUtils::isHotspotClient() { return !getHotspotIp().empty(); }

// ---- private ranges -----------------------------------------------------------------------

bool BWNetworkUtils::isPrivateWifi(const std::string& address) {
  std::array<unsigned char, 4> o{};
  // Text that inet_pton cannot parse, the empty one included, counts as not private.
  if (!octets(address, &o)) return false;
  static constexpr unsigned char kSubnets[][3] = {
      {192, 168, 1}, {192, 168, 43}, {172, 20, 10}, {192, 168, 137}, {192, 168, 173}};
  for (const auto& s : kSubnets) {
    if (o[0] == s[0] && o[1] == s[1] && o[2] == s[2]) return true;
  }
  return false;
}

bool BWNetworkUtils::isIosPrivateWifi(const std::string& address) {
  std::array<unsigned char, 4> o{};
  return octets(address, &o) && o[0] == 172 && o[1] == 20 && o[2] == 10;
}

void BWNetworkUtils::saveOriginWifiInfo() {
  static std::atomic<bool> saved{false};
  // The exchange lets exactly one caller through even when threads race. The flag is set before
  // the name is read, so a first call without a named network uses up the only chance.
  if (saved.exchange(true)) return;
  if (auto ssid = getSSID(); ssid && !ssid->empty()) {
    sdk::channel::LocalUserManager::setOriginSsid(*ssid);
  }
}
