// What the transfer screens' tests share: a recorder in place of the sharing service, the
// network and the web server; users and share records made as the service would hand them
// over; a driver with the screens registered and a navigation stack from the main screen.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWRecord.h"
#include "app/screens/main/BWMainController.h"
#include "app/screens/transfer/BWTransferScenes.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/ui/base/BWScreenProfile.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentProperties.h"
#include "fixtures/TempDir.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace transfer_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;

// Stands in for the screens a transfer screen leads to when they are not the ones tested.
class Destination : public ui::ViewController {
 public:
  const char* className() const override { return "Destination"; }
};

// The sharing service, network and web server as the screens see them; every call recorded.
struct FakeSharing {
  // Guards calls, answers and cancelled where the hooks write them. The other fields are read and
  // written without it.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<BWUserInfoPtr> users;
  std::vector<BWRecordPtr> records;  // what a send gives back
  std::vector<BWContentObjectPtr> sent;
  std::vector<std::pair<BWUserInfoPtr, bool>> answers;
  std::vector<BWRecordPtr> cancelled;
  // Held weakly, so the fake doesn't keep a screen alive: once the screen is destroyed, the
  // matching hook returns null. The cloud listener below is held strongly until another, or null,
  // is set in its place.
  std::weak_ptr<BWShareServiceSendDelegate> sendDelegate;
  std::weak_ptr<BWShareServiceReceiveDelegate> receiveDelegate;
  std::shared_ptr<CloudRegisterListener> cloud;
  // Screens receive this very object, so a test changes the network by applying a new state to it.
  BWNetworkInfoPtr network = std::make_shared<BWNetworkInfo>();
  bool running = false;
  bool hotspotClient = false;
  std::string hotspotIp;
  uint16_t port = 80;
  bool contactImport = true;

  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // Copying and clearing happen under one lock, so a call recorded meanwhile is kept for the next
  // take(). Each take() therefore returns only what came after the one before.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    auto out = calls;
    calls.clear();
    return out;
  }
  // Compares whole entries, such as "connect D1", and leaves them in the list, unlike take().
  bool called(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  // Every hook captures this, so the object must stay where it is for as long as the hooks are
  // installed; the fixture replaces them in TearDown, before its members are destroyed. The hooks
  // read the fields at the time of the call, so a test may change a field after installing them.
  BWTransferSharing hooks() {
    BWTransferSharing s;
    s.setSendDelegate = [this](const std::shared_ptr<BWShareServiceSendDelegate>& d) {
      sendDelegate = d;
      record(d ? "send delegate" : "send delegate none");
    };
    s.sendDelegate = [this] { return sendDelegate.lock(); };
    s.setReceiveDelegate = [this](const std::shared_ptr<BWShareServiceReceiveDelegate>& d) {
      receiveDelegate = d;
      record(d ? "receive delegate" : "receive delegate none");
    };
    s.receiveDelegate = [this] { return receiveDelegate.lock(); };
    s.setCloudRegisterListener = [this](const std::shared_ptr<CloudRegisterListener>& l) {
      cloud = l;
      // A new listener is told at once that the cloud is connected, before the setter returns. The
      // field is already filled by then, so a listener that asks for the current one during the
      // call finds itself.
      if (l) l->onOnlineCloudConnected(true);
    };
    s.cloudRegisterListener = [this] { return cloud; };
    s.remoteUsers = [this] { return users; };
    s.connectUser = [this](const BWUserInfoPtr& u) { record("connect " + u->deviceId()); };
    s.acceptUser = [this](const BWUserInfoPtr& u, bool accept) {
      {
        // The inner block releases the mutex before record() runs, because record() locks it again
        // and a std::mutex can't be locked twice by the same thread.
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({u, accept});
      }
      record(std::string(accept ? "accept " : "refuse ") + u->deviceId());
    };
    s.stopService = [this] { record("stop"); };
    s.isRunning = [this] { return running; };
    s.sendObjs = [this](const std::vector<BWContentObjectPtr>& objects, const BWUserInfoPtr&) {
      // Only the objects and their number are kept, so three objects are recorded as "send 3"; the
      // receiver is ignored. The records returned are those the test prepared, and nothing matches
      // them to the objects.
      sent = objects;
      record("send " + std::to_string(objects.size()));
      return records;
    };
    s.cancelSend = [this](const BWRecordPtr& r) {
      // One lock covers both lists, so the entry goes straight into calls: record() would wait for
      // the mutex already held here.
      std::lock_guard<std::mutex> lock(mutex);
      cancelled.push_back(r);
      calls.push_back("cancel send");
    };
    s.cancelReceive = [this](const BWRecordPtr& r) {
      std::lock_guard<std::mutex> lock(mutex);
      cancelled.push_back(r);
      calls.push_back("cancel receive");
    };
    s.importContact = [this](const BWRecordPtr&) { return contactImport; };
    s.networkInfo = [this] { return network; };
    s.isHotspotClient = [this] { return hotspotClient; };
    s.hotspotIp = [this] { return hotspotIp; };
    s.webPort = [this] { return port; };
    s.switchUploader = [this](bool on) { record(on ? "uploader on" : "uploader off"); };
    s.connectComputer = [this](int access) {
      // An access of 2 is recorded as webdav and 1 as browser; any other number counts as none.
      record(access == 2 ? "computer webdav" : access == 1 ? "computer browser" : "computer none");
    };
    s.closeComputerAccess = [this] { record("computer page closed"); };
    return s;
  }
};

inline BWUserInfoPtr makeUser(const std::string& deviceId, const std::string& name, int32_t status,
                              bool online = true, int32_t icon = 2) {
  auto user = std::make_shared<BWUserInfo>();
  user->setDeviceId(deviceId);
  user->setUserName(name);
  user->setStatus(status);
  user->setOnline(online);
  user->setUserIcon(icon);
  user->setOsType("android");
  user->setHostAddress("10.0.0." + std::to_string(deviceId.size()));
  return user;
}

// A received (or sent) item record of the kind, as the service hands it over.
inline BWRecordPtr makeRecord(sdk::content::ContentType type, const std::string& name, int64_t size,
                              bool received = true, const std::string& filePath = {}) {
  // The counter runs on for the whole process, which keeps ids unique across tests. The id a
  // record gets depends on what ran earlier, so a test shouldn't expect a fixed one.
  static int next = 0;
  auto map = std::make_shared<sdk::content::ContentProperties>();
  map->put("id", "item-" + std::to_string(++next));
  // Each byte becomes one wide character, which is right for ASCII only. A name with accents in
  // UTF-8 would come out as several wrong characters.
  map->put("name", std::wstring(name.begin(), name.end()));
  map->put("file_size", static_cast<long long>(size));
  // Without a path the property is left out altogether, not stored as an empty text.
  if (!filePath.empty()) map->put("file_path", std::wstring(filePath.begin(), filePath.end()));
  sdk::content::ContentItemPtr item;
  switch (type) {
    case sdk::content::CONTENT_TYPE_PHOTO:
      item = std::make_shared<sdk::content::PhotoItem>(map);
      break;
    case sdk::content::CONTENT_TYPE_MUSIC:
      item = std::make_shared<sdk::content::MusicItem>(map);
      break;
    case sdk::content::CONTENT_TYPE_CONTACT:
      item = std::make_shared<sdk::content::ContactItem>(map);
      break;
    case sdk::content::CONTENT_TYPE_VIDEO:
      item = std::make_shared<sdk::content::VideoItem>(map);
      break;
    default: {
      auto file = std::make_shared<sdk::content::FileItem>(map);
      // The part after the last dot decides the subtype, so "photos.zip" gives "zip" and
      // "a.tar.gz" gives "gz". A name without a dot passes an empty extension.
      const auto dot = name.rfind('.');
      file->setSubType(sdk::content::contentTypeFromExtension(
          dot == std::string::npos ? std::string() : name.substr(dot + 1)));
      item = file;
    }
  }
  const auto shareType =
      received ? sdk::channel::SHARE_TYPE_RECEIVE : sdk::channel::SHARE_TYPE_SEND;
  auto record = sdk::channel::ShareRecordFactory::createItemRecord(shareType, item);
  record->setDevice("peer-1", L"Peer");
  record->mShareType = shareType;
  return received ? BWRecord::initWitchRecievedShareRecordPtr(record)
                  : BWRecord::initWitchShareRecordPtr(record);
}

// A new view over the same core record, as every callback of the service hands one over.
inline BWRecordPtr again(const BWRecordPtr& record) {
  // The receiving wrapper is used even if the record was made as a sent one, so this suits
  // callbacks of the receiving side.
  return BWRecord::initWitchRecievedShareRecordPtr(record->getRecord());
}

// SetUp exchanges state that belongs to the whole process: the dispatcher, folders, strings,
// sharing hooks and storyboard. A derived fixture that overrides SetUp has to call this one first
// and make its own changes afterwards, or they would be overwritten.
class TransferScreens : public ::testing::Test {
 protected:
  explicit TransferScreens(ui::ScreenSpec spec = ui::ScreenSpec::phone()) : driver(spec) {}
  void SetUp() override {
    // The dispatcher belongs to the driver, so the shared pointer gets a deleter that does
    // nothing. The one in use before is kept for TearDown.
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    // The home lies in a temporary folder, so a test leaves the user's own files alone. The root
    // comes first because the folders are made beneath it.
    platform::AppHome::setRoot(home.path() / "home");
    platform::AppHome::ensureFolders();
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
    // Users' avatars (their icon pictures) are read from the resources folder.
    previousResources = platform::Resources::directory();
    platform::Resources::setDirectory(fs::path(BRINDLOW_SOURCE_DIR) / "resources");
    BWTransferSharing::set(sharing.hooks());
    // show() builds a real main controller, and these empty functions keep it from starting or
    // stopping the real service.
    BWMainController::Sharing s;
    s.start = [](bool) {};
    s.stop = [] {};
    BWMainController::setSharing(s);
    auto& board = ui::Storyboard::shared();
    // Scenes left by an earlier test go before this fixture registers its own.
    board.clear();
    BWMainController::registerScene();
    BWRegisterTransferScreens();
    board.registerScene("destination", [] { return std::make_shared<Destination>(); });
  }
  void TearDown() override {
    // Alerts still up are answered, so that their wrappers let go of themselves.
    for (int i = 0; i < 20; ++i) {
      auto shown = ui::AlertCenter::shared().visible();
      // An alert without buttons can't be answered here and ends the loop; the reset below clears
      // it.
      if (!shown || shown->actions().empty()) break;
      const auto cancel = shown->cancelIndex();
      // The cancel button is preferred, otherwise the last one is pressed, index 2 of three. The
      // check above guarantees at least one button, so the subtraction can't wrap round.
      shown->pressButtonAtIndex(cancel ? *cancel : shown->actions().size() - 1);
      driver.settle();
    }
    // The screens go while the fake's hooks are still installed, so calls they make on leaving
    // reach the recorder and not the real service.
    driver.setRoot(nullptr);
    driver.settle();
    ui::Storyboard::shared().clear();
    ui::Storyboard::shared().prepareHook = nullptr;
    ui::AlertCenter::shared().reset();
    BWTransferSharing::set(BWTransferSharing::standard());
    BWMainController::setSharing(BWMainController::Sharing::standard());
    BWScreenProfile::reset();
    BWSetStringsLanguage("");
    platform::Resources::setDirectory(previousResources);
    // Put back last, because settling above still uses the driver's dispatcher, which is destroyed
    // together with the fixture.
    platform::dispatch::Dispatcher::setShared(previous);
  }
  // The main screen at the bottom of a stack, with the screen pushed on it.
  void show(const std::shared_ptr<ui::ViewController>& screen) {
    // Each call builds a new main screen and stack, so nothing is left of a screen shown before.
    // The root settles before the push, and the push isn't animated, so the screen is in place on
    // return.
    main = std::make_shared<BWMainController>();
    nav = std::make_shared<ui::NavigationController>(main);
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    nav->pushViewController(screen, false);
    driver.settle();
  }
  // Renders the window into the build tree's gallery; true when the picture is not blank.
  bool render(const std::string& name) {
    const fs::path dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "transfer";
    fs::create_directories(dir);
    if (!driver.renderPng(dir / (name + ".png"))) return false;
    std::set<std::uint32_t> colours;
    auto& r = driver.renderer();
    // Every fourth pixel in each direction is enough and keeps the check quick: a picture of 640
    // by 960 gives 160 by 240, or 38,400 samples.
    for (int y = 0; y < r.pixelHeight(); y += 4) {
      for (int x = 0; x < r.pixelWidth(); x += 4) colours.insert(r.pixel(x, y));
    }
    // A few flat colours still count as blank: a background with only a bar and a line on it stays
    // at or below eight, while smoothed text and pictures add many shades.
    return colours.size() > 8;
  }
  std::string alertMessage() {
    auto alerts = driver.alerts();
    // With no alert up the result is an empty text, so a test can compare it without checking
    // first.
    return alerts.empty() ? std::string() : alerts.front()->message();
  }

  // Members are destroyed in reverse order: the stack and main screen first, then the fake, then
  // the driver, and this folder last, after everything that may still use it.
  testing_support::TempDir home;
  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  fs::path previousResources;
  FakeSharing sharing;
  std::shared_ptr<BWMainController> main;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace transfer_test
