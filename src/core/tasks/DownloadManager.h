// The scheduler assembled for downloads: a DownloadTaskQueue decides what runs, the
// manager itself executes each task, and the listener (the share channel) prepares tasks
// and decides about retries of whole tasks.
//
// Each file is downloaded into its target with ".tmp" appended (thumbnails too), or, when
// a file that is not ours holds that name, with ".1.tmp", ".2.tmp", ... (PartialFile). A
// file resumes from its temporary file after an interruption only when the record kept
// beside it names the same offer; otherwise it starts from its first byte. A member of an
// album or folder walk with nothing at its temporary names arrives instead, when the store
// can name such files and its body is at most 8 MiB, in a file without a name in its folder:
// no temporary name and no record are made for it, and one cut short is fetched again whole.
// Once one member of the walk has arrived so, the next ones of at most 1 MiB are read into
// memory and the publisher writes each into such a file (made a few at a time for the
// folder: the first file made after a flush waits on the disk, those made right after it do
// not; the ones left when the walk moves on are closed unnamed and leave nothing): the walk
// asks for the next member as soon as a body is whole; where the walk knows its next member
// (one of the same folder, new to the walk, in a folder it made, with another member after
// it), that member's request goes out on the connection opened ahead the moment the body
// before is whole, and the sender answers it while the walk hands the member over (still one
// download on the wire at a time).
// The bodies the walk holds in memory and not yet written stay within 8 MiB: beyond that it
// waits for them to be written (a slow disk holds the requests back). In a folder the walk
// made, a member's first temporary name is taken without a look at the disk while no name
// there could be a temporary file's. Nothing of a body held in memory is on the disk until it
// is written, flushed and named.
// A file whose whole body has arrived is put in place by the received-files store, at
// its target or, when that name is taken, at the next free numbered name: a received
// file never replaces another (a thumbnail, this device's own cache of a picture, keeps the
// one already there: ReceivedFile::placeThumbnail).
// Album and folder members are tried up to 3 times in a row without progress. Events
// reach the listener on the job's thread, in order.
//
// In a collection walk each member whose bytes have all arrived goes to the walk's
// publisher (MemberPublisher), which syncs it, gives it its time and moves (or names) it into
// place while the walk downloads the next member; many members are synced at once (their flushes
// share the journal's commits), and each joins its batch as soon as it is in place. The folders
// members land in are flushed once per batch of members (every few dozen members or
// milliseconds, and when the walk ends), beside the walk; a member is reported as received
// only once it is synced, in place and its folder flushed (MemberReports, which the multipeer
// transport's downloads report through too), so that no crash can lose a member that was
// reported or publish one shorter than it was sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/channel/share/IShareHistory.h"
#include "core/channel/share/ShareCollection.h"
#include "core/tasks/DownloadTask.h"
#include "core/tasks/DownloadTaskQueue.h"
#include "core/tasks/TaskScheduler.h"

namespace sdk::tasks {

class DownloadManager : public TaskScheduler,
                        public ITaskExecutor,
                        public std::enable_shared_from_this<DownloadManager> {
 public:
  explicit DownloadManager(const sdk::channel::IShareHistoryPtr& history);
  ~DownloadManager() override;

  // Runs one download task (after its retry wait); a result of ErrorCode.
  int execute(const TaskPtr& task) override;

  // Downloads one file to the target (empty: the task's file); delta receives the body
  // bytes of this call. member: the album or folder member downloaded (null for the file
  // of an item record). landed, when given, receives the path the file was put at; for
  // an item record the task's file becomes that path too. A member's URL gets its
  // position here: the task's count so far plus the bytes its partial file keeps.
  int executeDownload(const std::string& url, const DownloadTaskPtr& task,
                      const std::wstring& target, int64_t* delta,
                      const sdk::channel::CollectionObjectPtr& member = nullptr,
                      std::wstring* landed = nullptr);
  // The temporary path for the target (replaced by the task's file when empty): the
  // target with ".tmp", or the next free name of ours (PartialFile::tempFileFor); empty
  // when none is left. `fresh`: both its names were free (PartialFile::tempFileFor).
  std::wstring prepareTempFile(const DownloadTaskPtr& task, std::wstring* target,
                               bool* fresh = nullptr);
  int downloadAlbumCollection(sdk::content::ContentType type,
                              const sdk::channel::CollectionObjectPtr& root,
                              const std::wstring& folder, const DownloadTaskPtr& task);
  int downloadFolderCollection(const sdk::channel::CollectionObjectPtr& node,
                               const std::wstring& folder, const DownloadTaskPtr& task);
  // The members of one folder (or album) of a walk, in order, each of `type` (a folder's
  // sub-folders walked by downloadFolderCollection). The failure that ends the walk, else
  // the first failure of a sub-folder, else ERROR_CODE_SUCCESS.
  int downloadMembers(sdk::content::ContentType type,
                      const std::list<sdk::channel::CollectionObjectPtr>& children,
                      const std::wstring& folder, const DownloadTaskPtr& task);
  // One member to path; landed, when given, receives where it is stored (path, or the free
  // name it was put at when path was taken by another file).
  int downloadItem(sdk::content::ContentType type, const sdk::channel::CollectionObjectPtr& node,
                   const std::wstring& path, const DownloadTaskPtr& task,
                   std::wstring* landed = nullptr);
  // fireOnProgress with the task's total and completed counts.
  void reportProgress(const DownloadTaskPtr& task);
  // Members held back in a collection walk: their folders are flushed, then their
  // completions reported (MemberReports::flush). ERROR_CODE_SUCCESS, or
  // ERROR_CODE_CANNOT_CREATE_FILE when a folder could not be flushed (its members, and every
  // member after them, are then not reported as received).
  int flushMembers(bool wait = true);

  // -1 for "http://host:port/path..." with host, port and path all non-empty; 102
  // otherwise (also without a ":" after the scheme, or a text too short). Never throws.
  static int checkUrl(const std::string& url, std::string* host, std::string* port,
                      std::string* path);
  // A member's URL with its position: the bytes of the walk before it (the sender counts
  // what it serves from there).
  static std::string positionedUrl(const std::string& memberUrl, int64_t position);

  // Pause between the attempts of one album or folder member (1000 ms by default).
  void setMemberRetryDelayMs(int milliseconds) { mMemberRetryDelayMs = milliseconds; }

  DownloadTaskQueue& queue() { return *mQueue; }

  // Where a download stands when its result is decided: all its bytes are in and the
  // decision between a cancel and the publication is about to be taken, or it has just
  // been taken for the publication (the file is not in place yet).
  enum class PublishPoint { BeforeClaim, Claimed };
  // Called on the download's thread at each point, for an item's file and for the end of an
  // album or folder walk (tests hold a download there to order a cancel against it). Set
  // before any download runs.
  void setPublishHook(std::function<void(const DownloadTaskPtr&, PublishPoint)> hook) {
    mPublishHook = std::move(hook);
  }

 protected:
  std::shared_ptr<void> keepAlive() override;

 private:
  // The steps of executeDownload (one call's state is a Download): the target and its
  // temporary name; the bytes fetched from the request's offset (claim runs before the first
  // is written); the result decided once they are in (put in place, handed to the walk's
  // publisher, or refused when short).
  struct Download;
  int chooseNames(Download& d, const std::wstring& givenTarget);
  int fetch(Download& d, const std::string& request, int64_t offset, std::function<void()> claim,
            int64_t* completed, int64_t* received);
  int finish(Download& d, int result, int64_t completed, int64_t received);
  // A walk's member whose bytes are all in goes to the publisher, which puts it in place.
  int handOver(Download& d);
  // Puts the finished temporary file in place and tells where it went.
  int publish(Download& d);
  // The decision between a cancel and the publication of the task's result (see
  // Task::claimPublish), with the hook's two points around it.
  bool claimPublish(const DownloadTaskPtr& task);
  std::unique_ptr<DownloadTaskQueue> mQueue;
  sdk::channel::IShareHistoryPtr mHistory;
  std::atomic<int> mMemberRetryDelayMs{1000};
  std::function<void(const DownloadTaskPtr&, PublishPoint)> mPublishHook;
};

using DownloadManagerPtr = std::shared_ptr<DownloadManager>;

}  // namespace sdk::tasks
