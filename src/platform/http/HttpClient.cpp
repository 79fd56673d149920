#include "platform/http/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/FileOps.h"

namespace platform::http {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes: the reply's text, or the download's temporary file.
struct Sink {
  std::string* body = nullptr;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool tooLarge = false;
  // The file download: the descriptor of the temporary file (-1 for a body kept in memory).
  int fd = -1;
  CURL* curl = nullptr;
  long fileStatus = 200;
  // Decided on the first piece of the body: whether this reply's body is the file.
  bool statusChecked = false;
  bool keep = true;
  int writeError = 0;
};

size_t appendBounded(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->received) {
    sink->tooLarge = true;
    return 0;  // makes the transfer fail
  }
  sink->received += bytes;
  if (sink->fd < 0) {
    sink->body->append(data, bytes);
    return bytes;
  }
  if (!sink->statusChecked) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->keep = status == sink->fileStatus;
    sink->statusChecked = true;
  }
  // The body of another status is read (within the limit) and dropped.
  if (!sink->keep) return bytes;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t wrote = ::write(sink->fd, data + done, bytes - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      sink->writeError = errno;
      return 0;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return bytes;
}

// The leading part of the names of a target's temporary files: a dot, the target's name (cut
// to leave room within a name's 255 bytes) and a dot; six random characters follow.
constexpr std::size_t kTempSuffixLength = 6;

std::string tempPrefixOf(const std::string& target) {
  std::string name = std::filesystem::path(target).filename().string();
  if (name.size() > 200) name.resize(200);
  return "." + name + ".";
}

// Removes the file at the path when it is a temporary file no download holds (its lock is
// free); true when it was removed.
bool removeWhenUnheld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  bool removed = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Unlinked while locked: a download that opens the file next sees it gone.
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

// Removes the unheld temporary files in the folder of the targets whose names isTarget
// accepts.
std::size_t sweepFolder(const std::filesystem::path& folder,
                        const std::function<bool(const std::string& name)>& isTarget) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // ".<name>.XXXXXX": hidden, a dot before the six random characters, a name between.
    if (name.size() < kTempSuffixLength + 3 || name[0] != '.' ||
        name[name.size() - kTempSuffixLength - 1] != '.') {
      continue;
    }
    if (!isTarget(name.substr(1, name.size() - kTempSuffixLength - 2))) continue;
    if (removeWhenUnheld(it->path())) ++removed;
  }
  return removed;
}

// The hidden temporary file beside a download's target, opened for writing.
struct TempFile {
  std::string path;
  int fd = -1;

  // The file is locked for as long as it is open: a sweep of stale temporary files (below)
  // passes over it, and finds a temporary file of a download that was killed unlocked.
  bool open(const std::string& target, int* error) {
    const std::filesystem::path where(target);
    const std::string pattern = (where.parent_path() / tempPrefixOf(target)).string() + "XXXXXX";
    for (;;) {
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      fd = ::mkostemp(buffer.data(), O_CLOEXEC);
      if (fd < 0) {
        *error = errno;
        return false;
      }
      // A sweep may take the file between its creation and the lock, and unlink it; then
      // another name is made.
      struct stat status {};
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
        path = buffer.data();
        ::fchmod(fd, 0644);
        return true;
      }
      ::close(fd);
      fd = -1;
    }
  }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }
  // Flushes the file and moves it to the target, which it never replaces: a file that took
  // the name meanwhile stays, and the download fails with EEXIST. 0 or the errno value of
  // the failure.
  int publish(const std::string& target) {
    int error = 0;
    if (::fsync(fd) != 0) error = errno;
    // Moved while still open, so still locked: a sweep never takes the finished file.
    std::error_code moved;
    if (error == 0 && !platform::files::moveNoReplace(path, target, &moved)) {
      error = moved.value() != 0 ? moved.value() : EEXIST;
    }
    // The data is on disk already; a failing close of a moved file changes nothing.
    ::close(fd);
    fd = -1;
    if (error != 0) {
      discard();
      return error;
    }
    path.clear();
    platform::files::syncFolder(std::filesystem::path(target).parent_path());
    return 0;
  }
  ~TempFile() { discard(); }
};

// The hosts that never go through a proxy: loopback, and those the environment names.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

// Ends the transfer once the request's cancel flag is set, and reports the progress (curl
// calls it about once a second, and on every piece of data).
struct Watch {
  const std::atomic<bool>* cancel = nullptr;
  const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
  curl_off_t lastReported = -1;
};

int watchTransfer(void* target, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* watch = static_cast<Watch*>(target);
  if (watch->cancel && watch->cancel->load()) return 1;
  if (watch->progress && *watch->progress && now != watch->lastReported) {
    watch->lastReported = now;
    (*watch->progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

ClientReply perform(const ClientRequest& request) {
  ClientReply reply;
  initOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    reply.error = "the HTTP client could not be made";
    return reply;
  }
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.body = &reply.body;
  sink.limit = request.maxReplyBytes;
  sink.curl = c;
  sink.fileStatus = request.fileStatus;
  TempFile temp;
  if (!request.downloadTo.empty()) {
    int error = 0;
    // What an earlier download of this target left when it was killed.
    const std::string prefix = tempPrefixOf(request.downloadTo);
    sweepFolder(std::filesystem::path(request.downloadTo).parent_path(),
                [&](const std::string& name) { return "." + name + "." == prefix; });
    if (!temp.open(request.downloadTo, &error)) {
      reply.error = "cannot write beside " + request.downloadTo + ": " + std::strerror(error);
      return reply;
    }
    sink.fd = temp.fd;
  }
  const std::string noProxy = noProxyList();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      reply.error = "out of memory";
      return reply;
    }
    headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.maxRedirects);
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.stallTimeout.count() > 0) {
    // Less than a byte a second for the whole span counts as silence.
    const long seconds = static_cast<long>((request.stallTimeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (sink.fd >= 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  Watch watch;
  if (request.cancel) {
    if (request.cancel->load()) {
      reply.error = "cancelled";
      return reply;
    }
    watch.cancel = request.cancel.get();
  }
  if (request.progress) watch.progress = &request.progress;
  if (watch.cancel || watch.progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "POST" || (request.method != "GET" && !request.body.empty())) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    reply.body.clear();
    if (result == CURLE_ABORTED_BY_CALLBACK) {
      reply.error = "cancelled";
    } else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      reply.error = "the reply is longer than " + std::to_string(request.maxReplyBytes) + " bytes";
    } else if (sink.writeError != 0) {
      reply.error = "writing " + request.downloadTo + " failed: " + std::strerror(sink.writeError);
    } else if (result == CURLE_OPERATION_TIMEDOUT && request.stallTimeout.count() > 0 &&
               sink.received > 0) {
      reply.error = "the reply stalled";
    } else {
      reply.error = errorText[0] ? errorText : curl_easy_strerror(result);
    }
    return reply;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    reply.contentType = type;
  }
  if (sink.fd >= 0 && reply.status == request.fileStatus) {
    const int error = temp.publish(request.downloadTo);
    if (error != 0) {
      reply.fileError = error;
      reply.error = "writing " + request.downloadTo + " failed: " + std::strerror(error);
      return reply;
    }
    reply.filePath = request.downloadTo;
  }
  reply.delivered = true;
  return reply;
}

std::size_t removeStaleDownloads(const std::string& folder,
                                 const std::unordered_set<std::string>& names) {
  std::unordered_set<std::string> cut;
  for (const std::string& name : names) cut.insert(tempPrefixOf(name));
  return sweepFolder(folder,
                     [&](const std::string& name) { return cut.count("." + name + ".") != 0; });
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percentEncode(key);
    out += '=';
    out += percentEncode(value);
  }
  return out;
}

}  // namespace platform::http
