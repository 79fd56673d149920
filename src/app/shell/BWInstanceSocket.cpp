/*
 * Lets one process per home folder own a Unix socket, and lets later starts pass it a request as
 * one line of JSON. claim probes the socket under a file lock, then either reports a running
 * listener or binds the socket and starts a thread; send is the later start's side. The thread
 * serves one connection at a time: it checks the peer's user, reads and parses the line, calls the
 * handler and replies. The handler therefore runs on that thread and must pass work for the main
 * loop on itself. stop wakes the thread, joins it and removes the socket file.
 */
#include "app/shell/BWInstanceSocket.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "core/common/DisplayText.h"
#include "core/common/Log.h"

namespace {

constexpr const char* kTag = "BWInstanceSocket";
// How long one connection may take to send its request or read the reply.
constexpr int kIoTimeoutSeconds = 2;

// A socket address for the path; long paths go through the folder's descriptor, since a
// socket address holds about a hundred bytes only.
struct Address {
  sockaddr_un addr{};
  // Has to stay open until connect or bind has used addr, whose path may lead through this
  // descriptor. makeAddress fills the struct in place; a copy would close the same descriptor
  // twice.
  int dirFd = -1;
  bool ok = false;
  ~Address() {
    if (dirFd >= 0) ::close(dirFd);
  }
};

// On Linux sun_path holds 108 bytes with the ending zero, so a path of 107 bytes is used directly
// and one of 108 becomes something like /proc/self/fd/7/NAME. On failure ok stays false.
void makeAddress(const std::filesystem::path& path, Address& out) {
  out.addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(out.addr.sun_path)) {
    out.dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dirFd < 0) return;
    text = "/proc/self/fd/" + std::to_string(out.dirFd) + "/" + path.filename().string();
    if (text.size() >= sizeof(out.addr.sun_path)) return;
  }
  std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
  out.ok = true;
}

// The limit holds for each recv or send call on its own. A call that runs into it returns an
// error, which readLine and writeAll report as failure.
void setTimeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process. A partial send continues from done.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line (without its newline); nullopt when the peer sent more than `limit` bytes before
// one, closed early or timed out.
std::optional<std::string> readLine(int fd, std::size_t limit) {
  std::string line;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    line.append(buffer, end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n));
    // Tested after each chunk, so the line grows past the limit by one buffer at most. A line of
    // exactly limit bytes passes; bytes after the newline are dropped, as a connection carries one
    // line.
    if (line.size() > limit) return std::nullopt;
    if (end) return line;
  }
}

// Without indentation the JSON stays on one line, so the newline added here is the end that
// readLine looks for.
std::string reply(bool ok, const std::string& error = {}) {
  Json::Value v(Json::objectValue);
  v["ok"] = ok;
  if (!ok) v["error"] = error;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v) + "\n";
}

}  // namespace

// Accepts {"cmd":"show"} or {"cmd":"open","files":["/a/b.jpg"]}. Anything else gives nullopt, with
// the reason in *error if the caller passed one. One bad path refuses the whole request.
std::optional<BWInstanceSocket::Request> BWInstanceSocket::parseRequest(const std::string& line,
                                                                       std::string* error) {
  auto refuse = [error](const char* why) {
    if (error) *error = why;
    return std::nullopt;
  };
  if (line.size() > kMaxRequest) return refuse("the request is too long");
  Json::Value v;
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["stackLimit"] = 8;
  std::string parseError;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  bool parsed = false;
  try {
    // Nesting past the limit makes the reader throw rather than fail.
    parsed = reader->parse(line.data(), line.data() + line.size(), &v, &parseError);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !v.isObject()) return refuse("the request is not a JSON object");
  // Looking up an absent key yields a null value, so a missing command fails the text test below.
  const Json::Value& cmd = v["cmd"];
  if (!cmd.isString()) return refuse("the request names no command");
  Request request;
  if (cmd.asString() == "show") {
    request.kind = Request::Kind::Show;
    return request;
  }
  if (cmd.asString() != "open") return refuse("unknown command");
  request.kind = Request::Kind::Open;
  const Json::Value& files = v["files"];
  if (!files.isArray() || files.empty()) return refuse("open needs a list of files");
  if (files.size() > kMaxFiles) return refuse("too many files in one request");
  for (const Json::Value& f : files) {
    if (!f.isString()) return refuse("a file is not text");
    std::string path = f.asString();
    // A relative path would be resolved against this process's working folder, not the sender's. A
    // zero byte inside the text would cut the path short wherever it is used as a C string.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
      return refuse("a file is not an absolute path");
    }
    request.files.push_back(std::move(path));
  }
  return request;
}

// The counterpart of parseRequest. JSON escapes a newline inside a file name, so the result stays
// one line; send adds the ending newline.
std::string BWInstanceSocket::encodeRequest(const Request& request) {
  Json::Value v(Json::objectValue);
  v["cmd"] = request.kind == Request::Kind::Open ? "open" : "show";
  if (request.kind == Request::Kind::Open) {
    Json::Value files(Json::arrayValue);
    for (const std::string& f : request.files) files.append(f);
    v["files"] = files;
  }
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  // Paths are bytes: names that are not UTF-8 pass as they are, not as escapes that would name
  // another file.
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

BWInstanceSocket::BWInstanceSocket(std::filesystem::path home)
    : mHome(std::move(home)), mSocket(mHome / kSocketName) {}

BWInstanceSocket::~BWInstanceSocket() {
  stop();
  if (mLock >= 0) ::close(mLock);
}

// Returns a connected descriptor that the caller must close, or -1 for any failure. A socket file
// whose program has ended refuses the connection, which claim takes as nobody running.
int BWInstanceSocket::connectToRunning() const {
  Address a;
  makeAddress(mSocket, a);
  if (!a.ok) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) != 0) {
    ::close(fd);
    return -1;
  }
  setTimeouts(fd);
  return fd;
}

BWInstanceSocket::Claim BWInstanceSocket::claim(Handler handler) {
  mLock = ::open((mHome / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (mLock < 0) {
    mError = "cannot open the lock file in " + mHome.string() + ": " + std::strerror(errno);
    return Claim::Failed;
  }
  // Held while this process decides: a second start waits here, then finds the listener.
  ::flock(mLock, LOCK_EX);
  // Releases the lock on every return below. On success that comes after listen(), so a start that
  // was waiting can connect even before the thread accepts.
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  } unlock{mLock};

  // This connection only tests for a listener; send opens its own.
  if (const int fd = connectToRunning(); fd >= 0) {
    ::close(fd);
    return Claim::Running;
  }
  // Nothing answers: a socket file left there is from a program that ended without removing
  // it. Anything else at that name is not ours to remove.
  struct stat st {};
  if (::lstat(mSocket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      mError = mSocket.string() + " exists and is not a socket";
      return Claim::Failed;
    }
    ::unlink(mSocket.c_str());
  }
  Address a;
  makeAddress(mSocket, a);
  if (!a.ok) {
    mError = "cannot address the socket " + mSocket.string();
    return Claim::Failed;
  }
  mListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The mode is narrowed before listen(), so no connection is accepted under wider permissions.
  if (mListen < 0 || ::bind(mListen, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) != 0 ||
      ::chmod(mSocket.c_str(), 0600) != 0 || ::listen(mListen, 8) != 0 || ::pipe2(mWake, O_CLOEXEC) != 0) {
    mError = "cannot listen on " + mSocket.string() + ": " + std::strerror(errno);
    if (mListen >= 0) ::close(mListen);
    mListen = -1;
    return Claim::Failed;
  }
  // Set before the thread starts, since serve reads it there without a lock.
  mHandler = std::move(handler);
  mThread = std::thread([this] { acceptLoop(); });
  return Claim::Listening;
}

// Returns true only when the listener answered ok; each false return leaves its reason in mError.
bool BWInstanceSocket::send(const Request& request) {
  const int fd = connectToRunning();
  if (fd < 0) {
    mError = "no application answers on " + mSocket.string();
    return false;
  }
  bool ok = writeAll(fd, encodeRequest(request) + "\n");
  std::optional<std::string> line = ok ? readLine(fd, 4096) : std::nullopt;
  ::close(fd);
  if (!line) {
    mError = "the running application did not answer";
    return false;
  }
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string parseError;
  bool parsed = false;
  try {
    parsed = reader->parse(line->data(), line->data() + line->size(), &v, &parseError);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !v.isObject() || !v["ok"].isBool()) {
    mError = "the running application answered something else";
    return false;
  }
  if (!v["ok"].asBool()) {
    mError = "the running application refused: " +
             sdk::common::escapeForDisplay(v["error"].isString() ? v["error"].asString() : "");
    return false;
  }
  return true;
}

// Does nothing when not listening, so the destructor can follow an explicit stop. The thread is
// joined before the descriptors close, because it polls them. The join also waits for a connection
// being served, so the handler must not call this: it runs on the thread being joined.
void BWInstanceSocket::stop() {
  if (mListen < 0) return;
  mStopping = true;
  if (mWake[1] >= 0) {
    const char c = 0;
    (void)!::write(mWake[1], &c, 1);
  }
  if (mThread.joinable()) mThread.join();
  ::close(mListen);
  mListen = -1;
  for (int& fd : mWake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ::unlink(mSocket.c_str());
}

void BWInstanceSocket::acceptLoop() {
  while (!mStopping) {
    pollfd fds[2] = {{mListen, POLLIN, 0}, {mWake[0], POLLIN, 0}};
    // Waits without a time limit; the byte that stop writes to the pipe ends the wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogMgr::warn(kTag, "poll failed: %s", std::strerror(errno));
      return;
    }
    // Looked at before the listener, so a stop wins over a connection that is still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void BWInstanceSocket::serve(int fd) {
  setTimeouts(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's user id, so the request itself has no say in it. A failed
  // lookup is refused like a foreign user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    LogMgr::warn(kTag, "refused a connection of another user");
    writeAll(fd, reply(false, "another user's application"));
    return;
  }
  std::optional<std::string> line = readLine(fd, kMaxRequest);
  if (!line) {
    LogMgr::warn(kTag, "refused a request that was too long, cut short or late");
    writeAll(fd, reply(false, "the request is too long or incomplete"));
    return;
  }
  std::string error;
  std::optional<Request> request = parseRequest(*line, &error);
  if (!request) {
    LogMgr::warn(kTag, "refused a request: %s", error.c_str());
    writeAll(fd, reply(false, error));
    return;
  }
  // The reply follows the handler, so the sender's success means that the handler has returned,
  // not that work it queued is done.
  if (mHandler) mHandler(*request);
  writeAll(fd, reply(true));
}
