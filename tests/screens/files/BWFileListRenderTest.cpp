// The browser drawn to PNG files in the build tree (gallery-png/screens/files) at two phone
// sizes and a desktop window: the received-files folder, a sub-folder, the Documents root, the
// entry sheet and the unpacking question; the empty store; and the deleting overlay.
#include "FilesScreenSupport.h"
#include "app/screens/files/BWDeletingView.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/image/Image.h"
#include "screens/ScreenGallery.h"

namespace files_test {
namespace {

fs::path galleryFolder() { return screen_gallery::folder("files"); }
using screen_gallery::showsSomething;

class FilesRender : public FilesScreen {
 protected:
  explicit FilesRender(ui::ScreenSpec spec = {}) : FilesScreen(spec) {}

  void render(const std::string& name) {
    ui.settle();
    const fs::path out = galleryFolder() / (name + ".png");
    ASSERT_TRUE(ui.renderPng(out)) << name;
    auto image = platform::Image::decodeFile(out);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(showsSomething(*image)) << name;
  }

  void renderAll(const std::string& size) {
    folder("Holiday photos");
    folder("music");
    file("Quarterly report.pdf", std::string(48000, 'x'));
    file("Beach.zip", std::string(1200000, 'x'));
    file("movie.MP4", std::string(5300000, 'x'));  // offered to the music list by its name
    file("notes.txt");
    file("Holiday photos/sea.jpg", std::string(250000, 'x'));
    show();
    EXPECT_TRUE(ui.findByText("Holiday photos"));
    EXPECT_TRUE(ui.findByText("Quarterly report.pdf"));
    render("files-root-" + size);
    openSheet("movie.MP4");
    EXPECT_TRUE(ui.findByText(BWLocalizedString("import_my_music")));
    render("files-sheet-" + size);
    press("cancel");
    tapRow("Beach.zip");
    EXPECT_TRUE(ui.findByText(formatted("decompress_file_confirm", "Beach.zip")));
    render("files-unpack-" + size);
    press("cancel");
    tapRow("Holiday photos");
    EXPECT_TRUE(ui.findByText("sea.jpg"));
    render("files-subfolder-" + size);
    screen->upFolder();
    settleLoad();
    screen->upFolder();
    settleLoad();
    EXPECT_TRUE(ui.findByText(BWLocalizedString("file_manager")));
    render("files-documents-" + size);
  }
};

TEST_F(FilesRender, PhoneRendersToPng) { renderAll("320x568"); }

TEST_F(FilesRender, TheEmptyStoreRendersItsPlaceholder) {
  show();
  EXPECT_TRUE(ui.findByText(BWLocalizedString("no_data_my_file")));
  render("files-empty-320x568");
}

TEST_F(FilesRender, TheDeletingOverlayRendersItsCountAndName) {
  file("holiday.jpg");
  show();
  auto views = ui::Storyboard::shared().loadNibNamed(BWDeletingView::kNibName, nullptr);
  ASSERT_EQ(views.size(), 1u);
  auto overlay = std::dynamic_pointer_cast<BWDeletingView>(views.front());
  ASSERT_TRUE(overlay);
  overlay->setProgress(3, 12, "holiday\x1b[2J.jpg");
  overlay->setCenter(screen->view()->bounds().center());
  screen->view()->addSubview(overlay);
  EXPECT_EQ(overlay->num.lock()->text(), "3/12");
  EXPECT_EQ(overlay->fileName.lock()->text().find('\x1b'), std::string::npos);
  render("deleting-overlay-320x568");
}

class FilesRender47 : public FilesRender {
 protected:
  FilesRender47() : FilesRender(ui::ScreenSpec::phone47()) {}
};

TEST_F(FilesRender47, PhoneRendersToPng) { renderAll("375x667"); }

class FilesRenderDesktop : public FilesRender {
 protected:
  FilesRenderDesktop() : FilesRender(ui::ScreenSpec::desktop(900, 640, 1)) {}
  void SetUp() override {
    FilesRender::SetUp();
    BWScreenProfile::setStatusBarHeight(0);  // a desktop window has no status bar
  }
};

TEST_F(FilesRenderDesktop, DesktopWindowRendersToPng) { renderAll("desktop-900x640"); }

// A window opened at a phone's size and maximised on a 1920x1080 screen: the list keeps a
// readable column, centred.
class FilesRenderMaximised : public FilesRender {
 protected:
  FilesRenderMaximised() : FilesRender(ui::ScreenSpec{1920, 1080, 1, false}) {}
};

TEST_F(FilesRenderMaximised, MaximisedWindowRendersToPng) {
  renderAll("1920x1080");
  auto* table = ui.find("tableView");
  ASSERT_TRUE(table);
  const ui::Rect r = table->convertRectToView(table->bounds(), nullptr);
  EXPECT_LE(r.size.width, 640);
  EXPECT_NEAR(r.midX(), 960, 0.5);
}

}  // namespace
}  // namespace files_test
