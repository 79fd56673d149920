#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <set>
#include <thread>

#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/RecordFields.h"
#include "core/channel/UserInfo.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"

namespace brindlow::cli {

namespace {

using sdk::channel::UserEventType;

// A y/n question answered on standard input, read by a thread of its own.
class Question {
 public:
  ~Question() { stop(); }
  // Asks on standard error; the answer (false on end of input) reaches done on the main loop.
  void ask(CliRuntime& runtime, const std::string& text, std::function<void(bool)> done) {
    stop();
    mStop = false;
    std::fprintf(stderr, "%s [y/N] ", text.c_str());
    std::fflush(stderr);
    mThread = std::thread([this, &runtime, done = std::move(done)] {
      std::string answer;
      bool ended = false;
      while (!mStop && !ended) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0 || c == '\n') {
          ended = true;
        } else {
          answer.push_back(c);
        }
      }
      if (mStop) return;
      const bool yes = !answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'y';
      runtime.post([done, yes] { done(yes); });
    });
  }
  void stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

class Receiver : public BWShareServiceReceiveDelegate,
                 public std::enable_shared_from_this<Receiver> {
 public:
  Receiver(CliRuntime& runtime, const CommandLine& line) : mRuntime(runtime), mLine(line) {}

  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    if (!user || mRuntime.finishing()) return;
    const auto type = static_cast<UserEventType>(event);
    if (type == UserEventType::Connect) {
      onConnect(user);
    } else if (type == UserEventType::Disconnect || type == UserEventType::Offline ||
               type == UserEventType::Kickoff) {
      mAnswered.erase(user->deviceId());
      if (mSenders.count(user->deviceId())) {
        Json::Value fields = userFields(*user);
        fields["state"] = sdk::channel::userEventTypeName(type);
        mRuntime.out().event("sender", fields, user->userName() + " left");
      }
    }
  }

  void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) override {
    for (const BWRecordPtr& view : records) {
      const auto& record = view->getRecord();
      if (!record) continue;
      const std::string id = record->getUniqueId();
      if (!mRecords.emplace(id, State{}).second) continue;
      Json::Value fields = recordFields(record);
      fields["from"] = record->mDeviceId;
      mRuntime.out().event("offer", fields,
                           "offered: " + recordName(record) + " (" +
                               CliOutput::sizeText(static_cast<uint64_t>(record->getTotalSize())) +
                               ")");
    }
  }

  void shareRecordReceivedTotal(const BWRecordPtr& view, uint64_t received,
                                uint64_t total) override {
    const auto& record = view->getRecord();
    if (!record) return;
    mRuntime.out().progress(recordName(record), received, total);
  }

  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr& view, const std::string& itemId,
                                                const std::string& itemPath) override {
    const auto& record = view->getRecord();
    if (!record) return;
    Json::Value fields(Json::objectValue);
    fields["record"] = record->getUniqueId();
    fields["item_id"] = itemId;
    fields["path"] = absolutePath(itemPath);
    mRuntime.out().event("item", fields, "");
  }

  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr& view, bool success,
                                                    int32_t errorCode, bool thumbnail) override {
    const auto& record = view->getRecord();
    if (!record || thumbnail) return;
    const std::string id = record->getUniqueId();
    State& state = mRecords[id];
    if (state.done) return;
    state.done = true;
    state.success = success;
    ++mFinished;
    if (!success) ++mFailed;
    Json::Value fields = recordFields(record);
    fields["success"] = success;
    fields["error"] = errorCode;
    if (success && record->mRecordType == sdk::channel::kRecordTypeItem) {
      if (auto item = record->getItem()) {
        fields["path"] = absolutePath(sdk::common::WStringToString(item->getFilePath()));
      }
    }
    std::string text = (success ? "received: " : "failed: ") + recordName(record);
    if (!success) {
      const auto message = BWRecord::errorMessageOfRecord(*view);
      text += " (" + message.value_or("error " + std::to_string(errorCode)) + ")";
    }
    mRuntime.out().event("result", fields, text);
    if (mLine.count && mFinished >= *mLine.count) end(0);
  }

  // The code: 0 only when every record offered has completed (and the count was reached);
  // a run cut short (Ctrl-C, time-out) before that gives the fallback.
  int outcome(int fallback) const {
    bool pending = false;
    for (const auto& [id, state] : mRecords) pending = pending || !state.done;
    if (mRecords.empty() || pending || (mLine.count && mFinished < *mLine.count)) {
      return fallback != 0 ? fallback : kExitFailed;
    }
    return mFailed == 0 ? 0 : kExitFailed;
  }

  void end(int fallback) {
    if (mRuntime.finishing()) return;
    mQuestion.stop();
    const int code = outcome(fallback);
    Json::Value fields(Json::objectValue);
    fields["completed"] = mFinished - mFailed;
    fields["failed"] = mFailed;
    fields["records"] = static_cast<int>(mRecords.size());
    mRuntime.out().event("done", fields,
                         std::to_string(mFinished - mFailed) + " completed, " +
                             std::to_string(mFailed) + " failed");
    mRuntime.finish(code);
  }

  void stopQuestion() { mQuestion.stop(); }

 private:
  struct State {
    bool done = false;
    bool success = false;
  };

  void onConnect(const BWUserInfoPtr& user) {
    const std::string id = user->deviceId();
    if (mAnswered.count(id)) return;
    mAnswered.insert(id);
    mSenders.insert(id);
    Json::Value fields = userFields(*user);
    mRuntime.out().event("connect", fields, user->userName() + " wants to send");
    const bool confirm = platform::UserDefaults::standard().boolValue(kConfirmReceiveKey, true);
    const bool ask = !mLine.yes && confirm && ::isatty(STDIN_FILENO) == 1 && !mRuntime.out().json();
    if (!ask) {
      answer(user, true);
      return;
    }
    std::weak_ptr<Receiver> weak = weak_from_this();
    mQuestion.ask(mRuntime, "Accept files from " + user->userName() + "?", [weak, user](bool yes) {
      if (auto self = weak.lock()) self->answer(user, yes);
    });
  }

  void answer(const BWUserInfoPtr& user, bool accept) {
    if (mRuntime.finishing()) return;
    mRuntime.service()->acceptUserWithValue(user, accept);
    Json::Value fields = userFields(*user);
    fields["accepted"] = accept;
    mRuntime.out().event("answer", fields,
                         (accept ? "accepted " : "refused ") + user->userName());
  }

  CliRuntime& mRuntime;
  const CommandLine& mLine;
  std::map<std::string, State> mRecords;
  std::set<std::string> mAnswered;
  std::set<std::string> mSenders;
  int mFinished = 0;
  int mFailed = 0;
  Question mQuestion;
};

}  // namespace

int runReceive(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startSharingBase()) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  BWShareServicePtr service = runtime.service();
  auto receiver = std::make_shared<Receiver>(runtime, line);
  service->setReceiveDelegate(receiver);
  service->asReceiver();
  // The run is one long transfer session: a changed network restarts sharing.
  service->setKeepAirDrop(true);
  if (!service->startService()) {
    runtime.out().error(service->lastStartError());
    return kExitFailed;
  }
  {
    const BWUserInfoPtr local = BWUserInfo::localUser();
    Json::Value fields = userFields(*local);
    runtime.out().event("ready", fields, "waiting for senders as " + local->userName());
  }
  runtime.setInterruptHandler([receiver] { receiver->end(kExitInterrupted); });
  if (line.timeoutSeconds) {
    std::weak_ptr<Receiver> weak = receiver;
    runtime.after(*line.timeoutSeconds, [weak] {
      if (auto self = weak.lock()) self->end(kExitTimedOut);
    });
  }
  const int code = runtime.run();
  receiver->stopQuestion();
  service->setReceiveDelegate(nullptr);
  return code;
}

}  // namespace brindlow::cli
