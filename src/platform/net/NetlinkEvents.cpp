/*
 * Turns bursts of kernel netlink messages into single handler calls on a background thread.
 * Starting opens an eventfd and the netlink sockets, puts them in a State shared by the source and
 * the thread, and launches the loop. The loop polls the descriptors, discards what arrives, waits
 * for quiet and then calls the handler, which has to read the new state itself. Stopping writes to
 * the eventfd, which ends the loop at its next poll.
 */
#include "platform/net/NetlinkEvents.h"

#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/log/PlatformLog.h"

namespace platform::net {

namespace {

constexpr const char* kTag = "NetworkEvents";

// Reads every message waiting on the socket; true when there was at least one (an overrun,
// where the kernel dropped messages, counts as one: something changed).
bool drain(int fd) {
  // A negative descriptor stands for an absent wireless socket and counts as having no messages.
  if (fd < 0) return false;
  bool any = false;
  char buffer[16384];
  for (;;) {
    // The content is thrown away because a message only signals that something changed;
    // MSG_DONTWAIT ends the loop once the queue is empty instead of blocking.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      any = true;
      continue;
    }
    return any;
  }
}

nl_sock* openRouteSocket(bool ipv6Addresses) {
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return nullptr;
  // Multicast notifications answer no request of this socket, so libnl's sequence check would
  // reject them.
  nl_socket_disable_seq_check(sock);
  if (nl_connect(sock, NETLINK_ROUTE) < 0 ||
      nl_socket_add_memberships(sock, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, 0) <
          0 ||
      (ipv6Addresses && nl_socket_add_membership(sock, RTNLGRP_IPV6_IFADDR) < 0)) {
    nl_socket_free(sock);
    return nullptr;
  }
  return sock;
}

nl_sock* openWifiSocket() {
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return nullptr;
  nl_socket_disable_seq_check(sock);
  if (genl_connect(sock) < 0) {
    nl_socket_free(sock);
    return nullptr;
  }
  const int group = genl_ctrl_resolve_grp(sock, NL80211_GENL_NAME, NL80211_MULTICAST_GROUP_MLME);
  if (group < 0 || nl_socket_add_membership(sock, group) < 0) {
    nl_socket_free(sock);  // no 802.11 support: links and addresses still tell most changes
    return nullptr;
  }
  return sock;
}

}  // namespace

// The sockets of one run of the thread; closed when the thread and its owner let go.
struct NetlinkEventSource::State {
  Options options;
  int wakeFd = -1;
  nl_sock* route = nullptr;
  nl_sock* wifi = nullptr;  // null without 802.11 support

  // Also cleans up after a start that failed halfway, since members not yet opened still hold -1
  // or null.
  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (route) nl_socket_free(route);
    if (wifi) nl_socket_free(wifi);
  }
};

NetlinkEventSource::NetlinkEventSource() : NetlinkEventSource(Options{}) {}

NetlinkEventSource::NetlinkEventSource(Options options) : mOptions(options) {}

NetlinkEventSource::~NetlinkEventSource() { stop(); }

bool NetlinkEventSource::start(Handler changed) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mThread.joinable()) return true;
  auto state = std::make_shared<State>();
  state->options = mOptions;
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) {
    logWarning(kTag, "cannot make an eventfd");
    return false;
  }
  state->route = openRouteSocket(mOptions.ipv6Addresses);
  if (!state->route) {
    logWarning(kTag, "cannot subscribe to rtnetlink events");
    return false;
  }
  state->wifi = openWifiSocket();
  mState = state;
  // The thread captures its own share of the state and no pointer to the source, so it can outlive
  // the source when stop() detaches it.
  mThread = std::thread([state, changed = std::move(changed)] { run(state, changed); });
  return true;
}

void NetlinkEventSource::stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mThread.joinable()) return;
  const uint64_t one = 1;
  // Nothing reads this counter back, so the eventfd stays readable and a later poll in the thread
  // still sees the request to end.
  if (::write(mState->wakeFd, &one, sizeof one) < 0) {
    logWarning(kTag, "cannot wake the event thread");
  }
  if (mThread.get_id() == std::this_thread::get_id()) {
    mThread.detach();  // it ends once the handler returns, and then frees its sockets
  } else {
    mThread.join();
  }
  mState.reset();
}

void NetlinkEventSource::run(const std::shared_ptr<State>& state, const Handler& changed) {
  const int routeFd = nl_socket_get_fd(state->route);
  pollfd fds[3] = {{state->wakeFd, POLLIN, 0},
                   {routeFd, POLLIN, 0},
                   {state->wifi ? nl_socket_get_fd(state->wifi) : -1, POLLIN, 0}};
  // Waits for the sockets; answers false when the thread is asked to end.
  auto wait = [&](int timeoutMs, bool* readable) {
    for (;;) {
      for (auto& p : fds) p.revents = 0;
      const int ready = ::poll(fds, 3, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        logWarning(kTag, "poll failed (%d)", errno);
        return false;
      }
      // Checked before the sockets, so a request to end wins over messages that arrived at the
      // same time.
      if (fds[0].revents) return false;
      *readable = ready > 0;
      return true;
    }
  };
  for (;;) {
    bool readable = false;
    if (!wait(-1, &readable)) return;
    bool any = drain(routeFd);
    // The call stands left of the || so that the wireless socket is emptied even when the route
    // socket had messages.
    any = drain(fds[2].fd) || any;
    if (!any) {
      // An overrun raises POLLERR too, but drain() counts that as a message; an error flag with
      // nothing read means the socket itself failed.
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        logWarning(kTag, "the rtnetlink socket failed; no more change events");
        return;
      }
      if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) fds[2].fd = -1;  // ignored from now
      continue;
    }
    // Let the burst end before reading the state once.
    const auto deadline = std::chrono::steady_clock::now() + state->options.longestSettle;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // With the default 40 and 400 ms, messages at 0 and 30 ms give a call at about 70 ms, while
      // messages every 30 ms delay it to about 400 ms, the last wait being cut to what is left.
      const auto timeout = std::min(left, state->options.settle);
      if (!wait(static_cast<int>(timeout.count()), &readable)) return;
      if (!readable) break;
      if (!drain(routeFd) && !drain(fds[2].fd)) break;
    }
    // An exception leaving the thread function would end the whole process.
    try {
      changed();
    } catch (...) {
      logWarning(kTag, "a network change handler threw");
    }
  }
}

}  // namespace platform::net
