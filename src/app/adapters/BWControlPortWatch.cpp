#include "app/adapters/BWControlPortWatch.h"

#include <optional>
#include <utility>

#include "core/channel/discovery/UserManager.h"

namespace app {

namespace {

platform::http::GuardOptions guardOptions(const BWControlPortWatch::Limits& limits) {
  platform::http::GuardOptions options;
  // The peer's first message stands for a request's head: until it is in, the connection
  // is a stranger's that may be holding the port.
  options.headerDeadline = limits.handshake;
  options.connectionLimit = limits.strangers;
  options.reservedConnections = limits.known;
  options.isPreferredClient = [](const std::string& address) {
    std::optional<sdk::channel::UserInfo> user = sdk::channel::UserManager::findUserByIp(address);
    return user && user->online;
  };
  return options;
}

// One connection: in the guard from its accept until the pipe lets go of it, which the pipe
// does before it closes the socket. Holds the watch, and so the guard, alive until then.
class Watched : public sdk::channel::WatchedConnection {
 public:
  Watched(std::shared_ptr<BWControlPortWatch> watch, platform::http::ConnectionGuard& guard, int fd,
          const std::string& remoteIp)
      : mWatch(std::move(watch)), mGuard(guard) {
    mConnection.fd = fd;
    mConnection.remoteAddress = remoteIp;
    mGuard.opened(&mConnection);
  }
  ~Watched() override { mGuard.closed(&mConnection); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // A request that never ends: the peer is busy from now on, never idle, and the deadline
  // of a first message is over for it.
  void identified() override { mGuard.requestBegins(&mConnection, false); }
  bool known() const override { return mConnection.preferred; }

 private:
  std::shared_ptr<BWControlPortWatch> mWatch;
  platform::http::ConnectionGuard& mGuard;
  platform::http::GuardedConnection mConnection;
};

}  // namespace

void BWControlPortWatch::install() {
  sdk::channel::ConnectionWatch::install(
      [] { return std::make_shared<BWControlPortWatch>(Limits{}); });
}

BWControlPortWatch::BWControlPortWatch(Limits limits) : mGuard(guardOptions(limits)) {
  mGuard.start();
}

BWControlPortWatch::~BWControlPortWatch() { mGuard.stop(); }

std::unique_ptr<sdk::channel::WatchedConnection> BWControlPortWatch::watch(
    int fd, const std::string& remoteIp) {
  return std::make_unique<Watched>(shared_from_this(), mGuard, fd, remoteIp);
}

}  // namespace app
