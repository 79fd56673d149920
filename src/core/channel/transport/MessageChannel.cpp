// Boost.Asio's reactor trips GCC's null-dereference analysis once inlined here, and its
// fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "core/channel/transport/MessageChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <exception>
#include <list>
#include <optional>
#include <system_error>
#include <utility>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/wire/Packet.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/ThreadHandOver.h"

namespace sdk::channel {

namespace {
const char* const kTag = "MessageChannel";
using boost::asio::ip::tcp;

// True on a receive-loop thread of a channel: a listener that clears itself from
// there must not wait for its own call to end.
thread_local bool tInReceiveLoop = false;

// Reports the disconnect of the user at the address (the registry falls back to its
// current remote user when nobody has that address and it had it).
void notifyDisconnect(const std::string& ip) {
  // The registry hands back a copy, so the pointer passed on is good only until this function
  // returns.
  std::optional<UserInfo> user = UserManager::findUserByIp(ip);
  UserManager::notifyOnLocalUserDisconnect(user ? &*user : nullptr, ip);
}

// Reports the end of one pipe as notifyDisconnect does. A pipe that never said who it was,
// from an address nobody has, was nobody's connection: its end (a stray or hostile
// connection closing) must not end the current remote user's.
void notifyPipeEnded(const std::string& ip, const std::string& peerId) {
  if (peerId.empty() && !UserManager::findUserByIp(ip)) {
    LogMgr::debug(kTag, "pipe of %s ended: nobody's connection", ip.c_str());
    return;
  }
  notifyDisconnect(ip);
}

// Connects the socket within timeoutMs, checking the stop event every 50 ms.
boost::system::error_code connectWithTimeout(tcp::socket& socket, const tcp::endpoint& endpoint,
                                             int timeoutMs, sdk::common::ManualResetEvent& stop) {
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (ec) return ec;
  // Non-blocking mode has to be set before the connect, or the connect itself would block and
  // neither the timeout nor the stop event could end it.
  socket.non_blocking(true, ec);
  if (ec) return ec;
  // The system's connect on the non-blocking descriptor: it returns at once.
  if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) !=
      0) {
    ec = boost::system::error_code(errno, boost::system::system_category());
  }
  // A connect that succeeds at once leaves ec clear and skips the wait, and one that fails at once
  // falls through to the return with its error. Just the attempt still under way is waited for.
  if (ec == boost::asio::error::in_progress || ec == boost::asio::error::would_block) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (stop.IsSet()) return boost::asio::error::operation_aborted;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return boost::asio::error::timed_out;
      pollfd p{socket.native_handle(), POLLOUT, 0};
      // Each wait is cut to what remains, at most 50 ms: with a timeoutMs of 120 the polls last
      // about 50, 50 and 20 ms, then the next round returns timed_out. A poll interrupted by a
      // signal goes round again against the same deadline.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (ready < 0 && errno != EINTR) {
        return boost::system::error_code(errno, boost::system::system_category());
      }
      if (ready > 0) break;
    }
    // Writability tells that the connect has finished, not that it succeeded; the outcome has to
    // be read from SO_ERROR, where 0 means connected.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    ec = error ? boost::system::error_code(error, boost::system::system_category())
               : boost::system::error_code();
  }
  // The connected socket goes back to blocking mode before it is handed on. After a failure the
  // socket stays open, and the caller closes it.
  if (!ec) socket.non_blocking(false, ec);
  return ec;
}
}  // namespace

MessageChannel::MessageChannel(const SocketEndpoint& endpoint)
    : MessageChannel(endpoint, Options()) {}

// Members are initialised in the order the class declares them, and the acceptor and discovery
// read mOptions, not the moved-from parameter. mOptions must therefore stay declared ahead of
// both.
MessageChannel::MessageChannel(const SocketEndpoint& endpoint, Options options)
    : mOptions(std::move(options)),
      mLocalEndpoint(endpoint),
      mAcceptor(std::make_shared<ServerPipeAcceptor>(mOptions.acceptor)),
      mDeviceDiscovery(std::make_shared<PeerDeviceDiscovery>(mOptions.discovery)) {}

// A virtual call made from a destructor does not reach overrides in derived classes, so it is this
// class's stop() that runs here. It returns at once when the channel is not running, which is why
// the remaining threads are collected separately below.
MessageChannel::~MessageChannel() {
  stop();
  // Loops that ended by themselves before a start failed, if any.
  std::map<PipePtr, LoopThread> threads;
  {
    std::unique_lock lock(mPipeCacheLock);
    threads.swap(mPipeThreads);
  }
  for (auto& [pipe, loop] : threads) {
    pipe->close();
    // The last reference to the channel may be dropped at the end of receiveLoop, which puts this
    // destructor on one of the threads in the map. A thread cannot join itself, hence the helper
    // in place of a plain join.
    sdk::common::joinOrHandOver(loop.thread);
  }
  if (mAcceptThread.joinable()) mAcceptThread.join();
}

std::string MessageChannel::getLegacyMessageType(const Json::Value& body) {
  return MessageFactory::getLegacyMessageType(body);
}

MessagePtr MessageChannel::createMessage(const std::string& type) {
  return MessageFactory::createMessage(type);
}

bool MessageChannel::start() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (mRunning) return true;
  if (mStarted) {
    LogMgr::warn(kTag, "a stopped message channel is not started again");
    return false;
  }
  // Failing here leaves mStarted false, so start() may be called again after a port could not be
  // listened on. Failures further down come after mStarted is set, and a later start() is then
  // refused.
  if (!mAcceptor->startServer(mLocalEndpoint.port)) {
    std::string error = mAcceptor->startError();
    if (error.empty()) error = "cannot listen on port " + std::to_string(mLocalEndpoint.port);
    std::lock_guard lock(mStartErrorLock);
    mStartError = std::move(error);
    return false;
  }
  mStarted = true;
  // Set before the thread is created, because onPipeAccepted leaves its loop, and filePipe turns
  // pipes away, while mRunning is false.
  mRunning = true;
  try {
    mAcceptThread = std::thread(&MessageChannel::onPipeAccepted, this);
  } catch (const std::system_error& e) {
    LogMgr::error(kTag, "cannot start the accepted-pipe thread: %s", e.what());
    mRunning = false;
    mAcceptor->stop();
    return false;
  }
  if (mDeviceDiscovery->startPeerDiscovery()) return true;
  {
    std::lock_guard lock(mStartErrorLock);
    mStartError =
        "cannot start the discovery of peers on port " + std::to_string(mLocalEndpoint.port);
  }
  // Undoes the start from the acceptor on, so that new connections stop first. mRunning is cleared
  // ahead of the join because the accepted-pipe thread tests it on each round.
  mAcceptor->stop();
  mDeviceDiscovery->broadcastLocalUserStatus(false, true);
  mDeviceDiscovery->stopPeerDiscovery();
  mRunning = false;
  if (mAcceptThread.joinable()) mAcceptThread.join();
  return false;
}

void MessageChannel::stop() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (!mRunning) return;
  // Cleared before the pipe maps are emptied below. filePipe tests mRunning while holding
  // mPipeCacheLock, so once the maps are swapped out no further pipe can be filed and miss the
  // closing and joining here.
  mRunning = false;
  LogMgr::debug(kTag, "mAcceptor->stop()");
  mAcceptor->stop();
  if (mAcceptThread.joinable()) mAcceptThread.join();

  LogMgr::debug(kTag, "mDeviceDiscovery->stop();");
  mDeviceDiscovery->broadcastLocalUserStatus(false, true);
  mDeviceDiscovery->stopPeerDiscovery();
  LogMgr::debug(kTag, "mDeviceDiscovery->stop() done;");

  {
    std::lock_guard lock(mConnectLock);
    // A set event ends both the wait for a connect and the pause between two connects, so a sender
    // inside connectIp comes back soon instead of using up its budget.
    for (auto& [ip, event] : mConnectEvents) event->Set();
    mConnectEvents.clear();
  }

  LogMgr::debug(kTag, "disconnect get pipeCache copy!");
  // Made after the status broadcast above, since the assertion that follows expects the local user
  // to be offline by now.
  auto presence = LocalUserManager::generatePresenceMessage();
  BW_ASSERT(!presence->mOnline, "the presence sent at disconnect says offline");
  std::map<std::string, PipePtr> pipes;
  std::map<PipePtr, LoopThread> threads;
  {
    std::unique_lock lock(mPipeCacheLock);
    // Emptying the cache first means a loop that ends from here on finds its pipe gone in
    // removePipe and reports nothing, so the disconnect is reported once, by the loop below. The
    // lock is dropped before the joins because removePipe needs it too.
    pipes.swap(mPipeCache);
    threads.swap(mPipeThreads);
    mPipePeers.clear();
  }
  for (auto& [ip, pipe] : pipes) sendMessageThroughPipe(pipe, presence);
  // Lets the presence leave before the pipes close, all pipes within one bound.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(mOptions.flushTimeoutMs);
  for (auto& [ip, pipe] : pipes) {
    // The pipes share one deadline. With 1000 ms in all, if the first pipe takes 300 ms the second
    // may take up to 700, and once the time is used up the rest are flushed with a wait of 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!pipe->flush(static_cast<int>(std::max<long long>(left.count(), 0)))) {
      LogMgr::warn(kTag, "offline presence to %s not sent before closing", ip.c_str());
    }
  }
  for (auto& [ip, pipe] : pipes) {
    notifyDisconnect(ip);
    pipe->close();
  }
  // This map can hold pipes that have already left the cache, because removePipe keeps the thread
  // entry. Their loops are joined here too, and a pipe found in both maps is closed twice. Closing
  // comes before the join so that a loop waiting for a packet wakes up.
  for (auto& [pipe, loop] : threads) {
    pipe->close();
    sdk::common::joinOrHandOver(loop.thread);
  }
}

bool MessageChannel::isServerRunning() { return mAcceptor->isRunning(); }

int MessageChannel::listeningPort() const { return mAcceptor->boundPort(); }

std::string MessageChannel::startError() const {
  std::lock_guard lock(mStartErrorLock);
  return mStartError;
}

std::size_t MessageChannel::pipeCount() const {
  std::shared_lock lock(mPipeCacheLock);
  return mPipeCache.size();
}

// The shared pointer keeps the pipe object alive for the caller, but another thread may remove and
// close the pipe right after the lock is released.
PipePtr MessageChannel::findPipe(const std::string& ip) const {
  std::shared_lock lock(mPipeCacheLock);
  auto it = mPipeCache.find(ip);
  return it == mPipeCache.end() ? nullptr : it->second;
}

void MessageChannel::setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister) {
  mDeviceDiscovery->setCloudRegister(std::move(cloudRegister));
}

void MessageChannel::onPipeAccepted() {
  LogMgr::debug(kTag, "MessageChannel::onPipeAccepted thread start....");
  while (mRunning && mAcceptor->isRunning()) {
    PipePtr pipe;
    if (!mAcceptor->takeAcceptedPipe(pipe)) break;
    if (!pipe) continue;
    pipe->start();
    // The peer id is empty because an accepted connection has not yet told who it is.
    // onInterceptMessage fills it in when a presence arrives.
    filePipe(pipe->getRemoteIp(), pipe, "");
  }
  LogMgr::debug(kTag, "MessageChannel::onPipeAccepted  thread exit");
}

// The caller holds mPipeCacheLock exclusively. A loop cannot drop its own entry, as destroying a
// joinable std::thread terminates the process, so it sets its done flag and the next filePipe
// collects it here. The threads are moved out for the caller to join once the lock is released.
void MessageChannel::joinFinishedLocked(std::vector<std::thread>* out) {
  for (auto it = mPipeThreads.begin(); it != mPipeThreads.end();) {
    if (it->second.done->load()) {
      out->push_back(std::move(it->second.thread));
      it = mPipeThreads.erase(it);
    } else {
      ++it;
    }
  }
}

bool MessageChannel::filePipe(const std::string& ip, const PipePtr& pipe,
                              const std::string& peerId) {
  PipePtr old;
  std::vector<std::thread> toJoin;
  bool filed = false;
  {
    std::unique_lock lock(mPipeCacheLock);
    joinFinishedLocked(&toJoin);
    auto existing = mPipeCache.find(ip);
    if (!mRunning) {
      LogMgr::debug(kTag, "channel stopped, new pipe to %s closed", ip.c_str());
    } else if (existing == mPipeCache.end() && mPipeCache.size() >= mOptions.maxPipes) {
      // The limit counts addresses, so a pipe that replaces one of the same address is let in even
      // when the cache is full. With 64 entries and maxPipes at 64, a new address is turned away
      // while a reconnecting one is filed.
      LogMgr::warn(kTag, "too many pipes (%zu), pipe to %s closed", mPipeCache.size(), ip.c_str());
    } else {
      if (existing != mPipeCache.end() && existing->second != pipe) {
        LogMgr::debug(kTag, "onPipeAccepted start remove old pipe");
        LogMgr::debug(kTag, "onPipeAccepted remove old pipe listener");
        old = existing->second;
        // The map is keyed by the bare pointer, so the entry must go along with its pipe. A later
        // pipe allocated at the same place would otherwise inherit this peer's id.
        mPipePeers.erase(old.get());
        auto thread = mPipeThreads.find(old);
        if (thread != mPipeThreads.end()) {
          // The old loop is joined after the lock is released, since on its way out it calls
          // removePipe, which takes the same lock. There it finds the newer pipe under the
          // address, leaves it alone and reports no disconnect.
          toJoin.push_back(std::move(thread->second.thread));
          mPipeThreads.erase(thread);
        }
      }
      mPipeCache[ip] = pipe;
      if (!peerId.empty()) mPipePeers[pipe.get()] = peerId;
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        // The new loop may fail at once, but its removePipe waits for the lock held here and so
        // sees the complete entry. The right side is evaluated before the map is indexed, so a
        // thread that cannot be created leaves no empty entry behind. The locked weak pointer is
        // null when no shared pointer owns the channel.
        mPipeThreads[pipe] =
            LoopThread{std::thread(&MessageChannel::receiveLoop, this, pipe, done,
                                  weak_from_this().lock()),
                      done};
        filed = true;
      } catch (const std::system_error& e) {
        LogMgr::error(kTag, "cannot start the receive loop: %s", e.what());
        mPipeCache.erase(ip);
        mPipePeers.erase(pipe.get());
      }
    }
  }
  if (filed) {
    // The peer answers again.
    std::lock_guard lock(mConnectLock);
    mGivenUp.erase(ip);
  }
  if (!filed) pipe->close();
  // Closed before the joins below: the old loop may be waiting in receivePacket, and joining it
  // first could wait without end.
  if (old) old->close();
  for (std::thread& thread : toJoin) sdk::common::joinOrHandOver(thread);
  if (old) LogMgr::debug(kTag, "onPipeAccepted old pipe closed");
  return filed;
}

bool MessageChannel::connectIp(const std::string& ip, const std::string& peerId) {
  BW_ASSERT(!sdk::common::isBlank(ip) && ip != "127.0.0.1", "a peer is reached at its own address");
  if (ip.empty()) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(mOptions.connectBudgetMs);
  // The budget usually ends this before the counts do. With the defaults and a peer that refuses
  // at once, connects start about every 500 ms, three to an attempt, so the 4000 ms run out in the
  // third attempt after about 8 connects of the 18 the counts allow.
  for (int attempt = 0; attempt < mOptions.connectAttempts && mRunning && !mSendingStopped;
       ++attempt) {
    auto event = std::make_shared<sdk::common::ManualResetEvent>(false);
    LogMgr::debug(kTag, "start connectIp");
    {
      std::lock_guard lock(mConnectLock);
      LogMgr::debug(kTag, "tcp socket lock success");
      auto& slot = mConnectEvents[ip];
      if (slot) slot->Set();  // ends the earlier attempt to this address
      slot = event;
    }
    // Checked after the event is filed: stop and stopSending set the filed ones.
    if (!mRunning || mSendingStopped) event->Set();
    LogMgr::debug(kTag, "peer doConnect start");
    PipePtr pipe = createPipe(ip, mOptions.connectPort, *event, deadline);
    {
      std::lock_guard lock(mConnectLock);
      auto it = mConnectEvents.find(ip);
      // Removes the event only if it is still this attempt's own. A newer attempt to the same
      // address may have put its event in the slot, and stop must still be able to find that one.
      if (it != mConnectEvents.end() && it->second == event) mConnectEvents.erase(it);
    }
    if (pipe) {
      pipe->start();
      // A refusal is not retried: the channel has stopped, is full or could not start a thread,
      // and connecting again would not change that. filePipe has already closed the pipe.
      if (!filePipe(ip, pipe, peerId)) return false;
      LogMgr::debug(kTag, "pipe create success, return true");
      return true;
    }
    LogMgr::error(kTag, "peer doConnect failed: %d", attempt + 1);
    if (event->IsSet()) break;  // stopped, or a newer attempt took over
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  LogMgr::error(kTag, "create pipe failed, return false");
  return false;
}

// Returns a connected pipe that is not yet started or filed, which is left to connectIp. Null
// means the address or port is unusable, the time ran out, the stop event was set or the connects
// all failed.
PipePtr MessageChannel::createPipe(const std::string& ip, int port,
                                   sdk::common::ManualResetEvent& stop,
                                   std::chrono::steady_clock::time_point deadline) {
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "want to create pipe which connect to %s:%d",
                ip.c_str(), port);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(ip, ec);
  // Only a literal IP address is parsed; no name is looked up. The port range is tested before the
  // cast below, which would otherwise wrap silently: 70000 would become 4464.
  if (ec || port < 1 || port > 65535) {
    LogMgr::error(kTag, "cannot connect to %s:%d: not an address", ip.c_str(), port);
    return nullptr;
  }
  const auto leftMs = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  for (int i = 0; i < mOptions.connectsPerAttempt && leftMs() > 0; ++i) {
    // A failed try closes its socket, so each try gets a new one. An io_context must outlive the
    // sockets made on it, so the pipe is given both.
    auto service = std::make_shared<boost::asio::io_context>();
    auto socket = std::make_shared<tcp::socket>(*service);
    // Whichever is shorter wins. With the defaults, the first connect may take the 4000 ms left in
    // the budget, not the full 5000 ms of connectTimeoutMs.
    const auto timeout = std::min<long long>(mOptions.connectTimeoutMs, leftMs());
    ec = connectWithTimeout(*socket, endpoint, static_cast<int>(timeout), stop);
    LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "boost::asio::connect return");
    if (!ec) {
      LogMgr::debug(LOG_MODULE_CHANNEL, kTag,
                    "connect remote socket ok, and send message from pipe");
      auto pipe = std::make_shared<Pipe>(socket, service);
      // The first packet on every outgoing pipe is a heartbeat.
      pipe->addPacket(std::make_shared<HeartbeatPacket>());
      return pipe;
    }
    boost::system::error_code ignored;
    socket->close(ignored);
    LogMgr::error(kTag, "connect remote socket failed: %d", ec.value());
    const auto pause = std::min<long long>(mOptions.connectRetryPauseMs, leftMs());
    // Returns early when no time is left to pause or when the stop event ends the pause, so no
    // connect is begun after a stop.
    if (pause <= 0 || stop.Wait(static_cast<int>(pause))) return nullptr;
  }
  LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "retry %d times, all failed", mOptions.connectsPerAttempt);
  return nullptr;
}

// Runs on a thread of its own. The pipe, the flag and the channel are taken by value so that they
// live as long as the loop, even after their map entries are gone.
void MessageChannel::receiveLoop(PipePtr pipe, std::shared_ptr<std::atomic<bool>> done,
                                 std::shared_ptr<MessageChannel> keepAlive) {
  tInReceiveLoop = true;
  if (BW_ASSERT(pipe, "a receive loop runs on a pipe")) {
    while (mRunning) {
      PacketPtr packet;
      if (!pipe->receivePacket(packet)) {
        // Reached when the pipe ends while the channel runs. A loop that ends because mRunning was
        // cleared skips this, and stop() closes and reports its pipe instead.
        removePipe(pipe);
        break;
      }
      if (!packet) continue;
      if (LogMgr::minimumLevel() <= LOG_DEBUG) {
        LogMgr::debug(LOG_MODULE_CHANNEL, kTag, "received packet:%s", packet->toString().c_str());
      }
      // Other packets, such as heartbeats, carry no message for this class. The static_cast below
      // relies on this test.
      if (packet->getType() != Packet::kTypeGeneral) continue;
      // An exception that left a thread function would end the process, so a bad message costs
      // that one message and the loop goes on to the next packet.
      try {
        handleBody(pipe, static_cast<GeneralPacket*>(packet.get())->getBody());
      } catch (const std::exception& e) {
        LogMgr::error(kTag, "message from %s dropped: %s", pipe->getRemoteIp().c_str(), e.what());
      } catch (...) {
        LogMgr::error(kTag, "message from %s dropped", pipe->getRemoteIp().c_str());
      }
    }
  }
  // The flag is set through a shared pointer of the loop's own, not through the channel. Once
  // keepAlive is reset the channel may be destroyed, so no member may be touched after that.
  done->store(true);
  // A loop may hold the last reference: the channel then goes on this thread.
  keepAlive.reset();
}

// Runs on the pipe's receive-loop thread, listeners included, so a listener that takes long holds
// up the later messages of the same pipe but not those of other pipes.
void MessageChannel::handleBody(const PipePtr& pipe, const std::string& body) {
  // Typing ("msg_type", else the legacy keys), creation and reading; each failure is
  // logged by the factory and the body dropped.
  MessagePtr message = MessageFactory::parseMessage(body);
  if (!message) {
    LogMgr::warn(kTag, "Parse json failed");
    return;
  }
  // A peer that has said something is no longer a stranger holding the port.
  pipe->markIdentified();
  if (onInterceptMessage(pipe, message)) {
    LogMgr::info(kTag, "Subclass onInterceptMessage ok.");
  } else {
    fireOnMessage(message);
  }
}

std::string MessageChannel::pipePeerId(const PipePtr& pipe) {
  {
    // An id learnt over the pipe comes before the registry's, which goes by address alone. The
    // lock is released before the registry is asked.
    std::shared_lock lock(mPipeCacheLock);
    auto it = mPipePeers.find(pipe.get());
    if (it != mPipePeers.end()) return it->second;
  }
  std::optional<UserInfo> user = UserManager::findUserByIp(pipe->getRemoteIp());
  return user ? user->id : std::string();
}

bool MessageChannel::onInterceptMessage(PipePtr pipe, MessagePtr message) {
  if (!pipe || !message) return false;
  if (message->mMsgType == kMsgTypeUserKicked) {
    auto kick = std::dynamic_pointer_cast<UserKickedMessage>(message);
    // A message with this type but another class is swallowed here, so it does not reach the
    // listeners.
    if (!kick) return true;
    // Only the device at the other end of this pipe may report a kick, and only of
    // this device or of itself.
    const std::string peer = pipePeerId(pipe);
    const std::string local = LocalUserManager::getLocalUserId();
    const bool fromPeer =
        !sdk::common::isBlank(kick->mFrom) && (peer.empty() || peer == kick->mFrom);
    // Say this device is A and the pipe belongs to B. A kick from B naming A or B passes, while
    // one from B naming C, or one claiming to come from C, is logged and dropped.
    const bool aboutUs = kick->mUser == local || kick->mUser == kick->mFrom;
    if (!fromPeer || !aboutUs) {
      LogMgr::warn(kTag, "kick of %s from %s over the pipe of %s (%s) ignored",
                   kick->mUser.c_str(), kick->mFrom.c_str(), pipe->getRemoteIp().c_str(),
                   peer.c_str());
      return true;
    }
    // The registry hears of the kick before removePipe reports the disconnect. removePipe joins
    // nothing, which is what lets it run on this loop's own thread.
    UserManager::onUserKicked(kick, pipe->getRemoteIp());
    removePipe(pipe);
    return true;
  }
  if (message->mMsgType == kMsgTypeUserPresence) {
    auto presence = std::dynamic_pointer_cast<UserPresenceMessage>(message);
    if (!presence) return true;
    // The peer is reached at the pipe's remote address, whatever it announced.
    presence->mIp = pipe->getRemoteIp();
    // The sender's id is remembered for the pipe, and later kicks on it are checked against that
    // id. The lock ends with this block, before the registry is called.
    if (!sdk::common::isBlank(presence->mFrom)) {
      std::unique_lock lock(mPipeCacheLock);
      if (mPipeCache.count(pipe->getRemoteIp()) != 0) mPipePeers[pipe.get()] = presence->mFrom;
    }
    UserManager::onRemoteUserConnectStatusChanged(presence);
    return true;
  }
  return false;
}

// Unlike clearing, setting does not wait for calls under way. A previous listener may still be
// running when this returns, so clear the slot before destroying it.
void MessageChannel::setMessageListener(IMessageListener* listener) {
  std::lock_guard lock(mListenerMutex);
  mListeners[0] = listener;
}

void MessageChannel::clearMessageListener() { clearListener(0); }

void MessageChannel::setSecondMessageListener(IMessageListener* listener) {
  std::lock_guard lock(mListenerMutex);
  mListeners[1] = listener;
}

void MessageChannel::clearSecondMessageListener() { clearListener(1); }

void MessageChannel::clearListener(int slot) {
  std::unique_lock lock(mListenerMutex);
  mListeners[slot] = nullptr;
  // The count covers both slots, so clearing one also waits for a call running in the other. A
  // receive loop does not wait, because its own call is in the count and could not end meanwhile.
  // On other threads, do not hold a lock that a listener needs.
  if (!tInReceiveLoop) mListenersIdle.wait(lock, [this] { return mListenerCalls == 0; });
}

void MessageChannel::fireOnMessage(const MessagePtr& message) {
  IMessageListener* listeners[2];
  {
    // The copy and the count change under one lock. A concurrent clearListener thus either empties
    // the slot before it is copied or sees the raised count and waits.
    std::lock_guard lock(mListenerMutex);
    listeners[0] = mListeners[0];
    listeners[1] = mListeners[1];
    ++mListenerCalls;
  }
  for (IMessageListener* listener : listeners) {
    if (!listener) continue;
    // Caught for each listener separately, so the second still gets the message when the first
    // throws, and the count below is lowered in either case.
    try {
      listener->onMessage(message);
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "MessageChannel::fireOnMessage exception:%s", e.what());
    } catch (...) {
      LogMgr::error(kTag, "MessageChannel::fireOnMessage unknown exception");
    }
  }
  {
    std::lock_guard lock(mListenerMutex);
    --mListenerCalls;
  }
  mListenersIdle.notify_all();
}

bool MessageChannel::sendMessage(MessagePtr message) {
  if (!message) return false;
  std::list<UserInfo> recipients;
  if (sdk::common::isBlank(message->mTo)) {
    UserManager::getOnlineUserCopies(recipients);
  } else if (auto user = UserManager::findUserById(message->mTo)) {
    recipients.push_back(*user);
  } else {
    LogMgr::warn(kTag, "Failed send message: %s", message->toString().c_str());
    return false;
  }
  const UserInfo* target = nullptr;
  // With an addressee the list holds that one user, so an addressee that is offline or has no
  // address ends in false. With a blank addressee the first match takes the message; it is not
  // sent to everyone.
  for (const UserInfo& user : recipients) {
    if (user.online && !user.ip.empty()) {
      target = &user;
      break;
    }
  }
  if (!target || !mRunning) return false;
  const std::string ip = target->ip;
  const std::string id = target->id;
  const uint32_t lastSeen = target->lastSeen;
  // One lock serves every peer, so while a connection is being made here other senders wait as
  // well, even those whose pipe already exists.
  std::lock_guard outgoing(mOutgoingLock);
  if (!findPipe(ip)) {
    if (mSendingStopped) return false;
    // Asked only when there is no pipe, so a mark does not hold back messages to a peer that has
    // connected in the meantime.
    if (isGivenUp(ip, lastSeen)) {
      LogMgr::debug(kTag, "%s given up: %s not sent", ip.c_str(), message->mMsgType.c_str());
      return false;
    }
    LogMgr::debug(kTag, "can not find pipe from cache, create now!");
    if (!connectIp(ip, id)) {
      // An attempt cut short by a stop says nothing about the peer, so it leaves no mark.
      if (!mSendingStopped && mRunning) {
        LogMgr::warn(kTag, "%s does not answer: given up until it is heard from", ip.c_str());
        std::lock_guard lock(mConnectLock);
        // lastSeen was read before the connect began. If the peer is heard from during the
        // attempt, the registry's value moves on and the next send finds the mark void.
        mGivenUp[ip] = GivenUp{std::chrono::steady_clock::now(), lastSeen};
      }
      return false;
    }
  }
  // Looked up again because the receive loop may already have removed the new pipe, in which case
  // nothing is queued.
  PipePtr pipe = findPipe(ip);
  if (!pipe) return false;
  sendMessageThroughPipe(pipe, message);
  return true;
}

bool MessageChannel::isGivenUp(const std::string& ip, uint32_t lastSeen) {
  std::lock_guard lock(mConnectLock);
  auto it = mGivenUp.find(ip);
  if (it == mGivenUp.end()) return false;
  // With a mark made at lastSeen 100 and givenUpMs at 30000, a send 10 seconds later that still
  // sees 100 fails at once. One that sees 105 connects again, as does one that sees 100 after 30
  // seconds.
  const bool heardSince = it->second.lastSeen != lastSeen;
  const bool expired = std::chrono::steady_clock::now() - it->second.at >=
                       std::chrono::milliseconds(mOptions.givenUpMs);
  if (!heardSince && !expired) return true;
  mGivenUp.erase(it);
  return false;
}

// The flag goes up before the events are set, so an attempt that files its event after this loop
// has run finds the flag instead. The events stay in the map, and each connectIp removes its own.
void MessageChannel::stopSending() {
  mSendingStopped = true;
  std::lock_guard lock(mConnectLock);
  for (auto& [ip, event] : mConnectEvents) event->Set();
}

void MessageChannel::sendMessageThroughPipe(const PipePtr& pipe, const MessagePtr& message) {
  if (!BW_ASSERT(pipe, "a message is sent through a pipe")) {
    return;
  }
  if (equalsNoCase(message->mMsgType, kMsgTypeUserPresence)) {
    // The peer sees this device at the pipe's local address.
    if (auto presence = std::dynamic_pointer_cast<UserPresenceMessage>(message)) {
      // This changes the message itself. stop() sends one presence over several pipes, which works
      // because the body is written out below before the next pipe's address replaces this one.
      presence->mIp = pipe->getLocalIp();
    }
  }
  sdk::common::JsonPtr out;
  message->write(out);
  // Queued as finished text, so later changes to the message do not affect what is sent. Nothing
  // here waits for it to leave.
  pipe->addPacket(std::make_shared<GeneralPacket>(jsonToString(out)));
}

void MessageChannel::kickUser(const std::string& deviceId, bool accept) {
  if (accept) {
    auto presence = LocalUserManager::generatePresenceMessage();
    presence->mTo = deviceId;
    presence->mForceResponse = false;
    BW_ASSERT(presence->mOnline, "the presence answered to a peer says online");
    sendMessage(presence);
  } else {
    auto kick = std::make_shared<UserKickedMessage>();
    kick->mTo = deviceId;
    // onInterceptMessage accepts a kick if it names the receiving device or the sender, so the
    // addressee is also the user named.
    kick->mUser = deviceId;
    sendMessage(kick);
  }
  // The result of sendMessage is not looked at: the registry is told of the answer even when the
  // message could not be queued.
  UserManager::onRemoteUserAccepted(deviceId, accept);
}

void MessageChannel::closeCachedPipe(const std::string& ip) {
  PipePtr pipe;
  std::thread thread;
  {
    std::unique_lock lock(mPipeCacheLock);
    auto it = mPipeCache.find(ip);
    if (it == mPipeCache.end()) return;
    pipe = it->second;
    // Taken out of the cache before the pipe is closed, so the loop's removePipe does not find it
    // current and no disconnect is reported for a pipe that is about to be replaced.
    mPipeCache.erase(it);
    mPipePeers.erase(pipe.get());
    auto loop = mPipeThreads.find(pipe);
    if (loop != mPipeThreads.end()) {
      thread = std::move(loop->second.thread);
      mPipeThreads.erase(loop);
    }
  }
  pipe->close();
  sdk::common::joinOrHandOver(thread);
}

// Goes straight to connectIp without asking isGivenUp, so a server that was given up is tried at
// once, and filing the new pipe clears its mark.
bool MessageChannel::connectToServer(const std::string& serverIp, const std::string& localIp) {
  closeCachedPipe(serverIp);
  if (!connectIp(serverIp, "")) {
    LogMgr::error(kTag, "can not connect to server:%s,local: %s", serverIp.c_str(),
                  localIp.c_str());
    return false;
  }
  LogMgr::debug(kTag, "had find pipe from cache!");
  PipePtr pipe = findPipe(serverIp);
  if (!pipe) {
    LogMgr::error(kTag, "can not get the pipe from cache,server:%s,local: %s", serverIp.c_str(),
                  localIp.c_str());
    return false;
  }
  // Set only after the connection exists, so a failed attempt leaves the local status as it was,
  // and before the presence is generated, so that it says online.
  LocalUserManager::setOnline(true);
  auto presence = LocalUserManager::generatePresenceMessage();
  if (!localIp.empty()) presence->mIp = localIp;
  sendMessageThroughPipe(pipe, presence);
  return true;
}

// Does not join the pipe's loop, because it is called from that loop. The thread entry stays in
// mPipeThreads until filePipe, closeCachedPipe, stop or the destructor collects it.
void MessageChannel::removePipe(const PipePtr& pipe) {
  pipe->close();
  const std::string ip = pipe->getRemoteIp();
  bool wasCurrent = false;
  std::string peerId;
  std::size_t count = 0;
  {
    std::unique_lock lock(mPipeCacheLock);
    LogMgr::debug(kTag,
                  "Remove pipe from pipeCache, as pipe has been terminated, pipes count: %zu",
                  mPipeCache.size());
    auto it = mPipeCache.find(ip);
    // A newer pipe of the same address is left alone.
    if (it != mPipeCache.end() && it->second == pipe) {
      mPipeCache.erase(it);
      wasCurrent = true;
    }
    if (auto peer = mPipePeers.find(pipe.get()); peer != mPipePeers.end()) {
      // Taken before the entry is erased, since notifyPipeEnded needs it to tell a known peer's
      // pipe from one that never named itself.
      peerId = peer->second;
      mPipePeers.erase(peer);
    }
    count = mPipeCache.size();
  }
  LogMgr::debug(kTag, "complete remove TimerPipe, pipes count: %zu", count);
  // Called without the lock, so the registry's handlers may use the channel. If a peer reconnected
  // and its new pipe is already filed, wasCurrent is false and the old pipe's end does not report
  // the peer as gone.
  if (wasCurrent) notifyPipeEnded(ip, peerId);
}

}  // namespace sdk::channel
