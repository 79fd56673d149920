// A file's life at the receiver is the same whichever transport carried its bytes: devices that
// meet over both (an IPv4 network and nearby link-local), a file sent over one or the other.
// Its bytes are flushed before the file gets its name (the system calls of the receiver,
// under strace), it has the mode the user's umask gives, and a file cut short on one transport
// resumes on the other: only the rest crosses, and no partial file stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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

class ReceivePipelineNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(2, NetNs::Route::Default, NetNs::Addressing::Both));
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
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

  // Waits for the receiver's "ready" and returns its device id.
  std::string readyId(NsChild& receive) {
    std::vector<std::string> lines;
    EXPECT_TRUE(waitForEvent(receive, "ready", &lines, 60s)) << joined(lines);
    const auto ready = named(lines, "ready");
    return ready.empty() ? std::string() : ready[0]["device_id"].asString();
  }

  std::vector<std::string> sendArgs(const std::string& to, const std::string& via,
                                    const fs::path& file) const {
    return args(1, "Bob", {"send", "--to", to, "--via", via, "--timeout", "200", file.string()});
  }



  // The temporary file of a download under way below the received store, more than `above`
  // bytes long.
  fs::path partialAbove(std::uintmax_t above) const {
    std::error_code ec;
    const fs::path root = home(0) / "Documents" / "Received";
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".tmp" && it->is_regular_file(ec) &&
          it->file_size(ec) > above) {
        return it->path();
      }
    }
    return {};
  }


  testing_support::TempDir mHomes[2];
  testing_support::TempDir mPlace;  // the sender's file, and the receiver's system-call trace
};

// The path a system call's argument names: a descriptor strace decorated with its path
// ("5</a/b>", "AT_FDCWD</a>" for the working folder), or a name relative to such a
// descriptor, or an absolute name.
std::string joinedPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return (fs::path(folder) / name).string();
}

// Reads the trace of the receiver: whether the file that got the name `final` by a rename
// had a flush of its descriptor (fsync or fdatasync) before that rename; `renamed` tells
// whether such a rename was seen at all.
bool flushedBeforeNamed(const fs::path& trace, const std::string& final, bool* renamed) {
  static const std::regex kFlush(R"((fsync|fdatasync)\(\d+<([^>]*)>\) = 0)");
  static const std::regex kRename(
      R"re(renameat2\((?:AT_FDCWD|\d+)(?:<([^>]*)>)?, "([^"]*)", (?:AT_FDCWD|\d+)(?:<([^>]*)>)?, "([^"]*)".*\) = 0)re");
  std::ifstream in(trace);
  std::vector<std::string> flushed;
  std::string line;
  *renamed = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kFlush)) {
      flushed.push_back(m[2].str());
    } else if (std::regex_search(line, m, kRename)) {
      const std::string from = joinedPath(m[1].str(), m[2].str());
      const std::string to = joinedPath(m[3].str(), m[4].str());
      if (to != final) continue;
      *renamed = true;
      return std::find(flushed.begin(), flushed.end(), from) != flushed.end();
    }
  }
  return false;
}

class EachTransport : public ReceivePipelineNetTest,
                      public testing::WithParamInterface<const char*> {};

// The file's bytes reach the disk before its name does: a crash right after the receiver
// reported it never leaves the name on a file shorter than sent. And its mode is the one the
// user's umask gives a new file, as any file the user makes.
TEST_P(EachTransport, AReceivedFileIsFlushedBeforeItIsNamedAndHasTheUmasksMode) {
  const fs::path file = mPlace.path() / "five.bin";
  writeRandom(file, 5u << 20, 31);
  const fs::path trace = mPlace.path() / "receive.trace";
  // (The leak checker does not run under a tracer: it is left out of the traced receiver.)
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
  std::vector<std::string> traced{
      "strace",    "-f", "-qq",          "-y", "-E",
      noLeakCheck, "-o", trace.string(), "-e", "trace=fsync,fdatasync,renameat2"};
  const auto command = args(0, "Alice", {"receive", "--yes", "--count", "1", "--timeout", "200"});
  traced.insert(traced.end(), command.begin(), command.end());
  NsChild receive = mNs->spawn(0, traced);
  const std::string alice = readyId(receive);
  ASSERT_FALSE(alice.empty());
  NsChild send = mNs->spawn(1, sendArgs(alice, GetParam(), file));
  const auto received = receive.wait(240s);
  const auto sent = send.wait(240s);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto results = named(events(received.lines), "result");
  ASSERT_EQ(1u, results.size()) << joined(received.lines);
  const std::string landed = results[0]["path"].asString();
  EXPECT_TRUE(fileBytes(file) == fileBytes(landed));

  bool renamed = false;
  EXPECT_TRUE(flushedBeforeNamed(trace, landed, &renamed)) << fileBytes(trace);
  EXPECT_TRUE(renamed) << "no rename to " << landed << " in\n" << fileBytes(trace);

  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(0, ::stat(landed.c_str(), &info));
  EXPECT_EQ(0644u & ~mask, info.st_mode & 07777u);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, EachTransport, testing::Values("network", "multipeer"));

// A file cut short on one transport (its receiver killed at about a quarter) and sent again on
// the other resumes from what the first left: only the rest crosses, counted on the receiver's
// link, and no partial file or record of one stays once it has arrived.
class AcrossTransports : public ReceivePipelineNetTest,
                         public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(AcrossTransports, AFileCutShortOnOneTransportResumesOnTheOther) {
  const auto [first, second] = GetParam();
  constexpr std::uintmax_t kFileSize = 64u << 20;
  const fs::path file = mPlace.path() / "holiday.bin";
  writeRandom(file, kFileSize, 41);
  ASSERT_NO_FATAL_FAILURE(shape(1, 160));

  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--timeout", "200"}));
  const std::string alice = readyId(receive);
  ASSERT_FALSE(alice.empty());
  NsChild send = mNs->spawn(1, sendArgs(alice, first, file));
  fs::path partial;
  testing_support::waitUntil([&] { return !(partial = partialAbove(kFileSize / 4)).empty(); },
                             testing_support::kPollLimit, {}, 2ms);
  ASSERT_FALSE(partial.empty()) << "the download did not get far";
  ::kill(receive.pid(), SIGKILL);
  receive.wait(30s);
  ::kill(send.pid(), SIGINT);
  ASSERT_TRUE(send.wait(60s).exited);
  std::error_code ec;
  const std::uintmax_t kept = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << "the partial file is gone";
  ASSERT_LT(kept, kFileSize);

  const uint64_t before = receivedOnLink(0);
  NsChild again =
      mNs->spawn(0, args(0, "Alice", {"receive", "--yes", "--count", "1", "--timeout", "200"}));
  ASSERT_EQ(alice, readyId(again));
  NsChild resend = mNs->spawn(1, sendArgs(alice, second, file));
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
  const std::vector<fs::path> left = partialLeftovers(home(0));
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(BothDirections, AcrossTransports,
                         testing::Values(std::make_pair("network", "multipeer"),
                                         std::make_pair("multipeer", "network")),
                         [](const testing::TestParamInfo<AcrossTransports::ParamType>& testCase) {
                           return std::string(testCase.param.first) + "Then" +
                                  testCase.param.second;
                         });

}  // namespace
