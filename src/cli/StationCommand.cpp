// `brindlow station`: what the station screen does, on the command line. On a station's
// hotspot it joins the station's sharing core as a receiver; once the station shows up as a
// user it lists the station's videos, files and banners, fetches the thumbnails of the listed
// rows and downloads the items asked for.
#include <arpa/inet.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/cloud/BWStationService.h"
#include "app/content/BWStationItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/common/DisplayText.h"

namespace brindlow::cli {

namespace {

// Seconds for the whole run, the wait for the station, its lists and the downloads together; the
// clock is not restarted when the station shows up.
constexpr double kDefaultTimeout = 60;

std::string hostOf(const std::string& address) {
  if (!address.empty() && address.front() == '[') {
    const auto end = address.find(']');
    return address.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return address.substr(0, address.rfind(':'));
}

// inet_pton reads numeric forms only and looks nothing up, so a host name gives false, which turns
// off the comparison of hosts in remoteUserChanged.
bool isAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

const char* statusName(int32_t status) {
  switch (status) {
    case 1: return "transferring";
    case 2: return "completed";
    case 3: return "failed";
    default: return "new";
  }
}

// A record without an item still gives every field, with empty texts in place of the item's, so a
// reader of the JSON can rely on the keys.
Json::Value rowFields(const BWShareRecord& record) {
  Json::Value fields(Json::objectValue);
  const BWContentItemPtr item = record.contentItem();
  fields["historyId"] = record.historyId().value_or("");
  fields["contentId"] = record.contentId().value_or("");
  fields["name"] = item ? item->name().value_or("") : "";
  fields["size"] = Json::UInt64(record.fileSize());
  // data1 holds the type as decimal text: "2" becomes 2, while a missing item, a missing text or
  // one that does not start with a number becomes 0.
  fields["type"] = BWStationItem::stringFromStationItemType(
      item && item->data1() ? static_cast<uint32_t>(std::atoi(item->data1()->c_str())) : 0);
  fields["rawfilename"] = item ? item->data2().value_or("") : "";
  fields["status"] = record.status();
  fields["filePath"] =
      item && item->filePath() ? BWUtils::absolutePath(*item->filePath()) : std::string();
  return fields;
}

// One run of the command, moved on by callbacks. The first fitting user starts load(), the last
// list's answer calls startDownloads(), and checkDone() ends the run when lists, downloads and
// thumbnails are all over. A failed list or item only sets mFailed, so the rest still gets done.
// The fields have no lock, and a shared_ptr must own the object because its callbacks take weak
// pointers to it.
class StationRun : public BWShareServiceReceiveDelegate,
                   public std::enable_shared_from_this<StationRun> {
 public:
  StationRun(CliRuntime& runtime, const CommandLine& line, std::string stationHost)
      : mRuntime(runtime), mStationHost(std::move(stationHost)) {
    for (const auto& kind : line.stationLists) mLists.insert(kind);
    if (mLists.empty()) mLists = {"videos", "files", "banners"};
    for (const auto& id : line.stationGets) mGets.insert(id);
  }

  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    using sdk::channel::UserEventType;
    const auto type = static_cast<UserEventType>(event);
    // mStarted makes this a one-time step: later events, the station coming online again included,
    // must not request the lists a second time.
    if (!user || mStarted) return;
    if (type != UserEventType::Online && type != UserEventType::Connect) {
      return;
    }
    // Another device on the hotspot is not the station (a station set by host name is
    // taken as the first user that shows up, as the station screen does).
    if (isAddress(mStationHost) && !user->hostAddress().empty() &&
        user->hostAddress() != mStationHost) {
      return;
    }
    mStarted = true;
    Json::Value fields(Json::objectValue);
    fields["deviceId"] = user->deviceId();
    fields["name"] = user->userName();
    fields["host"] = user->hostAddress();
    mRuntime.out().event("station", fields,
                         "station " + sdk::common::escapeForDisplay(user->userName()) + " at " +
                             user->hostAddress());
    BWStationService& service = BWStationService::defaultStationService();
    service.setRemoteUser(user);
    // The blocks stay with the service after this call, so they hold the run weakly: they neither
    // keep it alive nor touch it once it is gone. Both are set before load(), which leads to the
    // downloads that report through them.
    std::weak_ptr<StationRun> weak = weak_from_this();
    service.setDownloadBlock([weak](const BWShareRecordPtr& record) {
      if (auto self = weak.lock()) self->downloadChanged(record);
    });
    service.setErrorBlock([weak](const BWShareRecordPtr& record, const BWError& error) {
      if (auto self = weak.lock()) self->downloadFailed(record, error);
    });
    load();
  }
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>&) override {}
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string&) override {}
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t,
                                                    bool) override {}

  // The station's address answered no connection: said, and the run ends.
  void unreachable(const std::string& address) {
    // A station that has shown up as a user is reachable whatever became of this run's own
    // connection attempt, so a late failure must not end the run.
    if (mEnded || mStarted) return;
    Json::Value fields(Json::objectValue);
    fields["address"] = address;
    fields["exit_code"] = kExitFailed;
    mRuntime.out().error("the station at " + address +
                             " cannot be reached (brindlow settings station.address sets it)",
                         fields);
    end(kExitFailed);
  }

  // The wait is over: said, with what did not happen, and the run ends.
  void timedOut(double seconds) {
    if (mEnded) return;
    const std::string within = " within " + std::to_string(static_cast<long long>(seconds)) + " s";
    Json::Value fields(Json::objectValue);
    fields["exit_code"] = kExitTimedOut;
    mRuntime.out().error(
        mStarted ? "the station's lists and downloads did not end" + within
                 : "no station answered at " + BWSharePeerEngine::configuredAddress() + within,
        fields);
    end(kExitTimedOut);
  }

  // The first caller decides the exit code; a time-out or Ctrl-C arriving later changes nothing.
  void end(int code) {
    if (mEnded) return;
    // Set before the cancelling, so that a thumbnail callback set off by it finds the run over and
    // prints nothing.
    mEnded = true;
    for (const auto& operation : mThumbnails) operation->cancel();
    mRuntime.finish(code);
  }

 private:
  // Videos and files are requested even when only banners are to be shown, because a download
  // looks its item up in the rows of both. Banners give no rows and are requested only when asked
  // for.
  void load() {
    BWStationService& service = BWStationService::defaultStationService();
    std::weak_ptr<StationRun> weak = weak_from_this();
    ++mPending;
    service.loadVideoShareRecords([weak](const BWStationService::Rows& rows) {
      if (auto self = weak.lock()) self->listed("videos", rows);
    });
    ++mPending;
    service.loadFileShareRecords([weak](const BWStationService::Rows& rows) {
      if (auto self = weak.lock()) self->listed("files", rows);
    });
    if (mLists.count("banners")) {
      ++mPending;
      service.loadBannerImages([weak](const BWStationService::Banners& banners) {
        if (auto self = weak.lock()) self->bannersListed(banners);
      });
    }
  }

  void listed(const std::string& kind, const BWStationService::Rows& rows) {
    if (mEnded) return;
    const bool shown = mLists.count(kind) > 0;
    if (!rows) {
      // A list that was not asked for only serves the downloads: an item missing from it is
      // reported there.
      if (shown) {
        mRuntime.out().error("the station's " + kind + " could not be listed");
        mFailed = true;
      }
    } else {
      for (const BWShareRecordPtr& record : *rows) {
        // Kept even when the list is not shown, for startDownloads(). A later row with the same id
        // replaces the earlier one.
        mRows[record->contentId().value_or("")] = record;
        if (!shown) continue;
        const Json::Value fields = rowFields(*record);
        mRuntime.out().event("row", fields,
                             fields["contentId"].asString() + "  " +
                                 sdk::common::escapeForDisplay(fields["name"].asString()) + "  " +
                                 BWString::stringOfFileSize(record->fileSize()) + "  " +
                                 statusName(record->status()));
        const BWContentItemPtr item = record->contentItem();
        if (item && item->hasThumbnail()) fetchThumbnail(record);
      }
    }
    // Lowered after a failed list as well, or the downloads would never start. With videos, files
    // and banners pending, 3 goes to 2, 1 and 0, and the third answer starts them.
    if (--mPending == 0) startDownloads();
    checkDone();
  }

  // Takes the banner addresses, which are printed and not fetched; they share mPending with the
  // two row lists, so the downloads wait for them too.
  void bannersListed(const BWStationService::Banners& banners) {
    if (mEnded) return;
    if (!banners) {
      mRuntime.out().error("the station's banners could not be listed");
      mFailed = true;
    } else {
      for (const std::string& address : *banners) {
        Json::Value fields(Json::objectValue);
        fields["url"] = address;
        mRuntime.out().event("banner", fields, "banner " + address);
      }
    }
    if (--mPending == 0) startDownloads();
    checkDone();
  }

  void fetchThumbnail(const BWShareRecordPtr& record) {
    std::weak_ptr<StationRun> weak = weak_from_this();
    auto operation = BWStationService::defaultStationService().loadShareRecordThumbnailBlock(
        record, [weak](const BWShareRecordPtr& r, const platform::Image& picture) {
          auto self = weak.lock();
          if (!self || self->mEnded) return;
          Json::Value fields(Json::objectValue);
          fields["contentId"] = r->contentId().value_or("");
          fields["width"] = picture.width();
          fields["height"] = picture.height();
          const BWContentItemPtr item = r->contentItem();
          fields["path"] = item && item->thumbnailPath()
                               ? BWUtils::absolutePath(*item->thumbnailPath())
                               : std::string();
          self->mRuntime.out().event("thumbnail", fields,
                                     "thumbnail of " + fields["contentId"].asString());
        });
    // One read from disk was shown at once; a download ends when its operation finishes,
    // with a picture or (dropped) without.
    if (operation) mThumbnails.push_back(operation);
  }

  bool thumbnailsFinished() const {
    for (const auto& operation : mThumbnails) {
      if (!operation->finished()) return false;
    }
    return true;
  }

  // An id that no list holds is an error of its own, and the other ids still go ahead.
  void startDownloads() {
    for (const std::string& id : mGets) {
      const auto found = mRows.find(id);
      if (found == mRows.end()) {
        Json::Value fields(Json::objectValue);
        fields["contentId"] = id;
        mRuntime.out().error("the station lists no item " + id, fields);
        mFailed = true;
        continue;
      }
      // Entered before the request, since downloadChanged and downloadFailed ignore an id that is
      // not in this set.
      mDownloading.insert(id);
      mRuntime.out().event("download", rowFields(*found->second), "downloading " + id);
      BWStationService::defaultStationService().downloadShareRecord(found->second);
    }
    // Set after the loop: a download that ends during it cannot make checkDone() end the run while
    // ids are still to be requested. The caller calls checkDone() next.
    mDownloadsStarted = true;
  }

  // Called for progress and for the end. Ids outside mDownloading, not asked for or already
  // finished, are dropped, so a completion is printed once.
  void downloadChanged(const BWShareRecordPtr& record) {
    const std::string id = record->contentId().value_or("");
    if (!mDownloading.count(id)) return;
    if (record->status() == 2) {
      mRuntime.out().endProgress(id);
      mDownloading.erase(id);
      mRuntime.out().event("completed", rowFields(*record), "completed " + id);
      checkDone();
    } else {
      mRuntime.out().progress(id, id, record->progress(), record->fileSize());
    }
  }

  void downloadFailed(const BWShareRecordPtr& record, const BWError& error) {
    const std::string id = record->contentId().value_or("");
    // erase doubles as the test: it returns 0 for an id that is not under way, so a second error
    // for the same download is not reported again.
    if (!mDownloading.erase(id)) return;
    mRuntime.out().endProgress(id);
    Json::Value fields = rowFields(*record);
    fields["code"] = error.errorCode();
    if (!error.message().empty()) fields["message"] = error.message();
    mRuntime.out().error("download of " + id + " failed" +
                             (error.message().empty() ? "" : ": " + error.message()),
                         fields);
    mFailed = true;
    checkDone();
  }

  // Called after each step that may be the last. mDownloadsStarted is needed beside the empty
  // mDownloading, which looks the same before the downloads begin as after they end.
  void checkDone() {
    if (mEnded || mPending > 0 || !mDownloadsStarted || !mDownloading.empty()) return;
    // A failed thumbnail calls nothing back: its operation's end is what is waited for.
    if (!thumbnailsFinished()) {
      std::weak_ptr<StationRun> weak = weak_from_this();
      // Looks again every 0.05 s until the last operation has finished; the weak pointer lets the
      // timer lapse with the run.
      mRuntime.after(0.05, [weak] {
        if (auto self = weak.lock()) self->checkDone();
      });
      return;
    }
    end(mFailed ? kExitFailed : 0);
  }

  CliRuntime& mRuntime;
  std::string mStationHost;
  std::set<std::string> mLists;
  std::set<std::string> mGets;
  std::map<std::string, BWShareRecordPtr> mRows;
  std::set<std::string> mDownloading;
  // Kept after they finish, so that end() can cancel them and thumbnailsFinished() can ask them.
  std::vector<BWPeerOperationPtr> mThumbnails;
  int mPending = 0;
  bool mStarted = false;
  bool mDownloadsStarted = false;
  // Becomes the exit code only when everything else is done. A thumbnail that ends without a
  // picture does not set it.
  bool mFailed = false;
  bool mEnded = false;
};

}  // namespace

// Checks the network, starts the sharing core as a receiver, sets the timers and then stays in
// run() until StationRun::end() hands over the exit code.
int runStation(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startSharingBase()) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  // Decided before anything is sent: off a station's hotspot nothing is asked of anybody.
  const BWNetworkInfoPtr network = BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
  const std::string local = network ? network->address() : std::string();
  if (!BWSharePeerEngine::isStationNetwork(local) && !BWSharePeerEngine::addressSetByHand()) {
    runtime.out().error("not on a station's hotspot: this device's address " +
                        (local.empty() ? std::string("is unknown") : local) +
                        " does not begin with " + BWSharePeerEngine::stationNetworkPrefix());
    return kExitFailed;
  }
  const std::string stationHost = hostOf(BWSharePeerEngine::configuredAddress());
  BWShareServicePtr service = runtime.service();
  auto run = std::make_shared<StationRun>(runtime, line, stationHost);
  // The delegate is in place before the start, so that a user who shows up at once is not missed.
  service->setReceiveDelegate(run);
  service->asReceiver();
  if (!service->startService()) {
    runtime.out().error(service->lastStartError());
    return kExitFailed;
  }
  {
    Json::Value fields(Json::objectValue);
    fields["address"] = BWSharePeerEngine::configuredAddress();
    runtime.out().event("waiting", fields,
                        "looking for the station at " + BWSharePeerEngine::configuredAddress());
  }
  // The connection is tried away from the main loop: a station that does not answer holds
  // neither the time-out nor Ctrl-C back, and its failure is said.
  CliRuntime* at = &runtime;
  std::weak_ptr<StationRun> weakRun = run;
  runtime.after(1.0, [service, stationHost, at, weakRun] {
    BWThreadUtils::backAsyncRun([service, stationHost, at, weakRun] {
      auto station = std::make_shared<BWUserInfo>();
      station->setHostAddress(stationHost);
      const bool connected = service->connectUser(station);
      // The run has no lock, so the outcome goes back to the runtime instead of being handled on
      // this background thread. A success needs nothing here: the lists are requested when the
      // station shows up in remoteUserChanged.
      at->post([connected, weakRun] {
        auto self = weakRun.lock();
        if (!self || connected) return;
        self->unreachable(BWSharePeerEngine::configuredAddress());
      });
    });
  });
  runtime.setInterruptHandler([run] { run->end(kExitInterrupted); });
  const double timeout = line.timeoutSeconds.value_or(kDefaultTimeout);
  // This timer is not taken back: after an earlier end timedOut() finds mEnded set and says
  // nothing.
  runtime.after(timeout, [run, timeout] { run->timedOut(timeout); });
  const int code = runtime.run();
  // Later user events must not reach a run that is over.
  service->setReceiveDelegate(nullptr);
  return code;
}

}  // namespace brindlow::cli
