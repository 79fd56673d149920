// A peer's whole reply to a download, header and body, through the downloader itself: the
// reply is written into one end of a socket pair that the downloader takes as its connection
// (BWSpareConnection::adopt; no network), then that end is shut for writing, as a sender that
// closes once it has answered. What lands in the output (a file resumed from a partial one, a
// file without a name, or the body kept in memory) is judged against what the reply said.
//
// The input: four bytes of the download's setting, then the reply as sent.
//   [0] bits 0-1: where the body may go (0 the temporary file, 1 also a file without a name,
//       2 also memory, 3 both); bit 2: a thumbnail's download; bit 3: the item is a photo,
//       not a file (a file's length is held to its offer)
//   [1] the partial file's length, the offset resumed from (0: none)
//   [2] the item's length as offered
//   [3] the longest body a file without a name or memory may take
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/adapters/BWDownloadReply.h"
#include "app/adapters/BWFileDownloader.h"
#include "app/adapters/BWSpareConnection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "core/tasks/DownloadTask.h"

namespace fs = std::filesystem;
using fuzz::check;
using namespace sdk::channel;

namespace {

// Nothing listens there: the downloader never connects, it takes the connection handed over.
constexpr uint16_t kPort = 9;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

sdk::tasks::DownloadTaskPtr makeTask(bool thumbnail, bool photo, int64_t size) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put(sdk::content::KEY_ID, std::string("f"));
  map->put(sdk::content::KEY_VER, std::string("1"));
  map->put(sdk::content::KEY_NAME, std::wstring(L"f"));
  map->put(sdk::content::KEY_FILE_PATH, std::wstring(L"f"));
  map->put(sdk::content::KEY_FILE_SIZE, static_cast<long long>(size));
  map->put(sdk::content::KEY_HAS_THUMBNAIL, thumbnail);
  sdk::content::ContentItemPtr item;
  if (photo) {
    item = std::make_shared<sdk::content::PhotoItem>(map);
  } else {
    item = std::make_shared<sdk::content::FileItem>(map);
  }
  auto record = ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, item);
  record->setDevice("peer-1", L"Peer");
  return std::make_shared<sdk::tasks::DownloadTask>(thumbnail, record);
}

// Writes as much of the reply as the socket takes without waiting; what went out.
std::string_view send(int fd, std::string_view reply) {
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n =
        ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return reply.substr(0, sent);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  BWFileDownloader::Timeouts timeouts;
  timeouts.connect = timeouts.read = timeouts.write = std::chrono::milliseconds(5000);
  BWFileDownloader::setDefaultTimeouts(timeouts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty reply would have the downloader connect anew (the connection handed over looks
  // like one the sender closed before answering): not what this target reads.
  if (size < 5) return 0;
  const int where = data[0] & 3;
  const bool thumbnail = (data[0] & 4) != 0;
  const bool photo = (data[0] & 8) != 0;
  const int64_t offset = data[1];
  const int64_t offered = data[2];
  const int64_t maxHeld = data[3];
  const std::string_view reply(reinterpret_cast<const char*>(data + 4), size - 4);

  const fs::path folder = fuzz::Scratch::fresh("download");
  const fs::path output = folder / "f.tmp";
  const std::string partial(static_cast<std::size_t>(offset), 'p');
  if (offset > 0) std::ofstream(output, std::ios::binary) << partial;

  int pair[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair is made");
  const int buffer = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const std::string_view sent = send(pair[1], reply);
  ::shutdown(pair[1], SHUT_WR);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BWSpareConnection::adopt(pair[0], reinterpret_cast<const sockaddr*>(&address), sizeof address);

  const auto task = makeTask(thumbnail, photo, offered);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(kPort) + "/download?metadataid=f&filetype=raw";
  const std::wstring stored = output.wstring();
  const int64_t zero = 0;
  BWFileDownloader downloader;
  check(downloader.prepareDownload(url, offset, &offset, &stored, task, &zero, nullptr) ==
            ERROR_CODE_SUCCESS,
        "a well-formed URL prepares");
  if (where & 1) downloader.allowNamelessOutput(maxHeld);
  if (where & 2) downloader.allowBufferedOutput(maxHeld, {});
  downloader.startDownload();
  const int result = downloader.waitingDownloadComplete();
  ::close(pair[1]);

  check(result == ERROR_CODE_SUCCESS || result == ERROR_CODE_NETWORK_ERROR ||
            result == ERROR_CODE_PEER_DISCONNECTED || result == ERROR_CODE_FILE_NOT_FOUND ||
            result == ERROR_CODE_BAD_FILE || result == ERROR_CODE_CANNOT_CREATE_FILE,
        "a download ends with one of its results");

  // What arrived of the body, wherever it went.
  std::optional<std::string> arrived;
  if (auto held = downloader.takeBufferedOutput()) {
    check(result == ERROR_CODE_SUCCESS, "only a whole body is handed over from memory");
    arrived.emplace(held->begin(), held->end());
  }
  if (const int nameless = downloader.takeNamelessOutput(); nameless >= 0) {
    check(result == ERROR_CODE_SUCCESS, "only a whole body is handed over without a name");
    check(!arrived, "a body goes to one place");
    arrived = readAll("/proc/self/fd/" + std::to_string(nameless));
    ::close(nameless);
  }
  const std::string file = readAll(output);
  if (!arrived) {
    // The partial file is the resume point: kept as it was, or emptied when the reply shows it
    // longer than the item.
    if (file.empty() && offset > 0) {
      check(result == ERROR_CODE_BAD_FILE, "a partial file is emptied only as not the item's");
      return 0;
    }
    if (offset == 0 && !fs::exists(output)) {
      arrived.emplace();
    } else {
      check(file.compare(0, partial.size(), partial) == 0 && file.size() >= partial.size(),
            "a partial file keeps the bytes before the offset");
      arrived = file.substr(partial.size());
    }
  }
  if (result != ERROR_CODE_SUCCESS && (where != 0 && offset == 0)) return 0;

  // The bytes written are the body's, from its first byte on, and counted as they are.
  const std::size_t headerEnd = sent.find("\r\n\r\n");
  const std::string_view body =
      headerEnd == std::string_view::npos ? std::string_view() : sent.substr(headerEnd + 4);
  check(body.substr(0, arrived->size()) == *arrived, "what is written is the reply's body");
  check(downloader.taskComplete() - offset == static_cast<int64_t>(arrived->size()),
        "the bytes done count what was written");
  check(downloader.deltaSize() == static_cast<int64_t>(arrived->size()),
        "the bytes added count what was written");
  if (result != ERROR_CODE_SUCCESS) return 0;

  // A success is a reply that was accepted, with as much body as it announced.
  const BWDownloadReply header = BWDownloadReply::parse(std::string(sent.substr(0, headerEnd)));
  const int64_t length = static_cast<int64_t>(arrived->size());
  if (header.status == 416) {
    check(length == 0, "a refused range brings no body");
    return 0;
  }
  check(header.status == 200 || header.status == 206, "only 200 and 206 bring a file");
  check(header.contentLengthUsable, "a reply of an unusable length is refused");
  if (header.status == 206 && header.contentRange) {
    const auto range = BWDownloadReply::parseContentRange(*header.contentRange);
    check(range && range->first == offset, "a partial reply starts at the offset asked for");
    check(length == range->last - range->first + 1, "a partial reply brings its range");
  } else if (header.contentLength) {
    // (A whole reply to a resumed download starts its body at the offset.)
    const int64_t whole = *header.contentLength;
    const int64_t from = header.status == 200 ? offset : 0;
    check(length == whole - from, "a reply brings the length it announced");
  } else if (thumbnail) {
    check(length == static_cast<int64_t>(body.size()) && length > 0,
          "a reply of no length is read to its end");
  }
  // A file item is as long as it was offered.
  if (!thumbnail && !photo) {
    check(offset + length == offered, "a file arrives as long as it was offered");
  }
  return 0;
}
