// One HTTP download of one file that a peer offers: an HTTP/1.0 GET over a plain TCP
// connection to the peer's web server, resumed with "Range: bytes=N-" when part of the
// file is on disk, the body appended to the output file, progress reported to the core.
//
// The reply is judged by its status code: 200 and 206 are accepted, 404 gives 5, the
// sender's "file changed" (TarvoloFileResponse::kChangedStatus) gives 4, as does a file item
// whose length is not the one offered; any other gives 1. A 206 must start at the offset asked for.
// A 200 to a ranged request is this system's own form: Content-Length is the whole item and the
// body starts at the offset. The download succeeds only when the whole body announced has arrived;
// a peer that closes early gives 6. The output file is kept in every case (it is the resume point);
// failures to write it give 7.
//
// A body may instead arrive in a file without a name (allowNamelessOutput), which the caller
// names once it is whole, or, when it is short, in memory (allowBufferedOutput), which the
// caller writes: nothing of a download cut short stays on the disk.
//
// One object per file and per attempt. The socket runs on the thread that waits in
// waitingDownloadComplete, which is also where the progress callback is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tasks/FileDownloader.h"

class BWFileDownloader : public sdk::tasks::IFileDownloader {
 public:
  struct Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds read{30000};
    std::chrono::milliseconds write{30000};
    // How often a cancel of the task is looked for while nothing arrives.
    std::chrono::milliseconds cancelPoll{100};
  };
  // The longest reply header accepted.
  static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
  // The most body bytes asked for by one read.
  static constexpr std::size_t kReadChunkBytes = 65536;

  // Time-outs of downloaders made afterwards (tests shorten them).
  static void setDefaultTimeouts(const Timeouts& timeouts);
  static Timeouts defaultTimeouts();
  // Makes the core run its downloads through this class.
  static void installAsCoreDownloader();

  BWFileDownloader();
  explicit BWFileDownloader(const Timeouts& timeouts);
  ~BWFileDownloader() override;
  BWFileDownloader(const BWFileDownloader&) = delete;
  BWFileDownloader& operator=(const BWFileDownloader&) = delete;

  int prepareDownload(const std::string& url, int64_t fileComplete, const int64_t* taskComplete,
                      const std::wstring* tempFile, const sdk::tasks::DownloadTaskPtr& task,
                      const int64_t* deltaSize, std::function<void()> reportProgress) override;
  int startDownload() override;
  int waitingDownloadComplete() override;
  int64_t taskComplete() const override;
  int64_t deltaSize() const override;
  void leaveSyncToCaller() override;
  // The next request goes out on the connection opened ahead (BWSpareConnection::sendAhead)
  // once this body has arrived whole.
  bool sendNextAhead(const std::string& nextUrl) override;
  // The step runs once the request is sent (or before the output is opened, whichever comes
  // first), just before the output is created.
  bool runBeforeOutput(std::function<void()> step) override;
  // The file without a name is made (O_TMPFILE) in the temporary file's folder while the
  // request is on its way; a reply longer than maxBytes drops it for the temporary file.
  bool allowNamelessOutput(int64_t maxBytes) override;
  int takeNamelessOutput() override;
  // A body kept in memory is read whole before the download ends; no file is opened for it.
  bool allowBufferedOutput(int64_t maxBytes, std::vector<char> storage) override;
  std::optional<std::vector<char>> takeBufferedOutput() override;

  // A new file without a name (O_TMPFILE) in a folder given as a stored path, reached as a
  // temporary file is: below its base folder held open through no link, or by its checked
  // path, never through a link at its last component. -1 with errno set.
  static int makeNamelessFile(const std::string& folder);

  // Splits "http://host:port/target": -1 with the three parts, or 102. Never throws.
  static int getUrlParameter(const std::string& url, std::string* host, int* port,
                             std::string* request);
  // The request bytes: GET line, Host line, for an offset above 0 the Accept-Ranges and
  // Range lines, then the Accept and Connection lines and the blank line.
  static std::string buildRequest(const std::string& request, const std::string& host,
                                  int64_t offset);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
