// The sharing commands start without the media libraries (decoders, filter graph, window and
// sound layer, OpenGL ES, MP3 encoder): with them mapped, a waiting receiver has twice the
// memory resident before it has done anything. They are opened when a file is first looked
// into (what a file holds decides its kind), and a transfer works the same either way.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

TEST_F(MediaLibrariesNetTest, AWaitingReceiverHasNoMediaLibraryAndAFileStillArrives) {
  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "120"}));
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &receiveLines, 60s)) << joined(receiveLines);
  // Whatever the start-up does in the background has had its time.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ("", mediaLibrariesMapped(receive.pid())) << "a receiver waiting for senders";

  // A video's kind and length are read from its bytes: the libraries open on that first look,
  // and the file arrives as any other.
  const fs::path file = home(1) / "outside" / "clip.bin";
  writeRandom(file, 3 << 20, 7);
  NsChild send = mNs->spawn(1, args(1, {"send", "--timeout", "60", file.string()}));
  ASSERT_TRUE(waitForEvent(receive, "result", &receiveLines, 120s)) << joined(receiveLines);
  const auto results = named(events(receiveLines), "result");
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(fileBytes(file) == fileBytes(results[0]["path"].asString()));
  EXPECT_EQ(0, send.wait(60s).exitCode);
  ::kill(receive.pid(), SIGINT);
  receive.wait(60s);
}

}  // namespace
