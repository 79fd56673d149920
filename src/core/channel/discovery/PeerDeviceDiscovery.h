// Makes this device visible on the local network and learns about the others: the
// local user's presence goes out by UDP (broadcast, then directly to every known peer
// address) on a schedule, and every presence heard is handed to the user registry and
// answered when it asks for an answer. With a relay register it also fetches the
// relay server's list of peers on this network and announces itself to each of them.
//
// Schedule: a round at once, then rounds after pauses of 1, 3 and 7 s, then every
// 15 s (the plateau). A round sends the presence broadcastsPerRound times, each after
// a pause of broadcastSpacingMs, then unicastPasses passes over the known peers, each
// datagram followed by unicastSpacingMs. The rounds before the plateau ask for
// answers ("force_response"). Every sweepEveryRounds-th round on the plateau runs the
// registry's time-out sweep.
//
// Where a broadcast goes: to 255.255.255.255 and to the directed broadcast address of
// every IPv4 interface, the same text (one message id) to each, so a peer that hears
// several copies keeps one. 255.255.255.255 leaves only where a default route points;
// without one (two machines on a cable, a hotspot without a gateway) the directed
// broadcasts are what reaches the peers. The interface list is read afresh each round,
// since interfaces come and go.
//
// A send that fails is logged at W the first time for its route (an interface, the
// limited broadcast, or a unicast destination) and reason; the same failure again is
// not, until a send on that route succeeds.
//
// Answers to presences that ask for one are rate-limited per source address (see
// SourceRateLimiter), so that one address cannot make this device send without bound.
//
// Threads: start() starts the broadcast thread; stop() sets the stop event, which
// ends every pause at once, and joins it (sends never block for long), so stop()
// always returns after a full join. Presences arrive on the receiver's thread, one at
// a time. A presence or datagram that cannot be read is logged and dropped; nothing
// that a peer sends ends a loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/discovery/DiscoveryPacketListener.h"
#include "core/channel/discovery/DiscoveryReceiver.h"
#include "core/channel/discovery/DiscoverySender.h"
#include "core/channel/discovery/SourceRateLimiter.h"
#include "core/common/ManualResetEvent.h"

namespace sdk::channel {

class UserPresenceMessage;

// The application's link to the relay server.
class ICloudRegister {
 public:
  virtual ~ICloudRegister() = default;
  // Registers this device and returns the server's answer text (it holds
  // {"peers":[{"ip": ..., "device_id": ...}, ...]}, possibly after other text).
  virtual std::string registerToCloud() = 0;
  virtual void unregisterToCloud() = 0;
  // True when the relay's peer list is in use: the plateau then becomes 10 s.
  virtual bool isPeerListInUse() = 0;
};

class PeerDeviceDiscovery : public DiscoveryPacketListener,
                            public std::enable_shared_from_this<PeerDeviceDiscovery> {
 public:
  static constexpr int kPort = 55526;

  // One interface's directed broadcast address.
  struct DirectedBroadcast {
    std::string interfaceName;
    std::string address;
  };
  using DirectedBroadcastSource = std::function<std::vector<DirectedBroadcast>()>;

  struct Options {
    int port = kPort;
    std::string broadcastAddress = DiscoverySender::kBroadcastAddress;
    std::vector<int> pausesMs{1000, 3000, 7000};
    int plateauMs = 15000;
    int relayPlateauMs = 10000;
    int broadcastsPerRound = 3;
    int broadcastSpacingMs = 30;
    int unicastPasses = 3;
    int unicastSpacingMs = 10;
    int sweepEveryRounds = 7;
    int relayEveryRounds = 23;
    // Bounds on what peers can make this discovery remember.
    std::size_t maxPeers = 256;
    std::size_t maxSenders = 1024;
    // Start the process-wide receiver (DiscoveryReceiver) and listen to it.
    bool useReceiver = true;
    // Sends one datagram (the text and its zero byte); true when it left. Empty: a
    // DiscoverySender. Tests capture datagrams here.
    std::function<bool(const std::string& address, int port, const std::string& text)> send;
    // Pauses up to ms; true when sending must stop. Empty: waits on the stop event.
    // Tests run the schedule on virtual time here (the stop event is passed in so
    // that a fake still ends when the discovery stops).
    std::function<bool(sdk::common::ManualResetEvent& stop, int ms)> wait;
    // The directed broadcast addresses, read at each round. Empty: the source the
    // application installed (setDirectedBroadcastSource); none installed: only
    // broadcastAddress.
    DirectedBroadcastSource directedBroadcasts;
    // Answers to presences that ask for one, per source address.
    double answerBurst = 4;
    double answersPerSecond = 1;
    std::size_t maxAnswerSources = 256;
    // The clock of the answer limit. Empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
  };

  PeerDeviceDiscovery();
  explicit PeerDeviceDiscovery(Options options);
  // Stops (and joins) when still running.
  ~PeerDeviceDiscovery() override;
  PeerDeviceDiscovery(const PeerDeviceDiscovery&) = delete;
  PeerDeviceDiscovery& operator=(const PeerDeviceDiscovery&) = delete;

  // False when already running or the thread cannot start. A receiver that cannot listen
  // does not fail the start: discovery then only sends. A stopped discovery starts again
  // from its first round, keeping the peers it knows.
  bool startPeerDiscovery();
  // Ends the broadcast thread (full join), detaches from the receiver, stops sending.
  void stopPeerDiscovery();
  // One round of announcements: the local presence by broadcast (asking for answers
  // when forceResponse), then, when unicastToo, to every known peer address.
  void broadcastLocalUserStatus(bool forceResponse, bool unicastToo);

  // A datagram from the receiver: the sender's address and a general packet.
  void onPacket(const std::string& ip, std::shared_ptr<Packet> packet) override;

  // The relay register (shared with the application); null switches relay use off.
  void setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister);

  bool isRunning() const { return mRunning.load(); }
  bool supportsBroadcast() const { return mSupportBroadcast.load(); }
  // Known peer addresses and their device ids.
  std::map<std::string, std::string> getPeers() const;

  // Whether the device has internet access (relay jobs run only then).
  static void setInternetEnabled(bool enabled);
  static bool isInternetEnabled();

  // Installed by the application: the system's directed broadcast addresses, read each
  // time it is called (null uninstalls).
  static void setDirectedBroadcastSource(DirectedBroadcastSource source);

  // Reads a relay answer into the peer list (addresses that start with "0." and
  // texts that are no IPv4 address are skipped).
  void getAllPeersIp(const std::string& answer);

 private:
  struct PeerEntry {
    std::string deviceId;
    uint64_t order = 0;
  };
  struct SenderEntry {
    std::string msgId;
    std::string ip;  // where the message came from first
    uint64_t order = 0;
  };

  void doLocalUserStatusBroadcast();
  void refreshPeersFromCloud();
  void unicastLocalUserStatus(const std::shared_ptr<UserPresenceMessage>& presence);
  void sendMessageToIp(const std::string& ip, int port,
                       const std::shared_ptr<UserPresenceMessage>& presence);
  std::shared_ptr<UserPresenceMessage> parseMessage(const std::string& text);
  // True when the sender's last message had this id; firstIp then gets the address that one
  // came from.
  bool isDuplicateMessage(const UserPresenceMessage& message, const std::string& ip,
                          std::string* firstIp);
  void processPresenceMessage(const std::shared_ptr<UserPresenceMessage>& presence);
  void rememberPeerLocked(const std::string& ip, const std::string& deviceId);
  // The directed broadcasts of this round, without the limited broadcast and repeats.
  std::vector<DirectedBroadcast> directedBroadcasts() const;
  // Sends one datagram; `route` names where it goes for the failure log: an interface,
  // the limited broadcast, or "unicast". `broadcast` sets the socket's broadcast option.
  bool send(const std::string& address, const std::string& text, const std::string& route,
            bool broadcast);
  void noteSendResult(const std::string& route, bool sent, const std::string& reason,
                      const std::string& address);
  // True when sending must stop.
  bool pause(int ms);
  bool senderAvailable() const;

  const Options mOptions;
  DiscoverySender mSender;
  std::shared_ptr<DiscoveryReceiver> mReceiver;
  std::mutex mCloudLock;
  std::shared_ptr<ICloudRegister> mCloudRegister;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mHalted{false};
  std::atomic<bool> mSupportBroadcast{false};

  std::mutex mSendersLock;  // onPacket runs one datagram at a time; the lock is for readers
  std::map<std::string, SenderEntry> mLastMsgIds;
  uint64_t mSenderOrder = 0;

  mutable std::shared_mutex mPeersLock;
  std::map<std::string, PeerEntry> mPeers;
  uint64_t mPeerOrder = 0;

  SourceRateLimiter mAnswerLimiter;

  // Failures already logged: route -> reasons. Capped in routes (interfaces, the limited
  // broadcast, unicast destinations) and in reasons per route.
  std::mutex mFailuresLock;
  std::map<std::string, std::set<std::string>> mLoggedFailures;

  std::mutex mLifecycleMutex;
  bool mStarted = false;
  std::thread mBroadcastThread;
  sdk::common::ManualResetEvent mStopEvent{false};
};

using PeerDeviceDiscoveryPtr = std::shared_ptr<PeerDeviceDiscovery>;

}  // namespace sdk::channel
