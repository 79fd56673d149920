// `brindlow feedback`: the conversation with the maker after one pass for replies, or
// `feedback send TEXT`: one text sent and kept.
#include <optional>
#include <string>

#include <json/value.h>

#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/utils/BWUtils.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

namespace {

// A missing date becomes an empty string, so an unanswered row has "replied" as "" in its JSON.
std::string dateText(const std::optional<BWFeedback::Date>& date) {
  return date ? BWUtils::stringForDbFromDate(*date) : std::string();
}

// Whether the relay that holds the feedback service is set; without it nothing can be sent.
bool relayHostSet() { return BWSettings::stored(BWFeedbackEngine::kRelayHostKey).has_value(); }

// Reports the error and ends the run: finish makes the run() that runFeedback is waiting in return
// kExitFailed. The error's code goes out as an extra field even when its message is empty and the
// general text stands in.
void failed(CliRuntime& runtime, const BWError& error) {
  std::string text =
      error.message().empty() ? "the feedback service did not answer properly" : error.message();
  Json::Value fields(Json::objectValue);
  fields["code"] = error.errorCode();
  runtime.out().error(text, fields);
  runtime.finish(kExitFailed);
}

void listConversation(CliRuntime& runtime) {
  for (const BWFeedback& row : BWFeedbackAgent().feedbacks()) {
    Json::Value v(Json::objectValue);
    v["feedback_id"] = Json::UInt(row.feedbackId());
    v["created"] = dateText(row.createDate());
    v["content"] = row.content().value_or("");
    v["replied"] = dateText(row.replyDate());
    // Null when there is no reply, which keeps an unanswered row distinct from one whose reply is
    // an empty text.
    v["reply"] = row.reply() ? Json::Value(*row.reply()) : Json::Value();
    std::string text = v["created"].asString() + "  you: " + row.content().value_or("");
    if (row.reply()) text += "\n" + v["replied"].asString() + "  reply: " + *row.reply();
    runtime.out().event("feedback", v, text);
  }
}

}  // namespace

// Both forms queue their work first and then enter run(), which returns the code given to finish.
// Each path through the callbacks therefore has to reach finish, or the command stays in the main
// loop until a signal ends it.
int runFeedback(CliRuntime& runtime, const CommandLine& line) {
  auto service = BWFeedbackService::defaultService();
  if (line.words.size() == 2) {
    // Checked before anything is queued: the loop has not started, so the exit code is returned
    // directly instead of through finish.
    if (!relayHostSet()) {
      Json::Value fields(Json::objectValue);
      fields["code"] = static_cast<int>(BWErrorCode::HttpError);
      runtime.out().error(
          std::string("the relay host is not set, so the feedback cannot be sent: set it with "
                      "`brindlow settings ") +
              BWFeedbackEngine::kRelayHostKey + " HOST[:PORT]`",
          fields);
      return kExitFailed;
    }
    const std::string text = line.words[1];
    // The text and the service are captured by value because the callbacks run later; runtime can
    // be held by reference, as this function does not return before run() does.
    runtime.post([&runtime, service, text] {
      service->feedbackContentOnCompletionOnError(
          text,
          [&runtime](const BWFeedback& sent) {
            Json::Value v(Json::objectValue);
            v["feedback_id"] = Json::UInt(sent.feedbackId());
            runtime.out().event("feedback_sent", v,
                                "sent (feedback " + std::to_string(sent.feedbackId()) + ")");
            runtime.finish(0);
          },
          [&runtime](const BWError& error) { failed(runtime, error); });
    });
    return runtime.run();
  }
  runtime.post([&runtime, service] {
    // The callback receives no result, so the stored conversation is listed whether or not the
    // pass brought a reply. It posts again so that the listing, the flag and finish run in that
    // order on the main loop.
    service->fetchFeedbackFromCloud([&runtime, service] {
      // Listing the conversation is reading it: the new-reply flag goes down.
      runtime.post([&runtime, service] {
        listConversation(runtime);
        service->readNewFeedback();
        runtime.finish(0);
      });
    });
  });
  return runtime.run();
}

}  // namespace brindlow::cli
