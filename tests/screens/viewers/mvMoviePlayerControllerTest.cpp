// The video player screen over clips the tests make: its display laid out from the window,
// the decoder's progress shown, taps and double taps, the failure alert, resume positions,
// leaving the active state, a song with its cover, the entry from BWUtils, and PNG renders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/foundation/utils/BWUtils.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "app/shell/BWAppDelegate.h"
#include "app/ui/ShellTestSupport.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "fixtures/ProcessMemory.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/dynload/FFmpegLibrary.h"
#include "platform/notify/NotificationCenter.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using testing_support::runFfmpeg;

fs::path pngDir() {
  auto dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "viewers";
  fs::create_directories(dir);
  return dir;
}

// The clips of the whole suite, made once: colour bars without sound (8 s, so that a
// position in the middle is far from both ends), and a song with a cover picture.
class Clips {
 public:
  Clips() {
    const std::string d = dir.path().string() + "/";
    ok =
        runFfmpeg("-f lavfi -i smptebars=s=320x240:r=25:d=8 -c:v mpeg4 -q:v 3 -g 25 " + d +
                  "bars.mp4") &&
        runFfmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame " + d + "tone.mp3") &&
        platform::Image::solid(60, 40, {200, 40, 40, 255}).saveJpeg(dir.path() / "cover.jpg", 90) &&
        runFfmpeg("-i " + d + "tone.mp3 -i " + d + "cover.jpg -map 0 -map 1 -c copy " +
                  "-id3v2_version 3 " + d + "song.mp3");
    testing_support::writeText(dir.path() / "garbage.mp4", "this is no movie at all");
    // Files as peers may send them: empty, cut midway, a play list under a video's name, ten
    // hours long, a name with a colon and bytes that are no UTF-8, and one written as a
    // stream, whose container does not know its duration.
    testing_support::writeText(dir.path() / "empty.mp4", "");
    ok = ok && runFfmpeg(
                   "-f lavfi -i smptebars=s=320x240:r=25:d=8 -c:v mpeg4 -q:v 3 -g 25 "
                   "-movflags +faststart " +
                   d + "cut.mp4");
    if (ok) fs::resize_file(dir.path() / "cut.mp4", fs::file_size(dir.path() / "cut.mp4") / 2);
    testing_support::writeText(
        dir.path() / "list.mp4",
        "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + d + "bars.mp4\n#EXT-X-ENDLIST\n");
    ok = ok && runFfmpeg("-f lavfi -i color=c=blue:s=32x32:r=1:d=36000 -c:v mpeg4 -g 600 " + d +
                         "long.mp4");

    if (ok) fs::copy_file(dir.path() / "bars.mp4", dir.path() / "odd: name \xff\xfe.mp4");
    ok = ok && std::system(("ffmpeg -nostdin -v error -f lavfi -i smptebars=s=160x120:r=25:d=4 "
                            "-c:v mpeg4 -f matroska pipe:1 > " +
                            d + "stream.mkv")
                               .c_str()) == 0;
  }
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
  testing_support::TempDir dir;
  bool ok = false;
};

class VideoScreen : public shell_test::ShellUiTest,
                    public ::testing::WithParamInterface<ui::ScreenSpec> {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    clips = new Clips();
  }
  static void TearDownTestSuite() {
    delete clips;
    clips = nullptr;
  }
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(clips->ok);
    root = std::make_shared<ui::ViewController>();
    ui.setRoot(root);
    ui.settle();
  }
  void TearDown() override {
    // A player a test left open stops here, as its close stops it, not later when the
    // window drops it.
    ui.closePresented();
    ui.setRoot(nullptr);
    ui.settle();
    shell_test::ShellUiTest::TearDown();
  }

  // The player for the file presented as the application presents it (the process's audio
  // output: one output per process, as in the application).
  std::shared_ptr<mvMoviePlayerController> open(const std::string& path,
                                                const mvMovieParameters& parameters = {}) {
    auto screen = mvMoviePlayerController::movieViewControllerWithContentPathParameters(
        path, parameters, mvMoviePlayer::Options{ui.sharedDispatcher(), nullptr, {}});
    root->presentViewController(screen, false);
    return screen;
  }

  // Runs the virtual clock (and the real threads of the decoder) until `done` holds.
  bool runUntil(const std::function<bool()>& done) {
    return testing_support::waitUntil(
        done, testing_support::kPollLimit, [this] { ui.advance(0.02); },
        std::chrono::milliseconds(1));
  }

  ui::Rect frameOf(const std::string& outlet) const {
    auto* v = ui.find(outlet);
    return v ? v->frame() : ui::Rect{-1, -1, -1, -1};
  }
  bool shown(const std::string& outlet) const {
    auto* v = ui.find(outlet);
    return v && !v->hidden();
  }
  std::vector<ui::BarItemKind> bottomKinds() const {
    std::vector<ui::BarItemKind> kinds;
    if (auto* bar = ui.findAs<ui::Toolbar>("bottomBar")) {
      for (const auto& item : bar->items()) kinds.push_back(item->kind);
    }
    return kinds;
  }
  bool render(const std::string& name) {
    return ui.renderPng(pngDir() / ("video-" + name + ".png"));
  }

  static Clips* clips;
  shell_test::ShellUi ui{GetParam()};
  std::shared_ptr<ui::ViewController> root;
};
Clips* VideoScreen::clips = nullptr;

std::string sizeName(const ui::ScreenSpec& s) {
  return std::to_string(int(s.width)) + "x" + std::to_string(int(s.height));
}

TEST_P(VideoScreen, TheDisplayIsLaidOutFromTheWindowAndFollowsTheDecoder) {
  const double W = GetParam().width, H = GetParam().height;
  auto screen = open(clips->at("bars.mp4"));
  ui.settle();
  EXPECT_EQ(frameOf("topBar"), (ui::Rect{0, 0, W, 50}));
  EXPECT_EQ(frameOf("topHUD"), (ui::Rect{0, 0, W - 60, 50}));
  EXPECT_EQ(frameOf("doneButton"), (ui::Rect{0, 1, 50, 50}));
  EXPECT_EQ(frameOf("progressLabel"), (ui::Rect{46, 1, 50, 50}));
  EXPECT_EQ(frameOf("progressSlider"), (ui::Rect{100, 2, W - 197, 50}));
  EXPECT_EQ(frameOf("leftLabel"), (ui::Rect{W - 92, 1, 60, 50}));
  EXPECT_EQ(frameOf("bottomBar"), (ui::Rect{0, H - 50, W, 50}));
  EXPECT_TRUE(shown("openInButton"));
  EXPECT_EQ(ui.findByText("OK"), ui.find("doneButton"));

  ASSERT_TRUE(runUntil([&] { return screen->player()->playing() && shown("progressSlider"); }));
  EXPECT_TRUE(shown("progressLabel"));
  EXPECT_TRUE(shown("leftLabel"));
  using K = ui::BarItemKind;
  EXPECT_EQ(bottomKinds(), (std::vector<K>{K::FlexibleSpace, K::Rewind, K::FixedSpace, K::Pause,
                                           K::FixedSpace, K::FastForward, K::FlexibleSpace}));
  // The play item sits in the middle of the bar, 50 wide.
  const ui::Rect pause = frameOf("pauseBtn");
  EXPECT_EQ(pause.size.width, 50);
  EXPECT_NEAR(pause.midX(), W / 2, 0.5);

  // The display follows the clock: the labels and the slider move on.
  ASSERT_TRUE(runUntil([&] { return screen->player()->moviePosition() > 1.2f; }));
  ui.advance(0.2);
  auto* elapsed = ui.findAs<ui::Label>("progressLabel");
  auto* left = ui.findAs<ui::Label>("leftLabel");
  ASSERT_TRUE(elapsed && left);
  EXPECT_EQ(elapsed->text(), "0:01");
  EXPECT_EQ(left->text(), "-0:06");
  const float value = ui.findAs<ui::Slider>("progressSlider")->value();
  EXPECT_GT(value, 0.1f);
  EXPECT_LT(value, 0.3f);
  // The picture comes at the size it is drawn at: the window's width, in pixels.
  auto* picture = ui.findAs<ui::ImageView>("imageView");
  ASSERT_TRUE(picture && picture->image());
  EXPECT_EQ(picture->image()->image().width(), int(W * GetParam().scale));
  ASSERT_TRUE(render("playing-hud-" + sizeName(GetParam())));

  ASSERT_TRUE(ui.tap("pauseBtn"));
  EXPECT_FALSE(screen->player()->playing());
  EXPECT_EQ(bottomKinds()[3], K::Play);
  screen->showHUD(false);
  ui.advance(0.3);
  ASSERT_TRUE(render("paused-no-hud-" + sizeName(GetParam())));
}

TEST_P(VideoScreen, ATapTogglesTheDisplayAndTheIdleTimerADoubleTapSwitchesFitAndFill) {
  auto screen = open(clips->at("bars.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
  auto* picture = ui.findAs<ui::ImageView>("imageView");
  ASSERT_TRUE(picture);
  EXPECT_FALSE(screen->hiddenHUD());
  EXPECT_FALSE(ui.app().idleTimerDisabled());

  ui.tapAt({GetParam().width / 2, GetParam().height / 2});
  ui.advance(0.6);  // past the double tap's wait, and the fade
  EXPECT_TRUE(screen->hiddenHUD());
  EXPECT_TRUE(ui.app().idleTimerDisabled());
  EXPECT_EQ(ui.find("bottomBar")->alpha(), 0);

  EXPECT_EQ(picture->contentMode(), ui::ContentMode::AspectFit);
  ASSERT_TRUE(ui.doubleTap(picture));
  ui.advance(0.6);
  EXPECT_EQ(picture->contentMode(), ui::ContentMode::AspectFill);
  EXPECT_TRUE(screen->hiddenHUD()) << "a double tap is no single tap";

  ui.tapAt({GetParam().width / 2, GetParam().height / 2});
  ui.advance(0.6);
  EXPECT_FALSE(screen->hiddenHUD());
  EXPECT_FALSE(ui.app().idleTimerDisabled());
  EXPECT_EQ(ui.find("bottomBar")->alpha(), 1);
}

TEST_P(VideoScreen, AFileThatDoesNotOpenShowsTheFailureAndPlaysNothing) {
  auto screen = open(clips->at("garbage.mp4"));
  ASSERT_TRUE(runUntil([&] { return !ui.alerts().empty(); }));
  auto alert = ui.alerts().front();
  EXPECT_EQ(alert->title(), "Failure");
  EXPECT_FALSE(alert->message().empty());
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "Close");
  EXPECT_FALSE(shown("progressSlider"));
  EXPECT_FALSE(shown("progressLabel"));
  EXPECT_FALSE(shown("leftLabel"));
  EXPECT_FALSE(screen->player()->playing());
  EXPECT_FALSE(ui.findAs<ui::ActivityIndicator>("activityIndicatorView")->isAnimating());
  ASSERT_TRUE(render("failure-" + sizeName(GetParam())));
  EXPECT_TRUE(ui.pressAlertButton("Close"));
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(0.5);
  EXPECT_EQ(ui.presented(), nullptr);
}

TEST_P(VideoScreen, LeavingMidFileResumesThereAndLeavingAtTheStartForgetsIt) {
  const std::string path = clips->at("bars.mp4");
  {
    auto screen = open(path);
    ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
    ASSERT_TRUE(ui.tap("fforwardBtn"));
    ASSERT_TRUE(runUntil(
        [&] { return screen->player()->playing() && screen->player()->moviePosition() >= 4.0f; }));
    ASSERT_TRUE(ui.tap("doneButton"));
    ui.advance(0.5);
  }
  EXPECT_EQ(ui.presented(), nullptr);
  auto saved = mvMoviePlayer::savedPosition(path);
  ASSERT_TRUE(saved);
  EXPECT_GE(*saved, 4.0f);
  {
    auto screen = open(path);
    ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
    ASSERT_TRUE(runUntil([&] { return screen->player()->moviePosition() > 0; }));
    EXPECT_GE(screen->player()->moviePosition(), *saved - 0.5f) << "resumed in play mode";
    // Back to the start, paused: leaving there forgets the file.
    ASSERT_TRUE(ui.tap("pauseBtn"));
    screen->player()->setMoviePosition(0);
    ASSERT_TRUE(runUntil([&] { return screen->player()->moviePosition() == 0; }));
    ui.advance(0.3);
    ASSERT_TRUE(ui.tap("doneButton"));
    ui.advance(0.5);
  }
  EXPECT_FALSE(mvMoviePlayer::savedPosition(path));
}

TEST_P(VideoScreen, PlayAtTheEndStartsOver) {
  auto screen = open(clips->at("bars.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
  ASSERT_TRUE(ui.tap("fforwardBtn"));
  ASSERT_TRUE(runUntil([&] {
    return !screen->player()->playing() && screen->player()->moviePosition() > 7.5f &&
           shown("playBtn");
  }));
  EXPECT_EQ(ui.findAs<ui::Label>("leftLabel")->text(), "0:00");
  ASSERT_TRUE(ui.tap("playBtn"));
  ASSERT_TRUE(runUntil(
      [&] { return screen->player()->playing() && screen->player()->moviePosition() > 0.2f; }));
  EXPECT_LT(screen->player()->moviePosition(), 3.0f);
}

// The first warning while playing gives up the buffer and plays on; the second closes the
// decoder and says so. One while paused closes the decoder, and play then says so too.
TEST_P(VideoScreen, MemoryWarningsFirstShrinkTheBufferThenEndPlaying) {
  {
    auto screen = open(clips->at("bars.mp4"));
    ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
    ui.app().memoryWarning();
    EXPECT_EQ(screen->player()->maxBufferedDuration(), 0.0f);
    ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
    EXPECT_TRUE(ui.alerts().empty());
    ui.app().memoryWarning();
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts()[0]->title(), "Failure");
    EXPECT_EQ(ui.alerts()[0]->message(), "Out of memory");
    EXPECT_EQ(ui.alerts()[0]->actions().at(0).title, "Close");
    EXPECT_TRUE(ui.pressAlertButton("Close"));
    ASSERT_TRUE(ui.tap("doneButton"));
    ui.advance(0.5);
  }
  auto screen = open(clips->at("bars.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
  ASSERT_TRUE(ui.tap("pauseBtn"));
  ui.app().memoryWarning();
  ui.settle();
  EXPECT_TRUE(ui.alerts().empty());
  ASSERT_TRUE(ui.tap("playBtn"));
  EXPECT_FALSE(screen->player()->playing());
  ASSERT_EQ(ui.alerts().size(), 1u);
  EXPECT_EQ(ui.alerts()[0]->message(), "Out of memory");
}

TEST_P(VideoScreen, LeavingTheActiveStatePausesAndShowsTheDisplay) {
  auto screen = open(clips->at("bars.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
  screen->showHUD(false);
  // The name the application delegate posts: the screen observes the same.
  platform::notify::NotificationCenter::defaultCenter().post(BWAppDelegate::kWillResignActive);
  EXPECT_FALSE(screen->player()->playing());
  EXPECT_FALSE(screen->hiddenHUD());
  EXPECT_FALSE(ui.app().idleTimerDisabled());
}

TEST_P(VideoScreen, ASongShowsItsCoverCentredWithoutGestures) {
  auto screen = open(clips->at("song.mp3"));
  const bool covered = runUntil([&] {
    auto* picture = ui.findAs<ui::ImageView>("imageView");
    return picture && picture->image();
  });
  ASSERT_TRUE(covered);
  auto* picture = ui.findAs<ui::ImageView>("imageView");
  EXPECT_EQ(picture->contentMode(), ui::ContentMode::Center);
  EXPECT_EQ(picture->image()->image().width(), 60);
  EXPECT_EQ(screen->player()->minBufferedDuration(), 20.0f);
  ui.tapAt({GetParam().width / 2, GetParam().height / 2});
  ui.advance(0.6);
  EXPECT_FALSE(screen->hiddenHUD()) << "no tap gestures without a picture";
  ASSERT_TRUE(render("song-cover-" + sizeName(GetParam())));
}

TEST_P(VideoScreen, ClosingWhilePlayingFreesTheScreenAndItsPlayer) {
  std::weak_ptr<mvMoviePlayerController> weakScreen;
  std::weak_ptr<mvMoviePlayer> weakPlayer;
  {
    auto screen = open(clips->at("bars.mp4"));
    ASSERT_TRUE(runUntil([&] { return screen->player()->playing(); }));
    weakScreen = screen;
    weakPlayer = screen->player();
  }
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(1);
  ui.settle();
  EXPECT_TRUE(weakScreen.expired());
  EXPECT_TRUE(runUntil([&] { return weakPlayer.expired(); }));
}

// Files as peers send them: what cannot be opened gets the alert and nothing else; what can
// plays as far as it goes and pauses there. Never a crash.
TEST_P(VideoScreen, BadFilesGiveTheAlertOrPlayWhatTheyHold) {
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {
      {"empty.mp4", false},
      {"list.mp4", false},
      {"garbage.mp4", false},
      {"cut.mp4", true},
      {"odd: name \xff\xfe.mp4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = open(clips->at(c.name));
    ASSERT_TRUE(runUntil([&] { return !ui.alerts().empty() || screen->player()->playing(); }));
    if (!c.opens) {
      EXPECT_EQ(ui.alerts().front()->title(), "Failure");
      EXPECT_FALSE(shown("progressSlider"));
      EXPECT_FALSE(screen->player()->playing());
      EXPECT_TRUE(ui.pressAlertButton("Close"));
    } else {
      EXPECT_TRUE(ui.alerts().empty());
      EXPECT_TRUE(shown("progressSlider"));
      // It plays to where the file ends (the cut) and pauses there, the bar offering play.
      ASSERT_TRUE(runUntil([&] { return !screen->player()->playing(); }));
      EXPECT_TRUE(shown("playBtn"));
      EXPECT_LE(screen->player()->moviePosition(), 8.0f);
    }
    ASSERT_TRUE(ui.tap("doneButton"));
    ui.advance(0.5);
    ASSERT_EQ(ui.presented(), nullptr);
  }
}

// Ten hours: the times take their hours, and a seek near the end lands there.
TEST_P(VideoScreen, TenHoursShowHoursAndSeekToTheEnd) {
  auto screen = open(clips->at("long.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing() && shown("progressSlider"); }));
  ui.advance(0.2);
  const std::string left = ui.findAs<ui::Label>("leftLabel")->text();
  EXPECT_TRUE(left == "-10:00:00" || left.rfind("-9:59:", 0) == 0) << left;
  // Texts with hours take their room from the slider: none runs under "OK" or the open-in
  // item, and the slider lies between the two times.
  auto timesStayClear = [&] {
    auto inWindow = [&](const char* outlet) {
      auto* v = ui.find(outlet);
      return v ? v->convertRectToView(v->bounds(), nullptr) : ui::Rect{};
    };
    auto textWidth = [&](const char* outlet) {
      return ui.findAs<ui::Label>(outlet)->sizeThatFits({1e6, 50}).width;
    };
    const ui::Rect elapsed = inWindow("progressLabel"), slider = inWindow("progressSlider"),
                   remaining = inWindow("leftLabel"), openIn = inWindow("openInButton");
    EXPECT_GE(elapsed.minX(), 46);
    EXPECT_LE(textWidth("progressLabel"), elapsed.size.width) << "right-aligned, from its start";
    EXPECT_GE(slider.minX(), elapsed.maxX());
    EXPECT_LE(slider.maxX(), remaining.minX());
    EXPECT_LE(remaining.minX() + textWidth("leftLabel"), openIn.minX())
        << ui.findAs<ui::Label>("leftLabel")->text();
  };
  timesStayClear();
  ASSERT_TRUE(render("ten-hours-" + sizeName(GetParam())));
  screen->player()->setMoviePosition(35990);
  ASSERT_TRUE(runUntil([&] { return screen->player()->moviePosition() > 35980; }));
  ui.advance(0.2);
  EXPECT_EQ(ui.findAs<ui::Label>("progressLabel")->text().rfind("9:59:", 0), 0u);
  timesStayClear();
  ASSERT_TRUE(render("ten-hours-end-" + sizeName(GetParam())));
  // Left at the start, the file is forgotten: the next size starts from the beginning too.
  ASSERT_TRUE(ui.tap("pauseBtn"));
  screen->player()->setMoviePosition(0);
  ASSERT_TRUE(runUntil([&] { return screen->player()->moviePosition() == 0; }));
  ui.advance(0.3);
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(0.5);
  EXPECT_FALSE(mvMoviePlayer::savedPosition(clips->at("long.mp4")));
}

// A duration the container does not know: "∞" in its larger font, the remaining time's place
// 40 to the right and 40 narrower, the slider 40 wider and doing nothing.
TEST_P(VideoScreen, AnUnknownDurationShowsInfinityAndAWiderSliderThatDoesNothing) {
  const double W = GetParam().width;
  auto screen = open(clips->at("stream.mkv"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing() && shown("progressSlider"); }));
  ui.advance(0.5);
  auto* left = ui.findAs<ui::Label>("leftLabel");
  EXPECT_EQ(left->text(), "\u221E");
  EXPECT_EQ(left->style().font.size, 14);
  EXPECT_EQ(frameOf("leftLabel"), (ui::Rect{W - 52, 1, 20, 50}));
  EXPECT_EQ(frameOf("progressSlider"), (ui::Rect{100, 2, W - 157, 50}));
  auto* slider = ui.findAs<ui::Slider>("progressSlider");
  EXPECT_EQ(slider->value(), 0.0f) << "no fraction of an unknown whole";
  ASSERT_TRUE(render("unknown-duration-" + sizeName(GetParam())));
  const float before = screen->player()->moviePosition();
  slider->setValue(0.9f);
  slider->sendActions(ui::ValueChanged);
  ui.advance(0.3);
  EXPECT_LT(screen->player()->moviePosition(), before + 2) << "the slider seeks nowhere";
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoScreen,
                         ::testing::Values(ui::ScreenSpec::phone(), ui::ScreenSpec::phone47()),
                         [](const auto& spec) { return sizeName(spec.param); });

// The tablet's size and a desktop window: the same display from the window's bounds, drawn
// playing with and without the display, and with the failure alert.
class VideoScreenLarge : public VideoScreen {};

TEST_P(VideoScreenLarge, TheDisplayFollowsALargerWindow) {
  const double W = GetParam().width, H = GetParam().height;
  auto screen = open(clips->at("bars.mp4"));
  ASSERT_TRUE(runUntil([&] { return screen->player()->playing() && shown("progressSlider"); }));
  ui.advance(0.5);
  EXPECT_EQ(frameOf("topBar"), (ui::Rect{0, 0, W, 50}));
  EXPECT_EQ(frameOf("progressSlider"), (ui::Rect{100, 2, W - 197, 50}));
  EXPECT_EQ(frameOf("leftLabel"), (ui::Rect{W - 92, 1, 60, 50}));
  EXPECT_EQ(frameOf("bottomBar"), (ui::Rect{0, H - 50, W, 50}));
  EXPECT_EQ(frameOf("imageView"), (ui::Rect{0, 0, W, H}));
  ASSERT_TRUE(render("playing-hud-" + sizeName(GetParam())));
  screen->showHUD(false);
  ui.advance(0.3);
  ASSERT_TRUE(render("playing-no-hud-" + sizeName(GetParam())));
  screen->showHUD(true);
  ui.advance(0.3);
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(0.5);
  auto failed = open(clips->at("garbage.mp4"));
  ASSERT_TRUE(runUntil([&] { return !ui.alerts().empty(); }));
  ui.advance(0.5);
  ASSERT_TRUE(render("failure-" + sizeName(GetParam())));
  EXPECT_TRUE(ui.pressAlertButton("Close"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoScreenLarge,
                         ::testing::Values(ui::ScreenSpec::tabletScreen(),
                                           ui::ScreenSpec::desktop(1024, 700, 1)),
                         [](const auto& spec) { return sizeName(spec.param); });

// Pictures come from the decoder at the size they are drawn at in the window (in pixels), not at
// their own, and the window shows them there pixel for pixel: in a 640 x 360 window a 1280 x 720
// clip comes at 640 x 360 whether fitted or filled, and a 320 x 240 one at 480 x 360 fitted, in
// the middle between black bands, and at 640 x 480 once a double tap has it fill the window.
TEST(VideoPictureSize, PicturesComeAtTheSizeTheyAreDrawnAt) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  testing_support::TempDir dir;
  struct Case {
    const char* size;
    int fitWidth, fitHeight, fillWidth, fillHeight;
  } cases[] = {
      {"1280x720", 640, 360, 640, 360},
      {"320x240", 480, 360, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string clip = (dir.path() / (std::string(c.size) + ".mp4")).string();
    ASSERT_TRUE(runFfmpeg("-f lavfi -i smptebars=s=" + std::string(c.size) +
                          ":r=25:d=4 -c:v mpeg4 -q:v 5 " + clip));
    shell_test::ShellUi ui{ui::ScreenSpec::desktop(640, 360, 1)};
    auto root = std::make_shared<ui::ViewController>();
    ui.setRoot(root);
    ui.settle();
    // A short queue: the pictures of the new size come soon after the double tap.
    auto screen = mvMoviePlayerController::movieViewControllerWithContentPathParameters(
        clip,
        {{mvMovieParameterMinBufferedDuration, 0.2}, {mvMovieParameterMaxBufferedDuration, 0.4}},
        mvMoviePlayer::Options{ui.sharedDispatcher(), nullptr, {}});
    root->presentViewController(screen, false);
    auto picture = [&]() -> const platform::Image* {
      auto* view = ui.findAs<ui::ImageView>("imageView");
      return view && view->image() ? &view->image()->image() : nullptr;
    };
    auto runUntil = [&](const std::function<bool()>& done) {
      return testing_support::waitUntil(
          done, testing_support::kPollLimit, [&] { ui.advance(0.02); },
          std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(runUntil([&] { return picture() && screen->player()->moviePosition() > 0.5f; }));
    EXPECT_EQ(picture()->width(), c.fitWidth);
    EXPECT_EQ(picture()->height(), c.fitHeight);
    // The grey bar on the left and the blue one on the right, at the top.
    const auto left = picture()->pixel(5, 20), right = picture()->pixel(c.fitWidth - 5, 20);
    EXPECT_GT(left.r, 150);
    EXPECT_GT(left.b, 150);
    EXPECT_LT(right.r, 60);
    EXPECT_GT(right.b, 150);
    // Drawn in the middle of the window, its edges on whole pixels: black beside them.
    ui.renderer().render();
    const int x0 = (640 - c.fitWidth) / 2, x1 = x0 + c.fitWidth - 1;
    const auto red = [&](int x) { return (ui.renderer().pixel(x, 150) >> 16) & 0xff; };
    EXPECT_GT(red(x0), 150u) << "grey at the left edge";
    EXPECT_LT(red(x1), 60u) << "blue at the right edge";
    if (x0 > 0) {
      EXPECT_EQ(ui.renderer().pixel(x0 - 1, 150) & 0xffffff, 0u) << "black beside it";
      EXPECT_EQ(ui.renderer().pixel(x1 + 1, 150) & 0xffffff, 0u);
    }
    ASSERT_TRUE(ui.doubleTap(ui.findAs<ui::ImageView>("imageView")));
    ASSERT_TRUE(runUntil([&] {
      return picture() && picture()->width() == c.fillWidth && picture()->height() == c.fillHeight;
    }));
    ui.closePresented();
    ui.setRoot(nullptr);
    ui.settle();
  }
}

// Closing the player gives back what it took, three times over: the decoder goes (its threads
// end with it), the audio output closes rather than playing silence on, and the process's
// resident memory comes back within 50 MiB of what it was before the first opening, though each
// play filled the picture queue (64 MiB of 720p pictures) and the decoder's own.
TEST(VideoClosing, ClosingThePlayerGivesBackTheAudioOutputAndTheMemory) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  testing_support::TempDir dir;
  const std::string clip = (dir.path() / "hd.mp4").string();
  ASSERT_TRUE(runFfmpeg(
      "-f lavfi -i testsrc2=s=1280x720:r=25:d=4 -f lavfi -i sine=frequency=440:duration=4 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
      clip));
  shell_test::ShellUi ui{ui::ScreenSpec::desktop(1280, 720, 1)};
  auto root = std::make_shared<ui::ViewController>();
  ui.setRoot(root);
  ui.settle();
  auto runUntil = [&](const std::function<bool()>& done) {
    return testing_support::waitUntil(
        done, testing_support::kPollLimit, [&] { ui.advance(0.02); }, std::chrono::milliseconds(1));
  };
  auto& output = static_cast<mvAudioManagerImpl&>(mvAudioManager::audioManager());
  // The media libraries are loaded already, as the file screens' media probes load them
  // before any player opens: their code, mapped once for the process (some 30 MiB), is not
  // memory a player holds.
  (void)platform::dynload::ffmpeg();
  const long before = testing_support::residentKiB();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::weak_ptr<mvMovieDecoder> decoder;
    {
      auto screen = mvMoviePlayerController::movieViewControllerWithContentPathParameters(
          clip, {}, mvMoviePlayer::Options{ui.sharedDispatcher(), nullptr, {}});
      root->presentViewController(screen, false);
      // Playing with its picture queue full: what a player takes, it has taken.
      ASSERT_TRUE(runUntil([&] {
        return screen->player()->playing() &&
               screen->player()->peakBufferedBytes() + (size_t{4} << 20) >=
                   mvMoviePlayer::kMaxBufferedBytes;
      }));
      EXPECT_TRUE(output.activated());
      decoder = screen->player()->decoder();
    }
    ASSERT_TRUE(ui.tap("doneButton"));
    ASSERT_TRUE(runUntil([&] { return ui.presented() == nullptr && decoder.expired(); }));
    EXPECT_FALSE(output.activated()) << "the audio output closed with the player";
  }
  const long grown = testing_support::residentKiB() - before;
  EXPECT_LE(grown, 50 * 1024) << "KiB more resident after three plays than before the first";
  ui.setRoot(nullptr);
  ui.settle();
}

// The entry the file screens use: the parameters of the file's kind, the player presented.
TEST(VideoEntry, AWmvFileBuffersLongerAndPhonesSkipDeinterlacing) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  testing_support::TempDir home;
  platform::AppHome::setRoot(home.path());
  shell_test::ShellUi ui;
  auto root = std::make_shared<ui::ViewController>();
  ui.setRoot(root);
  ui.settle();
  const fs::path file = home.path() / "x.wmv";
  ASSERT_TRUE(
      runFfmpeg("-f lavfi -i smptebars=s=160x120:r=25:d=1 -c:v wmv2 '" + file.string() + "'"));
  ASSERT_TRUE(BWUtils::playVideoWithController(file.string(), *root));
  ui.advance(0.5);
  auto* screen = dynamic_cast<mvMoviePlayerController*>(ui.presented());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(testing_support::waitUntil([&] { return screen->player()->decoder() != nullptr; },
                                         testing_support::kPollLimit, [&] { ui.advance(0.02); },
                                         std::chrono::milliseconds(0)));
  EXPECT_EQ(screen->player()->minBufferedDuration(), 5.0f);
  EXPECT_EQ(screen->player()->maxBufferedDuration(), 10.0f);
  // This machine is no tablet: deinterlacing is off, as on a phone.
  ASSERT_FALSE(BWUtils::isPad());
  EXPECT_TRUE(screen->player()->decoder()->disableDeinterlacing());
  ui.closePresented();
  ui.setRoot(nullptr);
  ui.settle();
}

}  // namespace
