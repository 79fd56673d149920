// The upload to the maker's statistics service: one POST of the whole cache of records,
// compressed (zlib), with the application token. The service's host is the user default
// kHostKey and the token BWAvatarData::kTokenKey; neither has a default: until both are set
// the service is unreachable and nothing is sent.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/system/BWSettings.h"
#include "app/foundation/values/BWError.h"

namespace platform::dispatch {
class Dispatcher;
}

class BWAvatarEngine {
 public:
  static constexpr const char* kHostKey = kBWSettingStatsHost;
  static constexpr const char* kUploadPath = "/reaper/server/post2";
  static constexpr const char* kNoNetworkMessage = "No network!";

  struct Options {
    std::string host;   // "host" or "host:port"; empty: not configured
    std::string token;  // the APPTOKEN header
    // Whether the device has internet now; the network manager's state when empty.
    std::function<bool()> internet;
    // The X-Forwarded-For address; the device's current IPv4 address when empty.
    std::function<std::string()> ownAddress;
    // Runs the upload (global pool); the shared dispatcher when empty.
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds timeout{15000};
    // Set to end the uploads under way at once (they fail); none when empty.
    std::shared_ptr<const std::atomic<bool>> cancel;
  };

  // The engine of the standard user defaults' host and token.
  static Options standardOptions();
  explicit BWAvatarEngine(Options options);

  // Whether an upload may be tried: a host and a token are configured and the device has
  // internet.
  bool reachable() const;

  // Uploads the bytes. When the host is unreachable, onError gets code 2 "No network!" at once
  // and false is returned (no request). Otherwise the completion gets true for a status below
  // 300, false for any other status; onError gets code 2 with the client's reason when no
  // reply arrived. Both run on a pool thread.
  bool postDataOnCompletionOnError(std::vector<uint8_t> data,
                                   std::function<void(bool success)> completion,
                                   std::function<void(const BWError&)> onError);

 private:
  Options mOptions;
};
