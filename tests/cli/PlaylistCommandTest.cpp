#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "fixtures/TempDir.h"
#include "fixtures/ToneFiles.h"

using namespace testing_support;

namespace {

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

struct PlaylistRun {
  int exitCode = -1;
  std::vector<Json::Value> events;
  std::string output;
  std::vector<Json::Value> of(const std::string& name) const {
    std::vector<Json::Value> out;
    for (const auto& e : events) {
      if (e["event"].asString() == name) out.push_back(e);
    }
    return out;
  }
};

class PlaylistCommand : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }

  // `brindlow --json playlist ARGS` on the dummy sound driver, with no session bus.
  PlaylistRun playlist(const std::string& arguments) {
    const std::string command =
        "env SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=" + at("no-bus") +
        " timeout 60 " + kBinary + " --home " + at("home") + " --json playlist " + arguments +
        " 2>/dev/null";
    PlaylistRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
      Json::Value value;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      if (reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
        run.events.push_back(value);
      }
    }
    return run;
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
  std::vector<std::string> usage;
  for (const auto& event : run.of("usage")) usage.push_back(event["name"].asString());
  EXPECT_NE(std::find(usage.begin(), usage.end(), "MusicPlayTime"), usage.end()) << run.output;
  EXPECT_NE(std::find(usage.begin(), usage.end(), "MusicPlaySUM"), usage.end()) << run.output;
}

}  // namespace
