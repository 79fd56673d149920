// The discovery beacon of nearby peers: one UDP datagram of JSON text, sent to a
// link-local multicast group. Three kinds: "hello" (an advertiser is here, with its
// display name, TCP port and discovery info), "query" (a browser asks advertisers to say
// hello now) and "bye" (an advertiser stops).
//
//   {"service":"brindlow-nearby","kind":"hello","instance":"<32 hex digits>",
//    "name":"Anna's laptop","port":40123,"info":{"icon":"3","status":"2"}}
//
// Everything read from the network is checked here; a beacon that fails any check is
// refused as a whole with a reason, so the caller can log it and change nothing.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform::multipeer {

struct NearbyBeacon {
  enum class Kind { Hello, Query, Bye };

  Kind kind = Kind::Hello;
  std::string instance;                     // random per process: 32 lowercase hex digits
  std::string name;                         // hello only: the display name, never empty
  int port = 0;                             // hello only: the session's TCP port, 1..65535
  std::map<std::string, std::string> info;  // hello only: discovery info, texts only

  bool operator==(const NearbyBeacon&) const = default;
};

// The service every beacon names; datagrams of any other service are not ours.
inline constexpr const char* kNearbyService = "brindlow-nearby";
// A datagram larger than this is refused unread; encode() never makes one.
inline constexpr std::size_t kMaxBeaconBytes = 2048;
// Bounds of the discovery info, so that a hello always fits a beacon.
inline constexpr std::size_t kMaxInfoEntries = 32;

const char* toString(NearbyBeacon::Kind kind);

// True for an instance id as this system makes them.
bool isInstanceId(const std::string& text);

// The datagram of a beacon; empty when the beacon breaks its own rules (a hello without
// name or port, a bad instance id) or would exceed kMaxBeaconBytes.
std::string encode(const NearbyBeacon& beacon);

// The beacon in a datagram; nullopt with *reason set when it is not a valid beacon of this
// service (not JSON, another service, too large, a field missing or of the wrong type).
std::optional<NearbyBeacon> decode(const char* data, std::size_t size, std::string* reason);

}  // namespace platform::multipeer
