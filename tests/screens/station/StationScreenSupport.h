// The station screen's tests: a fresh home with its database, a loopback stand-in station
// answering catalogues, files and pictures as the test sets them, the screen on the headless
// driver on a phone-sized window, sharing recorded instead of run, and a recording opener.
#pragma once

#include <gtest/gtest.h>

#include <json/writer.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/screens/station/BWStationImageSource.h"
#include "app/cloud/BWStationService.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/station/BWStationController.h"
#include "app/service/TestHttpServer.h"
#include "app/ui/base/BWScreenProfile.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/image/Image.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/RemoteImage.h"
#include "platform/ui/view/Storyboard.h"
#include "screens/RecordingOpener.h"

namespace station_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;

// Content-Length is counted from the body, so it is right for an empty 404 as well as for a
// picture. Each reply announces that the connection closes after it.
inline HttpReply reply(int status, const std::string& body) {
  return HttpReply({"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
}

inline std::string pngBytes(platform::Rgba colour = {200, 10, 10, 255}) {
  const auto bytes = platform::Image::solid(32, 12, colour).encodePng();
  // Built from a pair of iterators, so zero bytes inside the PNG do not cut the string short.
  return std::string(bytes->begin(), bytes->end());
}

// A station on loopback: a catalogue per kind, a file and a thumbnail per id.
class StandIn {
 public:
  StandIn() : mServer([this](const std::string& request) { return answer(request); }) {}
  std::string address() const { return "127.0.0.1:" + std::to_string(mServer.port()); }
  void setList(const std::string& kind, const std::string& body) {
    std::lock_guard lock(mMutex);
    // The whole reply is stored, and answer() takes the same lock, so a test can replace a list
    // while requests are being served.
    mLists[kind] = reply(200, body);
  }
  // Takes a complete reply and not just a body, so a test can also set a failure status for an id.
  void setFile(const std::string& id, HttpReply r) {
    std::lock_guard lock(mMutex);
    mFiles[id] = std::move(r);
  }
  // The request lines asked so far ("/sclist?type=..." and so on).
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : mServer.requests()) {
      const std::string line = request.substr(0, request.find("\r\n"));
      // The target lies between the first and the last space: "GET /sclist?type=x HTTP/1.1" gives
      // "/sclist?type=x".
      const auto from = line.find(' ') + 1;
      out.push_back(line.substr(from, line.rfind(' ') - from));
    }
    return out;
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    // The comparison adds 1 or 0, so a path counts once however often the part occurs in it.
    for (const auto& p : paths()) n += p.find(part) != std::string::npos;
    return n;
  }

 private:
  // A request for "/sclist?" gets the list of its type; any other is looked up by metadataid
  // alone. A download and a thumbnail of one id therefore get the same reply, and an unknown type
  // or id gets 404.
  HttpReply answer(const std::string& request) {
    std::lock_guard lock(mMutex);
    if (request.find("/sclist?") != std::string::npos) {
      const auto kind = brindlow::test::queryValue(request, "type");
      const auto found = mLists.find(kind);
      return found == mLists.end() ? reply(404, "") : found->second;
    }
    const auto id = brindlow::test::queryValue(request, "metadataid");
    const auto found = mFiles.find(id);
    return found == mFiles.end() ? reply(404, "") : found->second;
  }
  std::mutex mMutex;
  std::map<std::string, HttpReply> mLists, mFiles;
  // Declared last, so the lock and the maps exist before the server can call answer(), and the
  // server is destroyed before them.
  TestHttpServer mServer;
};

using screen_support::RecordingOpener;

// The bottom of the navigation stack, so that the station screen is pushed over something and can
// be closed.
class BaseScreen : public ui::ViewController {
 public:
  const char* className() const override { return "BaseScreen"; }
};

// SetUp() puts the test's own dispatcher, home, database, services and sharing hooks in place of
// the process-wide ones, and TearDown() takes them out again. A test sets the station's lists and
// the address first, then calls show(), then moves time with the driver or waits with until().
class StationScreen : public ::testing::Test {
 protected:
  explicit StationScreen(ui::ScreenSpec spec = {}) : driver(spec) {}

  void SetUp() override {
    // The driver's dispatcher becomes the shared one, so work queued there runs when the test
    // moves the driver on. The previous one is kept for TearDown().
    mPrevious = platform::dispatch::Dispatcher::setShared(driver.sharedDispatcher());
    platform::AppHome::setRoot(mHome.path());
    platform::Resources::setDirectory(fs::path(BRINDLOW_SOURCE_DIR) / "resources");
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
    BWDatabaseAgent::databaseAgent().setBusyTimeout(20);
    // The database agent is shared by all tests of the process, so it is reopened after the home
    // has moved.
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen()) << BWDatabaseAgent::lastError().message;
    BWScreenProfile::setStatusBarHeight(20);
    BWStationController::registerScene();

    BWEngineOptions options;
    options.dispatcher = driver.sharedDispatcher();
    engine = std::make_shared<BWSharePeerEngine>(station.address(), BWStationLimits{}, options);
    service = std::make_unique<BWStationService>(engine);
    // Only a plain pointer is handed over; the fixture owns the service, so TearDown() clears this
    // before the service is destroyed.
    BWSetStationServiceInUse(service.get());
    ui::setDefaultImageSource(std::make_shared<BWStationImageSource>(engine));

    BWStationController::Sharing s;
    // Reads the field at each call, so a test can change the address after SetUp().
    s.networkAddress = [this] { return address; };
    s.setReceiveDelegate = [this](const std::shared_ptr<BWShareServiceReceiveDelegate>& d) {
      record(d ? "observe" : "unobserve");
    };
    s.start = [this] { record("start"); };
    s.connect = [this](const BWUserInfoPtr& user) { record("connect " + user->hostAddress()); };
    s.stop = [this] { record("stop"); };
    BWStationController::setSharing(s);
    opener = std::make_shared<RecordingOpener>();
    BWUtils::setFileOpener(opener);
  }

  void TearDown() override {
    // The screens go first, while the services they use are still in place, and settle() runs the
    // work they left queued. The hooks capture this fixture, so they are replaced before it dies.
    // The dispatcher goes back last, since the second settle() may still need it.
    driver.setRoot(nullptr);
    screen.reset();
    nav.reset();
    driver.settle();
    ui::Storyboard::shared().clear();
    ui::setDefaultImageSource(nullptr);
    BWSetStationServiceInUse(nullptr);
    BWStationController::setSharing(BWStationController::Sharing::standard());
    BWUtils::setFileOpener(nullptr);
    BWScreenProfile::reset();
    driver.settle();
    platform::dispatch::Dispatcher::setShared(mPrevious);
  }

  void record(const std::string& call) {
    std::lock_guard lock(mCallsMutex);
    mCalls.push_back(call);
  }
  // Returns a copy made under the lock, so the caller can compare it while more calls are
  // recorded.
  std::vector<std::string> calls() {
    std::lock_guard lock(mCallsMutex);
    return mCalls;
  }

  void show() {
    nav = std::make_shared<ui::NavigationController>(std::make_shared<BaseScreen>());
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    screen = std::make_shared<BWStationController>();
    nav->pushViewController(screen, false);
    driver.settle();
  }

  // Runs the loop until the condition holds (each round lets the loopback station answer).
  bool until(const std::function<bool()>& condition) {
    return testing_support::waitUntil(condition, testing_support::kPollLimit,
                                      [this] { driver.settle(); });
  }

  static std::string item(const std::string& id, const std::string& name, const std::string& kind,
                          std::size_t size, bool thumbnail = false) {
    // The file name doubles as the raw name. The thumbnail key is left out when false, and the
    // newline FastWriter adds at the end is plain white space inside the catalogue.
    Json::Value v;
    v["id"] = id;
    v["name"] = name;
    v["filesize"] = Json::UInt64(size);
    v["type"] = kind;
    v["rawfilename"] = name;
    if (thumbnail) v["has_thumbnail"] = true;
    return Json::FastWriter().write(v);
  }
  static std::string catalogue(const std::vector<std::string>& items) {
    std::string out = R"({"items":[)";
    // The comma goes before each item but the first, so no items give {"items":[]}, which is still
    // valid JSON.
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]}";
  }

  ui::TableView& table() { return *screen->tableView; }
  std::shared_ptr<BWStationCell> cellAt(int row) {
    // A table keeps cells only for rows near the visible part, so the row is scrolled into view
    // and laid out before it is asked for. The offset stays changed afterwards.
    table().scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Middle, false);
    table().layoutIfNeeded();
    return std::dynamic_pointer_cast<BWStationCell>(table().cellForRowAtIndexPath({0, row}));
  }
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const auto& t : driver.toasts()) {
      // Toasts without text are left out, so a bare indicator does not appear in the list.
      if (!t->text().empty()) out.push_back(t->text());
    }
    return out;
  }
  // The default host shares the 192.168.43 network with the fixture's own address.
  std::shared_ptr<BWUserInfo> stationUser(const std::string& host = "192.168.43.1") {
    auto user = std::make_shared<BWUserInfo>();
    user->setDeviceId("station-" + host);
    user->setUserName("Station " + host);
    user->setHostAddress(host);
    return user;
  }

  // Members are destroyed in reverse order, so the home folder outlasts the driver, the station
  // and the services declared after it.
  testing_support::TempDir mHome;
  ui::testing::UiTestDriver driver;
  StandIn station;
  std::shared_ptr<BWSharePeerEngine> engine;
  std::unique_ptr<BWStationService> service;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<BWStationController> screen;
  std::string address = "192.168.43.17";

 private:
  std::shared_ptr<platform::dispatch::Dispatcher> mPrevious;
  std::mutex mCallsMutex;
  std::vector<std::string> mCalls;
};

}  // namespace station_test
