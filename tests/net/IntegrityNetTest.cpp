// Two `brindlow` instances in two network namespaces, checked for what a user loses when
// the program gets a detail wrong: a partial file resumed with the bytes of another item,
// a received file replacing an earlier one of the same name, empty files and folders of
// a folder, a record that ends completed on one side and failed on the other, and history
// rows that name another folder than their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::logLines;
using brindlow::test::present;
using brindlow::test::sizeOf;
using brindlow::test::waitForSize;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
constexpr auto kRunWait = std::chrono::milliseconds(120s);

// Relative path -> size and hash of the bytes of every file, and "<relative>/" for every
// folder, below the root.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      out[relative + "/"] = "";
    } else if (entry.is_regular_file()) {
      const std::string bytes = fileBytes(entry.path());
      out[relative] = std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(bytes));
    }
  }
  return out;
}

class IntegrityNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  fs::path store() const { return home(0) / "Documents" / "Received"; }
  fs::path stored(const std::string& name) const { return store() / "file" / name; }

  std::vector<std::string> args(int i, const std::vector<std::string>& command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name",
                                 i == 0 ? "Alice" : "Bob", "--json"};
    if (mDebugLog) all.insert(all.begin(), {"env", "BRINDLOW_LOG=debug"});
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  NsChild receiver(const std::vector<std::string>& options) {
    std::vector<std::string> command{"receive", "--yes"};
    command.insert(command.end(), options.begin(), options.end());
    return mNs->spawn(0, args(0, command));
  }

  NsChild sender(const std::vector<std::string>& paths) {
    std::vector<std::string> command{"--http-port", "8080", "send", "--to", "Alice",
                                     "--timeout", "60"};
    command.insert(command.end(), paths.begin(), paths.end());
    return mNs->spawn(1, args(1, command));
  }

  struct Runs {
    NsChild::Result received;
    NsChild::Result sent;
  };
  // One receiver taking `count` records and one sender of the paths, both to their end.
  Runs transfer(const std::vector<std::string>& paths, int count) {
    NsChild receive = receiver({"--count", std::to_string(count), "--timeout", "100"});
    NsChild send = sender(paths);
    Runs runs;
    runs.received = receive.wait(kRunWait);
    runs.sent = send.wait(kRunWait);
    return runs;
  }

  std::vector<Json::Value> history(int i) {
    NsChild child = mNs->spawn(i, args(i, {"history", "--limit", "1000"}));
    const auto result = child.wait(60s);
    EXPECT_EQ(0, result.exitCode) << joined(result.lines);
    return named(events(result.lines), "history");
  }

  bool mDebugLog = false;
};


std::map<std::string, Json::Value> byName(const std::vector<Json::Value>& all) {
  std::map<std::string, Json::Value> out;
  for (const Json::Value& e : all) out[e["name"].asString()] = e;
  return out;
}

TEST_F(IntegrityNetTest, APartialFileResumesOnlyForTheItemItBelongsTo) {
  // Two different files of one name, size and modification time in two folders of the
  // sender. The first is cut half-way; the second must not continue its partial file.
  shape(1, 40);
  constexpr std::uintmax_t kSize = 16u << 20;
  const fs::path v3 = home(1) / "Documents" / "v3" / "edit.bin";
  const fs::path v4 = home(1) / "Documents" / "v4" / "edit.bin";
  writeRandom(v3, kSize, 51);
  writeRandom(v4, kSize, 52);
  fs::last_write_time(v4, fs::last_write_time(v3));
  const fs::path partial = stored("edit.bin.tmp");

  NsChild cut = receiver({"--timeout", "100"});
  NsChild first = sender({v3.string()});
  ASSERT_TRUE(waitForSize(partial, 4u << 20, 60s)) << "the download did not start";
  ::kill(cut.pid(), SIGINT);
  EXPECT_EQ(130, cut.wait(60s).exitCode);
  first.wait(60s);
  const auto kept = sizeOf(partial);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, kSize);

  const Runs runs = transfer({v4.string()}, 1);
  EXPECT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
  EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
  const auto results = named(runs.received.lines, "result");
  ASSERT_EQ(1u, results.size()) << joined(runs.received.lines);
  EXPECT_TRUE(results[0]["success"].asBool());
  EXPECT_TRUE(fileBytes(v4) == fileBytes(results[0]["path"].asString()))
      << "the second file continued the first one's partial file";
  EXPECT_FALSE(present(partial));
}

TEST_F(IntegrityNetTest, AReceivedFileNeverReplacesAnEarlierOneOfTheSameName) {
  // Three files named report.txt, one after the other: the second of the first one's
  // size, the third of another size. Each lands under a name of its own.
  const fs::path a = home(1) / "Documents" / "a" / "report.txt";
  const fs::path b = home(1) / "Documents" / "b" / "report.txt";
  const fs::path c = home(1) / "Documents" / "c" / "report.txt";
  testing_support::writeText(a, "first report");
  testing_support::writeText(b, "other report");
  testing_support::writeText(c, "a third, longer report");
  fs::last_write_time(b, fs::last_write_time(a) + 1h);

  std::vector<std::string> paths;
  for (const fs::path& source : {a, b, c}) {
    const Runs runs = transfer({source.string()}, 1);
    ASSERT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
    EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
    const auto results = named(runs.received.lines, "result");
    ASSERT_EQ(1u, results.size()) << joined(runs.received.lines);
    paths.push_back(results[0]["path"].asString());
  }
  EXPECT_EQ(stored("report.txt").string(), paths[0]);
  EXPECT_EQ(stored("report (1).txt").string(), paths[1]);
  EXPECT_EQ(stored("report (2).txt").string(), paths[2]);
  EXPECT_EQ("first report", fileBytes(stored("report.txt")));
  EXPECT_EQ("other report", fileBytes(stored("report (1).txt")));
  EXPECT_EQ("a third, longer report", fileBytes(stored("report (2).txt")));

  // The received rows of the history name where each file went.
  std::set<std::string> historyPaths;
  for (const Json::Value& row : history(0)) historyPaths.insert(row["path"].asString());
  EXPECT_EQ((std::set<std::string>{paths.begin(), paths.end()}), historyPaths);

  // Another file that matches the first in name, size and modification time is still
  // another file: it lands beside it, and the first keeps its bytes. The first sent again
  // is known as received and is not stored twice.
  const fs::path d = home(1) / "Documents" / "d" / "report.txt";
  testing_support::writeText(d, "other bytes!");
  ASSERT_EQ(fs::file_size(a), fs::file_size(d));
  fs::last_write_time(d, fs::last_write_time(a));
  for (const fs::path& source : {d, a}) {
    const Runs runs = transfer({source.string()}, 1);
    ASSERT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
    EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
    const auto results = named(runs.received.lines, "result");
    ASSERT_EQ(1u, results.size()) << joined(runs.received.lines);
    paths.push_back(results[0]["path"].asString());
  }
  EXPECT_EQ(stored("report (3).txt").string(), paths[3]);
  EXPECT_EQ("other bytes!", fileBytes(stored("report (3).txt")));
  EXPECT_EQ("first report", fileBytes(stored("report.txt")));
  EXPECT_EQ(stored("report.txt").string(), paths[4]);
  EXPECT_FALSE(present(stored("report (4).txt")));
}

TEST_F(IntegrityNetTest, EmptyFilesAndEmptyFoldersOfAFolderArriveAndBothSidesComplete) {
  const fs::path documents = home(1) / "Documents";
  const fs::path mixed = documents / "Mixed";
  testing_support::writeText(mixed / "empty.txt", "");
  writeRandom(mixed / "data.bin", 5000, 61);
  testing_support::writeText(mixed / "sub" / "also-empty", "");
  fs::create_directories(mixed / "sub" / "nothing-here");
  fs::create_directories(mixed / "blank");
  // Files named as the temporary file of another member of the folder; the folder is walked
  // in its directory's order, so with several pairs some come ahead of their partner.
  for (const char* name : {"a", "b.dat", "c.txt", "d.bin"}) {
    writeRandom(mixed / name, 3000, 62);
    writeRandom(mixed / (std::string(name) + ".tmp"), 2000, 63);
  }
  const fs::path onlyEmpty = documents / "OnlyEmpty";
  testing_support::writeText(onlyEmpty / "zero.txt", "");
  const fs::path hollow = documents / "Hollow";
  fs::create_directories(hollow / "inner");

  mDebugLog = true;
  const Runs runs = transfer({mixed.string(), onlyEmpty.string(), hollow.string()}, 3);
  EXPECT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
  EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
  const auto received = byName(named(runs.received.lines, "result"));
  const auto sent = byName(named(runs.sent.lines, "result"));
  for (const char* name : {"Mixed", "OnlyEmpty", "Hollow"}) {
    ASSERT_EQ(1u, received.count(name)) << joined(runs.received.lines);
    ASSERT_EQ(1u, sent.count(name)) << joined(runs.sent.lines);
    EXPECT_TRUE(received.at(name)["success"].asBool()) << name;
    EXPECT_TRUE(sent.at(name)["success"].asBool()) << name;
  }
  for (const fs::path& folder : {mixed, onlyEmpty, hollow}) {
    const fs::path landed = store() / "file" / folder.filename();
    ASSERT_TRUE(fs::is_directory(landed)) << landed;
    EXPECT_EQ(tree(folder), tree(landed)) << folder.filename();
  }
  // Nothing on either side asked a record for content of the other kind.
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(0u, logLines(home(side), "not implemented").size())
        << joined(logLines(home(side), "not implemented"));
  }
}

TEST_F(IntegrityNetTest, EachFolderOfTheHistoryKeepsItsOwnIdNameSizeAndCount) {
  const fs::path documents = home(1) / "Documents";
  writeRandom(documents / "Big" / "one.bin", 60000, 71);
  writeRandom(documents / "Big" / "two" / "two.bin", 40000, 72);
  testing_support::writeText(documents / "Tiny" / "t.txt", "hi");
  const Runs runs =
      transfer({(documents / "Big").string(), (documents / "Tiny").string()}, 2);
  ASSERT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
  ASSERT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);

  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "receiver" : "sender");
    const auto rows = byName(history(side));
    ASSERT_EQ(1u, rows.count("Big"));
    ASSERT_EQ(1u, rows.count("Tiny"));
    EXPECT_EQ(100000u, rows.at("Big")["size"].asUInt64());
    EXPECT_EQ(2u, rows.at("Tiny")["size"].asUInt64());
    EXPECT_EQ(2, rows.at("Big")["count"].asInt());
    EXPECT_EQ(1, rows.at("Tiny")["count"].asInt());
    EXPECT_NE(rows.at("Big")["content_id"].asString(), rows.at("Tiny")["content_id"].asString());
  }
}

TEST_F(IntegrityNetTest, AReceiverThatStopsRightAfterItsOneRecordLeavesTheSenderCompletedToo) {
  // The receiver ends as soon as its one record has ended; the sender must not read its
  // leaving as a failure of a record that ended well. From the second run on, the file is
  // there already: the receiver's acknowledgement and its leaving race to the sender.
  const fs::path file = home(1) / "Documents" / "one.bin";
  writeRandom(file, 3000, 41);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Runs runs = transfer({file.string()}, 1);
    ASSERT_TRUE(runs.received.exited);
    ASSERT_TRUE(runs.sent.exited);
    EXPECT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
    EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
    const auto sent = named(runs.sent.lines, "result");
    ASSERT_EQ(1u, sent.size()) << joined(runs.sent.lines);
    EXPECT_TRUE(sent[0]["success"].asBool()) << joined(runs.sent.lines);
    EXPECT_TRUE(fileBytes(file) == fileBytes(stored("one.bin")));
  }
}

}  // namespace

namespace {

// The files below a received folder, by their path relative to it, with their bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      out[fs::relative(it->path(), folder).string()] = fileBytes(it->path());
  }
  return out;
}

}  // namespace

// Two folders named "pack" with the same member names and times but other bytes, the second
// sent after the first arrived, then both in one offer: each arrives whole in a folder of its
// own ("pack", "pack (1)", ...), none merged into another; a member whose file was edited in a
// folder sent again arrives with its new bytes.
TEST_F(IntegrityNetTest, FoldersOfOneNameArriveApartAndAnEditedMemberArrives) {
  const fs::path v1 = home(1) / "Documents" / "v1" / "pack";
  const fs::path v2 = home(1) / "Documents" / "v2" / "pack";
  testing_support::writeText(v1 / "a.txt", "version one");
  testing_support::writeText(v1 / "sub" / "b.txt", "b of one");
  testing_support::writeText(v2 / "a.txt", "the second version, longer");
  testing_support::writeText(v2 / "sub" / "b.txt", "b of two!");
  for (const char* name : {"a.txt", "sub/b.txt"}) {
    fs::last_write_time(v2 / name, fs::last_write_time(v1 / name));
  }
  auto send = [&](const std::vector<std::string>& paths) {
    const Runs runs = transfer(paths, static_cast<int>(paths.size()));
    EXPECT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
    EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
    std::vector<std::string> where;
    for (const Json::Value& r : named(runs.received.lines, "result")) {
      EXPECT_TRUE(r["success"].asBool()) << r.toStyledString();
      where.push_back(r["path"].asString());
    }
    return where;
  };
  const std::map<std::string, std::string> one{{"a.txt", "version one"}, {"sub/b.txt", "b of one"}};
  const std::map<std::string, std::string> two{{"a.txt", "the second version, longer"},
                                               {"sub/b.txt", "b of two!"}};
  EXPECT_EQ((std::vector<std::string>{stored("pack").string()}), send({v1.string()}));
  EXPECT_EQ((std::vector<std::string>{stored("pack (1)").string()}), send({v2.string()}));
  EXPECT_EQ(one, filesBelow(stored("pack")));
  EXPECT_EQ(two, filesBelow(stored("pack (1)")));

  // Both at once, in one offer: apart again.
  std::vector<std::string> both = send({v1.string(), v2.string()});
  std::sort(both.begin(), both.end());
  EXPECT_EQ((std::vector<std::string>{stored("pack (2)").string(), stored("pack (3)").string()}),
            both);
  std::set<std::map<std::string, std::string>> contents{filesBelow(stored("pack (2)")),
                                                        filesBelow(stored("pack (3)"))};
  EXPECT_EQ((std::set<std::map<std::string, std::string>>{one, two}), contents);

  // The first folder again after one of its files was edited: the edit arrives.
  testing_support::writeText(v1 / "a.txt", "version one, edited");
  EXPECT_EQ((std::vector<std::string>{stored("pack (4)").string()}), send({v1.string()}));
  EXPECT_EQ(fileBytes(stored("pack (4)") / "a.txt"), "version one, edited");
  EXPECT_EQ(fileBytes(stored("pack") / "a.txt"), "version one");
}

// The cases run over each transport, on a link where only that one meets: neither depends
// on which one a loaded machine happens to find first.
class IntegrityEachTransport : public IntegrityNetTest,
                               public testing::WithParamInterface<const char*> {
 protected:
  NetNs::Addressing addressing() const override {
    return linkOf(GetParam());
  }
};

// A file truncated while it is sent, and one overwritten in place: neither side reports it
// complete, both fail it with the same reason, and nothing of it is published as received or
// kept as a partial file.
TEST_P(IntegrityEachTransport, AFileChangedWhileSentFailsOnBothSides) {
  // Slow enough that the change lands well before the sender reads that far, however late a
  // loaded machine lets this test see the first 8 MiB arrive.
  shape(1, 40);
  const fs::path file = home(1) / "Documents" / "changing.bin";
  for (const bool truncate : {true, false}) {
    SCOPED_TRACE(truncate ? "truncated" : "overwritten in place");
    // The partial file the case before left (its offer failed) must not pass for this one's.
    fs::remove_all(store() / "file");
    writeRandom(file, 48u << 20, truncate ? 41 : 42);
    NsChild receive = receiver({"--count", "1", "--timeout", "100"});
    NsChild send = sender({file.string()});
    ASSERT_TRUE(waitForSize(stored("changing.bin.tmp"), 8u << 20, 60s));
    if (truncate) {
      fs::resize_file(file, 1000);
    } else {
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(46u << 20);
      const std::string other(1u << 20, 'z');
      out.write(other.data(), static_cast<std::streamsize>(other.size()));
    }
    const auto received = receive.wait(kRunWait);
    const auto sent = send.wait(kRunWait);
    const auto connected = named(sent.lines, "connected");
    ASSERT_EQ(1u, connected.size()) << joined(sent.lines);
    EXPECT_EQ(GetParam(), connected[0]["network"].asString());
    EXPECT_EQ(1, received.exitCode) << joined(received.lines);
    EXPECT_EQ(1, sent.exitCode) << joined(sent.lines);
    const auto got = named(received.lines, "result");
    const auto gave = named(sent.lines, "result");
    ASSERT_EQ(1u, got.size()) << joined(received.lines);
    ASSERT_EQ(1u, gave.size()) << joined(sent.lines);
    EXPECT_FALSE(got[0]["success"].asBool());
    EXPECT_FALSE(gave[0]["success"].asBool());
    EXPECT_EQ(4, got[0]["error"].asInt()) << got[0].toStyledString();
    EXPECT_EQ(4, gave[0]["error"].asInt()) << gave[0].toStyledString();
    EXPECT_FALSE(present(stored("changing.bin")));
    // What arrived of it belongs to no version left: nothing keeps it for a resume.
    EXPECT_FALSE(present(stored("changing.bin.tmp")));
    for (int side = 0; side < 2; ++side) {
      for (const Json::Value& row : history(side)) {
        EXPECT_NE("completed", row["status"].asString()) << row.toStyledString();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, IntegrityEachTransport,
                         testing::Values("network", "multipeer"));

// A receiver that takes one record of a two-file offer: the other is cancelled on both
// sides, or (already arriving when the count was reached) completes on both; the two agree
// on every record, and nothing half-received is left published.
TEST_F(IntegrityNetTest, ReceiveCountOneAgainstTwoFilesAgreesOnEveryRecord) {
  const fs::path a = home(1) / "Documents" / "first.bin";
  const fs::path b = home(1) / "Documents" / "second.bin";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeRandom(a, 200000 + round, 50 + round);
    writeRandom(b, 300000 + round, 60 + round);
    const Runs runs = transfer({a.string(), b.string()}, 1);
    std::map<std::string, bool> receivedOk;
    std::map<std::string, bool> sentOk;
    for (const Json::Value& r : named(runs.received.lines, "result")) {
      receivedOk[r["name"].asString()] = r["success"].asBool();
    }
    for (const Json::Value& r : named(runs.sent.lines, "result")) {
      sentOk[r["name"].asString()] = r["success"].asBool();
    }
    EXPECT_EQ(2u, receivedOk.size()) << joined(runs.received.lines);
    EXPECT_EQ(receivedOk, sentOk) << joined(runs.received.lines) << joined(runs.sent.lines);
    const auto done = named(runs.received.lines, "done");
    const auto sentDone = named(runs.sent.lines, "done");
    ASSERT_EQ(1u, done.size());
    ASSERT_EQ(1u, sentDone.size());
    for (const char* count : {"completed", "failed", "cancelled"}) {
      EXPECT_EQ(done[0][count], sentDone[0][count]) << count;
    }
    EXPECT_EQ(runs.received.exitCode, runs.sent.exitCode);
    for (const auto& entry : fs::directory_iterator(store() / "file")) {
      EXPECT_NE(".tmp", entry.path().extension()) << entry.path();
    }
    fs::remove_all(store() / "file");
  }
}

// Names of 245 to 255 bytes are cut for the receiver's file system, keeping their extension,
// and the files after them in the batch still arrive.
TEST_F(IntegrityNetTest, NamesTooLongForTheReceiverAreShortenedAndTheBatchGoesOn) {
  std::vector<std::string> paths;
  for (const std::size_t length : {245u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".txt";
    const fs::path file = home(1) / "Documents" / std::to_string(length) / name;
    testing_support::writeText(file, "long " + std::to_string(length));
    paths.push_back(file.string());
  }
  const fs::path after = home(1) / "Documents" / "after.txt";
  testing_support::writeText(after, "after");
  paths.push_back(after.string());
  const auto start = Clock::now();
  const Runs runs = transfer(paths, 4);
  EXPECT_LT(Clock::now() - start, 60s) << "the batch waited for something";
  EXPECT_EQ(0, runs.received.exitCode) << joined(runs.received.lines);
  EXPECT_EQ(0, runs.sent.exitCode) << joined(runs.sent.lines);
  std::set<std::string> contents;
  for (const Json::Value& r : named(runs.received.lines, "result")) {
    ASSERT_TRUE(r["success"].asBool()) << r.toStyledString();
    const fs::path path = r["path"].asString();
    // Cut to leave room for the temporary file's suffix; names cut alike land numbered.
    EXPECT_LE(path.filename().string().size(), 245u) << path;
    EXPECT_EQ(".txt", path.extension()) << path;
    contents.insert(fileBytes(path));
  }
  EXPECT_EQ((std::set<std::string>{"long 245", "long 251", "long 255", "after"}), contents);
}
