/*
 * Runs a single download from beginning to end on a downloader made just for it, and keeps the
 * process-wide factory that makes them. The URL is checked first, then the downloader is prepared,
 * told how its output may be made, started and waited for. A failure before the start returns its
 * code without starting anything. Counts, the descriptor and the body go back through the caller's
 * pointers.
 */
#include "core/tasks/FileDownloader.h"

#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"
#include "core/tasks/DownloadManager.h"

namespace sdk::tasks {

namespace {
std::mutex gFactoryMutex;
FileDownloaderFactory gFactory;

// Returns a copy, so the factory runs outside the lock and a replacement installed meanwhile does
// not disturb a call under way.
FileDownloaderFactory currentFactory() {
  std::lock_guard lock(gFactoryMutex);
  return gFactory;
}
}  // namespace

void setFileDownloaderFactory(FileDownloaderFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

int downloadWithFileDownloader(DownloadManager* manager, const std::string& url, int64_t offset,
                               int64_t* completed, std::wstring* tempFile,
                               const DownloadTaskPtr& task, int64_t* delta,
                               FileDownloadOptions options) {
  const bool syncOutput = options.syncOutput;
  int* const nameless = options.nameless;
  std::optional<std::vector<char>>* const buffered = options.buffered;
  // Both outputs are emptied before the first early return, so a failed call never leaves an old
  // descriptor or body behind. The caller's buffer is moved out first to keep its capacity for
  // reuse.
  if (nameless) *nameless = -1;
  std::vector<char> storage;
  if (buffered && buffered->has_value()) storage = std::move(**buffered);
  if (buffered) buffered->reset();
  std::string host;
  std::string port;
  std::string path;
  const int check = DownloadManager::checkUrl(url, &host, &port, &path);
  if (check != sdk::channel::ERROR_CODE_SUCCESS) {
    LogMgr::error("ContentContainer", "downloadItem: url = %s", url.c_str());
    return check;
  }
  FileDownloaderFactory factory = currentFactory();
  std::unique_ptr<IFileDownloader> downloader = factory ? factory() : nullptr;
  if (!downloader) {
    LogMgr::error("DownloadManager", "no file downloader installed");
    return sdk::channel::ERROR_CODE_GENERAL_ERROR;
  }
  std::function<void()> report = [manager, task] {
    if (manager) manager->reportProgress(task);
  };
  const int prepared =
      downloader->prepareDownload(url, offset, completed, tempFile, task, delta, report);
  int result = prepared;
  if (prepared == sdk::channel::ERROR_CODE_SUCCESS) {
    if (!syncOutput) downloader->leaveSyncToCaller();
    // The options build on each other: without a place for the descriptor, memory output is not
    // offered either.
    if (!syncOutput && nameless) downloader->allowNamelessOutput(options.namelessMaxBytes);
    if (!syncOutput && nameless && buffered) {
      downloader->allowBufferedOutput(options.bufferedMaxBytes, std::move(storage));
    }
    if (!options.nextUrl.empty()) downloader->sendNextAhead(options.nextUrl);
    std::function<void()>& beforeOutput = options.beforeOutput;
    // The step is passed as a copy, so it can still be called here when the downloader declines
    // it.
    if (beforeOutput && !downloader->runBeforeOutput(beforeOutput)) beforeOutput();
    downloader->startDownload();
    result = downloader->waitingDownloadComplete();
    // Counts are copied back after a failed download too, so the bytes it did write are not lost
    // from the totals.
    if (completed) *completed = downloader->taskComplete();
    if (delta) *delta = downloader->deltaSize();
    // Taking the descriptor makes it ours: it is either passed on after a success or closed here.
    const int file = downloader->takeNamelessOutput();
    if (file >= 0 && nameless && result == sdk::channel::ERROR_CODE_SUCCESS) {
      *nameless = file;
    } else if (file >= 0) {
      ::close(file);  // (the file goes with its last descriptor)
    }
    if (buffered && result == sdk::channel::ERROR_CODE_SUCCESS) {
      *buffered = downloader->takeBufferedOutput();
    }
  }
  return result;
}

}  // namespace sdk::tasks
