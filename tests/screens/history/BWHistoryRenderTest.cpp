// The history screen drawn to PNG files in the build tree (gallery-png/screens/history), at the
// phone sizes and the tablet profile: headings, rows of both directions, a row with an error, a
// contact, an album, and the command panel open; and the empty history with its placeholder.
#include "HistoryScreenSupport.h"

#include "platform/image/Image.h"
#include "screens/ScreenGallery.h"

namespace history_test {
namespace {

fs::path galleryFolder() { return screen_gallery::folder("history"); }
using screen_gallery::showsSomething;

class HistoryRender : public HistoryScreen {
 protected:
  explicit HistoryRender(ui::ScreenSpec spec = {}) : HistoryScreen(spec) {}

  void fill() {
    addRecord({.name = "Beach at dusk.jpg", .time = "2024-03-12 18:40:00"});
    addRecord({.shareType = 1,
               .contentType = 0,
               .name = "Morning song.mp3",
               .time = "2024-03-12 17:05:00"});
    addRecord({.shareType = 1,
               .contentType = 5,
               .name = "Quarterly report.pdf",
               .status = 3,
               .errorCode = 6,
               .time = "2024-03-12 09:30:00"});
    addRecord(
        {.shareType = 1, .contentType = 4, .name = "Ann Lee.vcf", .time = "2024-03-11 21:00:00"});
    addRecord({.recordType = 1,
               .contentType = 2,
               .name = "Holiday album",
               .time = "2024-03-11 12:00:00"});
    addRecord({.contentType = 1, .name = "Birthday clip.mp4", .time = "2024-03-10 15:00:00"});
    addRecord({.shareType = 1,
               .contentType = 4,
               .name = "Bob Stone.vcf",
               .time = "2024-03-10 08:00:00",
               .device = "stranger"});
  }

  // Draws the screen into the gallery and checks the picture shows the tree.
  void render(const std::string& name) {
    const fs::path file = galleryFolder() / (name + ".png");
    ASSERT_TRUE(driver.renderPng(file)) << name;
    auto image = platform::Image::decodeFile(file);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(showsSomething(*image)) << name;
    const ui::Rect bounds = driver.window().bounds();
    EXPECT_EQ(image->width(), static_cast<int>(bounds.size.width * driver.app().screen().scale))
        << name;
  }

  void renderAll(const std::string& size) {
    fill();
    showAndLoad();
    // What is drawn is the tree: the headings, both kinds of rows, the error's text.
    EXPECT_TRUE(driver.findByText("2024-03-12"));
    EXPECT_TRUE(driver.findByText(BWLocalizedString("trans_error_PeerDisconnected")));
    EXPECT_TRUE(driver.findByClass("BWHistorySendCell"));
    EXPECT_TRUE(driver.findByClass("BWHistoryReceiveCell"));
    render("history-" + size);
    auto cell = cellAt(5);  // the contact: three commands
    ASSERT_TRUE(cell);
    driver.tap(cell->actionButton.lock().get());
    driver.advance(0.5);
    EXPECT_TRUE(driver.findByText(BWLocalizedString("import_contact")));
    render("history-panel-" + size);
    // Near the bottom, a panel of three commands opens upwards (unless the rows end well above).
    cell->action(*cell->panelButton());
    driver.advance(0.5);
    auto low = cellAt(static_cast<int>(screen->histories().size()) - 1);
    table().setContentOffset(table().maxOffset());
    driver.settle();
    low = std::dynamic_pointer_cast<BWHistoryCell>(
        table().cellForRowAtIndexPath({0, static_cast<int>(screen->histories().size()) - 1}));
    ASSERT_TRUE(low);
    auto button = low->actionButton.lock();
    const double anchorY = button->convertPointToView({15, 15}, nullptr).y;
    driver.tap(button.get());
    driver.advance(0.5);
    EXPECT_EQ(low->panelOpensBelow(), anchorY + 117.5 <= driver.window().bounds().size.height);
    render("history-panel-above-" + size);
  }
};

TEST_F(HistoryRender, PhoneRendersToPng) { renderAll("320x568"); }

// The smallest window: the panel near the bottom has no room below and opens upwards.
class HistoryRenderSmall : public HistoryRender {
 protected:
  HistoryRenderSmall() : HistoryRender(ui::ScreenSpec{320, 480, 2, false}) {}
};

TEST_F(HistoryRenderSmall, SmallestWindowRendersToPng) { renderAll("320x480"); }

class HistoryRender47 : public HistoryRender {
 protected:
  HistoryRender47() : HistoryRender(ui::ScreenSpec::phone47()) {}
};

TEST_F(HistoryRender47, PhoneRendersToPng) { renderAll("375x667"); }

class HistoryRenderTablet : public HistoryRender {
 protected:
  HistoryRenderTablet() : HistoryRender(ui::ScreenSpec::tabletScreen()) {}
};

TEST_F(HistoryRenderTablet, TabletRendersToPng) { renderAll("768x1024"); }

// A window opened at a phone's size and maximised on a 1920x1080 screen: the list keeps a
// readable column, centred.
class HistoryRenderMaximised : public HistoryRender {
 protected:
  HistoryRenderMaximised() : HistoryRender(ui::ScreenSpec{1920, 1080, 1, false}) {}
};

TEST_F(HistoryRenderMaximised, MaximisedWindowRendersToPng) {
  renderAll("1920x1080");
  auto* table = driver.find("tableView");
  ASSERT_TRUE(table);
  const ui::Rect r = table->convertRectToView(table->bounds(), nullptr);
  EXPECT_LE(r.size.width, 640);
  EXPECT_NEAR(r.midX(), 960, 0.5);
}

TEST_F(HistoryRender, TheEmptyHistoryRendersItsPlaceholder) {
  showAndLoad();
  EXPECT_TRUE(driver.findByText(BWLocalizedString("no_data")));
  render("history-empty-320x568");
}

}  // namespace
}  // namespace history_test
