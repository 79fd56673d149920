// The station screen drawn to PNG files in the build tree (gallery-png/screens/station), at
// two phone sizes and a desktop window: rows in each state (to download, downloading, to
// open, failed), the file tab, and the panel off a station network.
#include <fstream>

#include "screens/station/StationScreenSupport.h"
#include "screens/ScreenGallery.h"

namespace station_test {
namespace {

fs::path galleryFolder() { return screen_gallery::folder("station"); }
using screen_gallery::showsSomething;

// A test picks the screen size through its fixture and then calls one of the two render methods.
// The picture is not compared with a stored one: it has to be written, decode again and pass
// showsSomething.
class StationRender : public StationScreen {
 protected:
  explicit StationRender(ui::ScreenSpec spec = {}) : StationScreen(spec) {}

  // The half second lets movement that is still running finish before the drawing. The file is
  // read back from disk, so one that was written but does not decode fails too.
  void render(const std::string& name) {
    driver.advance(0.5);
    const fs::path file = galleryFolder() / (name + ".png");
    ASSERT_TRUE(driver.renderPng(file)) << name;
    auto image = platform::Image::decodeFile(file);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(showsSomething(*image)) << name;
  }

  void renderAll(const std::string& size) {
    station.setList("eccmovievideo",
                    catalogue({item("v1", "Harbour at night.mp4", "eccmovievideo", 48000000),
                               item("v2", "Mountain trail.mp4", "eccmovievideo", 120000000),
                               item("v3", "City lights.mkv", "eccmovievideo", 9000000),
                               item("v4", "Long name of a film that does not fit on one line.mp4",
                                    "eccmovievideo", 700000000)}));
    station.setList("eccmoviefile", catalogue({item("f1", "Timetable.xlsx", "eccmoviefile", 24000),
                                               item("f2", "Guide.PPSX", "eccmoviefile", 3400000),
                                               item("f3", "Menu.pdf", "eccmoviefile", 800000),
                                               item("f4", "notes", "eccmoviefile", 1200)}));
    // An empty catalogue is still a 200 reply, unlike the 404 of a kind that was never set.
    station.setList("eccmoviebanner", catalogue({}));
    show();
    // Past both of the controller's delays, with 0.2 s to spare, before the station's user is
    // announced.
    driver.advance(BWStationController::kConnectDelay + BWStationController::kIndicatorDelay + 0.2);
    screen->remoteUserChanged(stationUser(), 4);
    // The catalogue comes over a socket, so the four video rows are waited for.
    ASSERT_TRUE(until([&] { return table().numberOfRowsInSection(0) == 4; }));
    // The states by hand: downloading at 40 %, here (its file written), failed.
    const auto& rows = screen->shareRecords();
    rows[1]->setStatus(1);
    // Multiplied before it is divided, so the whole-number arithmetic keeps the share: 120000000
    // bytes give 48000000.
    rows[1]->setProgress(rows[1]->fileSize() * 2 / 5);
    rows[2]->setStatus(2);
    // A completed record without its file falls back to the download control, so the file must
    // exist before the table reloads.
    std::ofstream(BWUtils::absolutePath(*rows[2]->contentItem()->filePath())) << "film";
    rows[3]->setStatus(3);
    // Banners the station does not have: the strip keeps the application's own.
    screen->imagePager.lock()->setImageNames({"im_st_banner01.jpg", "im_st_banner02.jpg"});
    table().reloadData();
    driver.settle();
    EXPECT_EQ(cellAt(0)->shownControl(), BWStationCell::kControlDownload);
    EXPECT_EQ(cellAt(1)->shownControl(), BWStationCell::kControlProgress);
    EXPECT_EQ(cellAt(2)->shownControl(), BWStationCell::kControlOpen);
    EXPECT_EQ(cellAt(3)->shownControl(), BWStationCell::kControlDownload);
    // cellAt() scrolled the table to reach each row, so it goes back to the top for the picture.
    table().setContentOffset({0, 0});
    render("station-videos-" + size);
    screen->stationTabView->clickButton(*screen->stationTabView->buttons()[1]);
    render("station-files-" + size);
  }

  void renderNoStation(const std::string& size) {
    // Set before show(), as the controller asks for its network address through a hook that reads
    // this field.
    address = "192.168.1.5";
    show();
    EXPECT_TRUE(driver.findByText(BWLocalizedString("station_no_station")));
    render("station-none-" + size);
  }
};

TEST_F(StationRender, PhoneRendersToPng) { renderAll("320x568"); }
TEST_F(StationRender, NoStationRendersToPng) { renderNoStation("320x568"); }

class StationRender47 : public StationRender {
 protected:
  StationRender47() : StationRender(ui::ScreenSpec::phone47()) {}
};
TEST_F(StationRender47, PhoneRendersToPng) { renderAll("375x667"); }
TEST_F(StationRender47, NoStationRendersToPng) { renderNoStation("375x667"); }

class StationRenderDesktop : public StationRender {
 protected:
  StationRenderDesktop() : StationRender(ui::ScreenSpec{1024, 720, 1, false}) {}
  void SetUp() override {
    StationRender::SetUp();
    // Comes after the base SetUp, which sets a height of 20; the base TearDown resets it.
    BWScreenProfile::setStatusBarHeight(0);
  }
};
TEST_F(StationRenderDesktop, DesktopRendersToPng) { renderAll("1024x720"); }
TEST_F(StationRenderDesktop, NoStationRendersToPng) { renderNoStation("1024x720"); }

}  // namespace
}  // namespace station_test
