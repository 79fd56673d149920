// The public application store's lookup service: what the store knows of an application.
//
// Its address is the user default kLookupUrlKey and this application's store identifier the
// user default kStoreIdKey. Neither has a default: a build without a store entry has nothing to
// look up, and a lookup without an address or an identifier fails without a request.
#pragma once

#include <string>

#include "app/cloud/BWBaseEngine.h"
#include "app/foundation/system/BWSettings.h"

namespace platform {
class UserDefaults;
}

class BWITunesEngine : public BWBaseEngine {
 public:
  static constexpr const char* kLookupUrlKey = kBWSettingStoreLookupUrl;
  static constexpr const char* kStoreIdKey = kBWSettingStoreId;
  static constexpr const char* kLookupPath = "/lookup";
  // The message of a lookup asked without a store identifier.
  static constexpr const char* kNoParamMessage = "param is none!";
  // The message of a lookup when no service address is configured.
  static constexpr const char* kNoAddressMessage = "no store lookup address";

  // The engine for the configured lookup address of the standard user defaults.
  explicit BWITunesEngine(Options options = {});
  BWITunesEngine(std::string serviceAddress, Options options);

  // GET "/lookup" with "id" = the store identifier; the completion receives the reply as it
  // stands (an object with "resultCount" and "results" when the service is the store's).
  void lookupAppInfoOnCompletionOnError(const std::string& storeId, Completion completion,
                                        ErrorHandler onError);

  static std::string lookupAddress(const platform::UserDefaults& defaults);
  static std::string storeId(const platform::UserDefaults& defaults);
};
