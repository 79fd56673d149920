// The station screen against a loopback stand-in station: what it starts and connects, the
// lists after the station is reported, downloads from button to progress to open, failures,
// and the panel off a station network.
#include <fstream>

#include "app/content/BWStationItem.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "screens/station/StationScreenSupport.h"

namespace station_test {
namespace {

class StationController : public StationScreen {
 protected:
  void SetUp() override {
    StationScreen::SetUp();
    station.setList("eccmovievideo",
                    catalogue({item("v1", "Film \u202eexe.mp4", "eccmovievideo", 6),
                               item("v2", "clip.mp4", "eccmovievideo", 4)}));
    station.setList("eccmoviefile", catalogue({item("f1", "report.PPSX", "eccmoviefile", 3)}));
    station.setList("eccmoviebanner", catalogue({item("b1", "b1.png", "eccmoviebanner", 10)}));
    station.setFile("b1", reply(200, pngBytes()));
  }
  // The screen connected and told of the station.
  void showConnected() {
    show();
    driver.advance(BWStationController::kConnectDelay + 0.1);
    ASSERT_TRUE(until([&] { return calls().size() >= 3; }));
    screen->remoteUserChanged(stationUser(), 4);
    ASSERT_TRUE(until([&] { return table().numberOfRowsInSection(0) == 2; }));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < table().numberOfRowsInSection(0); ++i)
      out.push_back(cellAt(i)->lblFileName.lock()->text());
    return out;
  }
};

TEST_F(StationController, OnTheStationItConnectsInOrderAndListsAfterTheStationIsReported) {
  show();
  EXPECT_TRUE(screen->showStation());
  EXPECT_TRUE(screen->activityShown());
  EXPECT_FALSE(screen->noStationView);
  driver.advance(BWStationController::kConnectDelay + 0.1);
  ASSERT_TRUE(until([&] { return calls().size() >= 3; })) << ::testing::PrintToString(calls());
  EXPECT_EQ(calls(), (std::vector<std::string>{"observe", "start", "connect 192.168.43.1"}));
  EXPECT_EQ(table().numberOfRowsInSection(0), 0);
  // Nothing is asked of the station before it is reported.
  EXPECT_EQ(station.paths().size(), 0u);
  driver.advance(BWStationController::kIndicatorDelay + 0.1);
  EXPECT_FALSE(screen->activityShown());

  screen->remoteUserChanged(stationUser(), 4);
  ASSERT_TRUE(until([&] { return table().numberOfRowsInSection(0) == 2; }));
  EXPECT_EQ(service->remoteUser()->hostAddress(), "192.168.43.1");
  // The station's names are shown with their direction marks escaped.
  const auto shown = names();
  EXPECT_EQ(shown[1], "clip.mp4");
  EXPECT_EQ(shown[0].find("\u202e"), std::string::npos);
  ASSERT_TRUE(until([&] { return screen->imagePager.lock()->pages().size() == 1; }));

  // The file tab shows the files; back on videos the videos.
  auto tabs = screen->stationTabView;
  ASSERT_TRUE(tabs);
  tabs->clickButton(*tabs->buttons()[1]);
  EXPECT_EQ(screen->stationItemType(), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"report.PPSX"});
  EXPECT_EQ(cellAt(0)->imgThumbnail.lock()->image()->name(), "ico_ppt_large");
}

TEST_F(StationController, OtherUsersAndOtherEventsOnlyReloadTheBanners) {
  showConnected();
  const auto lists = station.count("/sclist?type=eccmovievideo");
  const auto banners = station.count("eccmoviebanner");
  const auto user = service->remoteUser();
  // Offline and disconnect: banners again, nothing else.
  const auto reloads = table().reloads();
  for (int event : {2, 5}) screen->remoteUserChanged(stationUser(), event);
  // Another phone on the hotspot coming online does not become the station.
  screen->remoteUserChanged(stationUser("192.168.43.20"), 1);
  ASSERT_TRUE(until([&] { return station.count("eccmoviebanner") == banners + 3; }));
  EXPECT_EQ(station.count("/sclist?type=eccmovievideo"), lists);
  // The lists are kept from their first answer: a reload would not ask the station again.
  EXPECT_EQ(table().reloads(), reloads);
  EXPECT_EQ(service->remoteUser(), user);
}

// A window resized (a desktop window made wider, then narrower) lays the screen out again:
// the banner strip, its page, the tabs and the rows as wide as the window.
TEST_F(StationController, AResizedWindowLaysTheScreenOutAgain) {
  showConnected();
  auto pager = screen->imagePager.lock();
  ASSERT_TRUE(until([&] { return pager->pages().size() == 1; }));
  for (const ui::Size size : {ui::Size{375, 667}, ui::Size{1024, 720}, ui::Size{320, 480}}) {
    driver.app().setScreenSize(size);
    driver.settle();
    const double w = size.width;
    EXPECT_DOUBLE_EQ(screen->tableView->frame().size.width, w);
    EXPECT_DOUBLE_EQ(pager->frame().size.width, w);
    EXPECT_DOUBLE_EQ(pager->pages()[0]->frame().size.width, w);
    EXPECT_DOUBLE_EQ(pager->pages()[0]->frame().size.height, pager->frame().size.height);
    ASSERT_TRUE(screen->stationTabView);
    EXPECT_DOUBLE_EQ(screen->stationTabView->frame().size.width, w);
    EXPECT_DOUBLE_EQ(cellAt(0)->frame().size.width, w);
    // The rows start below the strip, whatever its height.
    EXPECT_GE(cellAt(0)->frame().minY(), pager->frame().maxY());
  }
}

TEST_F(StationController, ADownloadGoesFromButtonToProgressToOpen) {
  station.setFile("v2", reply(200, "abcd"));
  showConnected();
  auto row = cellAt(1);
  ASSERT_EQ(row->shownControl(), BWStationCell::kControlDownload);
  row->clickDownload();
  EXPECT_EQ(row->shownControl(), BWStationCell::kControlProgress);
  EXPECT_EQ(row->shareRecord()->status(), 1);
  ASSERT_TRUE(until([&] { return row->shownControl() == BWStationCell::kControlOpen; }));
  const auto path = BWUtils::absolutePath(*row->shareRecord()->contentItem()->filePath());
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "abcd");
  ASSERT_TRUE(driver.tap(row->btnOpen.lock().get()));
  ASSERT_EQ(opener->calls.size(), 1u);
  EXPECT_NE(opener->calls[0].find("clip.mp4"), std::string::npos);
}

TEST_F(StationController, AFailedDownloadReturnsToTheButtonWithAToast) {
  station.setFile("v2", reply(500, "no"));
  showConnected();
  auto row = cellAt(1);
  ASSERT_TRUE(driver.tap(row->btnDownload.lock().get()));
  ASSERT_TRUE(until([&] { return row->shownControl() == BWStationCell::kControlDownload; }));
  // The station's failures carry no text: a generic one is shown.
  EXPECT_EQ(toastTexts(), std::vector<std::string>{BWLocalizedString("station_download_failed")});
  EXPECT_FALSE(std::filesystem::exists(
      BWUtils::absolutePath(*row->shareRecord()->contentItem()->filePath())));
}

TEST_F(StationController, TheVideoListArrivingOnTheFileTabDoesNotReload) {
  show();
  screen->tableView->layoutIfNeeded();
  auto tabs = std::dynamic_pointer_cast<BWStationTabView>(
      screen->tableViewViewForHeaderInSection(table(), 0));
  ASSERT_TRUE(tabs);
  tabs->clickButton(*tabs->buttons()[1]);
  screen->remoteUserChanged(stationUser(), 4);
  ASSERT_TRUE(until([&] { return table().numberOfRowsInSection(0) == 1; }));
  EXPECT_EQ(screen->shareRecords().size(), 1u);
}

class NoStation : public StationScreen {};

TEST_F(NoStation, OffTheStationNetworkAPanelShowsAndNothingStarts) {
  for (const std::string a : {"192.168.1.5", "", "10.0.0.2"}) {
    address = a;
    show();
    EXPECT_FALSE(screen->showStation());
    ASSERT_TRUE(screen->noStationView);
    EXPECT_DOUBLE_EQ(screen->noStationView->frame().minY(), 61);
    EXPECT_DOUBLE_EQ(screen->noStationView->frame().maxY(), screen->view()->bounds().maxY());
    driver.advance(5);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(station.paths().size(), 0u);
    screen->viewWillUnload();
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(StationController, AHostileStationIsShownSafelyAndWritesNothingOutsideItsFolder) {
  Json::Value evil;
  evil["id"] = "e1";
  evil["name"] = "\x1b[2Jbad\xff\xfe name\u202e";
  evil["filesize"] = Json::UInt64(18446744073709551615ull);
  evil["type"] = "eccmovievideo";
  evil["rawfilename"] = "../../../outside.mp4";
  Json::Value blank;
  blank["id"] = "e2";
  blank["type"] = "eccmovievideo";
  blank["rawfilename"] = "..";
  station.setList("eccmovievideo",
                  catalogue({Json::FastWriter().write(evil), Json::FastWriter().write(blank)}));
  // One banner without a picture, one somewhere else.
  station.setList(
      "eccmoviebanner",
      R"({"items":[{"id":"nothing","type":"eccmoviebanner"},)"
      R"({"id":"x","type":"eccmoviebanner","rawfilename":"http://203.0.113.7/a.png"}]})");
  station.setFile("e1", reply(200, "payload"));
  show();
  driver.advance(BWStationController::kConnectDelay + 0.1);
  screen->remoteUserChanged(stationUser(), 4);
  ASSERT_TRUE(until([&] { return table().numberOfRowsInSection(0) == 2; }));
  ASSERT_TRUE(until([&] { return screen->imagePager.lock()->pages().size() == 2; }));
  ASSERT_TRUE(until([&] { return ui::pendingImageLoads() == 0; }));

  const std::string shown = cellAt(0)->lblFileName.lock()->text();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find("\u202e"), std::string::npos);
  EXPECT_FALSE(cellAt(0)->lblFileSize.lock()->text().empty());

  // The climbing name lands under its last part, in the station folder.
  auto climbing = cellAt(0);
  climbing->clickDownload();
  ASSERT_TRUE(until([&] { return climbing->shownControl() == BWStationCell::kControlOpen; }));
  // A name with nothing usable left fails with a toast.
  auto nameless = cellAt(1);
  nameless->clickDownload();
  ASSERT_TRUE(until([&] { return nameless->shownControl() == BWStationCell::kControlDownload; }));
  EXPECT_EQ(toastTexts().size(), 1u);
  for (const auto& text : toastTexts()) EXPECT_EQ(text.find('\x1b'), std::string::npos);
  const fs::path folder = BWUtils::absolutePath(BWStationService::stationFolder());
  for (const auto& entry : fs::recursive_directory_iterator(mHome.path())) {
    if (entry.path().filename() == "outside.mp4") {
      EXPECT_EQ(entry.path().parent_path(), folder);
    }
  }
  EXPECT_TRUE(fs::exists(folder / "outside.mp4"));
  EXPECT_EQ(station.count("203.0.113.7"), 0u);
}

TEST_F(NoStation, TheMenusStationEntryOpensTheScreen) {
  address = "192.168.1.5";
  BWLeftNavigateController::registerTransitions();
  auto menu = std::make_shared<BWLeftNavigateController>();
  driver.setRoot(menu);
  driver.settle();
  ASSERT_TRUE(ui::Storyboard::shared().performSegue(*menu, "go_station", nullptr));
  driver.advance(1);
  auto* shown = dynamic_cast<BWStationController*>(driver.presented());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->noStationView);
  driver.setRoot(nullptr);
}

}  // namespace
}  // namespace station_test
