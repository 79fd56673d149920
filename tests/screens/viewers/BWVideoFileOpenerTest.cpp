// The application's opener: which files it previews itself (videos, by extension only), the
// player presented over the screen on top for a preview or a play, everything else handed to
// the desktop's opener, and the player reached from each screen that opens videos.
#include "app/screens/viewers/BWVideoFileOpener.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "ViewerTestSupport.h"
#include "app/screens/viewers/mvMoviePlayerController.h"

namespace viewers_test {
namespace {

// The desktop's side: what it was asked, and what it answers.
class DesktopStandIn : public BWFileOpener {
 public:
  bool canPreview(const std::string& path) override {
    calls.push_back("can " + fs::path(path).filename().string());
    return previewable;
  }
  void preview(const std::string& path) override {
    calls.push_back("preview " + fs::path(path).filename().string());
  }
  void playVideo(const std::string& path, const VideoParameters&) override {
    calls.push_back("play " + fs::path(path).filename().string());
  }
  bool openWithOtherApplication(const std::string& path) override {
    calls.push_back("open " + fs::path(path).filename().string());
    return true;
  }
  bool previewable = false;
  std::vector<std::string> calls;
};

class VideoOpener : public ViewerTest {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ViewerTest::SetUp();
    desktop = std::make_shared<DesktopStandIn>();
    opener = std::make_shared<BWVideoFileOpener>(desktop);
    BWUtils::setFileOpener(opener);
  }
  void TearDown() override {
    BWUtils::setFileOpener(nullptr);
    ViewerTest::TearDown();
  }
  // The player on top of the window, once presented.
  mvMoviePlayerController* player() {
    ui.advance(0.5);
    return dynamic_cast<mvMoviePlayerController*>(ui.presented());
  }
  std::shared_ptr<DesktopStandIn> desktop;
  std::shared_ptr<BWVideoFileOpener> opener;
};

// Decided by the name alone, in any case; the extensions the previewer refuses stay refused
// (as written), and other files are the desktop's to judge.
TEST_F(VideoOpener, VideosArePreviewedByTheirExtension) {
  struct Case {
    const char* name;
    bool previewed;
    bool askedDesktop;
  } cases[] = {
      {"clip.mp4", true, false},    {"CLIP.MOV", true, false},  {"a.b.webm", true, false},
      {"x.m4v", true, false},       {"film.MKV", true, false},  {"film.mkv", false, false},
      {"film.wmv", false, false},   {"app.apk", false, false},  {"notes.pdf", false, true},
      {"noextension", false, true}, {"x.mp4|mov", false, true}, {"mp4", false, true},
  };
  for (const auto& c : cases) {
    desktop->calls.clear();
    const std::string path = (mHome.path() / c.name).string();
    EXPECT_EQ(BWUtils::canPreview(path), c.previewed) << c.name;
    EXPECT_EQ(!desktop->calls.empty(), c.askedDesktop) << c.name;
  }
  // No file was needed for any of them.
  EXPECT_FALSE(fs::exists(mHome.path() / "clip.mp4"));
}

// A preview or a play of a video presents the player over whatever is on top, with the file's
// parameters; other files go to the desktop.
TEST_F(VideoOpener, AVideoPlaysInThePlayerOverTheTopScreen) {
  auto root = std::make_shared<ui::ViewController>();
  ui.setRoot(root);
  ui.settle();
  auto cover = std::make_shared<ui::ViewController>();
  root->presentViewController(cover, false);
  ui.settle();
  const fs::path clip = mHome.path() / "clip.mp4";
  ASSERT_TRUE(testing_support::makeSplitVideo(clip));

  ASSERT_TRUE(BWUtils::previewOrOpenFile(clip.string()));
  auto* screen = player();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->presentingViewController(), cover.get());
  EXPECT_EQ(screen->player()->path(), clip.string());
  EXPECT_TRUE(desktop->calls.empty());
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(0.5);
  EXPECT_EQ(ui.presented(), cover.get());

  const fs::path wmv = mHome.path() / "x.wmv";
  testing_support::writeText(wmv, "not really");
  ASSERT_TRUE(BWUtils::playVideo(wmv.string()));
  screen = player();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->player()->parameters().at(mvMovieParameterMinBufferedDuration), 5.0);
  // The file is no video: its failure alert comes first.
  for (int i = 0; i < 100 && ui.alerts().empty(); ++i) ui.advance(0.05);
  EXPECT_TRUE(ui.pressAlertButton("Close"));
  ASSERT_TRUE(ui.tap("doneButton"));
  ui.advance(0.5);

  const fs::path pdf = mHome.path() / "notes.pdf";
  testing_support::writeText(pdf, "%PDF");
  desktop->previewable = true;
  ASSERT_TRUE(BWUtils::previewOrOpenFile(pdf.string()));
  EXPECT_EQ(desktop->calls, (std::vector<std::string>{"can notes.pdf", "preview notes.pdf"}));
  EXPECT_EQ(ui.presented(), cover.get());
  desktop->calls.clear();
  EXPECT_TRUE(BWUtils::openFileByOtherAppWithFilePath(clip.string()));
  EXPECT_EQ(desktop->calls, std::vector<std::string>{"open clip.mp4"});
}

// The album grid's video: its library file plays in the player over the grid.
TEST_F(VideoOpener, AVideoOfTheAlbumGridOpensThePlayer) {
  useLibrary();
  const fs::path clip = photos() / "Trip" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(testing_support::makeSplitVideo(clip));
  auto grid = showAlbum("Trip", false, true);
  ASSERT_TRUE(ui.tapItem(*grid->collectionView.lock(), {0, 0}));
  auto* screen = player();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->player()->path(), clip.string());
  EXPECT_TRUE(desktop->calls.empty());
  EXPECT_TRUE(ui.toasts().empty());
}

// Without a window there is nothing to present in: the desktop plays it.
TEST(VideoOpenerHeadless, WithoutAWindowTheDesktopPlays) {
  auto desktop = std::make_shared<DesktopStandIn>();
  BWVideoFileOpener opener(desktop);
  ASSERT_EQ(platform::ui::Application::current(), nullptr);
  opener.preview("/nowhere/clip.mp4");
  opener.playVideo("/nowhere/b.mkv", {});
  EXPECT_EQ(desktop->calls, (std::vector<std::string>{"play clip.mp4", "play b.mkv"}));
}

}  // namespace
}  // namespace viewers_test
