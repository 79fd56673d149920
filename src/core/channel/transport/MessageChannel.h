// Carries control messages between this device and its peers over TCP pipes: listens
// for peers (ServerPipeAcceptor), announces this device (PeerDeviceDiscovery), keeps
// one pipe per peer address (connecting on demand), runs one receive loop per pipe
// that types each body into a message, handles presence and kick messages itself (by
// way of the user registry) and hands every other message to its listeners.
//
// Threads: the accepted-pipe thread and one receive loop per pipe, besides those of
// the acceptor, the discovery and the pipes. stop() always returns after a full join
// of all of them: pipes are closed (which wakes their loops) and connection attempts
// are cut short by their stop events. No lock is held while a thread is joined or a
// listener is called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/discovery/PeerDeviceDiscovery.h"
#include "core/channel/transport/Pipe.h"
#include "core/channel/transport/ServerPipeAcceptor.h"
#include "core/channel/wire/Message.h"
#include "core/common/ManualResetEvent.h"

namespace sdk::channel {

class IMessageListener {
 public:
  virtual ~IMessageListener() = default;
  virtual void onMessage(MessagePtr message) = 0;
};

struct SocketEndpoint {
  std::string host;
  int port = ServerPipeAcceptor::kDefaultPort;  // the listening port (0: any free port)
};

class MessageChannel : public std::enable_shared_from_this<MessageChannel> {
 public:
  static constexpr int kPort = ServerPipeAcceptor::kDefaultPort;

  struct Options {
    // Port that peers listen on, used for outgoing connections.
    int connectPort = kPort;
    int connectAttempts = 6;
    int connectsPerAttempt = 3;
    int connectRetryPauseMs = 500;
    // Longest wait for one outgoing connect.
    int connectTimeoutMs = 5000;
    // Longest time all the attempts of one connection take together: a peer that does not
    // take a connection within it is given up (see sendMessage).
    int connectBudgetMs = 4000;
    // How long sends to a peer given up fail at once, unless it is heard from (or connects)
    // sooner: then it is tried again.
    int givenUpMs = 30000;
    // How long stop() lets the offline presence leave before it closes the pipes.
    int flushTimeoutMs = 1000;
    // Peer addresses with a pipe at the same time; a connection beyond is refused.
    std::size_t maxPipes = 64;
    ServerPipeAcceptor::Options acceptor;
    PeerDeviceDiscovery::Options discovery;
  };

  explicit MessageChannel(const SocketEndpoint& endpoint);
  MessageChannel(const SocketEndpoint& endpoint, Options options);
  // Stops (and joins) when still running.
  virtual ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Listens, starts the accepted-pipe thread and discovery. True when already running;
  // false when the port cannot be listened on or discovery cannot start (everything
  // is then undone). A stopped channel is not started again.
  virtual bool start();
  // Stops acceptor and discovery (which announces the local user's status once more),
  // ends connection attempts, sends the local presence (offline by then) over every
  // pipe and lets it leave (bounded by flushTimeoutMs), reports each peer
  // disconnected, closes the pipes and joins every thread.
  virtual void stop();
  virtual bool isServerRunning();
  // Queues the message on the pipe of its addressee ("to"), or of the first online
  // user with an address when "to" is blank, connecting first when there is no pipe.
  // True when queued on a live pipe (not that it was delivered). A peer that could not be
  // connected to is given up: what is sent to it fails at once, without connecting, until
  // it is heard from again, connects, or givenUpMs has passed; so that many messages owed
  // to a peer that is gone cost one connection's budget, not one each.
  virtual bool sendMessage(MessagePtr message);
  // Ends every connection attempt under way; from then on a message goes only over a pipe
  // there is, and one to a peer without a pipe fails at once: the channel is about to stop,
  // and a peer that does not answer must not hold the stop. stop() lets what was queued on
  // the pipes leave (within flushTimeoutMs).
  virtual void stopSending();
  // Handles presences and kicks; true when the message was consumed here.
  virtual bool onInterceptMessage(PipePtr pipe, MessagePtr message);
  // Answers a peer that connected: accept sends the local presence, refuse a kick;
  // then the registry hears of the answer.
  virtual void kickUser(const std::string& deviceId, bool accept);

  // Borrowed listeners. Clearing one waits for calls under way on other threads.
  void setMessageListener(IMessageListener* listener);
  void clearMessageListener();
  void setSecondMessageListener(IMessageListener* listener);
  void clearSecondMessageListener();

  void setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister);
  // Makes a fresh pipe to the address and announces this device on it (marking the
  // local user online); localIp, when given, is the address announced (the pipe's
  // own local address replaces it on the wire).
  bool connectToServer(const std::string& serverIp, const std::string& localIp);

  // The port listened on (after a successful start).
  int listeningPort() const;
  // Why the last start failed, naming the port where listening failed ("" when it did not).
  std::string startError() const;
  std::size_t pipeCount() const;
  // The pipe of a peer address, if any.
  PipePtr findPipe(const std::string& ip) const;
  const PeerDeviceDiscoveryPtr& discovery() const { return mDeviceDiscovery; }

  // Message typing and creation, shared with tests.
  static std::string getLegacyMessageType(const Json::Value& body);
  static MessagePtr createMessage(const std::string& type);

 private:
  struct LoopThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void onPipeAccepted();
  bool connectIp(const std::string& ip, const std::string& peerId);
  // Connects within the deadline (each connect also within connectTimeoutMs).
  PipePtr createPipe(const std::string& ip, int port, sdk::common::ManualResetEvent& stop,
                     std::chrono::steady_clock::time_point deadline);
  // Whether sends to the address fail at once (see sendMessage); lastSeen: the registry's
  // last hearing of the peer now. A mark that lapsed is dropped.
  bool isGivenUp(const std::string& ip, uint32_t lastSeen);
  // Files a started pipe for its address and starts its receive loop; false (pipe
  // closed) when the channel stopped or holds maxPipes pipes.
  bool filePipe(const std::string& ip, const PipePtr& pipe, const std::string& peerId);
  // keepAlive holds the channel while its loop runs (when it is owned by a shared
  // pointer, as it always is outside tests).
  void receiveLoop(PipePtr pipe, std::shared_ptr<std::atomic<bool>> done,
                   std::shared_ptr<MessageChannel> keepAlive);
  void handleBody(const PipePtr& pipe, const std::string& body);
  void sendMessageThroughPipe(const PipePtr& pipe, const MessagePtr& message);
  void removePipe(const PipePtr& pipe);
  void closeCachedPipe(const std::string& ip);
  void fireOnMessage(const MessagePtr& message);
  void clearListener(int slot);
  // The device id at the other end of a pipe: learnt from what came over it, else the
  // registry's user at its address; "" when unknown.
  std::string pipePeerId(const PipePtr& pipe);
  void joinFinishedLocked(std::vector<std::thread>* out);

  const Options mOptions;
  const SocketEndpoint mLocalEndpoint;
  std::shared_ptr<ServerPipeAcceptor> mAcceptor;
  PeerDeviceDiscoveryPtr mDeviceDiscovery;
  std::atomic<bool> mRunning{false};

  std::mutex mLifecycleMutex;
  mutable std::mutex mStartErrorLock;
  std::string mStartError;
  bool mStarted = false;

  mutable std::shared_mutex mPipeCacheLock;  // guards the next three
  std::map<std::string, PipePtr> mPipeCache;
  std::map<PipePtr, LoopThread> mPipeThreads;
  std::map<const Pipe*, std::string> mPipePeers;

  std::mutex mConnectLock;  // guards the next two
  std::map<std::string, sdk::common::ManualResetEventPtr> mConnectEvents;
  // Peers given up (see sendMessage), by address: when, and the last time the registry had
  // heard from the peer then (a later one voids the mark).
  struct GivenUp {
    std::chrono::steady_clock::time_point at;
    uint32_t lastSeen = 0;
  };
  std::map<std::string, GivenUp> mGivenUp;
  std::atomic<bool> mSendingStopped{false};
  // Held while a sender finds or makes the pipe to a peer, so two senders to one peer share
  // one connection instead of the second pipe replacing the first with its queued message.
  std::mutex mOutgoingLock;

  std::mutex mListenerMutex;
  std::condition_variable mListenersIdle;
  IMessageListener* mListeners[2] = {nullptr, nullptr};
  int mListenerCalls = 0;

  std::thread mAcceptThread;
};

using MessageChannelPtr = std::shared_ptr<MessageChannel>;

}  // namespace sdk::channel
