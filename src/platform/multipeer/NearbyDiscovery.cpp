// Boost.Asio's fenced blocks warn under ThreadSanitizer (which does not model the fences;
// the io_context's own locks order what this file shares).
// In optimised builds GCC 12 also sees a "potential null pointer dereference" inside
// Boost.Asio's scheduler (compensating_work_started, reached from the reactor's clean-up), where
// the thread's entry is never null: the reactor runs only on a thread inside the scheduler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include "platform/multipeer/NearbyDiscovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <random>
#include <set>
#include <thread>

#include "platform/log/PlatformLog.h"
#include "platform/multipeer/LinkLocalInterfaces.h"
#include "platform/multipeer/NearbyBeacon.h"
#include "platform/net/NetlinkEvents.h"

namespace platform::multipeer {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kTag = "NearbyDiscovery";

// A burst of bad beacons (a flood of made-up ones) gives one line per reason and interval,
// with the count of those left unsaid.
class BadBeaconLog {
 public:
  void note(const std::string& reason, const std::string& from) {
    Entry& entry = mEntries[reason];
    const auto now = Clock::now();
    if (entry.logged && now - entry.last < std::chrono::seconds(5)) {
      ++entry.unsaid;
      return;
    }
    platform::logWarning(
        kTag, "ignoring a beacon from %s: %s%s", from.c_str(), reason.c_str(),
        entry.unsaid ? (" (and " + std::to_string(entry.unsaid) + " more since)").c_str() : "");
    entry = Entry{true, now, 0};
  }

 private:
  struct Entry {
    bool logged = false;
    Clock::time_point last;
    unsigned long unsaid = 0;
  };
  std::map<std::string, Entry> mEntries;
};

// The multicast socket and the interfaces it has joined, used on the owner's thread only.
class BeaconSocket {
 public:
  BeaconSocket(asio::io_context& io, const NearbySettings& settings)
      : mSettings(settings), mSocket(io) {}

  bool open(std::string* why) {
    boost::system::error_code ec;
    mGroup = asio::ip::make_address_v6(mSettings.group, ec);
    if (ec || !mGroup.is_multicast_link_local()) {
      *why = "the group " + mSettings.group + " is no link-local multicast address";
      return false;
    }
    mSocket.open(udp::v6(), ec);
    // Advertiser and browser of one process, and several processes, share the port.
    if (!ec) mSocket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) mSocket.set_option(asio::ip::v6_only(true), ec);
    if (!ec) mSocket.bind(udp::endpoint(asio::ip::address_v6::any(), mSettings.port), ec);
    // Hop limit 1: a beacon stays on its link.
    if (!ec) mSocket.set_option(asio::ip::multicast::hops(1), ec);
    if (!ec) mSocket.set_option(asio::ip::multicast::enable_loopback(true), ec);
    if (!ec) {
      // Only the groups this socket joined, not those of any other socket of the machine.
      int all = 0;
      ::setsockopt(mSocket.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_ALL, &all,
                   sizeof all);  // an older system lacks it; the filter on receipt suffices
    }
    if (ec) {
      *why = "cannot open the beacon socket on port " + std::to_string(mSettings.port) + ": " +
             ec.message();
      return false;
    }
    return true;
  }

  // Joins the group on interfaces that became usable and forgets those that went; returns
  // the indexes newly joined.
  std::vector<unsigned> refresh() {
    const auto now = listLinkLocalInterfaces(mSettings.interfaces);
    std::set<unsigned> present;
    std::vector<unsigned> added;
    for (const auto& link : now) {
      present.insert(link.index);
      if (mJoined.count(link.index)) continue;
      boost::system::error_code ec;
      mSocket.set_option(asio::ip::multicast::join_group(mGroup, link.index), ec);
      // Already a member: the membership outlived a brief absence of the address.
      if (ec && ec != boost::system::errc::address_in_use) {
        platform::logWarning(kTag, "cannot join %s on %s: %s", mSettings.group.c_str(),
                             link.name.c_str(), ec.message().c_str());
        continue;
      }
      mJoined.insert(link.index);
      added.push_back(link.index);
    }
    for (auto it = mJoined.begin(); it != mJoined.end();) {
      it = present.count(*it) ? std::next(it) : mJoined.erase(it);
    }
    return added;
  }

  bool anyJoined() const { return !mJoined.empty(); }
  const std::set<unsigned>& joined() const { return mJoined; }

  void sendOn(unsigned index, const std::string& text) {
    boost::system::error_code ec;
    mSocket.set_option(asio::ip::multicast::outbound_interface(index), ec);
    asio::ip::address_v6 target = mGroup;
    target.scope_id(index);
    if (!ec) mSocket.send_to(asio::buffer(text), udp::endpoint(target, mSettings.port), 0, ec);
    if (ec) {
      // A link going away between the listing and the send; the next round forgets it.
      platform::logWarning(kTag, "beacon on interface %u not sent: %s", index,
                           ec.message().c_str());
    }
  }

  void sendAll(const std::string& text) {
    for (unsigned index : mJoined) sendOn(index, text);
  }

  // Calls received(data, size, sender) for each datagram until the socket closes.
  void receive(std::function<void(const char*, std::size_t, const udp::endpoint&)> received) {
    mReceived = std::move(received);
    receiveNext();
  }

  void close() {
    boost::system::error_code ec;
    mSocket.close(ec);
  }

 private:
  void receiveNext() {
    mSocket.async_receive_from(asio::buffer(mBuffer), mSender,
                               [this](const boost::system::error_code& ec, std::size_t size) {
                                 if (ec == asio::error::operation_aborted) return;
                                 // The system hands a socket the group's datagrams of
                                 // every interface where anything joined it; only those
                                 // of the interfaces this socket uses count.
                                 if (!ec && mJoined.count(mSender.address().to_v6().scope_id())) {
                                   mReceived(mBuffer.data(), size, mSender);
                                 }
                                 receiveNext();
                               });
  }

  const NearbySettings& mSettings;
  udp::socket mSocket;
  asio::ip::address_v6 mGroup;
  std::set<unsigned> mJoined;
  // Any datagram fits, so one too large for a beacon is seen whole and refused.
  std::array<char, 65536> mBuffer{};
  udp::endpoint mSender;
  std::function<void(const char*, std::size_t, const udp::endpoint&)> mReceived;
};

std::string describe(const udp::endpoint& sender) { return sender.address().to_string(); }

platform::net::NetlinkEventSource::Options changeOptions() {
  platform::net::NetlinkEventSource::Options options;
  options.ipv6Addresses = true;
  return options;
}

// What the advertiser and the browser share: the beacon socket on a loop of its own thread,
// the timer of their rounds, and the address changes that join a new link at once.
struct BeaconLoop {
  explicit BeaconLoop(const NearbySettings& settings) : socket(io, settings), timer(io) {}
  asio::io_context io;
  BeaconSocket socket;
  asio::steady_timer timer;
  BadBeaconLog badBeacons;
  std::function<void()> round;  // one round of beacons, rescheduled by nextRound
  std::thread thread;
  // Address changes, so that a link whose address becomes usable is joined at once rather
  // than at the next round. Its thread only posts to io.
  platform::net::NetlinkEventSource changes{changeOptions()};

  // Opens the socket and joins the links there are; false, said in a line "not <doing>: ...",
  // when that fails or no link is there.
  bool open(const char* doing) {
    std::string why;
    if (!socket.open(&why)) {
      platform::logWarning(kTag, "not %s: %s", doing, why.c_str());
      return false;
    }
    socket.refresh();
    if (!socket.anyJoined()) {
      // A machine without IPv6 link-local addresses (or a fresh namespace) has nobody nearby
      // to meet: no fault.
      platform::logDebug(kTag, "not %s: no interface has a usable link-local address", doing);
      return false;
    }
    return true;
  }

  // The next round, after the delay (on the loop's thread).
  void nextRound(Clock::duration delay) {
    timer.expires_after(delay);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) round();
    });
  }

  // Runs the first round, then the loop on its own thread; a link whose address becomes usable
  // is joined and gets `greeting` (which outlives the loop) at once.
  void start(const std::string& greeting) {
    asio::post(io, [this] { round(); });
    thread = std::thread([this] { io.run(); });
    // Without address events the rounds still find new links, a second later.
    changes.start([this, &greeting] {
      asio::post(io, [this, &greeting] {
        for (unsigned index : socket.refresh()) socket.sendOn(index, greeting);
      });
    });
  }

  // Stops the loop, after `farewell` on every joined link when there is one, and waits for its
  // thread.
  void stop(const std::string* farewell) {
    changes.stop();
    asio::post(io, [this, farewell] {
      timer.cancel();
      if (farewell) socket.sendAll(*farewell);
      socket.close();
      io.stop();
    });
    thread.join();
  }
};

}  // namespace

const std::string& nearbyInstanceId() {
  static const std::string id = [] {
    std::random_device random;
    std::string text;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) text += digits[random() % 16];
    return text;
  }();
  return id;
}

// ---- NearbyAdvertiser ----

struct NearbyAdvertiser::State : BeaconLoop {
  using BeaconLoop::BeaconLoop;
  std::string hello;
  std::string bye;
  std::map<unsigned, Clock::time_point> lastAnswer;  // per interface
};

NearbyAdvertiser::NearbyAdvertiser(NearbySettings settings) : mSettings(std::move(settings)) {}

NearbyAdvertiser::~NearbyAdvertiser() { stop(); }

bool NearbyAdvertiser::start(const std::string& name, int port,
                             const std::map<std::string, std::string>& info) {
  if (mState) return false;
  auto state = std::make_unique<State>(mSettings);
  state->hello =
      encode(NearbyBeacon{NearbyBeacon::Kind::Hello, nearbyInstanceId(), name, port, info});
  state->bye = encode(NearbyBeacon{NearbyBeacon::Kind::Bye, nearbyInstanceId(), {}, 0, {}});
  if (state->hello.empty()) {
    platform::logWarning(kTag, "not advertising: the name, port or info make no valid beacon");
    return false;
  }
  if (!state->open("advertising")) return false;
  State* s = state.get();
  s->socket.receive([s](const char* data, std::size_t size, const udp::endpoint& sender) {
    std::string reason;
    const auto beacon = decode(data, size, &reason);
    if (!beacon) {
      s->badBeacons.note(reason, describe(sender));
      return;
    }
    if (beacon->kind != NearbyBeacon::Kind::Query || beacon->instance == nearbyInstanceId()) {
      return;
    }
    // A flood of queries gets at most one answer per interface a tenth of a second.
    const unsigned index = sender.address().to_v6().scope_id();
    const auto now = Clock::now();
    auto& last = s->lastAnswer[index];
    if (!s->socket.joined().count(index) || now - last < std::chrono::milliseconds(100)) return;
    last = now;
    s->socket.sendOn(index, s->hello);
  });
  // Hello on every joined interface now and at every round; a round also joins new links.
  s->round = [s, interval = mSettings.helloInterval] {
    s->socket.refresh();
    s->socket.sendAll(s->hello);
    s->nextRound(interval);
  };
  s->start(s->hello);
  mState = std::move(state);
  return true;
}

void NearbyAdvertiser::stop() {
  if (!mState) return;
  mState->stop(&mState->bye);
  mState.reset();
}

// ---- NearbyBrowser ----

struct NearbyBrowser::State : BeaconLoop {
  using BeaconLoop::BeaconLoop;
  Handlers handlers;
  struct Known {
    NearbyPeer peer;
    Clock::time_point heard;
  };
  std::map<std::string, Known> peers;  // by instance
  std::string query;
  Clock::time_point lastRefresh;
  bool ownNoted = false;
};

NearbyBrowser::NearbyBrowser(NearbySettings settings) : mSettings(std::move(settings)) {}

NearbyBrowser::~NearbyBrowser() { stop(); }

bool NearbyBrowser::start(Handlers handlers) {
  if (mState) return false;
  auto state = std::make_unique<State>(mSettings);
  state->handlers = std::move(handlers);
  state->query = encode(NearbyBeacon{NearbyBeacon::Kind::Query, nearbyInstanceId(), {}, 0, {}});
  if (!state->open("browsing")) return false;
  State* s = state.get();
  const std::size_t maxPeers = mSettings.maxPeers;
  s->socket.receive([s, maxPeers](const char* data, std::size_t size, const udp::endpoint& sender) {
    std::string reason;
    const auto beacon = decode(data, size, &reason);
    if (!beacon) {
      s->badBeacons.note(reason, describe(sender));
      return;
    }
    if (beacon->instance == nearbyInstanceId()) {
      // Our own advertiser's beacons come back through the loop; said once.
      if (!s->ownNoted && beacon->kind == NearbyBeacon::Kind::Hello) {
        s->ownNoted = true;
        platform::logDebug(kTag, "ignoring beacons of this process's own instance");
      }
      return;
    }
    switch (beacon->kind) {
      case NearbyBeacon::Kind::Query:
        return;  // another browser's; for advertisers
      case NearbyBeacon::Kind::Bye: {
        platform::logDebug(kTag, "peer %s lost: it said bye", beacon->instance.c_str());
        if (s->peers.erase(beacon->instance) && s->handlers.lost)
          s->handlers.lost(beacon->instance);
        return;
      }
      case NearbyBeacon::Kind::Hello:
        break;
    }
    const auto v6 = sender.address().to_v6();
    auto it = s->peers.find(beacon->instance);
    if (it != s->peers.end()) {
      // Heard again, maybe on another interface: the same peer, reported once.
      it->second.heard = Clock::now();
      it->second.peer.address = asio::ip::address_v6(v6.to_bytes()).to_string();
      it->second.peer.interface = static_cast<unsigned>(v6.scope_id());
      return;
    }
    if (s->peers.size() >= maxPeers) {
      s->badBeacons.note("too many peers already (" + std::to_string(maxPeers) + ")",
                         describe(sender));
      return;
    }
    NearbyPeer peer{beacon->instance,
                    beacon->name,
                    beacon->port,
                    beacon->info,
                    asio::ip::address_v6(v6.to_bytes()).to_string(),
                    static_cast<unsigned>(v6.scope_id())};
    s->peers.emplace(beacon->instance, State::Known{peer, Clock::now()});
    platform::logDebug(kTag, "peer %s found", beacon->instance.c_str());
    if (s->handlers.found) s->handlers.found(peer);
  });
  s->socket.sendAll(s->query);
  s->lastRefresh = Clock::now();
  // Every tenth of a second: peers silent too long are lost; every hello interval the
  // interfaces are read again, and new ones get a query.
  s->round = [s, settings = mSettings] {
    const auto now = Clock::now();
    for (auto it = s->peers.begin(); it != s->peers.end();) {
      if (now - it->second.heard < settings.silence) {
        ++it;
        continue;
      }
      const std::string instance = it->first;
      const auto quiet =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.heard);
      platform::logDebug(kTag, "peer %s lost: silent for %lld ms", instance.c_str(),
                         static_cast<long long>(quiet.count()));
      it = s->peers.erase(it);
      if (s->handlers.lost) s->handlers.lost(instance);
    }
    if (now - s->lastRefresh >= settings.helloInterval) {
      s->lastRefresh = now;
      for (unsigned index : s->socket.refresh()) s->socket.sendOn(index, s->query);
    }
    s->nextRound(std::chrono::milliseconds(100));
  };
  s->start(s->query);
  mState = std::move(state);
  return true;
}

void NearbyBrowser::stop() {
  if (!mState) return;
  mState->stop(nullptr);
  mState.reset();
}

}  // namespace platform::multipeer
