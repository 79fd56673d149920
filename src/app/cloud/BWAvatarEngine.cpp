/*
 * Sends a block of records to the statistics host as one compressed POST. Reachability and
 * compression are settled on the caller's thread, where a failure calls onError before false is
 * returned; the request itself then runs on a pool thread, which reports the outcome through one
 * of the two callbacks.
 */
#include "app/cloud/BWAvatarEngine.h"

#include <utility>

#include "app/cloud/BWAvatarData.h"
#include "app/foundation/system/BWGZip.h"
#include "app/foundation/system/BWSettings.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/http/HttpClient.h"

namespace {
constexpr const char* kTag = "BWAvatarEngine";
}

// An unset default becomes an empty text, which reachable() takes as not configured.
BWAvatarEngine::Options BWAvatarEngine::standardOptions() {
  Options options;
  options.host = BWSettings::stored(kHostKey).value_or("");
  options.token = BWSettings::stored(BWAvatarData::kTokenKey).value_or("");
  return options;
}

BWAvatarEngine::BWAvatarEngine(Options options) : mOptions(std::move(options)) {}

// The configuration is tested first, so without a host or token the network state is not asked
// for. A given internet function replaces the network manager altogether.
bool BWAvatarEngine::reachable() const {
  if (mOptions.host.empty() || mOptions.token.empty()) return false;
  if (mOptions.internet) return mOptions.internet();
  const BWNetworkInfoPtr info = BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
  return info && info->isInternetEnabled();
}

bool BWAvatarEngine::postDataOnCompletionOnError(std::vector<uint8_t> data,
                                                 std::function<void(bool)> completion,
                                                 std::function<void(const BWError&)> onError) {
  if (!reachable()) {
    if (onError) onError(BWError(BWErrorCode::HttpError, kNoNetworkMessage));
    return false;
  }
  platform::http::ClientRequest request;
  request.method = "POST";
  request.url = "http://" + mOptions.host + kUploadPath;
  request.connectTimeout = mOptions.connectTimeout;
  request.timeout = mOptions.timeout;
  // Only the reply's status is used, so its body is kept small.
  request.maxReplyBytes = 64 * 1024;
  // The records and the token go to the configured host alone; a 302 reply counts as a failure in
  // the status test below.
  request.maxRedirects = 0;
  request.cancel = mOptions.cancel;
  request.headers.emplace_back("Content-Type", "binary/octet-stream");
  // Without a known address the text is empty and the header is left out.
  const std::string address =
      mOptions.ownAddress ? mOptions.ownAddress()
                          : BWNetworkUtils::getIPAddress().value_or(BWNetAddress{}).address;
  if (!address.empty()) request.headers.emplace_back("X-Forwarded-For", address);
  request.headers.emplace_back("APPTOKEN", mOptions.token);
  const std::optional<BWGZip::Data> packed = BWGZip::compressedDataWithData(data);
  if (!packed) {
    if (onError) onError(BWError(BWErrorCode::HttpError, "the records cannot be compressed"));
    return false;
  }
  request.body.assign(packed->begin(), packed->end());

  auto dispatcher =
      mOptions.dispatcher ? mOptions.dispatcher : platform::dispatch::Dispatcher::shared();
  // The task owns all it uses and does not capture the engine, which may be gone before the upload
  // ends. The returned value tells about the hand-over to the pool, not about the upload.
  return dispatcher->global().async([request = std::move(request),
                                     completion = std::move(completion),
                                     onError = std::move(onError)] {
    const platform::http::ClientReply reply = platform::http::perform(request);
    // Not delivered means no reply arrived. A 500 is a delivered reply and goes to the completion
    // as false.
    if (!reply.delivered) {
      LogMgr::info(kTag, "the statistics upload failed: %s", reply.error.c_str());
      if (onError) onError(BWError(BWErrorCode::HttpError, reply.error));
      return;
    }
    if (completion) completion(reply.status >= 200 && reply.status < 300);
  });
}
