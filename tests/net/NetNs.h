// Network namespaces for tests that put real traffic on a wire without touching the
// machine's own network: two namespaces joined by a veth pair, or three or more (up to
// kMaxCount) joined to a bridge that lives in one more (hub) namespace. Each namespace
// has a default route on the link unless made with Route::None (a LAN without a
// gateway, where 255.255.255.255 has no way out). Nothing is created in the machine's
// own namespace. Each link carries the transports a test chooses, never both by chance:
// by default (Addressing::Ipv4Only) a /24 with IPv6 off, so only the network transport
// meets and no nearby peer is ever seen (with IPv6 on, the nearby transport would meet as
// soon as the link-local addresses came up, and a loaded machine could let it win the race
// to the receiver); with Addressing::LinkLocalOnly no IPv4 address and no route, only the
// IPv6 link-local addresses, usable at once (duplicate-address detection is off, so no
// address is tentative when the namespaces are handed over); with Addressing::Both, both.
// Names carry the creating process id
// ("bwt<pid>-<n>-<i>"), so several test programs can run at once and leftovers of dead
// ones can be found and removed.
//
// Everything is removed when the NetNs object goes, also when a test fails; children
// still running are killed first. Code runs inside a namespace in a forked child that
// enters it with setns; such children get BRINDLOW_IN_NETNS=1 (the discovery sender's
// guard lets them broadcast) unless asked otherwise.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindlow::test {

// The parent's end of a child: its output lines and its exit.
class NsChild {
 public:
  NsChild(pid_t pid, int readFd);
  NsChild(NsChild&& other) noexcept;
  NsChild& operator=(NsChild&& other) noexcept;
  NsChild(const NsChild&) = delete;
  NsChild& operator=(const NsChild&) = delete;
  // Kills the child when it still runs, then reaps it.
  ~NsChild();

  // One line written by the child (without the line feed); false on time-out or end.
  bool readLine(std::string* line, std::chrono::milliseconds timeout);

  struct Result {
    bool exited = false;    // ended by itself (not killed)
    int exitCode = -1;      // its exit code when it exited
    std::vector<std::string> lines;  // output lines not yet read
  };
  // Waits for the child to end, killing it after the time-out.
  Result wait(std::chrono::milliseconds timeout);

  pid_t pid() const { return mPid; }

 private:
  void release();
  pid_t mPid = -1;
  int mFd = -1;
  std::string mBuffer;
};

// What a function child uses to talk to the parent.
class ChildChannel {
 public:
  explicit ChildChannel(int fd) : mFd(fd) {}
  // Writes the text and a line feed.
  void send(const std::string& line) const;

 private:
  int mFd;
};

class NetNs {
 public:
  // Empty when namespaces can be made here; otherwise the reason (for GTEST_SKIP).
  static std::string unavailableReason();
  enum class Route {
    Default,  // a default route on the link
    None,     // only the link's own subnet is reachable
  };
  enum class Addressing {
    LinkLocalOnly,  // IPv6 link-local addresses only, duplicate-address detection off
    Both,           // the /24 and link-local addresses usable at once: both transports meet
    Ipv4Only,       // the /24 (address(i)) and no IPv6 on the link at all: only the network
                    // transport meets
  };
  // From two to kMaxCount namespaces; null with *error set when they cannot be made.
  static std::unique_ptr<NetNs> create(int count, std::string* error, Route route = Route::Default,
                                       Addressing addressing = Addressing::Ipv4Only);
  static constexpr int kMaxCount = 16;
  // Removes namespaces left by test processes that no longer run; returns how many.
  static int cleanupStale();
  // Prefix of every namespace this helper makes.
  static constexpr const char* kPrefix = "bwt";

  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  int count() const { return static_cast<int>(mNames.size()); }
  const std::string& name(int i) const { return mNames.at(static_cast<std::size_t>(i)); }
  // IPv4 address of namespace i on the shared link (a /24); empty with LinkLocalOnly.
  const std::string& address(int i) const { return mAddresses.at(static_cast<std::size_t>(i)); }
  // The link's subnet broadcast address.
  static constexpr const char* kSubnetBroadcast = "10.231.0.255";
  // The namespace holding the bridge ("br0"), empty for a veth pair.
  const std::string& hubName() const { return mHub; }
  // Name of the link's interface inside every namespace.
  static constexpr const char* kInterface = "veth0";

  // Forks a child that enters namespace i and runs fn; the child's exit code is fn's
  // result (an exception gives 98, failing to enter the namespace 99).
  NsChild start(int i, std::function<int(const ChildChannel&)> fn, bool markInNetns = true);
  // Runs a program inside namespace i; its standard output becomes the child's lines. Its
  // standard input is the given descriptor, when one is given, else the test's own.
  NsChild spawn(int i, const std::vector<std::string>& argv, bool markInNetns = true,
                int input = -1);

 private:
  NetNs() = default;
  bool build(int count, Route route, Addressing addressing, std::string* error);
  void destroy();
  std::vector<std::string> mNames;
  std::vector<std::string> mAddresses;
  std::string mHub;
};

// Runs `ip` with the arguments; false with *error holding its message on failure.
bool runIp(const std::vector<std::string>& args, std::string* error = nullptr,
           std::string* output = nullptr);

// Waits until the link in namespace ns runs (and, with linkLocal, has a usable link-local
// address); false with *error saying which did not come.
bool waitForRunningLink(const std::string& ns, const std::string& link, bool linkLocal,
                        std::string* error = nullptr);

}  // namespace brindlow::test
