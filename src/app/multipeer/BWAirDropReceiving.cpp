// The receiving side of the multipeer service: message bodies, download tasks and their file
// downloaders, and the scheduler that runs one file download (and one thumbnail beside it)
// at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>

#include "app/foundation/BWString.h"
#include "app/foundation/BWUtils.h"
#include "app/multipeer/ADSession.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/service/BWRecord.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/Message.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadTask.h"

using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "PeerDeviceDiscovery";

bool isFinal(const ShareRecordPtr& record) {
  const auto status = record->getStatus();
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
}

bool keepsModificationTime(sdk::content::ContentType type) {
  return type == sdk::content::CONTENT_TYPE_FILE || type == sdk::content::CONTENT_TYPE_PHOTO ||
         type == sdk::content::CONTENT_TYPE_VIDEO || type == sdk::content::CONTENT_TYPE_MUSIC;
}

std::string narrow(const std::wstring& text) { return sdk::common::WStringToString(text); }

}  // namespace

// --- message reader -------------------------------------------------------------------------

BWMessageReader::BWMessageReader(std::int32_t objId, BWUserInfoPtr user,
                                 std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate,
                                 std::size_t cap)
    : mObjId(objId), mUser(std::move(user)), mDelegate(std::move(delegate)), mCap(cap) {}

void BWMessageReader::getBytesLength(const std::uint8_t* bytes, std::int32_t length) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOverCap || length <= 0) return;
    if (mData.size() + static_cast<std::size_t>(length) > mCap) {
      // The body is dropped at its end; what came so far is let go now.
      mOverCap = true;
      std::string().swap(mData);
      return;
    }
    mData.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  if (auto owner = mDelegate.lock()) owner->postProgress(*this);
}

void BWMessageReader::eof() {
  if (auto owner = mDelegate.lock()) owner->finished(*this);
}

void BWMessageReader::error(const std::string&) {
  if (auto owner = mDelegate.lock()) owner->errored(*this);
}

void BWMessageReader::canceled() {
  if (auto owner = mDelegate.lock()) owner->cancled(*this);
}

std::string BWMessageReader::data() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mData;
}

bool BWMessageReader::overCap() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOverCap;
}

// --- file downloader ------------------------------------------------------------------------

ADFileDownloader::~ADFileDownloader() { closeFile(); }

void ADFileDownloader::closeFile() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
}

int64_t ADFileDownloader::receivedLength() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened ? mReceivedLength : offset;
}

bool ADFileDownloader::writeFailed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWriteFailed;
}

void ADFileDownloader::getBytesLength(const std::uint8_t* bytes, std::int32_t length) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpened) {
      mOpened = true;
      mReceivedLength = offset;
      mFd = ::open(tmpPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (mFd < 0) {
        LogMgr::error(kTag, "cannot open %s: %s", tmpPath.c_str(), std::strerror(errno));
        mWriteFailed = true;
      } else if (offset > 0) {
        LogMgr::info(kTag, "resuming %s at %lld", contentId.c_str(),
                     static_cast<long long>(offset));
      }
    }
    if (length <= 0) return;
    // More than the item's length is no part of it.
    if (totalLength > 0 && mReceivedLength + length > totalLength) mWriteFailed = true;
    if (!mWriteFailed) {
      const std::uint8_t* at = bytes;
      std::size_t left = static_cast<std::size_t>(length);
      off_t position = static_cast<off_t>(mReceivedLength);
      while (left > 0) {
        const ssize_t n = ::pwrite(mFd, at, left, position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          LogMgr::error(kTag, "cannot write %s: %s", tmpPath.c_str(), std::strerror(errno));
          mWriteFailed = true;
          break;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        position += n;
      }
    }
    mReceivedLength += length;
  }
  if (auto task = delegate.lock()) task->postProgress(*this);
}

void ADFileDownloader::eof() {
  {
    // The file ends where the item ended: an item with no bytes (or none after the offset)
    // still gets its file, and what an earlier, longer attempt left behind is cut off.
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpened) {
      mOpened = true;
      mReceivedLength = offset;
      mFd = ::open(tmpPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (mFd < 0) mWriteFailed = true;
    }
    if (mFd >= 0 && ::ftruncate(mFd, static_cast<off_t>(mReceivedLength)) != 0) {
      mWriteFailed = true;
    }
  }
  closeFile();
  if (auto task = delegate.lock()) task->finished(*this);
}

void ADFileDownloader::error(const std::string&) {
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

int64_t BWDownloadTask::getOffset(const std::string& tmpPath) {
  struct stat info {};
  if (::stat(tmpPath.c_str(), &info) != 0) return 0;
  const int64_t size = info.st_size;
  return size > BWAirDropService::kResumeOverlap ? size - BWAirDropService::kResumeOverlap : 0;
}

std::string BWDownloadTask::tempName(bool thumbnail, const std::string& deviceId,
                                     const std::string& itemId, int contentType) {
  const std::string key = (thumbnail ? "thumb_" : "") + deviceId + "." + itemId + "." +
                          std::to_string(contentType);
  return BWString::stringOfMD5(key).value_or("download");
}

namespace {

// The resume offset of a temporary file for an item of a known length: a file longer than the
// item is no earlier part of it and starts again, emptied.
int64_t resumeOffset(const std::string& tmpPath, int64_t totalLength) {
  struct stat info {};
  if (totalLength > 0 && ::stat(tmpPath.c_str(), &info) == 0 && info.st_size > totalLength) {
    LogMgr::warn(kTag, "%s is longer than its item: starting again", tmpPath.c_str());
    if (::truncate(tmpPath.c_str(), 0) != 0) return 0;
  }
  return BWDownloadTask::getOffset(tmpPath);
}

}  // namespace

std::shared_ptr<ADFileDownloader> BWDownloadTask::doDwonload(bool isThumbnail, std::int32_t objId,
                                                             sdk::channel::IShareHistory* history,
                                                             const std::string& tempDir) {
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
      downloader->tmpPath = (fs::path(tempDir) / tempName(true, record->mDeviceId, item->getId(),
                                                          item->getContentType()))
                                .string();
      // A thumbnail's length is not known beforehand.
      downloader->offset = getOffset(downloader->tmpPath);
      downloader->totalLength = item->getFileSize();
      return downloader;
    }
    if (downloadIndex != 0) return nullptr;
    const std::wstring local = sdk::tasks::DownloadTask::getLocalItemPath(item);
    if (local.empty()) return nullptr;
    downloader->suggestPath = narrow(local);
    downloader->tmpPath = (fs::path(tempDir) / tempName(false, record->mDeviceId, item->getId(),
                                                        item->getContentType()))
                              .string();
    downloader->totalLength = item->getFileSize();
    downloader->offset = resumeOffset(downloader->tmpPath, downloader->totalLength);
    downloader->bExist = history && history->existsItem(sdk::channel::SHARE_TYPE_RECEIVE,
                                                        record->mDeviceId, item->getContentType(),
                                                        item->getId());
    downloader->lastModified = item->getLastModified();
    return downloader;
  }
  if (isThumbnail) return nullptr;
  auto collection = record->getCollection();
  if (!collection || !collection->mTree) return nullptr;
  const std::wstring folder = sdk::tasks::DownloadTask::getLocalCollectionPath(collection);
  if (folder.empty()) return nullptr;
  const std::string parent = narrow(folder);
  std::error_code error;
  fs::create_directories(BWUtils::absolutePath(parent), error);
  return createDownloadItem(parent, objId, history, tempDir);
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
    const std::string& folder, std::int32_t objId, sdk::channel::IShareHistory* history,
    const std::string& tempDir) {
  const ShareRecordPtr& record = shareRecord;
  auto collection = record->getCollection();
  if (!collection) return nullptr;
  if (!mMembersListed) {
    mMembersListed = true;
    listMembers(folder, collection->mTree);
    if (history) {
      std::vector<std::string> ids;
      ids.reserve(mMembers.size());
      for (const Member& member : mMembers) {
        if (member.node) ids.push_back(member.node->mId);
      }
      mReceivedBefore = history->existingItems(sdk::channel::SHARE_TYPE_RECEIVE,
                                               record->mDeviceId, collection->mContentType, ids);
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
  auto downloader = std::make_shared<ADFileDownloader>();
  downloader->shareRecord = record;
  downloader->mObjId = objId;
  downloader->contentId = child->mId;
  downloader->suggestPath = (fs::path(member.parentPath) / narrow(child->mName)).string();
  downloader->tmpPath = (fs::path(tempDir) / tempName(false, record->mDeviceId, child->mId,
                                                      collection->mContentType))
                            .string();
  downloader->offset = getOffset(downloader->tmpPath);
  downloader->totalLength = 0;
  downloader->bExist = mReceivedBefore.count(child->mId) != 0;
  downloader->lastModified = child->mLastModified;
  downloader->delegate = weak_from_this();
  if (member.parentPath != folder) {
    std::error_code error;
    fs::create_directories(BWUtils::absolutePath(member.parentPath), error);
  }
  return downloader;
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

// --- receiving messages ---------------------------------------------------------------------

std::shared_ptr<ADReceiveObject> BWAirDropService::needReceiveObjectStream(std::int32_t objId,
                                                                           ADStream& stream) {
  std::shared_ptr<ADPeer> peer;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto framework = stream.session();
    for (const auto& session : mSessions) {
      if (framework && session->session() == framework) peer = session->peer();
    }
  }
  BWUserInfoPtr user = createUserWith(peer);
  if (!user) return nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  std::size_t ofUser = 0;
  for (const auto& reader : mReaders) {
    if (reader->userInfo() != user) continue;
    if (reader->objId() == objId) return reader;
    ++ofUser;
  }
  // Frames of an item download whose downloader is gone are dropped.
  if ((objId & 0x7f) != 0) return nullptr;
  if (ofUser >= mOptions.maxReadersPerUser) {
    LogMgr::warn(kTag, "%s has %zu messages open already: frames of %d dropped",
                 user->deviceId().c_str(), ofUser, objId);
    return nullptr;
  }
  auto reader = std::make_shared<BWMessageReader>(
      objId, user, std::weak_ptr<BWAirDropSenderOrReceiveDelegate>(shared_from_this()),
      mOptions.maxBodyBytes);
  mReaders.push_back(reader);
  return reader;
}

void BWAirDropService::readMessage(const std::shared_ptr<BWMessageReader>& reader) {
  if (reader->overCap()) {
    LogMgr::warn(kTag, "a message body over %zu bytes from %s dropped", mOptions.maxBodyBytes,
                 reader->userInfo()->deviceId().c_str());
    return;
  }
  const BWUserInfoPtr& user = reader->userInfo();
  std::vector<Offer> offers = offersOfBody(reader->data(), user->deviceId(),
                                           [this](const std::string& id) { return username(id); });
  for (Offer& offer : offers) acceptRecords(std::move(offer), user);
}

void BWAirDropService::acceptRecords(std::list<ShareRecordPtr> records, const BWUserInfoPtr& user) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = records.begin(); it != records.end();) {
      // An offer repeated while its record is still being received changes nothing.
      bool repeated = false;
      for (const auto& task : mDownloadTasks) {
        if (task->shareRecord->mShareId == (*it)->mShareId &&
            task->shareRecord->mDeviceId == (*it)->mDeviceId && !isFinal(task->shareRecord)) {
          repeated = true;
        }
      }
      if (repeated) {
        it = records.erase(it);
        continue;
      }
      mDownloadTasks.push_back(std::make_shared<BWDownloadTask>(
          *it, user->peer(), std::weak_ptr<BWDownloadTaskDelegate>(shared_from_this())));
      ++it;
    }
  }
  if (mOptions.history) mOptions.history->batchInsert(records);
  if (mOptions.receiveListener) mOptions.receiveListener->onReceived(records);
  schedduleTask();
}

void BWAirDropService::finishReceived(const ShareRecordPtr& record, bool success, int32_t code,
                                      bool thumbnail) {
  if (!mOptions.receiveListener) return;
  mOptions.receiveListener->onReceiveResult(record, success,
                                            static_cast<sdk::channel::ErrorCode>(code), thumbnail);
}

// --- scheduling -----------------------------------------------------------------------------

void BWAirDropService::schedduleTask() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mDonwloadingThumbnail && mDownloadingRow) return;
    // Tasks that are done and hold nothing are let go: the walk stays as long as the work left.
    std::erase_if(mDownloadTasks, [](const auto& task) {
      return isFinal(task->shareRecord) && !task->fileRunning && !task->thumbnailRunning;
    });
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      auto user = task->receiver();
      auto stream = airDropStreamOf(user);
      if (!stream || stream->tornDown()) continue;
      auto request = [&](const ADFileDownloader& d, int type, bool thumbnail, std::int32_t n) {
        Json::Value message(Json::objectValue);
        message["type"] = type;
        message["contentId"] = d.contentId;
        message["recordId"] = record->mShareId;
        message["contentType"] = BWUtils::contentTypeToNSString(record->getContentType());
        message["isThumbnail"] = thumbnail;
        message["offset"] = static_cast<Json::Int64>(d.offset);
        message["size"] = static_cast<Json::Int64>(d.totalLength);
        message["objId"] = n;
        const std::string text = jsonText(message);
        return std::vector<std::uint8_t>(text.begin(), text.end());
      };
      if (!mDonwloadingThumbnail && task->thumbnialStatus == 0 &&
          record->mRecordType == sdk::channel::kRecordTypeItem &&
          record->getStatus() != sdk::channel::STATUS_FAILED) {
        const std::int32_t n = airDropNextCounter();
        auto downloader = task->doDwonload(true, objIdFor(n, true), mOptions.history.get(),
                                           mOptions.tempDir);
        if (downloader) {
          mDonwloadingThumbnail = true;
          task->thumbnailRunning = true;
          task->thumbnialStatus = 1;
          task->currentThumbnail = downloader;
          downloader->stream = stream;
          auto data = request(*downloader, kTypeRequest, true, n);
          actions.push_back([this, task, stream, downloader, data] {
            stream->receiveObject(downloader);
            stream->sendData(data);
            watchDownload(task, downloader, downloader->receivedLength());
          });
        }
      }
      const auto status = record->getStatus();
      while (!mDownloadingRow &&
             (status == sdk::channel::STATUS_NEW || status == sdk::channel::STATUS_TRANSFERRING) &&
             !isFinal(record)) {
        const std::int32_t n = airDropNextCounter();
        auto downloader = task->doDwonload(false, objIdFor(n, true), mOptions.history.get(),
                                           mOptions.tempDir);
        if (!downloader) break;
        auto data = request(*downloader, kTypeRequest, false, n);
        if (downloader->bExist) {
          task->prepareNextItem();
          data = request(*downloader, kTypeExists, false, n);
          actions.push_back([stream, data] { stream->sendData(data); });
          if (record->mRecordType == sdk::channel::kRecordTypeCollection) {
            const bool last = task->downloadIndex >= record->getItemCount();
            auto receiveListener = mOptions.receiveListener;
            const std::string id = downloader->contentId;
            const std::string path = downloader->suggestPath;
            // The folder ends once its last member was reported (see finishedReader), and
            // after the members held back before this one.
            actions.push_back([this, task, record, receiveListener, id, path, last] {
              bool ends = false;
              bool failed = false;
              {
                std::lock_guard<std::recursive_mutex> filing(mFiling);
                if (!reportMembersLocked(*task)) {
                  std::lock_guard<std::mutex> claim(mLock);
                  failed = !isFinal(record);
                  if (failed) record->setStatus(sdk::channel::STATUS_FAILED);
                } else {
                  if (receiveListener) {
                    receiveListener->onItemReceived(record, id,
                                                    sdk::common::StringToWString(path));
                  }
                  if (last) {
                    std::lock_guard<std::mutex> claim(mLock);
                    ends = !isFinal(record);  // not cancelled meanwhile
                    if (ends) record->setStatus(sdk::channel::STATUS_COMPLETED);
                  }
                }
              }
              if (failed) {
                finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE,
                               false);
              }
              if (ends) {
                if (auto collection = record->getCollection()) {
                  collection->mPath = sdk::tasks::DownloadTask::getLocalCollectionPath(collection);
                }
                finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
              }
            });
            if (last) break;
          } else {
            record->setStatus(sdk::channel::STATUS_COMPLETED);
            if (auto item = record->getItem()) {
              item->setFilePath(sdk::common::StringToWString(downloader->suggestPath));
            }
            actions.push_back([this, record] {
              finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
            });
            break;
          }
          continue;
        }
        mDownloadingRow = true;
        task->fileRunning = true;
        task->current = downloader;
        downloader->stream = stream;
        record->setStatus(sdk::channel::STATUS_TRANSFERRING);
        actions.push_back([this, task, stream, downloader, data] {
          stream->receiveObject(downloader);
          stream->sendData(data);
          watchDownload(task, downloader, downloader->receivedLength());
        });
      }
      if (mDonwloadingThumbnail && mDownloadingRow) break;
    }
  }
  for (auto& action : actions) action();
}

void BWAirDropService::postProgressReader(BWDownloadTask& task, ADFileDownloader& reader) {
  if (reader.isThumbnail || !mOptions.receiveListener) return;
  const ShareRecordPtr& record = task.shareRecord;
  if (record->mRecordType == sdk::channel::kRecordTypeCollection) {
    int64_t done = 0;
    {
      std::lock_guard<std::mutex> lock(mLock);
      done = task.downloadSize;
    }
    // The folder's figure runs on from member to member: it is the one stepped through.
    done += reader.receivedLength();
    if (!progressDue(done, record->getTotalSize())) return;
    mOptions.receiveListener->onReceiveProgress(record, record->getTotalSize(), done);
  } else {
    const int64_t done = reader.receivedLength();
    if (!progressDue(done, reader.totalLength)) return;
    mOptions.receiveListener->onReceiveProgress(record, reader.totalLength, done);
  }
}

std::string BWAirDropService::placeReceivedFile(const std::string& tmpPath,
                                                const std::string& target,
                                                bool deferFolderSync) {
  const std::wstring from = sdk::common::StringToWString(tmpPath);
  const std::wstring to = sdk::common::StringToWString(target);
  return narrow(deferFolderSync
                    ? sdk::channel::RemoteFileStore::publishReceivedFileDeferred(from, to)
                    : sdk::channel::RemoteFileStore::publishReceivedFile(from, to));
}

void BWAirDropService::finishedReader(BWDownloadTask& task, ADFileDownloader& reader) {
  const ShareRecordPtr record = task.shareRecord;
  // What came is the item only when it could be written whole and, when its length is
  // known, is exactly that long.
  const bool known = reader.totalLength > 0 && !reader.isThumbnail;
  if (reader.writeFailed() || (known && reader.receivedLength() != reader.totalLength)) {
    LogMgr::warn(kTag, "%s of %s ended at %lld of %lld bytes%s", reader.contentId.c_str(),
                 record->mShareId.c_str(), static_cast<long long>(reader.receivedLength()),
                 static_cast<long long>(reader.totalLength),
                 reader.writeFailed() ? " (not written)" : "");
    erroredReader(task, reader);
    return;
  }
  if (reader.isThumbnail) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!task.thumbnailRunning || task.currentThumbnail.lock().get() != &reader) return;
      task.thumbnailRunning = false;
      mDonwloadingThumbnail = false;
      task.thumbnialStatus = 2;
    }
    std::error_code error;
    const std::string target = BWUtils::absolutePath(reader.suggestPath);
    fs::create_directories(fs::path(target).parent_path(), error);
    const bool moved = std::rename(reader.tmpPath.c_str(), target.c_str()) == 0;
    if (moved) {
      if (auto item = record->getItem()) {
        item->setThumbnailPath(sdk::common::StringToWString(reader.suggestPath));
      }
    }
    finishReceived(record, moved, moved ? sdk::channel::ERROR_CODE_SUCCESS
                                        : sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE,
                   true);
    schedduleTask();
    return;
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A downloader its task let go (returned to waiting) ends for nothing.
    if (!task.fileRunning || task.current.lock().get() != &reader) return;
    task.fileRunning = false;
    mDownloadingRow = false;
  }
  const bool member = record->mRecordType == sdk::channel::kRecordTypeCollection;
  std::unique_lock<std::recursive_mutex> filing(mFiling);
  if (isFinal(record)) {
    // Cancelled or failed meanwhile: the bytes stay in the temporary file.
    filing.unlock();
    schedduleTask();
    return;
  }
  if (reader.lastModified > 0 && keepsModificationTime(record->getContentType())) {
    sdk::common::FileUtils::setFileModified(sdk::common::StringToWString(reader.tmpPath),
                                            reader.lastModified);
  }
  // A member's folder is flushed with the task's next report, before the member is reported.
  const std::string landed = placeReceivedFile(reader.tmpPath, reader.suggestPath, member);
  bool claimed = false;
  if (landed.empty()) {
    // The temporary file stays: offered again, the item resumes from it. The members that
    // arrived before it are reported before the record fails.
    if (member) reportMembersLocked(task);
    std::lock_guard<std::mutex> lock(mLock);
    if (!isFinal(record)) {
      record->setStatus(sdk::channel::STATUS_FAILED);
      claimed = true;
    }
  }
  if (landed.empty()) {
    filing.unlock();
    if (claimed) finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE, false);
    schedduleTask();
    return;
  }
  bool due = false;
  bool firstHeld = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    task.prepareNextItem();
    task.memberErrors = 0;
    task.downloadSize += reader.receivedLength();
    if (member) {
      const std::wstring where = sdk::common::StringToWString(landed);
      firstHeld = task.unreported.empty();
      task.unreported.addFolderOf(where);
      task.unreported.add(reader.contentId, where);
    }
    if (!member || task.downloadIndex >= record->getItemCount()) {
      last = !isFinal(record);
      // A folder ends only after its last member was reported: the listeners pass over a
      // member of a record that has ended.
      if (last && !member) record->setStatus(sdk::channel::STATUS_COMPLETED);
    }
    due = member && (last || task.unreported.due());
  }
  if (!member) {
    filing.unlock();
    if (last) {
      if (auto item = record->getItem()) item->setFilePath(sdk::common::StringToWString(landed));
      finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
    }
    schedduleTask();
    return;
  }
  if (due && !reportMembersLocked(task)) {
    claimed = false;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    }
    filing.unlock();
    if (claimed) finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE, false);
    schedduleTask();
    return;
  }
  if (last) {
    std::lock_guard<std::mutex> lock(mLock);
    last = !isFinal(record);  // not cancelled meanwhile
    if (last) record->setStatus(sdk::channel::STATUS_COMPLETED);
  }
  filing.unlock();
  if (last) {
    if (auto collection = record->getCollection()) {
      collection->mPath = sdk::tasks::DownloadTask::getLocalCollectionPath(collection);
    }
    finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
  } else if (firstHeld && !due) {
    // Members held back are reported within the batch's delay even when the next member
    // takes long to arrive.
    std::weak_ptr<BWAirDropService> weak = weak_from_this();
    std::weak_ptr<BWDownloadTask> weakTask = task.weak_from_this();
    mOptions.after(sdk::tasks::ReceivedBatch::kDelay, [weak, weakTask] {
      auto self = weak.lock();
      auto held = weakTask.lock();
      if (self && held) self->reportMembers(*held);
    });
  }
  schedduleTask();
}

bool BWAirDropService::reportMembersLocked(BWDownloadTask& task) {
  sdk::tasks::ReceivedBatch held;
  {
    std::lock_guard<std::mutex> lock(mLock);
    std::swap(held, task.unreported);
  }
  if (held.empty()) return true;
  std::vector<sdk::tasks::ReceivedBatch::Completion> completed;
  if (!held.flush(&completed)) {
    LogMgr::error(kTag, "%zu members of %s are not reported: their folder cannot be flushed",
                  completed.size(), task.shareRecord->mShareId.c_str());
    return false;
  }
  if (mOptions.receiveListener) {
    for (const auto& [itemId, where] : completed) {
      mOptions.receiveListener->onItemReceived(task.shareRecord, itemId, where);
    }
  }
  return true;
}

void BWAirDropService::reportMembersOfLocked(
    const std::function<bool(const BWDownloadTask&)>& which) {
  std::vector<std::shared_ptr<BWDownloadTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (!task->unreported.empty() && which(*task)) tasks.push_back(task);
    }
  }
  for (const auto& task : tasks) reportMembersLocked(*task);
}

void BWAirDropService::reportMembers(BWDownloadTask& task) {
  const ShareRecordPtr record = task.shareRecord;
  bool claimed = false;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    if (!reportMembersLocked(task)) {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    }
  }
  if (claimed) {
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE, false);
    schedduleTask();
  }
}

void BWAirDropService::endDownload(BWDownloadTask& task, ADFileDownloader& reader, bool cancelled) {
  const ShareRecordPtr record = task.shareRecord;
  auto stream = reader.stream.lock();
  const bool streamLost = !cancelled && (!stream || stream->tornDown());
  const int32_t code = cancelled ? sdk::channel::ERROR_CODE_CANCELED
                       : reader.writeFailed() ? sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE
                                              : sdk::channel::ERROR_CODE_DOWNLOAD_ERROR;
  bool report = false;
  bool held = false;
  // The members that arrived whole are reported before the record may fail here.
  std::unique_lock<std::recursive_mutex> filing(mFiling);
  if (!reader.isThumbnail) reportMembersLocked(task);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (reader.isThumbnail) {
      if (task.thumbnailRunning && task.currentThumbnail.lock().get() == &reader) {
        task.thumbnailRunning = false;
        mDonwloadingThumbnail = false;
        held = true;
      }
      // A thumbnail lost with its stream or cancelled may be asked for again.
      if (held) task.thumbnialStatus = (streamLost || cancelled) ? 0 : 3;
    } else {
      if (task.fileRunning && task.current.lock().get() == &reader) {
        task.fileRunning = false;
        mDownloadingRow = false;
        held = true;
      }
      if (held && !streamLost && !isFinal(record)) {
        // The session's end is not the item's failure: the download waits for the sender.
        const bool giveUp = record->mRecordType == sdk::channel::kRecordTypeItem || cancelled ||
                            ++task.memberErrors >= mOptions.maxFileErrors;
        if (giveUp) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          report = true;
        }
      }
    }
  }
  filing.unlock();
  if (report) {
    const bool member = record->mRecordType == sdk::channel::kRecordTypeCollection && !cancelled;
    finishReceived(record, false, member ? sdk::channel::ERROR_CODE_DOWNLOAD_ERROR : code, false);
  } else if (reader.isThumbnail && held && !streamLost) {
    finishReceived(record, false, code, true);
  }
  schedduleTask();
}

void BWAirDropService::watchDownload(const std::weak_ptr<BWDownloadTask>& weakTask,
                                     const std::weak_ptr<ADFileDownloader>& weakReader,
                                     int64_t seen) {
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  mOptions.after(mOptions.stalledDownload, [weak, weakTask, weakReader, seen] {
    auto self = weak.lock();
    auto task = weakTask.lock();
    auto reader = weakReader.lock();
    if (!self || !task || !reader) return;
    {
      std::lock_guard<std::mutex> lock(self->mLock);
      const bool held = (task->fileRunning && task->current.lock() == reader) ||
                        (task->thumbnailRunning && task->currentThumbnail.lock() == reader);
      if (!held) return;
    }
    const int64_t length = reader->receivedLength();
    if (length != seen) {
      self->watchDownload(weakTask, weakReader, length);
      return;
    }
    LogMgr::warn(kTag, "%s of %s got nothing for %lld ms: given up", reader->contentId.c_str(),
                 task->shareRecord->mShareId.c_str(),
                 static_cast<long long>(self->mOptions.stalledDownload.count()));
    // Ended as an error first: the task lets it go, so the cancel that unregisters it from
    // its stream (and closes its file) changes nothing more.
    self->erroredReader(*task, *reader);
    if (auto stream = reader->stream.lock()) {
      stream->cancel(std::static_pointer_cast<ADReceiveObject>(reader));
    }
  });
}

void BWAirDropService::erroredReader(BWDownloadTask& task, ADFileDownloader& reader) {
  endDownload(task, reader, false);
}

void BWAirDropService::cancledReader(BWDownloadTask& task, ADFileDownloader& reader) {
  endDownload(task, reader, true);
}

void BWAirDropService::stopAllTaskFor(const BWUserInfoPtr& user) {
  std::vector<std::pair<std::shared_ptr<ADStream>, std::shared_ptr<ADFileDownloader>>> drop;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (task->receiver() != user) continue;
      if (task->thumbnailRunning) {
        task->thumbnailRunning = false;
        mDonwloadingThumbnail = false;
        task->thumbnialStatus = 0;
        if (auto d = task->currentThumbnail.lock()) drop.emplace_back(d->stream.lock(), d);
      }
      if (task->fileRunning) {
        task->fileRunning = false;
        mDownloadingRow = false;
        if (auto d = task->current.lock()) drop.emplace_back(d->stream.lock(), d);
      }
      // A record that failed (a cancel among them) stays failed; one under way waits again.
      if (task->shareRecord->getStatus() == sdk::channel::STATUS_TRANSFERRING) {
        task->shareRecord->setStatus(sdk::channel::STATUS_NEW);
      }
      task->current.reset();
      task->currentThumbnail.reset();
    }
  }
  // The old downloaders are unregistered; their task no longer holds them, so their cancel
  // changes nothing.
  for (auto& [stream, downloader] : drop) {
    if (stream) stream->cancel(std::static_pointer_cast<ADReceiveObject>(downloader));
  }
}

void BWAirDropService::streamReestablished(const BWUserInfoPtr& user) {
  auto peer = user->peer();
  if (!peer) return;
  LogMgr::info(kTag, "sender %s came back on a new stream pair", user->deviceId().c_str());
  std::vector<BWUserInfoPtr> previous;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mSenderGone.erase(user->deviceId());
    for (const auto& task : mDownloadTasks) {
      if (!task->peer || task->peer == peer) continue;
      const auto& id = task->peer->nearbyPeerID();
      if (!id || id != peer->nearbyPeerID()) continue;
      if (auto old = task->receiver()) {
        if (std::find(previous.begin(), previous.end(), old) == previous.end()) {
          previous.push_back(old);
        }
      }
    }
  }
  for (const auto& old : previous) {
    stopAllTaskFor(old);
    if (auto stream = airDropStreamOf(old)) stream->notifyDestory();
    if (auto oldPeer = old->peer()) oldPeer->setInfo(ADPeer::kStreamKey, std::any());
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (task->peer && task->peer != peer && task->peer->nearbyPeerID() == peer->nearbyPeerID()) {
        task->peer = peer;
      }
    }
  }
  stopAllTaskFor(user);
  schedduleTask();
}

void BWAirDropService::receivedRecordFailed(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto contentType = intMember(message, "contentType");
  const auto error = intMember(message, "error");
  if (!recordId || !contentType || !error || *error < INT32_MIN || *error > INT32_MAX) return;
  ShareRecordPtr failed;
  auto named = [&](const ShareRecordPtr& record) {
    return record->mDeviceId == user->deviceId() && record->mShareId == *recordId &&
           record->getContentType() == *contentType;
  };
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked([&](const BWDownloadTask& task) { return named(task.shareRecord); });
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      if (named(record)) {
        if (!isFinal(record)) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          failed = record;
        }
        break;
      }
    }
  }
  if (!failed) return;
  finishReceived(failed, false, static_cast<int32_t>(*error), false);
  if (auto stream = airDropStreamOf(user)) cancelFirstDownloader(*stream, failed);
}

void BWAirDropService::senderStopped(const Json::Value&, const BWUserInfoPtr& user) {
  std::vector<ShareRecordPtr> failed;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked([&](const BWDownloadTask& task) {
      return task.shareRecord->mDeviceId == user->deviceId();
    });
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      if (record->mDeviceId == user->deviceId() && !isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        failed.push_back(record);
      }
    }
  }
  auto stream = airDropStreamOf(user);
  for (const auto& record : failed) {
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANCELED, false);
    if (stream) cancelFirstDownloader(*stream, record);
  }
}

bool BWAirDropService::cancelReceiveTaskByRecord(const BWRecordPtr& view) {
  if (!view || !view->getRecord()) return false;
  const ShareRecordPtr& record = view->getRecord();
  std::vector<BWUserInfoPtr> senders;
  bool held = false;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked([&](const BWDownloadTask& task) { return task.shareRecord == record; });
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (task->shareRecord != record) continue;
      held = true;
      if (isFinal(record)) continue;
      record->setStatus(sdk::channel::STATUS_FAILED);
      senders.push_back(task->receiver());
    }
  }
  for (const auto& sender : senders) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_CANCELED, sender);
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANCELED, false);
  }
  return held;
}
