/*
 * Asks the relay host which optional features this device may offer and stores the answer in a
 * BWCloudConfig. getCloudConfig sends a GET whose query carries the wanted items and deviceParams,
 * and applyReply checks the reply before it touches the switch. The caller's done callback runs on
 * each outcome, including a missing host.
 */
#include "app/cloud/BWBrindlowEngine.h"

#include <utility>

#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWDeviceFacts.h"
#include "app/cloud/BWFeedbackEngine.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"

namespace {

constexpr const char* kTag = "BWBrindlowEngine";

// A flag member: true, false, or a number (non-zero is true).
std::optional<bool> readFlag(const Json::Value& value) {
  if (value.isBool()) return value.asBool();
  if (value.isNumeric()) return value.asDouble() != 0;
  return std::nullopt;
}

}  // namespace

BWBrindlowEngine::BWBrindlowEngine(Options options)
    : BWBaseEngine(BWFeedbackEngine::relayHost(platform::UserDefaults::standard()),
                   std::move(options)) {}

BWBrindlowEngine::BWBrindlowEngine(std::string relayHost, Options options)
    : BWBaseEngine(std::move(relayHost), std::move(options)) {}

std::string BWBrindlowEngine::deviceParams() {
  const BWUserInfoPtr local = BWUserInfo::localUser();
  const BWScreenPixels screen = BWDeviceFacts::screenPixels();
  Json::Value params(Json::objectValue);
  params["device_model"] = local->deviceModel();
  params["device_catgory"] = local->deviceCategory();
  params["os_ver"] = local->osVer();
  params["manufacturer"] = "apple";
  params["device_type"] = local->osType();
  params["screen_width"] = screen.width;
  params["dpi"] = 100;
  params["release_channel"] =
      local->releaseChannel().empty() ? std::string("appstore") : local->releaseChannel();
  params["lang"] = BWUtils::preferredLanguage();
  params["app_ver"] = local->appVer();
  params["screen_height"] = screen.height;
  params["os_type"] = local->osType();
  // The text travels as one query parameter, so trailing newlines are cut off.
  std::string text = jsonToString(params);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Everything is checked before the switch is set, so false means no change.
// {"configs":{"sc_use":1}} turns it on; {} turns it off, because a missing sc_use counts as false;
// {"result":1} returns true but leaves it alone.
bool BWBrindlowEngine::applyReply(const Json::Value& reply, BWCloudConfig& config) {
  // Arrays also get through parseReply, and member lookup needs an object.
  if (!reply.isObject()) return false;
  bool refused = false;
  if (reply.isMember("result") && !reply["result"].isNull()) {
    const std::optional<bool> result = readFlag(reply["result"]);
    if (!result) return false;
    refused = *result;
  }
  const Json::Value& configs = reply["configs"];
  if (!configs.isNull() && !configs.isObject()) return false;
  std::optional<bool> use = false;
  if (configs.isObject() && configs.isMember("sc_use") && !configs["sc_use"].isNull()) {
    use = readFlag(configs["sc_use"]);
    if (!use) return false;
  }
  // A non-zero result is the service declining to answer: the switch keeps its value.
  if (!refused) config.setScEnable(*use);
  return true;
}

void BWBrindlowEngine::getCloudConfig(std::function<void()> done, BWCloudConfig* config) {
  BWCloudConfig* target = config ? config : &BWCloudConfig::defaultInstance();
  // Here done runs on the caller's thread before this method returns.
  if (!hasServiceAddress()) {
    if (done) done();
    return;
  }
  // The callbacks hold target and done but not the engine, so a config passed in must live until
  // the request ends.
  getWithPathParamsOnCompletionOnError(
      kConfigPath, Params{{"items", kItems}, {"params", deviceParams()}},
      [target, done](const Json::Value& reply) {
        if (!applyReply(reply, *target)) {
          LogMgr::info(kTag, "the cloud configuration reply is malformed; nothing changes");
        }
        if (done) done();
      },
      [done](const BWError&) {
        if (done) done();
      });
}
