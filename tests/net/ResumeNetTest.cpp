// A receiver killed in the middle of a file picked outside the sender's home, started again
// from the same home, and the same file sent again: over either transport (IPv4, and the
// multipeer transport on links without IPv4) only the rest of the file travels, counted on
// the receiver's link, and nothing is left behind. The sender stages nothing: its home is a
// file system smaller than the file, and no path of it reaches the receiver.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"
#include "platform/defaults/UserDefaults.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::runIp;
using brindlow::test::waitForEvent;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
constexpr std::uintmax_t kFileSize = 96u << 20;

enum class Transport { Ipv4, Multipeer };

std::string transportName(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Ipv4 ? "Ipv4" : "Multipeer";
}

class ResumeNetTest : public brindlow::test::NetNsTest,
                      public testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    if (GetParam() == Transport::Ipv4) {
      ASSERT_NO_FATAL_FAILURE(makeNamespaces(2));
      for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
    } else {
      ASSERT_NO_FATAL_FAILURE(
          makeNamespaces(2, NetNs::Route::None, NetNs::Addressing::LinkLocalOnly));
    }
    platform::UserDefaults defaults(home(0) / "Library/Preferences/defaults.json");
    ASSERT_TRUE(defaults.setBool("config.auto.import", false));
  }

  fs::path home(int i) const { return mHomes[i].path(); }

  std::vector<std::string> args(int i, const std::string& name,
                                std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(),      "--name",
                                 name,    "--icon", std::to_string(i + 2), "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }


  // The temporary file of a download under way at the receiver, more than `above` bytes long:
  // beside its target in the received store, over either transport.
  fs::path partialAbove(std::uintmax_t above) const {
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(home(0) / "Documents" / "Received" / "file", ec)) {
      const std::string name = entry.path().filename().string();
      if (name[0] != '.' && entry.is_regular_file(ec) && entry.file_size(ec) > above &&
          entry.path().extension() == ".tmp") {
        return entry.path();
      }
    }
    return {};
  }



  testing_support::TempDir mHomes[2];
  testing_support::TempDir mPlace;  // where the user keeps the file: outside the sender's home
};

TEST_P(ResumeNetTest, AKilledReceiverResumesAPickedFileAndOnlyTheRestTravels) {
  const fs::path file = mPlace.path() / "holiday.bin";
  writeRandom(file, kFileSize, 21);
  ASSERT_NO_FATAL_FAILURE(shape(1, 160));

  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--timeout", "200"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 60s)) << joined(lines);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  // Killed at about 40 %.
  fs::path partial;
  testing_support::waitUntil([&] { return !(partial = partialAbove(kFileSize * 2 / 5)).empty(); },
                             testing_support::kPollLimit, {}, 2ms);
  ASSERT_FALSE(partial.empty()) << "the download did not get far";
  ::kill(receive.pid(), SIGKILL);
  receive.wait(30s);
  // The sender sees its receiver gone and ends within seconds, the file failed.
  const auto stopped = send.wait(60s);
  ASSERT_TRUE(stopped.exited) << joined(stopped.lines);
  EXPECT_EQ(1, stopped.exitCode) << joined(stopped.lines);
  std::error_code ec;
  const std::uintmax_t kept = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << "the partial file is gone";
  ASSERT_LT(kept, kFileSize);

  const uint64_t before = receivedOnLink(0);
  NsChild again =
      mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--count", "1", "--timeout", "200"}));
  ASSERT_TRUE(waitForEvent(again, "ready", &lines, 60s)) << joined(lines);
  NsChild resend = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  const auto received = again.wait(240s);
  const auto sent = resend.wait(240s);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const uint64_t travelled = receivedOnLink(0) - before;
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));
  // The rest of the file, with room for headers, presences and the few bytes a resume asks
  // for again; never the whole file a second time.
  const uint64_t rest = kFileSize - kept;
  EXPECT_GE(travelled, rest);
  EXPECT_LT(travelled, rest + (6u << 20)) << "kept " << kept << " of " << kFileSize;
  EXPECT_TRUE(partialLeftovers(home(0)).empty()) << partialLeftovers(home(0)).front();
}

// The sender's home is a file system smaller than the file: a copy of the file there would
// not fit, and none is made. The file travels once, and no path of the sender's (its home,
// the folder the file lies in) reaches the receiver's history.
TEST_P(ResumeNetTest, AFileLargerThanTheSendersHomeIsServedWhereItLies) {
  testing_support::TmpfsMount small(home(1), "24m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();
  const fs::path file = mPlace.path() / "holiday.bin";
  writeRandom(file, kFileSize, 22);
  const uint64_t before = receivedOnLink(0);
  NsChild receive =
      mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--count", "1", "--timeout", "200"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 60s)) << joined(lines);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--timeout", "200", file.string()}));
  const auto received = receive.wait(240s);
  const auto sent = send.wait(240s);
  EXPECT_EQ(0, received.exitCode) << joined(received.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const uint64_t travelled = receivedOnLink(0) - before;
  EXPECT_GE(travelled, kFileSize);
  EXPECT_LT(travelled, kFileSize + (6u << 20));
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));

  EXPECT_FALSE(fs::exists(home(1) / "tmp" / "outgoing"));
  for (const std::string& line : received.lines) {
    EXPECT_EQ(line.find(home(1).string()), std::string::npos) << line;
    EXPECT_EQ(line.find(mPlace.path().string()), std::string::npos) << line;
  }
  NsChild history = mNs->spawn(0, args(0, "Alice", {"history", "--limit", "10"}));
  const auto rows = history.wait(60s);
  EXPECT_EQ(0, rows.exitCode) << joined(rows.lines);
  for (const std::string& line : rows.lines) {
    EXPECT_EQ(line.find(home(1).string()), std::string::npos) << line;
    EXPECT_EQ(line.find(mPlace.path().string()), std::string::npos) << line;
  }
  const std::string database =
      fileBytes(home(0) / "Library" / "Application Support" / "brindlow.db");
  EXPECT_EQ(database.find(home(1).string()), std::string::npos);
  EXPECT_EQ(database.find(mPlace.path().string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ResumeNetTest,
                         testing::Values(Transport::Ipv4, Transport::Multipeer), transportName);

}  // namespace
