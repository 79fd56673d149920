// The sharing service's switching: the wish to run or not, the serial queue on which
// the channel is started, stopped and restarted (never overlapping), what a failed start
// leaves, and the restarts asked for by the watchdog and the background state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "app/service/BWShareServiceInternal.h"
#include "app/service/BWShareServiceListeners.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/content/ContentType.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/files/FileOps.h"

using bw_share_service_internal::kTag;
using platform::notify::Notification;
using sdk::channel::LocalUserManager;
using sdk::channel::UserEventType;
using sdk::channel::UserManager;

namespace {

// Why a file cannot be made in the folder; empty when one can. Permissions alone do not tell:
// a read-only mount, a full quota or an administrator's bypass of the mode bits decide only
// when a file is made.
std::string writeProblem(const std::string& folder) {
  std::string probe = folder + "/.write-check-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    return "received files cannot be written to " + sdk::common::escapeForDisplay(folder) + ": " +
           std::strerror(errno);
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// Why a receiver could not keep what it is sent: its received-files folder (made when missing),
// or the folder of a kind of item in it that is there already (each kind lands in its own),
// cannot take a new file. Empty when they all can.
std::string receiveStoreProblem() {
  const std::string folder = BWUtils::absolutePath(BWUtils::dirOfRemoteStoreRoot());
  if (folder.empty()) return "the folder for received files cannot be found";
  std::error_code ec;
  if (!platform::files::createDirectory(folder, true, &ec)) {
    return "received files cannot be written to " + sdk::common::escapeForDisplay(folder) + ": " +
           ec.message();
  }
  if (std::string problem = writeProblem(folder); !problem.empty()) return problem;
  // (A kind's folder not made yet is made in the folder just tried.)
  for (const auto kind : {sdk::content::CONTENT_TYPE_FILE, sdk::content::CONTENT_TYPE_PHOTO,
                          sdk::content::CONTENT_TYPE_VIDEO, sdk::content::CONTENT_TYPE_MUSIC,
                          sdk::content::CONTENT_TYPE_CONTACT}) {
    const std::string kindFolder = folder + "/" + BWUtils::contentTypeToNSString(kind);
    bool isFolder = false;
    if (!platform::files::fileExists(kindFolder, &isFolder)) continue;
    if (!isFolder) {
      return "received files cannot be written to " + sdk::common::escapeForDisplay(kindFolder) +
             ": it is not a folder";
    }
    if (std::string problem = writeProblem(kindFolder); !problem.empty()) return problem;
  }
  return {};
}

}  // namespace

// --- start and stop ----------------------------------------------------------------------------
bool BWShareService::startService() {
  BWNetworkInfoPtr info = networkInfo();
  const bool ok = info && BWNetworkManager::supportTarvolo(*info);
  if (ok) {
    doSwitchServer(true);
  } else {
    std::lock_guard<std::mutex> lock(mStateLock);
    mRunning = false;
    mLastStartError = "the current network does not support sharing";
  }
  ensureAirDrop();
  return ok;
}

void BWShareService::stopService() {
  doSwitchServer(false);
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mKeepAirDrop && mAirDrop) {
    mAirDrop->stopService();
    mAirDrop.reset();
  }
}

void BWShareService::stopAndWait() {
  stopService();
  waitForSwitches();
}

void BWShareService::waitForSwitches() {
  mQueue->sync([] {});
}

void BWShareService::whenSwitchesDone(std::function<void()> fn) { mQueue->async(std::move(fn)); }

bool BWShareService::isRunning() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mRunning;
}

bool BWShareService::targetServerEnabled() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mTargetServerEnabled;
}

std::string BWShareService::lastStartError() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mLastStartError;
}

bool BWShareService::keepAirDrop() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mKeepAirDrop;
}

void BWShareService::setKeepAirDrop(bool keep) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mKeepAirDrop = keep;
}

void BWShareService::doSwitchServer(bool wanted) {
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (wanted == mTargetServerEnabled) return;
    mTargetServerEnabled = wanted;
    if (wanted) mLastStartError.clear();
  }
  auto self = shared_from_this();
  mQueue->async([self] { self->switchBlock(); });
}

void BWShareService::switchBlock() {
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    wanted = mTargetServerEnabled;
    if (wanted == mRunning) return;
    mRunning = wanted;
  }
  if (wanted) {
    pauseBeforeStart();
    startShareChannel();
  } else {
    stopShareChannel();
  }
}

void BWShareService::restartBlock() {
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    // Only a channel that runs and is meant to run is restarted; a switch queued meanwhile
    // does the rest.
    if (!mRunning || !mTargetServerEnabled) return;
  }
  LogMgr::info(kTag, "restarting the share channel");
  stopShareChannel();
  pauseBeforeStart();
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (!mTargetServerEnabled) {
      mRunning = false;
      return;
    }
  }
  startShareChannel();
}

void BWShareService::pauseBeforeStart() {
  if (mOptions.sleep) {
    mOptions.sleep(kStartDelayMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartDelayMs));
  }
}

bool BWShareService::startShareChannel() {
  // A receiver that cannot keep what it is sent refuses to start rather than accept senders
  // and fail every item.
  std::string problem = getLocalUserStatus() == sdk::channel::USER_STATUS_RECEIVE
                            ? receiveStoreProblem()
                            : std::string();
  if (problem.empty()) mShareChannel->start(LocalUserManager::getLocalIp());
  sdk::channel::MessageChannelPtr channel =
      problem.empty() ? mShareChannel->getMessageChannel() : nullptr;
  if (!channel || !channel->isServerRunning()) {
    std::string reason = problem.empty() ? mShareChannel->startError() : problem;
    if (reason.empty()) {
      reason = "cannot listen on the control port " +
               std::to_string(sdk::channel::MessageChannel::kPort) + " or start discovery";
    }
    LogMgr::error(kTag, "start failed: %s", reason.c_str());
    mShareChannel->disconnect();
    {
      std::lock_guard<std::mutex> lock(mStateLock);
      mRunning = false;
      mTargetServerEnabled = false;
      mLastStartError = reason;
    }
    mCenter->postOn(mDispatcher->main(), Notification(kStartFailed, std::any(reason), this));
    return false;
  }
  UserManager::registerListener(mUserListener.get());
  postRunningChanged(true);
  if (BWNetworkUtils::isHotspotClient()) {
    BWUserInfoPtr user = buildFakeUserForHotspot();
    if (user && getLocalUserStatus() == sdk::channel::USER_STATUS_RECEIVE) connectUser(user);
  }
  return true;
}

void BWShareService::stopShareChannel() {
  BWUserInfoPtr placeholder;
  {
    std::lock_guard<std::mutex> lock(mRemoteUserLock);
    if (!mHotspotDeviceId.empty()) {
      auto it = mRemoteUserMap.find(mHotspotDeviceId);
      if (it != mRemoteUserMap.end()) {
        placeholder = it->second;
        mRemoteUserMap.erase(it);
      }
      mHotspotDeviceId.clear();
    }
  }
  if (placeholder) {
    static constexpr int32_t offline = static_cast<int32_t>(UserEventType::Offline);
    callSendDelegate([placeholder](BWShareServiceSendDelegate& d) {
      d.remoteUserChanged(placeholder, offline);
    });
    callReceiveDelegate([placeholder](BWShareServiceReceiveDelegate& d) {
      d.remoteUserChanged(placeholder, offline);
    });
  }
  // Downloads under way stop first, keeping their partial files for a later resume.
  if (const auto& downloads = mShareChannel->getDownloadManager()) downloads->stop();
  mShareChannel->disconnect();
  UserManager::unregisterListener(mUserListener.get());
  postRunningChanged(false);
}

void BWShareService::postRunningChanged(bool running) {
  mCenter->postOn(mDispatcher->main(), Notification(kRunningChanged, std::any(running), this));
}
void BWShareService::handleWatchDogNotify() {
  auto self = shared_from_this();
  mQueue->async([self] { self->restartBlock(); });
}

void BWShareService::onAppEnterBackground(bool background) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (background) {
    if (isRunning()) {
      stopService();
      setKeepAirDrop(true);
    }
  } else if (mKeepAirDrop) {
    startService();
  }
}
