#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWOutgoingFiles.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/library/BWContactExporter.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/LibraryMusic.h"
#include "cli/PhotoLibraryItems.h"
#include "cli/RecordFields.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/DisplayText.h"

namespace brindlow::cli {

namespace {

using sdk::channel::UserEventType;

constexpr double kDefaultWaitSeconds = 60;
// How long from the start of the wait others may still show up before the only receiver is
// taken. This device's first presence rounds ask every device that hears them for an answer,
// so by then each device already on the network has answered.
constexpr double kSettleSeconds = 1.0;
// How long a receiver that left may stay away, fetching nothing, before what it had not
// fetched fails.
constexpr double kReceiverGoneSeconds = 3.0;
// Devices named in the message of a wait that found no receiver.
constexpr std::size_t kMaxSeenListed = 16;
// How long a stop waits for the records' ends, should a transport not end them: a receiver's
// answers are given up after BWShareService::kStopAnswerMs without a word from it, at the
// latest twenty times that while it keeps talking (hundreds of answers, each written to both
// sides' histories, over a slow link or disk); a nearby stream sends what it holds within its
// own bound. What has not ended by then is counted cancelled.
constexpr double kStopSeconds = 75.0;

class Sender : public BWShareServiceSendDelegate, public std::enable_shared_from_this<Sender> {
 public:
  Sender(CliRuntime& runtime, const CommandLine& line,
         std::vector<std::shared_ptr<BWContentObject>> objects)
      : mRuntime(runtime), mLine(line), mObjects(std::move(objects)) {}

  void start() {
    const double wait = mLine.timeoutSeconds.value_or(kDefaultWaitSeconds);
    std::weak_ptr<Sender> weak = weak_from_this();
    mRuntime.after(wait, [weak] {
      if (auto self = weak.lock()) self->onWaitTimedOut();
    });
    mLookingSince = std::chrono::steady_clock::now();
    mRuntime.out().event("waiting", Json::Value(Json::objectValue),
                         mLine.to.empty() ? "looking for a receiver"
                                          : "looking for receiver " + mLine.to);
  }

  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    if (!user || mRuntime.finishing()) return;
    const auto type = static_cast<UserEventType>(event);
    const std::string id = user->deviceId();
    if (mChosen) {
      if (id != mChosen->deviceId()) return;
      // The chosen device seen over the other transport: its beacons coming and going there
      // say nothing of the link the offer goes over (a nearby peer is lost after seconds of
      // silence, while the network's connection rides out the same outage).
      if ((user->peer() != nullptr) != mChosenNearby) return;
      if (type == UserEventType::Connect && mPhase == Phase::Connecting) {
        accepted();
      } else if (type == UserEventType::Kickoff && mPhase != Phase::Sending) {
        refused();
      } else if ((type == UserEventType::Offline || type == UserEventType::Disconnect) &&
                 mPhase == Phase::Connecting && mConnectAnswered) {
        fail(userLabel(*mChosen) + " left before answering", kExitFailed);
      } else if ((type == UserEventType::Offline || type == UserEventType::Disconnect) &&
                 mPhase == Phase::Sending && !mReceiverLeft) {
        // Named once. A receiver that does not come back and fetches nothing more within a
        // few seconds is gone: what it had not fetched fails then, as over either transport.
        mReceiverLeft = true;
        Json::Value fields = userFields(*mChosen);
        fields["name"] = userLabel(*mChosen);
        fields["state"] = sdk::channel::userEventTypeName(type);
        mRuntime.out().event("receiver_left", fields, userLabel(*mChosen) + " left");
        watchLeftReceiver();
      } else if ((type == UserEventType::Online || type == UserEventType::Connect) &&
                 mPhase == Phase::Sending && mReceiverLeft) {
        mReceiverLeft = false;
      }
      return;
    }
    if (type != UserEventType::Online && type != UserEventType::Connect) return;
    if (user->isOnline()) {
      if (mSeen.size() < kMaxSeenListed || mSeen.count(id)) {
        mSeen[id] = user;
      } else {
        mMoreSeen = true;
      }
    }
    if (!user->isOnline() || user->status() != sdk::channel::USER_STATUS_RECEIVE) return;
    if (!mLine.to.empty() && !isWantedUser(mLine.to, user->userName(), id)) return;
    // A transport asked for is the only one: a receiver heard over the other is not taken, and
    // a wait that found it nowhere else says so.
    if (mLine.viaGiven && !isPreferred(user)) {
      mOverOtherTransport[id] = user;
      return;
    }
    // A device seen over both transports is one candidate, over the one --via prefers.
    auto known = mCandidates.find(id);
    if (known != mCandidates.end() && isPreferred(known->second) && !isPreferred(user)) return;
    // A name may be worn by more than one device (an impostor among them), and an id be
    // announced from more than one address: what is seen within the settling time is weighed
    // together, so that a neighbour posing as the receiver shows before anything is sent.
    mCandidates[id] = user;
    if (mSettling) return;
    // A receiver that shows up once the settling time is over is taken at once, unless
    // another one is a candidate too; the wait would only hold back the one answer there is
    // (a receiver starts its presence as its sharing starts). One that shows up earlier waits
    // for the rest of that time.
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - mLookingSince;
    if (waited.count() >= kSettleSeconds) {
      chooseOnlyCandidate();
      return;
    }
    mSettling = true;
    std::weak_ptr<Sender> weak = weak_from_this();
    mRuntime.after(kSettleSeconds - waited.count(), [weak] {
      if (auto self = weak.lock()) self->chooseOnlyCandidate();
    });
  }

  void shareRecordBeginSend(const std::list<sdk::channel::ShareRecordPtr>& records) override {
    for (const auto& record : records) {
      if (!record) continue;
      mRuntime.out().event("offer", recordFields(record),
                           "offered: " + recordName(record) + " (" + recordSizeText(record) + ")");
    }
  }

  void shareRecordSentTotal(const sdk::channel::ShareRecordPtr& record, uint64_t sent,
                            uint64_t total) override {
    mLastProgress = std::chrono::steady_clock::now();
    if (record && !mResults.count(record->getUniqueId())) {
      mRuntime.out().progress(record->getUniqueId(), recordName(record), sent, total);
    }
  }

  void shareRecordSendResultWithError(const sdk::channel::ShareRecordPtr& record, bool success,
                                      int32_t errorCode) override {
    if (!record) return;
    const std::string id = record->getUniqueId();
    if (mRuntime.finishing() || !mResults.emplace(id, success).second) return;
    mRuntime.out().endProgress(id);
    BWDataCollection::onSendWithResultWithErrorCode(*BWRecord::initWitchShareRecordPtr(record),
                                                    success, errorCode);
    Json::Value fields = recordFields(record);
    fields["success"] = success;
    fields["error"] = errorCode;
    if (!success) fields["error_name"] = errorName(errorCode);
    // A record the receiver cancelled is counted as cancelled, as the receiver counts it.
    const bool cancelled = !success && errorCode == sdk::channel::ERROR_CODE_CANCELED;
    if (cancelled) {
      mCancelled.insert(id);
      fields["cancelled"] = true;
    }
    std::string text = (success     ? "sent: "
                        : cancelled ? "cancelled: "
                                    : "failed: ") +
                       recordName(record);
    if (!success && !cancelled) {
      text += " (" + errorText(errorCode, mChosen ? userLabel(*mChosen) : "") + ")";
    }
    mRuntime.out().event("result", fields, text);
    checkDone();
  }

  // Ctrl-C: while sending, the records under way end as a stop ends them (stopRecords);
  // before, the wait is what was interrupted.
  void interrupted() {
    if (mPhase != Phase::Sending || mRuntime.finishing()) {
      fail("interrupted", kExitInterrupted);
      return;
    }
    stopRecords(kExitInterrupted);
  }

 private:
  enum class Phase { Waiting, Connecting, Sending };

  // A stop while sending: every record under way ends as the transports end it, each
  // receiver told and its answer heard, so that both sides count each record alike (a record
  // whose file the receiver put in place before the stop reached it is completed on both).
  // The summary, with the code, follows the last result.
  void stopRecords(int code) {
    if (mStopCode) return;
    mStopCode = code;
    mRuntime.service()->endTransfers();
    std::weak_ptr<Sender> weak = weak_from_this();
    mRuntime.after(kStopSeconds, [weak, code] {
      if (auto self = weak.lock()) self->endOpenRecords(code, "cancelled: ");
    });
    checkDone();
  }

  // Every record without a result is reported cancelled, then the summary counts them all
  // with the code.
  void endOpenRecords(int code, const std::string& prefix) {
    if (mRuntime.finishing()) return;
    for (const auto& [id, record] : mOffered) {
      if (mResults.count(id)) continue;
      mResults.emplace(id, false);
      mCancelled.insert(id);
      mRuntime.out().endProgress(id);
      Json::Value fields = recordFields(record);
      fields["success"] = false;
      fields["error"] = static_cast<int32_t>(sdk::channel::ERROR_CODE_CANCELED);
      fields["error_name"] = errorName(sdk::channel::ERROR_CODE_CANCELED);
      fields["cancelled"] = true;
      mRuntime.out().event("result", fields, prefix + recordName(record));
    }
    summarize(code);
  }

  // Checks, a few seconds after the receiver left, whether it is gone: not back, and nothing
  // fetched meanwhile. Then what it had not fetched fails (PeerDisconnected) on this side.
  void watchLeftReceiver() {
    std::weak_ptr<Sender> weak = weak_from_this();
    mRuntime.after(kReceiverGoneSeconds, [weak] {
      auto self = weak.lock();
      if (!self || self->mRuntime.finishing() || !self->mReceiverLeft) return;
      const auto quiet = std::chrono::steady_clock::now() - self->mLastProgress;
      if (quiet < std::chrono::duration<double>(kReceiverGoneSeconds)) {
        self->watchLeftReceiver();
        return;
      }
      self->mRuntime.service()->failSendRecordsToUser(self->mChosen);
    });
  }

  bool isPreferred(const BWUserInfoPtr& user) const {
    return (user->peer() != nullptr) == (mLine.via == "multipeer");
  }

  void chooseOnlyCandidate() {
    if (mChosen || mRuntime.finishing()) return;
    // A device named by its id is the one, whatever else wears that text as its name.
    const auto named = mCandidates.find(mLine.to);
    if (!mLine.to.empty() && named != mCandidates.end() && named->second->isOnline() &&
        isPreferred(named->second)) {
      choose(named->second);
      return;
    }
    std::vector<BWUserInfoPtr> online;
    for (const auto& [id, user] : mCandidates) {
      if (user->isOnline()) online.push_back(user);
    }
    if (online.size() == 1) {
      choose(online.front());
    } else if (online.size() > 1) {
      std::string names;
      Json::Value matches(Json::arrayValue);
      for (const auto& user : online) {
        names += (names.empty() ? "" : ", ") + userLabel(*user) + " (" + user->deviceId() + ")";
        matches.append(userFields(*user));
      }
      fail(mLine.to.empty() ? "several receivers found: " + names + "; choose one with --to"
                            : "several receivers are named \"" + mLine.to + "\": " + names +
                                  "; choose one with --to DEVICE_ID",
           kExitFailed, &matches);
    } else {
      mSettling = false;
    }
  }

  void choose(const BWUserInfoPtr& user) {
    // The receiver's id is announced from a second address too, which is not its own. This
    // run has no past to tell which address was the receiver's first, so neither is trusted
    // with the files.
    if (const std::string other = user->conflictAddress(); !other.empty()) {
      Json::Value seen(Json::arrayValue);
      seen.append(userFields(*user));
      seen[0]["conflict_ip"] = other;
      fail(userLabel(*user) + " (" + user->deviceId() + ") is announced from " +
               user->hostAddress() + " and from " + other +
               ": another device may be posing as it; nothing was sent",
           kExitFailed, &seen);
      return;
    }
    mChosen = user;
    // Taken now: the user holds its nearby peer weakly, and a lost peer goes.
    mChosenNearby = user->peer() != nullptr;
    mPhase = Phase::Connecting;
    mRuntime.out().event("receiver", userFields(*user), "connecting to " + userLabel(*user));
    BWDataCollection::tryConnectToUser(*user);
    BWShareServicePtr service = mRuntime.service();
    std::weak_ptr<Sender> weak = weak_from_this();
    CliRuntime* runtime = &mRuntime;
    BWThreadUtils::backAsyncRun([service, user, weak, runtime] {
      const bool ok = service->connectUser(user);
      runtime->post([weak, ok] {
        if (auto self = weak.lock()) self->connected(ok);
      });
    });
  }

  void connected(bool ok) {
    if (mRuntime.finishing() || mPhase != Phase::Connecting) return;
    mConnectAnswered = true;
    // A nearby device is invited; its connect arrives as a user event.
    if (mChosen->peer()) ok = true;
    if (!ok) {
      BWDataCollection::failedConnectToUser(*mChosen);
      fail("cannot connect to " + userLabel(*mChosen) + " at " + mChosen->hostAddress(),
           kExitFailed);
      return;
    }
    mRuntime.out().event("connected", userFields(*mChosen),
                         "waiting for " + userLabel(*mChosen) + " to accept");
  }

  void accepted() {
    mPhase = Phase::Sending;
    Json::Value fields = userFields(*mChosen);
    fields["state"] = "accepted";
    mRuntime.out().event("state", fields, userLabel(*mChosen) + " accepted");
    BWDataCollection::successConnectToUser(*mChosen);
    BWDataCollection::trySendCount(static_cast<int32_t>(mObjects.size()));
    // Several contacts go as one merged card to a receiver that takes one.
    if (BWContactExporter::receiverAcceptsMergedCard(*mChosen)) {
      mObjects = BWContactExporter::mergeSendContacts(mObjects);
    }
    // The service chooses the transport and announces the offer (shareRecordBeginSend).
    const std::vector<BWRecordPtr> records =
        mRuntime.service()->sendObjsAsyncToReceiver(mObjects, mChosen);
    for (const BWRecordPtr& view : records) {
      if (const auto& record = view->getRecord()) {
        mExpected.insert(record->getUniqueId());
        mOffered[record->getUniqueId()] = record;
      }
    }
    if (mExpected.empty()) {
      fail("nothing could be offered", kExitFailed);
      return;
    }
    checkDone();
  }

  void refused() {
    Json::Value fields = userFields(*mChosen);
    fields["state"] = "refused";
    mRuntime.out().event("state", fields, "");
    Json::Value error(Json::objectValue);
    error["exit_code"] = kExitRefused;
    mRuntime.out().error(userLabel(*mChosen) + " refused the transfer", error);
    mRuntime.finish(kExitRefused);
  }

  void onWaitTimedOut() {
    if (mRuntime.finishing()) return;
    if (mPhase == Phase::Sending) {
      // A time-out given on the command line bounds the whole run, the transfer too.
      if (mLine.timeoutSeconds) stopRecords(kExitTimedOut);
      return;
    }
    if (mChosen) {
      fail(mChosen->userName() + " did not answer in time", kExitTimedOut);
      return;
    }
    // Says what was seen, so that a name given with --to that matched nobody, or a
    // device that is on the network but not receiving, is told apart from silence.
    std::string receivers;
    std::string others;
    Json::Value seen(Json::arrayValue);
    for (const auto& [id, user] : mSeen) {
      const std::string label = sdk::common::escapeForDisplay(user->userName()) + " (" +
                                sdk::common::escapeForDisplay(id) + ")";
      std::string& list = user->status() == sdk::channel::USER_STATUS_RECEIVE ? receivers : others;
      list += (list.empty() ? "" : ", ") + label;
      seen.append(userFields(*user));
    }
    std::string message = mLine.to.empty()
                              ? "no receiver found in time"
                              : "no receiver matching \"" +
                                    sdk::common::escapeForDisplay(mLine.to) + "\" found in time";
    if (!receivers.empty()) message += "; receivers seen: " + receivers;
    if (!others.empty()) message += "; seen but not receiving: " + others;
    if (mMoreSeen) message += "; and more devices";
    std::string elsewhere;
    for (const auto& [id, user] : mOverOtherTransport) {
      if (mCandidates.count(id)) continue;
      elsewhere += (elsewhere.empty() ? "" : ", ") +
                   sdk::common::escapeForDisplay(user->userName()) + " (" +
                   sdk::common::escapeForDisplay(id) + ")";
    }
    if (!elsewhere.empty()) {
      message += "; receiving over " +
                 std::string(mLine.via == "network" ? "multipeer" : "the network") +
                 " only, not over " + mLine.via + " (--via): " + elsewhere;
    }
    if (mSeen.empty()) message += "; no device was seen on the network";
    fail(message, kExitTimedOut, &seen);
  }

  void checkDone() {
    if (mPhase != Phase::Sending || mExpected.empty()) return;
    for (const std::string& id : mExpected) {
      if (!mResults.count(id)) return;
    }
    summarize(mStopCode.value_or(0));
  }

  // The summary of every record offered; the code is the given one, or 1 when one failed.
  void summarize(int code) {
    int completed = 0;
    int failed = 0;
    for (const std::string& id : mExpected) {
      auto it = mResults.find(id);
      if (it != mResults.end() && it->second) {
        ++completed;
      } else if (!mCancelled.count(id)) {
        ++failed;
      }
    }
    const int cancelled = static_cast<int>(mCancelled.size());
    Json::Value fields(Json::objectValue);
    fields["completed"] = completed;
    fields["failed"] = failed;
    fields["cancelled"] = cancelled;
    fields["records"] = static_cast<int>(mExpected.size());
    mRuntime.out().event("done", fields,
                         std::to_string(completed) + " completed, " + std::to_string(failed) +
                             " failed, " + std::to_string(cancelled) + " cancelled");
    mRuntime.finish(code != 0 ? code : failed == 0 && cancelled == 0 ? 0 : kExitFailed);
  }

  void fail(const std::string& message, int code, const Json::Value* seen = nullptr) {
    if (mRuntime.finishing()) return;
    Json::Value fields(Json::objectValue);
    fields["exit_code"] = code;
    if (seen) fields["seen"] = *seen;
    mRuntime.out().error(message, fields);
    mRuntime.finish(code);
  }

  CliRuntime& mRuntime;
  const CommandLine& mLine;
  std::vector<std::shared_ptr<BWContentObject>> mObjects;
  Phase mPhase = Phase::Waiting;
  BWUserInfoPtr mChosen;
  bool mChosenNearby = false;  // the chosen user was found over the multipeer transport
  bool mConnectAnswered = false;
  bool mSettling = false;
  std::chrono::steady_clock::time_point mLookingSince;  // when the wait for a receiver began
  std::map<std::string, BWUserInfoPtr> mCandidates;
  // The online devices heard while waiting, for the message of a wait that found no match:
  // the first kMaxSeenListed, and whether there were more.
  std::map<std::string, BWUserInfoPtr> mSeen;
  bool mMoreSeen = false;
  // Receivers heard over the transport --via did not ask for (when it was given).
  std::map<std::string, BWUserInfoPtr> mOverOtherTransport;
  std::set<std::string> mExpected;
  std::map<std::string, sdk::channel::ShareRecordPtr> mOffered;
  std::map<std::string, bool> mResults;
  std::set<std::string> mCancelled;
  bool mReceiverLeft = false;
  std::chrono::steady_clock::time_point mLastProgress = std::chrono::steady_clock::now();
  // The exit code of a stop under way (Ctrl-C, the time-out); none while none is.
  std::optional<int> mStopCode;
};

// Names what a folder leaves out (hidden entries, links, anything but files and folders,
// entries whose names are not UTF-8), so that nobody takes the received folder for the
// whole one.
void sayLeftOut(CliRuntime& runtime, const BWOutgoingFiles::FolderFacts& folder) {
  if (folder.hidden + folder.links + folder.other + folder.badNames == 0) return;
  std::string parts;
  auto add = [&parts](int64_t n, const char* one, const char* many) {
    if (n == 0) return;
    parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(folder.hidden, "hidden entry", "hidden entries");
  add(folder.links, "link", "links");
  add(folder.other, "special file", "special files");
  add(folder.badNames, "entry whose name is not UTF-8", "entries whose names are not UTF-8");
  Json::Value fields(Json::objectValue);
  fields["name"] = folder.name;
  fields["hidden"] = Json::Int64(folder.hidden);
  fields["links"] = Json::Int64(folder.links);
  fields["other"] = Json::Int64(folder.other);
  fields["bad_names"] = Json::Int64(folder.badNames);
  runtime.out().event("left_out", fields, folder.name + ": left out " + parts);
}

}  // namespace

int runSend(CliRuntime& runtime, const CommandLine& line) {
  BWOutgoingFiles outgoing;
  std::string error;
  auto library = photoLibraryObjects(line, &error);
  if (!library) {
    runtime.out().error(error);
    return kExitUsage;
  }
  const std::vector<BWContentObjectPtr> contacts = contactObjectsOf(line.contacts, &error);
  if (!error.empty()) {
    runtime.out().error(error);
    return kExitUsage;
  }
  std::vector<BWContentObjectPtr> objects;
  if (!line.paths.empty()) {
    objects = outgoing.objectsOfPaths(line.paths, &error);
    if (objects.empty()) {
      runtime.out().error(error);
      return kExitFailed;
    }
    for (const BWOutgoingFiles::FolderFacts& folder : outgoing.folders()) {
      sayLeftOut(runtime, folder);
    }
  }
  objects.insert(objects.end(), library->begin(), library->end());
  objects.insert(objects.end(), contacts.begin(), contacts.end());
  // A library song is exported (new tags around its untouched audio) before it is offered.
  if (!line.songs.empty()) {
    const std::vector<BWMediaItemPtr> songs = songsToSend(line.songs, &error);
    if (songs.empty()) {
      runtime.out().error(error);
      return kExitFailed;
    }
    objects.insert(objects.end(), songs.begin(), songs.end());
  }
  // The web server serves the offered items to the receiver (and nothing else); its port
  // goes into presences.
  if (!runtime.startWebServer(BWStartup::WebUse::Peers)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  if (!runtime.startSharingBase(true)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  BWShareServicePtr service = runtime.service();
  auto sender = std::make_shared<Sender>(runtime, line, std::move(objects));
  service->asSender();
  service->setKeepAirDrop(true);
  // Without an IPv4 network the multipeer transport (started by asSender) runs alone.
  if (!service->startService()) {
    runtime.out().line("no IPv4 network: sending to nearby devices only");
  } else if (!runtime.awaitSharingStart()) {
    // Not ready: the main loop says why and ends the run.
    return runtime.run();
  }
  {
    Json::Value fields = userFields(*BWUserInfo::localUser());
    fields["port"] = runtime.webPort();
    runtime.out().event("ready", fields, "");
  }
  service->setSendDelegate(sender);
  runtime.setInterruptHandler([sender] { sender->interrupted(); });
  sender->start();
  const int code = runtime.run();
  service->setSendDelegate(nullptr);
  return code;
}

}  // namespace brindlow::cli
