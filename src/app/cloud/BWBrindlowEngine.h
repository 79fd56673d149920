// The maker's cloud configuration: which optional features this device may offer. Asked once
// at launch; the one switch it delivers ("sc_use", the station feature) goes to
// BWCloudConfig. The service lives on the relay host (BWFeedbackEngine::kRelayHostKey); until
// it is set nothing is asked and the switch stays off.
#pragma once

#include <functional>
#include <string>

#include "app/cloud/BWBaseEngine.h"

class BWCloudConfig;

class BWBrindlowEngine : public BWBaseEngine {
 public:
  static constexpr const char* kConfigPath = "relayserver/config/configs";
  // The "items" parameter: a JSON array holding the one item asked for.
  static constexpr const char* kItems = "[\"sc_use\"]";

  explicit BWBrindlowEngine(Options options = {});
  BWBrindlowEngine(std::string relayHost, Options options);

  // Fetches the configuration and sets the switch of `config` (the shared one when null). A
  // failure or a malformed reply changes nothing. `done`, when given, runs on the main loop
  // once the request ended either way (or at once when no host is configured).
  void getCloudConfig(std::function<void()> done = {}, BWCloudConfig* config = nullptr);

  // The "params" member: the device as a compact JSON object of twelve members.
  static std::string deviceParams();
  // Applies one reply to the switch; false (and no change) for a malformed reply.
  static bool applyReply(const Json::Value& reply, BWCloudConfig& config);
};
