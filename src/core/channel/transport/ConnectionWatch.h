// What watches the control port's connections from the moment they are accepted, so that
// nobody can hold the port by opening connections and saying nothing (or trickling a frame a
// byte at a time): the application installs a watch that closes a connection whose peer has
// not said who it is within a few seconds, keeps a share of the connections for known
// devices, and closes the idlest unknown connection first when the connections run out.
//
// A watch closes a connection by shutting its socket down (by its descriptor): the pipe then
// ends as one the peer closed. The pipe lets go of its watched connection just before it
// closes the socket, so a descriptor the watch holds is always still that connection's.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace sdk::channel {

// One accepted connection, watched until this object goes.
class WatchedConnection {
 public:
  virtual ~WatchedConnection() = default;
  // The peer has said who it is: its first message arrived whole and was read.
  virtual void identified() = 0;
  // Whether it came from a known device, which keeps a share of the connections.
  virtual bool known() const = 0;
};

class ConnectionWatch {
 public:
  using Factory = std::function<std::shared_ptr<ConnectionWatch>()>;

  virtual ~ConnectionWatch() = default;
  // Starts watching a connection just accepted: its socket's descriptor and the peer's
  // address. The watch may shut the socket down at once (no room for it).
  virtual std::unique_ptr<WatchedConnection> watch(int fd, const std::string& remoteIp) = 0;

  // Installed by the application (null uninstalls); each acceptor that starts makes one watch
  // with it for its life.
  static void install(Factory factory);
  // A new watch from the installed factory; null when none is installed.
  static std::shared_ptr<ConnectionWatch> make();
};

}  // namespace sdk::channel
