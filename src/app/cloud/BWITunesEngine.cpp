/*
 * Asks a store lookup service about one application through the base engine, with static helpers
 * that read the address and the store identifier from the settings. A lookup checks the address
 * first and then the identifier, and the reply goes to the completion without being examined here.
 */
#include "app/cloud/BWITunesEngine.h"

#include <utility>

#include "app/foundation/system/BWSettings.h"
#include "app/foundation/text/BWString.h"
#include "platform/defaults/UserDefaults.h"

BWITunesEngine::BWITunesEngine(Options options)
    : BWBaseEngine(lookupAddress(platform::UserDefaults::standard()), std::move(options)) {}

BWITunesEngine::BWITunesEngine(std::string serviceAddress, Options options)
    : BWBaseEngine(std::move(serviceAddress), std::move(options)) {}

void BWITunesEngine::lookupAppInfoOnCompletionOnError(const std::string& storeId,
                                                      Completion completion,
                                                      ErrorHandler onError) {
  if (serviceAddress().empty()) {
    failWithMessage(std::move(onError), kNoAddressMessage);
    return;
  }
  // Trimming serves only this test for blanks; the identifier is passed on exactly as given,
  // surrounding spaces included.
  if (BWString::trim(storeId).empty()) {
    failWithMessage(std::move(onError), kNoParamMessage);
    return;
  }
  getWithPathParamsOnCompletionOnError(kLookupPath, Params{{"id", storeId}},
                                       std::move(completion), std::move(onError));
}

std::string BWITunesEngine::lookupAddress(const platform::UserDefaults& defaults) {
  return BWSettings::stored(kLookupUrlKey, &defaults).value_or("");
}

std::string BWITunesEngine::storeId(const platform::UserDefaults& defaults) {
  return BWSettings::stored(kStoreIdKey, &defaults).value_or("");
}
