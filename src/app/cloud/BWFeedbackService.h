// The user's feedback: sends each text to the maker's feedback service and stores it as a row
// of the feedback table; while the application is active, asks the service once at start and
// then weekly for replies to the rows that have none, stores those that arrived and raises the
// new-reply flag with the notification kNewFeedback (object: the flag, a bool).
//
// A fetch pass runs only with internet over Wi-Fi or a wired LAN (never over cellular alone),
// asks about at most kMaxConcurrentFetches rows at a time, and posts kNewFeedback with true at
// most once per pass. The notification may come from a background thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/cloud/BWFeedbackEngine.h"
#include "platform/dispatch/Task.h"

namespace platform::dispatch {
class Dispatcher;
}
namespace platform::notify {
class NotificationCenter;
}

class BWFeedbackService : public std::enable_shared_from_this<BWFeedbackService> {
 public:
  static constexpr const char* kNewFeedback = "notification.new.feedback";
  // The platform's own phone number, when it knows one.
  static constexpr const char* kPhoneNumberKey = "SBFormattedPhoneNumber";
  static constexpr std::chrono::seconds kFetchInterval{604800};
  static constexpr std::chrono::milliseconds kUnreadCheckDelay{3000};
  static constexpr std::size_t kMaxConcurrentFetches = 4;

  struct Options {
    // Timers, the fetch pass and the engines' callbacks; the shared dispatcher when empty.
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;
    // Where kNewFeedback is posted; the default centre when null. Must outlive the service.
    platform::notify::NotificationCenter* center = nullptr;
    // Whether a pass may run now: internet over Wi-Fi or a LAN; the network manager's state
    // when empty.
    std::function<bool()> fetchAllowed;
    // The relay host; the standard user defaults' when none.
    std::optional<std::string> relayHost;
    BWBaseEngine::Options engine;  // its dispatcher defaults to the service's
  };

  static std::shared_ptr<BWFeedbackService> defaultService();
  static std::shared_ptr<BWFeedbackService> create(Options options);

  // Starts the weekly pass (one at once) and, 3 s later, the check for unread replies.
  void start();
  // Stops the weekly pass; nothing when not started.
  void stop();

  // Sends one text; on success stores it as a new row and hands the row to the completion.
  // The row holds the text as sent when the reply does not repeat it. Failures (code 2) store
  // nothing. Callbacks run on the main loop.
  void feedbackContentOnCompletionOnError(const std::string& content,
                                          std::function<void(const BWFeedback&)> completion,
                                          BWBaseEngine::ErrorHandler onError);
  // One pass; `done` (optional) runs once every request of it ended, or at once when the
  // pass does not run or has nothing to ask.
  void fetchFeedbackFromCloud(std::function<void()> done = {});

  void onNewFeedback();
  // The user read the conversation: the flag goes down and the read date is now.
  void readNewFeedback();
  bool hasNewFeedback() const { return mHasNewFeedback.load(); }
  void setHasNewFeedback(bool value) { mHasNewFeedback.store(value); }

 private:
  explicit BWFeedbackService(Options options);
  BWFeedbackEngine makeEngine() const;
  bool fetchAllowed() const;
  void checkUnread();
  void scheduleWeekly();
  void post(bool value);

  Options mOptions;
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  platform::notify::NotificationCenter* mCenter;
  std::atomic<bool> mHasNewFeedback{false};
  std::mutex mMutex;
  bool mStarted = false;
  platform::dispatch::DelayedCall mTimer;
  platform::dispatch::DelayedCall mUnreadCheck;
};
