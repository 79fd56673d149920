// The headless commands leave the media libraries (decoders, filter graph, window and sound
// layer, OpenGL ES, MP3 encoder) unmapped unless they decode, draw or play: with them mapped,
// a receiver or sender has twice the memory resident before it has done anything.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
using brindlow::test::waitForEvent;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// The media libraries a process has mapped, from its map of memory ("" when it has none).
std::string mediaLibrariesMapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_TRUE(maps.good()) << "process " << pid << " has ended";
  std::string found;
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* library :
         {"libavcodec.so", "libavformat.so", "libavfilter.so", "libavutil.so", "libswscale.so",
          "libswresample.so", "libSDL2-2.0.so", "libGLESv2.so", "libmp3lame.so"}) {
      if (line.find(library) != std::string::npos && found.find(library) == std::string::npos) {
        found += std::string(library) + " ";
      }
    }
  }
  return found;
}

class MediaLibrariesNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{
        kBinary, "--home", home(i).string(), "--name", i == 0 ? "Alice" : "Bob", "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
};

TEST_F(MediaLibrariesNetTest, AFileSentAndReceivedLoadsNoMediaLibrary) {
  const fs::path file = home(1) / "outside" / "plain.bin";
  writeRandom(file, 3 << 20, 7);
  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "120"}));
  NsChild send = mNs->spawn(1, args(1, {"send", "--timeout", "60", file.string()}));
  std::vector<std::string> sendLines;
  ASSERT_TRUE(waitForEvent(send, "connected", &sendLines, 60s)) << joined(sendLines);
  // Started, found its peer and offered: the sender's whole start-up is behind it.
  EXPECT_EQ("", mediaLibrariesMapped(send.pid())) << "the sender";
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "result", &receiveLines, 120s)) << joined(receiveLines);
  // Received, stored and recorded: what a receiver does for a file that is no media.
  EXPECT_EQ("", mediaLibrariesMapped(receive.pid())) << "the receiver";
  const auto results = named(events(receiveLines), "result");
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));
  ::kill(receive.pid(), SIGINT);
  EXPECT_EQ(0, send.wait(60s).exitCode);
  receive.wait(60s);
}

}  // namespace
