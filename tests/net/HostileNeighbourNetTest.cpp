// Three devices on one bridge, the third a hostile neighbour of the other two: one that poses
// as the receiver (its device id and name, announced from its own address, loudly, and
// answering as it), and one that floods the receiver's control port with connections that say
// nothing or trickle a frame. Neither gets what was meant for the real devices, nor stops them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CliRuns.h"
#include "ControlFrames.h"
#include "NetHttp.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/channel/discovery/DiscoverySender.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/wire/PacketFramer.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"

using brindlow::test::ChildChannel;
using brindlow::test::events;
using brindlow::test::joined;
using brindlow::test::logLines;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::waitForEvent;
using brindlow::test::waitForLogLine;
using brindlow::test::withLogLevel;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
constexpr int kDiscoveryPort = 55526;
constexpr int kControlPort = 55283;

// ---- sockets of the neighbour ----

int boundSocket(int type, const std::string& address, int port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string addressOf(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::shared_ptr<sdk::channel::UserPresenceMessage> readPresence(const std::string& text) {
  auto json = std::make_shared<Json::Value>();
  if (!parseJson(text, json) || (*json)["msg_type"].asString() != "user_presence") return nullptr;
  auto presence = std::make_shared<sdk::channel::UserPresenceMessage>();
  return presence->read(json) ? presence : nullptr;
}

// A neighbour in namespace i that poses as the first receiver it hears of. It asks the
// network for answers, takes the receiver's presence as its model,
// says "posing as <id>", then announces that presence from its own address twenty times a
// second, answers every presence that asks for one as the receiver, and accepts connections
// on the control port, answering a connecting sender's presence as the receiver would accept
// it. It says "connection from <address>" for each connection, and "offer" for each offer.
NsChild impostor(NetNs& ns, int i) {
  const std::string own = ns.address(i);
  return ns.start(i, [own](const ChildChannel& out) {
    using sdk::channel::UserPresenceMessage;
    const int udp = boundSocket(SOCK_DGRAM, "", kDiscoveryPort);
    const int tcp = boundSocket(SOCK_STREAM, "", kControlPort);
    if (udp < 0 || tcp < 0 || ::listen(tcp, 64) != 0) return 2;
    sdk::channel::DiscoverySender sender;
    // Asks for answers without becoming a device anyone lists: an offline presence.
    UserPresenceMessage probe;
    probe.mFrom = probe.mUserId = "neighbour-probe";
    probe.mOnline = false;
    probe.mForceResponse = true;
    std::shared_ptr<UserPresenceMessage> model;
    auto as = [&](const std::string& to) {
      UserPresenceMessage p = *model;
      p.mMsgId.clear();  // a new id for each
      p.mTo = to;
      p.mIp = own;
      p.mPort = 8080;
      p.mForceResponse = false;
      return p.toString();
    };
    std::map<int, sdk::channel::PacketFramer> connections;
    auto nextAnnounce = Clock::now();
    for (;;) {
      if (Clock::now() >= nextAnnounce) {
        sender.sendDiscoveryBroadcastTo(NetNs::kSubnetBroadcast, kDiscoveryPort,
                                        model ? as("") : probe.toString());
        nextAnnounce = Clock::now() + 50ms;
      }
      std::vector<pollfd> polls{{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
      for (const auto& [fd, framer] : connections) polls.push_back({fd, POLLIN, 0});
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      if (polls[0].revents) {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(udp, buffer, sizeof buffer - 1, 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
        auto presence = readPresence(std::string(buffer, ::strnlen(buffer, size)));
        const std::string source = addressOf(from);
        if (presence && source != own && presence->mOnline) {
          if (!model && presence->getStatus() == sdk::channel::USER_STATUS_RECEIVE) {
            model = presence;
            out.send("posing as " + model->mUserId);
          } else if (model && presence->mForceResponse && presence->mFrom != model->mUserId) {
            sender.sendDiscoveryDatagram(source, kDiscoveryPort, as(presence->mFrom));
          }
        }
      }
      if (polls[1].revents) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(tcp, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
          out.send("connection from " + addressOf(from));
          connections[fd];
        }
      }
      for (std::size_t k = 2; k < polls.size(); ++k) {
        if (!polls[k].revents) continue;
        const int fd = polls[k].fd;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          connections.erase(fd);
          continue;
        }
        sdk::channel::PacketFramer& framer = connections[fd];
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(n);) {
          const auto step = framer.feed(buffer + offset, static_cast<std::size_t>(n) - offset);
          offset += step.consumed;
          if (step.badHeader || step.consumed == 0) break;
          if (!step.completed || !model) continue;
          const std::string body =
              std::static_pointer_cast<sdk::channel::GeneralPacket>(step.completed)->getBody();
          if (auto presence = readPresence(body)) {
            brindlow::test::sendAll(fd, brindlow::test::frame(as(presence->mFrom)));
          } else if (body.find("content_items") != std::string::npos) {
            out.send("offer");
          }
        }
      }
    }
  });
}

// A flood of the control port at `target` from namespace i, from the addresses given (each
// already on its link): `count` connections, round the addresses; every other one says the six
// bytes a peer says first and then nothing, the rest a header that announces 4 MiB and then
// one byte of it every two seconds. A connection the target closes is opened again a second
// later, so the flood lasts until the child is killed. Beside them, one connection of each kind
// from an address of its own (the last two given), never opened again: only its handshake's
// time running out closes it, where a flood connection may also be closed for a newer one from
// its address. Says "flooding" once `count` connections were made, "lone silent closed" and
// "lone trickling closed" when those are.
NsChild flood(NetNs& ns, int i, const std::string& target, std::vector<std::string> sources,
              int count) {
  return ns.start(i, [target, sources, count](const ChildChannel& out) -> int {
    struct Connection {
      int fd = -1;
      bool trickling = false;
      bool connected = false;
      std::string lone;  // the name of a lone one
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kControlPort);
    ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    const std::size_t pool = sources.size() - 2;
    auto open = [&](Connection& c, const std::string& source) {
      c.connected = false;
      c.fd = boundSocket(SOCK_STREAM, source, 0);
      if (c.fd < 0) return;
      ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
      ::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // The lone ones come first, alone, and are made before the flood starts: the target takes
    // connections in the order they were made, so the flood cannot crowd them out of its
    // list of connections waiting to be taken.
    std::vector<Connection> connections(static_cast<std::size_t>(count) + 2);
    for (std::size_t n = static_cast<std::size_t>(count); n < connections.size(); ++n) {
      Connection& c = connections[n];
      c.trickling = n % 2 == 1;
      c.lone = c.trickling ? "trickling" : "silent";
      open(c, sources[pool + n - static_cast<std::size_t>(count)]);
      pollfd p{c.fd, POLLOUT, 0};
      if (::poll(&p, 1, 30000) != 1) return 3;
    }
    for (std::size_t n = 0; n < static_cast<std::size_t>(count); ++n) {
      connections[n].trickling = n % 2 == 1;
      open(connections[n], sources[n % pool]);
    }
    int made = 0;
    auto nextTrickle = Clock::now() + 2s;
    auto nextReopen = Clock::now() + 1s;
    for (;;) {
      std::vector<pollfd> polls;
      for (const Connection& c : connections) {
        polls.push_back({c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
      }
      ::poll(polls.data(), polls.size(), 100);
      for (std::size_t k = 0; k < connections.size(); ++k) {
        Connection& c = connections[k];
        const short revents = polls[k].revents;
        if (c.fd < 0 || !revents) continue;
        bool ended = (revents & (POLLERR | POLLHUP)) != 0;
        if (!ended && !c.connected && (revents & POLLOUT)) {
          c.connected = true;
          if (++made == count) out.send("flooding");
          const std::string first =
              c.trickling ? brindlow::test::rawHeader(1, 1, 4u << 20) : brindlow::test::heartbeat();
          ended = ::send(c.fd, first.data(), first.size(), MSG_NOSIGNAL) < 0;
        } else if (!ended && (revents & POLLIN)) {
          char buffer[4096];
          ended = ::recv(c.fd, buffer, sizeof buffer, 0) <= 0;
        }
        if (!ended) continue;
        ::close(c.fd);
        c.fd = -1;
        if (!c.lone.empty()) out.send("lone " + c.lone + " closed");
      }
      const auto now = Clock::now();
      if (now >= nextTrickle) {
        for (const Connection& c : connections) {
          if (c.fd >= 0 && c.connected && c.trickling) ::send(c.fd, "x", 1, MSG_NOSIGNAL);
        }
        nextTrickle = now + 2s;
      }
      if (now >= nextReopen) {
        for (std::size_t n = 0; n < static_cast<std::size_t>(count); ++n) {
          if (connections[n].fd < 0) open(connections[n], sources[n % pool]);
        }
        nextReopen = now + 1s;
      }
    }
  });
}

class HostileNeighbourNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(3));
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
  }

  fs::path home(int i) const { return mHomes[i].path(); }

  std::vector<std::string> args(int i, const std::string& name,
                                const std::vector<std::string>& command, bool json = true) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name};
    if (json) all.push_back("--json");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // Instance i receives as "RX" until its time-out, taking every sender.
  NsChild receiver(int i) {
    return mNs->spawn(i, args(i, "RX", {"receive", "--yes", "--timeout", "240"}));
  }

  // Instance i sends the file to RX.
  NsChild sendTo(int i, const fs::path& file) {
    return mNs->spawn(
        i, args(i, "TX",
                {"--http-port", "8080", "send", "--to", "RX", "--timeout", "60", file.string()}));
  }

  // Instance 0 sends the file to RX, round after round; each send ends well.
  void expectSent(const fs::path& file, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      NsChild send = sendTo(0, file);
      const auto sent = send.wait(180s);
      EXPECT_EQ(0, sent.exitCode) << "round " << round << "\n" << joined(sent.lines);
    }
  }

  testing_support::TempDir mHomes[3];
};

// Instance 0 sends, instance 1 is the receiver RX, namespace 2 holds a neighbour that poses as
// RX. The neighbour never gets a connection, let alone the file: a sender that has known RX
// since before the neighbour came keeps it at its first address and shows the neighbour's
// address as a conflict (`peers`, as a table and in JSON, and its log); a sender that hears
// both at once, with nothing to tell which came first, refuses to send and says why.
TEST_F(HostileNeighbourNetTest, ANeighbourPosingAsTheReceiverGetsNothingAndIsShownAsAConflict) {
  const std::string rxAddress = mNs->address(1);
  const std::string neighbourAddress = mNs->address(2);
  NsChild rx = receiver(1);
  std::vector<std::string> rxLines;
  ASSERT_TRUE(waitForEvent(rx, "ready", &rxLines, 60s)) << joined(rxLines);

  // Known first: a listing that runs from before the neighbour comes.
  NsChild listing =
      mNs->spawn(0, withLogLevel("debug", args(0, "TX", {"peers", "--timeout", "200"}, false)));
  ASSERT_TRUE(waitForLogLine(home(0), "user RX changed: type = online", 60s));
  NsChild neighbour = impostor(*mNs, 2);
  std::string line;
  ASSERT_TRUE(neighbour.readLine(&line, 60s));
  ASSERT_EQ(0u, line.rfind("posing as ", 0)) << line;
  const std::string rxId = line.substr(10);
  EXPECT_TRUE(waitForLogLine(home(0), "is announced from " + neighbourAddress + " too", 60s));
  ::kill(listing.pid(), SIGINT);
  const auto listed = listing.wait(60s);
  // The header, RX's row, and under the table what announces RX besides.
  EXPECT_EQ(3u, listed.lines.size()) << joined(listed.lines);
  if (listed.lines.size() == 3) {
    EXPECT_NE(listed.lines[1].find(rxId), std::string::npos) << listed.lines[1];
    EXPECT_NE(listed.lines[1].find(rxAddress + ":"), std::string::npos) << listed.lines[1];
    EXPECT_EQ("RX (" + rxId + ") is also announced from " + neighbourAddress +
                  ", which is not its address: it is reached at " + rxAddress +
                  ", where it was first seen (another device may be posing as it)",
              listed.lines[2]);
  }
  EXPECT_EQ(1u, logLines(home(0), "is announced from " + neighbourAddress + " too").size());

  // Heard at once: nothing tells which address was RX's first. As JSON, `peers` gives both; a
  // send is refused, round after round, and nothing reaches either device.
  NsChild json = mNs->spawn(0, args(0, "TX", {"peers", "--timeout", "3"}));
  const auto peers = named(json.wait(60s).lines, "peer");
  EXPECT_EQ(1u, peers.size());
  for (const Json::Value& peer : peers) {
    EXPECT_EQ(rxId, peer["id"].asString());
    EXPECT_EQ((std::set<std::string>{rxAddress, neighbourAddress}),
              (std::set<std::string>{peer["ip"].asString(), peer["conflict_ip"].asString()}));
  }

  const fs::path file = home(0) / "Documents" / "small.txt";
  writeRandom(file, 4096, 83);
  for (int round = 0; round < 3; ++round) {
    NsChild send = sendTo(0, file);
    const auto sent = send.wait(120s);
    EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
    const auto errors = named(sent.lines, "error");
    EXPECT_EQ(1u, errors.size()) << joined(sent.lines);
    for (const Json::Value& error : errors) {
      EXPECT_NE(error["message"].asString().find("another device may be posing as it"),
                std::string::npos)
          << joined(sent.lines);
    }
    EXPECT_TRUE(named(sent.lines, "receiver").empty()) << joined(sent.lines);
  }
  ::kill(rx.pid(), SIGINT);
  const auto ended = rx.wait(60s);
  EXPECT_TRUE(named(ended.lines, "offer").empty()) << joined(ended.lines);
  // What the neighbour said so far (it is ended here): no sender ever connected to it.
  for (const std::string& said : neighbour.wait(0ms).lines) {
    EXPECT_NE(0u, said.rfind("connection from ", 0)) << said;
    EXPECT_NE("offer", said);
  }
}

// A receiver on two links of the one network (wired and wireless, say) may be heard from
// either address: nothing of it is taken for a neighbour posing as it, and a sender reaches it
// and sends.
TEST_F(HostileNeighbourNetTest, AReceiverOnTwoLinksOfTheNetworkIsStillReachable) {
  std::string error;
  const std::string& rxNs = mNs->name(1);
  ASSERT_TRUE(brindlow::test::runIp({"link", "add", "veth1", "netns", rxNs, "type", "veth", "peer",
                                     "name", "q1", "netns", mNs->hubName()},
                                    &error))
      << error;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-n", mNs->hubName(), "link", "set", "q1", "master", "br0"},
        {"-n", mNs->hubName(), "link", "set", "q1", "up"},
        {"-n", rxNs, "addr", "add", "10.231.0.60/24", "dev", "veth1"},
        {"-n", rxNs, "link", "set", "veth1", "up"}}) {
    ASSERT_TRUE(brindlow::test::runIp(command, &error)) << error;
  }
  ASSERT_TRUE(brindlow::test::waitForRunningLink(rxNs, "veth1", false, &error)) << error;
  NsChild rx = receiver(1);
  std::vector<std::string> rxLines;
  ASSERT_TRUE(waitForEvent(rx, "ready", &rxLines, 60s)) << joined(rxLines);
  const fs::path file = home(0) / "Documents" / "both.bin";
  writeRandom(file, 64 << 10, 7);
  expectSent(file, 2);
  EXPECT_TRUE(logLines(home(0), "is announced from").empty());
}

// Namespace 2 floods the receiver's control port: 300 connections from 40 addresses, half of
// them saying six bytes and then nothing, half trickling a 4 MiB frame a byte every two
// seconds, each opened again once it is closed. The receiver closes connections whose
// handshake does not come in a few seconds, however they trickle, and a real sender's
// transfers go through every time.
TEST_F(HostileNeighbourNetTest, AFloodOfTheControlPortNeitherHoldsItNorStopsARealTransfer) {
  std::vector<std::string> sources;
  for (int n = 0; n < 42; ++n) {
    const std::string address = "10.231.0." + std::to_string(100 + n);
    std::string error;
    ASSERT_TRUE(brindlow::test::runIp(
        {"-n", mNs->name(2), "addr", "add", address + "/24", "dev", NetNs::kInterface}, &error))
        << error;
    sources.push_back(address);
  }
  NsChild rx = receiver(1);
  std::vector<std::string> rxLines;
  ASSERT_TRUE(waitForEvent(rx, "ready", &rxLines, 60s)) << joined(rxLines);
  NsChild flooder = flood(*mNs, 2, mNs->address(1), sources, 300);
  std::vector<std::string> said;
  ASSERT_TRUE(brindlow::test::waitForText(flooder, "flooding", &said, 120s)) << joined(said);

  const fs::path file = home(0) / "Documents" / "real.bin";
  writeRandom(file, 256 << 10, 3);
  expectSent(file, 3);
  // A connection alone on its address that never says who it is is closed, trickling or not.
  auto saidOnce = [&](const std::string& text) {
    return std::count(said.begin(), said.end(), text) > 0 ||
           brindlow::test::waitForText(flooder, text, &said, 60s);
  };
  EXPECT_TRUE(saidOnce("lone silent closed")) << joined(said);
  EXPECT_TRUE(saidOnce("lone trickling closed")) << joined(said);
  // The real sender's connections were never the ones turned away.
  const std::string sender = mNs->address(0);
  for (const std::string& refused : logLines(home(1), "too many connections waiting")) {
    EXPECT_EQ(std::string::npos, refused.find("from " + sender + ":")) << refused;
  }
  ::kill(rx.pid(), SIGINT);
  const auto ended = rx.wait(60s);
  rxLines.insert(rxLines.end(), ended.lines.begin(), ended.lines.end());
  const auto results = named(rxLines, "result");
  EXPECT_EQ(3u, results.size()) << joined(rxLines);
  for (const Json::Value& r : results) EXPECT_TRUE(r["success"].asBool()) << r;
}

}  // namespace
