// Two `brindlow` processes in two network namespaces: one sends, the other receives,
// over the real presence datagrams, control connection and HTTP downloads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "app/foundation/system/BWDeviceHardware.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/NetworkState.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::fileTree;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::spawnOnTerminal;
using brindlow::test::waitForEvent;
using brindlow::test::waitForLogLine;
using brindlow::test::waitForText;
using brindlow::test::withLogLevel;
using brindlow::test::writeRandom;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::milliseconds(240s);
const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

class CliNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // These runs check the received files where they land.
    ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(0));
  }
  std::vector<std::string> args(int i, const std::string& name, int icon,
                                std::vector<std::string> command, bool json = true) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name,
                                 "--icon", std::to_string(icon)};
    if (json) all.push_back("--json");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // The program with no terminal at all: its standard input is /dev/null (as under nohup
  // or a service), whatever the test runner's is.
  static std::vector<std::string> withoutTerminal(const std::vector<std::string>& argv) {
    std::vector<std::string> all{"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

  NsChild receiver(std::vector<std::string> options) {
    std::vector<std::string> command{"receive", "--yes"};
    command.insert(command.end(), options.begin(), options.end());
    return mNs->spawn(0, args(0, "Alice", 3, command));
  }

  NsChild sender(std::vector<std::string> paths, std::vector<std::string> options = {}) {
    std::vector<std::string> command{"--http-port", "8080", "send", "--timeout", "200"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), paths.begin(), paths.end());
    return mNs->spawn(1, args(1, "Bob", 5, command));
  }

  std::vector<Json::Value> history(int i) {
    NsChild child = mNs->spawn(i, args(i, i == 0 ? "Alice" : "Bob", i == 0 ? 3 : 5,
                                       {"history", "--limit", "1000"}));
    const auto result = child.wait(60s);
    EXPECT_EQ(0, result.exitCode) << joined(result.lines);
    return named(events(result.lines), "history");
  }
};

TEST_F(CliNetTest, SendsABigFileFiftySmallFilesAndANestedFolderByteForByte) {
  // What is sent lives in the sender's Documents folder.
  const fs::path documents = home(1) / "Documents";
  std::vector<std::string> paths;
  writeRandom(documents / "big.bin", 100u << 20, 1);
  paths.push_back((documents / "big.bin").string());
  for (int i = 0; i < 50; ++i) {
    const fs::path small = documents / "small" / ("note-" + std::to_string(i) + ".txt");
    writeRandom(small, 100 + static_cast<std::size_t>(i) * 37, 100 + static_cast<unsigned>(i));
    paths.push_back(small.string());
  }
  const fs::path folder = documents / "Trip";
  writeRandom(folder / "a.jpg", 20000, 7);
  writeRandom(folder / "day1" / "b.txt", 300, 8);
  writeRandom(folder / "day1" / "morning" / "c.bin", 70000, 9);
  writeRandom(folder / "day2" / "d.bin", 1, 10);
  paths.push_back(folder.string());

  // The run ends when the 52 records are in (--count); the time-outs are only a safety net
  // that a loaded machine does not reach.
  NsChild receive = receiver({"--count", "52", "--timeout", "900"});
  NsChild send = sender(paths, {"--timeout", "900"});
  const auto sent = send.wait(1000s);
  const auto received = receive.wait(1000s);
  ASSERT_TRUE(sent.exited);
  ASSERT_TRUE(received.exited);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);

  const auto sentEvents = events(sent.lines);
  const auto sendResults = named(sentEvents, "result");
  EXPECT_EQ(52u, sendResults.size());
  for (const auto& r : sendResults) EXPECT_TRUE(r["success"].asBool()) << r.toStyledString();

  const auto receiveEvents = events(received.lines);
  const auto results = named(receiveEvents, "result");
  ASSERT_EQ(52u, results.size()) << joined(received.lines);
  std::map<std::string, fs::path> receivedFiles;
  for (const auto& r : results) {
    EXPECT_TRUE(r["success"].asBool()) << r.toStyledString();
    if (r["kind"].asString() == "item") receivedFiles[r["name"].asString()] = r["path"].asString();
  }
  ASSERT_EQ(51u, receivedFiles.size());
  EXPECT_TRUE(fileBytes(receivedFiles["big.bin"]) == fileBytes(documents / "big.bin"));
  for (int i = 0; i < 50; ++i) {
    const std::string name = "note-" + std::to_string(i) + ".txt";
    EXPECT_TRUE(fileBytes(documents / "small" / name) == fileBytes(receivedFiles[name])) << name;
  }
  // The folder's members were reported one by one; their tree equals the sent one.
  const auto members = named(receiveEvents, "item");
  ASSERT_FALSE(members.empty());
  fs::path landed;
  for (const auto& m : members) {
    const fs::path path = m["path"].asString();
    if (path.filename() == "a.jpg") landed = path.parent_path();
  }
  ASSERT_FALSE(landed.empty()) << joined(received.lines);
  const auto sentTree = fileTree(folder);
  const auto landedTree = fileTree(landed);
  EXPECT_EQ(sentTree.size(), landedTree.size());
  EXPECT_TRUE(sentTree == landedTree);
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(home(0) / "Documents")) {
    EXPECT_NE(".tmp", entry.path().extension()) << entry.path();
  }

  // A transfer that went well leaves no warning and no broken invariant in either log.
  for (int side = 0; side < 2; ++side) {
    std::ifstream log(home(side) / "Library" / "Caches" / "brindlow.log");
    for (std::string line; std::getline(log, line);) {
      EXPECT_EQ(line.find("-    W-"), std::string::npos) << "side " << side << ": " << line;
      EXPECT_EQ(line.find("-    E-"), std::string::npos) << "side " << side << ": " << line;
    }
  }

  // History rows on both sides, every one completed.
  for (int side = 0; side < 2; ++side) {
    const auto rows = history(side);
    EXPECT_EQ(52u, rows.size()) << "side " << side;
    for (const auto& row : rows) {
      EXPECT_EQ("completed", row["status"].asString()) << row.toStyledString();
      EXPECT_EQ(side == 0 ? "received" : "sent", row["direction"].asString());
    }
  }
}

// As text, a receiver says once per record what was imported: a folder of many files is one
// line, not one per file.
TEST_F(CliNetTest, AsTextEachRecordSaysOnceWhatWasImported) {
  const fs::path documents = home(1) / "Documents";
  for (int i = 0; i < 25; ++i) {
    writeRandom(documents / "pack" / ("part-" + std::to_string(i) + ".bin"), 500, 40 + i);
  }
  writeRandom(documents / "note.txt", 300, 99);
  NsChild receive = mNs->spawn(
      0, withoutTerminal(
             args(0, "Alice", 3, {"receive", "--yes", "--count", "2", "--timeout", "200"}, false)));
  NsChild send = sender({(documents / "pack").string(), (documents / "note.txt").string()});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);
  std::vector<std::string> imported;
  for (const std::string& line : received.lines) {
    if (line.rfind("imported", 0) == 0) imported.push_back(line);
  }
  ASSERT_EQ(2u, imported.size()) << joined(received.lines);
  std::sort(imported.begin(), imported.end());
  EXPECT_EQ("imported note.txt (file)", imported[0]);
  EXPECT_EQ("imported pack: 25 files", imported[1]);
}

// The cases run over one transport on purpose: the other is kept off the link, so that each
// case runs over the transport it names.
class OneTransportCliNetTest : public CliNetTest, public testing::WithParamInterface<const char*> {
 protected:
  bool nearby() const { return std::string(GetParam()) == "multipeer"; }
  NetNs::Addressing addressing() const override {
    return linkOf(GetParam());
  }
};

// A file that does not fit is refused before its first byte, whichever transport offers it: the
// receiver's disk is not filled (a full disk could not even record the result), the sender
// counts it failed with the receiver's reason (never sent), both histories name the result as
// receive and send said it, in lined-up columns, the peer by name.
TEST_P(OneTransportCliNetTest, AFileThatDoesNotFitIsRefusedAndTheHistoriesSaySo) {
  const fs::path big = home(1) / "Documents" / "big.bin";
  writeRandom(big, 20u << 20, 3);
  // The receiver's home on a file system of 12 MiB of its own, in a mount namespace of its
  // own: what it leaves there is gone with it.
  const fs::path small = home(0).parent_path() / (home(0).filename().string() + "-small");
  fs::create_directories(small);
  const std::string brindlow = kBinary + " --home " + small.string() + " --name Alice --json";
  const std::string script = "mount -t tmpfs -o size=12m tmpfs " + small.string() + " && cp -a " +
                             home(0).string() + "/. " + small.string() + "/ && " + brindlow +
                             " receive --yes --count 1 --timeout 100 </dev/null; echo exit $?; " +
                             brindlow + " history; echo free $(df --output=avail -B1 " +
                             small.string() + " | tail -1)";
  NsChild receive =
      mNs->spawn(0, {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script});
  NsChild send = sender({big.string()}, {"--via", GetParam()});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  // (The transport the sender chose: the link leaves it no other.)
  const auto chosen = named(sent.lines, "receiver");
  ASSERT_FALSE(chosen.empty()) << joined(sent.lines);
  for (const Json::Value& user : chosen) EXPECT_EQ(GetParam(), user["network"].asString());
  const auto receiveResults = named(received.lines, "result");
  ASSERT_EQ(1u, receiveResults.size()) << joined(received.lines);
  EXPECT_EQ("NotEnoughSpace", receiveResults[0]["error_name"].asString());
  const auto sendResults = named(sent.lines, "result");
  ASSERT_EQ(1u, sendResults.size()) << joined(sent.lines);
  EXPECT_EQ("NotEnoughSpace", sendResults[0]["error_name"].asString());
  // The history holds the result itself, not a transfer left unfinished.
  const auto rows = named(received.lines, "history");
  ASSERT_EQ(1u, rows.size()) << joined(received.lines);
  EXPECT_EQ("failed", rows[0]["status"].asString());
  EXPECT_EQ("NotEnoughSpace", rows[0]["error_name"].asString());
  std::optional<uint64_t> free;
  for (const std::string& line : received.lines) {
    if (line.rfind("free ", 0) == 0) free = std::stoull(line.substr(5));
  }
  ASSERT_TRUE(free) << joined(received.lines);
  EXPECT_GT(*free, 10u << 20) << "the receiver's disk was filled";

  // As text: one header and one row per transfer, the columns lined up, the peer by name.
  NsChild table = mNs->spawn(1, args(1, "Bob", 5, {"history"}, false));
  const auto listed = table.wait(60s);
  ASSERT_EQ(0, listed.exitCode);
  ASSERT_EQ(2u, listed.lines.size()) << joined(listed.lines);
  EXPECT_EQ(0u, listed.lines[0].rfind("TIME ", 0)) << listed.lines[0];
  for (const char* column : {"DIRECTION", "STATUS", "NAME", "SIZE", "PEER", "RESULT"}) {
    EXPECT_NE(listed.lines[0].find(column), std::string::npos) << column;
  }
  EXPECT_EQ(listed.lines[0].find("NAME"), listed.lines[1].find("big.bin")) << joined(listed.lines);
  EXPECT_EQ(listed.lines[0].find("PEER"), listed.lines[1].find("to Alice")) << joined(listed.lines);
  EXPECT_EQ(listed.lines[0].find("RESULT"), listed.lines[1].find("NotEnoughSpace"))
      << joined(listed.lines);
  std::error_code ec;
  fs::remove_all(small, ec);
}

INSTANTIATE_TEST_SUITE_P(EachTransport, OneTransportCliNetTest,
                         testing::Values("network", "multipeer"));

// On a link where both transports meet, the one named with --via is the one the receiver is
// taken over, though it is heard over the other first (started after the sender, its nearby
// beacons may come before its presence on the network, or after).
class BothTransportsCliNetTest : public CliNetTest,
                                 public testing::WithParamInterface<const char*> {
 protected:
  NetNs::Addressing addressing() const override { return NetNs::Addressing::Both; }
};

TEST_P(BothTransportsCliNetTest, TheReceiverIsTakenOverTheTransportViaNames) {
  const fs::path file = home(1) / "Documents" / "via.bin";
  writeRandom(file, 50000, 11);
  NsChild send = sender({file.string()}, {"--via", GetParam()});
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "waiting", &sendLines, 30s));
  NsChild receive = receiver({"--count", "1", "--timeout", "100"});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  sendLines.insert(sendLines.end(), sent.lines.begin(), sent.lines.end());
  EXPECT_EQ(0, sent.exitCode) << joined(sendLines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  const auto connected = named(sendLines, "connected");
  ASSERT_EQ(1u, connected.size()) << joined(sendLines);
  EXPECT_EQ(GetParam(), connected[0]["network"].asString());
}

INSTANTIATE_TEST_SUITE_P(EachTransport, BothTransportsCliNetTest,
                         testing::Values("network", "multipeer"));

// A receiver heard only over the transport --via did not name is not taken: the wait ends in
// its time, saying where the receiver was heard.
TEST_F(CliNetTest, AReceiverOnlyOverTheOtherTransportIsNotTakenAndTheWaitSaysSo) {
  const fs::path file = home(1) / "Documents" / "via.bin";
  writeRandom(file, 100, 12);
  NsChild receive = receiver({"--timeout", "30"});
  NsChild send = sender({file.string()}, {"--via", "multipeer", "--timeout", "15"});
  const auto sent = send.wait(kLongWait);
  receive.wait(kLongWait);
  EXPECT_EQ(4, sent.exitCode) << joined(sent.lines);
  EXPECT_TRUE(named(sent.lines, "receiver").empty()) << joined(sent.lines);
  const auto errors = named(sent.lines, "error");
  ASSERT_EQ(1u, errors.size()) << joined(sent.lines);
  EXPECT_NE(std::string::npos,
            errors[0]["message"].asString().find(
                "receiving over the network only, not over multipeer (--via): Alice"))
      << errors[0]["message"].asString();
}

TEST_F(CliNetTest, AReceiverStartedWhileTheSenderWaitsIsFoundAndUsed) {
  // A file outside Documents goes by its absolute path, which the receiver (on the same
  // disk here) can see too: it must still download it.
  const fs::path file = home(1) / "outside" / "late.bin";
  writeRandom(file, 50000, 3);
  // The receiver is asked for by its name in another case.
  NsChild send = sender({file.string()}, {"--to", "aLIce"});
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "waiting", &sendLines, 30s));
  std::this_thread::sleep_for(3s);
  NsChild receive = receiver({"--count", "1", "--timeout", "60"});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(0, sent.exitCode) << joined(sendLines) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));
}

TEST_F(CliNetTest, PresencesCarryModelNameIconAndTheBoundPort) {
  const fs::path file = home(1) / "Documents" / "x.bin";
  writeRandom(file, 10, 4);
  // Any free port: the presence must carry the one actually bound.
  NsChild send = mNs->spawn(1, args(1, "Bob", 5, {"--http-port", "0", "send", "--timeout", "30",
                                                  file.string()}));
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "ready", &sendLines, 30s));
  const auto ready = named(events(sendLines), "ready");
  ASSERT_EQ(1u, ready.size());
  const int port = ready[0]["port"].asInt();
  EXPECT_GT(port, 0);

  NsChild peers = mNs->spawn(0, args(0, "Alice", 3, {"peers", "--timeout", "3"}));
  const auto listed = peers.wait(60s);
  EXPECT_EQ(0, listed.exitCode) << joined(listed.lines);
  const std::vector<Json::Value> users = named(listed.lines, "peer");
  ASSERT_EQ(1u, users.size()) << joined(listed.lines);
  EXPECT_EQ("Bob", users[0]["name"].asString());
  EXPECT_EQ(5, users[0]["icon"].asInt());
  EXPECT_EQ(port, users[0]["port"].asInt());
  EXPECT_EQ(BWDeviceHardware::platformString(), users[0]["device_model"].asString());
  EXPECT_EQ(1, users[0]["status"].asInt());
  ::kill(send.pid(), SIGINT);
  const auto ended = send.wait(30s);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(130, ended.exitCode);
}

TEST_F(CliNetTest, AnAddressChangeRestartsSharingOnceAndCtrlCSaysGoodbye) {
  NsChild receive = receiver({"--timeout", "120"});
  std::vector<std::string> lines;
  // Running: the network watch began before sharing did, so the address added now is a
  // change it sees.
  ASSERT_TRUE(waitForEvent(receive, "service", &lines, 30s)) << joined(lines);
  ASSERT_TRUE(brindlow::test::runIp(
      {"-n", mNs->name(0), "addr", "add", "10.231.0.77/24", "dev", NetNs::kInterface}));
  // The restart: stopped, then running again (every service event is counted below).
  for (int event = 0; event < 2; ++event) {
    ASSERT_TRUE(waitForEvent(receive, "service", &lines, 60s)) << joined(lines);
  }

  // The other side watches this device leave at Ctrl-C, once it shares itself.
  NsChild peers = mNs->spawn(1, args(1, "Bob", 5, {"peers", "--timeout", "4"}));
  std::vector<std::string> peerLines;
  ASSERT_TRUE(waitForEvent(peers, "service", &peerLines, 30s)) << joined(peerLines);
  ::kill(receive.pid(), SIGINT);
  const auto ended = receive.wait(30s);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(130, ended.exitCode);
  lines.insert(lines.end(), ended.lines.begin(), ended.lines.end());
  std::vector<bool> states;
  for (const auto& e : named(events(lines), "service")) states.push_back(e["running"].asBool());
  // Started, stopped and started again once for the new address, stopped at Ctrl-C.
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), states) << joined(lines);
  const auto listed = peers.wait(60s);
  EXPECT_EQ(0, listed.exitCode);
  // Gone offline: the peer list taken after Ctrl-C does not hold it.
  EXPECT_TRUE(named(listed.lines, "peer").empty()) << joined(listed.lines);
}

TEST_F(CliNetTest, CtrlCKeepsThePartialFileAndTheNextOfferResumesFromIt) {
  const fs::path file = home(1) / "Documents" / "long.bin";
  writeRandom(file, 300u << 20, 11);
  const fs::path partial = home(0) / "Documents" / "Received" / "file" / "long.bin.tmp";
  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender({file.string()});
  // Ctrl-C as soon as part of the file has arrived.
  std::error_code ec;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return fs::exists(partial, ec) && fs::file_size(partial, ec) > 0; },
      testing_support::kPollLimit, {}, 5ms));
  ::kill(receive.pid(), SIGINT);
  const auto stopped = receive.wait(60s);
  EXPECT_EQ(130, stopped.exitCode) << joined(stopped.lines);
  send.wait(60s);
  ASSERT_TRUE(fs::exists(partial, ec)) << "the partial file was removed";
  const auto kept = fs::file_size(partial, ec);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 300u << 20);

  NsChild again = receiver({"--count", "1", "--timeout", "120"});
  NsChild resend = sender({file.string()});
  const auto received = again.wait(kLongWait);
  const auto sent = resend.wait(kLongWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_FALSE(fs::exists(partial, ec));
  EXPECT_TRUE(fileBytes(file) == fileBytes(partial.parent_path() / "long.bin"));
}

// The receiver cancels the running record by its name on standard input: both sides end it
// cancelled (8), as over the nearby transport.
TEST_F(CliNetTest, AReceiverCancelsARunningRecordFromItsInputAndBothSidesEndItWith8) {
  const fs::path file = home(1) / "Documents" / "long.bin";
  writeRandom(file, 300u << 20, 14);
  const fs::path partial = home(0) / "Documents" / "Received" / "file" / "long.bin.tmp";
  int input[2];
  ASSERT_EQ(0, ::pipe2(input, O_CLOEXEC));
  NsChild receive = mNs->spawn(
      0, args(0, "Alice", 3, {"receive", "--yes", "--count", "1", "--timeout", "120"}), true,
      input[0]);
  ::close(input[0]);
  NsChild send = sender({file.string()});
  std::error_code ec;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return fs::exists(partial, ec) && fs::file_size(partial, ec) > (4u << 20); },
      testing_support::kPollLimit, {}, 5ms));
  const std::string typed = "cancel long.bin\n";
  ASSERT_EQ(static_cast<ssize_t>(typed.size()), ::write(input[1], typed.data(), typed.size()));
  const auto received = receive.wait(60s);
  const auto sent = send.wait(60s);
  ::close(input[1]);
  ASSERT_TRUE(received.exited);
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_FALSE(results[0]["success"].asBool());
  EXPECT_EQ(8, results[0]["error"].asInt()) << results[0].toStyledString();
  const auto sentResults = named(events(sent.lines), "result");
  ASSERT_EQ(1u, sentResults.size()) << joined(sent.lines);
  EXPECT_FALSE(sentResults[0]["success"].asBool());
  EXPECT_EQ(8, sentResults[0]["error"].asInt()) << sentResults[0].toStyledString();
  // Nothing of it is published as if complete; what arrived stays for a resume.
  EXPECT_FALSE(fs::exists(partial.parent_path() / "long.bin", ec));
  EXPECT_TRUE(fs::exists(partial, ec));
  EXPECT_GT(fs::file_size(partial, ec), 4u << 20);
  // Both sides count it cancelled, not failed.
  for (const auto* run : {&received, &sent}) {
    const auto done = named(events(run->lines), "done");
    ASSERT_EQ(1u, done.size()) << joined(run->lines);
    EXPECT_EQ(1, done[0]["cancelled"].asInt()) << done[0].toStyledString();
    EXPECT_EQ(0, done[0]["failed"].asInt()) << done[0].toStyledString();
    EXPECT_EQ(1, run->exitCode);
  }
}

// A peer's name and a file's name made to rewrite the receiver's question line and to clear
// its screen reach the terminal escaped; the sender's JSON stays valid JSON with them.
TEST_F(CliNetTest, AnEscapeLadenPeerNameAndFileNameArePrintedEscaped) {
  const std::string name = "M\r\x1b[2KAccept files from your boss";
  const fs::path file = home(1) / "Documents" / "evil\x1b[2Jname.bin";
  writeRandom(file, 70000, 12);
  // A wide log, which quotes the names too.
  NsChild receive = mNs->spawn(
      0,
      withLogLevel("debug", args(0, "Alice", 3,
                                 {"receive", "--yes", "--count", "1", "--timeout", "60"}, false)));
  NsChild send =
      mNs->spawn(1, args(1, name, 5, {"send", "--timeout", "60", file.string()}, /*json=*/true));
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);

  const std::string text = joined(received.lines);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // (its address, or "nearby" where a loaded machine let the nearby transport carry it)
  EXPECT_TRUE(text.find("M\\x0d\\x1b[2KAccept files from your boss (10.231.0.2) wants to send") !=
                  std::string::npos ||
              text.find("M\\x0d\\x1b[2KAccept files from your boss (nearby) wants to send") !=
                  std::string::npos)
      << text;
  EXPECT_NE(text.find("evil\\x1b[2Jname.bin"), std::string::npos) << text;
  // Where the file was saved is said, and it is the file sent.
  const std::string saved = ", saved as ";
  const std::size_t at = text.find(saved);
  ASSERT_NE(at, std::string::npos) << text;
  std::string path = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
  // The name held an escape, which no stored name keeps: the line says so after the path.
  const std::size_t why = path.rfind(" (the name held characters a file name cannot; saved as ");
  ASSERT_NE(why, std::string::npos) << path;
  path.resize(why);
  EXPECT_TRUE(fileBytes(file) == fileBytes(path)) << path;

  const std::string log = fileBytes(home(0) / "Library" / "Caches" / "brindlow.log");
  EXPECT_NE(log.find("M\\x0d\\x1b[2KAccept"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);

  // Every line of the sender is JSON, and the names in it are the names as they are.
  for (const std::string& line : sent.lines) {
    auto json = std::make_shared<Json::Value>();
    EXPECT_TRUE(parseJson(line, json)) << line;
  }
  const auto offers = named(sent.lines, "offer");
  ASSERT_EQ(1u, offers.size());
  EXPECT_EQ(file.filename().string(), offers[0]["name"].asString());
}

// Without a terminal to ask (nohup, a service, "&"), a receiver without --yes refuses every
// sender and says why; the sender is told it was refused.
TEST_F(CliNetTest, WithNoTerminalAndNoYesTheReceiverRefusesAndSaysWhy) {
  const fs::path file = home(1) / "Documents" / "x.bin";
  writeRandom(file, 1000, 13);
  NsChild receive = mNs->spawn(
      0, withoutTerminal(args(0, "Alice", 3, {"receive", "--timeout", "60"})));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  EXPECT_EQ("refuse", named(lines, "ready")[0]["senders"].asString());
  NsChild send = sender({file.string()});
  const auto sent = send.wait(kLongWait);
  EXPECT_EQ(3, sent.exitCode) << joined(sent.lines);
  ASSERT_TRUE(waitForEvent(receive, "answer", &lines, 30s)) << joined(lines);
  const Json::Value answer = named(lines, "answer")[0];
  EXPECT_FALSE(answer["accepted"].asBool());
  EXPECT_EQ("Bob", answer["name"].asString());
  EXPECT_NE(answer["reason"].asString().find("no terminal"), std::string::npos);
  EXPECT_NE(answer["reason"].asString().find("--yes"), std::string::npos);
  ::kill(receive.pid(), SIGINT);
  const auto ended = receive.wait(30s);
  EXPECT_EQ(130, ended.exitCode);
  EXPECT_FALSE(fs::exists(home(0) / "Documents" / "Received" / "file" / "x.bin"));
}

// `receive &` in an interactive shell: the terminal is its input but not its own (another
// process group is in the foreground). It counts as no terminal: senders are refused with the
// reason, and the run is never stopped for reading the terminal.
TEST_F(CliNetTest, InTheBackgroundOfAnInteractiveShellThereIsNoTerminal) {
  const fs::path file = home(1) / "Documents" / "x.bin";
  writeRandom(file, 1000, 14);
  std::string command;
  for (const std::string& word : args(0, "Alice", 3, {"receive", "--timeout", "20"})) {
    command += "'" + word + "' ";
  }
  // Job control on: the background job gets a process group of its own and keeps the
  // terminal as its input, as in an interactive shell.
  NsChild receive = brindlow::test::spawnOnTerminal(
      *mNs, 0, {"/bin/sh", "-c", "set -m; " + command + "& wait $!; echo \"exit $?\""});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  EXPECT_EQ("refuse", named(lines, "ready")[0]["senders"].asString());
  NsChild send = sender({file.string()});
  const auto sent = send.wait(kLongWait);
  EXPECT_EQ(3, sent.exitCode) << joined(sent.lines);
  ASSERT_TRUE(waitForEvent(receive, "answer", &lines, 30s)) << joined(lines);
  EXPECT_NE(named(lines, "answer")[0]["reason"].asString().find("no terminal"), std::string::npos);
  ASSERT_TRUE(brindlow::test::waitForLine(
      receive, [](const std::string& line) { return line.rfind("exit ", 0) == 0; }, &lines, 60s))
      << joined(lines);
  EXPECT_EQ("exit 4", lines.back()) << joined(lines);
}

// On a terminal the receiver asks; a question about a sender that has left is taken off the
// screen, the next sender is asked and "y" accepts it. The bar moves and its line is
// cleared for the result.
TEST_F(CliNetTest, OnATerminalTheReceiverAsksAndWithdrawsTheQuestionOfASenderThatLeft) {
  const fs::path file = home(1) / "Documents" / "asked.bin";
  writeRandom(file, 30u << 20, 14);
  NsChild receive = spawnOnTerminal(
      *mNs, 0, args(0, "Alice", 3, {"receive", "--count", "1", "--timeout", "120"}, false),
      [](const std::string& question) {
        return question.find("Carol") != std::string::npos ? "y\n" : "";
      });
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForText(receive, "pid ", &lines, 30s));
  ASSERT_TRUE(waitForText(receive, "waiting for senders as Alice", &lines, 30s))
      << joined(lines);

  NsChild bob = mNs->spawn(1, args(1, "Bob", 5, {"send", "--timeout", "60", file.string()}));
  ASSERT_TRUE(waitForText(receive, "Accept files from Bob (10.231.0.2)? [y/N] ", &lines, 60s))
      << joined(lines);
  ::kill(bob.pid(), SIGINT);
  EXPECT_EQ(130, bob.wait(30s).exitCode);
  ASSERT_TRUE(waitForText(receive, "Bob left; the question is withdrawn", &lines, 30s))
      << joined(lines);
  // Erased, not left on the screen.
  EXPECT_EQ(0u, lines.back().rfind("\r\x1b[KBob left", 0)) << lines.back();

  NsChild carol =
      mNs->spawn(1, args(1, "Carol", 6, {"send", "--timeout", "60", file.string()}));
  const auto sent = carol.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(lines) << joined(received.lines);
  lines.insert(lines.end(), received.lines.begin(), received.lines.end());
  const std::string text = joined(lines);
  EXPECT_NE(text.find("Accept files from Carol (10.231.0.2)? [y/N] "), std::string::npos);
  EXPECT_NE(text.find("accepted Carol"), std::string::npos) << text;
  // A bar was drawn in place, and cleared before the result.
  EXPECT_NE(text.find("\rasked.bin "), std::string::npos) << text;
  EXPECT_NE(text.find("%  "), std::string::npos) << text;
  // The sender may leave before the result is printed: whichever line comes first erases it.
  const std::size_t bar = text.rfind("\rasked.bin ");
  ASSERT_NE(bar, std::string::npos) << text;
  const std::string barLine = text.substr(bar, text.find('\n', bar) - bar);
  EXPECT_NE(barLine.find("\r\x1b[K"), std::string::npos) << "the bar was left on screen: " << text;
  EXPECT_NE(text.find("received: asked.bin (31.5 MB), saved as "), std::string::npos) << text;
  EXPECT_NE(text.find("1 completed, 0 failed, 0 cancelled"), std::string::npos) << text;
}

// Ctrl-C while a record is on its way: it is reported cancelled before the summary, and the
// summary counts it; the sender names the result of its record ("PeerDisconnected").
TEST_F(CliNetTest, CtrlCSummaryCountsTheCancelledRecord) {
  const fs::path small = home(1) / "Documents" / "small.bin";
  const fs::path big = home(1) / "Documents" / "big.bin";
  writeRandom(small, 1000, 15);
  writeRandom(big, 300u << 20, 16);
  NsChild receive = receiver({"--timeout", "120"});
  NsChild send = sender({small.string(), big.string()});
  std::vector<std::string> lines;
  // As soon as the small one is in, the big one is still on its way.
  ASSERT_TRUE(waitForEvent(receive, "result", &lines, 120s)) << joined(lines);
  ::kill(receive.pid(), SIGINT);
  const auto stopped = receive.wait(60s);
  EXPECT_EQ(130, stopped.exitCode);
  lines.insert(lines.end(), stopped.lines.begin(), stopped.lines.end());
  const auto all = events(lines);
  const auto results = named(all, "result");
  ASSERT_EQ(2u, results.size()) << joined(lines);
  EXPECT_EQ("small.bin", results[0]["name"].asString());
  EXPECT_TRUE(results[0]["success"].asBool());
  EXPECT_EQ("big.bin", results[1]["name"].asString());
  EXPECT_TRUE(results[1]["cancelled"].asBool());
  EXPECT_EQ("Canceled", results[1]["error_name"].asString());
  // The summary comes after every result and counts them all.
  std::vector<std::string> order;
  for (const auto& e : all) {
    if (e["event"] == "result" || e["event"] == "done") order.push_back(e["event"].asString());
  }
  EXPECT_EQ((std::vector<std::string>{"result", "result", "done"}), order) << joined(lines);
  const Json::Value done = named(all, "done").at(0);
  EXPECT_EQ(1, done["completed"].asInt());
  EXPECT_EQ(0, done["failed"].asInt());
  EXPECT_EQ(1, done["cancelled"].asInt());
  EXPECT_EQ(2, done["records"].asInt());

  const auto sent = send.wait(kLongWait);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  const auto sendResults = named(sent.lines, "result");
  ASSERT_EQ(2u, sendResults.size()) << joined(sent.lines);
  for (const auto& r : sendResults) {
    if (r["name"].asString() == "big.bin") {
      EXPECT_FALSE(r["success"].asBool());
      EXPECT_FALSE(r["error_name"].asString().empty()) << r.toStyledString();
    }
  }
  const auto sendDone = named(sent.lines, "done");
  ASSERT_EQ(1u, sendDone.size()) << joined(sent.lines);
  EXPECT_EQ(1, sendDone[0]["completed"].asInt());
  // The sender counts the record as its receiver does: cancelled, not failed.
  EXPECT_EQ(0, sendDone[0]["failed"].asInt());
  EXPECT_EQ(1, sendDone[0]["cancelled"].asInt());
}

// `peers` says when it saw nobody, and lists what it saw as a table (or JSON events).
TEST_F(CliNetTest, PeersPrintsATableOrJsonAndSaysWhenItSawNobody) {
  NsChild nobody = mNs->spawn(0, args(0, "Alice", 3, {"peers", "--timeout", "1"}, false));
  const auto alone = nobody.wait(60s);
  EXPECT_EQ(0, alone.exitCode);
  EXPECT_EQ((std::vector<std::string>{"no devices seen in 1 s (a longer --timeout waits longer)"}),
            alone.lines);

  const fs::path file = home(1) / "Documents" / "x.bin";
  writeRandom(file, 10, 17);
  NsChild send = mNs->spawn(1, args(1, "Bob \x1b[31mRed", 5,
                                    {"--http-port", "8080", "send", "--timeout", "60",
                                     file.string()}));
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "waiting", &sendLines, 30s));

  NsChild table = mNs->spawn(0, args(0, "Alice", 3, {"peers", "--timeout", "3"}, false));
  const auto listed = table.wait(60s);
  EXPECT_EQ(0, listed.exitCode);
  ASSERT_EQ(2u, listed.lines.size()) << joined(listed.lines);
  EXPECT_EQ(0u, listed.lines[0].rfind("NAME ", 0)) << listed.lines[0];
  for (const char* column : {"DEVICE ID", "ADDRESS", "STATUS", "MODEL"}) {
    EXPECT_NE(listed.lines[0].find(column), std::string::npos);
  }
  EXPECT_EQ(0u, listed.lines[1].rfind("Bob \\x1b[31mRed  ", 0)) << listed.lines[1];
  EXPECT_NE(listed.lines[1].find("10.231.0.2:8080  sending"), std::string::npos)
      << listed.lines[1];
  // The columns line up.
  EXPECT_EQ(listed.lines[0].find("ADDRESS"), listed.lines[1].find("10.231.0.2"));

  NsChild json = mNs->spawn(0, args(0, "Alice", 3, {"peers", "--timeout", "3"}));
  const auto jsonLines = json.wait(60s);
  const auto peers = named(jsonLines.lines, "peer");
  ASSERT_EQ(1u, peers.size()) << joined(jsonLines.lines);
  EXPECT_EQ("Bob \x1b[31mRed", peers[0]["name"].asString());
  EXPECT_EQ("sending", peers[0]["status_name"].asString());
  const auto done = named(jsonLines.lines, "done");
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(1, done[0]["count"].asInt());
  ::kill(send.pid(), SIGINT);
  EXPECT_EQ(130, send.wait(30s).exitCode);
}

// `serve` tells the address to open for each of the device's addresses, and a browser on
// another device reaches the page there.
TEST_F(CliNetTest, ServeTellsTheAddressOfEachInterface) {
  NsChild serve = mNs->spawn(0, args(0, "Alice", 3, {"--http-port", "8080", "serve"}, false));
  std::vector<std::string> lines;
  ASSERT_TRUE(brindlow::test::waitForLine(
      serve, [](const std::string& line) { return line.find("(lo)") != std::string::npos; }, &lines,
      30s))
      << joined(lines);
  EXPECT_EQ(0u, lines[0].rfind("the browser page on port 8080; Ctrl-C ends. Open in a browser:", 0))
      << joined(lines);
  ASSERT_EQ(3u, lines.size()) << joined(lines);
  EXPECT_EQ("  http://10.231.0.1:8080/  (" + std::string(NetNs::kInterface) + ")", lines[1]);
  EXPECT_EQ("  http://127.0.0.1:8080/  (lo)", lines[2]);
  // The first address serves the page to the other device.
  const auto fetched = mNs->spawn(1, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                      "http://10.231.0.1:8080/"})
                           .wait(60s);
  EXPECT_EQ((std::vector<std::string>{"200"}), fetched.lines);
  ::kill(serve.pid(), SIGINT);
  serve.wait(30s);
}

// A device seen over both transports (an IPv4 network and nearby link-local) is one row of
// `peers`, naming both, and one event.
class BothTransportsNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(2, NetNs::Route::Default, NetNs::Addressing::Both));
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(mHomes[i].path(), i));
  }
  std::vector<std::string> args(int i, std::vector<std::string> command, bool json) const {
    std::vector<std::string> all{kBinary, "--home", mHomes[i].path().string(), "--name",
                                 i == 0 ? "Alice" : "Bob"};
    if (json) all.push_back("--json");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  testing_support::TempDir mHomes[2];
};

TEST_F(BothTransportsNetTest, PeersListsADeviceSeenOverBothTransportsOnce) {
  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "120"}, true));
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &receiveLines, 30s)) << joined(receiveLines);
  // Asked until Alice was seen over both (each transport finds her in its own time).
  Json::Value alice;
  for (int attempt = 0; attempt < 10 && alice["transports"].size() < 2; ++attempt) {
    const auto listed = mNs->spawn(1, args(1, {"peers", "--timeout", "3"}, true)).wait(60s);
    const auto peers = named(listed.lines, "peer");
    ASSERT_EQ(1u, peers.size()) << joined(listed.lines);
    alice = peers[0];
  }
  ASSERT_EQ(2u, alice["transports"].size()) << alice.toStyledString();
  EXPECT_EQ("network", alice["transports"][0].asString());
  EXPECT_EQ("multipeer", alice["transports"][1].asString());
  EXPECT_EQ("Alice", alice["name"].asString());

  NsChild::Result table;
  for (int attempt = 0; attempt < 10; ++attempt) {
    table = mNs->spawn(1, args(1, {"peers", "--timeout", "3"}, false)).wait(60s);
    if (table.lines.size() == 2 && table.lines[1].find(", ") != std::string::npos) break;
  }
  ASSERT_EQ(2u, table.lines.size()) << joined(table.lines);
  EXPECT_NE(table.lines[0].find("TRANSPORTS"), std::string::npos) << table.lines[0];
  EXPECT_EQ(0u, table.lines[1].rfind("Alice ", 0)) << table.lines[1];
  EXPECT_NE(table.lines[1].find("network, multipeer"), std::string::npos) << table.lines[1];
  ::kill(receive.pid(), SIGINT);
  receive.wait(30s);
}

// A device seen over both transports and sent to over the network: its nearby beacons going
// silent (a peer is lost there after seconds without them) are not its leaving. The file goes
// on and arrives, and the sender never says its receiver left.
TEST_F(BothTransportsNetTest, ANearbySilenceDuringANetworkTransferIsNotALeaving) {
  std::string error;
  // 24 Mbit/s: 32 MiB take about 11 s, well past the silence that loses a nearby peer.
  ASSERT_TRUE(brindlow::test::runIp(
      {"netns", "exec", mNs->name(1), "tc", "qdisc", "replace", "dev", NetNs::kInterface, "root",
       "tbf", "rate", "24mbit", "burst", "64kb", "latency", "50ms"},
      &error))
      << error;
  const fs::path file = mHomes[1].path() / "Documents" / "steady.bin";
  writeRandom(file, 32u << 20, 29);
  auto logged = [&](int i, const std::vector<std::string>& command) {
    return withLogLevel("debug", args(i, command, true));
  };

  NsChild receive =
      mNs->spawn(0, logged(0, {"receive", "--yes", "--count", "1", "--timeout", "120"}));
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &receiveLines, 30s)) << joined(receiveLines);
  const std::string alice = named(receiveLines, "ready").at(0)["device_id"].asString();
  // Named by its id, the receiver is taken over the network as soon as it is seen there.
  NsChild send = mNs->spawn(1, logged(1, {"--http-port", "8080", "send", "--to", alice, "--timeout",
                                          "120", file.string()}));
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "receiver", &sendLines, 60s)) << joined(sendLines);
  ASSERT_EQ("10.231.0.1", named(sendLines, "receiver").at(0)["ip"].asString()) << joined(sendLines);
  ASSERT_TRUE(waitForLogLine(mHomes[1].path(), " found", 60s))
      << "the sender never heard the receiver's beacons";

  // Beacons no longer reach either side; the network's connections go on.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        brindlow::test::runIp({"netns", "exec", mNs->name(i), "nft",
                               "add table inet bwnearby; "
                               "add chain inet bwnearby in { type filter hook input priority 0; }; "
                               "add rule inet bwnearby in udp dport 47812 drop"},
                              &error))
        << error;
  }
  ASSERT_TRUE(waitForLogLine(mHomes[1].path(), "lost: silent", 60s))
      << "the sender's nearby peer was never lost";
  const fs::path arrived = mHomes[0].path() / "Documents" / "Received" / "file" / "steady.bin";
  ASSERT_FALSE(fs::exists(arrived)) << "the file crossed before the nearby peer was lost";

  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  sendLines.insert(sendLines.end(), sent.lines.begin(), sent.lines.end());
  receiveLines.insert(receiveLines.end(), received.lines.begin(), received.lines.end());
  EXPECT_EQ(0, sent.exitCode) << joined(sendLines);
  EXPECT_EQ(0, received.exitCode) << joined(receiveLines);
  EXPECT_TRUE(named(sendLines, "receiver_left").empty()) << joined(sendLines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(arrived));
}

}  // namespace

namespace {

// A transfer that cannot end before the sender's time-out: the sender ends at it (4), and its
// receiver, told it went away, ends too: the record is reported not done on either side, and
// neither runs on for minutes.
// A device whose control port is taken (another program listens on it) cannot share: every
// command that starts sharing says which port and why, and fails, rather than waiting as if
// ready.
TEST_F(CliNetTest, ACommandWhoseControlPortIsTakenSaysWhichAndFails) {
  NsChild holder = mNs->spawn(0, {"python3", "-c",
                                  "import socket, time\n"
                                  "s = socket.socket()\n"
                                  "s.bind(('0.0.0.0', 55283))\n"
                                  "s.listen()\n"
                                  "print('listening', flush=True)\n"
                                  "time.sleep(600)\n"});
  std::vector<std::string> held;
  ASSERT_TRUE(brindlow::test::waitForLine(
      holder, [](const std::string& l) { return l == "listening"; }, &held, 60s))
      << joined(held);
  const std::vector<std::vector<std::string>> commands{{"receive", "--yes", "--timeout", "100"},
                                                       {"peers", "--timeout", "100"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    NsChild run = mNs->spawn(0, args(0, "Alice", 3, command));
    const auto result = run.wait(90s);
    ASSERT_TRUE(result.exited) << joined(result.lines);
    EXPECT_NE(0, result.exitCode) << joined(result.lines);
    EXPECT_TRUE(named(result.lines, "ready").empty()) << joined(result.lines);
    const auto errors = named(result.lines, "error");
    ASSERT_EQ(1u, errors.size()) << joined(result.lines);
    const std::string message = errors[0]["message"].asString();
    EXPECT_NE(std::string::npos, message.find("port 55283")) << message;
    EXPECT_NE(std::string::npos, message.find("in use")) << message;
  }
}

TEST_F(CliNetTest, NeitherSideOutlivesItsTimeOut) {
  std::string error;
  ASSERT_TRUE(brindlow::test::runIp(
      {"netns", "exec", mNs->name(1), "tc", "qdisc", "replace", "dev", NetNs::kInterface, "root",
       "tbf", "rate", "8mbit", "burst", "64kb", "latency", "50ms"},
      &error))
      << error;
  const fs::path file = home(1) / "Documents" / "slow.bin";
  writeRandom(file, 64u << 20, 23);
  // The sender's time-out must run out first: the receiver's counts from its own start, which
  // comes before the sender's by however long a loaded machine takes to make it ready.
  NsChild receive = receiver({"--timeout", "30"});
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 60s)) << joined(lines);
  NsChild send = mNs->spawn(
      1, args(1, "Bob", 5, {"--http-port", "8080", "send", "--timeout", "10", file.string()}));
  const auto sent = send.wait(60s);
  const auto received = receive.wait(60s);
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  ASSERT_TRUE(received.exited) << joined(received.lines);
  EXPECT_EQ(4, sent.exitCode) << joined(sent.lines);
  EXPECT_NE(0, received.exitCode) << joined(received.lines);
  for (const auto* run : {&sent, &received}) {
    const auto results = named(events(run->lines), "result");
    ASSERT_EQ(1u, results.size()) << joined(run->lines);
    EXPECT_FALSE(results[0]["success"].asBool());
  }
}

}  // namespace

namespace {

// A link named on the command line is followed: its target's bytes arrive under the link's
// name. Inside a folder, hidden entries, links and entries whose names are not UTF-8 stay
// out, the sender says how many, and the rest of the folder arrives.
TEST_F(CliNetTest, ANamedLinkIsFollowedAndWhatAFolderLeavesOutIsSaid) {
  const fs::path place = home(1) / "elsewhere";
  writeRandom(place / "target.bin", 30000, 31);
  fs::create_symlink(place / "target.bin", place / "shortcut.bin");
  const fs::path folder = place / "album";
  writeRandom(folder / "kept.bin", 2000, 32);
  writeRandom(folder / ".secret", 100, 33);
  fs::create_symlink(place / "target.bin", folder / "link.bin");
  writeRandom(folder / "bad\xff.txt", 500, 34);
  NsChild receive = receiver({"--count", "2", "--timeout", "100"});
  NsChild send = sender({(place / "shortcut.bin").string(), folder.string()});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  const auto leftOut = named(events(sent.lines), "left_out");
  ASSERT_EQ(1u, leftOut.size()) << joined(sent.lines);
  EXPECT_EQ("album", leftOut[0]["name"].asString());
  EXPECT_EQ(1, leftOut[0]["hidden"].asInt());
  EXPECT_EQ(1, leftOut[0]["links"].asInt());
  EXPECT_EQ(1, leftOut[0]["bad_names"].asInt());
  std::map<std::string, std::string> where;
  for (const auto& r : named(events(received.lines), "result")) {
    EXPECT_TRUE(r["success"].asBool()) << r.toStyledString();
    where[r["name"].asString()] = r["path"].asString();
  }
  EXPECT_TRUE(fileBytes(where["shortcut.bin"]) == fileBytes(place / "target.bin"));
  EXPECT_EQ((std::map<std::string, std::string>{{"kept.bin", fileBytes(folder / "kept.bin")}}),
            fileTree(where["album"]));
}

// A folder of 5,000 files or more is more than a peer takes in one offer: the sender says so
// with its real count before it looks for anybody, and offers nothing.
TEST_F(CliNetTest, AFolderOfFiveThousandFilesIsRefusedBeforeAnythingIsOffered) {
  const fs::path huge = home(1) / "huge";
  for (int part = 0; part < 2; ++part) {
    fs::create_directories(huge / ("part" + std::to_string(part)));
    for (int i = 0; i < 2600; ++i) {
      std::ofstream(huge / ("part" + std::to_string(part)) / ("f" + std::to_string(i)));
    }
  }
  NsChild send = sender({huge.string()});
  const auto sent = send.wait(60s);
  EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
  const auto all = events(sent.lines);
  EXPECT_TRUE(named(all, "offer").empty());
  EXPECT_TRUE(named(all, "waiting").empty()) << "it looked for a receiver first";
  const auto errors = named(all, "error");
  ASSERT_EQ(1u, errors.size()) << joined(sent.lines);
  const std::string message = errors[0]["message"].asString();
  EXPECT_NE(message.find("5200 files"), std::string::npos) << message;
  EXPECT_NE(message.find("subfolders"), std::string::npos) << message;
}

// A receiver that cannot write its received-files folder refuses to start, in one line that
// names the folder and the reason, rather than accept senders and fail every item.
TEST_F(CliNetTest, AReceiverThatCannotWriteItsStoreRefusesToStartAndSaysWhy) {
  const fs::path documents = home(0) / "Documents";
  fs::create_directories(documents);
  testing_support::TmpfsMount readOnly(documents, "1m", true);
  if (!readOnly.mounted()) GTEST_SKIP() << "cannot mount a file system: " << readOnly.error();
  NsChild receive = receiver({"--timeout", "20"});
  const auto result = receive.wait(60s);
  EXPECT_EQ(1, result.exitCode) << joined(result.lines);
  const auto all = events(result.lines);
  EXPECT_TRUE(named(all, "ready").empty()) << joined(result.lines);
  const auto errors = named(all, "error");
  ASSERT_EQ(1u, errors.size()) << joined(result.lines);
  const std::string message = errors[0]["message"].asString();
  EXPECT_NE(message.find((documents / "Received").string()), std::string::npos) << message;
  EXPECT_NE(message.find("Read-only file system"), std::string::npos) << message;
}

// A name longer than the received store takes (250 to 255 bytes) arrives cut, and the
// receiver's line says so and gives the name it was saved under.
TEST_F(CliNetTest, AShortenedNameIsSaidWithTheNameItWasSavedUnder) {
  const std::string name = std::string(246, 'n') + ".bin";  // 250 bytes
  const fs::path file = home(1) / "long" / name;
  writeRandom(file, 3000, 41);
  NsChild receive = mNs->spawn(
      0, args(0, "Alice", 3, {"receive", "--yes", "--count", "1", "--timeout", "100"}, false));
  NsChild send = sender({file.string()});
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);
  std::string line;
  for (const std::string& l : received.lines) {
    if (l.rfind("received: " + name, 0) == 0) line = l;
  }
  ASSERT_FALSE(line.empty()) << joined(received.lines);
  const std::string because = "(the name was too long: shortened; saved as ";
  const std::size_t said = line.find(because);
  ASSERT_NE(said, std::string::npos) << line;
  ASSERT_EQ(line.back(), ')') << line;
  const std::string stored =
      line.substr(said + because.size(), line.size() - said - because.size() - 1);
  EXPECT_LT(stored.size(), name.size()) << line;
  EXPECT_TRUE(fileBytes(home(0) / "Documents" / "Received" / "file" / stored) == fileBytes(file))
      << line;
}

}  // namespace
