#include "NetNs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>
#include <algorithm>

#include "fixtures/Poll.h"

namespace brindlow::test {

namespace {

std::atomic<int> gSequence{0};

// Reads everything from fd until it closes.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

bool enterNamespacePath(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

void markChild(bool markInNetns) {
  if (markInNetns) {
    ::setenv("BRINDLOW_IN_NETNS", "1", 1);
  } else {
    ::unsetenv("BRINDLOW_IN_NETNS");
  }
}

std::string ipAddressOf(int i) { return "10.231.0." + std::to_string(i + 1); }

}  // namespace

bool runIp(const std::vector<std::string>& args, std::string* error, std::string* output) {
  // Started by posix_spawn, which does not copy the caller's page tables as fork does: a test
  // program under the sanitizers maps hundreds of megabytes, and each namespace test runs ip
  // a few dozen times (more while a link comes up), each fork costing tens of milliseconds.
  // The child runs nothing of ours before the exec either, so threads of the caller (a
  // namespace child running a watcher) holding an allocator's lock do not matter.
  std::string ip = "ip";
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.reserve(copies.size() + 2);
  argv.push_back(ip.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (error) *error = spawned == ENOENT ? "ip not found" : std::strerror(spawned);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  ::close(outPipe[1]);
  const std::string text = readAll(outPipe[0]);
  ::close(outPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (output) *output = text;
  if (!ok && error) {
    std::ostringstream message;
    message << "ip";
    for (const auto& a : args) message << ' ' << a;
    message << ": " << (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "ip not found" : text);
    *error = message.str();
  }
  return ok;
}

// ---- NsChild ----

NsChild::NsChild(pid_t pid, int readFd) : mPid(pid), mFd(readFd) {}

NsChild::NsChild(NsChild&& other) noexcept
    : mPid(std::exchange(other.mPid, -1)),
      mFd(std::exchange(other.mFd, -1)),
      mBuffer(std::move(other.mBuffer)) {}

NsChild& NsChild::operator=(NsChild&& other) noexcept {
  if (this != &other) {
    release();
    mPid = std::exchange(other.mPid, -1);
    mFd = std::exchange(other.mFd, -1);
    mBuffer = std::move(other.mBuffer);
  }
  return *this;
}

NsChild::~NsChild() { release(); }

void NsChild::release() {
  if (mPid > 0) {
    ::kill(mPid, SIGKILL);
    int status = 0;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
  }
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
}

bool NsChild::readLine(std::string* line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = mBuffer.find('\n');
    if (newline != std::string::npos) {
      *line = mBuffer.substr(0, newline);
      mBuffer.erase(0, newline + 1);
      return true;
    }
    if (mFd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{mFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(mFd, buffer, sizeof(buffer));
    if (n <= 0) {
      ::close(mFd);
      mFd = -1;
      continue;
    }
    mBuffer.append(buffer, static_cast<std::size_t>(n));
  }
}

NsChild::Result NsChild::wait(std::chrono::milliseconds timeout) {
  Result result;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Collect output until the child closes its end (or the time is up).
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (readLine(&line, std::max(left, std::chrono::milliseconds(0)))) {
      result.lines.push_back(line);
      continue;
    }
    if (mFd < 0 || left.count() <= 0) break;
  }
  if (!mBuffer.empty()) result.lines.push_back(std::exchange(mBuffer, {}));
  if (mPid > 0) {
    int status = 0;
    pid_t done = 0;
    testing_support::waitUntil([&] { return (done = ::waitpid(mPid, &status, WNOHANG)) != 0; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               {}, std::chrono::milliseconds(5));
    if (done == mPid) {
      mPid = -1;
      result.exited = WIFEXITED(status);
      result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    }
  }
  release();
  return result;
}

void ChildChannel::send(const std::string& line) const {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(mFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// ---- NetNs ----

std::string NetNs::unavailableReason() {
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("network namespaces need root");
    cleanupStale();
    const std::string probe =
        std::string(kPrefix) + std::to_string(::getpid()) + "-probe";
    std::string error;
    if (!runIp({"netns", "add", probe}, &error)) {
      return "cannot create a network namespace (" + error + ")";
    }
    runIp({"netns", "del", probe});
    return std::string();
  }();
  return reason;
}

std::unique_ptr<NetNs> NetNs::create(int count, std::string* error, Route route,
                                     Addressing addressing) {
  std::unique_ptr<NetNs> ns(new NetNs());
  std::string message;
  if (!ns->build(count, route, addressing, &message)) {
    if (error) *error = message;
    return nullptr;  // the destructor removes what was made
  }
  return ns;
}

bool NetNs::build(int count, Route route, Addressing addressing, std::string* error) {
  const bool ipv4 = addressing != Addressing::LinkLocalOnly;
  const bool linkLocal = addressing == Addressing::LinkLocalOnly || addressing == Addressing::Both;
  if (count < 2 || count > kMaxCount) {
    *error = "from two to " + std::to_string(kMaxCount) + " namespaces";
    return false;
  }
  const std::string base = std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(gSequence.fetch_add(1)) + "-";
  for (int i = 0; i < count; ++i) {
    const std::string name = base + std::to_string(i);
    if (!runIp({"netns", "add", name}, error)) return false;
    mNames.push_back(name);
    mAddresses.push_back(ipv4 ? ipAddressOf(i) : std::string());
    // Links made from now on in the namespace take the default: without duplicate-address
    // detection their link-local address is usable as soon as the link is up.
    if (linkLocal &&
        !runIp({"netns", "exec", name, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"},
               error)) {
      return false;
    }
    // Without IPv6 on the link no link-local address is ever made there.
    if (addressing == Addressing::Ipv4Only &&
        !runIp({"netns", "exec", name, "sysctl", "-q", "-w",
                "net.ipv6.conf.default.disable_ipv6=1"},
               error)) {
      return false;
    }
  }
  if (count == 2) {
    if (!runIp({"link", "add", kInterface, "netns", mNames[0], "type", "veth", "peer", "name",
                kInterface, "netns", mNames[1]},
               error)) {
      return false;
    }
  } else {
    mHub = base + "hub";
    if (!runIp({"netns", "add", mHub}, error)) {
      mHub.clear();
      return false;
    }
    if (!runIp({"-n", mHub, "link", "add", "br0", "type", "bridge"}, error) ||
        !runIp({"-n", mHub, "link", "set", "br0", "up"}, error)) {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      const std::string port = "p" + std::to_string(i);
      if (!runIp({"link", "add", kInterface, "netns", mNames[static_cast<std::size_t>(i)],
                  "type", "veth", "peer", "name", port, "netns", mHub},
                 error) ||
          !runIp({"-n", mHub, "link", "set", port, "master", "br0"}, error) ||
          !runIp({"-n", mHub, "link", "set", port, "up"}, error)) {
        return false;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::string& name = mNames[static_cast<std::size_t>(i)];
    if (!runIp({"-n", name, "link", "set", "lo", "up"}, error) ||
        (ipv4 && !runIp({"-n", name, "addr", "add", mAddresses[static_cast<std::size_t>(i)] + "/24",
                         "dev", kInterface},
                        error)) ||
        !runIp({"-n", name, "link", "set", kInterface, "up"}, error)) {
      return false;
    }
    // A default route on the link, so 255.255.255.255 has a way out.
    if (ipv4 && route == Route::Default &&
        !runIp({"-n", name, "route", "add", "default", "dev", kInterface}, error)) {
      return false;
    }
  }
  // The namespaces are handed over when every end runs.
  for (const std::string& name : mNames) {
    if (!waitForRunningLink(name, kInterface, linkLocal, error)) return false;
  }
  return true;
}

bool waitForRunningLink(const std::string& ns, const std::string& link, bool linkLocal,
                        std::string* error) {
  // A link set up is not at once a running link: the system marks it so (operational state
  // UP) a moment later, and the program counts a LAN only once it runs. On a busy machine
  // that moment can be long: the bound only turns a link that never runs into a message.
  // Each look starts ip, so looks are spaced.
  constexpr auto kLimit = std::chrono::seconds(60);
  constexpr auto kLookInterval = std::chrono::milliseconds(10);
  std::string listing;
  // A link ip cannot show is left to the steps after this one to report.
  const bool running = testing_support::waitUntil(
      [&] {
        return !runIp({"-n", ns, "-o", "link", "show", link}, nullptr, &listing) ||
               (listing.find("LOWER_UP") != std::string::npos &&
                listing.find(" state UP ") != std::string::npos);
      },
      kLimit, {}, kLookInterval);
  if (!running) {
    if (error) *error = link + " in " + ns + " is not running: " + listing;
    return false;
  }
  // The link-local address comes with the running link; wait until it is usable.
  if (linkLocal &&
      !testing_support::waitUntil(
          [&] {
            return runIp({"-n", ns, "-6", "-o", "addr", "show", "dev", link, "scope", "link"},
                         nullptr, &listing) &&
                   listing.find("fe80") != std::string::npos &&
                   listing.find("tentative") == std::string::npos;
          },
          kLimit, {}, kLookInterval)) {
    if (error) *error = link + " in " + ns + " has no link-local address: " + listing;
    return false;
  }
  return true;
}

NetNs::~NetNs() { destroy(); }

void NetNs::destroy() {
  for (const auto& name : mNames) runIp({"netns", "del", name});
  if (!mHub.empty()) runIp({"netns", "del", mHub});
  mNames.clear();
  mHub.clear();
}

int NetNs::cleanupStale() {
  std::string listing;
  if (!runIp({"netns", "list"}, nullptr, &listing)) return 0;
  int removed = 0;
  std::istringstream lines(listing);
  std::string line;
  const std::string prefix = kPrefix;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos) continue;
    const std::string pidText = name.substr(prefix.size(), dash - prefix.size());
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::strtol(pidText.c_str(), nullptr, 10));
    if (pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its owner still runs
    if (runIp({"netns", "del", name})) ++removed;
  }
  return removed;
}

NsChild NetNs::start(int i, std::function<int(const ChildChannel&)> fn, bool markInNetns) {
  const std::string path = "/run/netns/" + name(i);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return NsChild(-1, -1);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A child that runs for ever (a stand-in server) ends with a test program that died:
    // left behind it would hold the program's output open, and the test run would wait for
    // it without end.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(97);
    ::close(fds[0]);
    if (!enterNamespacePath(path.c_str())) ::_exit(99);
    markChild(markInNetns);
    int code = 98;
    try {
      code = fn(ChildChannel(fds[1]));
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return NsChild(-1, -1);
  }
  return NsChild(pid, fds[0]);
}

NsChild NetNs::spawn(int i, const std::vector<std::string>& argv, bool markInNetns,
                     int input) {
  const std::string target = name(i);
  // Everything the child needs is made before the fork (see runIp).
  const std::string path = "/run/netns/" + target;
  std::vector<std::string> copies(argv);
  std::vector<char*> args;
  args.reserve(copies.size() + 1);
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  // The environment with the namespace mark as asked (setenv in the child would allocate).
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "BRINDLOW_IN_NETNS=", 18) != 0) variables.emplace_back(*e);
  }
  if (markInNetns) variables.emplace_back("BRINDLOW_IN_NETNS=1");
  std::vector<char*> environment;
  environment.reserve(variables.size() + 1);
  for (auto& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);
  int fds[2];
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return NsChild(-1, -1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!enterNamespacePath(path.c_str())) ::_exit(99);
    ::dup2(fds[1], STDOUT_FILENO);
    if (input >= 0) ::dup2(input, STDIN_FILENO);
    ::execvpe(args[0], args.data(), environment.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return NsChild(-1, -1);
  }
  return NsChild(pid, fds[0]);
}

}  // namespace brindlow::test
