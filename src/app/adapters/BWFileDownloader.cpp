// Boost.Asio's scheduler trips GCC's null-dereference analysis once inlined here, and
// its fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "app/adapters/BWFileDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
// (utility before asio: its coroutine header needs std::exchange)
#include <boost/asio.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/adapters/BWDownloadReply.h"
#include "app/adapters/BWSpareConnection.h"
#include "app/adapters/BWSpareFile.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/web/TarvoloFileResponse.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"
#include "core/common/ProgressHelper.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadManager.h"
#include "core/tasks/PartialWriter.h"
#include "core/tasks/ReceivedFile.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using sdk::channel::ERROR_CODE_BAD_FILE;
using sdk::channel::ERROR_CODE_CANCELED;
using sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
using sdk::channel::ERROR_CODE_FILE_NOT_FOUND;
using sdk::channel::ERROR_CODE_GENERAL_ERROR;
using sdk::channel::ERROR_CODE_NETWORK_ERROR;
using sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
using sdk::channel::ERROR_CODE_PEER_DISCONNECTED;
using sdk::channel::ERROR_CODE_SUCCESS;
using sdk::channel::ERROR_CODE_URL_FORMAT_ERROR;

namespace {

const char* const kTag = "ContentContainer";

std::mutex gTimeoutsMutex;
BWFileDownloader::Timeouts gTimeouts;

// A download's event loop and read buffer. They outlive the download: the thread's next
// download takes them again, since making and closing an event loop costs a handful of
// system calls for every file of a folder.
struct Loop {
  asio::io_context io{1};
  std::vector<char> buffer = std::vector<char>(BWFileDownloader::kReadChunkBytes);
};
thread_local std::vector<std::unique_ptr<Loop>> tIdleLoops;

// The loop a download holds; given back to its thread when the download is gone (by then
// no handler of the download is left in it).
class LoopLease {
 public:
  LoopLease() {
    if (tIdleLoops.empty()) {
      mLoop = std::make_unique<Loop>();
    } else {
      mLoop = std::move(tIdleLoops.back());
      tIdleLoops.pop_back();
      mLoop->io.restart();
    }
  }
  ~LoopLease() {
    // Two are enough for any thread (a download that starts another before it ends is rare).
    if (tIdleLoops.size() < 2) tIdleLoops.push_back(std::move(mLoop));
  }
  LoopLease(const LoopLease&) = delete;
  LoopLease& operator=(const LoopLease&) = delete;
  Loop& loop() { return *mLoop; }

 private:
  std::unique_ptr<Loop> mLoop;
};

}  // namespace

struct BWFileDownloader::Impl {
  explicit Impl(const Timeouts& t) : timeouts(t) {}
  ~Impl() {
    // A download dropped before it ran to its end: its handlers, cancelled, run out here so
    // that none is left in the loop the next download takes.
    if (started) {
      finish(result);
      io.restart();
      io.run();
    }
    if (namelessFd >= 0) ::close(namelessFd);
  }

  Timeouts timeouts;
  LoopLease lease;  // first: the loop outlives everything bound to it below
  asio::io_context& io = lease.loop().io;
  tcp::socket socket{io};
  tcp::resolver resolver{io};
  asio::steady_timer deadline{io};
  asio::steady_timer cancelTimer{io};

  bool prepared = false;
  bool started = false;
  bool ended = false;
  int result = ERROR_CODE_GENERAL_ERROR;

  std::string host;
  int port = 0;
  std::optional<tcp::endpoint> endpoint;  // when the host is an address
  bool onSpare = false;  // the connection was opened ahead by the download before
  // The walk's next download (see sendNextAhead), its request sent once this body is whole.
  std::string nextUrl;
  std::string requestTarget;
  int64_t offset = 0;
  std::string storedOutput;  // the temporary file as the caller stored it
  // Its absolute path, for messages and the fallback below: found (a walk of its folders)
  // while the request is on its way, not before it.
  std::string outputPath;
  sdk::tasks::DownloadTaskPtr task;
  std::function<void()> report;
  bool isRawFile = true;
  bool isItemRecord = true;

  std::string request;
  std::string header;
  bool headerDone = false;
  std::vector<char>& buffer = lease.loop().buffer;
  // The output file (the temporary file, or one without a name), written as every received
  // file's bytes are.
  sdk::tasks::PartialWriter out;
  int openError = 0;  // the errno of its open, when it failed
  // Run once before the output is created (see runBeforeOutput); then the output is opened
  // while the request is on its way, the reply only sizes it.
  std::function<void()> beforeOutput;
  bool outputPrepared = false;
  bool syncOutput = true;  // the output is flushed before it is closed
  // The longest body that may arrive in a file without a name (-1: none may); `nameless`: the
  // output open is such a file; `namelessFd`: the whole one, kept for the caller.
  int64_t namelessMax = -1;
  bool nameless = false;
  int namelessFd = -1;
  // The longest body kept in memory (-1: none is); `buffering`: this body is (no output file is
  // open); `body`: its bytes, the caller's once the download has succeeded.
  int64_t bufferMax = -1;
  bool buffering = false;
  std::vector<char> body;
  int64_t readLength = 0;
  std::optional<int64_t> expected;
  int64_t taskComplete = 0;
  int64_t delta = 0;
  std::unique_ptr<sdk::common::ProgressHelper> progress;

  // The temporary file as a wide path, and its absolute path for messages (found, a walk of
  // its folders, while the request is on its way rather than before it).
  std::wstring temporary() {
    if (outputPath.empty()) outputPath = BWUtils::absolutePath(storedOutput);
    return sdk::common::StringToWString(storedOutput);
  }

  // The temporary file's folder (stored form); empty for a name without one.
  std::string outputFolder() const {
    const std::size_t slash = storedOutput.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : storedOutput.substr(0, slash);
  }

  // A new file without a name in the temporary file's folder: the one made ahead by the
  // download before when it is there, else made now. -1 where the folder cannot be opened or
  // the file system makes no such files.
  int openNameless() {
    const std::string folder = outputFolder();
    if (folder.empty()) return -1;
    const int spare = BWSpareFile::take(folder);
    return spare >= 0 ? spare : BWFileDownloader::makeNamelessFile(folder);
  }

  // Empties a partial file that is longer than the item: its bytes cannot be the item's.
  void dropPartial() {
    LogMgr::warn(kTag, "the partial file is longer than the item; it is dropped");
    sdk::tasks::PartialWriter::empty(temporary());
  }

  void finish(int code) {
    if (ended) return;
    ended = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    deadline.cancel();
    cancelTimer.cancel();
    resolver.cancel();
    if (out.isOpen()) {
      if (code == ERROR_CODE_SUCCESS && syncOutput) {
        if (const int error = out.flush(); error != 0) {
          LogMgr::error(kTag, "cannot flush %s: %s", outputPath.c_str(), std::strerror(error));
          code = ERROR_CODE_NOT_ENOUGH_SPACE;
        }
      }
      if (code == ERROR_CODE_SUCCESS && nameless) {
        namelessFd = out.release();
      } else {
        out.close();  // (a file without a name goes with it)
      }
    }
    if (code != ERROR_CODE_SUCCESS) {
      buffering = false;
      std::vector<char>().swap(body);
    }
    result = code;
  }

  void armDeadline(std::chrono::milliseconds after, int code) {
    deadline.expires_after(after);
    deadline.async_wait([this, code](const boost::system::error_code& ec) {
      if (ec || ended) return;
      LogMgr::warn(kTag, "download timed out: %s", requestTarget.c_str());
      finish(code);
    });
  }

  void pollCancel() {
    cancelTimer.expires_after(timeouts.cancelPoll);
    cancelTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec || ended) return;
      if (task && task->isCancelled()) {
        finish(ERROR_CODE_CANCELED);
        return;
      }
      pollCancel();
    });
  }

  // Connects to the endpoint on a new connection.
  void connectFresh() {
    onSpare = false;
    boost::system::error_code ec;
    if (socket.is_open()) socket.close(ec);
    socket.open(endpoint->protocol(), ec);
    if (ec) {
      LogMgr::error(kTag, "cannot open a socket: %s", ec.message().c_str());
      finish(ERROR_CODE_PEER_DISCONNECTED);
      return;
    }
    armDeadline(timeouts.connect, ERROR_CODE_PEER_DISCONNECTED);
    socket.async_connect(*endpoint, [this](const boost::system::error_code& error) {
      onConnected(error);
    });
  }

  // Takes the connection the download before opened ahead to the same endpoint, if any; a new
  // one otherwise, or when that one failed. One on which the download before sent this very
  // request ahead is read at once.
  void connect() {
    bool answered = false;
    const int spare = BWSpareConnection::take(
        endpoint->data(), static_cast<socklen_t>(endpoint->size()), request, &answered);
    boost::system::error_code ec;
    if (spare < 0 || socket.assign(endpoint->protocol(), spare, ec)) {
      if (spare >= 0) ::close(spare);
      connectFresh();
      return;
    }
    onSpare = true;
    if (answered) {
      onRequestSent();
      return;
    }
    // The request goes out on it at once: a connect still under way holds the write back
    // until it is made, and one that failed fails the write, which then connects anew.
    onConnected({});
  }

  // Once this body is whole, the walk's next request goes out on the connection opened ahead
  // (the sender answers it while this member is handed over). Its position is where this
  // download ends.
  void sendNextAhead() {
    if (nextUrl.empty() || !endpoint || (task && task->isCancelled())) return;
    std::string nextHost;
    int nextPort = 0;
    std::string nextTarget;
    const std::string url = sdk::tasks::DownloadManager::positionedUrl(nextUrl, taskComplete);
    if (getUrlParameter(url, &nextHost, &nextPort, &nextTarget) != ERROR_CODE_SUCCESS ||
        nextHost != host || nextPort != port) {
      return;
    }
    const std::string next = buildRequest(nextTarget, host, 0);
    if (BWSpareConnection::sendAhead(endpoint->data(), static_cast<socklen_t>(endpoint->size()),
                                     next)) {
      LogMgr::debug(kTag, "the next request is on its way: %s", nextTarget.c_str());
    }
  }

  // Whether a failure before any reply byte is that of a connection opened ahead: the server
  // may have closed it meanwhile, and the request is sent again on a new one.
  bool retryOnFresh() {
    if (!onSpare || !header.empty() || ended) return false;
    LogMgr::debug(kTag, "the connection opened ahead is gone; connecting again");
    connectFresh();
    return true;
  }

  void onConnected(const boost::system::error_code& ec) {
    if (ended) return;
    if (ec) {
      LogMgr::warn(kTag, "cannot connect to %s:%d: %s", host.c_str(), port, ec.message().c_str());
      finish(ERROR_CODE_PEER_DISCONNECTED);
      return;
    }
    // On a connection opened ahead the write may still wait for the connect: it is given the
    // connect's time.
    if (onSpare) {
      armDeadline(timeouts.connect, ERROR_CODE_PEER_DISCONNECTED);
    } else {
      armDeadline(timeouts.write, ERROR_CODE_NETWORK_ERROR);
    }
    asio::async_write(socket, asio::buffer(request),
                      [this](const boost::system::error_code& error, std::size_t) {
                        if (ended) return;
                        if (error) {
                          if (!retryOnFresh()) finish(ERROR_CODE_PEER_DISCONNECTED);
                          return;
                        }
                        onRequestSent();
                      });
  }

  void onRequestSent() {
    // The members of a walk follow one another: the next one's connection is opened while
    // this one is answered.
    if (!isItemRecord && isRawFile && endpoint) {
      BWSpareConnection::openAhead(endpoint->data(), static_cast<socklen_t>(endpoint->size()));
    }
    // The disk work before the first byte overlaps the sender's.
    prepareOutput();
    readMore();
  }

  void readMore() {
    armDeadline(timeouts.read, ERROR_CODE_NETWORK_ERROR);
    if (buffering && headerDone && expected) {
      // A body held in memory is read straight into its place, as much of it as has arrived
      // at each read: no copy through the read buffer, no reads cut at its size.
      body.resize(static_cast<std::size_t>(*expected));
      socket.async_read_some(
          asio::buffer(body.data() + readLength, static_cast<std::size_t>(*expected - readLength)),
          [this](const boost::system::error_code& ec, std::size_t n) { onRead(ec, n, true); });
      return;
    }
    std::size_t want = kReadChunkBytes;
    if (headerDone && expected) {
      want = static_cast<std::size_t>(std::min<int64_t>(*expected - readLength, kReadChunkBytes));
    }
    socket.async_read_some(asio::buffer(buffer.data(), want),
                           [this](const boost::system::error_code& ec, std::size_t n) {
                             onRead(ec, n, false);
                           });
  }

  // `inPlace`: the n bytes were read into the body held in memory, after those before.
  void onRead(const boost::system::error_code& ec, std::size_t n, bool inPlace) {
    if (ended) return;
    if (n > 0) {
      if (task && task->isCancelled()) {
        finish(ERROR_CODE_CANCELED);
        return;
      }
      if (inPlace) {
        countBody(n);
      } else if (!headerDone) {
        if (!takeHeader(buffer.data(), n)) return;
      } else if (!writeBody(buffer.data(), n)) {
        return;
      }
      if (headerDone && expected && readLength >= *expected) {
        sendNextAhead();
        finish(ERROR_CODE_SUCCESS);
        return;
      }
    }
    if (ec) {
      if (retryOnFresh()) return;
      if (ec == asio::error::eof) {
        onPeerClosed();
      } else {
        finish(ERROR_CODE_PEER_DISCONNECTED);
      }
      return;
    }
    readMore();
  }

  void onPeerClosed() {
    if (!headerDone) {
      finish(ERROR_CODE_PEER_DISCONNECTED);
    } else if (expected) {
      LogMgr::warn(kTag, "peer closed after %lld of %lld body bytes",
                   static_cast<long long>(readLength), static_cast<long long>(*expected));
      finish(ERROR_CODE_PEER_DISCONNECTED);
    } else {
      finish(readLength > 0 ? ERROR_CODE_SUCCESS : ERROR_CODE_PEER_DISCONNECTED);
    }
  }

  // Accumulates the reply header; false when the download has ended or needs more bytes.
  bool takeHeader(const char* data, std::size_t n) {
    const std::size_t searchFrom = header.size() >= 3 ? header.size() - 3 : 0;
    header.append(data, n);
    const std::size_t end = header.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos) {
      if (header.size() > kMaxHeaderBytes) {
        LogMgr::warn(kTag, "reply header too long");
        finish(ERROR_CODE_NETWORK_ERROR);
      } else {
        readMore();
      }
      return false;
    }
    if (end == 0 || end > kMaxHeaderBytes) {
      finish(ERROR_CODE_NETWORK_ERROR);
      return false;
    }
    std::string first = header.substr(end + 4);
    header.resize(end);
    headerDone = true;
    if (!parseHeader()) return false;
    if (bufferMax >= 0 && !out.isOpen() && expected && *expected <= bufferMax) {
      // Short enough to be held whole: the caller writes it to its file.
      buffering = true;
      body.reserve(static_cast<std::size_t>(*expected));
    }
    bufferMax = -1;  // (a longer body's output is opened as usual below)
    if (!buffering) std::vector<char>().swap(body);
    if (nameless && !(expected && *expected <= namelessMax)) {
      // Too long to fetch again from its start after an interruption: it goes to the temporary
      // file, which a later download resumes.
      out.close();
      nameless = false;
      namelessMax = -1;
      outputPrepared = false;
    }
    if (!buffering && !openOutput()) return false;
    // Where this one has no name yet, the next one's file is made in the same folder while
    // this body arrives.
    if (nameless) BWSpareFile::makeAhead(outputFolder(), &BWFileDownloader::makeNamelessFile);
    if (!first.empty() && !writeBody(first.data(), first.size())) return false;
    return true;
  }

  bool parseHeader() {
    const BWDownloadReply reply = BWDownloadReply::parse(header);
    const int code = reply.status;
    if (code == 416 && offset > 0 && reply.contentRange) return takeUnsatisfiable(*reply.contentRange);
    if (code == TarvoloFileResponse::kChangedStatus) {
      // The sender's file is no longer the one it offered.
      LogMgr::warn(kTag, "the offered file changed on the sender");
      finish(ERROR_CODE_BAD_FILE);
      return false;
    }
    if (code != 200 && code != 206) {
      LogMgr::warn(kTag, "download refused: %s",
                   sdk::common::sanitizeUtf8(reply.statusLine, 256).c_str());
      finish(code == 404 ? ERROR_CODE_FILE_NOT_FOUND : ERROR_CODE_NETWORK_ERROR);
      return false;
    }
    if (!reply.contentLengthUsable) {
      LogMgr::warn(kTag, "unusable Content-Length in the reply");
      finish(ERROR_CODE_NETWORK_ERROR);
      return false;
    }
    const std::optional<int64_t>& contentLength = reply.contentLength;
    const std::optional<std::string>& contentRange = reply.contentRange;

    const bool reviseTotal = isRawFile && isItemRecord;
    std::optional<int64_t> total;
    if (code == 206) {
      if (!contentRange) {
        LogMgr::warn(kTag,
                     "Content-Range not found in a range download response, responseHeader = %s",
                     sdk::common::sanitizeUtf8(header, 1024).c_str());
        if (offset != 0) {
          finish(ERROR_CODE_NETWORK_ERROR);
          return false;
        }
        // From the start: read as a whole reply is, the item's length as offered without one.
        expected = contentLength;
        if (contentLength) {
          total = *contentLength;
        } else if (reviseTotal) {
          expected = task->mTotalSize.load();
        }
      } else {
        // Asked from the offset to the end: a range that stops short of a known end would
        // leave the file short.
        auto range = BWDownloadReply::parseContentRange(*contentRange);
        if (!range || range->first != offset ||
            (range->total && range->last + 1 != *range->total)) {
          LogMgr::warn(kTag, "partial reply refused: range %s, asked from %lld",
                       sdk::common::sanitizeUtf8(*contentRange, 128).c_str(),
                       static_cast<long long>(offset));
          finish(ERROR_CODE_NETWORK_ERROR);
          return false;
        }
        const int64_t length = range->last - range->first + 1;
        if (contentLength && *contentLength != length) {
          finish(ERROR_CODE_NETWORK_ERROR);
          return false;
        }
        expected = length;
        total = range->total ? *range->total : offset + length;
      }
    } else if (offset > 0) {
      // A whole-length reply to a ranged request: the body starts at the offset.
      LogMgr::debug(kTag, "whole-content reply to a request from %lld", static_cast<long long>(offset));
      if (contentLength) {
        if (*contentLength < offset) {
          dropPartial();
          finish(ERROR_CODE_BAD_FILE);
          return false;
        }
        expected = *contentLength - offset;
        total = *contentLength;
      } else if (reviseTotal && task->mTotalSize.load() >= offset) {
        expected = task->mTotalSize.load() - offset;
      } else if (reviseTotal && isOfferedFile()) {
        // A file offered shorter than the part of it already here: that part is not its.
        dropPartial();
        finish(ERROR_CODE_BAD_FILE);
        return false;
      }
    } else {
      if (contentLength) {
        expected = *contentLength;
        total = *contentLength;
      } else if (reviseTotal) {
        expected = task->mTotalSize.load();
      }
    }
    // A file is as long as its offer said: one of another length changed on the sender since
    // (what arrived of it belongs to no version of it that is left).
    if (reviseTotal && total && isOfferedFile() && *total != task->mTotalSize.load()) {
      LogMgr::warn(kTag, "the offered file is %lld bytes now, not %lld: it changed on the sender",
                   static_cast<long long>(*total), static_cast<long long>(task->mTotalSize.load()));
      finish(ERROR_CODE_BAD_FILE);
      return false;
    }
    if (reviseTotal && total) task->mTotalSize = *total;
    progress = std::make_unique<sdk::common::ProgressHelper>(task->mTotalSize.load(), taskComplete);
    return true;
  }

  // Whether the item is a file of a length its offer gave: such a file arrives as long as that.
  bool isOfferedFile() const {
    return task->mRecord && task->mRecord->getContentType() == sdk::content::CONTENT_TYPE_FILE &&
           task->mTotalSize.load() >= 0;
  }

  // A ranged request refused with the item's length ("bytes */N"): a partial file of
  // exactly N bytes holds the whole body already (a receiver stopped between the last byte
  // and the move into place), one longer than the item is dropped. Always false: the
  // download has ended.
  bool takeUnsatisfiable(const std::string& contentRange) {
    constexpr std::string_view kPrefix = "bytes */";
    const std::optional<int64_t> total =
        contentRange.starts_with(kPrefix)
            ? BWDownloadReply::parseLength(contentRange.substr(kPrefix.size()))
            : std::nullopt;
    if (!total || *total > offset) {
      LogMgr::warn(kTag, "range refused: %s, asked from %lld",
                   sdk::common::sanitizeUtf8(contentRange, 128).c_str(),
                   static_cast<long long>(offset));
      finish(ERROR_CODE_NETWORK_ERROR);
      return false;
    }
    if (*total < offset) {
      dropPartial();
      finish(ERROR_CODE_BAD_FILE);
      return false;
    }
    // Nothing more to write; the file is opened so that it is checked and flushed as any.
    expected = 0;
    if (openOutput()) finish(ERROR_CODE_SUCCESS);
    return false;
  }

  // Runs the step before the output and opens (creates) it, once; a failure to open is
  // reported when the reply needs the file.
  void prepareOutput() {
    if (outputPrepared) return;
    outputPrepared = true;
    // A body that may be kept in memory needs no file unless the reply shows it longer.
    if (bufferMax >= 0 && namelessMax >= 0 && offset == 0 && !syncOutput) return;
    // Nothing kept, nothing to claim: a small body needs no name until it is whole.
    if (namelessMax >= 0 && offset == 0 && !syncOutput) {
      if (const int made = openNameless(); made >= 0) {
        out.adopt(made);
        nameless = true;
        return;
      }
      namelessMax = -1;
    }
    if (beforeOutput) std::exchange(beforeOutput, nullptr)();
    openError = out.open(temporary());
  }

  // The output, open and positioned at the offset the reply starts from.
  bool openOutput() {
    if (!out.isOpen()) {
      outputPrepared = false;
      prepareOutput();
    }
    if (!out.isOpen()) {
      LogMgr::error(kTag, "cannot open %s: %s", outputPath.c_str(), std::strerror(openError));
      finish(ERROR_CODE_CANNOT_CREATE_FILE);
      return false;
    }
    if (nameless) return true;  // new and empty
    if (const int kept = out.keep(offset); kept != ERROR_CODE_SUCCESS) {
      LogMgr::error(kTag, "the partial file %s cannot be resumed at %lld", outputPath.c_str(),
                    static_cast<long long>(offset));
      finish(kept);
      return false;
    }
    return true;
  }

  // Counts n body bytes as arrived (written to the output, or read into the body in memory).
  void countBody(std::size_t n) {
    const auto written = static_cast<int64_t>(n);
    readLength += written;
    taskComplete += written;
    delta += written;
    BW_ASSERT(taskComplete >= 0, "the bytes done of a task never go below zero");
    task->mCompletedSize = taskComplete;
    if (isRawFile && written > 0 && progress && progress->shouldReport(taskComplete)) {
      if (report) report();
      progress->reported(taskComplete);
    }
  }

  // Writes body bytes (never beyond the expected length); false when the download ended.
  bool writeBody(const char* data, std::size_t n) {
    if (expected) n = static_cast<std::size_t>(std::min<int64_t>(n, *expected - readLength));
    int error = 0;
    if (buffering) {
      body.insert(body.end(), data, data + n);
      countBody(n);
    } else {
      const int64_t before = out.length();
      error = out.append(data, n);
      countBody(static_cast<std::size_t>(out.length() - before));
    }
    if (error != 0) {
      LogMgr::error(kTag, "cannot write %s: %s", outputPath.c_str(), std::strerror(error));
      finish(ERROR_CODE_NOT_ENOUGH_SPACE);
      return false;
    }
    return true;
  }
};

void BWFileDownloader::setDefaultTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(gTimeoutsMutex);
  gTimeouts = timeouts;
}

BWFileDownloader::Timeouts BWFileDownloader::defaultTimeouts() {
  std::lock_guard lock(gTimeoutsMutex);
  return gTimeouts;
}

void BWFileDownloader::installAsCoreDownloader() {
  sdk::tasks::setFileDownloaderFactory([] { return std::make_unique<BWFileDownloader>(); });
}

BWFileDownloader::BWFileDownloader() : BWFileDownloader(defaultTimeouts()) {}

BWFileDownloader::BWFileDownloader(const Timeouts& timeouts)
    : mImpl(std::make_unique<Impl>(timeouts)) {}

BWFileDownloader::~BWFileDownloader() = default;

int BWFileDownloader::getUrlParameter(const std::string& url, std::string* host, int* port,
                                      std::string* request) {
  std::string h;
  std::string p;
  std::string r;
  if (sdk::tasks::DownloadManager::checkUrl(url, &h, &p, &r) != ERROR_CODE_SUCCESS) {
    return ERROR_CODE_URL_FORMAT_ERROR;
  }
  unsigned value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') break;
    value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFFFu;
  }
  if (host) *host = h;
  if (port) *port = static_cast<int>(value & 0xFFFFu);
  if (request) *request = r;
  return ERROR_CODE_SUCCESS;
}

std::string BWFileDownloader::buildRequest(const std::string& request, const std::string& host,
                                           int64_t offset) {
  std::string text = "GET " + request + " HTTP/1.0\r\nHost: " + host + "\r\n";
  if (offset > 0) {
    text += "Accept-Ranges: bytes\r\nRange: bytes=" + std::to_string(offset) + "-\r\n";
  }
  text += "Accept: */*\r\nConnection: Close\r\n\r\n";
  return text;
}

int BWFileDownloader::prepareDownload(const std::string& url, int64_t fileComplete,
                                      const int64_t* taskComplete, const std::wstring* tempFile,
                                      const sdk::tasks::DownloadTaskPtr& task,
                                      const int64_t* deltaSize,
                                      std::function<void()> reportProgress) {
  Impl& d = *mImpl;
  if (getUrlParameter(url, &d.host, &d.port, &d.requestTarget) != ERROR_CODE_SUCCESS) {
    LogMgr::error(kTag, "downloadItem: url = %s", url.c_str());
    return ERROR_CODE_URL_FORMAT_ERROR;
  }
  if (!BW_ASSERT(task && tempFile, "a download has its task and its temporary file")) {
    return ERROR_CODE_GENERAL_ERROR;
  }
  d.offset = std::max<int64_t>(fileComplete, 0);
  d.taskComplete = taskComplete ? *taskComplete : 0;
  d.delta = deltaSize ? *deltaSize : 0;
  d.storedOutput = sdk::common::WStringToString(*tempFile);
  d.task = task;
  d.report = std::move(reportProgress);
  d.isRawFile = !task->mIsThumbnail;
  d.isItemRecord = !task->mRecord || task->mRecord->mRecordType == sdk::channel::kRecordTypeItem;
  d.request = buildRequest(d.requestTarget, d.host, d.offset);
  d.result = ERROR_CODE_GENERAL_ERROR;
  d.prepared = true;
  return ERROR_CODE_SUCCESS;
}

int BWFileDownloader::startDownload() {
  Impl& d = *mImpl;
  if (!d.prepared || d.started) return ERROR_CODE_NETWORK_ERROR;
  d.started = true;
  if (d.storedOutput.empty()) {
    LogMgr::error(kTag, "no usable output path");
    d.ended = true;
    d.result = ERROR_CODE_CANNOT_CREATE_FILE;
    return ERROR_CODE_NETWORK_ERROR;
  }
  // (Before the connect: a request whose reply is on its way already is given the read's.)
  d.armDeadline(d.timeouts.connect, ERROR_CODE_PEER_DISCONNECTED);
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(d.host, ec);
  if (!ec) {
    d.endpoint.emplace(address, static_cast<unsigned short>(d.port));
    d.connect();
    if (d.ended) return ERROR_CODE_NETWORK_ERROR;
  } else {
    d.resolver.async_resolve(
        d.host, std::to_string(d.port),
        [&d](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
          if (d.ended) return;
          if (error) {
            d.finish(ERROR_CODE_PEER_DISCONNECTED);
            return;
          }
          asio::async_connect(d.socket, results,
                              [&d](const boost::system::error_code& e, const tcp::endpoint&) {
                                d.onConnected(e);
                              });
        });
  }
  d.pollCancel();
  return ERROR_CODE_SUCCESS;
}

int BWFileDownloader::waitingDownloadComplete() {
  Impl& d = *mImpl;
  if (d.started && !d.ended) d.io.run();
  if (!d.ended) d.finish(d.result);
  return d.result;
}

int64_t BWFileDownloader::taskComplete() const { return mImpl->taskComplete; }

int64_t BWFileDownloader::deltaSize() const { return mImpl->delta; }

void BWFileDownloader::leaveSyncToCaller() { mImpl->syncOutput = false; }

bool BWFileDownloader::sendNextAhead(const std::string& nextUrl) {
  mImpl->nextUrl = nextUrl;
  return true;
}

bool BWFileDownloader::runBeforeOutput(std::function<void()> step) {
  mImpl->beforeOutput = std::move(step);
  return true;
}

bool BWFileDownloader::allowNamelessOutput(int64_t maxBytes) {
  if (maxBytes < 0) return false;
  mImpl->namelessMax = maxBytes;
  return true;
}

int BWFileDownloader::takeNamelessOutput() { return std::exchange(mImpl->namelessFd, -1); }

bool BWFileDownloader::allowBufferedOutput(int64_t maxBytes, std::vector<char> storage) {
  if (maxBytes < 0) return false;
  mImpl->bufferMax = maxBytes;
  mImpl->body = std::move(storage);
  mImpl->body.clear();
  return true;
}

std::optional<std::vector<char>> BWFileDownloader::takeBufferedOutput() {
  Impl& d = *mImpl;
  if (!d.buffering || d.result != ERROR_CODE_SUCCESS) return std::nullopt;
  d.buffering = false;
  return std::exchange(d.body, {});
}

int BWFileDownloader::makeNamelessFile(const std::string& folder) {
  constexpr int kFlags = O_TMPFILE | O_WRONLY | O_CLOEXEC;
  const int opened = BWUtils::openStoredBelowBase(folder, kFlags, sdk::tasks::ReceivedFile::kMode);
  if (opened >= 0 || (errno != ELOOP && errno != EINVAL)) return opened;
  const std::string absolute = BWUtils::absolutePath(folder);
  return absolute.empty()
             ? -1
             : ::open(absolute.c_str(), kFlags | O_NOFOLLOW, sdk::tasks::ReceivedFile::kMode);
}
