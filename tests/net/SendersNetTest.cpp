// Three `brindlow` processes on one link: two senders waiting for one receiver's answers, and
// two receivers that wear one name with one sender looking for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
#include "platform/defaults/UserDefaults.h"

using brindlow::test::events;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
using brindlow::test::spawnOnTerminal;
using brindlow::test::waitForEvent;
using brindlow::test::waitForText;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

class SendersNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(3));
    for (int i = 0; i < 3; ++i) {
      ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
      platform::UserDefaults defaults(home(i) / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setBool("config.auto.import", false));
    }
  }

  fs::path home(int i) const { return mHomes[i].path(); }

  std::vector<std::string> args(int i, const std::string& name, std::vector<std::string> command,
                                bool json = true) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name};
    if (json) all.push_back("--json");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  testing_support::TempDir mHomes[3];
  testing_support::TempDir mFiles;
};

// Bob and Carol both wait for Alice's answer; Alice refuses Bob once Carol is waiting too.
// Carol's question stays, Alice's "y" is Carol's answer, and Carol's file arrives; Bob alone is
// refused.
TEST_F(SendersNetTest, RefusingOneOfTwoWaitingSendersLeavesTheOthersQuestion) {
  const fs::path file = mFiles.path() / "for-alice.bin";
  writeRandom(file, 100000, 3);
  // Alice answers Bob only once Carol waits too, and Carol only once Bob (refused) has gone:
  // the test drops these files then. Until then the question stays open and Alice's later
  // lines (among them "Bob left") keep coming.
  const fs::path carolWaits = mFiles.path() / "carol-waits";
  const fs::path bobGone = mFiles.path() / "bob-gone";
  NsChild alice = spawnOnTerminal(
      *mNs, 0, args(0, "Alice", {"receive", "--count", "1", "--timeout", "120"}, false),
      // A question is drawn again below a line printed while it is open: each is answered once.
      [carolWaits, bobGone, answered = std::make_shared<std::set<std::string>>()](
          const std::string& question) -> std::optional<std::string> {
        const std::string who = question.find("Carol") != std::string::npos ? "Carol" : "Bob";
        if (answered->count(who) != 0) return std::string();
        std::error_code ec;
        if (!fs::exists(who == "Carol" ? bobGone : carolWaits, ec)) return std::nullopt;
        answered->insert(who);
        return std::string(who == "Carol" ? "y\n" : "n\n");
      });
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForText(alice, "waiting for senders as Alice", &lines, 60s)) << joined(lines);
  NsChild bob = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "100", file.string()}));
  ASSERT_TRUE(waitForText(alice, "Accept files from Bob", &lines, 60s)) << joined(lines);
  NsChild carol = mNs->spawn(2, args(2, "Carol", {"send", "--timeout", "100", file.string()}));
  std::vector<std::string> carolLines;
  ASSERT_TRUE(waitForEvent(carol, "connected", &carolLines, 60s)) << joined(carolLines);
  testing_support::writeText(carolWaits, "");

  const auto refused = bob.wait(60s);
  EXPECT_EQ(3, refused.exitCode) << joined(refused.lines);
  // Gone: its connection to Alice closed (its last presence said offline).
  ASSERT_TRUE(waitForText(alice, "Bob left", &lines, 60s)) << joined(lines);
  testing_support::writeText(bobGone, "");
  const auto sent = carol.wait(120s);
  const auto received = alice.wait(120s);
  carolLines.insert(carolLines.end(), sent.lines.begin(), sent.lines.end());
  lines.insert(lines.end(), received.lines.begin(), received.lines.end());
  EXPECT_EQ(0, sent.exitCode) << joined(carolLines);
  EXPECT_EQ(0, received.exitCode) << joined(lines);
  const std::string text = joined(lines);
  EXPECT_EQ(text.find("Carol left"), std::string::npos) << text;
  EXPECT_EQ(text.find("withdrawn"), std::string::npos) << text;
  EXPECT_NE(text.find("refused Bob"), std::string::npos) << text;
  EXPECT_NE(text.find("accepted Carol"), std::string::npos) << text;
}

// Two receivers are named Alice (one of them an impostor). `send --to Alice` takes neither: it
// names both with their device ids and offers nothing; `--to DEVICE_ID` reaches that one.
TEST_F(SendersNetTest, SendToANameTwoDevicesWearRefusesAndListsTheirIds) {
  const fs::path file = mFiles.path() / "for-alice.bin";
  writeRandom(file, 5000, 4);
  std::vector<NsChild> receivers;
  std::vector<std::string> ids;
  for (int i : {0, 2}) {
    receivers.push_back(
        mNs->spawn(i, args(i, "Alice", {"receive", "--yes", "--count", "1", "--timeout", "120"})));
    std::vector<std::string> lines;
    ASSERT_TRUE(waitForEvent(receivers.back(), "ready", &lines, 60s)) << joined(lines);
    ids.push_back(named(events(lines), "ready").at(0)["device_id"].asString());
  }
  NsChild ambiguous =
      mNs->spawn(1, args(1, "Bob", {"send", "--to", "alice", "--timeout", "60", file.string()}));
  const auto refused = ambiguous.wait(90s);
  EXPECT_EQ(1, refused.exitCode) << joined(refused.lines);
  EXPECT_TRUE(named(events(refused.lines), "offer").empty()) << joined(refused.lines);
  const auto errors = named(events(refused.lines), "error");
  ASSERT_EQ(1u, errors.size()) << joined(refused.lines);
  const std::string message = errors[0]["message"].asString();
  for (const std::string& id : ids) EXPECT_NE(message.find(id), std::string::npos) << message;
  EXPECT_NE(message.find("--to DEVICE_ID"), std::string::npos) << message;

  NsChild chosen =
      mNs->spawn(1, args(1, "Bob", {"send", "--to", ids[1], "--timeout", "60", file.string()}));
  const auto sent = chosen.wait(90s);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto got = receivers[1].wait(60s);
  EXPECT_EQ(0, got.exitCode) << joined(got.lines);
  EXPECT_EQ(1u, named(events(got.lines), "result").size());
  ::kill(receivers[0].pid(), SIGINT);
  const auto other = receivers[0].wait(30s);
  EXPECT_TRUE(named(events(other.lines), "result").empty()) << joined(other.lines);
}

}  // namespace
