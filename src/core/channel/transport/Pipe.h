// One connected TCP socket to a peer with the two threads that move packets between
// the socket and a send queue and a receive queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/channel/transport/ConnectionWatch.h"
#include "core/channel/wire/Packet.h"
#include "core/common/ConcurrentQueue.h"
#include "core/common/Timing.h"

namespace sdk::channel {

// A pipe sends what addPacket queues (a heartbeat after 5 s without sending) and
// queues every general packet it receives for receivePacket. It declares itself dead
// after 15 s without receiving anything (a peer that is there sends at least a heartbeat
// every 10 s; one whose process is frozen sends nothing, though its system still answers),
// on a read or write failure or a refused header, and when the peer's system stops
// answering for kPeerSilenceMs (TCP keep-alive probes and acknowledgements: nothing on the
// wire of the pipe's own).
//
// The receive queue is bounded by the bytes of the bodies it holds: while it is full
// the pipe stops reading from the socket, so a peer cannot make it grow without end.
//
// Threads: start() starts the receive and the send thread; close() (or the destructor)
// ends and joins both. Both threads always end promptly once close() has begun, so
// close() returns after a full join. addPacket may be called from any thread;
// receivePacket from one thread at a time; close from any thread but the pipe's own.
class Pipe {
 public:
  using SocketPtr = std::shared_ptr<boost::asio::ip::tcp::socket>;
  using IoServicePtr = std::shared_ptr<boost::asio::io_context>;

  // The same bounds as a nearby session's (NearbySessionSettings): a silent peer is given up
  // in the same time over either transport.
  static constexpr int64_t kHeartbeatIntervalMs = 5000;
  static constexpr int64_t kSilenceTimeoutMs = 15000;
  // A peer whose system answers neither probes nor data for this long is gone: more than an
  // outage a transfer rides out (a few seconds), within the few seconds a sender waits for
  // a receiver that went away. Probing starts after kKeepAliveIdleMs of quiet.
  static constexpr int64_t kPeerSilenceMs = 7000;
  static constexpr int64_t kKeepAliveIdleMs = 2000;
  static constexpr int kSendPollMs = 500;
  static constexpr int kReceivePollMs = 300;
  // Bytes of received bodies the receive queue holds before reading stops.
  static constexpr std::size_t kReceiveQueueBytes = 8 * 1024 * 1024;
  // What each queued packet counts for beyond its body.
  static constexpr std::size_t kPacketOverheadBytes = 64;

  Pipe(SocketPtr socket, IoServicePtr service);
  virtual ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Starts the receive thread, then the send thread. Once only; not after close().
  void start();
  // Queues a packet for sending. Null packets, packets longer than the body limit and
  // packets added once the pipe is closed are dropped with a log line.
  void addPacket(const PacketPtr& packet);
  // Waits up to 300 ms for a received packet. True while the pipe is alive (packet may
  // stay empty) or while packets received before it closed remain; false once it is
  // closed and drained, or after 300 s without receiving anything.
  bool receivePacket(PacketPtr& packet);
  // Waits up to timeoutMs until every packet queued before the call has been written
  // to the socket. True when they all were; false on time-out or when the pipe ended
  // first. Lets a last message leave before close(), which drops what is unsent.
  bool flush(int timeoutMs);
  // Ends the pipe: wakes and joins both threads, lets go of the watch, closes the socket.
  // Repeatable.
  void close();

  // The watch of an accepted connection, held until just before the socket closes (see
  // ConnectionWatch). Set before start().
  void setWatch(std::unique_ptr<WatchedConnection> watch);
  // The peer's first message was read: the watch hears it once.
  void markIdentified();
  // Whether the connection came from a known device (by its watch; false without one).
  bool fromKnownDevice() const;

  bool isClosed() const { return mClosed.load(); }
  bool isSocketClosed() const { return mSocketClosed.load(); }
  const std::string& getLocalIp() const { return mLocalIp; }
  int getLocalPort() const { return mLocalPort; }
  const std::string& getRemoteIp() const { return mRemoteIp; }
  int getRemotePort() const { return mRemotePort; }
  // Bytes currently held by the receive queue (bodies plus per-packet overhead).
  std::size_t receiveQueueBytes() const { return mReceiveQueue.weight(); }

 private:
  // Sets up the system's watch for a peer gone silent (kPeerSilenceMs).
  void watchForSilence();
  void SendPacketThread();
  void ReceivePacketThread();
  bool sendOne(const PacketPtr& packet);
  void shutdownSocket();
  bool onOwnThread() const;
  // "Pipe closed, dropped packet": a warning, unless the peer has left the normal way.
  void logDropped(const Packet& packet) const;

  common::concurrent_queue<PacketPtr> mSendQueue;
  common::concurrent_queue<PacketPtr> mReceiveQueue;
  IoServicePtr mService;
  SocketPtr mSocket;
  std::string mLocalIp;
  int mLocalPort = 0;
  std::string mRemoteIp;
  int mRemotePort = 0;
  common::Timing mLastReceive;
  common::Timing mLastSend;  // idle time of the send thread, from start() on
  std::thread mSendThread;
  std::thread mReceiveThread;
  std::atomic<bool> mClosed{false};
  std::atomic<bool> mSocketClosed{false};
  // The peer closed the connection between two packets: it left the normal way.
  std::atomic<bool> mPeerLeft{false};

  std::mutex mFlushMutex;  // guards the two counters below for flush()
  std::condition_variable mFlushed;
  uint64_t mQueuedCount = 0;   // packets accepted by addPacket
  uint64_t mWrittenCount = 0;  // of those, taken from the queue and written (or failed)

  mutable std::mutex mSocketMutex;  // guards shutdown and the watch against the final close
  std::unique_ptr<WatchedConnection> mWatch;
  bool mIdentified = false;
  std::mutex mLifecycleMutex;  // serialises start() and close()
  bool mStarted = false;
  bool mCloseDone = false;
};

using PipePtr = std::shared_ptr<Pipe>;

}  // namespace sdk::channel
