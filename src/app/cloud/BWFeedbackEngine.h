// The maker's feedback service: sends one feedback text and asks for the state and reply of
// one sent feedback. The service lives on the relay host (the user default kRelayHostKey,
// "host" or "host:port"), which has no default: until it is set nothing is asked and every
// request fails with "No network!".
//
// Replies are checked before anything is taken from them: a reply that is not an object, a
// member of the wrong type, an id outside 32 bits, an unreadable date or a reply about another
// feedback is a failure (code 2, no message) and leaves the feedback as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cloud/BWBaseEngine.h"
#include "app/foundation/database/BWFeedback.h"
#include "app/foundation/system/BWSettings.h"

namespace platform {
class UserDefaults;
}

class BWFeedbackEngine : public BWBaseEngine {
 public:
  static constexpr const char* kRelayHostKey = kBWSettingRelayHost;
  static constexpr const char* kFeedbackPath = "/relayserver/feedback";
  static constexpr const char* kNoParamMessage = "param is none!";
  static constexpr const char* kNoNetworkMessage = "No network!";

  using FeedbackCompletion = std::function<void(BWFeedback& feedback)>;

  // The engine for the relay host of the standard user defaults.
  explicit BWFeedbackEngine(Options options = {});
  BWFeedbackEngine(std::string relayHost, Options options);

  // Posts one feedback (nine form fields, see the .cpp). A text that is empty or only blanks
  // fails at once with "param is none!"; the completion receives the new feedback: the id the
  // service gave it, created now, without a reply.
  void feedbackWithEmailWithTelOnCompletionOnError(const std::string& content,
                                                   const std::optional<std::string>& email,
                                                   const std::optional<std::string>& tel,
                                                   FeedbackCompletion completion,
                                                   ErrorHandler onError);
  // Asks for the state of one feedback; the completion receives it updated from the reply.
  // The feedback object must stay alive until a callback ran (the caller shares it).
  void feedbackOnCompletionOnError(std::shared_ptr<BWFeedback> feedback,
                                   FeedbackCompletion completion, ErrorHandler onError);

  static std::string relayHost(const platform::UserDefaults& defaults);

  // The new feedback of a post reply; none when the reply is malformed.
  static std::optional<BWFeedback> feedbackFromPostReply(const Json::Value& reply,
                                                         BWFeedback::Date now);
  // The feedback updated from a state reply; none when the reply is malformed or about
  // another feedback.
  static std::optional<BWFeedback> feedbackFromStateReply(const BWFeedback& asked,
                                                          const Json::Value& reply);

 private:
  bool configured() const;
};
