// The history screen's tests: a fresh home with its database, the screen on the headless
// driver, records written as the sharing service writes them, a recording file opener, and
// stand-ins for the viewers that come with later screens.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/BWContentContainer.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "app/media/BWAutoPlaying.h"
#include "app/media/BWMusicPlayListTaking.h"
#include "app/screens/history/BWHistoryController.h"
#include "app/screens/history/BWHistorySection.h"
#include "app/screens/viewers/BWViewAlbumControllerInput.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/service/BWShareService.h"
#include "app/ui/views/BWNoDataView.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"
#include "screens/RecordingOpener.h"

namespace history_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using testing_support::TempDir;

using screen_support::RecordingOpener;

// Stand-ins for the photo viewer, the music player and the album grid: they keep what the
// history gave them.
class PhotoViewerStandIn : public ui::ViewController, public BWViewPhotoControllerInput {
 public:
  const char* className() const override { return "PhotoViewerStandIn"; }
  void setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource> d) override { datasource = d; }
  void setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate>) override {}
  void setCurrentIndex(int32_t index) override { currentIndex = index; }
  std::weak_ptr<BWViewPhotoControllerDatasource> datasource;
  // -1 means no index was given, which keeps that case apart from a tap on the first photo, index
  // 0.
  int32_t currentIndex = -1;
};

class MusicPlayerStandIn : public ui::ViewController,
                           public BWMusicPlayListTaking,
                           public BWAutoPlaying {
 public:
  const char* className() const override { return "MusicPlayerStandIn"; }
  void setMusicPlayList(const BWMusicPlayListPtr& l) override { list = l; }
  void setAutoPlay(bool on) override { autoPlay = on; }
  BWMusicPlayListPtr list;
  bool autoPlay = false;
};

class AlbumGridStandIn : public ui::ViewController, public BWViewAlbumControllerInput {
 public:
  const char* className() const override { return "AlbumGridStandIn"; }
  void setAlbumName(const std::string& name) override { albumName = name; }
  void setShowImage(bool on) override { showImage = on; }
  void setShowVideo(bool on) override { showVideo = on; }
  std::string albumName;
  // Both start false, so a true value here was set by the history through the setters.
  bool showImage = false, showVideo = false;
};

class BaseScreen : public ui::ViewController {
 public:
  const char* className() const override { return "BaseScreen"; }
};

// One record as the tests want it in the history; the item or collection row comes with it.
struct RecordSpec {
  int32_t shareType = 0;    // 0 sent, 1 received
  int32_t recordType = 0;   // 0 item, 1 collection
  int32_t contentType = 2;  // 0 music, 1 video, 2 photo, 4 contact, 5 file
  std::string name = "pic.jpg";
  int32_t status = 2;
  int32_t errorCode = -1;
  // Must be in the database's date form: addRecord dereferences the parsed date without checking
  // it.
  std::string time = "2024-03-10 12:00:00";
  // The default matches the user that SetUp saves. For a received record this is also the source
  // device of the item or collection row.
  std::string device = "peer";
  std::optional<std::string> filePath = std::nullopt;
  int32_t itemExist = 0;
  bool withContent = true;  // false: the item or collection row has gone
  std::optional<std::string> data1 = std::nullopt;
  std::optional<std::string> contentId = std::nullopt;  // default: "c-" and the history id
};

class HistoryScreen : public ::testing::Test {
 protected:
  explicit HistoryScreen(ui::ScreenSpec spec = {}) : driver(spec) {}

  // The order matters. The driver's dispatcher and the home folder are put in place before the
  // database is reopened and before the service is created. A failed assertion here skips the test
  // body, but TearDown still runs, possibly with no service.
  void SetUp() override {
    mPrevious = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    platform::AppHome::setRoot(mHome.path());
    platform::Resources::setDirectory(fs::path(BRINDLOW_SOURCE_DIR) / "resources");
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
    agent().setBusyTimeout(20);
    // The agent is shared by the whole process, so it is reopened for each test after the home
    // root has moved.
    ASSERT_TRUE(agent().reopen()) << BWDatabaseAgent::lastError().message;
    BWContactLoader::setContactsFolder(mHome.path() / "contacts");
    BWRegisterNoDataViewNib();
    BWHistoryController::registerScene();

    BWShareService::Options options;
    options.dispatcher = driver.sharedDispatcher();
    // The service gets this fixture's own notification center, which a test can reach as mCenter.
    options.center = &mCenter;
    options.installGlobals = false;
    service = BWShareService::create(std::move(options));
    BWHistoryController::Services s = BWHistoryController::Services::standard();
    // clearFails is read when the clearing is asked for, so a test can set it after SetUp and
    // before the tap. The failure is queued on the main queue instead of being called at once, so
    // the screen hears of it when the driver next settles.
    s.clearHistory = [this](std::function<void(bool)> done) {
      if (clearFails) {
        driver.dispatcher().main().async([done] { done(false); });
        return;
      }
      service->clearSharerecordOnCompletion(std::move(done));
    };
    s.importContact = [this](const BWShareRecordPtr& record) {
      return service->importContactByBWShareRocord(record);
    };
    // The id is noted before the lookup, so contactsViewed also holds ids for which no contact
    // exists. The result tells the history whether the contact was found; no contact screen opens.
    s.viewContact = [this](int32_t id, ui::ViewController&) {
      contactsViewed.push_back(id);
      return BWContactLoader::addressBookFromRecordId(id).has_value();
    };
    // The real loader runs, with the begin block wrapped so that a test can act between the first
    // batch and the rest. The screen's own block is called first, so it already has that batch
    // when the hook runs.
    s.loadHistory = [this](BWHistoryService::BatchBlock begin,
                           BWHistoryService::BatchBlock progress,
                           BWHistoryService::CompleteBlock complete) {
      return BWHistoryService::loadHistoryProgressCompletion(
          [this, begin](const BWHistoryService::BatchPtr& batch) {
            begin(batch);
            // The hook is moved out and the member cleared before the call. It therefore runs
            // once, and a hook that sets afterFirstBatch again is not wiped out afterwards. The
            // explicit null is needed because a moved-from std::function has no specified content.
            if (auto after = std::move(afterFirstBatch)) {
              afterFirstBatch = nullptr;
              after();
            }
          },
          progress, complete);
    };
    // These services are static state of the controller, not of one screen, so they are set before
    // show() makes a screen and TearDown puts the standard ones back.
    BWHistoryController::setServices(s);
    opener = std::make_shared<RecordingOpener>();
    BWUtils::setFileOpener(opener);
    // The saved user has the id of RecordSpec's default device but the name "Alice", while
    // addRecord stores "Peer peer" as that record's device name. The two names differ, so a test
    // can tell which of them is on screen.
    BWUserInfo peer;
    peer.setDeviceId("peer");
    peer.setUserName("Alice");
    ASSERT_TRUE(BWUserAgent().save(peer));
  }

  // The screen goes first, then the service, then the shared settings. Settling after the screen
  // is released lets its queued work finish while the service still exists; settling again after
  // the stop delivers what the stopping queued.
  void TearDown() override {
    driver.setRoot(nullptr);
    screen.reset();
    nav.reset();
    driver.settle();
    // The service is null when SetUp stopped at an earlier assertion.
    if (service) service->stopAndWait();
    driver.settle();
    service.reset();
    // Scenes and transitions live in a shared storyboard. Clearing it keeps the viewers of one
    // test out of the next, and SetUp registers the history scene again.
    ui::Storyboard::shared().clear();
    BWHistoryController::setServices(BWHistoryController::Services::standard());
    BWUtils::setFileOpener(nullptr);
    BWContactLoader::setContactsFolder(std::nullopt);
    platform::dispatch::Dispatcher::setShared(mPrevious);
  }

  static BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

  // The screen on top of a base screen of a navigation stack, its first page loaded.
  void show() {
    // The base screen is settled before the history is pushed, so the history arrives on a stack
    // that is already showing.
    nav = std::make_shared<ui::NavigationController>(std::make_shared<BaseScreen>());
    nav->setNavigationBarHidden(true);  // as the application's: every screen has its own bar
    driver.setRoot(nav);
    driver.settle();
    screen = std::make_shared<BWHistoryController>();
    nav->pushViewController(screen, false);
    driver.settle();
  }

  // Lets the loader read to the end and the screen take every batch.
  void loadAll() {
    // Each round waits for the reading, then settles so that the main queue hands the batches to
    // the screen. The loader is fetched anew after settling because the screen may have dropped or
    // replaced it meanwhile. The limit of 100 rounds ends the loop without reporting a failure.
    for (int i = 0; i < 100; ++i) {
      auto loader = screen->historyService();
      if (loader) loader->waitUntilFinished();
      driver.settle();
      if (!screen->historyService() || !screen->historyService()->loading()) break;
    }
    driver.advance(1);  // the activity toast and animations
  }

  void showAndLoad() {
    show();
    loadAll();
  }

  // Valid only after show(), since it dereferences the screen and its table outlet.
  ui::TableView& table() { return *screen->tableView; }
  int rowCount() { return table().numberOfRowsInSection(0); }

  // The list as the rows show it: "# date" for a heading, the record's name, "(loading)".
  std::vector<std::string> rows() {
    // The table may have more rows than there are entries, and the surplus is taken as the loading
    // row. With 3 entries and 4 table rows, indexes 0 to 2 are read from the entries and index 3
    // gives "(loading)". A record without a name gives "?".
    std::vector<std::string> out;
    const auto& entries = screen->histories();
    for (int i = 0; i < rowCount(); ++i) {
      if (i >= static_cast<int>(entries.size())) {
        out.push_back("(loading)");
      } else if (const auto* day =
                     std::get_if<std::string>(&entries[static_cast<std::size_t>(i)])) {
        out.push_back("# " + *day);
      } else {
        const auto& row =
            std::get<BWHistoryController::RecordRow>(entries[static_cast<std::size_t>(i)]);
        out.push_back(row.name.value_or("?"));
      }
    }
    return out;
  }

  // The row's cell on screen (scrolled to it).
  template <class Cell = BWHistoryCell>
  std::shared_ptr<Cell> cellAt(int row) {
    // Scrolling and layout come before the lookup so that the row has a cell to return. The result
    // is null when the cell is of another class, for example when a heading row is asked for as a
    // BWHistoryCell.
    table().scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Middle, false);
    table().layoutIfNeeded();
    driver.settle();
    return std::dynamic_pointer_cast<Cell>(table().cellForRowAtIndexPath({0, row}));
  }

  bool tapRow(int row) {
    // Called for its scrolling alone. The base cell class is named because the row may be a
    // heading or the loading row as well as a record.
    cellAt<ui::TableViewCell>(row);
    const bool tapped = driver.tapRow(table(), {0, row});
    driver.settle();
    return tapped;
  }

  // The texts of the toasts shown now.
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    // Toasts without text, such as a bare activity indicator, are left out.
    for (const auto& t : driver.toasts()) {
      if (!t->text().empty()) out.push_back(t->text());
    }
    return out;
  }
  // Compares the whole text with the localized string, so a toast whose text has values filled in
  // does not match its key.
  bool toastShows(const std::string& key) {
    for (const auto& text : toastTexts()) {
      if (text == BWLocalizedString(key)) return true;
    }
    return false;
  }
  void dismissToasts() {
    ui::Toast::hideAll();
    driver.advance(3);
  }

  // The usage events reported so far, by name.
  std::vector<std::string> usageEvents() {
    // The log is read from the start at each call and the names come in the order written. A log
    // that can't be opened gives an empty list, and lines that don't parse or are of another kind
    // are passed over.
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      if ((*value)["kind"].asString() == "event") out.push_back((*value)["event"].asString());
    }
    return out;
  }

  // The rows of a table of the database.
  static int64_t rowsOf(const std::string& table) {
    // -1 is left when the query gives no row, which sets a failed query apart from an empty table.
    // The table name is joined into the SQL because a name can't be bound as a parameter, so pass
    // a plain table name.
    int64_t n = -1;
    agent().syncQuery([] { return true; }, "SELECT COUNT(*) AS n FROM " + table, {},
                      [&](BWResultSet& rs) {
                        if (rs.next()) n = rs.longLongIntForColumn("n");
                      });
    return n;
  }

  // Writes the record's history row and its item or collection row.
  BWShareRecordPtr addRecord(const RecordSpec& spec) {
    // The counter runs on through all tests of the process, giving "h1", "h2" and so on, with
    // content ids "c-h1", "c-h2". A test should take the id from the returned record, since the
    // number depends on which tests ran before.
    static int serial = 0;
    const std::string id = "h" + std::to_string(++serial);
    const bool received = spec.shareType != 0;
    // A received item belongs to the peer, a sent one to the local user. The record's own device
    // id is the peer's in both directions.
    const std::string source = received ? spec.device : BWUserInfo::localUser()->deviceId();
    auto record = std::make_shared<BWShareRecord>();
    record->setHistoryId(id);
    record->setShareType(spec.shareType);
    record->setDeviceId(spec.device);
    record->setDeviceName("Peer " + spec.device);
    record->setTimestamp(*BWUtils::dateFromDbString(spec.time));
    record->setStatus(spec.status);
    record->setErrorCode(spec.errorCode);
    record->setRecordType(spec.recordType);
    record->setContentType(spec.contentType);
    const std::string contentId = spec.contentId.value_or("c-" + id);
    record->setContentId(contentId);
    if (spec.withContent && spec.recordType == 0) {
      BWItemRow row;
      row.sourceDeviceId = source;
      row.contentType = spec.contentType;
      row.contentId = contentId;
      row.fileSize = 2048;
      row.filePath = spec.filePath;
      row.name = spec.name;
      row.itemExist = spec.itemExist;
      row.data1 = spec.data1;
      EXPECT_TRUE(BWContentAgent().insert(row));
    } else if (spec.withContent) {
      // Any record type other than 0 comes here. The item-only fields itemExist and data1 of the
      // spec are not used, and the count of 3 is just a stored number: no item rows are written
      // for it.
      BWCollectionRow row;
      row.contentId = contentId;
      row.contentType = spec.contentType;
      row.sourceDeviceId = source;
      row.name = spec.name;
      row.filePath = spec.filePath;
      row.itemCount = 3;
      row.fileSize = 4096;
      EXPECT_TRUE(BWContainerAgent().insert(row));
    }
    // A failed insert marks the test as failed but the record is still returned.
    EXPECT_TRUE(BWShareRecordAgent().insert(*record));
    return record;
  }

  // A file in the home's Documents folder: its stored path.
  std::string documentFile(const std::string& name, const std::string& text = "x") {
    // The file is written under the real home folder, while the returned path starts with the
    // stored base instead. That returned form is the one to put in RecordSpec::filePath.
    testing_support::writeText(mHome.path() / "Documents" / name, text);
    return std::string(BWUtils::kDocumentBase) + "/" + name;
  }

  // Registers a stand-in for each viewer with the history's transitions.
  void registerViewers() {
    auto& board = ui::Storyboard::shared();
    board.registerScene("photoViewerStandIn",
                        [] { return std::make_shared<PhotoViewerStandIn>(); });
    board.registerScene("musicPlayerStandIn",
                        [] { return std::make_shared<MusicPlayerStandIn>(); });
    board.registerScene("albumGridStandIn", [] { return std::make_shared<AlbumGridStandIn>(); });
    board.registerTransition("BWHistoryController", "history_view_photo", "photoViewerStandIn",
                             ui::SegueKind::Push);
    board.registerTransition("BWHistoryController", "history_play_music", "musicPlayerStandIn",
                             ui::SegueKind::Push);
    board.registerTransition("BWHistoryController", "history_view_album", "albumGridStandIn",
                             ui::SegueKind::Push);
  }

  // Declared first and so destroyed last, after the driver, the service and the screen that may
  // use files in it.
  TempDir mHome;
  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> mPrevious;
  platform::notify::NotificationCenter mCenter;
  std::shared_ptr<BWShareService> service;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<BWHistoryController> screen;
  // Set it before show(), which already loads the first page; it is used up by the first batch
  // that arrives.
  std::function<void()> afterFirstBatch;
  std::vector<int32_t> contactsViewed;
  bool clearFails = false;
};

}  // namespace history_test
