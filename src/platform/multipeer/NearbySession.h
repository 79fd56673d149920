// Sessions between nearby instances with no IP network configured: TCP over IPv6
// link-local addresses (with the interface as scope id), carrying the frames of
// SessionFrames.h.
//
// A node listens on one TCP port (advertised in its beacons). Inviting a peer opens a
// connection, sends the invitation with its context bytes and waits for accept or decline;
// the invited node asks its invitation handler. A connected session carries reliable data
// messages both ways, a heartbeat every few seconds, and bye when one side ends it; a peer
// that vanishes without closing (power off, link gone) is given up after `silence`.
//
// Named streams: each direction of a stream is a TCP connection of its own that opens with a
// stream frame naming the session and the stream, then carries raw bytes. The opening side
// gets a write end (openStream), the other side a read end through the session's `stream`
// handler; both are non-blocking sockets for the owner's own poll loop.
//
// Threads: a node runs one thread; every handler of the node and of its sessions runs on it,
// in the order things happened. Public methods may be called from any thread, handlers
// included; NearbyNode::stop() joins that thread, except when called on it (then the thread
// ends right after, and the process's reaper joins it: platform/dispatch/ThreadReaper.h).
//
// No encryption and no authentication: what arrives is checked as bad input, and bad input
// ends at most the connection that carried it, with a log line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/multipeer/NearbyDiscovery.h"
#include "platform/multipeer/NearbyPeerId.h"

namespace platform::multipeer {

struct NearbySessionSettings {
  std::uint16_t port = 0;  // 0: a free port
  // This node's instance id; empty: the process's (nearbyInstanceId()). Two nodes of one
  // process (tests) need ids of their own.
  std::string instance;
  std::chrono::milliseconds heartbeat{5000};
  // A session that heard nothing (not even a heartbeat) for this long has lost its peer.
  std::chrono::milliseconds silence{15000};
  // An invitation not answered within this time ends its session.
  std::chrono::milliseconds replyTimeout{30000};
  // An accepted connection must say what it is (invitation or stream) within this time.
  std::chrono::milliseconds firstFrameTimeout{5000};
  // Accepted connections that have not said yet; further ones are closed at once.
  std::size_t maxPendingConnections = 64;
  std::chrono::milliseconds connectTimeout{5000};
};

// One direction of a named stream: a connected, non-blocking TCP socket.
class NearbyByteStream {
 public:
  explicit NearbyByteStream(int fd);
  ~NearbyByteStream();
  NearbyByteStream(const NearbyByteStream&) = delete;
  NearbyByteStream& operator=(const NearbyByteStream&) = delete;

  int fd() const { return mFd; }
  // Bytes read or written; 0 from read at the end of the stream; -1 with errno set
  // (EAGAIN when nothing can be done now).
  ssize_t read(void* buffer, std::size_t size);
  ssize_t write(const void* data, std::size_t size);
  // Closes the socket (the peer sees the end); later calls fail with EBADF.
  void close();
  // Hands the socket over to the caller (as close() for this object, without closing).
  int release();

 private:
  int mFd;
};

class NearbyNode;

class NearbySession : public std::enable_shared_from_this<NearbySession> {
 public:
  // The numbers of the phone framework's session states.
  enum class State { NotConnected = 0, Connecting = 1, Connected = 2 };
  struct Handlers {
    std::function<void(State)> stateChanged;
    std::function<void(std::vector<std::uint8_t>)> data;
    std::function<void(const std::string& name, std::unique_ptr<NearbyByteStream>)> stream;
  };

  const NearbyPeerId& peer() const { return mPeer; }
  const std::string& id() const { return mId; }
  State state() const { return mState.load(); }

  // Replaces the handlers; meant for the invitation handler, before it accepts.
  void setHandlers(Handlers handlers);
  // Queues one reliable message; false when the session is not connected or the message is
  // larger than a frame may carry.
  bool sendData(std::vector<std::uint8_t> data);
  // Waits until every message queued so far has been written to the connection (or the
  // session has ended); false when the limit passed first. A stop lets what it told the peer
  // leave before the session closes, which drops whatever is still queued.
  bool waitWritten(std::chrono::milliseconds limit);
  // Opens this side's write end of the stream `name` towards the peer (connecting on the
  // caller's thread, at most the connect time-out); null with *error set when it cannot.
  std::unique_ptr<NearbyByteStream> openStream(const std::string& name, std::string* error);
  // Says bye and closes; the state becomes not connected (reported once).
  void disconnect();

  struct Private;
  NearbySession(std::shared_ptr<Private> p, NearbyPeerId peer, std::string id);
  ~NearbySession();

 private:
  friend class NearbyNode;
  std::shared_ptr<Private> mPrivate;
  const NearbyPeerId mPeer;
  const std::string mId;
  std::atomic<State> mState{State::Connecting};
};

class NearbyNode : public std::enable_shared_from_this<NearbyNode> {
 public:
  struct Invitation {
    NearbyPeerId peer;
    std::vector<std::uint8_t> context;
  };
  // Called on the node's thread for each invitation, with the session that accepting would
  // connect; true accepts (after session->setHandlers), false declines.
  using InvitationHandler =
      std::function<bool(const Invitation&, const std::shared_ptr<NearbySession>&)>;

  static std::shared_ptr<NearbyNode> create(NearbySessionSettings settings = {});
  ~NearbyNode();
  NearbyNode(const NearbyNode&) = delete;
  NearbyNode& operator=(const NearbyNode&) = delete;

  // Listens and starts the thread; false with a log line when the port cannot be had.
  bool start(std::string displayName, InvitationHandler handler);
  // The listening port once started (what the advertiser advertises).
  std::uint16_t port() const;
  // Ends every session (reported as not connected), closes the listener and joins the thread.
  void stop();

  // A new session with `peer` (state connecting): connects to where the peer was last heard,
  // sends the invitation and reports connected on accept, not connected on decline, failure
  // or time-out. Null when the node does not run.
  std::shared_ptr<NearbySession> invite(const NearbyPeerId& peer,
                                        std::vector<std::uint8_t> context,
                                        NearbySession::Handlers handlers);

  // Sessions still connecting or connected (for tests and teardown).
  std::size_t sessionCount() const;

  struct State;

 private:
  explicit NearbyNode(NearbySessionSettings settings);
  NearbySessionSettings mSettings;
  std::shared_ptr<State> mState;
};

// The interned id of a peer the browser found, with where it was heard.
NearbyPeerId nearbyPeerIdOf(const NearbyPeer& peer);

}  // namespace platform::multipeer
