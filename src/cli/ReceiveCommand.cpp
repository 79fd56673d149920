#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/text/BWPathText.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/ReceiveImport.h"
#include "cli/RecordFields.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/StringUtils.h"

namespace brindlow::cli {

namespace {

using sdk::channel::UserEventType;
namespace fs = std::filesystem;

// Why a sender is refused when nobody can be asked.
// Whether standard input is a terminal this run may read: one whose foreground is this run.
// A run put in the background of an interactive shell (`receive &`) keeps the terminal as its
// input but would be stopped at its first read ("Stopped (tty input)"): for it there is no
// terminal, as under nohup.
bool inputIsOwnTerminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Whether standard input may be read for commands: anything but a terminal whose foreground
// is another process group.
bool inputMayBeRead() { return ::isatty(STDIN_FILENO) != 1 || inputIsOwnTerminal(); }

constexpr const char* kNoTerminalReason =
    "no terminal to ask; start receive with --yes to accept senders without asking";

// How long a stop waits for the records under way to end, should a transport not end them
// (one being put in place ends within moments; a nearby stream sends the cancels it holds
// within its own bound): what has not ended by then is counted cancelled.
constexpr double kStopSeconds = 75.0;

// Reads standard input on a thread of its own, one byte at a time so that nothing past the
// lines it takes is consumed (a later reader gets the rest). Each complete line goes to onLine
// on that thread, which answers whether to read on; at the end of input onEnd gets what came
// after the last line break. Nothing is handed on once stop was called.
class StdinLineReader {
 public:
  ~StdinLineReader() { stop(); }
  void start(std::function<bool(const std::string&)> onLine,
             std::function<void(const std::string&)> onEnd) {
    stop();
    mStop = false;
    mThread = std::thread([this, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
      std::string line;
      while (!mStop) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
          if (!mStop) onEnd(line);
          return;
        }
        if (c != '\n') {
          // A line longer than any command or answer is cut rather than grown without end.
          if (line.size() < 4096) line.push_back(c);
          continue;
        }
        if (mStop || !onLine(line)) return;
        line.clear();
      }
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

// Reads one y/n answer from standard input; the question itself is shown by the output.
class AnswerReader {
 public:
  // The answer (false on end of input) reaches done on the main loop, unless stop comes first.
  void start(CliRuntime& runtime, std::function<void(bool)> done) {
    auto answer = [&runtime, done](const std::string& text) {
      const bool yes = !text.empty() && sdk::common::toLowerAscii(text[0]) == 'y';
      runtime.post([done, yes] { done(yes); });
    };
    mLines.start(
        [answer](const std::string& line) {
          answer(line);
          return false;
        },
        answer);
  }
  void stop() { mLines.stop(); }

 private:
  StdinLineReader mLines;
};

// Reads command lines from standard input while it is not needed for answers: each line
// reaches handle on the main loop. Ends at the end of input.
class CommandReader {
 public:
  void start(CliRuntime& runtime, std::function<void(const std::string&)> handle) {
    mLines.start(
        [&runtime, handle](const std::string& line) {
          runtime.post([handle, line] { handle(line); });
          return true;
        },
        [](const std::string&) {});
  }
  void stop() { mLines.stop(); }

 private:
  StdinLineReader mLines;
};

// The folder that holds every member of a received folder: the nearest common ancestor of
// their paths, or above it the nearest folder named as the collection (members may all lie
// in one of its subfolders).
std::string folderOfMembers(const std::vector<std::string>& paths, const std::string& name) {
  if (paths.empty()) return "";
  fs::path common = fs::path(paths.front()).parent_path();
  for (const std::string& text : paths) {
    const fs::path path = fs::path(text).parent_path();
    while (!common.empty() && common != common.root_path()) {
      const auto mismatch = std::mismatch(common.begin(), common.end(), path.begin(), path.end());
      if (mismatch.first == common.end()) break;
      common = common.parent_path();
    }
  }
  for (fs::path at = common; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    const std::string component = at.filename().string();
    if (component == name || component.rfind(name + " (", 0) == 0) return at.string();
  }
  return common.string();
}

class Receiver : public BWShareServiceReceiveDelegate,
                 public std::enable_shared_from_this<Receiver> {
 public:
  Receiver(CliRuntime& runtime, const CommandLine& line)
      : mRuntime(runtime), mLine(line), mImport(std::make_shared<ReceiveImport>(runtime)) {
    if (mLine.timeoutSeconds) {
      mDeadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(*mLine.timeoutSeconds));
    }
    // With nobody to ask, only the command line itself (--yes) lets senders in: a run left
    // behind under nohup or a service must not take whatever the network offers. The screens'
    // confirm-receive setting does not apply here: a stored "accept without asking" must not
    // open a terminal run to every sender either.
    if (mLine.yes) {
      mPolicy = Policy::Accept;
    } else if (!inputIsOwnTerminal()) {
      mPolicy = Policy::Refuse;
    } else {
      mPolicy = Policy::Ask;
    }
  }

  // What the ready line tells about senders.
  std::string policyName() const {
    switch (mPolicy) {
      case Policy::Accept: return "accept";
      case Policy::Ask: return "ask";
      default: return "refuse";
    }
  }
  bool refusesAll() const { return mPolicy == Policy::Refuse; }

  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    if (!user || mEnded) return;
    const auto type = static_cast<UserEventType>(event);
    if (type == UserEventType::Connect) {
      // (A sender that comes during a stop is not asked about: the run is ending.)
      if (!mStopping) onConnect(user);
    } else if (type == UserEventType::Disconnect || type == UserEventType::Offline ||
               type == UserEventType::Kickoff) {
      onLeave(user, type);
    }
  }

  void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) override {
    if (mEnded) return;
    for (const BWRecordPtr& view : records) {
      const auto& record = view->getRecord();
      if (!record) continue;
      const std::string id = record->getUniqueId();
      if (!mRecords.emplace(id, State{}).second) continue;
      mRecords[id].name = recordName(record);
      mRecords[id].view = view;
      Json::Value fields = recordFields(record);
      fields["from"] = record->mDeviceId;
      const std::string from = senderName(record->mDeviceId, record);
      mRuntime.out().event(
          "offer", fields,
          "offered by " + from + ": " + recordName(record) + " (" + recordSizeText(record) + ")");
      // Offered once the count was reached, or during a stop: not taken, on either side.
      if (mCountReached || mStopping) mRuntime.service()->cancelWaitingReceiveTaskByRecord(view);
    }
  }

  void shareRecordReceivedTotal(const BWRecordPtr& view, uint64_t received,
                                uint64_t total) override {
    const auto& record = view->getRecord();
    if (!record || mEnded) return;
    const std::string id = record->getUniqueId();
    auto it = mRecords.find(id);
    if (it != mRecords.end() && it->second.done) return;
    mRuntime.out().progress(id, recordName(record), received, total);
  }

  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr& view, const std::string& itemId,
                                                const std::string& itemPath) override {
    const auto& record = view->getRecord();
    if (!record || mEnded) return;
    const std::string path = absolutePath(itemPath);
    mRecords[record->getUniqueId()].memberPaths.push_back(path);
    Json::Value fields(Json::objectValue);
    fields["record"] = record->getUniqueId();
    fields["item_id"] = itemId;
    fields["path"] = path;
    mRuntime.out().event("item", fields, "");
    mImport->itemCompleted(view, itemId, itemPath);
  }

  // Resumes saves an earlier run left pending and sets the import switches.
  void startImport() {
    std::weak_ptr<Receiver> weak = weak_from_this();
    mImport->setSettledHandler([weak](const std::string& id, std::vector<std::string> landed) {
      if (auto self = weak.lock()) self->settled(id, landed);
    });
    mImport->start();
  }

  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr& view, bool success,
                                                    int32_t errorCode, bool thumbnail) override {
    const auto& record = view->getRecord();
    if (!record || thumbnail || mEnded) return;
    const std::string id = record->getUniqueId();
    State& state = mRecords[id];
    if (state.done) return;
    state.done = true;
    state.success = success;
    BWDataCollection::onReceiveItemWithResult(*view, success);
    if (state.name.empty()) state.name = recordName(record);
    ++mFinished;
    // A record cancelled (here or by its sender) is counted as such, not as failed.
    const bool cancelled = !success && errorCode == sdk::channel::ERROR_CODE_CANCELED;
    if (cancelled) {
      ++mCancelled;
    } else if (!success) {
      ++mFailed;
    }
    mRuntime.out().endProgress(id);
    // Photos and videos moving into the library are reported where they land, once they have.
    std::optional<std::vector<std::string>> landed;
    if (success) landed = mImport->landedOrWatch(id);
    if (success && !landed) {
      state.held = record;
    } else {
      printResult(record, success, errorCode, landed.value_or(std::vector<std::string>()));
    }
    // The record's import line follows its result line (a held result is printed first).
    mImport->recordEnded(view, recordName(record));
    if (success && mLine.importContacts) importReceivedContact(mRuntime, view);
    if (mStopping) {
      if (allEnded()) stopped();
    } else if (mLine.count && mFinished >= *mLine.count) {
      countReached();
    }
  }

  // The result line of a record: where a completed one is (the paths its photos and videos
  // landed at in the library, when it had some; else where it was received), or why it ended.
  void printResult(const sdk::channel::ShareRecordPtr& record, bool success, int32_t errorCode,
                   const std::vector<std::string>& landed) {
    const bool cancelled = !success && errorCode == sdk::channel::ERROR_CODE_CANCELED;
    Json::Value fields = recordFields(record);
    fields["success"] = success;
    fields["error"] = errorCode;
    if (!success) fields["error_name"] = errorName(errorCode);
    std::string text;
    if (success) {
      std::string where;
      if (record->mRecordType == sdk::channel::kRecordTypeItem) {
        where = !landed.empty() ? landed.front()
                : record->getItem()
                    ? absolutePath(sdk::common::WStringToString(record->getItem()->getFilePath()))
                    : std::string();
        if (!where.empty()) fields["path"] = where;
        text = "received: " + recordName(record) + " (" + recordSizeText(record) + ")" +
               (where.empty() ? "" : ", saved as " + where);
        // A name the file system cannot take as it is (too long, holding folders or
        // characters no name holds, or nothing usable) is changed where it is stored: said,
        // with why, so that nobody looks for the file under the name it was sent with.
        const std::string stored = storedName(record);
        const std::string why = BWReceivedNameChange(recordName(record));
        if (!stored.empty() && !why.empty()) {
          fields["renamed_to"] = stored;
          fields["renamed_because"] = why;
          if (stored.size() < recordName(record).size()) fields["shortened_to"] = stored;
          text += " (" + why + "; saved as " + stored + ")";
        }
      } else {
        where =
            folderOfMembers(landed.empty() ? mRecords[record->getUniqueId()].memberPaths : landed,
                            recordName(record));
        if (!where.empty()) fields["path"] = where;
        text = "received: " + recordName(record) + " (" + recordSizeText(record) + ")" +
               (where.empty() ? "" : ", saved in " + where);
      }
    } else if (cancelled) {
      fields["cancelled"] = true;
      text = "cancelled: " + recordName(record) + " (a later send of it resumes)";
    } else {
      text = "failed: " + recordName(record) + " (" +
             errorText(errorCode, senderName(record->mDeviceId, record)) + ")";
    }
    mRuntime.out().event("result", fields, text);
  }

  // The name an item record's file was received under; empty when it has none.
  static std::string storedName(const sdk::channel::ShareRecordPtr& record) {
    const auto item = record->getItem();
    if (!item) return {};
    const std::string path = sdk::common::WStringToString(item->getFilePath());
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // The held result of a record whose photos and videos have all landed.
  void settled(const std::string& id, const std::vector<std::string>& landed) {
    auto it = mRecords.find(id);
    if (it == mRecords.end() || !it->second.held) return;
    printResult(std::exchange(it->second.held, nullptr), true, -1, landed);
  }

  // The count is reached: records whose download has not started are cancelled on both
  // sides; one already arriving is let end by itself (its sender may have served it whole:
  // cutting it here would leave the two sides counting it differently). The run ends once
  // every record has ended.
  void countReached() {
    mCountReached = true;
    for (auto& [id, state] : mRecords) {
      if (!state.done && state.view)
        mRuntime.service()->cancelWaitingReceiveTaskByRecord(state.view);
    }
    if (allEnded()) end(0);
  }

  bool allEnded() const {
    for (const auto& [id, state] : mRecords) {
      if (!state.done) return false;
    }
    return true;
  }

  // Ends the run. Every record under way first ends as a stop ends it, here and at its sender
  // (cancelled; completed when its file was being put in place), so that both sides count it
  // alike; then the summary counts them all. The code: 0 only when every record offered has
  // completed (and the count was reached); a run cut short (Ctrl-C, time-out) before that
  // gives the fallback.
  void end(int fallback) {
    if (mStopping || mEnded || mRuntime.finishing()) return;
    mStopping = true;
    mFallback = fallback;
    closeQuestion(true);
    mRuntime.service()->endTransfers();
    if (allEnded()) return stopped();
    std::weak_ptr<Receiver> weak = weak_from_this();
    mRuntime.after(kStopSeconds, [weak] {
      if (auto self = weak.lock()) self->stopped();
    });
  }

  // Every record has ended, or the stop's wait is over (what has not ended is counted
  // cancelled).
  void stopped() {
    if (mEnded || mRuntime.finishing()) return;
    mEnded = true;
    const int fallback = mFallback;
    // Received items on their way into the libraries are given the rest of the time-out
    // (an interrupt does not wait: their saves resume at the next start).
    if (fallback == kExitInterrupted) return summarise(fallback);
    std::weak_ptr<Receiver> weak = weak_from_this();
    mImport->drain(mDeadline, [weak, fallback] {
      if (auto self = weak.lock()) self->summarise(fallback);
    });
  }

  void summarise(int fallback) {
    if (mRuntime.finishing()) return;
    // Results still waiting for their imports name where the items were received.
    for (auto& [id, state] : mRecords) {
      if (state.held) printResult(std::exchange(state.held, nullptr), true, -1, {});
    }
    int cancelled = mCancelled;
    for (auto& [id, state] : mRecords) {
      if (state.done) continue;
      state.done = true;
      ++cancelled;
      mRuntime.out().endProgress(id);
      Json::Value fields(Json::objectValue);
      fields["record"] = id;
      fields["name"] = state.name;
      fields["success"] = false;
      fields["error"] = static_cast<int32_t>(sdk::channel::ERROR_CODE_CANCELED);
      fields["error_name"] = errorName(sdk::channel::ERROR_CODE_CANCELED);
      fields["cancelled"] = true;
      mRuntime.out().event("result", fields,
                           "cancelled: " + state.name + " (a later send of it resumes)");
    }
    const int completed = mFinished - mFailed - mCancelled;
    Json::Value fields(Json::objectValue);
    fields["completed"] = completed;
    fields["failed"] = mFailed;
    fields["cancelled"] = cancelled;
    fields["records"] = static_cast<int>(mRecords.size());
    mRuntime.out().event("done", fields,
                         std::to_string(completed) + " completed, " + std::to_string(mFailed) +
                             " failed, " + std::to_string(cancelled) + " cancelled");
    int code = mFailed == 0 ? 0 : kExitFailed;
    if (mRecords.empty() || cancelled > 0 || (mLine.count && mFinished < *mLine.count)) {
      code = fallback != 0 ? fallback : kExitFailed;
    }
    mRuntime.finish(code);
  }

  void stopQuestion() {
    mReader.stop();
    mCommands.stop();
  }

  // Standard input, when no question needs it, takes commands: "cancel RECORD" cancels the
  // running or waiting record of that id (as the offer event gives it), or of that name when
  // one such record has it, on both sides.
  void startCommands() {
    if (mPolicy == Policy::Ask || !inputMayBeRead()) return;
    std::weak_ptr<Receiver> weak = weak_from_this();
    mCommands.start(mRuntime, [weak](const std::string& line) {
      if (auto self = weak.lock()) self->command(line);
    });
  }

  void command(const std::string& text) {
    if (mEnded) return;
    const std::string line = sdk::common::trim(text);
    if (line.empty()) return;
    const std::string verb = line.substr(0, line.find(' '));
    if (verb != "cancel") {
      mRuntime.out().error("unknown command \"" + verb +
                          "\"; the command is: cancel RECORD_ID_OR_NAME");
      return;
    }
    const std::string id = sdk::common::trim(line.substr(verb.size()));
    auto it = mRecords.find(id);
    if (it == mRecords.end()) {
      // By name, when one record not ended yet has it.
      int named = 0;
      for (auto at = mRecords.begin(); at != mRecords.end(); ++at) {
        if (at->second.name == id && !at->second.done) {
          it = at;
          ++named;
        }
      }
      if (named > 1) {
        mRuntime.out().error("several records are named " + id + "; cancel one by its id");
        return;
      }
    }
    if (it == mRecords.end() || it->second.done || !it->second.view) {
      mRuntime.out().error("no record " + id + " is being received");
      return;
    }
    // Its result (code 8) comes as any other: from the transport that holds it.
    mRuntime.service()->cancelReceiveTaskByRecord(it->second.view);
  }

 private:
  enum class Policy { Accept, Ask, Refuse };

  struct State {
    std::string name;
    bool done = false;
    bool success = false;
    std::vector<std::string> memberPaths;  // of a folder, as its members arrive
    BWRecordPtr view;                      // what a cancel names
    // Completed, its result line held until its photos and videos have landed in the library.
    sdk::channel::ShareRecordPtr held;
  };

  // The name a sender goes by: its name as it connected (a user that leaves may come
  // without one), else the record's device name, else its device id.
  std::string senderName(const std::string& id, const sdk::channel::ShareRecordPtr& record) {
    auto it = mNames.find(id);
    if (it != mNames.end() && !it->second.empty()) return it->second;
    if (record && !record->mDeviceName.empty()) {
      return sdk::common::WStringToString(record->mDeviceName);
    }
    return id;
  }

  void onConnect(const BWUserInfoPtr& user) {
    const std::string id = user->deviceId();
    if (user->peer()) {
      // A nearby device's invitation was accepted already: it is not asked about.
      mSenderNames[id] = userLabel(*user);
      mNames[id] = userLabel(*user);
      mAnswered.insert(id);
      Json::Value fields = userFields(*user);
      mRuntime.out().event("connect", fields, userLabel(*user) + " (nearby) wants to send");
      fields["accepted"] = true;
      mRuntime.out().event("answer", fields, "accepted " + userLabel(*user));
      return;
    }
    if (mAnswered.count(id) || mAsking == id ||
        std::find_if(mWaiting.begin(), mWaiting.end(), [&](const BWUserInfoPtr& w) {
          return w->deviceId() == id;
        }) != mWaiting.end()) {
      return;
    }
    mSenderNames[id] = userLabel(*user);
    mNames[id] = userLabel(*user);
    Json::Value fields = userFields(*user);
    mRuntime.out().event("connect", fields,
                         userLabel(*user) + " (" + user->hostAddress() + ") wants to send");
    switch (mPolicy) {
      case Policy::Accept:
        answer(user, true, "");
        break;
      case Policy::Refuse:
        answer(user, false, kNoTerminalReason);
        break;
      case Policy::Ask:
        mWaiting.push_back(user);
        askNext();
        break;
    }
  }

  void onLeave(const BWUserInfoPtr& user, UserEventType type) {
    const std::string id = user->deviceId();
    mAnswered.erase(id);
    const std::string name = senderName(id, nullptr);
    // A question about a sender that has gone is taken off the screen.
    const bool withdrawn = mAsking == id;
    if (withdrawn) closeQuestion(true);
    mWaiting.erase(std::remove_if(mWaiting.begin(), mWaiting.end(),
                                  [&](const BWUserInfoPtr& w) { return w->deviceId() == id; }),
                   mWaiting.end());
    // Named once per visit, also when its later events come without a name.
    if (mSenderNames.erase(id) > 0) {
      Json::Value fields = userFields(*user);
      fields["name"] = name;
      fields["state"] = sdk::channel::userEventTypeName(type);
      fields["withdrawn"] = withdrawn;
      mRuntime.out().event("sender", fields,
                           name + (withdrawn ? " left; the question is withdrawn" : " left"));
    }
    if (withdrawn) askNext();
  }

  // One question at a time; the others wait their turn.
  void askNext() {
    if (!mAsking.empty() || mWaiting.empty() || mEnded) return;
    const BWUserInfoPtr user = mWaiting.front();
    mWaiting.pop_front();
    mAsking = user->deviceId();
    const uint64_t question = ++mQuestionNumber;
    mRuntime.out().prompt("Accept files from " + userLabel(*user) + " (" + user->hostAddress() +
                          ")?");
    std::weak_ptr<Receiver> weak = weak_from_this();
    mReader.start(mRuntime, [weak, user, question](bool yes) {
      auto self = weak.lock();
      if (!self || self->mQuestionNumber != question || self->mAsking != user->deviceId()) return;
      self->closeQuestion(false);
      self->answer(user, yes, yes ? "" : "answered no");
      self->askNext();
    });
  }

  // Takes the open question off the screen (withdraw) or leaves its answered line.
  void closeQuestion(bool withdraw) {
    if (mAsking.empty()) return;
    mAsking.clear();
    ++mQuestionNumber;
    mReader.stop();
    mRuntime.out().closePrompt(withdraw);
  }

  void answer(const BWUserInfoPtr& user, bool accept, const std::string& reason) {
    if (mRuntime.finishing()) return;
    mAnswered.insert(user->deviceId());
    mRuntime.service()->acceptUserWithValue(user, accept);
    Json::Value fields = userFields(*user);
    fields["accepted"] = accept;
    if (!reason.empty()) fields["reason"] = reason;
    mRuntime.out().event("answer", fields,
                         (accept ? "accepted " : "refused ") + userLabel(*user) +
                             (reason.empty() ? "" : ": " + reason));
  }

  CliRuntime& mRuntime;
  const CommandLine& mLine;
  Policy mPolicy = Policy::Refuse;
  std::map<std::string, State> mRecords;
  std::set<std::string> mAnswered;                   // device ids answered this visit
  std::map<std::string, std::string> mSenderNames;   // connected senders: id -> name
  std::map<std::string, std::string> mNames;         // every sender of the run: id -> name
  std::deque<BWUserInfoPtr> mWaiting;                // senders waiting for their question
  std::string mAsking;                               // the device id asked about now
  uint64_t mQuestionNumber = 0;
  int mFinished = 0;
  int mFailed = 0;
  int mCancelled = 0;  // records that ended cancelled (counted in mFinished)
  bool mCountReached = false;
  bool mStopping = false;  // end() began: the records under way are ending
  int mFallback = 0;       // end()'s code
  bool mEnded = false;     // every record has ended: the summary follows
  AnswerReader mReader;
  CommandReader mCommands;
  std::shared_ptr<ReceiveImport> mImport;
  std::optional<std::chrono::steady_clock::time_point> mDeadline;
};

}  // namespace

int runReceive(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startSharingBase(true)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  BWShareServicePtr service = runtime.service();
  auto receiver = std::make_shared<Receiver>(runtime, line);
  service->setReceiveDelegate(receiver);
  service->asReceiver();
  // The run is one long transfer session: a changed network restarts sharing.
  service->setKeepAirDrop(true);
  // Without an IPv4 network the multipeer transport (started by asReceiver) runs alone.
  if (!service->startService()) {
    runtime.out().line("no IPv4 network: receiving from nearby devices only");
  } else if (!runtime.awaitSharingStart()) {
    // Not ready: the main loop says why and ends the run.
    const int code = runtime.run();
    service->setReceiveDelegate(nullptr);
    return code;
  }
  receiver->startImport();
  {
    const BWUserInfoPtr local = BWUserInfo::localUser();
    Json::Value fields = userFields(*local);
    fields["senders"] = receiver->policyName();
    runtime.out().event("ready", fields, "waiting for senders as " + userLabel(*local));
    if (receiver->refusesAll()) {
      runtime.out().line("no terminal to ask: every sender will be refused (--yes accepts "
                         "senders without asking)");
    }
  }
  receiver->startCommands();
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
