// The received-files browser's tests: a home of the test's own with its database, the screen
// on the headless driver over a navigation stack, a recording file opener, and stand-ins for
// the video player and the importer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/files/BWFileListController.h"
#include "app/ui/ShellTestSupport.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/paths/AppHome.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/view/Storyboard.h"
#include "screens/RecordingOpener.h"

namespace files_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;

using screen_support::RecordingOpener;

// The bottom of the navigation stack, so that show() can push the browser over another screen.
class BaseScreen : public ui::ViewController {
 public:
  const char* className() const override { return "BaseScreen"; }
};

// A test lays out files with file() and folder(), calls show(), then drives rows, sheets and
// alerts by name. Results are read back from rows(), the toasts, opener->calls and imports. The
// screen is null until show() has run, so table(), rows() and all that use them must come after
// it.
class FilesScreen : public shell_test::ShellUiTest {
 protected:
  explicit FilesScreen(ui::ScreenSpec spec = {}) : ui(spec) {}

  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    BWFileListController::registerScene();
    opener = std::make_shared<RecordingOpener>();
    BWUtils::setFileOpener(opener);
    BWFileListController::Services s = BWFileListController::Services::standard();
    // Reads the field at each call, so a test may change the language after SetUp.
    s.language = [this] { return language; };
    // Goes into the opener's own list, so one comparison covers both previews and plays, in order.
    s.playVideo = [this](const std::string& path, ui::ViewController&) {
      opener->calls.push_back("play " + path);
    };
    // Records the type, a space and the path as given: type 2 for a.jpg gives "2 " and its path.
    s.importFile = [this](const std::string& path, int type,
                          std::function<void(const BWContentItemPtr&)> done) {
      imports.push_back(std::to_string(type) + " " + path);
      BWContentItemPtr result;
      // On failure the result stays null and the file stays on disk. On success the item is built
      // before the file is removed, while its path still exists.
      if (importSucceeds) {
        result = BWFileItem::initWithFilePath(path);
        if (importConsumes) fs::remove(BWUtils::absolutePath(path));
      }
      // Off the main loop, as the importer answers.
      std::thread([done, result] { done(result); }).join();
    };
    BWFileListController::setServices(s);
    received = BWUtils::dirOfRemoteStoreRoot();
    fs::create_directories(absolute(received));
  }

  // Bounded at 20, so an alert that keeps coming back cannot hang the run. An alert with no cancel
  // button is answered by its first one.
  void TearDown() override {
    // An alert left shown keeps its wrapper alive: each is answered as a person would.
    for (int i = 0; i < 20; ++i) {
      auto shown = ui::AlertCenter::shared().visible();
      if (!shown) break;
      shown->pressButtonAtIndex(shown->cancelIndex().value_or(0));
      ui.settle();
    }
    ui.setRoot(nullptr);
    screen.reset();
    nav.reset();
    ui::AlertCenter::shared().reset();
    ui::Toast::hideAll();
    ui.settle();
    BWFileListController::setServices(BWFileListController::Services::standard());
    BWUtils::setFileOpener(nullptr);
    shell_test::ShellUiTest::TearDown();
  }

  static std::string absolute(const std::string& stored) { return BWUtils::absolutePath(stored); }
  // For "music/a.mp3" this is the received folder's stored path, "/" and "music/a.mp3"; absolute()
  // turns that into the path on disk.
  std::string stored(const std::string& below) const { return received + "/" + below; }
  // A file below the received-files folder (folders made as needed); its stored path.
  std::string file(const std::string& below, const std::string& bytes = "bytes") {
    const fs::path path = absolute(stored(below));
    fs::create_directories(path.parent_path());
    testing_support::writeText(path, bytes);
    return stored(below);
  }
  std::string folder(const std::string& below) {
    fs::create_directories(absolute(stored(below)));
    return stored(below);
  }

  // Runs the main loop and the pool until the condition holds (the folder scan is real).
  bool waitFor(const std::function<bool()>& done) {
    // Settles the loop between checks and gives up at kPollLimit, returning false.
    return testing_support::waitUntil(done, testing_support::kPollLimit, [this] { ui.settle(); });
  }
  // Until the activity toast of a load or unpacking has gone.
  bool settleLoad() {
    // An activity toast is known by its empty text, so a toast with a message does not hold this
    // up. No toast at all counts as settled.
    return waitFor([] {
      for (const auto& t : ui::Toast::visibleToasts()) {
        if (t->text().empty()) return false;
      }
      return true;
    });
  }

  void show() {
    nav = std::make_shared<ui::NavigationController>(std::make_shared<BaseScreen>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    ui.settle();
    screen = std::make_shared<BWFileListController>();
    nav->pushViewController(screen, false);
    ASSERT_TRUE(settleLoad());
  }

  ui::TableView& table() { return *screen->tableView; }

  // The rows as the screen lists them: a folder's name ends with "/".
  std::vector<std::string> rows() const {
    // An entry without a name is listed as "?".
    std::vector<std::string> out;
    for (const auto& entry : screen->data()) {
      const bool isFolder = std::dynamic_pointer_cast<BWFolder>(entry) != nullptr;
      out.push_back(entry->name().value_or("?") + (isFolder ? "/" : ""));
    }
    return out;
  }
  // Takes a folder's name without the "/" that rows() adds. The first match wins; -1 when there is
  // none.
  int rowOf(const std::string& name) const {
    const auto& data = screen->data();
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i]->name() == name) return static_cast<int>(i);
    }
    return -1;
  }
  std::shared_ptr<ui::TableViewCell> cellOf(const std::string& name) {
    const int row = rowOf(name);
    if (row < 0) return nullptr;
    // The table has cells only for rows on screen, so the row is scrolled in and laid out before
    // its cell is asked for.
    table().scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Middle, false);
    table().layoutIfNeeded();
    ui.settle();
    return table().cellForRowAtIndexPath({0, row});
  }
  // Tells whether the tap landed, not whether the load it started finished in time.
  bool tapRow(const std::string& name) {
    if (!cellOf(name)) return false;
    const bool tapped = ui.tapRow(table(), {0, rowOf(name)});
    settleLoad();
    return tapped;
  }
  // Opens the entry sheet by the right button on the row; the sheet's button titles.
  std::vector<std::string> openSheet(const std::string& name) {
    // An empty result means no such row, a click that did not land, or no alert shown.
    auto cell = cellOf(name);
    if (!cell || !ui.rightClick(cell.get())) return {};
    ui.settle();
    std::vector<std::string> titles;
    if (auto alert = ui::AlertCenter::shared().visible()) {
      for (const auto& action : alert->actions()) titles.push_back(action.title);
    }
    return titles;
  }
  // Takes the localization key, such as "delete", not the button's title.
  bool press(const std::string& key) {
    const bool pressed = ui.pressAlertButton(BWLocalizedString(key));
    ui.settle();
    return pressed;
  }
  std::string alertMessage() const {
    auto alert = ui::AlertCenter::shared().visible();
    return alert ? alert->message() : std::string("(none)");
  }
  // Skips the activity toasts that settleLoad() waits for.
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const auto& t : ui::Toast::visibleToasts()) {
      if (!t->text().empty()) out.push_back(t->text());
    }
    return out;
  }
  static std::string formatted(const std::string& key, const std::string& argument) {
    return ui::formatLocalized(BWLocalizedString(key), {argument});
  }
  // The usage events reported so far, as "name label".
  std::vector<std::string> usageEvents() const {
    // Lines that do not parse are skipped, and a missing log gives an empty list. An event without
    // a label keeps the trailing space, as in "name ".
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      if ((*value)["kind"].asString() == "event")
        out.push_back((*value)["event"].asString() + " " + (*value)["label"].asString());
    }
    return out;
  }

  // Declared first, so it is destroyed after the screen and stack below. In "ui::" the compiler
  // looks only for namespaces and types, so the member does not hide the namespace there.
  shell_test::ShellUi ui;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<BWFileListController> screen;
  std::string received;
  std::string language = "en";
  std::vector<std::string> imports;
  bool importSucceeds = true;
  // Has an effect only while importSucceeds is true.
  bool importConsumes = true;
};

}  // namespace files_test
