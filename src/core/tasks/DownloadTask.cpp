#include "core/tasks/DownloadTask.h"

#include <algorithm>

#include <boost/format.hpp>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "core/tasks/PartialFile.h"

namespace sdk::tasks {

using sdk::common::FileUtils;
using sdk::common::StringToWString;
using sdk::common::WStringToString;
using sdk::content::ContentType;

DownloadTask::DownloadTask(bool isThumbnail, const sdk::channel::ShareRecordPtr& record)
    : Task(record ? record->mShareId : std::string(), record,
           record ? record->getTotalSize() : 0, 0),
      mIsThumbnail(isThumbnail) {
  BW_ASSERT(record, "a download task has its record");
}

DownloadTask::~DownloadTask() = default;

std::string DownloadTask::toString() const {
  return (boost::format("id = %1%, url = %2%, file = %3%") % Task::toString() % getUrl() %
          WStringToString(getFile()))
      .str();
}

void DownloadTask::cleanup() {
  // A cancelled download keeps what arrived: offered again, the same item resumes from it
  // (partial files that nothing resumes are removed after some days, at start). So does one
  // whose every byte arrived but could not be put in place.
  if (isCancelled() || mArrivedWhole.load()) return;
  const std::wstring file = getFile();
  std::wstring member;
  {
    std::lock_guard lock(mPathsMutex);
    member = mMemberTempFile;
  }
  // A task finished for good resumes nothing: what arrived of its current file (of an
  // item, or of the member an album or folder stopped at) only takes space. Its record
  // goes with it. The temporary file is the one the last download used: the task's file
  // may name where that download landed by now.
  const std::wstring temp =
      !member.empty() ? member : file.empty() ? file : PartialFile::tempFileFor(file);
  if (!temp.empty()) PartialFile::remove(temp);
}

void DownloadTask::prepare(const std::string& baseUrl) {
  if (!mRecord) return;
  sdk::content::ContentItemPtr item = mRecord->mRecordType == sdk::channel::kRecordTypeItem
                                          ? mRecord->getItem()
                                          : nullptr;
  if (mIsThumbnail) {
    std::wstring file;
    if (item) {
      const std::wstring device = StringToWString(mRecord->mDeviceId);
      const std::wstring versioned = StringToWString(item->getVersionedId());
      const std::wstring base =
          sdk::channel::RemoteFileStore::getRemoteItemThumbnail(&device, item->getContentType(),
                                                                &versioned);
      if (!base.empty()) file = base + L".png";
    }
    setFile(file);
  } else if (mRecord->mRecordType == sdk::channel::kRecordTypeCollection) {
    // A walk prepares its task again before every member, for the sender's address of the
    // moment; its folder was chosen before the first and stays the walk's.
    if (!getFile().empty()) {
      setUrl(baseUrl);
      return;
    }
    bool continued = false;
    const std::wstring folder = chooseCollectionFolder(mRecord, &continued);
    setFile(folder);
    mFileExists = continued;
  } else {
    setFile(getLocalItemPath(item));
  }
  setUrl(mRecord->mRecordType == sdk::channel::kRecordTypeItem ? buildDownloadUrl(baseUrl)
                                                               : baseUrl);
}

std::string DownloadTask::buildDownloadUrl(const std::string& baseUrl) const {
  sdk::content::ContentItemPtr item = mRecord ? mRecord->getItem() : nullptr;
  if (!BW_ASSERT(item, "an item download's record holds its item")) {
    return {};
  }
  std::string url =
      (boost::format("%1%?metadatatype=%2%&metadataid=%3%&filetype=%4%&msgid=%5%&deviceid=%6%") %
       baseUrl % sdk::content::contentTypeToName(item->getContentType()) %
       percentEncodeAll(item->getId()) % (mIsThumbnail ? "thumbnail" : "raw") %
       mRecord->mShareId % sdk::channel::LocalUserManager::getLocalUserId())
          .str();
  if (item->getContentType() == sdk::content::CONTENT_TYPE_CONTACT) url += "&version=3.0";
  return url;
}

std::wstring DownloadTask::createItemFileInfo(const sdk::content::ContentItemPtr& item) {
  if (!item) return {};
  std::wstring name;
  switch (item->getContentType()) {
    case sdk::content::CONTENT_TYPE_APP: name = item->getName() + L".apk"; break;
    case sdk::content::CONTENT_TYPE_CONTACT: name = item->getName() + L".vcf"; break;
    default:
      name = sdk::common::getFileNameFromPath(item->getFilePath());
      if (sdk::common::isBlank(name)) name = item->getName();
      break;
  }
  // The name comes from the peer: it must stay one component inside the type's folder, short
  // enough that its temporary file and record fit beside it.
  name = sdk::common::toSafeFileName(name, L"unnamed", sdk::common::kMaxReceivedNameBytes);
  LogMgr::debug("DownloadTask", "createItemFileInfo create fileName: %s",
                WStringToString(name).c_str());
  return name;
}

std::wstring DownloadTask::getLocalItemPath(const sdk::content::ContentItemPtr& item) {
  if (!BW_ASSERT(item, "an item's file is asked of an item")) {
    return {};
  }
  const std::wstring name = item->getName();
  const std::wstring folder =
      sdk::channel::RemoteFileStore::getRemoteItemDir(item->getContentType(), &name);
  if (!BW_ASSERT(!folder.empty(), "the received-files store has a folder for every kind")) {
    return {};
  }
  return FileUtils::combinePath(folder, createItemFileInfo(item));
}

std::wstring DownloadTask::getLocalCollectionPath(
    const sdk::channel::ShareCollectionPtr& collection) {
  if (!BW_ASSERT(collection, "a collection's folder is asked of a collection")) {
    return {};
  }
  const std::wstring empty;
  const std::wstring folder =
      sdk::channel::RemoteFileStore::getRemoteItemDir(collection->mContentType, &empty);
  if (!BW_ASSERT(!folder.empty(), "the received-files store has a folder for every kind")) {
    return {};
  }
  return FileUtils::combinePath(folder, sdk::common::replaceIllegalFileNameChars(
                                            collection->mName, sdk::common::kMaxReceivedNameBytes));
}

namespace {
// The newest modification time of the files below the node (0 when none has one).
int64_t newestMember(const sdk::channel::CollectionObjectPtr& node) {
  int64_t newest = 0;
  if (!node) return newest;
  for (const sdk::channel::CollectionObjectPtr& child : node->getChildren()) {
    if (!child) continue;
    newest = std::max(newest, child->mIsCollection ? newestMember(child) : child->mLastModified);
  }
  return newest;
}
}  // namespace

OfferIdentity DownloadTask::collectionOffer(const sdk::channel::ShareRecordPtr& record) {
  OfferIdentity offer;
  if (!record) return offer;
  offer.deviceId = record->mDeviceId;
  if (sdk::channel::ShareCollectionPtr collection = record->getCollection()) {
    offer.contentId = collection->knownId();
    offer.size = collection->mSize;
    offer.modified = newestMember(collection->mTree);
  }
  return offer;
}

std::wstring DownloadTask::chooseCollectionFolder(const sdk::channel::ShareRecordPtr& record,
                                                  bool* continued) {
  *continued = false;
  if (!record) return {};
  const std::wstring target = getLocalCollectionPath(record->getCollection());
  if (target.empty()) return {};
  return PartialFile::folderFor(target, collectionOffer(record), continued);
}

std::string DownloadTask::getUrl() const {
  std::lock_guard lock(mPathsMutex);
  return mUrl;
}

void DownloadTask::setUrl(const std::string& url) {
  std::lock_guard lock(mPathsMutex);
  mUrl = url;
}

std::wstring DownloadTask::getFile() const {
  std::lock_guard lock(mPathsMutex);
  return mFile;
}

void DownloadTask::setFile(const std::wstring& file) {
  std::lock_guard lock(mPathsMutex);
  mFile = file;
}

void DownloadTask::setMemberTempFile(const std::wstring& file) {
  std::lock_guard lock(mPathsMutex);
  mMemberTempFile = file;
}

}  // namespace sdk::tasks
