/*
 * Turns discovery beacons into JSON datagrams and back, holding both directions to the same
 * limits. encode answers a beacon that breaks the rules with an empty string, while decode works
 * through size, syntax, service, kind and instance before the fields only a hello has. Both rely
 * on isInstanceId and validPort, so a rule changed there changes for sending and receiving alike.
 */
#include "platform/multipeer/NearbyBeacon.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>

namespace platform::multipeer {

namespace {

// Lets each failed check in decode end in one return statement; a null `reason` is allowed and
// drops the explanation.
std::optional<NearbyBeacon> refuse(std::string* reason, std::string why) {
  if (reason) *reason = std::move(why);
  return std::nullopt;
}

bool validPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

// These words go on the wire and must match the ones decode compares against.
const char* toString(NearbyBeacon::Kind kind) {
  switch (kind) {
    case NearbyBeacon::Kind::Hello:
      return "hello";
    case NearbyBeacon::Kind::Query:
      return "query";
    case NearbyBeacon::Kind::Bye:
      return "bye";
  }
  return "";
}

bool isInstanceId(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string encode(const NearbyBeacon& beacon) {
  if (!isInstanceId(beacon.instance)) return {};
  Json::Value root(Json::objectValue);
  root["service"] = kNearbyService;
  root["kind"] = toString(beacon.kind);
  root["instance"] = beacon.instance;
  // Only a hello carries name, port and info; for the other kinds these members are left out,
  // whatever they hold.
  if (beacon.kind == NearbyBeacon::Kind::Hello) {
    if (beacon.name.empty() || !validPort(beacon.port)) return {};
    if (beacon.info.size() > kMaxInfoEntries) return {};
    root["name"] = beacon.name;
    root["port"] = beacon.port;
    Json::Value info(Json::objectValue);
    for (const auto& [key, value] : beacon.info) info[key] = value;
    root["info"] = info;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, root);
  if (text.size() > kMaxBeaconBytes) return {};
  return text;
}

// Each value's type is tested before it is read, because asString would also turn a number into
// text. The beacon is built in a local, so a late failure hands out nothing half filled.
std::optional<NearbyBeacon> decode(const char* data, std::size_t size, std::string* reason) {
  if (size > kMaxBeaconBytes) {
    return refuse(reason, "larger than " + std::to_string(kMaxBeaconBytes) + " bytes");
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this a repeated key would silently replace the earlier value.
  builder["rejectDupKeys"] = true;
  // Refuses text that goes on after the JSON value has ended.
  builder["failIfExtra"] = true;
  // A beacon is two levels deep; the reader throws past its nesting limit.
  builder["stackLimit"] = 8;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = size > 0 && reader->parse(data, data + size, &root, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return refuse(reason, "not JSON");
  // Must come before the lookups below: indexing an array or a plain value by name throws in
  // JsonCpp.
  if (!root.isObject()) return refuse(reason, "not a JSON object");
  // A missing member reads as null, so the type test also catches absent fields.
  const Json::Value& service = root["service"];
  if (!service.isString() || service.asString() != kNearbyService) {
    return refuse(reason, "not of this service");
  }
  NearbyBeacon beacon;
  const Json::Value& kind = root["kind"];
  if (!kind.isString()) return refuse(reason, "kind is not a text");
  if (kind.asString() == "hello") {
    beacon.kind = NearbyBeacon::Kind::Hello;
  } else if (kind.asString() == "query") {
    beacon.kind = NearbyBeacon::Kind::Query;
  } else if (kind.asString() == "bye") {
    beacon.kind = NearbyBeacon::Kind::Bye;
  } else {
    return refuse(reason, "unknown kind");
  }
  const Json::Value& instance = root["instance"];
  if (!instance.isString() || !isInstanceId(instance.asString())) {
    return refuse(reason, "instance is not an instance id");
  }
  beacon.instance = instance.asString();
  // A query or bye is complete here; a name, port or info sent along is neither checked nor kept.
  if (beacon.kind != NearbyBeacon::Kind::Hello) return beacon;

  const Json::Value& name = root["name"];
  if (!name.isString() || name.asString().empty()) return refuse(reason, "name is not a text");
  beacon.name = name.asString();
  const Json::Value& port = root["port"];
  // isInt also accepts 3.0; a port is written as an integer.
  if (!port.isIntegral() || !port.isInt() || !validPort(port.asInt())) {
    return refuse(reason, "port is not a port number");
  }
  beacon.port = port.asInt();
  const Json::Value& info = root["info"];
  // Info may be absent or null, which leaves the map empty; anything else must be an object of
  // texts.
  if (!info.isNull()) {
    if (!info.isObject()) return refuse(reason, "info is not an object");
    if (info.size() > kMaxInfoEntries) return refuse(reason, "info has too many entries");
    for (auto it = info.begin(); it != info.end(); ++it) {
      if (!it->isString()) return refuse(reason, "info value is not a text");
      beacon.info[it.name()] = it->asString();
    }
  }
  return beacon;
}

}  // namespace platform::multipeer
