/*
 * Runs the built brindlow program as a separate process and checks its `play` command from the
 * outside: the exit code, the JSON events on standard output and the files left behind. The clips
 * are made once with ffmpeg in a temporary folder that the tests share. Each test hands arguments
 * to play(), which turns the output into a PlayRun, and then picks events by name with of(). Tests
 * also write their own files into that folder, so a new file name must not clash with one already
 * used there.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/image/Image.h"

using namespace testing_support;

namespace {

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// The exit code stays -1 when the command could not be started or did not end by exiting.
struct PlayRun {
  int exitCode = -1;
  std::vector<Json::Value> events;
  // Keeps the order in which the events were printed. An object without an `event` member reads as
  // an empty name, so it matches none of the names the tests ask for.
  std::vector<Json::Value> of(const std::string& name) const {
    std::vector<Json::Value> out;
    for (const auto& e : events) if (e["event"].asString() == name) out.push_back(e);
    return out;
  }
};

class PlayCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string d = dir->path().string() + "/";
    // Two seconds at 25 pictures a second make 50 pictures, 0.04 s apart; the last one, number 49,
    // starts at 1.96 s.
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i "
                          "sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                          d + "bars.mp4"));
    // The gap between the first text's end (1.5 s) and the second's start (2.0 s) gives a test a
    // place to start playing after the first. The second text carries a tag and a line break to
    // show how both come out.
    writeText(dir->path() / "subs.srt",
              "1\n00:00:00,500 --> 00:00:01,500\nHello, world\n\n"
              "2\n00:00:02,000 --> 00:00:02,800\nLine one\n<b>line two</b>\n\n");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=3 -i " + d + "subs.srt -map 0 -map 1 "
                          "-c:v mpeg4 -c:s srt -metadata:s:s:0 language=eng " + d + "subs.mkv"));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string at(const std::string& name) { return (dir->path() / name).string(); }

  // Runs `brindlow --json play ARGS` offscreen, with the dummy sound driver; its standard
  // error goes to the file when one is named.
  static PlayRun play(const std::string& arguments, const std::string& errorFile = "/dev/null") {
    // The shell splits this line, so paths and arguments must hold no spaces or shell characters.
    // The home folder lies in the temporary folder, which keeps the user's own out of the run and
    // lets a test read the log. A run that hangs is ended by `timeout` after 60 s and gives its
    // exit code, 124.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 "
        "timeout 60 " +
        kBinary + " --home " + at("home") + " --json play " + arguments + " 2>" + errorFile;
    PlayRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string output;
    char buffer[4096];
    // The pipe is read to its end before pclose: a program still writing would otherwise block on
    // a full pipe or be stopped by its closing.
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(output);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
      Json::Value value;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      // Each line must be JSON by itself. A line that is not fails the running test, but the lines
      // after it are still collected.
      if (reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
        run.events.push_back(value);
      } else {
        ADD_FAILURE() << "not JSON: " << line;
      }
    }
    return run;
  }

  static TempDir* dir;
};
TempDir* PlayCommand::dir = nullptr;

// The later snapshot is asked for first, so the order of the options is not the order of the
// times. Both times fall mid-picture (0.54 / 0.04 = 13.5 and 1.02 / 0.04 = 25.5), which keeps
// rounding from tipping them into a neighbour.
TEST_F(PlayCommand, PlaysToTheEndAndSnapshotsThePictureShownAtEachTime) {
  // Times inside pictures 13 and 25 (0.04 s each), which ffmpeg gives for 0.52 and 1.0.
  const PlayRun run = play("--snapshot 1.02:" + at("one.png") + " --snapshot 0.54:" + at("half.png") +
                       " " + at("bars.mp4"));
  ASSERT_EQ(run.exitCode, 0);
  const auto opened = run.of("opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["width"].asInt(), 320);
  EXPECT_EQ(opened[0]["height"].asInt(), 240);
  EXPECT_NEAR(opened[0]["fps"].asDouble(), 25.0, 0.01);
  EXPECT_NEAR(opened[0]["duration"].asDouble(), 2.0, 0.1);
  EXPECT_EQ(opened[0]["rotation"].asInt(), 0);
  EXPECT_EQ(opened[0]["streams"]["audio"].asInt(), 1);
  const auto ended = run.of("ended");
  ASSERT_EQ(ended.size(), 1u);
  // The clock ends at the start of the last picture, 49 x 0.04 = 1.96, not at the clip's length of
  // 2 s.
  EXPECT_NEAR(ended[0]["clock"].asDouble(), 1.96, 0.01);
  ASSERT_EQ(run.of("snapshot").size(), 2u);

  // Each snapshot is the picture ffmpeg gives for that time, within a few levels.
  for (const auto& [time, name] : {std::pair{"0.52", "half"}, {"1.0", "one"}}) {
    const std::string reference = at(std::string(name) + "-reference.png");
    // With -ss after -i, ffmpeg decodes from the start and drops pictures before the time, so the
    // reference is exact and not the nearest key frame.
    ASSERT_TRUE(runFfmpeg("-i " + at("bars.mp4") + " -ss " + time + " -frames:v 1 " + reference));
    auto expected = platform::Image::decodeFile(reference);
    auto shot = platform::Image::decodeFile(at(std::string(name) + ".png"));
    ASSERT_TRUE(expected && shot) << name;
    ASSERT_EQ(shot->width(), 320);
    ASSERT_EQ(shot->height(), 240);
    double total = 0;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const auto a = shot->pixel(x, y);
        const auto b = expected->pixel(x, y);
        total += (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b)) / 3.0;
      }
    }
    EXPECT_LT(total / (320 * 240), 5.0) << name;
  }

  // A snapshot never replaces a file, and one into a folder that is not there says so; both
  // are known before anything plays.
  const struct {
    std::string file;
    std::string says;
  } refused[] = {
      {at("one.png"), "already exists (an existing file is never replaced)"},
      {at("no/such/dir/x.png"), "the folder " + at("no/such/dir") + " does not exist"},
      {at("bars.mp4") + "/x.png", at("bars.mp4") + " is not a folder"},
  };
  // The first case relies on one.png, which the run above wrote. The missing "opened" event shows
  // that the refusal comes before the clip is opened.
  for (const auto& c : refused) {
    const PlayRun again = play("--snapshot 1.0:" + c.file + " " + at("bars.mp4"));
    EXPECT_EQ(again.exitCode, 1) << c.file;
    const auto errors = again.of("error");
    ASSERT_EQ(errors.size(), 1u) << c.file;
    EXPECT_NE(errors[0]["message"].asString().find(c.says), std::string::npos)
        << errors[0]["message"].asString();
    EXPECT_TRUE(again.of("opened").empty()) << c.file;
  }
}

TEST_F(PlayCommand, SubtitlesShowAtTheirTimesFromWhereverPlayStarts) {
  const PlayRun all = play("--subtitles 0 --info " + at("subs.mkv"));
  ASSERT_EQ(all.exitCode, 0);
  const auto subtitles = all.of("subtitle");
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(subtitles[0]["text"].asString(), "Hello, world");
  EXPECT_NEAR(subtitles[0]["position"].asDouble(), 0.5, 0.05);
  EXPECT_NEAR(subtitles[0]["duration"].asDouble(), 1.0, 0.05);
  EXPECT_EQ(subtitles[1]["text"].asString(), "Line one\nline two");
  const auto info = all.of("info");
  ASSERT_EQ(info.size(), 1u);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(info[0]["info"]["subtitles"][0].asString().rfind("eng subrip", 0), 0u);

  // Starting at 1.6 s is past the first text's end at 1.5 s, so only the second may appear.
  const PlayRun later = play("--subtitles 0 --from 1.6 " + at("subs.mkv"));
  ASSERT_EQ(later.exitCode, 0);
  const auto shown = later.of("subtitle");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["text"].asString(), "Line one\nline two");

  // The clip has one subtitle stream, number 0, so 3 names none.
  const PlayRun missing = play("--subtitles 3 " + at("subs.mkv"));
  EXPECT_EQ(missing.exitCode, 1);
  ASSERT_EQ(missing.of("error").size(), 1u);
  EXPECT_EQ(missing.of("error")[0]["code"].asInt(), 3);
}

// A damaged file makes FFmpeg talk: what it says goes to the log, never to the terminal.
TEST_F(PlayCommand, FFmpegsOwnLogGoesToTheLogNotTheTerminal) {
  std::string bytes = readText(dir->path() / "bars.mp4");
  ASSERT_GT(bytes.size(), 20000u);
  // The damage lies in the middle, leaving the start and end of the file whole so that it still
  // opens. The size check above keeps the loop inside the string: with 20001 bytes it covers 6667
  // to 12666.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 6000; ++i) bytes[i] = '\x55';
  writeText(dir->path() / "damaged.mp4", bytes);
  const std::filesystem::path log = dir->path() / "home/Library/Caches/brindlow.log";
  // Runs share this home folder, so an older log is removed first; what is found later was written
  // by this run.
  std::filesystem::remove(log);
  const PlayRun run = play(at("damaged.mp4"), at("damaged.stderr"));
  EXPECT_FALSE(run.of("opened").empty());
  const std::string terminal = readText(dir->path() / "damaged.stderr");
  // FFmpeg starts its log lines with a component name and an address, as in "[h264 @ 0x...]", and
  // this looks for that shape.
  EXPECT_EQ(terminal.find(" @ 0x"), std::string::npos) << terminal;
  EXPECT_NE(readText(log).find("ffmpeg"), std::string::npos) << readText(log);
}

TEST_F(PlayCommand, AFileThatDoesNotOpenEndsWithItsCodeAndMessage) {
  writeText(dir->path() / "broken.mp4", std::string(2000, 'x'));
  // The playlist points to a clip that does play, so the refusal concerns the playlist itself and
  // not its entry.
  writeText(dir->path() / "list.m3u8", "#EXTM3U\n#EXTINF:2,\n" + at("bars.mp4") + "\n");
  for (const char* name : {"broken.mp4", "list.m3u8", "missing.mp4"}) {
    const PlayRun run = play(at(name));
    EXPECT_EQ(run.exitCode, 1) << name;
    const auto errors = run.of("error");
    ASSERT_EQ(errors.size(), 1u) << name;
    EXPECT_EQ(errors[0]["code"].asInt(), 1) << name;
    EXPECT_EQ(errors[0]["message"].asString(), "Unable to open file") << name;
    EXPECT_TRUE(run.of("opened").empty());
  }
}

}  // namespace
