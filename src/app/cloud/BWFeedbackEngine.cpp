/*
 * Builds the two requests of the feedback service on top of the base engine and turns their JSON
 * replies into feedback objects. A post goes through the argument checks and a form to
 * feedbackFromPostReply; a state query sends just the id and ends in feedbackFromStateReply. Both
 * parsers return nothing on malformed input, so the caller's feedback is overwritten only after a
 * whole reply was accepted. Trouble found before sending is reported with a message, a malformed
 * reply with a plain HttpError.
 */
#include "app/cloud/BWFeedbackEngine.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "app/cloud/BWDeviceFacts.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"

namespace {

constexpr const char* kTag = "BWFeedbackEngine";

// A feedback id: a whole number from 0 to 2^32-1, or a text of such a number.
std::optional<uint32_t> readId(const Json::Value& value) {
  if (value.isString()) {
    const std::string text = value.asString();
    // 4294967295 has ten digits, so no 32-bit number is too long unless padded with zeros, and the
    // sum below stays at 9999999999 or less, far from overflowing 64 bits.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t number = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still be too large: 4294967296 passes the length check and is refused here.
    if (number > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  if (value.isUInt64() && value.asUInt64() <= UINT32_MAX) return value.asUInt();
  if (value.isDouble()) {
    const double d = value.asDouble();
    // The range is tested before the cast, because converting a double that does not fit is
    // undefined. 12.5 fails the floor comparison, and NaN fails the range test.
    if (d >= 0 && d <= UINT32_MAX && std::floor(d) == d) return static_cast<uint32_t>(d);
  }
  return std::nullopt;
}

// A text member: absent or null give none; any other type is malformed (false).
bool readText(const Json::Value& reply, const char* key, std::optional<std::string>& out) {
  // The const lookup gives a null value for an absent key, which makes absent and null one case.
  // It needs an object, so the reply parsers check isObject() before they come here.
  const Json::Value& value = reply[key];
  if (value.isNull()) {
    out.reset();
    return true;
  }
  if (!value.isString()) return false;
  out = value.asString();
  return true;
}

// A date member in the service's text form; absent, null or "" give none.
bool readDate(const Json::Value& reply, const char* key,
              std::optional<BWFeedback::Date>& out) {
  std::optional<std::string> text;
  if (!readText(reply, key, text)) return false;
  // An empty text is settled here as "no date"; passed on to the date parser it could make the
  // whole reply count as malformed.
  if (!text || text->empty()) {
    out.reset();
    return true;
  }
  out = BWUtils::dateFromJson(*text);
  return out.has_value();
}

}  // namespace

BWFeedbackEngine::BWFeedbackEngine(Options options)
    : BWBaseEngine(relayHost(platform::UserDefaults::standard()), std::move(options)) {}

BWFeedbackEngine::BWFeedbackEngine(std::string relayHost, Options options)
    : BWBaseEngine(std::move(relayHost), std::move(options)) {}

std::string BWFeedbackEngine::relayHost(const platform::UserDefaults& defaults) {
  return BWSettings::stored(kRelayHostKey, &defaults).value_or("");
}

bool BWFeedbackEngine::configured() const { return hasServiceAddress(); }

std::optional<BWFeedback> BWFeedbackEngine::feedbackFromPostReply(const Json::Value& reply,
                                                                  BWFeedback::Date now) {
  if (!reply.isObject()) return std::nullopt;
  // Without an id the feedback could never be asked about again, and a second one would
  // collide with it in the table.
  const std::optional<uint32_t> id = readId(reply["feedbackId"]);
  std::optional<std::string> content;
  if (!id || !readText(reply, "content", content)) return std::nullopt;
  BWFeedback feedback;
  feedback.setFeedbackId(*id);
  // The time comes from the caller and not from the reply, even if the reply should carry a date.
  feedback.setCreateDate(now);
  feedback.setContent(std::move(content));
  return feedback;
}

std::optional<BWFeedback> BWFeedbackEngine::feedbackFromStateReply(const BWFeedback& asked,
                                                                   const Json::Value& reply) {
  if (!reply.isObject()) return std::nullopt;
  BWFeedback updated = asked;
  if (reply.isMember("feedbackId")) {
    // The reply may leave the id out, but one that is present must be readable and equal to the
    // one asked about. A null id counts as present and is refused.
    const std::optional<uint32_t> id = readId(reply["feedbackId"]);
    if (!id || *id != asked.feedbackId()) return std::nullopt;
  }
  std::optional<BWFeedback::Date> createDate;
  std::optional<BWFeedback::Date> replyDate;
  std::optional<std::string> content;
  std::optional<std::string> replyText;
  if (!readDate(reply, "createDate", createDate) || !readDate(reply, "replyDate", replyDate) ||
      !readText(reply, "content", content) || !readText(reply, "reply", replyText)) {
    return std::nullopt;
  }
  // What the service does not repeat stays as it was stored: the row keeps its own text and
  // the time it was sent.
  if (createDate) updated.setCreateDate(createDate);
  if (content) updated.setContent(content);
  // Unlike the creation date and the content, these two are assigned even when the reply has none,
  // so an answer held by the asked feedback does not carry over.
  updated.setReplyDate(replyDate);
  updated.setReply(replyText);
  return updated;
}

void BWFeedbackEngine::feedbackWithEmailWithTelOnCompletionOnError(
    const std::string& content, const std::optional<std::string>& email,
    const std::optional<std::string>& tel, FeedbackCompletion completion, ErrorHandler onError) {
  if (BWString::isEmpty(content, true)) {
    failWithMessage(std::move(onError), kNoParamMessage);
    return;
  }
  // Checked after the text, so a blank text reports kNoParamMessage even when no host is set.
  if (!configured()) {
    failWithMessage(std::move(onError), kNoNetworkMessage);
    return;
  }
  const BWUserInfoPtr local = BWUserInfo::localUser();
  // A missing email or phone number is sent as an empty field, which keeps the set of fields the
  // same for every post.
  Params params{
      {"content", content},
      {"email", email.value_or("")},
      {"nickName", local->userName()},
      {"telNumber", tel.value_or("")},
      {"deviceModel", local->deviceModel()},
      {"os", local->osType()},
      {"osVersion", BWDeviceFacts::systemVersionText()},
      {"app", local->appId()},
      {"appVersion", std::to_string(local->appVer())},
  };
  // The error handler is copied and not moved, because it is needed twice: in the lambda for a
  // reply that cannot be read, and in the base call for a request that fails. The lambda captures
  // nothing of the engine, which matters because BWFeedbackService posts through a temporary one.
  postWithPathParamsOnCompletionOnError(
      kFeedbackPath, params,
      [completion = std::move(completion), onError](const Json::Value& reply) {
        std::optional<BWFeedback> feedback =
            feedbackFromPostReply(reply, std::chrono::system_clock::now());
        if (!feedback) {
          LogMgr::info(kTag, "the feedback service answered a post with a malformed reply");
          if (onError) onError(BWError(BWErrorCode::HttpError));
          return;
        }
        if (completion) completion(*feedback);
      },
      onError);
}

void BWFeedbackEngine::feedbackOnCompletionOnError(std::shared_ptr<BWFeedback> feedback,
                                                   FeedbackCompletion completion,
                                                   ErrorHandler onError) {
  if (!configured()) {
    failWithMessage(std::move(onError), kNoNetworkMessage);
    return;
  }
  getWithPathParamsOnCompletionOnError(
      kFeedbackPath, Params{{"feedbackId", std::to_string(feedback->feedbackId())}},
      [feedback, completion = std::move(completion), onError](const Json::Value& reply) {
        // The stored feedback is the base of the update, so it must still be unchanged when the
        // reply is read. The completion then receives this same shared object, not a copy.
        std::optional<BWFeedback> updated = feedbackFromStateReply(*feedback, reply);
        if (!updated) {
          LogMgr::info(kTag, "the feedback service answered feedback %u with a malformed reply",
                       feedback->feedbackId());
          if (onError) onError(BWError(BWErrorCode::HttpError));
          return;
        }
        *feedback = std::move(*updated);
        if (completion) completion(*feedback);
      },
      onError);
}
