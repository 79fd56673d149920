// The order the multipeer service's downloads run in: one file download (and one thumbnail
// beside it) at a time, in the order the records came; their progress, the watch that gives
// up a stalled one, and their return to waiting when the sender's stream goes or comes back.
#include <algorithm>
#include <functional>
#include <vector>

#include "app/foundation/utils/BWUtils.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadTask.h"

using airdrop_receiving::isFinal;
using airdrop_receiving::kTag;
using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;

// --- scheduling -----------------------------------------------------------------------------

Json::Value BWAirDropService::fileMessage(int type, const ShareRecordPtr& record,
                                          const ADFileDownloader& file, bool thumbnail,
                                          std::int32_t n) {
  // serveRequest at the other end drops a message that lacks recordId, contentType, contentId,
  // isThumbnail, offset or objId, or has one in another JSON type, so the keys and types here must
  // match what it reads.
  Json::Value message(Json::objectValue);
  message["type"] = type;
  message["contentId"] = file.contentId;
  message["recordId"] = record->mShareId;
  message["contentType"] = BWUtils::contentTypeToNSString(record->getContentType());
  message["isThumbnail"] = thumbnail;
  message["offset"] = static_cast<Json::Int64>(file.offset);
  message["size"] = static_cast<Json::Int64>(file.totalLength);
  // The bare counter travels, not the stream's object id: both ends put it through objIdFor(n,
  // true), so the sender's object gets the id this downloader was made with.
  message["objId"] = n;
  return message;
}

// Choices are made and the slots claimed under mLock; whatever touches a stream or listener is
// queued and run after the lock is let go. Several of the queued actions lock mLock themselves,
// and it is not recursive, so running one inside the walk would deadlock.
void BWAirDropService::schedduleTask() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mDonwloadingThumbnail && mDownloadingRow) return;
    // Tasks that are done and hold nothing are let go: the walk stays as long as the work left.
    std::erase_if(mDownloadTasks, [](const auto& task) {
      // A final record whose download still runs stays listed, so that stopAllTaskFor can still
      // find the task and free its slot.
      return isFinal(task->shareRecord) && !task->fileRunning && !task->thumbnailRunning;
    });
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      auto user = task->receiver();
      auto stream = airDropStreamOf(user);
      // A task whose sender has no live stream is passed over, not removed: it holds up nobody
      // behind it and is looked at again on the next call.
      if (!stream || stream->tornDown()) continue;
      auto request = [&](const ADFileDownloader& d, int type, bool thumbnail, std::int32_t n) {
        const std::string text = jsonText(fileMessage(type, record, d, thumbnail, n));
        return std::vector<std::uint8_t>(text.begin(), text.end());
      };
      // Status 0 means not asked for yet. It turns 1 only when a downloader was made, so a null
      // one is tried again on a later walk, and stopAllTaskFor sets it back to 0.
      if (!mDonwloadingThumbnail && task->thumbnialStatus == 0 &&
          record->mRecordType == sdk::channel::kRecordTypeItem &&
          record->getStatus() != sdk::channel::STATUS_FAILED) {
        const std::int32_t n = airDropNextCounter();
        auto downloader = task->doDwonload(true, objIdFor(n, true), mOptions.history.get());
        if (downloader) {
          mDonwloadingThumbnail = true;
          task->thumbnailRunning = true;
          task->thumbnialStatus = 1;
          task->currentThumbnail = downloader;
          downloader->stream = stream;
          auto data = request(*downloader, kTypeRequest, true, n);
          actions.push_back([this, task, stream, downloader, data] {
            // The stream gets the downloader before the request goes out; the other way round, the
            // answer could arrive for an object the stream does not know.
            stream->receiveObject(downloader);
            stream->sendData(data);
            watchDownload(task, downloader, downloader->receivedLength());
          });
        }
      }
      const auto status = record->getStatus();
      // A folder keeps TRANSFERRING from one member to the next, so that status must pass as well
      // as NEW. The loop repeats only past folder members that are already here: with the first
      // two of five present, two passes queue notices and the third starts a download.
      while (!mDownloadingRow &&
             (status == sdk::channel::STATUS_NEW || status == sdk::channel::STATUS_TRANSFERRING) &&
             !isFinal(record)) {
        const std::int32_t n = airDropNextCounter();
        auto downloader = task->doDwonload(false, objIdFor(n, true), mOptions.history.get());
        if (!downloader) break;
        auto data = request(*downloader, kTypeRequest, false, n);
        if (downloader->bExist) {
          task->prepareNextItem();
          // This notice replaces the request built above. The sender's itemExists counts its size
          // as served from 0 to the end, so no bytes follow. It still describes the present item,
          // because it is built from the downloader and not from the task that has just moved on.
          data = request(*downloader, kTypeExists, false, n);
          actions.push_back([stream, data] { stream->sendData(data); });
          if (record->mRecordType == sdk::channel::kRecordTypeCollection) {
            // Read after prepareNextItem, when the index is already past this member: for the
            // third of three, 3 >= 3 holds.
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
                // mFiling is taken first and mLock inside it, here and in the refusal for lack of
                // room. Taking them in the opposite order elsewhere could deadlock.
                std::lock_guard<std::recursive_mutex> filing(mFiling);
                if (!reportMembersLocked(*task)) {
                  std::lock_guard<std::mutex> claim(mLock);
                  // The test and the change share one hold of mLock, so whoever makes the status
                  // final is the one to report the end. If a cancel got there first, the flag
                  // stays false and no second result goes out.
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
                completeFolder(*task);
                finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
              }
            });
            // The record turns completed only when the action above runs, after this walk, so
            // isFinal cannot end the loop yet; without the break the next pass would go on beyond
            // the last member.
            if (last) break;
          } else {
            record->setStatus(sdk::channel::STATUS_COMPLETED);
            if (auto item = record->getItem()) {
              // No download follows to supply a path, so the item is pointed at the file already
              // here before finishReceived is called.
              item->setFilePath(sdk::common::StringToWString(downloader->suggestPath));
            }
            actions.push_back([this, record] {
              finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
            });
            break;
          }
          continue;
        }
        if (!task->roomFor(*downloader)) {
          // Refused before its first byte, as a download over the network is: the disk is not
          // filled, and the partial file (if any) stays for a resume once there is room. The
          // members that arrived before are reported before the record fails.
          actions.push_back([this, task, record] {
            bool failed = false;
            {
              std::lock_guard<std::recursive_mutex> filing(mFiling);
              // The result is not needed here, as the record fails whether or not the earlier
              // members could be reported.
              reportMembersLocked(*task);
              std::lock_guard<std::mutex> claim(mLock);
              failed = !isFinal(record);
              if (failed) record->setStatus(sdk::channel::STATUS_FAILED);
            }
            if (failed) failReceived(*task, sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE);
          });
          // The file slot is still free, so a later task in the list may start its download in
          // this same walk.
          break;
        }
        mDownloadingRow = true;
        task->fileRunning = true;
        task->current = downloader;
        // The task refers to its downloader only weakly; this copy of the path remains when the
        // downloader is gone.
        task->lastTempPath = downloader->tmpPath;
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
      // Only the sum is read under the lock; the listener is called without it and may call back
      // into the service.
      done = task.downloadSize;
    }
    // The folder's figure runs on from member to member: it is the one stepped through.
    done += reader.receivedLength();
    if (!progressDue(done, record->getTotalSize())) return;
    mOptions.receiveListener->onReceiveProgress(record, record->getTotalSize(), done);
  } else {
    const int64_t done = reader.receivedLength();
    // progressDue thins the reports to about one for each kProgressStep, plus the end. With a step
    // of 100 and pieces of at most 10, going from 95 to 105 reports, since 105 % 100 is below 10,
    // while 115 does not.
    if (!progressDue(done, reader.totalLength)) return;
    mOptions.receiveListener->onReceiveProgress(record, reader.totalLength, done);
  }
}

// A chain of single timers, each comparing the length with the one seen when it was set. Seen 4096
// and now 8192: set again with 8192; still 8192 at the next check: given up. A download that stops
// midway therefore ends between one and two periods after its last byte.
void BWAirDropService::watchDownload(const std::weak_ptr<BWDownloadTask>& weakTask,
                                     const std::weak_ptr<ADFileDownloader>& weakReader,
                                     int64_t seen) {
  // Weak references throughout, so a waiting timer keeps neither the service, the task nor the
  // downloader alive.
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  mOptions.after(mOptions.stalledDownload, [weak, weakTask, weakReader, seen] {
    auto self = weak.lock();
    auto task = weakTask.lock();
    auto reader = weakReader.lock();
    if (!self || !task || !reader) return;
    {
      std::lock_guard<std::mutex> lock(self->mLock);
      // The running flag alone would not do: the task may have gone on to another downloader,
      // which has its own watch. This timer then ends without a trace.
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

// --- a sender's stream gone or back ---------------------------------------------------------

void BWAirDropService::stopAllTaskFor(const BWUserInfoPtr& user) {
  // Downloaders are gathered under mLock and cancelled after it. Freed slots are not filled again
  // here; the caller does that with schedduleTask, as streamReestablished does.
  std::vector<std::pair<std::shared_ptr<ADStream>, std::shared_ptr<ADFileDownloader>>> drop;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      // Users are compared by pointer, so tasks under an earlier user object of the same device
      // are not touched; streamReestablished stops those separately.
      if (task->receiver() != user) continue;
      if (task->thumbnailRunning) {
        // The task's flag and the service's slot are cleared together. A slot left taken would
        // keep every later thumbnail from starting.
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
      // With these empty and the flags down, a watchDownload timer still waiting finds its
      // downloader no longer held and stops.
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
      // Looks for tasks of the same device, by its nearby id, that still hang on an earlier peer
      // object; those already on the new one need no move.
      if (!task->peer || task->peer == peer) continue;
      const auto& id = task->peer->nearbyPeerID();
      if (!id || id != peer->nearbyPeerID()) continue;
      if (auto old = task->receiver()) {
        // Several tasks can share one receiver, which needs stopping only once.
        if (std::find(previous.begin(), previous.end(), old) == previous.end()) {
          previous.push_back(old);
        }
      }
    }
  }
  for (const auto& old : previous) {
    // Runs outside mLock, which stopAllTaskFor takes itself. The tasks let go of their downloaders
    // before the old stream is told of its end, and the old peer's stream entry is emptied last.
    stopAllTaskFor(old);
    if (auto stream = airDropStreamOf(old)) stream->notifyDestory();
    if (auto oldPeer = old->peer()) oldPeer->setInfo(ADPeer::kStreamKey, std::any());
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (task->peer && task->peer != peer && task->peer->nearbyPeerID() == peer->nearbyPeerID()) {
        // Moved only after the stop above, which finds the tasks by their old receiver.
        task->peer = peer;
      }
    }
  }
  stopAllTaskFor(user);
  // Comes last, when the tasks are waiting again and point at the new peer, so their requests go
  // out on its stream.
  schedduleTask();
}
