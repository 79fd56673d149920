// The watch of the control port's connections (the core's ConnectionWatch), kept as the web
// server keeps its clients: by the same connection guard. A connection whose peer has not said
// who it is within kHandshakeSeconds is closed, however it trickles its bytes; the devices this
// one knows (an online device at the connection's address) keep a share of the connections of
// their own; and when the connections run out the idlest of the others go first, those of an
// address that holds many before the rest.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/channel/transport/ConnectionWatch.h"
#include "platform/http/ConnectionGuard.h"

namespace app {

class BWControlPortWatch : public sdk::channel::ConnectionWatch,
                           public std::enable_shared_from_this<BWControlPortWatch> {
 public:
  static constexpr int kHandshakeSeconds = 5;
  // Connections kept for peers that are not known devices, and beyond them for known ones.
  static constexpr unsigned kStrangerConnections = 16;
  static constexpr unsigned kKnownConnections = 16;

  struct Limits {
    std::chrono::milliseconds handshake{std::chrono::seconds(kHandshakeSeconds)};
    unsigned strangers = kStrangerConnections;
    unsigned known = kKnownConnections;
  };

  // Installs the factory of the watches (each acceptor's own).
  static void install();

  explicit BWControlPortWatch(Limits limits);
  ~BWControlPortWatch() override;

  std::unique_ptr<sdk::channel::WatchedConnection> watch(int fd,
                                                         const std::string& remoteIp) override;

  platform::http::ConnectionGuard::Counters counters() const { return mGuard.counters(); }

 private:
  platform::http::ConnectionGuard mGuard;
};

}  // namespace app
