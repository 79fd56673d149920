// `brindlow` processes in network namespaces whose links have no IPv4 address at all: only
// the multipeer transport runs, and sending, receiving and listing peers work over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::fileTree;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::waitForEvent;
using brindlow::test::withLogLevel;
using brindlow::test::writeRandom;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::milliseconds(240s);
const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// Whether the received store holds a temporary file of more than `above` bytes: a download
// under way (its temporary file lies beside its target).
bool holdsPartial(const fs::path& store, std::uintmax_t above) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(store, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".tmp" && it->is_regular_file(ec) &&
        it->file_size(ec) > above) {
      return true;
    }
  }
  return false;
}

// Waits up to two minutes for a download under way in the received store.
bool waitForPartial(const fs::path& store, std::uintmax_t above) {
  return testing_support::waitUntil([&] { return holdsPartial(store, above); }, 120s);
}

class MultipeerCliNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(
        makeNamespaces(devices(), NetNs::Route::None, NetNs::Addressing::LinkLocalOnly));
    // What arrives is compared where it was received: no device files photos and videos
    // into a library.
    for (int i = 0; i < devices(); ++i) {
      platform::UserDefaults defaults(mHomes[i].path() / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setBool("config.auto.import", false));
    }
  }
  virtual int devices() const { return 2; }

  std::vector<std::string> args(int i, const std::string& name,
                                std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", mHomes[i].path().string(), "--name", name,
                                 "--icon", std::to_string(i + 2), "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // Holds the sender's (device 1's) link to 200 Mbit/s, so that a 200 MiB file takes seconds to
  // cross: time enough to act on a transfer seen under way, even on a loaded machine.
  void holdSendersLink() {
    std::string error;
    ASSERT_TRUE(brindlow::test::runIp({"netns", "exec", mNs->name(1), "tc", "qdisc", "add", "dev",
                                       NetNs::kInterface, "root", "tbf", "rate", "200mbit",
                                       "burst", "256kb", "latency", "200ms"},
                                      &error))
        << error;
  }

  std::vector<Json::Value> history(int i, const std::string& name) {
    NsChild child = mNs->spawn(i, args(i, name, {"history", "--limit", "1000"}));
    const auto result = child.wait(60s);
    EXPECT_EQ(0, result.exitCode) << joined(result.lines);
    return named(events(result.lines), "history");
  }

  testing_support::TempDir mHomes[3];
};

TEST_F(MultipeerCliNetTest, SendsABigFileFiftySmallFilesAndANestedFolderWithoutIpv4) {
  const fs::path documents = mHomes[1].path() / "Documents";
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

  // Bob sees the receiver in a peers listing first, marked as a nearby device.
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--count", "52", "--timeout", "220"}));
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &receiveLines, 30s)) << joined(receiveLines);
  NsChild peers = mNs->spawn(1, args(1, "Bob", {"peers", "--timeout", "4"}));
  const auto listed = peers.wait(60s);
  ASSERT_EQ(0, listed.exitCode) << joined(listed.lines);
  const auto peerEvents = named(events(listed.lines), "peer");
  ASSERT_EQ(1u, peerEvents.size()) << joined(listed.lines);
  EXPECT_EQ("Alice", peerEvents[0]["name"].asString());
  EXPECT_EQ("multipeer", peerEvents[0]["network"].asString());
  EXPECT_EQ("receiving", peerEvents[0]["status_name"].asString());

  std::vector<std::string> command{"send", "--to", "alice", "--timeout", "200"};
  command.insert(command.end(), paths.begin(), paths.end());
  NsChild send = mNs->spawn(1, args(1, "Bob", command));
  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  ASSERT_TRUE(sent.exited);
  ASSERT_TRUE(received.exited);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);

  const auto sendResults = named(events(sent.lines), "result");
  EXPECT_EQ(52u, sendResults.size()) << joined(sent.lines);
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
  fs::path landed;
  for (const auto& m : named(receiveEvents, "item")) {
    const fs::path path = m["path"].asString();
    if (path.filename() == "a.jpg") landed = path.parent_path();
  }
  ASSERT_FALSE(landed.empty()) << joined(received.lines);
  const auto sentTree = fileTree(folder);
  const auto landedTree = fileTree(landed);
  std::string landedNames;
  for (const auto& [name, bytes] : landedTree) landedNames += " " + name;
  EXPECT_TRUE(sentTree == landedTree) << "landed:" << landedNames;

  // History rows on both sides as the network transport writes them.
  const char* names[] = {"Alice", "Bob"};
  for (int side = 0; side < 2; ++side) {
    const auto rows = history(side, names[side]);
    EXPECT_EQ(52u, rows.size()) << "side " << side;
    for (const auto& row : rows) {
      EXPECT_EQ("completed", row["status"].asString()) << row.toStyledString();
      EXPECT_EQ(side == 0 ? "received" : "sent", row["direction"].asString());
    }
  }
}

// The receiver killed in the middle of a file: the sender's record ends in bounded time; the
// temporary file stays, and the same file offered again to the receiver started again
// resumes after every byte the temporary file kept (none is asked for again) and arrives whole.
TEST_F(MultipeerCliNetTest, AKilledReceiverResumesTheFileWhenItIsOfferedAgain) {
  const fs::path file = mHomes[1].path() / "Documents" / "long.bin";
  writeRandom(file, 200u << 20, 11);
  auto receiveArgs = [&](std::vector<std::string> command) {
    return withLogLevel("info", args(0, "Alice", std::move(command)));
  };
  NsChild receive = mNs->spawn(0, receiveArgs({"receive", "--timeout", "120"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  // The temporary file lies beside its target in the received store, as over the network.
  const fs::path store = mHomes[0].path() / "Documents" / "Received";
  auto partialFile = [&]() -> fs::path {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(store, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".tmp" && it->is_regular_file(ec) &&
          it->file_size(ec) > (4u << 20)) {
        return it->path();
      }
    }
    return {};
  };
  fs::path partial;
  ASSERT_TRUE(testing_support::waitUntil([&] { return !(partial = partialFile()).empty(); }, 120s));
  ASSERT_FALSE(partial.empty());
  ::kill(receive.pid(), SIGKILL);
  receive.wait(30s);
  const auto sent = send.wait(120s);
  ASSERT_TRUE(sent.exited) << "the sender's record did not end";
  EXPECT_NE(0, sent.exitCode) << joined(sent.lines);
  const auto results = named(events(sent.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(sent.lines);
  EXPECT_FALSE(results[0]["success"].asBool());
  std::error_code ec;
  const auto kept = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << "the temporary file was removed";
  EXPECT_LT(kept, 200u << 20);

  NsChild again = mNs->spawn(0, receiveArgs({"receive", "--count", "1", "--timeout", "120"}));
  ASSERT_TRUE(waitForEvent(again, "ready", &lines, 30s)) << joined(lines);
  NsChild resend = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  const auto received = again.wait(kLongWait);
  const auto sentAgain = resend.wait(kLongWait);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sentAgain.exitCode) << joined(sentAgain.lines);
  const auto got = named(events(received.lines), "result");
  ASSERT_EQ(1u, got.size()) << joined(received.lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(got[0]["path"].asString()));
  const auto resumed = brindlow::test::logLines(mHomes[0].path(), "resuming ");
  ASSERT_EQ(1u, resumed.size());
  EXPECT_NE(resumed[0].find(" at " + std::to_string(kept)), std::string::npos)
      << resumed[0] << " (kept " << kept << ")";
}

// Two folders of one name, sent one after the other: the second arrives beside the first as
// "pack (1)", nothing merged, a member of the same name and time as the first's fetched anew.
TEST_F(MultipeerCliNetTest, AFolderWhoseNameIsTakenArrivesBesideIt) {
  const fs::path v1 = mHomes[1].path() / "Documents" / "v1" / "pack";
  const fs::path v2 = mHomes[1].path() / "Documents" / "v2" / "pack";
  testing_support::writeText(v1 / "a.txt", "one");
  testing_support::writeText(v2 / "a.txt", "two, longer");
  fs::last_write_time(v2 / "a.txt", fs::last_write_time(v1 / "a.txt"));
  const fs::path received = mHomes[0].path() / "Documents" / "Received" / "file";
  int round = 0;
  for (const fs::path& folder : {v1, v2}) {
    SCOPED_TRACE(folder.string());
    NsChild receive =
        mNs->spawn(0, args(0, "Alice", {"receive", "--count", "1", "--timeout", "120"}));
    std::vector<std::string> lines;
    ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
    NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "100", folder.string()}));
    const auto got = receive.wait(kLongWait);
    const auto sent = send.wait(kLongWait);
    EXPECT_EQ(0, got.exitCode) << joined(got.lines);
    EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
    const auto results = named(events(got.lines), "result");
    ASSERT_EQ(1u, results.size()) << joined(got.lines);
    EXPECT_EQ((received / (round++ == 0 ? "pack" : "pack (1)")).string(),
              results[0]["path"].asString());
  }
  EXPECT_EQ(fileBytes(received / "pack" / "a.txt"), "one");
  EXPECT_EQ(fileBytes(received / "pack (1)" / "a.txt"), "two, longer");
}

// Ctrl-C on a sender in the middle of a file: it tells its receiver it stopped, and the
// receiver's unfinished record ends cancelled (8), its temporary file kept.
TEST_F(MultipeerCliNetTest, ASenderStoppedWithCtrlCCancelsWhatItsReceiverFetches) {
  const fs::path file = mHomes[1].path() / "Documents" / "long.bin";
  writeRandom(file, 200u << 20, 12);
  // Unthrottled, the whole file can cross between the first partial bytes seen here and the
  // signal, and then it is rightly complete.
  ASSERT_NO_FATAL_FAILURE(holdSendersLink());
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--count", "1", "--timeout", "120"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  const fs::path temp = mHomes[0].path() / "Documents" / "Received";
  auto partial = [&] { return holdsPartial(temp, 4u << 20); };
  ASSERT_TRUE(waitForPartial(temp, 4u << 20));
  ::kill(send.pid(), SIGINT);
  const auto sent = send.wait(60s);
  EXPECT_EQ(130, sent.exitCode) << joined(sent.lines);
  const auto received = receive.wait(60s);
  ASSERT_TRUE(received.exited);
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_FALSE(results[0]["success"].asBool());
  EXPECT_EQ(8, results[0]["error"].asInt()) << results[0].toStyledString();
  EXPECT_TRUE(partial()) << "the temporary file was removed";
}

// A receiver cancels one running record by a line on its standard input: both sides end it
// cancelled (8) — the sender told by {"type":3,...,"error":8} — and the temporary file stays
// for a later resume.
TEST_F(MultipeerCliNetTest, AReceiverCancelsARunningRecordFromItsInputAndBothSidesEndItWith8) {
  const fs::path file = mHomes[1].path() / "Documents" / "long.bin";
  writeRandom(file, 200u << 20, 13);
  int input[2];
  ASSERT_EQ(0, ::pipe2(input, O_CLOEXEC));
  NsChild receive =
      mNs->spawn(0, args(0, "Alice", {"receive", "--count", "1", "--timeout", "120"}), true,
                 input[0]);
  ::close(input[0]);
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  ASSERT_TRUE(waitForEvent(receive, "offer", &lines, 60s)) << joined(lines);
  const std::string record = named(events(lines), "offer").at(0)["record"].asString();
  ASSERT_FALSE(record.empty());
  const fs::path temp = mHomes[0].path() / "Documents" / "Received";
  auto partial = [&] { return holdsPartial(temp, 4u << 20); };
  ASSERT_TRUE(waitForPartial(temp, 4u << 20));
  // A line that is no command is answered and changes nothing; the cancel ends the record.
  const std::string typed = "pause " + record + "\ncancel " + record + "\n";
  ASSERT_EQ(static_cast<ssize_t>(typed.size()), ::write(input[1], typed.data(), typed.size()));
  const auto received = receive.wait(60s);
  const auto sent = send.wait(60s);
  ::close(input[1]);
  lines.insert(lines.end(), received.lines.begin(), received.lines.end());
  ASSERT_TRUE(received.exited);
  const auto errors = named(events(lines), "error");
  ASSERT_EQ(1u, errors.size()) << joined(lines);
  EXPECT_NE(errors[0]["message"].asString().find("unknown command \"pause\""), std::string::npos)
      << errors[0].toStyledString();
  const auto results = named(events(lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(lines);
  EXPECT_FALSE(results[0]["success"].asBool());
  EXPECT_EQ(8, results[0]["error"].asInt()) << results[0].toStyledString();
  const auto sentResults = named(events(sent.lines), "result");
  ASSERT_EQ(1u, sentResults.size()) << joined(sent.lines);
  EXPECT_FALSE(sentResults[0]["success"].asBool());
  EXPECT_EQ(8, sentResults[0]["error"].asInt()) << sentResults[0].toStyledString();
  EXPECT_NE(0, sent.exitCode);
  EXPECT_TRUE(partial()) << "the temporary file was removed";
  // Both sides count it cancelled, not failed.
  for (const auto& run : {lines, sent.lines}) {
    const auto done = named(events(run), "done");
    ASSERT_EQ(1u, done.size()) << joined(run);
    EXPECT_EQ(1, done[0]["cancelled"].asInt()) << done[0].toStyledString();
    EXPECT_EQ(0, done[0]["failed"].asInt()) << done[0].toStyledString();
  }
}

// The session cut while both devices stay nearby: every TCP segment between them is answered
// with a reset for half a second while the beacons (UDP) still pass. The sender invites the
// receiver again, the new stream pair says it is a reconnect ({"type":4}) instead of showing a
// new sender, and the interrupted file resumes and arrives whole.
TEST_F(MultipeerCliNetTest, ASessionCutWhileNearbyIsInvitedAgainAndTheFileResumes) {
  const fs::path file = mHomes[1].path() / "Documents" / "long.bin";
  writeRandom(file, 200u << 20, 13);
  auto logged = [&](int i, const std::string& name, std::vector<std::string> command) {
    return withLogLevel("info", args(i, name, std::move(command)));
  };
  NsChild receive =
      mNs->spawn(0, logged(0, "Alice", {"receive", "--count", "1", "--timeout", "200"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  // Unthrottled, the whole file can cross before the cut is in place, and nothing is cut.
  ASSERT_NO_FATAL_FAILURE(holdSendersLink());
  NsChild send = mNs->spawn(1, logged(1, "Bob", {"send", "--timeout", "200", file.string()}));
  const fs::path temp = mHomes[0].path() / "Documents" / "Received";
  ASSERT_TRUE(waitForPartial(temp, 8u << 20));

  // Both sides answer every TCP segment from the other with a reset (resets themselves pass).
  std::string error;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(brindlow::test::runIp(
        {"netns", "exec", mNs->name(i), "nft",
         "add table inet bwcut; "
         "add chain inet bwcut in { type filter hook input priority 0; }; "
         "add rule inet bwcut in meta l4proto tcp tcp flags & rst == 0 reject with tcp reset"},
        &error))
        << error << " (needs the nftables package)";
  }
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(brindlow::test::runIp(
        {"netns", "exec", mNs->name(i), "nft", "delete table inet bwcut"}, &error))
        << error;
  }

  const auto sent = send.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  ASSERT_TRUE(sent.exited);
  ASSERT_TRUE(received.exited);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines)
                              << joined(brindlow::test::logLines(mHomes[1].path(), ""));
  ASSERT_EQ(0, received.exitCode) << joined(received.lines)
                                  << joined(brindlow::test::logLines(mHomes[0].path(), ""));
  const auto receiveEvents = events(received.lines);
  const auto results = named(receiveEvents, "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_TRUE(results[0]["success"].asBool()) << results[0].toStyledString();
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));
  // The screens heard of the sender once (lines read while waiting for "ready" included).
  auto all = events(lines);
  all.insert(all.end(), receiveEvents.begin(), receiveEvents.end());
  EXPECT_EQ(1u, named(all, "connect").size()) << joined(received.lines);

  EXPECT_FALSE(brindlow::test::logLines(mHomes[1].path(), "inviting ").empty());
  EXPECT_FALSE(brindlow::test::logLines(mHomes[0].path(), "came back on a new stream pair").empty());
  const auto resumed = brindlow::test::logLines(mHomes[0].path(), "resuming ");
  EXPECT_EQ(1u, resumed.size());
}

// Three devices on a bridge.
class MultipeerThreeNetTest : public MultipeerCliNetTest {
 protected:
  int devices() const override { return 3; }
};

TEST_F(MultipeerThreeNetTest, TwoSendersAtOnceAndOneSenderToTwoReceiversInTurn) {
  std::vector<fs::path> files;
  for (int i = 1; i < 3; ++i) {
    files.push_back(mHomes[i].path() / "Documents" / ("from-" + std::to_string(i) + ".bin"));
    writeRandom(files.back(), (8u << 20) + static_cast<std::size_t>(i), 20 + static_cast<unsigned>(i));
  }
  // Bob (1) and Carol (2) send to Alice (0) at the same time.
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--count", "2", "--timeout", "200"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);
  NsChild bob = mNs->spawn(1, args(1, "Bob", {"send", "--to", "Alice", "--timeout", "60",
                                              files[0].string()}));
  NsChild carol = mNs->spawn(2, args(2, "Carol", {"send", "--to", "Alice", "--timeout", "60",
                                                  files[1].string()}));
  const auto bobSent = bob.wait(kLongWait);
  const auto carolSent = carol.wait(kLongWait);
  const auto received = receive.wait(kLongWait);
  EXPECT_EQ(0, bobSent.exitCode) << joined(bobSent.lines);
  EXPECT_EQ(0, carolSent.exitCode) << joined(carolSent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);
  std::map<std::string, fs::path> got;
  for (const auto& r : named(events(received.lines), "result")) {
    got[r["name"].asString()] = r["path"].asString();
  }
  ASSERT_EQ(2u, got.size()) << joined(received.lines);
  for (const auto& file : files) {
    EXPECT_TRUE(fileBytes(file) == fileBytes(got[file.filename().string()])) << file;
  }

  // Bob sends one file to Alice, then to Carol.
  for (int to : {0, 2}) {
    const std::string name = to == 0 ? "Alice" : "Carol";
    NsChild r = mNs->spawn(to, args(to, name, {"receive", "--count", "1", "--timeout", "120"}));
    ASSERT_TRUE(waitForEvent(r, "ready", &lines, 30s)) << joined(lines);
    NsChild s = mNs->spawn(1, args(1, "Bob", {"send", "--to", name, "--timeout", "60",
                                              files[0].string()}));
    const auto sent = s.wait(kLongWait);
    const auto done = r.wait(kLongWait);
    EXPECT_EQ(0, sent.exitCode) << name << joined(sent.lines);
    ASSERT_EQ(0, done.exitCode) << name << joined(done.lines);
    const auto result = named(events(done.lines), "result");
    ASSERT_EQ(1u, result.size());
    EXPECT_TRUE(fileBytes(files[0]) == fileBytes(result[0]["path"].asString())) << name;
  }
}

}  // namespace
