// `brindlow` instances in network namespaces under faults: a network outage in the middle
// of a file, a receiver killed mid-file, a receiver whose disk fills, ten senders at once,
// and a hostile peer. Whatever happens, no byte is lost or changed, nothing half-written
// is published, nothing is written outside the receiver's store, and the receiver keeps
// serving well-behaved senders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CliRuns.h"
#include "ControlFrames.h"
#include "NetHttp.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/channel/discovery/DiscoverySender.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/Packet.h"
#include "core/channel/wire/PacketFramer.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "core/common/UrlUtils.h"
#include "core/content/ContentItem.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/NetworkState.h"

using brindlow::test::ChildChannel;
using brindlow::test::connectTo;
using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::frame;
using brindlow::test::frameJson;
using brindlow::test::heartbeat;
using brindlow::test::joined;
using brindlow::test::logLines;
using brindlow::test::messageJson;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::present;
using brindlow::test::rawHeader;
using brindlow::test::readReply;
using brindlow::test::runIp;
using brindlow::test::sendAll;
using brindlow::test::sizeOf;
using brindlow::test::waitForEvent;
using brindlow::test::waitForSize;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
constexpr int kControlPort = 55283;
constexpr int kSenderHttpPort = 8080;
constexpr auto kRunWait = std::chrono::milliseconds(90s);

// ---- output of the instances ----

// ---- files ----

// The smallest size the partial file had until the finished file appeared, starting from
// `from`: a download that starts over instead of resuming empties the partial file first.
std::uintmax_t smallestUntilPublished(const fs::path& partial, const fs::path& finished,
                                      std::uintmax_t from) {
  auto smallest = from;
  testing_support::waitUntil([&] { return present(finished); }, 90s,
                             [&] {
                               // The partial file may be renamed between any two looks at it.
                               std::error_code ec;
                               const auto size = fs::file_size(partial, ec);
                               if (!ec) smallest = std::min(smallest, size);
                             },
                             1ms);
  return smallest;
}

// The number right after the first `key` in the line; -1 when there is none.
long long numberAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  const char* start = line.c_str() + at + key.size();
  char* end = nullptr;
  const long long value = std::strtoll(start, &end, 10);
  return end == start ? -1 : value;
}

// Every entry below the folder (links not followed).
std::vector<fs::path> entriesBelow(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

bool isBelow(const fs::path& path, const fs::path& folder) {
  const std::string text = path.lexically_normal().string();
  const std::string prefix = folder.lexically_normal().string() + "/";
  return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- raw sockets for the hostile peer (connections and writes: NetHttp.h, frames:
// ControlFrames.h) ----

// The share id inside a record's id ("<device>.<share id>.<n>").
std::string shareIdOf(const std::string& record) {
  const std::size_t a = record.find('.');
  return record.substr(a + 1, record.find('.', a + 1) - a - 1);
}

// Where the sender serves the document `name` of the offer shareId.
std::string documentUrl(const std::string& name, const std::string& shareId) {
  return "/download?metadatatype=file&metadataid=NSDocumentDirectory%3A%2F" + name +
         "&filetype=raw&msgid=" + shareId;
}

// "HTTP/1.x NNN" of a GET; -1 when no status line came back.
int httpStatus(const std::string& ip, int port, const std::string& target) {
  const int fd = connectTo(ip, port, 3s);
  if (fd < 0) return -1;
  sendAll(fd, "GET " + target + " HTTP/1.0\r\nHost: " + ip + "\r\nConnection: close\r\n\r\n");
  const std::string reply = readReply(fd, 3s);
  ::close(fd);
  if (reply.compare(0, 5, "HTTP/") != 0) return -1;
  const std::size_t space = reply.find(' ');
  if (space == std::string::npos) return -1;
  return std::atoi(reply.c_str() + space + 1);
}

using testing_support::TmpfsMount;

class ResilienceNetTest : public brindlow::test::NetNsTest {
 protected:
  // count namespaces (on a bridge from three on); instance i lives in namespace i with its
  // own home, which sees its link as a named local network. Instance 0 is the receiver.
  // With NetNs::Addressing::LinkLocalOnly the links have no IPv4 at all: only the multipeer
  // transport runs; with NetNs::Addressing::Ipv4Only no IPv6: only the network's runs.
  void makeNetwork(int count, NetNs::Addressing addressing = NetNs::Addressing::Ipv4Only) {
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(
        count,
        addressing == NetNs::Addressing::LinkLocalOnly ? NetNs::Route::None : NetNs::Route::Default,
        addressing));
    for (int i = 0; i < count; ++i) mHomes.push_back(std::make_unique<testing_support::TempDir>());
    for (int i = 0; i < count; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
  }

  fs::path home(int i) const { return mHomes.at(static_cast<std::size_t>(i))->path(); }
  fs::path store() const { return home(0) / "Documents" / "Received"; }
  fs::path stored(const std::string& name) const { return store() / "file" / name; }
  // A file of `size` random bytes (from `seed`) named `name` in instance i's documents.
  fs::path document(int i, const std::string& name, std::size_t size, unsigned seed) const {
    const fs::path file = home(i) / "Documents" / name;
    writeRandom(file, size, seed);
    return file;
  }

  std::vector<std::string> args(int i, const std::string& name,
                                const std::vector<std::string>& command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name, "--json"};
    if (mDebugLog) all.insert(all.begin(), {"env", "BRINDLOW_LOG=debug"});
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  NsChild receiver(const std::vector<std::string>& options) {
    std::vector<std::string> command{"receive", "--yes"};
    command.insert(command.end(), options.begin(), options.end());
    return mNs->spawn(0, args(0, "Alice", command));
  }

  // Instance i sends the paths to the receiver, named by its name or, where a run already
  // showed it, by its device id (chosen at once, without the wait for others of that name).
  NsChild sender(int i, const std::vector<std::string>& paths, const std::string& to = "Alice") {
    std::vector<std::string> command{
        "--http-port", std::to_string(kSenderHttpPort), "send", "--to", to, "--timeout", "200"};
    command.insert(command.end(), paths.begin(), paths.end());
    return mNs->spawn(i, args(i, "Sender" + std::to_string(i), command));
  }

  // Limits what namespace i sends to `mbit` Mbit/s, so that a file takes long enough for a
  // fault to hit its middle.
  void shape(int i, int mbit) {
    std::string error;
    ASSERT_TRUE(runIp({"netns", "exec", mNs->name(i), "tc", "qdisc", "replace", "dev",
                       NetNs::kInterface, "root", "tbf", "rate", std::to_string(mbit) + "mbit",
                       "burst", "64kb", "latency", "50ms"},
                      &error))
        << error;
  }

  // Established TCP connections in namespace i with `port` at either end; -1 when `ss`
  // fails.
  int establishedOn(int i, int port) {
    const std::string p = ":" + std::to_string(port);
    std::string out;
    if (!runIp({"netns", "exec", mNs->name(i), "ss", "-tnH", "state", "established", "(", "sport",
                "=", p, "or", "dport", "=", p, ")"},
               nullptr, &out)) {
      return -1;
    }
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  // Namespace i breaks its connections to port `port` of namespace `peer` with a reset at
  // both ends and refuses new ones until stopResetting(i); the peer's other ports (the
  // control link) and UDP pass. The rules live in a table of their own inside namespace i.
  // First every segment i sends to that port is answered locally with a reset: its end
  // breaks at its next acknowledgement, and the peer's next segment, finding no
  // connection, is answered with a reset as well. Then every segment from that port is
  // answered with a reset too. (Rejecting the peer's segments from the start would break
  // only the peer's end: the local one, receiving nothing more, would send nothing to be
  // reset and wait for its read time-out.) Resets themselves always pass, or each side's
  // rule would swallow the other's. True when both ends broke.
  bool resetConnections(int i, int peer, int port) {
    const std::string address = mNs->address(peer);
    const std::string ns = mNs->name(i);
    std::string error;
    if (!runIp({"netns", "exec", ns, "nft",
                "add table inet bwfault; "
                "add chain inet bwfault out { type filter hook output priority 0; }; "
                "add rule inet bwfault out ip daddr " + address + " tcp dport " +
                    std::to_string(port) + " tcp flags & rst == 0 reject with tcp reset"},
               &error)) {
      ADD_FAILURE() << error << " (needs the nftables package)";
      return false;
    }
    // Each look starts ss in both namespaces, so looks are spaced.
    const bool broken = testing_support::waitUntil(
        [&] { return establishedOn(i, port) == 0 && establishedOn(peer, port) == 0; },
        testing_support::kPollLimit, {}, 20ms);
    if (!runIp({"netns", "exec", ns, "nft",
                "add chain inet bwfault in { type filter hook input priority 0; }; "
                "add rule inet bwfault in ip saddr " + address + " tcp sport " +
                    std::to_string(port) + " tcp flags & rst == 0 reject with tcp reset"},
               &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return broken;
  }

  void stopResetting(int i) {
    std::string error;
    EXPECT_TRUE(runIp({"netns", "exec", mNs->name(i), "nft", "delete table inet bwfault"}, &error))
        << error;
  }

  std::vector<std::unique_ptr<testing_support::TempDir>> mHomes;
  bool mDebugLog = false;  // the instances log at debug level
};

// The results the receiver reported, by record name.
std::map<std::string, Json::Value> resultsByName(const std::vector<std::string>& lines) {
  std::map<std::string, Json::Value> out;
  for (const Json::Value& r : named(lines, "result")) out[r["name"].asString()] = r;
  return out;
}

TEST_F(ResilienceNetTest, AFiveSecondOutageMidFileIsRiddenOutAndTheFileArrivesWhole) {
  // Three namespaces on a bridge: the bridge going down cuts the path between the two
  // devices while both keep their own links (as when an access point drops out).
  makeNetwork(3);
  shape(1, 80);
  const fs::path file = document(1, "outage.bin", 32u << 20, 21);
  const fs::path partial = stored("outage.bin.tmp");

  NsChild receive = receiver({"--count", "1", "--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  ASSERT_TRUE(waitForSize(partial, 4u << 20, 60s)) << "the download did not start";
  ASSERT_TRUE(runIp({"-n", mNs->hubName(), "link", "set", "br0", "down"}));
  std::this_thread::sleep_for(500ms);
  const auto cutAt = sizeOf(partial);
  std::this_thread::sleep_for(4500ms);
  const auto beforeUp = sizeOf(partial);
  const bool unfinished = present(partial) && !present(stored("outage.bin"));
  ASSERT_TRUE(runIp({"-n", mNs->hubName(), "link", "set", "br0", "up"}));
  // The outage hit the middle of the file and nothing came through it.
  EXPECT_TRUE(unfinished);
  EXPECT_EQ(cutAt, beforeUp);
  EXPECT_LT(beforeUp, 32u << 20);

  const auto received = receive.wait(kRunWait);
  const auto sent = send.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto results = resultsByName(received.lines);
  ASSERT_EQ(1u, results.count("outage.bin")) << joined(received.lines);
  EXPECT_TRUE(results.at("outage.bin")["success"].asBool());
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("outage.bin")));
  EXPECT_FALSE(present(partial));
}

TEST_F(ResilienceNetTest, ADownloadWhoseConnectionBreaksIsRetriedAndResumesFromItsPartialFile) {
  // Mid-file, the download's connection is reset at both ends and the sender's web server
  // stays unreachable for five seconds, while the control link and the presence go on.
  // The receiver retries the item (after 0, 2 and 4 s: past the outage) and asks for the
  // rest from where its partial file stands.
  mDebugLog = true;
  makeNetwork(2);
  shape(1, 80);
  constexpr std::uintmax_t kSize = 32u << 20;
  const fs::path file = document(1, "retried.bin", kSize, 23);
  const fs::path partial = stored("retried.bin.tmp");

  NsChild receive = receiver({"--count", "1", "--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  ASSERT_TRUE(waitForSize(partial, 4u << 20, 60s)) << "the download did not start";
  const auto beforeFault = sizeOf(partial);
  auto smallest = std::async(std::launch::async, [&] {
    return smallestUntilPublished(partial, stored("retried.bin"), beforeFault);
  });
  const auto faultAt = Clock::now();
  EXPECT_TRUE(resetConnections(0, 1, kSenderHttpPort)) << "the connection did not break";
  std::this_thread::sleep_for(500ms);
  const auto cutAt = sizeOf(partial);
  std::this_thread::sleep_until(faultAt + 5s);
  const auto beforeLift = sizeOf(partial);
  const bool unfinished = present(partial) && !present(stored("retried.bin"));
  stopResetting(0);
  // The fault hit the middle of the file and nothing came through it.
  EXPECT_TRUE(unfinished);
  EXPECT_EQ(cutAt, beforeLift);
  EXPECT_LT(beforeLift, kSize);

  const auto received = receive.wait(kRunWait);
  const auto sent = send.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto results = resultsByName(received.lines);
  ASSERT_EQ(1u, results.count("retried.bin")) << joined(received.lines);
  EXPECT_TRUE(results.at("retried.bin")["success"].asBool());
  const auto sentResults = named(sent.lines, "result");
  ASSERT_EQ(1u, sentResults.size()) << joined(sent.lines);
  EXPECT_TRUE(sentResults[0]["success"].asBool());
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("retried.bin")));
  EXPECT_FALSE(present(partial));
  EXPECT_GE(smallest.get(), beforeFault) << "the download started over instead of resuming";

  // The receiver's scheduler retried the item, also after connects were refused, and
  // never from zero...
  const auto retries = logLines(home(0), "retry scheduled");
  EXPECT_GE(retries.size(), 2u) << "too few retries in the receiver's log";
  for (const std::string& line : retries) {
    EXPECT_GE(numberAfter(line, "progress = "), static_cast<long long>(beforeFault)) << line;
  }
  // ...and the sender served a request that started where the partial file stood.
  std::vector<long long> starts;
  for (const std::string& line : logLines(home(1), "onSendStart(")) {
    // "onSendStart(<share>,<total>, <first byte served>)"
    starts.push_back(numberAfter(line.substr(line.find("onSendStart(")), ", "));
  }
  EXPECT_EQ(1, std::count(starts.begin(), starts.end(), static_cast<long long>(beforeLift)))
      << "served from: " << ::testing::PrintToString(starts);
}

TEST_F(ResilienceNetTest, TheReceiversOwnLinkGoingDownEndsTheItemOnBothSidesAndAResendResumes) {
  // The receiver's own link going away is a network change: sharing stops there and
  // starts again once the link is back. The item ends unsuccessfully on both sides (the
  // sender must not wait for it while the receiver stays online), and the partial file
  // stays for the next offer to resume.
  makeNetwork(3);
  shape(1, 80);
  const fs::path file = document(1, "dropped.bin", 32u << 20, 25);
  const fs::path partial = stored("dropped.bin.tmp");

  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  ASSERT_TRUE(waitForSize(partial, 4u << 20, 60s)) << "the download did not start";
  ASSERT_TRUE(runIp({"-n", mNs->name(0), "link", "set", NetNs::kInterface, "down"}));
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(runIp({"-n", mNs->name(0), "link", "set", NetNs::kInterface, "up"}));
  // The route that the link's going down took with it.
  runIp({"-n", mNs->name(0), "route", "replace", "default", "dev", NetNs::kInterface});

  const auto sent = send.wait(20s);
  ASSERT_TRUE(sent.exited) << "the sender still waits for the dropped item\n" << joined(sent.lines);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  const auto sendResults = named(sent.lines, "result");
  ASSERT_EQ(1u, sendResults.size()) << joined(sent.lines);
  EXPECT_FALSE(sendResults[0]["success"].asBool());
  // Cancelled, as the receiver tells the sender once it is back; or, when its return takes
  // longer than the sender's grace for a peer that left (a loaded machine), the peer gone.
  const int error = sendResults[0]["error"].asInt();
  EXPECT_TRUE(error == 8 || error == 6) << joined(sent.lines);
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "result", &lines, 10s)) << joined(lines);
  const auto dropped = resultsByName(lines);
  ASSERT_EQ(1u, dropped.count("dropped.bin")) << joined(lines);
  EXPECT_FALSE(dropped.at("dropped.bin")["success"].asBool());
  const auto kept = sizeOf(partial);
  ASSERT_GE(kept, 4u << 20) << "the partial file is gone";

  NsChild resend = sender(1, {file.string()});
  EXPECT_GE(smallestUntilPublished(partial, stored("dropped.bin"), kept), kept)
      << "the download started over instead of resuming";
  const auto resent = resend.wait(kRunWait);
  EXPECT_EQ(0, resent.exitCode) << joined(resent.lines);
  lines.clear();
  ASSERT_TRUE(waitForEvent(receive, "result", &lines, 30s)) << joined(lines);
  const auto results = resultsByName(lines);
  ASSERT_EQ(1u, results.count("dropped.bin")) << joined(lines);
  EXPECT_TRUE(results.at("dropped.bin")["success"].asBool());
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("dropped.bin")));
  EXPECT_FALSE(present(partial));
}

TEST_F(ResilienceNetTest, AReceiverKilledMidFileResumesFromItsPartialFileWhenOfferedAgain) {
  makeNetwork(2);
  shape(1, 80);
  const fs::path file = document(1, "killed.bin", 32u << 20, 31);
  const fs::path partial = stored("killed.bin.tmp");

  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  ASSERT_TRUE(waitForSize(partial, 6u << 20, 60s)) << "the download did not start";
  ::kill(receive.pid(), SIGKILL);
  const auto killed = receive.wait(10s);
  EXPECT_FALSE(killed.exited);
  const auto kept = sizeOf(partial);
  ASSERT_GT(kept, 0u) << "the partial file is gone";
  ASSERT_LT(kept, 32u << 20);
  // The sender cannot finish what it offered; it is stopped by hand.
  ::kill(send.pid(), SIGINT);
  const auto stopped = send.wait(30s);
  EXPECT_TRUE(stopped.exited) << joined(stopped.lines);

  NsChild again = receiver({"--count", "1", "--timeout", "120"});
  NsChild resend = sender(1, {file.string()});
  EXPECT_GE(smallestUntilPublished(partial, stored("killed.bin"), kept), kept)
      << "the download started over instead of resuming";
  const auto received = again.wait(kRunWait);
  const auto sent = resend.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("killed.bin")));
  EXPECT_FALSE(present(partial));
}

TEST_F(ResilienceNetTest, AReceiverKilledMidFolderLeavesOnlyWholeFilesAndASecondRunCompletesIt) {
  makeNetwork(2);
  shape(1, 80);
  // Many small members of varied sizes, so that the kill falls between and inside files.
  const fs::path folder = home(1) / "Documents" / "Many";
  std::mt19937 sizes(57);
  std::vector<fs::path> members;
  for (int i = 0; i < 240; ++i) {
    const fs::path member =
        folder / ("part-" + std::to_string(i / 80)) / ("file-" + std::to_string(i) + ".bin");
    writeRandom(member, 16u * 1024 + sizes() % (240u * 1024), 100 + static_cast<unsigned>(i));
    members.push_back(member);
  }
  const fs::path arrived = stored("Many");
  // The members published so far (what carries a final name: no partial files or records).
  auto published = [&] {
    std::vector<fs::path> out;
    for (const fs::path& entry : entriesBelow(arrived)) {
      const std::string name = entry.filename().string();
      if (fs::is_regular_file(entry) && name[0] != '.' && !entry.string().ends_with(".tmp")) {
        out.push_back(entry);
      }
    }
    return out;
  };

  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender(1, {folder.string()});
  testing_support::waitUntil([&] { return published().size() >= 40; }, 60s, {}, 2ms);
  ASSERT_GE(published().size(), 40u) << "the folder did not start arriving";
  ::kill(receive.pid(), SIGKILL);
  EXPECT_FALSE(receive.wait(10s).exited);
  ::kill(send.pid(), SIGINT);
  EXPECT_TRUE(send.wait(30s).exited);

  // Everything published before the kill is whole: nothing shorter than, or different
  // from, the file it was sent as.
  const std::vector<fs::path> before = published();
  ASSERT_LT(before.size(), members.size()) << "the kill came after the last member";
  for (const fs::path& entry : before) {
    const fs::path source = folder / fs::relative(entry, arrived);
    ASSERT_TRUE(present(source)) << entry;
    EXPECT_EQ(sizeOf(source), sizeOf(entry)) << entry;
    EXPECT_TRUE(fileBytes(source) == fileBytes(entry)) << entry;
  }

  // Sent again, the folder completes: every member whole under its own name.
  NsChild again = receiver({"--count", "1", "--timeout", "120"});
  NsChild resend = sender(1, {folder.string()});
  const auto received = again.wait(kRunWait);
  const auto sent = resend.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  for (const fs::path& member : members) {
    const fs::path landed = arrived / fs::relative(member, folder);
    EXPECT_TRUE(fileBytes(member) == fileBytes(landed)) << landed;
  }
  for (const fs::path& entry : published()) {
    const fs::path source = folder / fs::relative(entry, arrived);
    EXPECT_TRUE(present(source)) << "a second copy was published: " << entry;
  }
}

// The file's bytes as the disk holds them: its clean pages are dropped from the page cache
// first, so that they are read again from the disk.
std::string bytesOnDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return fileBytes(path);
}

// Kills at random points of one folder, five per run; the runs differ by the seed of their
// sizes and kill points, and by the transport (IPv4, or the multipeer transport on links
// without IPv4: a received file ends the same way on both; see the instantiations). (Four runs of
// five rather than one of twenty: each run restarts both instances every round, and twenty rounds
// outran the suite's bound per test on a loaded machine with the sanitizers, ten came within a
// minute and a half of it.)
class ReceiverKills
    : public ResilienceNetTest,
      public ::testing::WithParamInterface<std::tuple<NetNs::Addressing, unsigned>> {};

TEST_P(ReceiverKills, AReceiverKilledAtRandomPointsOfAFolderLosesNoReportedFileAndResumes) {
  makeNetwork(2, std::get<0>(GetParam()));
  // 2,000 small members of varied sizes in sub-folders: the kills fall between members,
  // inside them, between a member's move into place and its folder's flush, and between the
  // flush and the report.
  constexpr int kMembers = 2000;
  constexpr int kKills = 5;
  const fs::path folder = home(1) / "Documents" / "Tree";
  std::mt19937 random(std::get<1>(GetParam()));
  std::map<fs::path, fs::path> sourceOf;  // received path -> sent file
  const fs::path arrived = stored("Tree");
  for (int i = 0; i < kMembers; ++i) {
    const fs::path relative =
        fs::path("part-" + std::to_string(i / 250)) / ("file-" + std::to_string(i) + ".bin");
    writeRandom(folder / relative, 1024 + random() % (48u * 1024), 5000 + static_cast<unsigned>(i));
    sourceOf[arrived / relative] = folder / relative;
  }
  // Every entry under a final name (no partial file, no record of one).
  auto published = [&] {
    std::vector<fs::path> out;
    for (const fs::path& entry : entriesBelow(arrived)) {
      const std::string name = entry.filename().string();
      if (fs::is_regular_file(entry) && name[0] != '.' && !name.ends_with(".tmp")) {
        out.push_back(entry);
      }
    }
    return out;
  };
  std::set<fs::path> reported;
  std::set<fs::path> verified;  // read back from the disk already
  // The inode of each file when it was first reported: a member fetched again would be a
  // new file.
  auto inodeOf = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  std::map<fs::path, ino_t> inodes;
  auto takeItems = [&](const std::vector<std::string>& lines) {
    for (const Json::Value& item : named(lines, "item")) {
      const fs::path path = item["path"].asString();
      reported.insert(path);
      if (inodes.count(path) == 0) inodes[path] = inodeOf(path);
    }
  };

  // The receiver by name in the first round, by the device id it showed from then on: each
  // round's sender then takes it at once instead of waiting for others of that name.
  std::string receiverId = "Alice";
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    // The kills are spread over the first three quarters of the folder: a receiver that has
    // completed the folder would take a later offer of it as a new one, and the receiver runs
    // ahead of the reports read here (by a pipe's worth of lines and what it does meanwhile;
    // over a hundred members on a loaded machine). Each comes after a random number of new
    // members around its share, then a random pause of up to 5 ms.
    constexpr std::size_t kStep = kMembers * 3 / 4 / kKills;
    const std::size_t target = std::max(
        reported.size() + 1, kStep * static_cast<std::size_t>(kill) + kStep / 2 + random() % kStep);
    NsChild receive = receiver({"--timeout", "120"});
    NsChild send = sender(1, {folder.string()}, receiverId);
    std::vector<std::string> lines;
    const auto end = Clock::now() + 120s;
    std::string line;
    while (Clock::now() < end) {
      if (!receive.readLine(&line, 200ms)) continue;
      lines.push_back(line);
      if (line.find("\"item\"") == std::string::npos) continue;
      takeItems({line});
      if (reported.size() >= target) break;
    }
    ASSERT_GE(reported.size(), target) << joined(lines);
    for (const Json::Value& ready : named(lines, "ready")) {
      receiverId = ready["device_id"].asString();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ::kill(receive.pid(), SIGKILL);
    const auto killed = receive.wait(10s);
    EXPECT_FALSE(killed.exited) << "the receiver ended before it was killed";
    // What it wrote before the kill counts as reported too.
    takeItems(killed.lines);
    ::kill(send.pid(), SIGINT);
    EXPECT_TRUE(send.wait(30s).exited);

    // Every file reported is there, whole; nothing under a final name is short or foreign.
    // (Each is read from the disk once, when first seen.)
    for (const fs::path& path : reported) {
      ASSERT_EQ(1u, sourceOf.count(path)) << "reported at a name not sent: " << path;
      ASSERT_TRUE(present(path)) << "a reported file is gone: " << path;
      if (verified.insert(path).second) {
        EXPECT_TRUE(fileBytes(sourceOf[path]) == bytesOnDisk(path)) << path;
      }
    }
    for (const fs::path& entry : published()) {
      ASSERT_EQ(1u, sourceOf.count(entry)) << "a second copy or a foreign name: " << entry;
      if (verified.insert(entry).second) {
        EXPECT_TRUE(fileBytes(sourceOf[entry]) == bytesOnDisk(entry)) << entry;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }

  // Sent once more, the folder completes by resume: what was there stays (the same file, not
  // fetched again) and the rest arrives, each member once under its own name.
  NsChild again = receiver({"--count", "1", "--timeout", "120"});
  NsChild resend = sender(1, {folder.string()}, receiverId);
  const auto received = again.wait(kRunWait);
  const auto sent = resend.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  takeItems(received.lines);
  EXPECT_EQ(sourceOf.size(), reported.size());
  for (const auto& [path, source] : sourceOf) {
    ASSERT_TRUE(present(path)) << path;
    EXPECT_TRUE(fileBytes(source) == bytesOnDisk(path)) << path;
  }
  EXPECT_EQ(sourceOf.size(), published().size()) << "a member arrived twice";
  for (const auto& [path, inode] : inodes) {
    EXPECT_EQ(inode, inodeOf(path)) << "a member already received was fetched again: " << path;
  }
}

// The multipeer transport runs one seed: it shares every step of a received file but the
// arrival of its bytes with the network (PartialFile, PartialWriter, ReceivedFile,
// MemberReports), so one run shows its own part, and each run costs minutes on the two cores
// the suite is given.
std::string receiverKillsName(const ::testing::TestParamInfo<ReceiverKills::ParamType>& info) {
  return std::string(std::get<0>(info.param) == NetNs::Addressing::Ipv4Only ? "Ipv4" : "Multipeer") +
         std::to_string(std::get<1>(info.param));
}
INSTANTIATE_TEST_SUITE_P(ResilienceNetTest, ReceiverKills,
                         ::testing::Combine(::testing::Values(NetNs::Addressing::Ipv4Only),
                                            ::testing::Values(2026u, 2027u, 2028u, 2029u)),
                         receiverKillsName);
INSTANTIATE_TEST_SUITE_P(OverMultipeer, ReceiverKills,
                         ::testing::Combine(::testing::Values(NetNs::Addressing::LinkLocalOnly),
                                            ::testing::Values(2026u)),
                         receiverKillsName);

TEST_F(ResilienceNetTest, AFullDiskFailsTheItemWithoutPublishingItAndTheNextFileStillArrives) {
  makeNetwork(2);
  // The receiver's home on a small file system of its own.
  TmpfsMount disk(home(0), "16m");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(0), 0));
  const fs::path documents = home(1) / "Documents";
  // What overflows the disk: a file, and a folder whose second member does. After each, a
  // small file must still fit.
  struct Overflow {
    std::string record;        // the record's name
    fs::path sent;             // what is sent
    std::string leftover;      // no entry named with this may remain
  };
  writeRandom(documents / "big.bin", 32u << 20, 41);
  writeRandom(documents / "Album" / "a-first.txt", 1000, 43);
  writeRandom(documents / "Album" / "b-big-member.bin", 32u << 20, 44);
  const std::vector<Overflow> overflows{
      {"big.bin", documents / "big.bin", "big.bin"},
      {"Album", documents / "Album", "big-member"},
  };

  NsChild receive = receiver({"--count", "4", "--timeout", "120"});
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < overflows.size(); ++i) {
    const Overflow& o = overflows[i];
    SCOPED_TRACE(o.record);
    NsChild first = sender(1, {o.sent.string()});
    const auto firstSent = first.wait(kRunWait);
    EXPECT_EQ(1, firstSent.exitCode) << joined(firstSent.lines);
    ASSERT_TRUE(waitForEvent(receive, "result", &lines, 30s)) << joined(lines);
    const auto failed = resultsByName(lines);
    ASSERT_EQ(1u, failed.count(o.record)) << joined(lines);
    EXPECT_FALSE(failed.at(o.record)["success"].asBool());
    EXPECT_EQ(7, failed.at(o.record)["error"].asInt()) << "not reported as a full disk";
    // Nothing of it is left: neither a published file nor a partial one filling the disk.
    for (const fs::path& entry : entriesBelow(home(0))) {
      EXPECT_EQ(std::string::npos, entry.filename().string().find(o.leftover)) << entry;
    }

    const std::string name = "small-" + std::to_string(i) + ".bin";
    writeRandom(documents / name, 1u << 20, 42 + static_cast<unsigned>(i));
    NsChild second = sender(1, {(documents / name).string()});
    const auto secondSent = second.wait(kRunWait);
    EXPECT_EQ(0, secondSent.exitCode) << joined(secondSent.lines);
    ASSERT_TRUE(waitForEvent(receive, "result", &lines, 30s)) << joined(lines);
    const auto results = resultsByName(lines);
    ASSERT_EQ(1u, results.count(name)) << joined(lines);
    EXPECT_TRUE(results.at(name)["success"].asBool()) << joined(lines);
    EXPECT_TRUE(fileBytes(documents / name) == fileBytes(stored(name)));
  }
  // The service kept running throughout and ends by itself.
  const auto ended = receive.wait(30s);
  EXPECT_TRUE(ended.exited) << joined(ended.lines);
}

TEST_F(ResilienceNetTest, TenSendersAtOnceAllArriveByteForByte) {
  constexpr int kSenders = 10;
  makeNetwork(kSenders + 1);
  std::vector<fs::path> files;
  for (int i = 1; i <= kSenders; ++i) {
    files.push_back(home(i) / "Documents" / ("from-" + std::to_string(i) + ".bin"));
    writeRandom(files.back(), (1u << 20) + static_cast<std::size_t>(i) * 123457u,
                50 + static_cast<unsigned>(i));
  }
  NsChild receive = receiver({"--count", std::to_string(kSenders), "--timeout", "120"});
  std::vector<NsChild> senders;
  for (int i = 1; i <= kSenders; ++i) {
    senders.push_back(sender(i, {files[static_cast<std::size_t>(i - 1)].string()}));
  }
  for (int i = 1; i <= kSenders; ++i) {
    const auto sent = senders[static_cast<std::size_t>(i - 1)].wait(kRunWait);
    EXPECT_EQ(0, sent.exitCode) << "sender " << i << "\n" << joined(sent.lines);
  }
  const auto received = receive.wait(kRunWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  const auto results = resultsByName(received.lines);
  EXPECT_EQ(static_cast<std::size_t>(kSenders), results.size()) << joined(received.lines);
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    ASSERT_EQ(1u, results.count(name)) << name;
    EXPECT_TRUE(results.at(name)["success"].asBool()) << name;
    EXPECT_TRUE(fileBytes(file) == fileBytes(stored(name))) << name;
  }
}

// How a receiver goes away in the middle of a file.
struct DepartureCase {
  const char* what;
  std::function<void(NetNs&, NsChild&)> leave;
};

class ReceiverDepartures : public ResilienceNetTest,
                           public ::testing::WithParamInterface<DepartureCase> {};

TEST_P(ReceiverDepartures, TheSenderFailsWhatIsLeftWithinTheSameFewSeconds) {
  // Killed, its connections close; off the network, they fall silent. Either way the
  // sender fails the file within the same few seconds and ends with exit code 1. Three
  // namespaces, so that the sender's own link stays up.
  makeNetwork(3);
  shape(1, 40);
  const fs::path file = document(1, "left.bin", 48u << 20, 71);
  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  ASSERT_TRUE(waitForSize(stored("left.bin.tmp"), 4u << 20, 60s)) << "the download did not start";
  const auto left = Clock::now();
  GetParam().leave(*mNs, receive);
  // How soon is measured to the file's result, not to the end of the sender's process (its
  // sanitizer's checks at exit take seconds of their own on a loaded machine). A closed
  // connection tells at once and a silent one within the system's watch (seven seconds);
  // without the watch it would take minutes.
  std::vector<std::string> lines;
  const bool told = waitForEvent(send, "result", &lines, kRunWait);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left);
  const auto sent = send.wait(kRunWait);
  lines.insert(lines.end(), sent.lines.begin(), sent.lines.end());
  ASSERT_TRUE(told) << "no result " << took.count() << " ms after the " << GetParam().what
                    << "\n"
                    << joined(lines);
  EXPECT_LT(took, 20s) << GetParam().what;
  ASSERT_TRUE(sent.exited) << joined(lines);
  EXPECT_EQ(1, sent.exitCode) << joined(lines);
  const auto results = named(lines, "result");
  ASSERT_EQ(1u, results.size()) << joined(lines);
  EXPECT_FALSE(results[0]["success"].asBool()) << joined(lines);
  // The sender says its receiver left, by the name the receiver goes by: the closed
  // connection that tells of it knows no name of its own.
  const auto gone = named(lines, "receiver_left");
  ASSERT_EQ(1u, gone.size()) << joined(lines);
  EXPECT_EQ("Alice", gone[0]["name"].asString()) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    ResilienceNetTest, ReceiverDepartures,
    ::testing::Values(
        DepartureCase{"kill", [](NetNs&, NsChild& receiver) { ::kill(receiver.pid(), SIGKILL); }},
        DepartureCase{
            "link down",
            [](NetNs& ns, NsChild&) {
              ASSERT_TRUE(runIp({"-n", ns.name(0), "link", "set", NetNs::kInterface, "down"}));
            }}),
    [](const ::testing::TestParamInfo<DepartureCase>& testCase) {
      return std::string(testCase.param.what) == "kill" ? std::string("Killed")
                                                        : std::string("LinkDown");
    });

TEST_F(ResilienceNetTest, AnOfferIsServedToItsReceiverAloneAndCompletesOnlyByItsReport) {
  // A third host that reads the item's address off the link is refused it, and the sender,
  // whose receiver is then killed mid-file, does not count the file sent.
  makeNetwork(3);
  shape(1, 40);
  const fs::path file = document(1, "big.bin", 48u << 20, 81);
  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "offer", &lines, 60s)) << joined(lines);
  const std::string shareId = shareIdOf(named(lines, "offer").back()["record"].asString());
  ASSERT_TRUE(waitForSize(stored("big.bin.tmp"), 2u << 20, 60s)) << "the download did not start";

  const std::string senderIp = mNs->address(1);
  const std::string target = documentUrl("big.bin", shareId);
  NsChild stranger = mNs->start(2, [&](const ChildChannel& out) {
    out.send(std::to_string(httpStatus(senderIp, kSenderHttpPort, target)));
    return 0;
  });
  const auto asked = stranger.wait(60s);
  ASSERT_EQ(1u, asked.lines.size()) << joined(asked.lines);
  EXPECT_EQ("403", asked.lines[0]);

  ::kill(receive.pid(), SIGKILL);
  const auto sent = send.wait(kRunWait);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  const auto results = named(sent.lines, "result");
  ASSERT_EQ(1u, results.size()) << joined(sent.lines);
  EXPECT_FALSE(results[0]["success"].asBool()) << joined(sent.lines);
}

// A run stopped in the middle of a file: on which side, and how.
struct StopSideCase {
  const char* what;
  bool senderSide;
  int signal;  // 0: that side's --timeout
};

// Each transport on a link where only it can meet: the network's without IPv6, the
// multipeer transport's without IPv4.
enum class Transport { Network, Multipeer };

// The cases by name in the test's listing.
void PrintTo(const StopSideCase& stop, std::ostream* out) { *out << stop.what; }
void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::Network ? "Network" : "Multipeer");
}

class BothSidesAgree : public ResilienceNetTest,
                       public ::testing::WithParamInterface<std::tuple<Transport, StopSideCase>> {};

TEST_P(BothSidesAgree, ARunStoppedMidFileEndsTheRecordAlikeOnBothSides) {
  // Whichever side stops, and however, the record the stop cut short is counted the same
  // on both: cancelled.
  const auto& [transport, stop] = GetParam();
  const bool nearby = transport == Transport::Multipeer;
  makeNetwork(2, nearby ? NetNs::Addressing::LinkLocalOnly : NetNs::Addressing::Ipv4Only);
  shape(1, 20);
  const fs::path file = home(1) / "Documents" / "stopped.bin";
  writeRandom(file, 48u << 20, 91);
  const bool receiverTimesOut = stop.signal == 0 && !stop.senderSide;
  const bool senderTimesOut = stop.signal == 0 && stop.senderSide;
  NsChild receive = receiver({"--timeout", receiverTimesOut ? "12" : "120"});
  NsChild send = mNs->spawn(
      1, args(1, "Sender1",
              {"--http-port", std::to_string(kSenderHttpPort), "send", "--to", "Alice", "--via",
               nearby ? "multipeer" : "network", "--timeout", senderTimesOut ? "12" : "200",
               file.string()}));
  ASSERT_TRUE(waitForSize(stored("stopped.bin.tmp"), 2u << 20, 60s))
      << "the download did not start";
  if (stop.signal != 0) ::kill((stop.senderSide ? send : receive).pid(), stop.signal);

  const auto sent = send.wait(60s);
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  std::vector<std::string> received;
  if (stop.senderSide) {
    ASSERT_TRUE(waitForEvent(receive, "result", &received, 60s)) << joined(received);
    ::kill(receive.pid(), SIGINT);
  }
  const auto ended = receive.wait(60s);
  received.insert(received.end(), ended.lines.begin(), ended.lines.end());

  const auto senderResults = named(sent.lines, "result");
  ASSERT_EQ(1u, senderResults.size()) << joined(sent.lines);
  const auto receiverResults = resultsByName(received);
  ASSERT_EQ(1u, receiverResults.count("stopped.bin")) << joined(received);
  const Json::Value& there = receiverResults.at("stopped.bin");
  const Json::Value& here = senderResults[0];
  EXPECT_TRUE(here["cancelled"].asBool()) << joined(sent.lines);
  EXPECT_TRUE(there["cancelled"].asBool()) << joined(received);
  EXPECT_EQ(here["error_name"].asString(), there["error_name"].asString());
  // The receiver is named by its name throughout. The sender tells of its departure only
  // when it hears of it before the receiver's cancel has ended the run (seldom over the
  // network); ReceiverDepartures requires the line.
  for (const Json::Value& left : named(sent.lines, "receiver_left")) {
    EXPECT_EQ("Alice", left["name"].asString()) << joined(sent.lines);
  }
  // Each side's history says what its summary said: the stop's end, not a transfer the
  // program left unfinished.
  const std::pair<int, std::string> sides[] = {{0, "Alice"}, {1, "Sender1"}};
  for (const auto& side : sides) {
    const auto listed = mNs->spawn(side.first, args(side.first, side.second,
                                                    {"history", "--limit", "100"}))
                            .wait(60s);
    const auto rows = named(events(listed.lines), "history");
    ASSERT_EQ(1u, rows.size()) << side.second << joined(listed.lines);
    EXPECT_EQ("stopped.bin", rows[0]["name"].asString());
    EXPECT_EQ("failed", rows[0]["status"].asString()) << side.second;
    EXPECT_EQ(here["error_name"].asString(), rows[0]["error_name"].asString())
        << side.second << joined(listed.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ResilienceNetTest, BothSidesAgree,
    ::testing::Combine(::testing::Values(Transport::Network, Transport::Multipeer),
                       ::testing::Values(StopSideCase{"ReceiverInterrupted", false, SIGINT},
                                         StopSideCase{"ReceiverTerminated", false, SIGTERM},
                                         StopSideCase{"ReceiverTimedOut", false, 0},
                                         StopSideCase{"SenderInterrupted", true, SIGINT},
                                         StopSideCase{"SenderTimedOut", true, 0})),
    [](const ::testing::TestParamInfo<BothSidesAgree::ParamType>& testCase) {
      return ::testing::PrintToString(std::get<0>(testCase.param)) +
             std::get<1>(testCase.param).what;
    });

// A stop in the middle of hundreds of small records: on which side, and how.
struct ManyStopCase {
  const char* what;
  bool senderSide;
  int signal;          // 0: that side's --timeout, or the receiver's count
  bool countReached;   // the receiver's --count is reached
};
void PrintTo(const ManyStopCase& stop, std::ostream* out) { *out << stop.what; }

class ManyRecordsStopped
    : public ResilienceNetTest,
      public ::testing::WithParamInterface<std::tuple<Transport, ManyStopCase>> {};

// What a result line says of its record: "completed", "cancelled" or "failed".
std::string verdictOf(const Json::Value& result) {
  if (result["success"].asBool()) return "completed";
  return result["cancelled"].asBool() ? "cancelled" : "failed";
}

TEST_P(ManyRecordsStopped, EveryRecordEndsWithTheSameVerdictOnBothSides) {
  // Six hundred files of three bytes, each a record of its own, and a stop while they cross:
  // whichever side stops and however, each record ends with the same verdict on both sides
  // (a record whose file was put in place before the stop reached it is completed on both),
  // and a record counted completed has its file under its final name, one that is not has not.
  const auto& [transport, stop] = GetParam();
  const bool nearby = transport == Transport::Multipeer;
  constexpr int kRecords = 600;
  makeNetwork(2, nearby ? NetNs::Addressing::LinkLocalOnly : NetNs::Addressing::Ipv4Only);
  std::vector<std::string> paths;
  for (int i = 0; i < kRecords; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "r%03d.txt", i);
    const fs::path file = home(1) / "Documents" / "many" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(name, 3);
    paths.push_back(file.string());
  }
  const bool receiverTimesOut = !stop.senderSide && stop.signal == 0 && !stop.countReached;
  const bool senderTimesOut = stop.senderSide && stop.signal == 0;
  std::vector<std::string> receiveOptions{"--timeout", receiverTimesOut ? "60" : "300"};
  if (stop.countReached) receiveOptions.insert(receiveOptions.end(), {"--count", "100"});
  std::vector<std::string> sendCommand{"--http-port", std::to_string(kSenderHttpPort),
                                       "send", "--to", "Alice", "--via",
                                       nearby ? "multipeer" : "network", "--timeout",
                                       senderTimesOut ? "30" : "300"};
  sendCommand.insert(sendCommand.end(), paths.begin(), paths.end());
  // The side whose time-out stops the run starts last, once the other is there: its time
  // counts from its own start.
  const auto started = Clock::now();
  std::vector<std::string> received;
  std::vector<std::string> sentBefore;
  std::optional<NsChild> first;
  if (receiverTimesOut) {
    first.emplace(mNs->spawn(1, args(1, "Sender1", sendCommand)));
    ASSERT_TRUE(waitForEvent(*first, "waiting", &sentBefore, 60s)) << joined(sentBefore);
  }
  NsChild receive = receiver(receiveOptions);
  ASSERT_TRUE(waitForEvent(receive, "ready", &received, 60s)) << joined(received);
  NsChild send = first ? std::move(*first) : mNs->spawn(1, args(1, "Sender1", sendCommand));
  // Once the offer is in, what the receiver says (its requests and reports, a few hundred
  // bytes a file) is slowed to some hundred kilobytes a second, so that the stop meets the
  // records on their way.
  int offers = 0;
  ASSERT_TRUE(brindlow::test::waitForLine(
      receive,
      [&](const std::string& line) {
        return line.find("\"event\":\"offer\"") != std::string::npos && ++offers >= kRecords;
      },
      &received, 120s))
      << joined(received);
  std::string error;
  ASSERT_TRUE(runIp({"netns", "exec", mNs->name(0), "tc", "qdisc", "replace", "dev",
                     NetNs::kInterface, "root", "tbf", "rate", "1mbit", "burst", "16kb",
                     "latency", "400ms"},
                    &error))
      << error;
  if (stop.signal != 0) {
    // Once fifty have arrived.
    int results = 0;
    ASSERT_TRUE(brindlow::test::waitForLine(
        receive,
        [&](const std::string& line) {
          return line.find("\"event\":\"result\"") != std::string::npos && ++results >= 50;
        },
        &received, 300s))
        << joined(received);
    ::kill((stop.senderSide ? send : receive).pid(), stop.signal);
  }
  // When the stop came (a time-out's, from when it was given), and how long the side that
  // stopped took to end after it.
  const auto stopped = stop.signal != 0 ? Clock::now() : Clock::time_point{};
  // The receiver stopped ends first, then its sender; a sender stopped ends first, then its
  // receiver ends what it heard of and is stopped, with nothing left to stop.
  std::optional<NsChild::Result> ended;
  Clock::time_point receiverEnded;
  if (!stop.senderSide) {
    ended = receive.wait(300s);
    receiverEnded = Clock::now();
  }
  const auto sent = send.wait(300s);
  const auto senderEnded = Clock::now();
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  if (stop.senderSide) {
    int results = 0;
    for (const std::string& line : received) {
      if (line.find("\"event\":\"result\"") != std::string::npos) ++results;
    }
    brindlow::test::waitForLine(
        receive,
        [&](const std::string& line) {
          return line.find("\"event\":\"result\"") != std::string::npos &&
                 ++results >= kRecords;
        },
        &received, 60s);
    ::kill(receive.pid(), SIGINT);
    ended = receive.wait(300s);
    receiverEnded = Clock::now();
  }
  ASSERT_TRUE(ended->exited) << joined(received);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  received.insert(received.end(), ended->lines.begin(), ended->lines.end());

  std::vector<std::string> sentLines = sentBefore;
  sentLines.insert(sentLines.end(), sent.lines.begin(), sent.lines.end());
  const auto here = resultsByName(sentLines);
  const auto there = resultsByName(received);
  auto head = [](const std::vector<std::string>& lines) {
    return joined(std::vector<std::string>(lines.begin(),
                                           lines.begin() + std::min<std::size_t>(lines.size(), 40)));
  };
  ASSERT_EQ(static_cast<std::size_t>(kRecords), here.size()) << head(sentLines);
  ASSERT_EQ(static_cast<std::size_t>(kRecords), there.size()) << head(received);
  std::map<std::string, int> counts;
  int unlike = 0;
  for (const std::string& path : paths) {
    const std::string name = fs::path(path).filename().string();
    const auto a = here.find(name);
    const auto b = there.find(name);
    if (a == here.end() || b == there.end()) {
      ADD_FAILURE() << name << " has no result on " << (a == here.end() ? "the sender" : "")
                    << (b == there.end() ? " the receiver" : "");
      continue;
    }
    const std::string verdict = verdictOf(a->second);
    ++counts[verdict];
    if (verdict != verdictOf(b->second) && ++unlike <= 10) {
      // What each side's log says of it.
      const std::string record = a->second["record"].asString();
      const std::string shareId = shareIdOf(record);
      auto about = [&shareId](const fs::path& home) {
        std::vector<std::string> lines;
        for (const std::string& line : logLines(home, shareId)) {
          if (line.size() < 1000) lines.push_back(line);  // (not the offer)
        }
        return joined(lines);
      };
      ADD_FAILURE() << name << ": " << verdict << " (" << a->second["error_name"].asString()
                    << ") on the sender, " << verdictOf(b->second) << " ("
                    << b->second["error_name"].asString() << ") on the receiver\n"
                    << about(home(1)) << "--\n"
                    << about(home(0));
    }
    const bool placed = present(stored(name));
    EXPECT_EQ(verdict == "completed" || verdictOf(b->second) == "completed", placed)
        << name << " " << verdict << " / " << verdictOf(b->second);
    if (placed) EXPECT_EQ(name.substr(0, 3), fileBytes(stored(name))) << name;
  }
  EXPECT_EQ(0, unlike) << "records counted differently";
  std::cout << "[stop table] " << ::testing::PrintToString(transport) << " " << stop.what
            << ": completed " << counts["completed"] << ", cancelled " << counts["cancelled"]
            << ", failed " << counts["failed"] << " (" << took.count() << " s in all";
  if (stop.signal != 0) {
    const auto end = stop.senderSide ? senderEnded : receiverEnded;
    std::cout << ", the stopping side ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(end - stopped).count()
              << " ms after its signal";
  }
  std::cout << ")" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    ResilienceNetTest, ManyRecordsStopped,
    ::testing::Combine(::testing::Values(Transport::Network, Transport::Multipeer),
                       ::testing::Values(ManyStopCase{"SenderTimedOut", true, 0, false},
                                         ManyStopCase{"SenderInterrupted", true, SIGINT, false},
                                         ManyStopCase{"SenderTerminated", true, SIGTERM, false},
                                         ManyStopCase{"ReceiverTimedOut", false, 0, false},
                                         ManyStopCase{"CountReached", false, 0, true})),
    [](const ::testing::TestParamInfo<ManyRecordsStopped::ParamType>& info) {
      return ::testing::PrintToString(std::get<0>(info.param)) + std::get<1>(info.param).what;
    });

// A peer that falls silent in the middle of a file: the sender killed (its connections close)
// or the receiver frozen (its process stopped: its system still answers, it says nothing).
struct SilenceCase {
  const char* what;
  bool senderSide;
  int signal;
};
void PrintTo(const SilenceCase& silence, std::ostream* out) { *out << silence.what; }

class SilentPeers : public ResilienceNetTest,
                    public ::testing::WithParamInterface<std::tuple<Transport, SilenceCase>> {};

TEST_P(SilentPeers, TheOtherSideGivesItUpWithinTheSameBoundOverEitherTransport) {
  const auto& [transport, silence] = GetParam();
  const bool nearby = transport == Transport::Multipeer;
  makeNetwork(2, nearby ? NetNs::Addressing::LinkLocalOnly : NetNs::Addressing::Ipv4Only);
  shape(1, 20);
  const fs::path file = document(1, "silent.bin", 48u << 20, 231);
  NsChild receive = receiver({"--timeout", "300"});
  NsChild send = mNs->spawn(
      1, args(1, "Sender1",
              {"--http-port", std::to_string(kSenderHttpPort), "send", "--to", "Alice", "--via",
               nearby ? "multipeer" : "network", "--timeout", "300", file.string()}));
  ASSERT_TRUE(waitForSize(stored("silent.bin.tmp"), 2u << 20, 60s)) << "the download did not start";
  NsChild& silent = silence.senderSide ? send : receive;
  NsChild& other = silence.senderSide ? receive : send;
  const auto fell = Clock::now();
  ::kill(silent.pid(), silence.signal);
  std::vector<std::string> lines;
  const bool told = waitForEvent(other, "result", &lines, 120s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fell);
  if (silence.signal == SIGSTOP) ::kill(silent.pid(), SIGKILL);
  ASSERT_TRUE(told) << joined(lines);
  std::cout << "[silent peer] " << ::testing::PrintToString(transport) << " " << silence.what
            << ": given up after " << took.count() << " ms" << std::endl;
  // The bound of a silent pipe or session (15 s), with what a loaded machine adds.
  EXPECT_LT(took, 30s) << silence.what;
  const auto results = named(lines, "result");
  ASSERT_EQ(1u, results.size()) << joined(lines);
  EXPECT_FALSE(results[0]["success"].asBool()) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    ResilienceNetTest, SilentPeers,
    ::testing::Combine(::testing::Values(Transport::Network, Transport::Multipeer),
                       ::testing::Values(SilenceCase{"SenderKilled", true, SIGKILL},
                                         SilenceCase{"ReceiverFrozen", false, SIGSTOP})),
    [](const ::testing::TestParamInfo<SilentPeers::ParamType>& info) {
      return ::testing::PrintToString(std::get<0>(info.param)) + std::get<1>(info.param).what;
    });

// ---- the hostile peer ----

// Bytes a peer sends on a fresh connection to the control port.
struct HostileCase {
  const char* what;
  std::function<std::string()> bytes;
};

std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += "1";
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

std::vector<HostileCase> hostileCases() {
  using sdk::channel::Packet;
  return {
      {"version 2 header", [] { return rawHeader(2, 1, 2) + "{}"; }},
      {"unknown packet type", [] { return rawHeader(1, 9, 2) + "{}"; }},
      {"length one beyond the bound",
       [] { return rawHeader(1, 1, Packet::kMaxBodyLength + 1) + "{}"; }},
      {"length of 4 GiB", [] { return rawHeader(1, 1, 0xffffffffu) + "{}"; }},
      {"body cut short", [] { return rawHeader(1, 1, 100000) + "{\"msg_type\":"; }},
      {"a whole bound of garbage",
       [] { return rawHeader(1, 1, Packet::kMaxBodyLength) + std::string(Packet::kMaxBodyLength, 'x'); }},
      {"heartbeat with a body", [] { return rawHeader(1, 0, 5) + "xxxxx" + frame("{}"); }},
      {"not JSON", [] { return frame("{{{{") + frame("") + frame(std::string("\0\0\0", 3)); }},
      {"JSON that is no object",
       [] { return frame("[1,2,3]") + frame("\"text\"") + frame("42") + frame("null"); }},
      {"deeply nested arrays", [] { return frame(nested("[", "]", 200000)); }},
      {"deeply nested objects", [] { return frame(nested("{\"a\":", "}", 100000)); }},
      {"nesting inside the offer text",
       [] {
         Json::Value m(Json::objectValue);
         m["msg_type"] = "content_items";
         m["from"] = "ghost";
         m["message"] = nested("[", "]", 200000);
         return frameJson(m);
       }},
      {"wrongly typed members",
       [] {
         std::string out;
         for (const char* body : {
                  R"({"msg_type":42,"from":"x"})",
                  R"({"msg_type":"user_presence","from":["x"],"presence":"yes","port":{}})",
                  R"({"msg_type":"user_presence","from":"x","presence":true,"port":"99999"})",
                  R"({"msg_type":"user_presence","from":"x","presence":true,"port":"8a","ip":7})",
                  R"({"msg_type":"user_kicked","from":{},"user":[]})",
                  R"({"msg_type":"content_items","from":"x","message":42})",
                  R"({"msg_type":"content_items","from":"x","message":"[{\"id\":{},\"file_size\":\"big\"}]"})",
                  R"({"msg_type":"contents_notify","from":"x","message":{"a":1}})",
                  R"({"msg_type":"content_item_exist","from":"x","item_id":[],"record_id":1.5})",
                  R"({"msg_type":"cancel_shared_item","from":"x","record_id":{}})",
                  R"({"msg_type":"content_item_error","from":"x","error_code":"7"})",
                  R"({"packet_type":"message","subject":{},"message":[]})",
              }) {
           out += frame(body);
         }
         return out;
       }},
      {"over-long ids and names",
       [] {
         Json::Value m(Json::objectValue);
         m["msg_type"] = "user_presence";
         m["msg_id"] = std::string(100000, 'i');
         m["from"] = std::string(100000, 'f');
         m["presence"] = true;
         m["nickname"] = std::string(1000000, 'n');
         return frameJson(m);
       }},
      {"many tiny packets",
       [] {
         std::string out;
         for (int i = 0; i < 20000; ++i) out += frame("x");
         return out;
       }},
  };
}

sdk::content::ContentItemPtr fileItem(const std::string& id, const std::wstring& name,
                                      const std::wstring& path) {
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put(sdk::content::KEY_ID, id);
  map->put(sdk::content::KEY_VER, "1");
  map->put(sdk::content::KEY_NAME, name);
  map->put(sdk::content::KEY_FILE_PATH, path);
  map->put(sdk::content::KEY_FILE_SIZE, 7LL);
  map->put(sdk::content::KEY_HAS_THUMBNAIL, false);
  return std::make_shared<sdk::content::FileItem>(map);
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Offers of items and a folder whose names try to leave the store or hide in it.
std::vector<Json::Value> hostileOffers(const std::string& marker, const fs::path& outside) {
  using namespace sdk::channel;
  const std::wstring m = wide(marker);
  auto items = std::make_shared<ContentItemsMessage>();
  const std::vector<std::pair<std::wstring, std::wstring>> names{
      {L"../../../../" + m + L"-up.bin", L"../../../../" + m + L"-up.bin"},
      {m + L"-abs.bin", wide(outside.string()) + L"/" + m + L"-abs.bin"},
      {L"." + m + L"-hidden.bin", L"/x/." + m + L"-hidden.bin"},
      {L"sub/../../" + m + L"-mid.bin", L"sub/../../" + m + L"-mid.bin"},
      {L"..", L".."},
      {m + L"-back\\..\\..\\x.bin", L"..\\..\\" + m + L"-back.bin"},
  };
  int n = 0;
  for (const auto& [name, path] : names) {
    auto record = ShareRecordFactory::createItemRecord(
        SHARE_TYPE_SEND, fileItem("hostile-item-" + std::to_string(n), name, path));
    record->mShareId = "hostile-share-" + std::to_string(n++);
    items->addItemRecord(record);
  }
  Json::Value offer = messageJson(items);
  // An offer with entries whose members have the wrong type, and one of thousands of empty
  // objects: each is refused whole.
  auto entries = std::make_shared<Json::Value>();
  parseJson(offer["message"].asString(), entries);
  Json::Value odd = (*entries)[0];
  odd["record_id"] = "hostile-odd";
  odd["file_size"] = "huge";
  odd["name"] = Json::Value(Json::objectValue);
  odd["share_id"] = Json::Value(Json::arrayValue);
  Json::Value oddEntries(Json::arrayValue);
  oddEntries.append(odd);
  oddEntries.append(Json::Value("not an entry"));
  Json::Value oddOffer = offer;
  oddOffer["message"] = jsonToString(oddEntries);
  Json::Value junk(Json::arrayValue);
  for (int i = 0; i < 6000; ++i) junk.append(Json::Value(Json::objectValue));
  Json::Value junkOffer = offer;
  junkOffer["message"] = jsonToString(junk);

  auto folder = std::make_shared<FolderCollection>("hostile-folder", "v1",
                                                   L"../../" + m + L"-folder");
  folder->mTree = std::make_shared<CollectionObject>("hostile-folder", L"../../" + m + L"-folder",
                                                     true);
  folder->mTree->addChildren(std::make_shared<CollectionObject>("f1", L"..", false));
  folder->mTree->addChildren(
      std::make_shared<CollectionObject>("f2", L"../" + m + L"-member.bin", false));
  folder->mTree->addChildren(
      std::make_shared<CollectionObject>("f3", L"." + m + L"-hidden-member", false));
  folder->mTree->addChildren(std::make_shared<CollectionObject>(
      "f4", wide(outside.string()) + L"/" + m + L"-abs-member.bin", false));
  auto up = std::make_shared<CollectionObject>("d1", L"..", true);
  up->addChildren(std::make_shared<CollectionObject>("f5", m + L"-under-dotdot.bin", false));
  folder->mTree->addChildren(up);
  folder->mSize = 5 * 7;
  folder->mItemCount = 5;
  auto record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, folder);
  record->mShareId = "hostile-folder-share";
  auto notify = std::make_shared<ContentMessage>();
  notify->mRecords.push_back(record);
  return {offer, oddOffer, junkOffer, messageJson(notify)};
}

// Answers every request with 200 and the same seven bytes.
void serveAnything(int listener, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nhostile");
    ::close(fd);
  }
}

int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads packets from the pipe until a message of the type arrives: its JSON; none when the
// pipe closed or broke, or the wait ran out. (What came after it in the same read is lost:
// the peers here wait for an answer before they say more.)
std::optional<Json::Value> awaitMessage(int fd, const std::string& type,
                                        std::chrono::milliseconds wait) {
  sdk::channel::PacketFramer framer;
  const auto end = Clock::now() + wait;
  std::vector<char> buffer(1 << 20);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    std::size_t used = 0;
    while (used < static_cast<std::size_t>(n)) {
      const auto step = framer.feed(buffer.data() + used, static_cast<std::size_t>(n) - used);
      if (step.badHeader || step.consumed == 0) return std::nullopt;
      used += step.consumed;
      if (!step.completed) continue;
      auto general = std::dynamic_pointer_cast<sdk::channel::GeneralPacket>(step.completed);
      if (!general) continue;  // a heartbeat
      auto json = std::make_shared<Json::Value>();
      if (parseJson(general->getBody(), json) && (*json)["msg_type"].asString() == type) {
        return *json;
      }
    }
  }
  return std::nullopt;
}

bool awaitPresence(int fd, std::chrono::milliseconds wait) {
  return awaitMessage(fd, "user_presence", wait).has_value();
}

// The body of an HTTP reply as read whole, when it is 200 or 206 and as long as it says.
std::optional<std::string> bodyOf(const std::string& reply) {
  const std::size_t head = reply.find("\r\n\r\n");
  const int status = brindlow::test::statusOf(reply);
  if (head == std::string::npos || (status != 200 && status != 206)) return std::nullopt;
  std::string body = reply.substr(head + 4);
  const std::string length = brindlow::test::headerOf(reply, "Content-Length");
  if (length.empty() || std::stoull(length) != body.size()) return std::nullopt;
  return body;
}

// Instance `at` stands in for a receiver that does what the devices this one talks to do: it
// announces itself as "RefPeer", accepts the sender that connects, fetches every item it is
// offered in one request each from the sender's web server, writes each into `into` under
// its name, says "got NAME" for each it got whole, and leaves at once, without a word of what
// it got (such a device reports nothing after a download).
NsChild referencePeer(NetNs& ns, int at, int senderAt, const fs::path& into) {
  const std::string ownIp = ns.address(at);
  const std::string senderIp = ns.address(senderAt);
  return ns.start(at, [=](const ChildChannel& out) {
    sdk::channel::LocalUserManager::init("refpeer-device", L"RefPeer", 2, "app", 5, 12, 640, 480,
                                         "linux", "pc", "box", "chan");
    sdk::channel::LocalUserManager::onIpEvent(ownIp, true, false);
    sdk::channel::LocalUserManager::setOnline(true);
    sdk::channel::LocalUserManager::setStatus(sdk::channel::USER_STATUS_RECEIVE);
    sdk::channel::gHttpPort = 8081;
    auto presence = [&] {
      auto p = sdk::channel::LocalUserManager::generatePresenceMessage();
      p->mIp = ownIp;
      return messageJson(p);
    };
    const int listener = listenOn(kControlPort);
    if (listener < 0) return 2;
    std::atomic<bool> stop{false};
    std::thread beacon([&] {
      sdk::channel::DiscoverySender sender;
      const std::string text = jsonToString(presence());
      while (!stop) {
        sender.sendDiscoveryBroadcastTo(NetNs::kSubnetBroadcast, 55526, text);
        std::this_thread::sleep_for(200ms);
      }
    });
    int code = 0;
    int fd = -1;
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) == 1) fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::optional<Json::Value> offer;
    if (fd < 0 || !awaitPresence(fd, 30s)) {
      code = 3;
    } else {
      // Accepted: its own presence back.
      sendAll(fd, heartbeat() + frameJson(presence()));
      offer = awaitMessage(fd, "content_items", 30s);
      if (!offer) code = 4;
    }
    stop = true;
    beacon.join();
    if (offer) {
      auto entries = std::make_shared<Json::Value>();
      parseJson((*offer)["message"].asString(), entries);
      for (const Json::Value& entry : *entries) {
        const std::string name = entry["name"].asString();
        const std::string target =
            "/download?metadatatype=file&metadataid=" + percentEncodeAll(entry["id"].asString()) +
            "&filetype=raw&msgid=" + entry["record_id"].asString() + "&deviceid=refpeer-device";
        const auto body = bodyOf(brindlow::test::exchange(
            senderIp, kSenderHttpPort,
            "GET " + target + " HTTP/1.0\r\nHost: " + senderIp + "\r\n\r\n", 20s));
        if (!body) continue;
        std::ofstream(into / name, std::ios::binary) << *body;
        out.send("got " + name);
      }
    }
    if (fd >= 0) ::close(fd);
    ::close(listener);
    return code;
  });
}

TEST_F(ResilienceNetTest, AHostilePeerNeitherStopsTheReceiverNorWritesOutsideItsStore) {
  makeNetwork(3);
  const std::string receiverIp = mNs->address(0);
  const std::string hostileIp = mNs->address(2);
  testing_support::TempDir outside;
  const std::string marker = "pwn" + std::to_string(::getpid());

  NsChild receive = receiver({"--timeout", "120"});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);

  // Malformed frames first, each on a connection of its own.
  NsChild hostile = mNs->start(2, [&](const ChildChannel& out) {
    for (const HostileCase& c : hostileCases()) {
      const int fd = connectTo(receiverIp, kControlPort, 10s);
      if (fd < 0) {
        out.send(std::string("cannot connect before: ") + c.what);
        return 1;
      }
      sendAll(fd, c.bytes());
      ::shutdown(fd, SHUT_WR);
      readReply(fd, 300ms);
      ::close(fd);
      out.send(std::string("sent: ") + c.what);
    }
    // Then a peer that connects properly and offers names that try to escape.
    sdk::channel::LocalUserManager::init("hostile-device", L"Mallory", 2, "app", 5, 12, 640, 480,
                                         "linux", "pc", "box", "chan");
    sdk::channel::LocalUserManager::onIpEvent(hostileIp, true, false);
    sdk::channel::LocalUserManager::setOnline(true);
    sdk::channel::LocalUserManager::setStatus(1);
    sdk::channel::gHttpPort = 8081;
    const int listener = listenOn(8081);
    if (listener < 0) return 2;
    std::atomic<bool> stop{false};
    std::thread server(serveAnything, listener, std::cref(stop));
    const int fd = connectTo(receiverIp, kControlPort, 10s);
    int code = 0;
    if (fd < 0) {
      code = 3;
    } else {
      auto presence = sdk::channel::LocalUserManager::generatePresenceMessage();
      presence->mIp = hostileIp;
      sendAll(fd, heartbeat() + frameJson(messageJson(presence)));
      if (!awaitPresence(fd, 15s)) {
        code = 4;
      } else {
        for (const Json::Value& offer : hostileOffers(marker, outside.path())) {
          sendAll(fd, frameJson(offer));
        }
        out.send("offered");
        // Serves the downloads until the parent is done with it.
        std::this_thread::sleep_for(60s);
      }
      ::close(fd);
    }
    stop = true;
    server.join();
    ::close(listener);
    return code;
  });
  std::string line;
  std::size_t sentCases = 0;
  while (hostile.readLine(&line, 30s)) {
    if (line.compare(0, 6, "sent: ") == 0) ++sentCases;
    if (line == "offered") break;
    ASSERT_EQ(0u, line.find("sent: ")) << line;
  }
  EXPECT_EQ(hostileCases().size(), sentCases);
  ASSERT_EQ("offered", line) << "the receiver did not answer the hostile peer's presence";

  // Every hostile record the receiver took ends, one way or the other.
  const auto end = Clock::now() + 20s;
  auto last = Clock::now();
  for (;;) {
    std::set<std::string> offered;
    std::set<std::string> ended;
    for (const Json::Value& e : events(lines)) {
      if (e["event"].asString() == "offer") offered.insert(e["record"].asString());
      if (e["event"].asString() == "result") ended.insert(e["record"].asString());
    }
    const bool settled = !offered.empty() && offered == ended && Clock::now() - last > 1s;
    if (settled || Clock::now() > end) {
      EXPECT_TRUE(settled) << joined(lines);
      break;
    }
    if (receive.readLine(&line, 100ms)) {
      lines.push_back(line);
      last = Clock::now();
    }
  }
  hostile = NsChild(-1, -1);

  // The offers whose entries are no items were refused whole, with one line each, and none
  // of their entries became a record.
  for (const char* refused : {"offer of 2 entries from hostile-device refused",
                              "offer of 6000 entries from hostile-device refused"}) {
    EXPECT_EQ(1u, logLines(home(0), refused).size()) << refused;
  }
  for (const Json::Value& e : named(lines, "offer")) {
    EXPECT_FALSE(e["name"].asString().empty()) << joined(lines);
  }
  EXPECT_LT(named(lines, "offer").size(), 20u);

  // Nothing landed outside the store, nothing in it is hidden.
  EXPECT_TRUE(entriesBelow(outside.path()).empty());
  for (const fs::path& entry : entriesBelow(home(0))) {
    if (entry.filename().string().find(marker) == std::string::npos) continue;
    EXPECT_TRUE(isBelow(entry, store())) << entry;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home(0).parent_path(), ec)) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(marker)) << entry.path();
  }
  for (const fs::path& entry : entriesBelow(store())) {
    EXPECT_NE('.', entry.filename().string()[0]) << entry;
  }

  // A well-behaved sender still gets its file through, and its web server hands out
  // nothing it has not offered to the share asking.
  shape(1, 80);
  const fs::path file = document(1, "fine.bin", 24u << 20, 61);
  const fs::path other = document(1, "private.bin", 1000, 62);
  NsChild send = sender(1, {file.string()});
  std::string shareId;
  const auto offerWait = Clock::now() + 30s;
  while (shareId.empty() && Clock::now() < offerWait) {
    if (!receive.readLine(&line, 200ms)) continue;
    lines.push_back(line);
    for (const Json::Value& e : named(std::vector<std::string>{line}, "offer")) {
      if (e["name"].asString() == "fine.bin") {
        shareId = shareIdOf(e["record"].asString());
      }
    }
  }
  ASSERT_FALSE(shareId.empty()) << joined(lines);
  const std::string senderIp = mNs->address(1);
  const std::vector<std::string> targets{
      "/download",
      "/download?metadatatype=file&metadataid=x&filetype=raw&msgid=" + shareId,
      "/download?metadatatype=file&metadataid=..%2F..%2F..%2Fetc%2Fpasswd&filetype=raw&msgid=" +
          shareId,
      "/download?metadatatype=file&metadataid=NSDocumentDirectory%3A%2Fprivate.bin&filetype=raw"
      "&msgid=" + shareId,
      "/download?metadatatype=file&metadataid=NSDocumentDirectory%3A%2Ffine.bin&filetype=raw"
      "&msgid=00000000-0000-0000-0000-000000000000",
      "/download?metadatatype=file&metadataid=NSDocumentDirectory%3A%2Ffine.bin&filetype=raw"
      "&collection_share_id=" + shareId + "x",
      "/../../../../etc/passwd",
      "/download/../../../../etc/passwd",
  };
  NsChild probe = mNs->start(2, [&](const ChildChannel& out) {
    out.send(std::to_string(httpStatus(senderIp, kSenderHttpPort, "/")));
    for (const std::string& target : targets) {
      out.send(std::to_string(httpStatus(senderIp, kSenderHttpPort, target)));
    }
    return 0;
  });
  const auto probed = probe.wait(30s);
  ASSERT_EQ(targets.size() + 1, probed.lines.size()) << joined(probed.lines);
  EXPECT_GT(std::atoi(probed.lines[0].c_str()), 0) << "the sender's web server did not answer";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const int status = std::atoi(probed.lines[i + 1].c_str());
    EXPECT_TRUE(status >= 300 || status < 0) << targets[i] << " answered " << status;
  }

  const auto sent = send.wait(kRunWait);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  std::vector<std::string> more;
  ASSERT_TRUE(waitForEvent(receive, "result", &more, 30s));
  lines.insert(lines.end(), more.begin(), more.end());
  const auto results = resultsByName(lines);
  ASSERT_EQ(1u, results.count("fine.bin")) << joined(lines);
  EXPECT_TRUE(results.at("fine.bin")["success"].asBool());
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("fine.bin")));

  // It is still up and leaves at Ctrl-C like any receiver.
  ::kill(receive.pid(), SIGINT);
  const auto ended = receive.wait(30s);
  EXPECT_TRUE(ended.exited) << joined(ended.lines);
  // Every record offered has ended, so Ctrl-C finds nothing cut short.
  EXPECT_TRUE(ended.exitCode == 0 || ended.exitCode == 130) << ended.exitCode;
}

// ---- a sender that vanishes ----

// The records a stand-in sender offers before it vanishes: each alone in an offer, each
// refused by the receiver (an item without a size), so that every one owes its sender an
// answer.
constexpr int kVanishedOffers = 300;

// Instance 1 stands in for a sender: it connects as "Mallory", offers the records, then
// leaves (nothing listens at its address afterwards). On its way out it connects once more
// and closes at once, as a held connection of a hostile peer would end: the new connection
// takes the place of the one the offers came over, and ends, so that the receiver has no
// connection left to answer the offers over. Its line "offered" comes once every offer is
// written; it then waits for a byte on goAhead (the receiver has taken the offers: a
// connection that takes the place of another drops what the receiver had not read of it).
NsChild vanishingSender(NetNs& ns, int offers, int goAhead) {
  const std::string receiverIp = ns.address(0);
  const std::string ownIp = ns.address(1);
  return ns.start(1, [=](const ChildChannel& out) {
    sdk::channel::LocalUserManager::init("vanishing-device", L"Mallory", 2, "app", 5, 12, 640, 480,
                                         "linux", "pc", "box", "chan");
    sdk::channel::LocalUserManager::onIpEvent(ownIp, true, false);
    sdk::channel::LocalUserManager::setOnline(true);
    sdk::channel::LocalUserManager::setStatus(1);
    sdk::channel::gHttpPort = 8081;
    const int fd = connectTo(receiverIp, kControlPort, 20s);
    if (fd < 0) return 3;
    auto presence = sdk::channel::LocalUserManager::generatePresenceMessage();
    presence->mIp = ownIp;
    sendAll(fd, heartbeat() + frameJson(messageJson(presence)));
    if (!awaitPresence(fd, 15s)) return 4;
    std::string bytes;
    for (int i = 0; i < offers; ++i) {
      auto items = std::make_shared<sdk::channel::ContentItemsMessage>();
      auto record = sdk::channel::ShareRecordFactory::createItemRecord(
          sdk::channel::SHARE_TYPE_SEND,
          fileItem("vanished-item-" + std::to_string(i), L"gone.bin", L"/gone.bin"));
      record->mShareId = "vanished-share-" + std::to_string(i);
      items->addItemRecord(record);
      Json::Value offer = messageJson(items);
      auto entries = std::make_shared<Json::Value>();
      parseJson(offer["message"].asString(), entries);
      for (Json::Value& entry : *entries) entry.removeMember("file_size");
      offer["message"] = jsonToString(*entries);
      bytes += frameJson(offer);
    }
    sendAll(fd, bytes);
    out.send("offered");
    pollfd ready{goAhead, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) != 1) return 5;
    const int last = connectTo(receiverIp, kControlPort, 5s);
    if (last >= 0) {
      sendAll(last, heartbeat());
      ::close(last);
    }
    ::close(fd);
    return 0;
  });
}

// How a receiver's run is stopped: by its --timeout, or by a signal.
struct StopCase {
  const char* what;
  int signal;  // 0: the time-out
};

class VanishedSenderTest : public ResilienceNetTest,
                           public ::testing::WithParamInterface<StopCase> {};

TEST_P(VanishedSenderTest, AStopEndsTheReceiverAtOnceThoughItOwesAGoneSenderItsAnswers) {
  // Every record of the stand-in owes it an answer, and it is gone: a stop gives those
  // answers up within a few seconds instead of trying each record's in turn, and leaves
  // the control port free for the next run.
  makeNetwork(2);
  const StopCase& stop = GetParam();
  // The time-out must come after the stand-in's offers are taken, which takes a loaded
  // machine tens of seconds (a fork into the namespace, a connect, 300 offers): only then is
  // it a stop of a receiver that owes answers.
  const int timeout = stop.signal == 0 ? 45 : 120;
  NsChild receive = receiver({"--timeout", std::to_string(timeout)});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  int goAhead[2];
  ASSERT_EQ(0, ::pipe2(goAhead, O_CLOEXEC));
  NsChild standIn = vanishingSender(*mNs, kVanishedOffers, goAhead[0]);
  ::close(goAhead[0]);
  const bool taken = waitForEvent(receive, "offer", &lines, 60s);
  ASSERT_EQ(1, ::write(goAhead[1], "g", 1));
  ::close(goAhead[1]);
  const auto offered = standIn.wait(60s);
  ASSERT_EQ(0, offered.exitCode) << joined(offered.lines);
  ASSERT_TRUE(taken) << joined(lines);

  Clock::time_point stopped;
  if (stop.signal != 0) {
    stopped = Clock::now();
    ::kill(receive.pid(), stop.signal);
  } else {
    ASSERT_TRUE(waitForEvent(receive, "done", &lines, 120s)) << joined(lines);
    stopped = Clock::now();
  }
  const auto ended = receive.wait(60s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
  ASSERT_TRUE(ended.exited) << joined(lines) << joined(ended.lines);
  // Trying the records' answers in turn would take a connect budget (seconds) each, minutes
  // for them all; giving them up takes the stop and the exit alone, which a loaded machine
  // stretches to seconds.
  EXPECT_LT(took, 20s) << stop.what << ": the receiver ended " << took.count()
                       << " ms after it was stopped";

  // The port is free: the next run starts at once.
  NsChild again = receiver({"--timeout", "1"});
  std::vector<std::string> next;
  EXPECT_TRUE(waitForEvent(again, "ready", &next, 30s)) << joined(next);
  again.wait(30s);
}

INSTANTIATE_TEST_SUITE_P(ResilienceNetTest, VanishedSenderTest,
                         ::testing::Values(StopCase{"time-out", 0}, StopCase{"Ctrl-C", SIGINT},
                                           StopCase{"TERM", SIGTERM}),
                         [](const ::testing::TestParamInfo<StopCase>& testCase) {
                           return testCase.param.signal == 0        ? std::string("TimeOut")
                                  : testCase.param.signal == SIGINT ? std::string("Interrupt")
                                                                    : std::string("Term");
                         });

// ---- "sent" only when it arrived ----

TEST_F(ResilienceNetTest, APeerThatReportsNothingAndLeavesAtOnceHasWhatItFetchedCountedSent) {
  // The receiver does what the devices this one talks to do: it fetches each item whole and
  // leaves at once, reporting nothing. Every byte of each item went out and no failure came
  // back: the sender counts both sent, as the peer, which holds them byte for byte, does.
  makeNetwork(2);
  const fs::path big = document(1, "big.bin", 8u << 20, 201);
  const fs::path small = document(1, "small.txt", 3000, 202);
  const fs::path got = home(0) / "got";
  fs::create_directories(got);
  NsChild peer = referencePeer(*mNs, 0, 1, got);
  NsChild send = mNs->spawn(
      1, args(1, "Sender1",
              {"--http-port", std::to_string(kSenderHttpPort), "send", "--to", "RefPeer",
               "--timeout", "120", big.string(), small.string()}));
  const auto fetched = peer.wait(kRunWait);
  const auto sent = send.wait(kRunWait);
  ASSERT_TRUE(fetched.exited) << joined(fetched.lines);
  EXPECT_EQ(0, fetched.exitCode) << joined(fetched.lines);
  EXPECT_EQ((std::vector<std::string>{"got big.bin", "got small.txt"}), fetched.lines);
  EXPECT_TRUE(fileBytes(big) == fileBytes(got / "big.bin"));
  EXPECT_TRUE(fileBytes(small) == fileBytes(got / "small.txt"));
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto results = resultsByName(sent.lines);
  ASSERT_EQ(2u, results.size()) << joined(sent.lines);
  for (const auto& [name, result] : results) {
    EXPECT_TRUE(result["success"].asBool()) << name << "\n" << joined(sent.lines);
  }
  const auto done = named(sent.lines, "done");
  ASSERT_EQ(1u, done.size()) << joined(sent.lines);
  EXPECT_EQ(2, done[0]["completed"].asInt()) << joined(sent.lines);
}

TEST_F(ResilienceNetTest, ARangeOfAnItemsLastBytesDoesNotServeItWhole) {
  // While the receiver fetches a file, requests from its address ask for the file's last
  // bytes: each serving reaches the file's end, none serves the rest of it. The sender counts
  // the file sent only once the receiver's own download served every byte, and that download
  // runs to its end.
  makeNetwork(2);
  shape(1, 40);
  constexpr std::size_t kSize = 48u << 20;
  const fs::path file = document(1, "ranged.bin", kSize, 211);
  NsChild receive = receiver({"--count", "1", "--timeout", "120"});
  NsChild send = sender(1, {file.string()});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "offer", &lines, 60s)) << joined(lines);
  const std::string shareId = shareIdOf(named(lines, "offer").back()["record"].asString());
  ASSERT_TRUE(waitForSize(stored("ranged.bin.tmp"), 2u << 20, 60s)) << "the download did not start";

  const std::string senderIp = mNs->address(1);
  const std::string target = documentUrl("ranged.bin", shareId);
  NsChild ranges = mNs->start(0, [&](const ChildChannel& out) {
    const std::vector<std::string> asks{
        "bytes=-5", "bytes=" + std::to_string(kSize - 10) + "-" + std::to_string(kSize - 1)};
    for (const std::string& range : asks) {
      const std::string reply = brindlow::test::exchange(
          senderIp, kSenderHttpPort,
          "GET " + target + " HTTP/1.0\r\nHost: " + senderIp + "\r\nRange: " + range +
              "\r\n\r\n",
          20s);
      out.send(std::to_string(brindlow::test::statusOf(reply)) + " " +
               std::to_string(bodyOf(reply).value_or("").size()));
    }
    return 0;
  });
  const auto asked = ranges.wait(60s);
  ASSERT_EQ((std::vector<std::string>{"206 5", "206 10"}), asked.lines);

  const auto sent = send.wait(kRunWait);
  const auto received = receive.wait(kRunWait);
  lines.insert(lines.end(), received.lines.begin(), received.lines.end());
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(lines);
  const auto results = resultsByName(lines);
  ASSERT_EQ(1u, results.count("ranged.bin")) << joined(lines);
  EXPECT_TRUE(results.at("ranged.bin")["success"].asBool()) << joined(lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(stored("ranged.bin")));
}

// How a receiver's store cannot take a file.
struct UnwritableCase {
  const char* what;
  NetNs::Addressing addressing;
};

void PrintTo(const UnwritableCase& unwritable, std::ostream* out) { *out << unwritable.what; }

class UnwritableStore : public ResilienceNetTest,
                        public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableStore, AFileTheReceiverCannotWriteFailsOnBothSidesAtOnceWithItsReason) {
  // The folder of received files stops being one after the receiver started (its place taken
  // by a file): it cannot make the file. It fails it at once, with that reason, and tells
  // the sender, which counts it failed alike instead of sent, whatever it served.
  const bool nearby = GetParam().addressing == NetNs::Addressing::LinkLocalOnly;
  makeNetwork(2, GetParam().addressing);
  const fs::path file = document(1, "kept.bin", 300000, 221);
  NsChild receive = receiver({"--count", "1", "--timeout", "120"});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 60s)) << joined(lines);
  fs::remove_all(store() / "file");
  fs::create_directories(store());
  std::ofstream(store() / "file") << "not a folder";
  NsChild send = mNs->spawn(
      1, args(1, "Sender1",
              {"--http-port", std::to_string(kSenderHttpPort), "send", "--to", "Alice", "--via",
               nearby ? "multipeer" : "network", "--timeout", "120", file.string()}));
  const auto sent = send.wait(kRunWait);
  const auto received = receive.wait(kRunWait);
  lines.insert(lines.end(), received.lines.begin(), received.lines.end());
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  ASSERT_TRUE(received.exited) << joined(lines);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  const auto here = resultsByName(sent.lines);
  const auto there = resultsByName(lines);
  ASSERT_EQ(1u, here.count("kept.bin")) << joined(sent.lines);
  ASSERT_EQ(1u, there.count("kept.bin")) << joined(lines);
  for (const Json::Value* result : {&here.at("kept.bin"), &there.at("kept.bin")}) {
    EXPECT_FALSE((*result)["success"].asBool()) << joined(sent.lines) << joined(lines);
    EXPECT_EQ("CannotCreateFile", (*result)["error_name"].asString())
        << joined(sent.lines) << joined(lines);
  }
  // At once: not tried again.
  EXPECT_TRUE(logLines(home(0), "task sleep").empty()) << joined(logLines(home(0), "task sleep"));
}

INSTANTIATE_TEST_SUITE_P(ResilienceNetTest, UnwritableStore,
                         ::testing::Values(UnwritableCase{"Network", NetNs::Addressing::Ipv4Only},
                                           UnwritableCase{"Multipeer",
                                                          NetNs::Addressing::LinkLocalOnly}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
