#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/value.h>

#include "fixtures/CommandRun.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneFiles.h"

using namespace testing_support;

namespace {

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

using PlaylistRun = CommandRun;

class PlaylistCommand : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }

  // `brindlow --json playlist ARGS` on the dummy sound driver, with no session bus.
  PlaylistRun playlist(const std::string& arguments) {
    const std::string command =
        "env SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=" + at("no-bus") +
        " timeout 60 " + kBinary + " --home " + at("home") + " --json playlist " + arguments +
        " 2>/dev/null";
    return runCommand(command);
  }

  TempDir dir;
};

// Mode list plays the files in order, skips one that cannot be opened after 2 s, and ends
// after the last.
TEST_F(PlaylistCommand, ListModeSkipsABadFileAndEndsAfterTheLast) {
  writeToneWav(at("one.wav"), 440, 0.3, 8000, 1);
  writeText(at("broken.mp3"), "not a song");
  writeToneWav(at("two.wav"), 660, 0.3, 8000, 1);
  const PlaylistRun run =
      playlist("--mode list " + at("one.wav") + " " + at("broken.mp3") + " " + at("two.wav"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto loads = run.of("load");
  ASSERT_GE(loads.size(), 2u) << run.output;
  EXPECT_EQ(loads[0]["file"].asString(), at("one.wav"));
  EXPECT_FALSE(loads[0]["title"].asString().empty());
  EXPECT_NEAR(loads[0]["duration"].asDouble(), 0.3, 0.01);
  EXPECT_EQ(loads.back()["file"].asString(), at("two.wav"));
  const auto errors = run.of("error");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_EQ(errors[0]["file"].asString(), at("broken.mp3"));
  EXPECT_FALSE(errors[0]["message"].asString().empty());
  const auto playing = run.of("playing");
  ASSERT_GE(playing.size(), 2u);
  EXPECT_TRUE(playing.front()["playing"].asBool());
  EXPECT_FALSE(playing.back()["playing"].asBool());
  // The usage events go to the usage log, not to the output.
  EXPECT_TRUE(run.of("usage").empty()) << run.output;
  const std::string usage = readText(dir.path() / "home/Library/usage-events.log");
  EXPECT_NE(usage.find("MusicPlayTime"), std::string::npos) << usage;
  EXPECT_NE(usage.find("MusicPlaySUM"), std::string::npos) << usage;
}

// A list in which nothing can be played ends with code 1 instead of trying for ever, in every
// mode; so does a last song of mode list that fails after others played, with code 0.
TEST_F(PlaylistCommand, AListOfOnlyUnplayableFilesEndsWithCodeOne) {
  writeText(at("a.mp3"), "not a song");
  writeText(at("b.mp3"), "nor this");
  writeToneWav(at("good.wav"), 440, 0.2, 8000, 1);
  const struct {
    std::string arguments;
    int code;
    std::size_t errors;
  } cases[] = {
      {"--mode list " + at("a.mp3") + " " + at("b.mp3"), 1, 2},
      {"--mode cycle " + at("a.mp3") + " " + at("b.mp3"), 1, 2},
      {"--mode single " + at("a.mp3") + " " + at("b.mp3"), 1, 1},
      {"--mode list " + at("a.mp3"), 1, 1},
      {"--mode list " + at("good.wav") + " " + at("b.mp3"), 0, 1},
  };
  for (const auto& c : cases) {
    const PlaylistRun run = playlist(c.arguments);
    EXPECT_EQ(run.exitCode, c.code) << c.arguments << "\n" << run.output;
    EXPECT_EQ(run.of("error").size(), c.errors + (c.code != 0 ? 1 : 0)) << c.arguments << "\n"
                                                                        << run.output;
  }
}

}  // namespace
