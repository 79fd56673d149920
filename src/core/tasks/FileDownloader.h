// The core does not speak HTTP itself: each single file of a download goes through the
// application's file downloader, installed here as a factory. One downloader is made
// per file and per attempt and used in this order on the download job's thread:
// prepareDownload, startDownload, waitingDownloadComplete, then taskComplete and
// deltaSize.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tasks/DownloadTask.h"

namespace sdk::tasks {

class DownloadManager;

class IFileDownloader {
 public:
  virtual ~IFileDownloader() = default;
  // -1 when ready, 102 for a malformed URL. fileComplete: bytes already in the output
  // file (the request asks for the rest when positive); taskComplete and deltaSize are
  // read here as starting values; the progress callback is called for item files as
  // the body arrives.
  virtual int prepareDownload(const std::string& url, int64_t fileComplete,
                              const int64_t* taskComplete, const std::wstring* tempFile,
                              const DownloadTaskPtr& task, const int64_t* deltaSize,
                              std::function<void()> reportProgress) = 0;
  // -1 when the connection attempt has begun; otherwise the download has ended already.
  virtual int startDownload() = 0;
  // Blocks until the download has ended and returns its ErrorCode result: -1 finished
  // (the whole body arrived), 0 not started, 1 time-out or unusable reply, 4 the file on
  // disk does not fit the reply, 5 not found, 6 connection failed or closed early,
  // 7 the file could not be written, 8 cancelled, 12 the file could not be opened.
  virtual int waitingDownloadComplete() = 0;
  // Starting values plus the body bytes written by this download.
  virtual int64_t taskComplete() const = 0;
  virtual int64_t deltaSize() const = 0;
  // Called before startDownload: the output file is closed at the end without being
  // flushed to the disk, the caller flushes it (by default the downloader does).
  virtual void leaveSyncToCaller() {}
  // Called before startDownload with a step that must run once before the first byte of the
  // output file is written (and before the file is created): a downloader may run it while
  // its request is on the way, so that the step's disk work overlaps the wait for the reply.
  // False when it does not take the step; the caller then runs it before the start.
  virtual bool runBeforeOutput(std::function<void()> step) {
    (void)step;
    return false;
  }
  // Called before startDownload, after leaveSyncToCaller, for a download that keeps nothing of
  // an earlier one: when the reply's body is at most maxBytes, the output may be a file without
  // a name in the output's folder instead of the temporary file. No name is claimed for it (the
  // step before the output does not run), and a download cut short leaves nothing behind; a
  // longer body goes to the temporary file, which a later download may resume. False when the
  // downloader does not make such files.
  virtual bool allowNamelessOutput(int64_t maxBytes) {
    (void)maxBytes;
    return false;
  }
  // After a download that ended with -1 into a file without a name: its descriptor, now the
  // caller's (the file not flushed); -1 when the output was the temporary file.
  virtual int takeNamelessOutput() { return -1; }
  // Called before startDownload, after allowNamelessOutput: when the reply's body is at most
  // maxBytes, it is kept in memory instead of any file (none is made, no name claimed, a
  // download cut short leaves nothing); a longer body goes where allowNamelessOutput says.
  // `storage`: a buffer to keep it in (its capacity reused). False when the downloader does
  // not keep bodies in memory.
  virtual bool allowBufferedOutput(int64_t maxBytes, std::vector<char> storage) {
    (void)maxBytes;
    (void)storage;
    return false;
  }
  // After a download that ended with -1 with its body kept in memory: that body, now the
  // caller's; nullopt when the body went to a file.
  virtual std::optional<std::vector<char>> takeBufferedOutput() { return std::nullopt; }
  // Called before startDownload by a collection walk that knows its next download: that one
  // asks for nextUrl plus the position this download ends at (DownloadManager::positionedUrl),
  // from its start. Once this body has arrived whole, a downloader may send that request
  // ahead, so that the sender answers it while this member is handed over; the next download
  // uses that reply only when its own request is the same. False when it does not.
  virtual bool sendNextAhead(const std::string& nextUrl) {
    (void)nextUrl;
    return false;
  }
};

using FileDownloaderFactory = std::function<std::unique_ptr<IFileDownloader>()>;

// Installed by the application (null uninstalls; downloads then fail with 0).
void setFileDownloaderFactory(FileDownloaderFactory factory);

// How one download's output is made (see downloadWithFileDownloader).
struct FileDownloadOptions {
  // Without it the caller flushes the file.
  bool syncOutput = true;
  // Runs once before the output's first byte (runBeforeOutput), only once the URL is found
  // usable.
  std::function<void()> beforeOutput;
  // With `nameless` (and without syncOutput) a body of at most namelessMaxBytes may arrive in a
  // file without a name (allowNamelessOutput): *nameless then receives its descriptor, the
  // caller's to name and close; -1 otherwise.
  int* nameless = nullptr;
  int64_t namelessMaxBytes = 0;
  // With `buffered` as well, a body of at most bufferedMaxBytes may be kept in memory
  // (allowBufferedOutput): *buffered then receives it, and no file was made for it (a buffer
  // *buffered holds on the way in is used for it).
  std::optional<std::vector<char>>* buffered = nullptr;
  int64_t bufferedMaxBytes = 0;
  // The walk's next download, when it is known (sendNextAhead).
  std::string nextUrl;
};

// One download: checks the URL (102 without a request when malformed), runs one new
// downloader to its end, copies its counts back and returns its result. Progress of item
// files reaches the manager's reportProgress.
int downloadWithFileDownloader(DownloadManager* manager, const std::string& url, int64_t offset,
                               int64_t* completed, std::wstring* tempFile,
                               const DownloadTaskPtr& task, int64_t* delta,
                               FileDownloadOptions options = {});

}  // namespace sdk::tasks
