// The download tasks of the multipeer service's receiving side: one per record received, and
// the file downloaders it makes for the record's thumbnail and files, each writing what
// arrives into a temporary file from its resume point. A file's temporary file, the record of
// its offer, its resume point and the writing of its bytes are the ones a download over the
// network has (PartialFile, PartialWriter): a file cut short on one transport resumes on the
// other.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/foundation/utils/BWUtils.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareChannel.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadTask.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/PartialWriter.h"
#include "core/tasks/ReceiveRoom.h"
#include "core/tasks/ReceivedFile.h"

using airdrop_receiving::kTag;
using airdrop_receiving::narrow;
using sdk::channel::ShareRecordPtr;
namespace fs = std::filesystem;

// --- file downloader ------------------------------------------------------------------------

ADFileDownloader::~ADFileDownloader() { closeFile(); }

void ADFileDownloader::openFileLocked() {
  mOpened = true;
  mReceivedLength = offset;
  mFailure = sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
  if (tmpPath.empty()) {
    LogMgr::error(kTag, "no temporary name is left for %s", suggestPath.c_str());
    mWriteFailed = true;
    return;
  }
  // The temporary file lies beside its target, whose folder may not be there yet.
  sdk::tasks::ReceivedFile::makeFolders(
      fs::path(BWUtils::absolutePath(tmpPath)).parent_path().string());
  // The name is this offer's from its first byte on.
  if (claimFor) {
    sdk::tasks::PartialFile::claim(sdk::common::StringToWString(tmpPath), *claimFor);
    claimFor.reset();
  }
  if (const int error = mOut.open(sdk::common::StringToWString(tmpPath)); error != 0) {
    LogMgr::error(kTag, "cannot open %s: %s", tmpPath.c_str(), std::strerror(error));
    mWriteFailed = true;
  } else if (mOut.keep(offset) != sdk::channel::ERROR_CODE_SUCCESS) {
    mWriteFailed = true;
  }
}

void ADFileDownloader::closeFile() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOut.close();
}

int64_t ADFileDownloader::receivedLength() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened ? mReceivedLength : offset;
}

bool ADFileDownloader::writeFailed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWriteFailed;
}

int32_t ADFileDownloader::failureCode() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFailure;
}

void ADFileDownloader::getBytesLength(const std::uint8_t* bytes, std::int32_t length) {
  bool failedNow = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const bool failedBefore = mWriteFailed;
    if (!mOpened) {
      openFileLocked();
      if (!mWriteFailed && offset > 0) {
        LogMgr::info(kTag, "resuming %s at %lld", contentId.c_str(),
                     static_cast<long long>(offset));
      }
    }
    if (length <= 0) return;
    // More than the item's length is no part of it.
    if (totalLength > 0 && mReceivedLength + length > totalLength) mWriteFailed = true;
    if (!mWriteFailed) {
      if (const int error = mOut.append(bytes, static_cast<std::size_t>(length)); error != 0) {
        LogMgr::error(kTag, "cannot write %s: %s", tmpPath.c_str(), std::strerror(error));
        mWriteFailed = true;
        mFailure = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
      }
    }
    mReceivedLength += length;
    failed = mWriteFailed;
    failedNow = failed && !failedBefore;
  }
  auto task = delegate.lock();
  if (!task) return;
  // The item cannot arrive whole any more: its record fails now and its sender is told while
  // it is still sending, rather than at the end of bytes that all go nowhere (and no progress
  // of a failed record is told after its result).
  if (failedNow) task->errored(*this);
  if (!failed) task->postProgress(*this);
}

void ADFileDownloader::eof() {
  {
    // An item with no bytes (or none after the offset) still gets its file. Its bytes reach
    // the disk before it is given its name (ReceivedFile::publish, Bytes::Flushed).
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpened) openFileLocked();
    if (!mWriteFailed) {
      if (const int error = mOut.flush(); error != 0) {
        LogMgr::error(kTag, "cannot flush %s: %s", tmpPath.c_str(), std::strerror(error));
        mWriteFailed = true;
        mFailure = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
      }
    }
  }
  closeFile();
  if (auto task = delegate.lock()) task->finished(*this);
}

bool ADFileDownloader::endedByError() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEndedByError;
}

void ADFileDownloader::error(const std::string&) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mEndedByError = true;
  }
  closeFile();
  if (auto task = delegate.lock()) task->errored(*this);
}

void ADFileDownloader::canceled() {
  closeFile();
  if (auto task = delegate.lock()) task->cancled(*this);
}

// --- download task --------------------------------------------------------------------------

BWDownloadTask::BWDownloadTask(ShareRecordPtr record, std::shared_ptr<ADPeer> sender,
                               std::weak_ptr<BWDownloadTaskDelegate> owner)
    : shareRecord(std::move(record)), peer(std::move(sender)), delegate(std::move(owner)) {}

BWUserInfoPtr BWDownloadTask::receiver() const {
  if (!peer) return nullptr;
  std::any stored = peer->info(ADPeer::kUserKey);
  const auto* user = std::any_cast<BWUserInfoPtr>(&stored);
  return user ? *user : nullptr;
}

namespace {

// The temporary file of a file received to `target` (both in the store's form): the one a
// download over the network uses, so that either transport resumes what the other left. Empty
// when no name is left beside the target (the download then fails as it would over the
// network).
std::string tempFileOf(const std::string& target) {
  return narrow(sdk::tasks::PartialFile::tempFileFor(sdk::common::StringToWString(target)));
}

// Where a file's download starts: the bytes its temporary file keeps for this very offer
// (PartialFile::keptBytes, the rule of both transports). When none are kept the downloader
// claims the name for this offer as it opens the file for the first byte (any other temporary
// file there is emptied then), as a download over the network does.
void startFrom(ADFileDownloader& downloader, const sdk::tasks::OfferIdentity& offer) {
  downloader.offset = 0;
  downloader.claimFor.reset();
  if (downloader.tmpPath.empty()) return;
  if (const std::optional<int64_t> kept = sdk::tasks::PartialFile::keptBytes(
          sdk::common::StringToWString(downloader.tmpPath), offer)) {
    downloader.offset = *kept;
  } else {
    downloader.claimFor = offer;
  }
}

}  // namespace

std::shared_ptr<ADFileDownloader> BWDownloadTask::doDwonload(bool isThumbnail, std::int32_t objId,
                                                             sdk::channel::IShareHistory* history) {
  const ShareRecordPtr& record = shareRecord;
  auto self = weak_from_this();
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    auto item = record->getItem();
    if (!item) return nullptr;
    auto downloader = std::make_shared<ADFileDownloader>();
    downloader->shareRecord = record;
    downloader->mObjId = objId;
    downloader->contentId = item->getId();
    downloader->delegate = self;
    if (isThumbnail) {
      if (!item->hasThumbnail()) return nullptr;
      const std::wstring device = sdk::common::StringToWString(record->mDeviceId);
      const std::wstring versioned = sdk::common::StringToWString(item->getVersionedId());
      const std::wstring base = sdk::channel::RemoteFileStore::getRemoteItemThumbnail(
          &device, item->getContentType(), &versioned);
      if (base.empty()) return nullptr;
      downloader->isThumbnail = true;
      downloader->suggestPath = narrow(base) + ".png";
      downloader->tmpPath = narrow(sdk::tasks::ReceivedFile::thumbnailTempFor(base + L".png"));
      // A thumbnail is fetched whole (its length is not known beforehand).
      downloader->offset = 0;
      downloader->totalLength = item->getFileSize();
      return downloader;
    }
    if (downloadIndex != 0) return nullptr;
    const std::wstring local = sdk::tasks::DownloadTask::getLocalItemPath(item);
    if (local.empty()) return nullptr;
    downloader->suggestPath = narrow(local);
    downloader->tmpPath = tempFileOf(downloader->suggestPath);
    downloader->totalLength = item->getFileSize();
    startFrom(*downloader,
              {record->mDeviceId, item->getId(), item->getFileSize(), item->getLastModified()});
    downloader->bExist = history && sdk::channel::ShareChannel::itemReceivedBefore(
                                        *history, record->mDeviceId, item, local);
    downloader->lastModified = item->getLastModified();
    return downloader;
  }
  if (isThumbnail) return nullptr;
  auto collection = record->getCollection();
  if (!collection || !collection->mTree) return nullptr;
  if (receiveFolder.empty()) {
    receiveFolder =
        sdk::tasks::DownloadTask::chooseCollectionFolder(record, &receiveFolderContinued);
    if (receiveFolder.empty()) return nullptr;
  }
  return createDownloadItem(narrow(receiveFolder), objId, history);
}

void BWDownloadTask::listMembers(const std::string& parentPath,
                                 const sdk::channel::CollectionObjectPtr& node) {
  if (!node) return;
  for (const auto& child : node->getChildren()) {
    if (!child) continue;
    const std::string name = narrow(child->mName);
    // A name that is still no single component is passed over rather than followed out of
    // the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      if (!child->mIsCollection) mMembers.push_back(Member{std::string(), nullptr});
      continue;
    }
    const std::string path = (fs::path(parentPath) / name).string();
    if (child->mIsCollection) {
      listMembers(path, child);
    } else {
      mMembers.push_back(Member{parentPath, child});
    }
  }
}

std::shared_ptr<ADFileDownloader> BWDownloadTask::createDownloadItem(
    const std::string& folder, std::int32_t objId, sdk::channel::IShareHistory* history) {
  const ShareRecordPtr& record = shareRecord;
  auto collection = record->getCollection();
  if (!collection) return nullptr;
  if (!mMembersListed) {
    mMembersListed = true;
    listMembers(folder, collection->mTree);
    // An album's members are library items known by their ids (filed into the libraries once
    // they arrive): one the history holds as received from this device is not fetched again.
    // Asked once for the whole task.
    if (history && collection->mContentType != sdk::content::CONTENT_TYPE_FILE) {
      std::vector<std::string> ids;
      ids.reserve(mMembers.size());
      for (const Member& member : mMembers) {
        if (member.node) ids.push_back(member.node->mId);
      }
      mReceivedBefore = history->existingItems(sdk::channel::SHARE_TYPE_RECEIVE, record->mDeviceId,
                                               collection->mContentType, ids);
    }
  }
  if (downloadIndex < 0 || static_cast<std::size_t>(downloadIndex) >= mMembers.size()) {
    return nullptr;
  }
  const Member& member = mMembers[static_cast<std::size_t>(downloadIndex)];
  // A file whose name was passed over gives no downloader (the tree was checked when it was
  // read: a tree that passed holds none).
  if (!member.node) return nullptr;
  const auto& child = member.node;
  // A member of a sub-folder finds its folder made before its temporary name is chosen and
  // claimed: the record of its offer is written beside the temporary file, so a folder made
  // only later would leave the file without a record (never resumed, never removed as ours).
  if (member.parentPath != folder) {
    if (!sdk::tasks::ReceivedFile::makeFolders(BWUtils::absolutePath(member.parentPath))) {
      LogMgr::error(kTag, "cannot make the folder %s: %s", member.parentPath.c_str(),
                    std::strerror(errno));
    }
  }
  auto downloader = std::make_shared<ADFileDownloader>();
  downloader->shareRecord = record;
  downloader->mObjId = objId;
  downloader->contentId = child->mId;
  downloader->suggestPath = (fs::path(member.parentPath) / narrow(child->mName)).string();
  downloader->tmpPath = tempFileOf(downloader->suggestPath);
  startFrom(*downloader, {record->mDeviceId, child->mId, -1, child->mLastModified});
  downloader->totalLength = 0;
  downloader->bExist = mReceivedBefore.count(child->mId) != 0;
  if (!downloader->bExist && receiveFolderContinued && child->mLastModified != 0) {
    const std::wstring suggested = sdk::common::StringToWString(downloader->suggestPath);
    downloader->bExist =
        sdk::common::FileUtils::exists(suggested) &&
        sdk::common::FileUtils::getLastModifiedTime(suggested) == child->mLastModified;
  }
  downloader->lastModified = child->mLastModified;
  downloader->delegate = weak_from_this();
  return downloader;
}

bool BWDownloadTask::roomFor(const ADFileDownloader& next) const {
  // The bytes its temporary file keeps for this offer are not needed again; a folder's members
  // that arrived are on the disk already.
  int64_t needed = next.totalLength - next.offset;
  if (shareRecord->mRecordType == sdk::channel::kRecordTypeCollection) {
    needed = shareRecord->getTotalSize() - downloadSize - next.offset;
  }
  return sdk::tasks::ReceiveRoom::fits(sdk::common::StringToWString(next.suggestPath), needed);
}

void BWDownloadTask::postProgress(ADFileDownloader& reader) {
  if (auto owner = delegate.lock()) owner->postProgressReader(*this, reader);
}

void BWDownloadTask::finished(ADFileDownloader& reader) {
  if (auto owner = delegate.lock()) owner->finishedReader(*this, reader);
}

void BWDownloadTask::errored(ADFileDownloader& reader) {
  if (auto owner = delegate.lock()) owner->erroredReader(*this, reader);
}

void BWDownloadTask::cancled(ADFileDownloader& reader) {
  if (auto owner = delegate.lock()) owner->cancledReader(*this, reader);
}
