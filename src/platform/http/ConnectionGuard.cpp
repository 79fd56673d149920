#include "platform/http/ConnectionGuard.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::http {

namespace {

using Clock = GuardOptions::Clock;

// How long a connection has been idle and how fast it has moved, as its socket tells. Idle
// is what the client owes: a connection is never idle for longer than the server has held
// it (one accepted late, its request in the backlog for seconds on a loaded machine, has not
// been looked at yet), nor while the server owes it the reply to a request it has whole.
struct Activity {
  GuardedConnection* connection;
  uint64_t idleMs;
  double bytesPerMs;
  unsigned sameAddress = 0;  // connections of the same client address among the candidates
};

// Idleness is compared by whole grains: a client heard from within the last one is as busy
// as any, and so is one the server owes a reply. When most connections are so (a server
// overrun by whole requests, its workers behind), a connection's few milliseconds between
// its accept and its first bytes, or a short request against a long one, said nothing of
// its client, yet decided which went.
constexpr uint64_t kIdleGrainMs = 1000;

Activity activityOf(GuardedConnection* connection, Clock::time_point now) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (connection->fd < 0 ||
      getsockopt(connection->fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    // A socket that cannot be asked is the first to go.
    return {connection, std::numeric_limits<uint64_t>::max(), 0.0};
  }
  const auto age =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - connection->startedAt).count();
  const bool replyOwed = connection->inRequest && !connection->receivingBody;
  const uint64_t idle =
      replyOwed ? 0
                : std::min({static_cast<uint64_t>(info.tcpi_last_data_recv),
                            static_cast<uint64_t>(info.tcpi_last_data_sent),
                            static_cast<uint64_t>(std::max<int64_t>(age, 0))});
  const double moved = static_cast<double>(info.tcpi_bytes_received + info.tcpi_bytes_acked);
  return {connection, idle, moved / static_cast<double>(std::max<int64_t>(age, 1))};
}

}  // namespace

ConnectionGuard::ConnectionGuard(GuardOptions options) : mOptions(std::move(options)) {}

ConnectionGuard::~ConnectionGuard() { stop(); }

unsigned ConnectionGuard::hardLimit() const {
  const unsigned limit = std::max(1u, mOptions.connectionLimit) + mOptions.reservedConnections;
  return limit + limit / 4 + 16;
}

void ConnectionGuard::start() {
  const bool deadlines = mOptions.headerDeadline.count() > 0 ||
                         (mOptions.minimumBodyRate > 0 && mOptions.bodyRateWindow.count() > 0);
  std::lock_guard<std::mutex> guard(mLock);
  if (!deadlines || mWatching) return;
  mWatching = true;
  mWatcher = std::thread(&ConnectionGuard::watch, this);
}

void ConnectionGuard::stop() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mWatching = false;
    watcher = std::move(mWatcher);
  }
  mWake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void ConnectionGuard::opened(GuardedConnection* connection) {
  connection->startedAt = Clock::now();
  connection->waitingSince = connection->startedAt;
  if (mOptions.isPreferredClient && !connection->remoteAddress.empty()) {
    try {
      connection->preferred = mOptions.isPreferredClient(connection->remoteAddress);
    } catch (...) {
      connection->preferred = false;
    }
  }
  std::lock_guard<std::mutex> guard(mLock);
  mConnections.insert(connection);
  ++(connection->preferred ? mPreferred : mOrdinary);
  makeRoom(connection);
}

void ConnectionGuard::closed(GuardedConnection* connection) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mConnections.erase(connection) == 0) return;
  if (!connection->cut) --(connection->preferred ? mPreferred : mOrdinary);
}

void ConnectionGuard::requestBegins(GuardedConnection* connection, bool withBody) {
  std::lock_guard<std::mutex> guard(mLock);
  connection->inRequest = true;
  connection->receivingBody = withBody && mOptions.minimumBodyRate > 0;
  connection->windowStart = Clock::now();
  connection->windowBase = connection->bodyBytes.load(std::memory_order_relaxed);
}

void ConnectionGuard::bodyComplete(GuardedConnection* connection) {
  std::lock_guard<std::mutex> guard(mLock);
  connection->receivingBody = false;
}

void ConnectionGuard::requestEnds(GuardedConnection* connection) {
  std::lock_guard<std::mutex> guard(mLock);
  connection->inRequest = false;
  connection->receivingBody = false;
  connection->waitingSince = Clock::now();
}

ConnectionGuard::Counters ConnectionGuard::counters() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mCounters;
}

void ConnectionGuard::cut(GuardedConnection* connection) {
  if (connection->cut) return;
  ::shutdown(connection->fd, SHUT_RDWR);
  connection->cut = true;
  --(connection->preferred ? mPreferred : mOrdinary);
}

void ConnectionGuard::makeRoom(const GuardedConnection* newcomer) {
  const unsigned ordinaryCap = std::max(1u, mOptions.connectionLimit);
  const unsigned limit = ordinaryCap + mOptions.reservedConnections;
  const unsigned total = mOrdinary + mPreferred;
  const unsigned ordinaryOver = mOrdinary > ordinaryCap ? mOrdinary - ordinaryCap : 0;
  unsigned totalOver = total > limit ? total - limit : 0;
  if (ordinaryOver == 0 && totalOver == 0) return;

  // A few more than needed go at once, so that the next newcomers find room without a
  // search of their own.
  const unsigned slack = std::clamp(limit / 64, 1u, 32u);
  const Clock::time_point now = Clock::now();
  auto closeWorst = [&](bool preferred, unsigned count) {
    std::vector<Activity> candidates;
    std::unordered_map<std::string_view, unsigned> perAddress;
    for (GuardedConnection* c : mConnections) {
      if (c == newcomer || c->cut || c->preferred != preferred) continue;
      candidates.push_back(activityOf(c, now));
      ++perAddress[c->remoteAddress];
    }
    for (Activity& a : candidates) a.sameAddress = perAddress[a.connection->remoteAddress];
    count = std::min<unsigned>(count, static_cast<unsigned>(candidates.size()));
    // The idlest go first; of those alike, the address that holds the most (an attacker's
    // many connections before a browser's few), then the slowest mover.
    auto worse = [](const Activity& a, const Activity& b) {
      if (a.idleMs / kIdleGrainMs != b.idleMs / kIdleGrainMs) return a.idleMs > b.idleMs;
      if (a.sameAddress != b.sameAddress) return a.sameAddress > b.sameAddress;
      return a.bytesPerMs < b.bytesPerMs;
    };
    std::partial_sort(candidates.begin(), candidates.begin() + count, candidates.end(), worse);
    for (unsigned i = 0; i < count; ++i) cut(candidates[i].connection);
    mCounters.madeRoom += count;
    return count;
  };
  const unsigned closed = closeWorst(false, std::max(ordinaryOver, totalOver) + slack);
  totalOver -= std::min(totalOver, closed);
  if (totalOver > 0) totalOver -= std::min(totalOver, closeWorst(true, totalOver));
  // Nothing else could go: the newcomer is the one too many.
  const bool stillOver =
      newcomer->preferred ? totalOver > 0 : (totalOver > 0 || mOrdinary > ordinaryCap);
  if (stillOver && !newcomer->cut) {
    cut(const_cast<GuardedConnection*>(newcomer));
    ++mCounters.madeRoom;
  }
}

void ConnectionGuard::watch() {
  const auto deadline = mOptions.headerDeadline;
  const auto window = mOptions.bodyRateWindow;
  const bool rates = mOptions.minimumBodyRate > 0 && window.count() > 0;
  auto shortest = deadline.count() > 0 ? deadline : window;
  if (rates && window < shortest) shortest = window;
  const auto period = std::clamp<std::chrono::milliseconds>(
      shortest / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
  const uint64_t windowNeed =
      mOptions.minimumBodyRate * static_cast<uint64_t>(window.count()) / 1000;
  std::unique_lock<std::mutex> lock(mLock);
  while (mWatching) {
    mWake.wait_for(lock, period);
    const Clock::time_point now = Clock::now();
    for (GuardedConnection* connection : mConnections) {
      if (connection->cut || connection->fd < 0) continue;
      // The library's own time-out restarts with every byte, so a client that trickles its
      // headers would hold its connection for ever; this deadline does not restart.
      if (!connection->inRequest) {
        if (deadline.count() > 0 && now - connection->waitingSince >= deadline) {
          cut(connection);
          ++mCounters.headerDeadlines;
        }
        continue;
      }
      if (!rates || !connection->receivingBody || now - connection->windowStart < window) continue;
      const uint64_t bytes = connection->bodyBytes.load(std::memory_order_relaxed);
      if (bytes - connection->windowBase < windowNeed) {
        cut(connection);
        ++mCounters.slowBodies;
        continue;
      }
      connection->windowStart = now;
      connection->windowBase = bytes;
    }
  }
}

}  // namespace platform::http
