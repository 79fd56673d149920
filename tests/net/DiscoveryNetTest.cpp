// Discovery between `brindlow` processes where the network is not the easy case: a LAN
// without a default route (two machines on a cable, a hotspot without a gateway), a
// sender whose --to matches nobody, and one address that floods presences asking for
// answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "cli/CliRuntime.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"

using brindlow::test::ChildChannel;
using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::waitForEvent;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 55526;
const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

class DiscoveryNetTest : public brindlow::test::NetNsTest {
 protected:
  // Namespaces without a default route: 255.255.255.255 has no way out of any of them.
  void makeLan(int count) {
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(count, NetNs::Route::None));
    for (int i = 0; i < count; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
  }

  fs::path home(int i) const { return mHomes[i].path(); }

  std::vector<std::string> args(int i, const std::string& name,
                                std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name, "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // The warning lines of an instance's log.
  std::vector<std::string> warnings(int i) const {
    std::ifstream in(home(i) / "Library" / "Caches" / "brindlow.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("-    W-") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  testing_support::TempDir mHomes[3];
};

int countContaining(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(DiscoveryNetTest, WithoutADefaultRouteTwoInstancesFindEachOtherAndAFileArrives) {
  ASSERT_NO_FATAL_FAILURE(makeLan(2));
  const fs::path file = home(1) / "Documents" / "cable.bin";
  writeRandom(file, 300000, 21);
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--count", "1",
                                                    "--timeout", "90"}));
  const auto started = std::chrono::steady_clock::now();
  NsChild send =
      mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "60", file.string()}));
  const auto sent = send.wait(120s);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto received = receive.wait(60s);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  // Found by the first rounds of presences, not at the end of the wait.
  EXPECT_LT(took, 30s);
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));

  // 255.255.255.255 fails on every round; each side warns of it once, with the reason.
  for (int side = 0; side < 2; ++side) {
    const auto lines = warnings(side);
    EXPECT_EQ(1, countContaining(lines, "presence to 255.255.255.255 (limited broadcast) not "
                                        "sent: Network is unreachable"))
        << "side " << side << "\n"
        << joined(lines);
    EXPECT_EQ(0, countContaining(lines, "(" + std::string(NetNs::kInterface) + ") not sent"))
        << joined(lines);
  }
}

TEST_F(DiscoveryNetTest, ASendThatMatchesNobodySaysWhichDevicesItSaw) {
  ASSERT_NO_FATAL_FAILURE(makeLan(3));
  const fs::path file = home(2) / "Documents" / "x.bin";
  writeRandom(file, 10, 22);
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--timeout", "60"}));
  // A device that is on the network but not receiving.
  NsChild idle = mNs->spawn(1, args(1, "Carol", {"peers", "--timeout", "20"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "service", &lines, 30s)) << joined(lines);
  NsChild send = mNs->spawn(
      2, args(2, "Bob", {"send", "--to", "Dave", "--timeout", "6", file.string()}));
  const auto sent = send.wait(60s);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ(brindlow::cli::kExitTimedOut, sent.exitCode) << joined(sent.lines);
  const auto errors = named(events(sent.lines), "error");
  ASSERT_EQ(1u, errors.size()) << joined(sent.lines);
  const std::string message = errors[0]["message"].asString();
  EXPECT_EQ(0u, message.rfind("no receiver matching \"Dave\" found in time; receivers seen: "
                              "Alice (",
                              0))
      << message;
  EXPECT_NE(std::string::npos, message.find("; seen but not receiving: Carol (")) << message;
  std::vector<std::string> seen;
  for (const auto& user : errors[0]["seen"]) seen.push_back(user["name"].asString());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"Alice", "Carol"}), seen);
}

// A presence that asks for an answer, as a peer would send it.
std::string forcedPresence(const std::string& from, const std::string& msgId,
                           const std::string& ip) {
  Json::Value v(Json::objectValue);
  v["msg_ver"] = 1;
  v["msg_type"] = "user_presence";
  v["msg_id"] = msgId;
  v["from"] = from;
  v["to"] = "";
  v["packet_type"] = "presence";
  v["presence"] = true;
  v["force_response"] = true;
  v["ip"] = ip;
  v["port"] = "80";
  v["nickname"] = from;
  return jsonToString(std::make_shared<Json::Value>(v)) + std::string(1, '\0');
}

// A child body: binds the presence port, says "ready", sends `count` forced presences
// (each from a sender id and with a message id of its own) to `target`, `spacingUs` apart,
// then listens for `listenMs` and reports the number of answers it got (datagrams
// addressed to one of its ids that ask for nothing) and the milliseconds from its first
// presence to the end of its listening.
std::function<int(const ChildChannel&)> asker(std::string target, std::string self, int count,
                                              int spacingUs, int listenMs) {
  return [=](const ChildChannel& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    out.send("ready");
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const std::string datagram =
          forcedPresence(self + "-" + std::to_string(i), std::to_string(i), self);
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
      if (spacingUs > 0) ::usleep(static_cast<useconds_t>(spacingUs));
    }
    int answers = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) continue;
      std::string text(buffer, static_cast<std::size_t>(n));
      text = text.substr(0, text.find('\0'));
      auto json = std::make_shared<Json::Value>();
      if (!parseJson(text, json) || !json->isObject()) continue;
      if ((*json)["to"].asString().rfind(self + "-", 0) == 0 &&
          !(*json)["force_response"].asBool()) {
        ++answers;
      }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    out.send("answers " + std::to_string(answers) + " " + std::to_string(took.count()));
    return 0;
  };
}

// The answers an asker got, and the seconds (rounded up) it spent asking and listening.
std::pair<int, long> answersOf(NsChild& child) {
  auto result = child.wait(60s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(1u, result.lines.size()) << joined(result.lines);
  int answers = -1;
  long ms = -1;
  if (result.lines.size() != 1 ||
      std::sscanf(result.lines[0].c_str(), "answers %d %ld", &answers, &ms) != 2) {
    return {-1, -1};
  }
  return {answers, (ms + 999) / 1000};
}

TEST_F(DiscoveryNetTest, AFloodOfForcedPresencesFromOneAddressGetsBoundedAnswers) {
  ASSERT_NO_FATAL_FAILURE(makeLan(3));
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--timeout", "60"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "service", &lines, 30s)) << joined(lines);
  const std::string target = mNs->address(0);

  // Two thousand over about two seconds.
  NsChild flood = mNs->start(1, asker(target, "flood", 2000, 1000, 2500));
  std::string line;
  ASSERT_TRUE(flood.readLine(&line, 10s));
  ASSERT_EQ("ready", line);
  // While the flood goes on, another address asks three times and is answered (a datagram
  // may be lost when the flood fills the receiver's buffer, so not necessarily each time).
  NsChild peer = mNs->start(2, asker(target, "peer", 3, 400000, 2500));
  ASSERT_TRUE(peer.readLine(&line, 10s));
  ASSERT_EQ("ready", line);

  const auto [flooded, floodSeconds] = answersOf(flood);
  EXPECT_GE(flooded, 1);
  // A burst of four, then one a second: never one per presence. The flood lasts longer than
  // its two seconds on a loaded machine, so the bound counts the seconds it really took.
  EXPECT_LE(flooded, 4 + floodSeconds + 1) << "over " << floodSeconds << " s";
  EXPECT_LT(flooded, 2000 / 10) << "answered nearly every presence";
  const int answered = answersOf(peer).first;
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, 3);
}

}  // namespace
