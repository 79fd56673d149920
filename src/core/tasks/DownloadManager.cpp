#include "core/tasks/DownloadManager.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/ProgressHelper.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "core/tasks/FileDownloader.h"
#include "core/tasks/MemberPublisher.h"
#include "core/tasks/MemberReports.h"
#include "core/tasks/MemberSteps.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/ReceiveRoom.h"
#include "core/tasks/ReceivedFile.h"

namespace sdk::tasks {

using sdk::channel::ERROR_CODE_BAD_FILE;
using sdk::channel::ERROR_CODE_CANCELED;
using sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
using sdk::channel::ERROR_CODE_FILE_NOT_FOUND;
using sdk::channel::ERROR_CODE_GENERAL_ERROR;
using sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
using sdk::channel::ERROR_CODE_SUCCESS;
using sdk::channel::ERROR_CODE_URL_FORMAT_ERROR;
using sdk::channel::RemoteFileStore;
using sdk::common::FileUtils;
using sdk::common::WStringToString;

namespace {
const char* const kTag = "DownloadManager";
constexpr int kMemberAttempts = 3;
constexpr int64_t kProgressBytes = 1024;
// The longest member that arrives in a file without a name (see executeDownload): one cut
// short is fetched again from its start, which at this size costs less than the name, the
// record of its offer and their removal cost every member that is not cut short.
constexpr int64_t kNamelessMemberBytes = 8 << 20;
// A member of at most kBufferedMemberBytes is read into memory and written to its file by the
// publisher, so that the walk asks for the next member as soon as a body has arrived (within
// BodyStock::kBufferedBytesInFlight).
constexpr int64_t kBufferedMemberBytes = 1 << 20;

// The collection walk running on this thread: members whose moves are not flushed yet, and
// their completions, held back until they are.
struct MemberBatch {
  explicit MemberBatch(DownloadTaskPtr t) : task(std::move(t)) {}
  DownloadTaskPtr task;
  // The members in place, reported once their folders are flushed (a flush that fails: the
  // walk cannot end as a success).
  MemberReports received;
  // Syncs and moves the last member downloaded while the walk fetches the next.
  MemberPublisher publisher;
  bool handedOver = false;  // the last download's member went to the publisher
  // Whether a member may arrive in a file without a name: the store can name it.
  const bool nameless = RemoteFileStore::namesReceivedFiles();
  // Whether a member's body may be held in memory for the publisher to write into a file
  // without a name: once one member has arrived in such a file, the folders' file system is
  // known to make them.
  bool buffers = false;
  std::shared_ptr<BodyStock> bodies = std::make_shared<BodyStock>();
  // An album's members the history knows as received before, and the members this walk
  // has received since: a member id the walk meets again is not fetched twice.
  std::set<std::string> receivedBefore;
  // The folders this walk made: nothing stood in them before it, so a member's name there
  // holds nothing the walk has to look at (what the walk itself put there is known by its id,
  // and a move into place never replaces a file).
  std::set<std::wstring> madeFolders;
  // The walk's progress is reported a few times a second, not once per member: each report
  // is a message through the service to every screen, as dear as a small member's own work.
  // `progressHeld`: the last count was not reported yet.
  sdk::common::ProgressHelper progress{0, 0};
  bool progressHeld = false;
  // The URL of the member the walk fetches after the one it fetches now, when it is known
  // (FileDownloadOptions::nextUrl); empty otherwise.
  std::string nextUrl;
  // The member fetched now, when its first temporary name is known to be free without a look
  // at the disk (see downloadMembers); empty otherwise. `namedTemps`: a member of this walk
  // may have put bytes under a temporary name (it did not arrive in a file without a name),
  // which no member's name can tell: every name is looked at from then on.
  std::wstring freeTempFor;
  bool namedTemps = false;

  bool due() const { return received.due(); }
};

// Set while execute() walks a collection on this thread; members published by that walk
// join it.
thread_local MemberBatch* tBatch = nullptr;

// Waits for the oldest member in the publisher's hand (if any); once it is in place it joins
// the batch's completions. ERROR_CODE_SUCCESS, or the publisher's error for that member.
int takeOutcome(MemberBatch* batch) {
  std::optional<MemberPublisher::Outcome> outcome = batch->publisher.collect();
  if (!outcome) return ERROR_CODE_SUCCESS;
  if (outcome->result != ERROR_CODE_SUCCESS) return outcome->result;
  batch->received.add(std::move(outcome->itemId), std::move(outcome->landed));
  return ERROR_CODE_SUCCESS;
}

// Takes the outcomes of the oldest members whose steps have ended, without waiting for any:
// a member in place joins the batch as soon as it can, so that its report does not wait for
// the members handed over after it. The first failure, or ERROR_CODE_SUCCESS.
int takeDoneOutcomes(MemberBatch* batch) {
  while (std::optional<MemberPublisher::Outcome> outcome = batch->publisher.collectDone()) {
    if (outcome->result != ERROR_CODE_SUCCESS) return outcome->result;
    batch->received.add(std::move(outcome->itemId), std::move(outcome->landed));
  }
  return ERROR_CODE_SUCCESS;
}

// Takes the outcome of every member in the publisher's hand, in order; those in place join
// the completions even after one that failed. The first failure, or ERROR_CODE_SUCCESS.
int takeAllOutcomes(MemberBatch* batch) {
  int first = ERROR_CODE_SUCCESS;
  while (!batch->publisher.empty()) {
    const int r = takeOutcome(batch);
    if (first == ERROR_CODE_SUCCESS) first = r;
  }
  return first;
}

// The names a member's download and publication touch: its temporary file, the record
// beside it and its target.
std::vector<std::wstring> namesOf(const std::wstring& target, const std::wstring& temp) {
  return {temp, PartialFile::recordPath(temp), target};
}
std::vector<std::wstring> namesOf(const std::wstring& target) {
  return namesOf(target, PartialFile::firstTempFile(target));
}

// The ids of an album's members, in walk order.
std::vector<std::string> albumMemberIds(const sdk::channel::CollectionObjectPtr& root) {
  std::vector<std::string> ids;
  if (!root) return ids;
  for (const sdk::channel::CollectionObjectPtr& child : root->getChildren()) {
    if (child) ids.push_back(child->mId);
  }
  return ids;
}

MemberBatch* batchOf(const DownloadTaskPtr& task) {
  return tBatch && tBatch->task == task ? tBatch : nullptr;
}

// Makes the folder of an album or folder when it is missing (the walk notes that it made it);
// ERROR_CODE_SUCCESS, or ERROR_CODE_CANNOT_CREATE_FILE.
int makeFolder(const std::wstring& folder, const DownloadTaskPtr& task) {
  if (FileUtils::exists(folder)) return ERROR_CODE_SUCCESS;
  if (!ReceivedFile::makeFolders(WStringToString(FileUtils::getAbsolutePath(folder)))) {
    return ERROR_CODE_CANNOT_CREATE_FILE;
  }
  if (MemberBatch* batch = batchOf(task)) batch->madeFolders.insert(folder);
  return ERROR_CODE_SUCCESS;
}

// Whether the member's path lies directly in a folder the walk made.
bool inMadeFolder(const MemberBatch* batch, const std::wstring& path) {
  return batch && !batch->madeFolders.empty() &&
         batch->madeFolders.count(sdk::common::getFolderOfPath(path)) != 0;
}


// The URL of a member of the task's collection (without its position).
std::string memberUrl(const DownloadTaskPtr& task, sdk::content::ContentType type,
                      const sdk::channel::CollectionObjectPtr& node) {
  return task->getUrl() + "?metadatatype=" + sdk::content::contentTypeToName(type) +
         "&metadataid=" + percentEncodeAll(node->mId) +
         "&filetype=raw&collection_share_id=" + task->mRecord->mShareId;
}

bool isCollectionRecord(const DownloadTaskPtr& task) {
  return task->mRecord && task->mRecord->mRecordType == sdk::channel::kRecordTypeCollection;
}

// Whether the rest of the task's bytes fit on the target's file system (ReceiveRoom): a
// download that cannot fit is refused before its first byte (its partial file, if any, stays
// for a resume once there is room).
bool roomFor(const DownloadTaskPtr& task) {
  const std::wstring target = task->getFile();
  if (target.empty()) return true;
  int64_t needed = task->mTotalSize.load() - task->mCompletedSize.load();
  if (task->mRecord && task->mRecord->mRecordType == sdk::channel::kRecordTypeItem) {
    // The bytes its temporary file keeps are not needed again (none where that name is fresh).
    needed = task->mTotalSize.load() - FileUtils::getFileSize(PartialFile::tempFileFor(target));
  }
  return ReceiveRoom::fits(target, needed);
}

bool isItemRecord(const DownloadTaskPtr& task) {
  return task->mRecord && task->mRecord->mRecordType == sdk::channel::kRecordTypeItem;
}

// What the offer says of the file downloaded: the item of an item record, or the album
// or folder member (whose size the offer does not give).
OfferIdentity offerOf(const DownloadTaskPtr& task, const sdk::channel::CollectionObjectPtr& member) {
  OfferIdentity offer;
  offer.deviceId = task->mRecord->mDeviceId;
  if (member) {
    offer.contentId = member->mId;
    offer.modified = member->mLastModified;
  } else if (isItemRecord(task)) {
    if (sdk::content::ContentItemPtr item = task->mRecord->getItem()) {
      offer.contentId = item->getId();
      offer.size = item->getFileSize();
      offer.modified = item->getLastModified();
    }
  }
  return offer;
}
}  // namespace

DownloadManager::DownloadManager(const sdk::channel::IShareHistoryPtr& history)
    : mQueue(std::make_unique<DownloadTaskQueue>()), mHistory(history) {
  setTaskExecutor(this);
  setTaskQueue(mQueue.get());
}

DownloadManager::~DownloadManager() {
  removeListener();
  mQueue->clear();
  setTaskQueue(nullptr);
}

std::shared_ptr<void> DownloadManager::keepAlive() { return weak_from_this().lock(); }

int DownloadManager::execute(const TaskPtr& base) {
  DownloadTaskPtr task = std::dynamic_pointer_cast<DownloadTask>(base);
  if (!BW_ASSERT(task, "the download manager runs download tasks only")) {
    return ERROR_CODE_GENERAL_ERROR;
  }
  task->log(LOG_DEBUG, kTag, "execute task");
  const int sleepMs = task->mSleepMs.load();
  if (sleepMs > 0) {
    LogMgr::warn(kTag, "task sleep: %d ms with url = %s", sleepMs, task->getUrl().c_str());
    task->sleep(sleepMs);
  }
  if (task->isCancelled()) {
    task->log(LOG_DEBUG, kTag, "task cancelled, stop executing");
    return ERROR_CODE_CANCELED;
  }
  if (!BW_ASSERT(task->mRecord, "a download task has its record")) {
    return ERROR_CODE_GENERAL_ERROR;
  }
  if (!task->mIsThumbnail && !roomFor(task)) return ERROR_CODE_NOT_ENOUGH_SPACE;
  if (isItemRecord(task)) {
    const std::string url = task->getUrl();
    BW_ASSERT(!sdk::common::isBlank(url), "an item download has a URL");
    int64_t delta = 0;
    return executeDownload(url, task, std::wstring(), &delta);
  }
  sdk::channel::ShareCollectionPtr collection = task->mRecord->getCollection();
  if (!collection) return ERROR_CODE_SUCCESS;
  const std::wstring folder = task->getFile();
  if (folder.empty()) {
    LogMgr::error(kTag, "no folder for the collection: %s", task->toString().c_str());
    return ERROR_CODE_CANNOT_CREATE_FILE;
  }
  BW_ASSERT(tBatch == nullptr, "a thread walks one collection at a time");
  MemberBatch batch(task);
  batch.progress = sdk::common::ProgressHelper(task->mTotalSize.load(), task->mCompletedSize.load());
  tBatch = &batch;
  // The thread forgets the batch however the walk ends.
  struct Forget {
    ~Forget() { tBatch = nullptr; }
  } forget;
  // A folder made for this receive holds nothing the walk has to look at; one that continues
  // an earlier receive of the same offer holds what arrived then.
  if (!task->mFileExists) batch.madeFolders.insert(folder);
  // An album's members are library items known by their ids, filed into the libraries once
  // they arrive (their received folder does not keep them): one that the history holds as
  // received from this device, and still present, is not fetched again. Asked once for the
  // whole walk. A folder's members are files of their folder: only the folder's own
  // continuation tells which are here.
  if (collection->mContentType != sdk::content::CONTENT_TYPE_FILE &&
      BW_ASSERT(mHistory, "the download manager has its history")) {
    batch.receivedBefore =
        mHistory->existingItems(sdk::channel::SHARE_TYPE_RECEIVE, task->mRecord->mDeviceId,
                                collection->mContentType, albumMemberIds(collection->mTree));
  }
  int result = ERROR_CODE_GENERAL_ERROR;
  switch (collection->mContentType) {
    case sdk::content::CONTENT_TYPE_MUSIC:
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
      result = downloadAlbumCollection(collection->mContentType, collection->mTree, folder, task);
      break;
    case sdk::content::CONTENT_TYPE_FILE:
      result = downloadFolderCollection(collection->mTree, folder, task);
      break;
    default:
      BW_ASSERT_NOT_REACHED("collections are made of albums and folders only");
      break;
  }
  // Whatever ended the walk, the members that arrived whole are put in place, flushed and
  // reported before the task's result.
  const int last = takeAllOutcomes(&batch);
  const int flushed = flushMembers();
  // The count the walk ended with is the last one reported.
  if (batch.progressHeld) fireOnProgress(task, task->mTotalSize.load(), task->mCompletedSize.load());
  if (result != ERROR_CODE_SUCCESS) return result;
  if (last != ERROR_CODE_SUCCESS) return last;
  if (flushed != ERROR_CODE_SUCCESS) return flushed;
  // Every member is in place: the walk's end is decided once against a cancel, as an
  // item's publication is (a cancel that comes later is too late).
  return claimPublish(task) ? ERROR_CODE_SUCCESS : ERROR_CODE_CANCELED;
}

bool DownloadManager::claimPublish(const DownloadTaskPtr& task) {
  if (mPublishHook) mPublishHook(task, PublishPoint::BeforeClaim);
  if (!task->claimPublish()) return false;
  if (mPublishHook) mPublishHook(task, PublishPoint::Claimed);
  return true;
}

int DownloadManager::flushMembers(bool wait) {
  MemberBatch* batch = tBatch;
  if (!batch) return ERROR_CODE_SUCCESS;
  const DownloadTaskPtr& task = batch->task;
  const bool flushed =
      batch->received.flush(wait, [this, &task](const std::string& itemId, const std::wstring& path) {
        fireOnItemCompleted(task, itemId, path);
      });
  return flushed ? ERROR_CODE_SUCCESS : ERROR_CODE_CANNOT_CREATE_FILE;
}

std::wstring DownloadManager::prepareTempFile(const DownloadTaskPtr& task, std::wstring* target,
                                              bool* fresh) {
  if (fresh) *fresh = false;
  if (target->empty()) *target = task->getFile();
  // A thumbnail's temporary file is in this device's own cache, and never resumed.
  if (task->mIsThumbnail) return ReceivedFile::thumbnailTempFor(*target);
  if (const MemberBatch* batch = batchOf(task);
      batch && !batch->namedTemps && !batch->freeTempFor.empty() && *target == batch->freeTempFor) {
    if (fresh) *fresh = true;
    return PartialFile::firstTempFile(*target);
  }
  return PartialFile::tempFileFor(*target, fresh);
}

// One call of executeDownload: the file it fetches, the names its bytes go under, and where
// they are once they have all arrived.
struct DownloadManager::Download {
  Download(const DownloadTaskPtr& t, const sdk::channel::CollectionObjectPtr& m, std::wstring* l)
      : task(t), member(m), landed(l) {}
  const DownloadTaskPtr& task;
  const sdk::channel::CollectionObjectPtr& member;
  std::wstring* const landed;
  // The walk whose publisher syncs the member and puts it in place while the walk goes on to
  // the next member; null for an item's file, a thumbnail, or a member outside a walk.
  MemberBatch* handTo = nullptr;
  std::wstring target;
  std::wstring temp;
  bool fresh = false;  // both names of temp were free (PartialFile::tempFileFor)
  // The member's bytes when they arrived in a file without a name, or in memory.
  std::shared_ptr<NamelessFile> nameless;
  std::optional<std::vector<char>> body;

  // The file of an item record (not a member): its publication is the task's result.
  bool itemFile() const { return isItemRecord(task) && !member; }
};

int DownloadManager::executeDownload(const std::string& url, const DownloadTaskPtr& task,
                                     const std::wstring& givenTarget, int64_t* delta,
                                     const sdk::channel::CollectionObjectPtr& member,
                                     std::wstring* landed) {
  if (LogMgr::minimumLevel() <= LOG_DEBUG) {
    LogMgr::debug(kTag, "execute download, save to: %s, task = [ %s ]",
                  WStringToString(givenTarget).c_str(), task->toString().c_str());
  }
  if (delta) *delta = 0;
  Download d(task, member, landed);
  if (const int r = chooseNames(d, givenTarget); r != ERROR_CODE_SUCCESS) return r;
  if (!task->mIsThumbnail) task->setMemberTempFile(d.temp);
  if (!task->mIsThumbnail && isItemRecord(task) && task->mTotalSize.load() == 0) {
    // Nothing to fetch: the empty file is put in place as any other.
    LogMgr::info(kTag, "download a empty file, task: %s", task->toString().c_str());
    PartialFile::remove(d.temp);
    if (!FileUtils::createEmptyFile(d.temp)) return ERROR_CODE_CANNOT_CREATE_FILE;
    return publish(d);
  }
  // Thumbnails are small and always fetched whole; files resume from their temporary file
  // when it holds the bytes of this very offer. Otherwise the name is claimed for this offer
  // before the first byte arrives, while the request is on its way.
  std::optional<int64_t> kept;
  std::function<void()> claim;
  if (!task->mIsThumbnail) {
    const OfferIdentity offer = offerOf(task, member);
    if (!d.fresh) kept = PartialFile::keptBytes(d.temp, offer);
    if (!kept) claim = [temp = d.temp, offer] { PartialFile::claim(temp, offer); };
  }
  const int64_t offset = kept.value_or(0);
  // An item that arrived whole in an earlier attempt of this task and is still whole in its
  // temporary file is put in place now; one whose bytes are gone is fetched again.
  if (task->mArrivedWhole.load() && d.itemFile()) {
    task->mArrivedWhole = false;
    if (kept && *kept == task->mTotalSize.load()) {
      LogMgr::info(kTag, "putting the whole download in place again: %s", task->toString().c_str());
      task->mCompletedSize = *kept;
      return publish(d);
    }
  }
  // A member's count starts from the members before it (where its walk left the task) plus
  // the bytes its partial file keeps: bytes of an earlier attempt that are not kept are
  // fetched again and must not be counted twice. The sender counts what it served from the
  // position the request names, so the request names this same count.
  int64_t completed = isItemRecord(task) ? offset : task->mCompletedSize.load();
  std::string request = url;
  if (member && !task->mIsThumbnail) {
    completed += offset;
    task->mCompletedSize = completed;
    request = positionedUrl(url, completed);
  }
  int64_t received = 0;
  const int result = fetch(d, request, offset, std::move(claim), &completed, &received);
  if (delta) *delta = received;
  return finish(d, result, completed, received);
}

int DownloadManager::chooseNames(Download& d, const std::wstring& givenTarget) {
  const DownloadTaskPtr& task = d.task;
  d.target = givenTarget.empty() ? task->getFile() : givenTarget;
  if (d.target.empty()) {
    LogMgr::error(kTag, "no local file for the download: %s", task->toString().c_str());
    return ERROR_CODE_CANNOT_CREATE_FILE;
  }
  if (!BW_ASSERT(task->mRecord, "a download task holds a record")) return ERROR_CODE_GENERAL_ERROR;
  d.handTo = d.member && !task->mIsThumbnail ? batchOf(task) : nullptr;
  d.temp = prepareTempFile(task, &d.target, &d.fresh);
  // A temporary name that meets the names of a member in hand (whose moves may still change
  // which names are free) is chosen again once those members are in place.
  if (d.handTo && !d.temp.empty() &&
      d.handTo->publisher.touches({d.temp, PartialFile::recordPath(d.temp)})) {
    if (const int r = takeAllOutcomes(d.handTo); r != ERROR_CODE_SUCCESS) return r;
    d.temp = prepareTempFile(task, &d.target, &d.fresh);
  }
  return d.temp.empty() ? ERROR_CODE_CANNOT_CREATE_FILE : ERROR_CODE_SUCCESS;
}

int DownloadManager::fetch(Download& d, const std::string& request, int64_t offset,
                           std::function<void()> claim, int64_t* completed, int64_t* received) {
  const DownloadTaskPtr& task = d.task;
  MemberBatch* const handTo = d.handTo;
  std::wstring downloadFile = d.temp;
  // A member of a walk with nothing at its temporary names may arrive in a file without a
  // name, named only once it is whole and flushed: no temporary name, no record of the offer
  // and no removal of either for each small member, and nothing left behind by a crash.
  int namelessFd = -1;
  const bool mayBeNameless = handTo && handTo->nameless && d.fresh;
  // A short body may be held in memory while the publisher writes it, within the bytes the walk
  // holds at most: where it would not fit, the walk waits for bodies in hand to be written.
  const bool mayBuffer = mayBeNameless && handTo->buffers;
  if (mayBuffer) {
    handTo->bodies->waitForRoom(kBufferedMemberBytes);
    d.body = handTo->bodies->take();
  }
  FileDownloadOptions options;
  options.syncOutput = handTo == nullptr;
  options.beforeOutput = std::move(claim);
  if (mayBeNameless) {
    options.nameless = &namelessFd;
    options.namelessMaxBytes = kNamelessMemberBytes;
  }
  if (mayBuffer) {
    options.buffered = &d.body;
    options.bufferedMaxBytes = kBufferedMemberBytes;
  }
  // (Only this member's first attempt: a retry means the walk did not go as expected.)
  if (handTo) options.nextUrl = std::exchange(handTo->nextUrl, {});
  int result = downloadWithFileDownloader(this, request, offset, completed, &downloadFile, task,
                                          received, std::move(options));
  if (handTo && !(result == ERROR_CODE_SUCCESS && (namelessFd >= 0 || d.body))) {
    handTo->namedTemps = true;
  }
  if (namelessFd >= 0) {
    d.nameless = std::make_shared<NamelessFile>(namelessFd);
    handTo->buffers = true;  // the file system makes files without a name here
  }
  if (d.itemFile() && !task->mIsThumbnail) task->mFetchedBytes += *received;
  // A task cancelled while its last bytes arrived publishes nothing.
  if (result == ERROR_CODE_SUCCESS && task->isCancelled()) result = ERROR_CODE_CANCELED;
  return result;
}

int DownloadManager::finish(Download& d, int result, int64_t completed, int64_t received) {
  const DownloadTaskPtr& task = d.task;
  if (result == ERROR_CODE_SUCCESS && !task->mIsThumbnail) {
    const bool complete = completed == task->mTotalSize.load() || isCollectionRecord(task) ||
                          task->mRecord->getContentType() == sdk::content::CONTENT_TYPE_CONTACT;
    if (!complete) {
      LogMgr::warn(kTag, "download ended short: %lld of %lld bytes, task = [ %s ]",
                   static_cast<long long>(completed),
                   static_cast<long long>(task->mTotalSize.load()), task->toString().c_str());
      result = ERROR_CODE_GENERAL_ERROR;
    } else {
      result = d.handTo ? handOver(d) : publish(d);
      // Every byte is here, but not under its name: the retry puts it in place from here.
      if (result == ERROR_CODE_CANNOT_CREATE_FILE && d.itemFile()) task->mArrivedWhole = true;
    }
    task->mCompletedSize = completed;
    if (isCollectionRecord(task)) reportProgress(task);
    return result;
  }
  if (result == ERROR_CODE_SUCCESS) {  // thumbnail
    if (received <= 0) {
      LogMgr::warn(kTag, "receive thumbnail file size is zero, will delete it");
      FileUtils::removeFile(d.temp);
      return ERROR_CODE_FILE_NOT_FOUND;
    }
    // (The downloader flushed it: FileDownloadOptions::syncOutput.)
    return ReceivedFile::placeThumbnail(d.temp, d.target, ReceivedFile::Bytes::Flushed);
  }
  if (task->mIsThumbnail) {
    // A thumbnail is never resumed: what arrived of it is of no use.
    FileUtils::removeFile(d.temp);
  } else {
    task->mCompletedSize = completed;
  }
  return result;
}

int DownloadManager::handOver(Download& d) {
  MemberBatch* const handTo = d.handTo;
  // Outcomes are taken in the members' order, the oldest first when the publisher is
  // full; a failure ends the walk here (this member's bytes stay for a resume).
  if (const int before = takeDoneOutcomes(handTo); before != ERROR_CODE_SUCCESS) return before;
  while (handTo->publisher.full()) {
    if (const int before = takeOutcome(handTo); before != ERROR_CODE_SUCCESS) return before;
  }
  const sdk::channel::CollectionObjectPtr& member = d.member;
  if (d.body) {
    handTo->publisher.hand(
        namesOf(d.target, d.temp),
        publishBufferedStep(std::make_shared<std::vector<char>>(std::move(*d.body)),
                            handTo->bodies, d.target, member->mLastModified, member->mId));
  } else {
    handTo->publisher.hand(
        namesOf(d.target, d.temp),
        d.nameless ? publishNamelessStep(std::move(d.nameless), d.target, member->mLastModified,
                                         member->mId)
                   : publishStep(d.temp, d.target, member->mLastModified, member->mId));
  }
  handTo->handedOver = true;
  return ERROR_CODE_SUCCESS;
}

int DownloadManager::publish(Download& d) {
  const DownloadTaskPtr& task = d.task;
  // An item's file appears under its final name only when no cancel came first; once
  // claimed, a cancel is too late and the file is the record's result.
  if (d.itemFile() && !claimPublish(task)) {
    LogMgr::info(kTag, "cancelled before it was put in place: %s", task->toString().c_str());
    return ERROR_CODE_CANCELED;
  }
  // A member carries its modification time when it appears under its name: the walk
  // takes a file with the member's time as already received, so a member published
  // without it (the receiver stopped in between) would be fetched again as a second copy.
  // A member of the walk leaves its folder's flush to the batch; the downloader flushed
  // the bytes (FileDownloadOptions::syncOutput).
  MemberBatch* batch = d.member ? batchOf(task) : nullptr;
  int result = ERROR_CODE_SUCCESS;
  const std::wstring path = ReceivedFile::publish(
      d.temp, d.target, d.member ? d.member->mLastModified : 0, ReceivedFile::Bytes::Flushed,
      batch ? ReceivedFile::Folder::Deferred : ReceivedFile::Folder::FlushNow, &result);
  if (path.empty()) {
    LogMgr::error(kTag, "cannot move the download into place: %s", task->toString().c_str());
    if (d.itemFile()) task->releasePublish();
    return result;
  }
  if (batch) batch->received.addFolderOf(path);
  if (d.itemFile()) task->setFile(path);
  if (d.landed) *d.landed = path;
  return ERROR_CODE_SUCCESS;
}

int DownloadManager::downloadAlbumCollection(sdk::content::ContentType type,
                                             const sdk::channel::CollectionObjectPtr& root,
                                             const std::wstring& folder,
                                             const DownloadTaskPtr& task) {
  if (const int r = makeFolder(folder, task); r != ERROR_CODE_SUCCESS) return r;
  if (!root) return ERROR_CODE_SUCCESS;
  return downloadMembers(type, root->getChildren(), folder, task);
}

int DownloadManager::downloadFolderCollection(const sdk::channel::CollectionObjectPtr& node,
                                              const std::wstring& folder,
                                              const DownloadTaskPtr& task) {
  if (const int r = makeFolder(folder, task); r != ERROR_CODE_SUCCESS) return r;
  if (!node) return ERROR_CODE_SUCCESS;
  return downloadMembers(sdk::content::CONTENT_TYPE_FILE, node->getChildren(), folder, task);
}

int DownloadManager::downloadMembers(sdk::content::ContentType type,
                                     const std::list<sdk::channel::CollectionObjectPtr>& children,
                                     const std::wstring& folder, const DownloadTaskPtr& task) {
  // A folder's sub-folders are walked as folders; an album holds items only.
  const bool folderWalk = type == sdk::content::CONTENT_TYPE_FILE;
  auto isMember = [folderWalk](const sdk::channel::CollectionObjectPtr& child) {
    return !folderWalk || !child->mIsCollection;
  };
  auto pathOf = [&folder](const sdk::channel::CollectionObjectPtr& child) {
    return FileUtils::combinePath(
        folder,
        sdk::common::toSafeFileName(child->mName, L"unnamed", sdk::common::kMaxReceivedNameBytes));
  };
  MemberBatch* const batch = batchOf(task);
  // (Every member here lies in this one folder.)
  const bool madeHere =
      batch && !children.empty() && inMadeFolder(batch, pathOf(children.front()));
  // In a folder the walk made, no temporary name is taken but by the walk itself: by a name it
  // gave a member or a sub-folder, or by a download that kept its bytes under a temporary name
  // (MemberBatch::namedTemps). With no such name among the children, a member's first
  // temporary name needs no look at the disk.
  const bool plainNames =
      madeHere && std::none_of(children.begin(), children.end(), [&](const auto& child) {
        return PartialFile::mayNameTemporary(pathOf(child));
      });
  int failure = ERROR_CODE_SUCCESS;
  for (auto it = children.begin(); it != children.end(); ++it) {
    const sdk::channel::CollectionObjectPtr& child = *it;
    if (task->isCancelled()) return ERROR_CODE_CANCELED;
    const std::wstring path = pathOf(child);
    if (!isMember(child)) {
      const int r = downloadFolderCollection(child, path, task);
      if (r == ERROR_CODE_NOT_ENOUGH_SPACE || r == ERROR_CODE_CANCELED) return r;
      // Other sub-folder failures do not stop the walk, but the folder is not complete.
      if (r != ERROR_CODE_SUCCESS && failure == ERROR_CODE_SUCCESS) failure = r;
      continue;
    }
    // The next member is asked for as soon as this one's body is whole when the walk knows
    // it fetches that one next, from its start: a member of this folder, new to this walk, in
    // a folder the walk made (nothing of it can be on the disk). A member after that one is
    // required too: the sender takes a member it served whole as sent, and the walk's last
    // member is never asked for by a request the walk may leave unread.
    if (batch) {
      batch->nextUrl.clear();
      const auto next = std::next(it);
      const bool twoMore = next != children.end() && std::next(next) != children.end();
      if (madeHere && twoMore && isMember(*next) && isMember(*std::next(next)) &&
          (*next)->mId != child->mId && batch->receivedBefore.count((*next)->mId) == 0) {
        batch->nextUrl = memberUrl(task, type, *next);
      }
    }
    if (batch) batch->freeTempFor = plainNames ? path : std::wstring();
    // (A member gets its time before it appears under its name.)
    const int r = downloadItem(type, child, path, task);
    if (r != ERROR_CODE_SUCCESS) return r;
  }
  return failure;
}

int DownloadManager::downloadItem(sdk::content::ContentType type,
                                  const sdk::channel::CollectionObjectPtr& node,
                                  const std::wstring& path, const DownloadTaskPtr& task,
                                  std::wstring* landed) {
  std::wstring stored = path;
  if (landed) *landed = path;
  // Reports the member as received: at once, or in the walk's batch after its folder's
  // flush (in order with the members before it).
  auto completed = [&](const std::wstring& where) -> int {
    MemberBatch* batch = batchOf(task);
    if (!batch) {
      fireOnItemCompleted(task, node->mId, where);
      return ERROR_CODE_SUCCESS;
    }
    // The members in the publisher's hand come before this one.
    if (const int r = takeAllOutcomes(batch); r != ERROR_CODE_SUCCESS) return r;
    batch->received.add(node->mId, where);
    return batch->due() ? flushMembers(/*wait=*/false) : ERROR_CODE_SUCCESS;
  };
  auto present = [&](int64_t size) -> int {
    const int64_t before = task->mCompletedSize.load();
    if (BW_ASSERT(size <= 0 || before <= std::numeric_limits<int64_t>::max() - size,
                  "the bytes done of a task fit its counter")) {
      task->mCompletedSize = before + size;
    }
    reportProgress(task);
    return completed(path.empty() ? task->getFile() : path);
  };

  MemberBatch* const batch = batchOf(task);
  // A member whose names meet those of one in hand (the same target, or a target that is the
  // other's temporary file) would share its files or take its name as present: the members
  // in hand are put in place first, as if the walk had waited for each.
  if (batch && batch->publisher.touches(namesOf(path))) {
    if (const int r = takeAllOutcomes(batch); r != ERROR_CODE_SUCCESS) return r;
  }
  // Only in a folder that continues an interrupted receive of this very offer (same sender,
  // folder, size and newest time) is a member taken as received: the file under its name,
  // with its time, arrived then. Anywhere else a file of that name is someone else's: the
  // member lands beside it.
  if (task->mFileExists && node->mLastModified != 0 && !inMadeFolder(batch, path) &&
      FileUtils::exists(path)) {
    const int64_t local = FileUtils::getLastModifiedTime(path);
    LogMgr::debug(kTag, "file exist, remote and local modified time is:%lld/%lld",
                  static_cast<long long>(node->mLastModified), static_cast<long long>(local));
    if (node->mLastModified == local) return present(FileUtils::getFileSize(path));
  }
  if (batch && batch->receivedBefore.count(node->mId) != 0) return present(0);

  // Each attempt counts this member's bytes afresh from here (see executeDownload).
  const int64_t before = task->mCompletedSize.load();
  int result = ERROR_CODE_GENERAL_ERROR;
  for (int count = 0;;) {
    task->mCompletedSize = before;
    if (!fireOnPrepare(task)) {
      task->log(LOG_DEBUG, kTag, "downloadItem, update TaskInfo failed");
      result = ERROR_CODE_GENERAL_ERROR;
      break;
    }
    const std::string url = memberUrl(task, type, node);
    LogMgr::debug(kTag, "downloadItem: url = %s", url.c_str());
    int64_t delta = 0;
    if (batch) batch->handedOver = false;
    result = executeDownload(url, task, path, &delta, node, &stored);
    if (task->mIsThumbnail) break;
    if (result != ERROR_CODE_SUCCESS) {
      LogMgr::debug(kTag, "downloadItem failed: result = %s, retry = %d, task = [ %s ]",
                    sdk::channel::errorCodeToString(result), count, task->toString().c_str());
    }
    if (result == ERROR_CODE_SUCCESS || result == ERROR_CODE_BAD_FILE ||
        result == ERROR_CODE_CANCELED || result == ERROR_CODE_NOT_ENOUGH_SPACE ||
        result == ERROR_CODE_CANNOT_CREATE_FILE || result == ERROR_CODE_URL_FORMAT_ERROR) {
      break;
    }
    if (delta > kProgressBytes) count = 0;
    task->sleep(mMemberRetryDelayMs.load());
    if (task->isCancelled()) {
      result = ERROR_CODE_CANCELED;
      break;
    }
    if (++count >= kMemberAttempts) break;
  }
  if (result == ERROR_CODE_SUCCESS && batch) batch->receivedBefore.insert(node->mId);
  // Only a member that arrived whole is reported as received, where it was stored; one in
  // the publisher's hand is reported once it is in place.
  if (result == ERROR_CODE_SUCCESS && batch && batch->handedOver) {
    batch->handedOver = false;
  } else if (result == ERROR_CODE_SUCCESS) {
    if (landed) *landed = stored;
    result = completed(stored);
  }
  return result;
}

void DownloadManager::reportProgress(const DownloadTaskPtr& task) {
  const int64_t total = task->mTotalSize.load();
  const int64_t completed = task->mCompletedSize.load();
  MemberBatch* batch = batchOf(task);
  if (!batch) {
    fireOnProgress(task, total, completed);
    return;
  }
  batch->progressHeld = !batch->progress.shouldReport(completed) && completed < total;
  if (!batch->progressHeld) {
    fireOnProgress(task, total, completed);
    batch->progress.reported(completed);
  }
  // A long member does not hold back the report of those before it. (A flush that fails
  // here leaves them unreported; the walk's own flush reports the failure.)
  if (batch->due()) flushMembers(/*wait=*/false);
}

std::string DownloadManager::positionedUrl(const std::string& memberUrl, int64_t position) {
  return memberUrl + "&position=" + std::to_string(position);
}

int DownloadManager::checkUrl(const std::string& url, std::string* host, std::string* port,
                              std::string* path) {
  constexpr std::size_t kSchemeLength = 7;
  auto refuse = [&url] {
    LogMgr::error(kTag, "Url format error: %s", url.c_str());
    return ERROR_CODE_URL_FORMAT_ERROR;
  };
  if (url.size() <= kSchemeLength) return refuse();
  const std::size_t colon = url.find(':', kSchemeLength);
  const std::size_t slash = url.find('/', kSchemeLength);
  if (!BW_ASSERT(slash != std::string::npos, "a download URL has a path")) {
    return refuse();
  }
  if (colon == std::string::npos || colon > slash) return refuse();
  const std::string h = url.substr(kSchemeLength, colon - kSchemeLength);
  const std::string p = url.substr(colon + 1, slash - colon - 1);
  const std::string rest = url.substr(slash);
  BW_ASSERT(!sdk::common::isBlank(h) && !sdk::common::isBlank(p) && !sdk::common::isBlank(rest),
            "a download URL has a host, a port and a path");
  if (h.empty() || p.empty() || rest.empty()) return refuse();
  if (host) *host = h;
  if (port) *port = p;
  if (path) *path = rest;
  return ERROR_CODE_SUCCESS;
}

}  // namespace sdk::tasks
