/*
 * Carries packets between a connected TCP socket and two queues, with one thread for each
 * direction. Outgoing packets wait in the send queue until the send thread writes them through
 * sendOne; incoming bytes go through a PacketFramer, and finished packets wait in the receive
 * queue for receivePacket. mClosed is the end signal both threads watch: whoever ends the pipe
 * sets it and shuts the socket down, which brings a blocked read or write back. close() joins the
 * threads first and closes the descriptor after that.
 */
#include "core/channel/transport/Pipe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/channel/wire/EnumUtils.h"
#include "core/channel/wire/PacketFramer.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "Pipe";
// Bytes read from the socket at a time.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// The pipe whose thread is running on the current thread, if any.
thread_local const Pipe* tCurrentPipe = nullptr;

// The overhead makes empty packets count too: a body of 1000 bytes weighs 1064, and a null pointer
// or an empty body weighs 64.
std::size_t weighPacket(const PacketPtr& packet) {
  return (packet ? packet->getLength() : 0) + Pipe::kPacketOverheadBytes;
}
}  // namespace

// Only the receive queue is given a limit. mService is declared before mSocket and so is released
// after it, because an asio socket must not outlive its io_context.
Pipe::Pipe(SocketPtr socket, IoServicePtr service)
    : mReceiveQueue(kReceiveQueueBytes, weighPacket),
      mService(std::move(service)),
      mSocket(std::move(socket)) {
  // Without a socket the pipe is born closed: start() refuses it and addPacket drops what it is
  // given.
  if (!BW_ASSERT(mSocket, "a pipe is made with its socket")) {
    mClosed = true;
    mSocketClosed = true;
    return;
  }
  boost::system::error_code ec;
  mSocket->set_option(boost::asio::ip::tcp::no_delay(true), ec);
  watchForSilence();
  ec.clear();
  // The addresses are copied now because the getters and log lines still need them once the socket
  // is closed. If the lookup fails they stay empty and 0.
  auto local = mSocket->local_endpoint(ec);
  if (BW_ASSERT(!ec, "a connected socket has its local address")) {
    mLocalIp = local.address().to_string();
    mLocalPort = local.port();
  }
  ec.clear();
  auto remote = mSocket->remote_endpoint(ec);
  if (BW_ASSERT(!ec, "a connected socket has its remote address")) {
    mRemoteIp = remote.address().to_string();
    mRemotePort = remote.port();
  }
  // The silence time runs from construction, not from start(), until the first packet header
  // arrives.
  mLastReceive.restart();
}

void Pipe::watchForSilence() {
  // A peer that leaves the network (its link down, out of range) closes nothing: the system
  // probes an idle connection, and gives up on one whose probes or data go unanswered, within
  // kPeerSilenceMs. An outage shorter than that (an access point restarting) is ridden out.
  const int fd = mSocket->native_handle();
  const int on = 1;
  // The keep-alive options take whole seconds: 2000 ms gives 2 s of quiet, then (7000 - 2000) /
  // 1000 = 5 probes one second apart, 7 s in all. An idle time under 1000 ms would become 0, which
  // the system refuses.
  const int idle = static_cast<int>(kKeepAliveIdleMs / 1000);
  const int interval = 1;
  const int probes = static_cast<int>((kPeerSilenceMs - kKeepAliveIdleMs) / 1000);
  // This option takes milliseconds, and covers data that was sent but stays unacknowledged.
  const unsigned int unanswered = static_cast<unsigned int>(kPeerSilenceMs);
  // The chain stops at the first option that fails, so errno belongs to that one and the options
  // before it stay in force.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, sizeof unanswered) != 0) {
    LogMgr::info(kTag, "a silent peer is noticed only after %lld s: %s",
                 static_cast<long long>(kSilenceTimeoutMs / 1000), std::strerror(errno));
  }
}

// Both threads work on this object through a plain pointer, so they must have ended before its
// members go.
Pipe::~Pipe() {
  close();
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "~Pipe");
}

void Pipe::start() {
  std::lock_guard<std::mutex> guard(mLifecycleMutex);
  if (!BW_ASSERT(!mStarted && !mCloseDone && mSocket,
                 "a pipe is started once, with its socket, before it is closed")) {
    return;
  }
  // Set before the threads are made, so a start that failed halfway cannot be tried again.
  mStarted = true;
  mLastSend.restart();
  try {
    mReceiveThread = std::thread(&Pipe::ReceivePacketThread, this);
    mSendThread = std::thread(&Pipe::SendPacketThread, this);
  } catch (const std::system_error& e) {
    LogMgr::error(kTag, "cannot start the threads of the pipe: %s", e.what());
    // The receive thread may already run when the second thread cannot be made. The flag and the
    // shutdown end it, and close() joins it later.
    mClosed = true;
    shutdownSocket();
  }
}

void Pipe::addPacket(const PacketPtr& packet) {
  if (!BW_ASSERT(packet, "a queued packet exists")) {
    return;
  }
  if (packet->getLength() > Packet::kMaxBodyLength) {
    LogMgr::warn(kTag, "Packet too long, dropped: %zu bytes to %s:%d", packet->getLength(),
                 mRemoteIp.c_str(), mRemotePort);
    return;
  }
  if (mClosed) {
    logDropped(*packet);
    return;
  }
  if (LogMgr::minimumLevel() <= LOG_DEBUG) {
    LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "Add Packet: %s", packet->toString().c_str());
  }
  {
    std::lock_guard<std::mutex> flushGuard(mFlushMutex);
    // Counted before the push. Otherwise packet A could be queued but not yet counted while
    // another thread adds B and flushes with target 1; writing A would then satisfy a flush that
    // waits for B.
    ++mQueuedCount;
  }
  // The pipe can close between the check of mClosed and this push. The count is taken back because
  // the send thread will not see this packet.
  if (!mSendQueue.push(packet)) {
    {
      std::lock_guard<std::mutex> flushGuard(mFlushMutex);
      --mQueuedCount;
    }
    logDropped(*packet);
  }
}

void Pipe::logDropped(const Packet& packet) const {
  const std::string type = EnumUtils::ConvertPacketType(packet.getType());
  if (mPeerLeft) {
    // The peer has left the normal way: what is still said to it is news, not trouble.
    LogMgr::info(kTag, "Pipe closed, dropped packet: %s length=%zu to %s:%d", type.c_str(),
                 packet.getLength(), mRemoteIp.c_str(), mRemotePort);
  } else {
    LogMgr::warn(kTag, "Pipe closed, dropped packet: %s length=%zu to %s:%d", type.c_str(),
                 packet.getLength(), mRemoteIp.c_str(), mRemotePort);
  }
}

// Besides handing out packets, this is where silence is noticed, so the time-out works only while
// someone keeps calling it.
bool Pipe::receivePacket(PacketPtr& packet) {
  packet.reset();
  // What arrived before the pipe closed is still handed out before reporting the end.
  if (mClosed) return mReceiveQueue.try_pop(packet);
  if (mReceiveQueue.wait_and_pop(packet, kReceivePollMs)) return true;
  // The pipe may have closed during the wait, with a last packet queued just after the wait gave
  // up, so the queue is looked at once more.
  if (mClosed) return mReceiveQueue.try_pop(packet);
  // Reached only when the wait found nothing, so a slow reader with packets still queued is not
  // cut off. The clock restarts at each header, not at each byte: a body still incomplete 15 s
  // after its header counts as silence.
  if (mLastReceive.delta() > kSilenceTimeoutMs) {
    LogMgr::warn(kTag, "Time out! Closing Pipe: %s:%d", mRemoteIp.c_str(), mRemotePort);
    mClosed = true;
    shutdownSocket();
    return false;
  }
  return true;
}

bool Pipe::flush(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mFlushMutex);
  // The target is fixed at the call: with 5 packets queued and 3 taken care of, it waits for 2
  // more, and a sixth added meanwhile does not prolong it.
  const uint64_t target = mQueuedCount;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  // A timeout of zero or less makes this a plain check. Testing mClosed lets waiters go when the
  // pipe ends early.
  mFlushed.wait_until(lock, deadline, [&] { return mWrittenCount >= target || mClosed; });
  return mWrittenCount >= target;
}

void Pipe::close() {
  // Joining here would wait for this very thread: end the pipe and let the owner join.
  if (!BW_ASSERT(!onOwnThread(), "a pipe is closed from outside its own threads")) {
    mClosed = true;
    mSendQueue.destory();
    mReceiveQueue.destory();
    shutdownSocket();
    return;
  }
  // A second caller waits here until the first has joined the threads, so for it too the pipe is
  // fully closed on return.
  std::lock_guard<std::mutex> guard(mLifecycleMutex);
  if (mCloseDone) return;
  mCloseDone = true;
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "Pipe Closing: %s:%d", mRemoteIp.c_str(), mRemotePort);
  {
    // The flag changes under the flush mutex; otherwise flush() could test it, miss the change and
    // go to sleep just after the notification.
    std::lock_guard<std::mutex> flushGuard(mFlushMutex);
    mClosed = true;
  }
  mFlushed.notify_all();
  // Wakes the send thread waiting for work and the receive thread waiting for room.
  std::size_t unsent = mSendQueue.destory();
  mReceiveQueue.destory();
  if (unsent > 0) {
    LogMgr::warn(kTag, "Pipe closed, dropped %zu unsent packets to %s:%d", unsent,
                 mRemoteIp.c_str(), mRemotePort);
  }
  // Wakes blocking reads and writes on the socket.
  shutdownSocket();
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "waiting for all threads");
  if (mReceiveThread.joinable()) mReceiveThread.join();
  if (mSendThread.joinable()) mSendThread.join();
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "all threads stopped");
  {
    // Under this lock the other methods find either an open socket with its watch or neither of
    // them.
    std::lock_guard<std::mutex> socketGuard(mSocketMutex);
    // The watch knows the socket by its descriptor: it lets go before the descriptor does.
    mWatch.reset();
    if (mSocket && !mSocketClosed) {
      boost::system::error_code ec;
      mSocket->close(ec);
    }
    mSocketClosed = true;
  }
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "Pipe Closed: %s:%d", mRemoteIp.c_str(), mRemotePort);
}

void Pipe::setWatch(std::unique_ptr<WatchedConnection> watch) {
  std::lock_guard<std::mutex> guard(mSocketMutex);
  if (mSocketClosed) return;  // closed already: the watch goes with its argument
  mWatch = std::move(watch);
}

void Pipe::markIdentified() {
  std::lock_guard<std::mutex> guard(mSocketMutex);
  // Without a watch the flag stays clear, so a watch set later can still be told.
  if (mIdentified || !mWatch) return;
  mIdentified = true;
  mWatch->identified();
}

// close() lets go of the watch, so afterwards this is false for a known device as well; ask before
// closing.
bool Pipe::fromKnownDevice() const {
  std::lock_guard<std::mutex> guard(mSocketMutex);
  return mWatch && mWatch->known();
}

// Ends both directions but keeps the descriptor. It may be called repeatedly and from several
// threads; errors are ignored, as the connection may be down already.
void Pipe::shutdownSocket() {
  std::lock_guard<std::mutex> guard(mSocketMutex);
  if (!mSocket || mSocketClosed) return;
  boost::system::error_code ec;
  mSocket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

// Each thread names only its own pipe, so a thread of pipe A may close pipe B.
bool Pipe::onOwnThread() const { return tCurrentPipe == this; }

// False means the connection is of no more use and the send thread must end; a packet that is too
// long is skipped with true. Only the send thread calls this, so packets do not mix on the wire.
bool Pipe::sendOne(const PacketPtr& packet) {
  std::size_t length = packet->getLength();
  if (length > Packet::kMaxBodyLength) {
    LogMgr::warn(kTag, "Packet too long, dropped: %zu bytes to %s:%d", length, mRemoteIp.c_str(),
                 mRemotePort);
    return true;
  }
  char header[Packet::kHeaderSize] = {};
  packet->writeHeader(header);
  const char* body = packet->getBodyBuffer();
  if (!body) length = 0;
  // Header and body go out in one gathered write, so that with no_delay set the header need not
  // travel in a segment of its own.
  std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(header),
                                                   boost::asio::buffer(body, length)};
  boost::system::error_code ec;
  std::size_t sent = boost::asio::write(*mSocket, buffers, ec);
  // A peer that has closed its end (it quit or left) ends the pipe normally: that is no
  // fault of either side, so it is not a warning.
  auto reportFailure = [&](const char* part, std::size_t done, std::size_t wanted) {
    if (ec == boost::asio::error::broken_pipe || ec == boost::asio::error::connection_reset) {
      LogMgr::info(kTag, "the peer %s:%d closed the pipe before a packet %s was written",
                   mRemoteIp.c_str(), mRemotePort, part);
    } else if (ec) {
      LogMgr::warn(kTag, "write packet %s failed: error = %d", part, ec.value());
    } else {
      LogMgr::warn(kTag, "write packet %s failed: sent = %d/%d", part, static_cast<int>(done),
                   static_cast<int>(wanted));
    }
  };
  if (sent < Packet::kHeaderSize) {
    reportFailure("header", sent, Packet::kHeaderSize);
    return false;
  }
  // Cannot wrap below zero, as a short header has returned above. With a body of 100 bytes and
  // sent at kHeaderSize + 40, bodySent is 40 and the write has failed.
  std::size_t bodySent = sent - Packet::kHeaderSize;
  if (bodySent < length) {
    reportFailure("body", bodySent, length);
    return false;
  }
  return true;
}

void Pipe::SendPacketThread() {
  tCurrentPipe = this;
  try {
    while (!mClosed && !mSocketClosed) {
      PacketPtr packet;
      // The wait is cut to 500 ms so that the end flag and the heartbeat time are looked at even
      // when nothing is queued.
      const bool queued = mSendQueue.wait_and_pop(packet, kSendPollMs);
      if (!queued) {
        // The idle time is tested once per poll, so a heartbeat leaves between 5 s and about 5.5 s
        // after the last send, well within the 15 s of kSilenceTimeoutMs.
        if (mClosed || mLastSend.delta() < kHeartbeatIntervalMs) continue;
        packet = std::make_shared<HeartbeatPacket>();
      }
      // The idle time counts from the start of the last packet put on the wire.
      mLastSend.restart();
      const bool sent = sendOne(packet);
      // Heartbeats were not counted by addPacket; counting them here would let flush() return too
      // early.
      if (queued) {
        {
          std::lock_guard<std::mutex> flushGuard(mFlushMutex);
          ++mWrittenCount;
        }
        mFlushed.notify_all();
      }
      // After a partial write the peer could no longer tell where the next packet begins, so
      // nothing more may follow.
      if (!sent) break;
    }
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "SendPacketThread failed: %s", e.what());
  }
  LogMgr::trace(LOG_MODULE_CHANNEL, kTag, "leaving SendPacketThread: %s:%d", mRemoteIp.c_str(),
                mRemotePort);
  {
    std::lock_guard<std::mutex> flushGuard(mFlushMutex);
    mClosed = true;
  }
  mFlushed.notify_all();
  // Wakes the receive thread from its blocking read, so a failure in one direction ends both.
  shutdownSocket();
  tCurrentPipe = nullptr;
}

void Pipe::ReceivePacketThread() {
  tCurrentPipe = this;
  try {
    PacketFramer framer;
    std::vector<char> buffer(kReadChunkBytes);
    bool running = true;
    while (running && !mClosed && !mSocketClosed) {
      boost::system::error_code ec;
      // Blocks until at least one byte is there. A chunk may hold part of a packet or several
      // packets; the framer keeps its place from one chunk to the next.
      std::size_t received = mSocket->read_some(boost::asio::buffer(buffer), ec);
      if (ec || received == 0) {
        bool ended = !ec || ec == boost::asio::error::eof;
        bool inHeader = framer.state() == PacketFramer::State::Header;
        int have = static_cast<int>(framer.have());
        int need = static_cast<int>(framer.need());
        // Tested first, because a shutdown on this side also reads as an end of stream and would
        // pass for the peer leaving.
        if (mClosed || mSocketClosed) {
          // This side closed it; the read only learns of it.
          LogMgr::debug(kTag, "the pipe to %s:%d was closed here", mRemoteIp.c_str(), mRemotePort);
        } else if (inHeader && ended && have == 0) {
          // The peer closed between two packets: the normal way a peer leaves.
          mPeerLeft = true;
          LogMgr::info(kTag, "the peer %s:%d closed the pipe", mRemoteIp.c_str(), mRemotePort);
        } else if (inHeader && ended) {
          LogMgr::warn(kTag, "read packet header failed: recv = %d/%d", have, need);
        } else if (inHeader) {
          LogMgr::warn(kTag, "read packet header failed: error = %d", ec.value());
        } else if (ended) {
          LogMgr::warn(kTag, "read packet body failed: recv = %d / %d", have, need);
        } else {
          LogMgr::warn(kTag, "read packet body failed: error = %d", ec.value());
        }
        break;
      }
      std::size_t offset = 0;
      while (running && offset < received) {
        // One call may use only part of the chunk: if it consumes 120 of 300 bytes, the next call
        // gets the other 180.
        PacketFramer::Step step = framer.feed(buffer.data() + offset, received - offset);
        offset += step.consumed;
        if (step.badHeader) {
          LogMgr::warn(kTag, "create packet by header failed");
          // Once a header is refused, the start of the next packet cannot be found, so the pipe
          // ends.
          running = false;
          break;
        }
        if (step.header) {
          mLastReceive.restart();
          if (step.header->getType() == Packet::kTypeHeartbeat && step.header->getLength() > 0) {
            LogMgr::warn(kTag, "heartbeat announces a body of %zu bytes from %s:%d; dropping it",
                         step.header->getLength(), mRemoteIp.c_str(), mRemotePort);
          }
        }
        if (step.completed) {
          if (LogMgr::minimumLevel() <= LOG_TRACE) {
            auto* general = static_cast<GeneralPacket*>(step.completed.get());
            LogMgr::trace(LOG_MODULE_CHANNEL, kTag, "received packet: %s",
                          general->getBody().c_str());
          }
          // Blocks while the receive queue is full: the socket is not read meanwhile.
          if (!mReceiveQueue.push(step.completed)) running = false;
        }
      }
    }
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "ReceivePacketThread failed: %s", e.what());
  }
  // The send thread sees this at its next poll, and wakes any flush() as it leaves.
  mClosed = true;
  shutdownSocket();
  LogMgr::trace(LOG_MODULE_CHANNEL, kTag, "leaving ReceivePacketThread: %s:%d",
                mRemoteIp.c_str(), mRemotePort);
  tCurrentPipe = nullptr;
}

}  // namespace sdk::channel
