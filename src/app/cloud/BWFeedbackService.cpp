#include "app/cloud/BWFeedbackService.h"

#include <deque>
#include <utility>
#include <vector>

#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkManager.h"
#include "core/common/Log.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

namespace {

constexpr const char* kTag = "BWFeedbackService";

// One fetch pass: the rows still to ask about, how many requests are out, and whether the
// pass announced a reply already. Each request's callbacks hold the pass; it ends with the last.
class FetchPass : public std::enable_shared_from_this<FetchPass> {
 public:
  FetchPass(std::shared_ptr<BWFeedbackEngine> engine, std::weak_ptr<BWFeedbackService> service,
            std::function<void()> done)
      : mEngine(std::move(engine)), mService(std::move(service)), mDone(std::move(done)) {}

  void add(std::shared_ptr<BWFeedback> row) { mWaiting.push_back(std::move(row)); }

  // Starts requests while fewer than the limit are out; when none is out and none waits, the
  // pass is over.
  void pump() {
    std::vector<std::shared_ptr<BWFeedback>> starting;
    std::function<void()> finished;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      while (mRunning < BWFeedbackService::kMaxConcurrentFetches && !mWaiting.empty()) {
        starting.push_back(mWaiting.front());
        mWaiting.pop_front();
        ++mRunning;
        ++mUnhandled;
      }
      if (mRunning == 0 && mUnhandled == 0 && mWaiting.empty()) finished.swap(mDone);
    }
    if (finished) {
      // The last-fetch date is written when the first reply is stored and again at the end,
      // not for every reply: each write of the user defaults goes to disk.
      if (storedAny()) BWUserDefaultUtils::setLastFeedbackDate(std::chrono::system_clock::now());
      finished();
    }
    for (const auto& row : starting) {
      auto self = shared_from_this();
      mEngine->feedbackOnCompletionOnError(
          row,
          [self](BWFeedback& updated) {
            // The next request goes out before the row is written: the writes overlap the
            // requests instead of holding them back.
            BWFeedback copy = updated;
            self->settle(false);
            self->store(copy);
            self->settle(true);
          },
          [self](const BWError&) {
            self->settle(false);
            self->settle(true);
          });
    }
  }

 private:
  // A request's slot is free (first call) and its reply handled (second call): the pass ends
  // only once every reply was handled.
  void settle(bool handled) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (handled) {
        --mUnhandled;
      } else {
        --mRunning;
      }
    }
    pump();
  }

  // A reply without a reply date changes nothing.
  void store(const BWFeedback& updated) {
    if (!updated.replyDate()) return;
    if (!BWFeedbackAgent().update(updated)) {
      LogMgr::warn(kTag, "the reply to feedback %u cannot be stored", updated.feedbackId());
      return;
    }
    bool announce = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      announce = !mAnnounced;
      mAnnounced = true;
    }
    if (announce) {
      BWUserDefaultUtils::setLastFeedbackDate(std::chrono::system_clock::now());
      if (auto service = mService.lock()) service->onNewFeedback();
    }
  }

  const std::shared_ptr<BWFeedbackEngine> mEngine;
  const std::weak_ptr<BWFeedbackService> mService;
  std::mutex mMutex;
  std::deque<std::shared_ptr<BWFeedback>> mWaiting;
  bool storedAny() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnnounced;
  }

  std::size_t mRunning = 0;    // requests out
  std::size_t mUnhandled = 0;  // replies not handled yet
  bool mAnnounced = false;     // a reply was stored (and announced)
  std::function<void()> mDone;
};

}  // namespace

std::shared_ptr<BWFeedbackService> BWFeedbackService::defaultService() {
  static std::shared_ptr<BWFeedbackService>* service =
      new std::shared_ptr<BWFeedbackService>(create(Options()));
  return *service;
}

std::shared_ptr<BWFeedbackService> BWFeedbackService::create(Options options) {
  return std::shared_ptr<BWFeedbackService>(new BWFeedbackService(std::move(options)));
}

BWFeedbackService::BWFeedbackService(Options options)
    : mOptions(std::move(options)),
      mDispatcher(mOptions.dispatcher ? mOptions.dispatcher
                                      : platform::dispatch::Dispatcher::shared()),
      mCenter(mOptions.center ? mOptions.center
                              : &platform::notify::NotificationCenter::defaultCenter()) {
  if (!mOptions.engine.dispatcher) mOptions.engine.dispatcher = mDispatcher;
}

BWFeedbackEngine BWFeedbackService::makeEngine() const {
  if (mOptions.relayHost) return BWFeedbackEngine(*mOptions.relayHost, mOptions.engine);
  return BWFeedbackEngine(mOptions.engine);
}

bool BWFeedbackService::fetchAllowed() const {
  if (mOptions.fetchAllowed) return mOptions.fetchAllowed();
  const BWNetworkInfoPtr info = BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
  return info && info->isInternetEnabled() && info->isWifiEnabled();
}

void BWFeedbackService::post(bool value) {
  mCenter->post(platform::notify::Notification(kNewFeedback, std::any(value), nullptr));
}

void BWFeedbackService::onNewFeedback() {
  mHasNewFeedback = true;
  post(true);
}

void BWFeedbackService::readNewFeedback() {
  mHasNewFeedback = false;
  BWUserDefaultUtils::setTouchedFeedbackDate(std::chrono::system_clock::now());
  post(false);
}

void BWFeedbackService::start() {
  std::weak_ptr<BWFeedbackService> weak = weak_from_this();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStarted) return;
    mStarted = true;
    mUnreadCheck = mDispatcher->global().after(kUnreadCheckDelay, [weak] {
      if (auto self = weak.lock()) self->checkUnread();
    });
  }
  scheduleWeekly();
  mDispatcher->global().async([weak] {
    if (auto self = weak.lock()) self->fetchFeedbackFromCloud();
  });
}

void BWFeedbackService::scheduleWeekly() {
  std::weak_ptr<BWFeedbackService> weak = weak_from_this();
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mStarted) return;
  mTimer = mDispatcher->main().after(kFetchInterval, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->scheduleWeekly();
    self->mDispatcher->global().async([weak] {
      if (auto service = weak.lock()) service->fetchFeedbackFromCloud();
    });
  });
}

void BWFeedbackService::stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mStarted) return;
  mStarted = false;
  mTimer.cancel();
  mUnreadCheck.cancel();
}

void BWFeedbackService::checkUnread() {
  const auto fetched = BWUserDefaultUtils::getLastFeedbackDate();
  const auto read = BWUserDefaultUtils::getTouchedFeedbackDate();
  // A missing read date is earlier than any reply.
  if (fetched && (!read || *fetched > *read)) onNewFeedback();
}

void BWFeedbackService::fetchFeedbackFromCloud(std::function<void()> done) {
  if (!fetchAllowed()) {
    if (done) done();
    return;
  }
  auto pass = std::make_shared<FetchPass>(std::make_shared<BWFeedbackEngine>(makeEngine()),
                                          weak_from_this(), std::move(done));
  // Rows without a reply date are the ones still waiting for an answer.
  for (BWFeedback& row : BWFeedbackAgent().feedbacks()) {
    if (!row.replyDate()) pass->add(std::make_shared<BWFeedback>(row));
  }
  pass->pump();
}

void BWFeedbackService::feedbackContentOnCompletionOnError(
    const std::string& content, std::function<void(const BWFeedback&)> completion,
    BWBaseEngine::ErrorHandler onError) {
  const std::optional<std::string> phone =
      platform::UserDefaults::standard().getString(kPhoneNumberKey);
  makeEngine().feedbackWithEmailWithTelOnCompletionOnError(
      content, std::nullopt, phone,
      [content, completion = std::move(completion), onError](BWFeedback& feedback) {
        // A service that does not repeat the text still got it: the row keeps what was sent,
        // or the conversation would show an empty message.
        if (!feedback.content()) feedback.setContent(content);
        if (!BWFeedbackAgent().insert(feedback)) {
          LogMgr::warn(kTag, "feedback %u was sent but cannot be stored", feedback.feedbackId());
          if (onError) {
            onError(BWError(BWErrorCode::HttpError, "the feedback was sent but cannot be stored"));
          }
          return;
        }
        if (completion) completion(feedback);
      },
      onError);
}
