// One feedback fetch pass over 1,000 unanswered feedbacks against a loopback stand-in of the
// relay, beside curl fetching the same 1,000 addresses with --parallel --parallel-max 4.
// Targets: the pass takes at most 1/0.8 of curl's time, never has more than four requests out
// at once, and its process peaks at 32 MiB resident or less.
//
//   bench/run FeedbackBench [--count=N]
//
// The pass runs in a child process of its own, so that its peak resident size is its own; the
// stand-in server (one thread per connection, "Connection: close" for both clients) counts
// the requests it holds at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Loopback HTTP server that answers each connection on a thread of its own and records how many
// requests it held at once. The counters are atomics because those threads update them while the
// main thread reads them through most() and served().
class Server {
 public:
  Server() {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed sin_port asks the kernel for a free port, so a run cannot clash with a port
    // already in use; getsockname below reads back which one it got.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(mListen, 256);
    socklen_t len = sizeof addr;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mThread = std::thread([this] { acceptLoop(); });
  }
  ~Server() {
    // acceptLoop polls for at most 20 ms at a time, so it sees the flag and the join returns soon
    // after. The listening socket is closed only then, when nothing polls it any more.
    mStop = true;
    mThread.join();
    ::close(mListen);
  }
  int port() const { return mPort; }
  int most() const { return mMost.load(); }
  int served() const { return mServed.load(); }
  // Called between the two clients, once curl has exited, so that the pass starts with its own
  // peak and count.
  void reset() {
    mMost = 0;
    mServed = 0;
  }

 private:
  void acceptLoop() {
    while (!mStop) {
      pollfd p{mListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread([this, fd] { serve(fd); }).detach();
    }
  }
  void serve(int fd) {
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the request headers; a GET has no body to follow. A
    // connection that ends early leaves the loop too.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const int now = ++mNow;
    int most = mMost.load();
    // Raises the maximum without a lock. A failed exchange reloads most with the current value, so
    // the loop ends once the value is stored or another thread has recorded one at least as high.
    while (now > most && !mMost.compare_exchange_weak(most, now)) {
    }
    // A little work per request, as a real service has: the clients' overlap shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string id = "0";
    const std::size_t at = request.find("feedbackId=");
    // The id runs from after the 11 characters of "feedbackId=" to the next space or ampersand. In
    // "GET /relayserver/feedback?feedbackId=42 HTTP/1.1" the key is at 26 and the space at 39, so
    // 39 - 26 - 11 = 2 characters are taken.
    if (at != std::string::npos) id = request.substr(at + 11, request.find_first_of(" &", at) - at - 11);
    const std::string body = "{\"feedbackId\":" + id + ",\"reply\":\"thanks\",\"replyDate\":\"2026-03-01T10:00:00\"}";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Counted down before the reply goes out: a client may open its next connection as soon as it
    // has the reply, and counting later could show five at once for a client that keeps to four.
    --mNow;
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ++mServed;
    ::shutdown(fd, SHUT_WR);
    // Waits for the client to close its side, since closing a socket with unread input can reset
    // the connection and lose the reply.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }

  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<int> mNow{0};
  std::atomic<int> mMost{0};
  std::atomic<int> mServed{0};
  std::thread mThread;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The pass in a child; writes "<seconds> <peak KiB> <stored replies>" to the pipe.
int runPass(const fs::path& root, int port, int count, int out) {
  platform::AppHome::setRoot(root);
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  BWDatabaseAgent::databaseAgent().reopen();
  // The rows have no reply, so each reply found after the pass was stored by it. They are inserted
  // before the clock starts.
  for (int id = 1; id <= count; ++id) {
    BWFeedback row;
    row.setFeedbackId(static_cast<uint32_t>(id));
    row.setContent("question");
    row.setCreateDate(std::chrono::system_clock::now());
    BWFeedbackAgent().insert(row);
  }
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  BWFeedbackService::Options options;
  options.dispatcher = dispatcher;
  options.fetchAllowed = [] { return true; };
  options.relayHost = "127.0.0.1:" + std::to_string(port);
  auto service = BWFeedbackService::create(options);
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  service->fetchFeedbackFromCloud([&] { done = true; });
  // This thread runs the main queue itself while it waits, and sleeps 200 microseconds when there
  // was nothing to run, so that the wait does not take up a core.
  while (!done) {
    if (dispatcher->main().runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double took = seconds(Clock::now() - start);
  std::size_t stored = 0;
  for (const auto& row : BWFeedbackAgent().feedbacks()) stored += row.reply().has_value();
  // Linux gives ru_maxrss in KiB. It is the peak of the whole child, the inserts above included.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const std::string line = std::to_string(took) + " " + std::to_string(usage.ru_maxrss) + " " +
                           std::to_string(stored) + "\n";
  if (::write(out, line.data(), line.size()) < 0) return 1;
  service.reset();
  dispatcher->shutdown();
  BWDatabaseAgent::databaseAgent().setCancel(true);
  return 0;
}

double runCurl(int port, int count, const fs::path& config) {
  {
    // The inner block closes the stream, which flushes the file before curl reads it.
    std::ofstream out(config);
    for (int id = 1; id <= count; ++id) {
      out << "url = \"http://127.0.0.1:" << port << "/relayserver/feedback?feedbackId=" << id
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  // The --noproxy '*' keeps proxy settings in the environment from diverting the loopback
  // requests.
  const std::string command = "curl --silent --parallel --parallel-max 4 --noproxy '*' -K '" +
                              config.string() + "' 2>/dev/null";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double took = seconds(Clock::now() - start);
  if (rc != 0) std::fprintf(stderr, "curl ended with %d\n", rc);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value that is not a number becomes 0 in atoi and is raised to 1.
    if (arg.rfind("--count=", 0) == 0) count = std::max(1, std::atoi(arg.c_str() + 8));
  }
  const fs::path root = fs::temp_directory_path() / ("brindlow-feedback-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  Server server;

  const double curlSeconds = runCurl(server.port(), count, root / "curl.conf");
  // Read before reset() clears them for the pass.
  const int curlMost = server.most();
  const int curlServed = server.served();
  server.reset();

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  // Only the forking thread exists in the child, so the server goes on serving from the parent.
  // The child leaves with _exit, which skips the destructor of its Server copy and the join of a
  // thread it does not have.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::_exit(runPass(root / "home", server.port(), count, pipeFds[1]));
  }
  ::close(pipeFds[1]);
  std::string line;
  char buf[256];
  // Reads until end of file, which comes only when every write end is closed; hence the parent
  // closed its own above.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  double passSeconds = 0;
  long peakKiB = 0;
  long stored = 0;
  if (std::sscanf(line.c_str(), "%lf %ld %ld", &passSeconds, &peakKiB, &stored) != 3) {
    std::fprintf(stderr, "the pass did not report (status %d)\n", status);
    return 1;
  }
  const int passMost = server.most();
  fs::remove_all(root);

  // Above 1 the pass is faster than curl: 0.8 s for curl against 1.0 s for the pass gives 0.8,
  // just on target. A time of 0 gives ratio 0 and counts as not met.
  const double ratio = passSeconds > 0 ? curlSeconds / passSeconds : 0;
  const bool speedOk = ratio >= 0.8;
  const bool concurrencyOk = passMost <= 4;
  const bool memoryOk = peakKiB <= 32 * 1024;
  std::printf("feedback fetch pass over %d unanswered feedbacks (loopback)\n", count);
  std::printf("  %-28s %10s %10s\n", "", "pass", "curl");
  std::printf("  %-28s %10.3f %10.3f\n", "seconds", passSeconds, curlSeconds);
  std::printf("  %-28s %10d %10d\n", "requests at once (most)", passMost, curlMost);
  std::printf("  %-28s %10ld %10d\n", "replies stored / served", stored, curlServed);
  std::printf("  speed vs curl: %.2fx (target >= 0.8x) %s\n", ratio, speedOk ? "met" : "NOT met");
  std::printf("  at most four at once: %s\n", concurrencyOk ? "met" : "NOT met");
  std::printf("  peak resident: %.1f MiB (target <= 32 MiB) %s\n", peakKiB / 1024.0,
              memoryOk ? "met" : "NOT met");
  // Exit code 0 needs all three targets and a stored reply for every feedback; 2 means a measured
  // miss, 1 that the pass could not be measured.
  return speedOk && concurrencyOk && memoryOk && stored == count ? 0 : 2;
}
