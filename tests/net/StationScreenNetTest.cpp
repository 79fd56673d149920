// The station screen of the real application window against a stand-in station: namespace 0 is
// the station at the hotspot's gateway (its sharing core, `brindlow receive --yes`, beside the
// stand-in HTTP server of catalogues, files and the cloud configuration), namespace 1 the phone
// running the window offscreen, driven over its control socket as a person taps. The phone's
// relay host is the stand-in, whose cloud configuration switches the station on; its language is
// Simplified Chinese, the one the menu offers the station in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/ArchiveFiles.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/image/Image.h"

using brindlow::test::joined;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
const std::string kStandIn = BRINDLOW_SOURCE_DIR "/tests/net/station_standin.py";
constexpr const char* kStation = "192.168.43.1";

// One request on the window's control socket; its reply, or null when none came.
Json::Value ask(const fs::path& socketPath, const Json::Value& request) {
  Json::Value reply;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string line = jsonToString(request);
    if (line.empty() || line.back() != '\n') line += '\n';
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      std::string data;
      char buffer[65536];
      while (data.empty() || data.back() != '\n') {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      auto parsed = std::make_shared<Json::Value>();
      if (parseJson(data, parsed)) reply = *parsed;
    }
  }
  ::close(fd);
  return reply;
}

struct Frame {
  long x = 0, y = 0, w = 0, h = 0;
};

// One line of the tree dump: indent, class, outlet, text and frame.
struct ViewLine {
  std::size_t indent = 0;
  std::string cls, outlet, text;
  std::optional<Frame> frame;
  std::string line;
};

std::vector<ViewLine> viewLines(const std::string& tree) {
  std::vector<ViewLine> out;
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    ViewLine v;
    v.indent = indent;
    v.line = line;
    const std::string rest = line.substr(indent);
    v.cls = rest.substr(0, rest.find(' '));
    if (const auto at = rest.find(" outlet="); at != std::string::npos) {
      const auto from = at + 8;
      v.outlet = rest.substr(from, rest.find(' ', from) - from);
    }
    if (const auto at = rest.find(" text=\""); at != std::string::npos) {
      const auto from = at + 7;
      v.text = rest.substr(from, rest.find('"', from) - from);
    }
    if (const auto at = rest.find(" frame="); at != std::string::npos) {
      Frame f;
      if (std::sscanf(rest.c_str() + at + 7, "%ld,%ld,%ld,%ld", &f.x, &f.y, &f.w, &f.h) == 4)
        v.frame = f;
    }
    out.push_back(std::move(v));
  }
  return out;
}

// A station row as the tree shows it: its name and the one control it shows.
struct StationRow {
  std::string name;
  std::string control;  // btnDownload, progressView or btnOpen
  Frame controlFrame;
};

std::vector<StationRow> stationRows(const std::string& tree) {
  std::vector<std::pair<long, StationRow>> rows;
  const std::vector<ViewLine> lines = viewLines(tree);
  const ViewLine* cell = nullptr;  // the cell whose views are being read
  for (const ViewLine& v : lines) {
    if (cell && v.indent <= cell->indent) cell = nullptr;
    if (v.cls == "BWStationCell") {
      cell = &v;
      rows.push_back({v.frame ? v.frame->y : 0, {}});
      continue;
    }
    if (!cell) continue;
    if (v.outlet == "lblFileName") rows.back().second.name = v.text;
    if ((v.outlet == "btnDownload" || v.outlet == "progressView" || v.outlet == "btnOpen") &&
        v.frame) {
      rows.back().second.control = v.outlet;
      rows.back().second.controlFrame = *v.frame;
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StationRow> out;
  for (auto& row : rows) out.push_back(std::move(row.second));
  return out;
}

std::vector<std::string> namesOf(const std::vector<StationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.name);
  return out;
}

// Every path below the folder with its size, for failure messages.
std::string listing(const fs::path& folder) {
  std::string out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code sizeError;
    out += it->path().string() + " " +
           (it->is_regular_file() ? std::to_string(fs::file_size(it->path(), sizeError)) : "") +
           "\n";
  }
  return out;
}

std::optional<StationRow> rowNamed(const std::string& tree, const std::string& name) {
  for (auto& row : stationRows(tree)) {
    if (row.name == name) return row;
  }
  return std::nullopt;
}

// The first view with this outlet (and text, when given).
std::optional<ViewLine> viewWith(const std::string& tree, const std::string& outlet,
                                 const std::string& text = {}) {
  for (auto& v : viewLines(tree)) {
    if (v.outlet == outlet && (text.empty() || v.text == text) && v.frame) return v;
  }
  return std::nullopt;
}

// How many times the station screen's list has been reloaded whole (its table's count in the
// tree); nothing when the screen is not shown.
std::optional<long> stationTableReloads(const std::string& tree) {
  std::optional<std::size_t> screenIndent;
  for (const ViewLine& v : viewLines(tree)) {
    if (screenIndent && v.indent <= *screenIndent) screenIndent.reset();
    if (v.line.find("controller=BWStationController") != std::string::npos) {
      screenIndent = v.indent;
      continue;
    }
    if (!screenIndent || v.cls != "TableView" || v.outlet != "tableView") continue;
    const auto at = v.line.find(" reloads=");
    if (at == std::string::npos) return std::nullopt;
    return std::stol(v.line.substr(at + 9));
  }
  return std::nullopt;
}

class StationScreenNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mSite = mSiteDir.path();
    for (const char* sub : {"lists", "files", "thumbs", "status", "hold", "release"}) {
      fs::create_directories(mSite / sub);
    }
    platform::UserDefaults defaults(home(1) / "Library/Preferences/defaults.json");
    ASSERT_TRUE(defaults.setBool("accept_disclaimer", true));
    ASSERT_TRUE(defaults.setStringList("AppleLanguages", {"zh-Hans"}));
    // The cloud configuration is asked of the stand-in, which switches the station on.
    ASSERT_TRUE(defaults.setString("relay.server.host", std::string(kStation) + ":2999"));
    ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(1));
  }

  // The station: the stand-in server, then its sharing core, ready to be connected to.
  void startStation() {
    mStandIn = std::make_unique<NsChild>(
        mNs->spawn(0, {"python3", kStandIn, mSite.string(), kStation, "2999"}));
    std::string line;
    // (Only a bound for naming the failure: a loaded machine can take many seconds to start it.)
    ASSERT_TRUE(mStandIn->readLine(&line, 120s));
    ASSERT_EQ(line, "ready");
    mCore = std::make_unique<NsChild>(mNs->spawn(0, {kBinary, "--home", home(0).string(), "--name",
                                                     "Station", "--json", "receive", "--yes"}));
    for (;;) {
      ASSERT_TRUE(mCore->readLine(&line, 60s)) << "the station's core never became ready";
      if (line.find("\"ready\"") != std::string::npos) break;
    }
  }

  // The phone's window, offscreen at one pixel per point; with its log widened to the users'
  // comings and goings when asked.
  void startWindow(bool logUsers = false) {
    std::vector<std::string> argv{"/usr/bin/env", "SDL_VIDEODRIVER=offscreen",
                                  "BRINDLOW_UI_CONTROL=" + control().string(), "BRINDLOW_SCALE=1",
                                  "ASAN_OPTIONS=detect_leaks=0"};
    if (logUsers) argv.push_back("BRINDLOW_LOG=debug");
    for (const std::string& a :
         {kBinary, std::string("--home"), home(1).string(), std::string("--name"),
          std::string("Phone"), std::string("--photos"), (home(1) / "Pictures").string()})
      argv.push_back(a);
    mWindow = std::make_unique<NsChild>(mNs->spawn(1, argv));
    ASSERT_TRUE(waitFor([&] {
      return tree().find("controller=BWMainController top") != std::string::npos;
    })) << "the main screen";
  }

  fs::path control() const { return home(1) / "ui.sock"; }
  Json::Value command(const std::string& name) {
    Json::Value request(Json::objectValue);
    request["cmd"] = name;
    return ask(control(), request);
  }
  std::string tree() { return command("dump")["tree"].asString(); }
  bool tapOutlet(const std::string& outlet) {
    Json::Value request(Json::objectValue);
    request["cmd"] = "tap";
    request["outlet"] = outlet;
    return ask(control(), request)["ok"].asBool();
  }
  bool tapAt(const Frame& f) {
    Json::Value request(Json::objectValue);
    request["cmd"] = "tap";
    request["x"] = static_cast<double>(f.x) + static_cast<double>(f.w) / 2;
    request["y"] = static_cast<double>(f.y) + static_cast<double>(f.h) / 2;
    return ask(control(), request)["ok"].asBool();
  }
  bool key(const std::string& name) {
    Json::Value request(Json::objectValue);
    request["cmd"] = "key";
    request["key"] = name;
    return ask(control(), request)["ok"].asBool();
  }
  // Each look is a round trip to the program, so looks are spaced.
  static bool waitFor(const std::function<bool()>& done) {
    return testing_support::waitUntil(done, testing_support::kPollLimit, {}, 50ms);
  }

  // From the main screen through the menu to the station screen, once the cloud configuration
  // has switched the station on.
  void openStationScreen() {
    ASSERT_TRUE(waitFor([&] { return command("status")["station_offered"].asString() == "on"; }))
        << "the cloud configuration never switched the station on";
    ASSERT_TRUE(tapOutlet("btnMenu"));
    ASSERT_TRUE(waitFor([&] {
      const auto entry = viewWith(tree(), "go_station");
      return entry && entry->frame->x >= 0;
    })) << "the menu's station entry\n"
        << tree();
    ASSERT_TRUE(tapOutlet("go_station"));
    ASSERT_TRUE(waitFor([&] {
      return tree().find("controller=BWStationController top") != std::string::npos;
    })) << tree();
  }

  void savePicture(const std::string& name) {
    const fs::path gallery = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "station";
    fs::create_directories(gallery);
    Json::Value request(Json::objectValue);
    request["cmd"] = "png";
    request["path"] = (gallery / name).string();
    EXPECT_TRUE(ask(control(), request)["ok"].asBool());
  }

  // What the stand-in was asked, for failure messages.
  std::string requestLog() const {
    std::ifstream in(mSite / "requests.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t requestsFor(const std::string& text) const {
    std::size_t n = 0;
    std::ifstream in(mSite / "requests.log");
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  // The catalogue requests of one kind.
  std::size_t catalogueRequests(const std::string& type) const {
    std::size_t n = 0;
    std::ifstream in(mSite / "requests.log");
    for (std::string line; std::getline(in, line);) {
      n += line.rfind("/sclist?", 0) == 0 && line.find("type=" + type) != std::string::npos;
    }
    return n;
  }
  void setList(const std::string& type, const std::string& body) {
    std::ofstream(mSite / "lists" / (type + ".json")) << body;
  }

  // The station user's changes the phone logged (a window started with logUsers), of one type;
  // its leaving presence carries no name, so they are counted whatever the user is called (the
  // station is the only one on the hotspot).
  std::size_t userChanges(const std::string& type) {
    return brindlow::test::logLines(home(1), "changed: type = " + type).size();
  }
  // Every change of the station's user asks for the banners once: when as many have been asked
  // as changes logged, the screen has heard every one of them.
  bool everyChangeHeard() {
    return catalogueRequests("eccmoviebanner") == userChanges("");
  }
  // The station's comings (online, connected): each reloads the rows from the lists already
  // loaded, also for the presences it repeats until it leaves (a loaded machine can deliver some
  // of them late).
  std::size_t comings() { return userChanges("online") + userChanges("connect"); }
  // The rows' reloads, read together with the comings they answer (read again until no change
  // came in between), once at least `atLeast` comings were heard.
  bool reloadsWithComings(std::size_t atLeast, std::optional<long>* reloads,
                          std::size_t* comingsThen) {
    return waitFor([&] {
      if (comings() < atLeast || !everyChangeHeard()) return false;
      *comingsThen = comings();
      *reloads = stationTableReloads(tree());
      return *reloads && everyChangeHeard() && comings() == *comingsThen;
    });
  }
  // The rows' reloads now, and those there should be: those read with `comingsThen`, and one
  // for each coming heard since. Read together, as above: the station repeats its presence
  // until it leaves, and a coming logged between a look at the rows and a count of the comings
  // has not reloaded them yet.
  std::pair<long, long> reloadsAndExpected(long reloads, std::size_t comingsThen) {
    std::optional<long> now;
    std::size_t comingsNow = comingsThen;
    if (!reloadsWithComings(0, &now, &comingsNow)) now = -1;
    return {*now, reloads + static_cast<long>(comingsNow - comingsThen)};
  }
  static std::string item(const std::string& id, const std::string& name, const std::string& type,
                          std::uintmax_t size) {
    Json::Value v(Json::objectValue);
    v["id"] = id;
    v["name"] = name;
    v["filesize"] = Json::UInt64(size);
    v["type"] = type;
    v["rawfilename"] = name;
    std::string text = jsonToString(v);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  testing_support::TempDir mSiteDir;
  fs::path mSite;
  std::unique_ptr<NsChild> mStandIn, mCore, mWindow;
};

TEST_F(StationScreenNetTest, OnTheHotspotTheScreenListsDownloadsAndOpensAndTheBrowserPlaysIt) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.43.17"));
  const fs::path clip = mSite / "files" / "v1";
  ASSERT_TRUE(testing_support::makeSplitVideo(mSite / "clip.mp4"));
  fs::rename(mSite / "clip.mp4", clip);
  std::ofstream(mSite / "files" / "v2") << "never whole";
  std::ofstream(mSite / "status" / "v2") << 500;
  std::ofstream(mSite / "files" / "f1") << "a report";
  const auto picture = platform::Image::solid(64, 24, {10, 120, 200, 255}).encodePng();
  std::ofstream(mSite / "files" / "b1", std::ios::binary)
      .write(reinterpret_cast<const char*>(picture->data()),
             static_cast<std::streamsize>(picture->size()));
  setList("eccmovievideo", R"({"items":[)" +
                               item("v1", "clip.mp4", "eccmovievideo", fs::file_size(clip)) + "," +
                               item("v2", "broken.mp4", "eccmovievideo", 11) + "]}");
  setList("eccmoviefile", R"({"items":[)" + item("f1", "report.pdf", "eccmoviefile", 8) + "]}");
  setList("eccmoviebanner", R"({"items":[{"id":"b1","type":"eccmoviebanner"}]})");
  // The clip's download stops half way until the test lets it go on.
  std::ofstream(mSite / "hold" / "v1") << "";
  ASSERT_NO_FATAL_FAILURE(startStation());
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_NO_FATAL_FAILURE(openStationScreen());

  // Once the station has connected, the video tab lists its catalogue and the file tab its files.
  ASSERT_TRUE(waitFor([&] { return stationRows(tree()).size() == 2; })) << tree();
  EXPECT_EQ(namesOf(stationRows(tree())), (std::vector<std::string>{"clip.mp4", "broken.mp4"}));
  ASSERT_TRUE(tapOutlet("tab1"));
  ASSERT_TRUE(waitFor([&] {
    return namesOf(stationRows(tree())) == std::vector<std::string>{"report.pdf"};
  })) << tree();
  ASSERT_TRUE(tapOutlet("tab0"));
  ASSERT_TRUE(waitFor([&] { return stationRows(tree()).size() == 2; })) << tree();
  savePicture("station-netns-listed.png");

  // A download: button, progress while the station holds the second half, then open.
  auto row = rowNamed(tree(), "clip.mp4");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->control, "btnDownload");
  ASSERT_TRUE(tapAt(row->controlFrame));
  ASSERT_TRUE(waitFor([&] {
    const auto r = rowNamed(tree(), "clip.mp4");
    return r && r->control == "progressView";
  })) << tree();
  savePicture("station-netns-progress.png");
  std::ofstream(mSite / "release" / "v1") << "";
  ASSERT_TRUE(waitFor([&] {
    const auto r = rowNamed(tree(), "clip.mp4");
    return r && r->control == "btnOpen";
  })) << tree();
  // In the station folder of the received store (whose name is localized).
  fs::path received;
  for (const auto& entry : fs::recursive_directory_iterator(home(1) / "Documents")) {
    if (entry.path().filename() == "clip.mp4" && entry.path().parent_path().filename() == "station")
      received = entry.path();
  }
  ASSERT_FALSE(received.empty()) << listing(home(1) / "Documents");
  EXPECT_TRUE(brindlow::test::fileBytes(received) == brindlow::test::fileBytes(clip))
      << listing(home(1) / "Documents");

  // A failed download: back to its button, and a toast says so.
  row = rowNamed(tree(), "broken.mp4");
  ASSERT_TRUE(row);
  ASSERT_TRUE(tapAt(row->controlFrame));
  ASSERT_TRUE(waitFor([&] {
    const std::string t = tree();
    const auto r = rowNamed(t, "broken.mp4");
    return r && r->control == "btnDownload" && t.find("Toast") != std::string::npos &&
           t.find("text=\"下载失败\"") != std::string::npos;
  })) << tree();
  EXPECT_FALSE(fs::exists(received.parent_path() / "broken.mp4"));

  // Open shows the file: the clip plays in the player.
  ASSERT_TRUE(tapAt(rowNamed(tree(), "clip.mp4")->controlFrame));
  ASSERT_TRUE(waitFor([&] {
    return tree().find("controller=mvMoviePlayerController top") != std::string::npos;
  })) << tree();

  // The browser, in the application started again, lists the downloaded clip in the station
  // folder and plays it from there.
  mWindow.reset();
  ASSERT_NO_FATAL_FAILURE(startWindow());
  const auto files = [&](const std::string& t) -> std::optional<ViewLine> {
    for (auto& v : viewLines(t)) {
      if (v.outlet == "btnInvite" && v.line.find("image=ic_main_file") != std::string::npos) return v;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitFor([&] { return files(tree()).has_value(); })) << tree();
  ASSERT_TRUE(tapAt(*files(tree())->frame));
  for (const char* step : {"file", "station", "clip.mp4"}) {
    std::optional<ViewLine> title;
    ASSERT_TRUE(waitFor([&] { return (title = viewWith(tree(), "lblTitle", step)).has_value(); }))
        << step << "\n"
        << tree();
    ASSERT_TRUE(tapAt(*title->frame)) << step;
  }
  ASSERT_TRUE(waitFor([&] {
    return tree().find("controller=mvMoviePlayerController top") != std::string::npos;
  })) << tree();
}

// The station going away (its offline and its disconnect) asks for the banners again and for
// nothing else: the lists are neither asked again nor reloaded.
TEST_F(StationScreenNetTest, TheStationGoingAwayOnlyReloadsTheBanners) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.43.17"));
  setList("eccmovievideo", R"({"items":[)" + item("v1", "clip.mp4", "eccmovievideo", 10) + "," +
                               item("v2", "other.mp4", "eccmovievideo", 20) + "]}");
  setList("eccmoviefile", R"({"items":[)" + item("f1", "report.pdf", "eccmoviefile", 8) + "]}");
  setList("eccmoviebanner", R"({"items":[{"id":"b1","type":"eccmoviebanner"}]})");
  ASSERT_NO_FATAL_FAILURE(startStation());
  ASSERT_NO_FATAL_FAILURE(startWindow(/*logUsers=*/true));
  ASSERT_NO_FATAL_FAILURE(openStationScreen());
  ASSERT_TRUE(waitFor([&] { return stationRows(tree()).size() == 2; })) << tree();

  // The station came online and connected: the rows' reloads so far.
  std::size_t comingBefore = 0;
  std::optional<long> reloads;
  ASSERT_TRUE(reloadsWithComings(2, &reloads, &comingBefore))
      << joined(brindlow::test::logLines(home(1), "changed: type")) << requestLog() << tree();
  const std::size_t lists = catalogueRequests("eccmovievideo") + catalogueRequests("eccmoviefile");

  // The station is switched off: it says it leaves, and its connection closes.
  ASSERT_EQ(::kill(mCore->pid(), SIGTERM), 0);
  mCore->wait(60s);
  ASSERT_TRUE(waitFor([&] {
    return userChanges("offline") >= 1 && userChanges("disconnect") >= 1 && everyChangeHeard();
  })) << joined(brindlow::test::logLines(home(1), "changed: type"))
      << requestLog();
  // Its leaving reloads nothing.
  {
    const auto [seen, expected] = reloadsAndExpected(*reloads, comingBefore);
    EXPECT_EQ(seen, expected) << "-1: the rows and the comings never read alike";
  }
  EXPECT_EQ(catalogueRequests("eccmovievideo") + catalogueRequests("eccmoviefile"), lists);
  EXPECT_EQ(namesOf(stationRows(tree())), (std::vector<std::string>{"clip.mp4", "other.mp4"}));
}

// The video list coming in while the file tab shows is kept for the video tab: the list on
// screen is not reloaded.
TEST_F(StationScreenNetTest, TheVideoListArrivingOnTheFileTabLeavesTheShownListAlone) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.43.17"));
  setList("eccmovievideo", R"({"items":[)" + item("v1", "clip.mp4", "eccmovievideo", 10) + "]}");
  setList("eccmoviefile", R"({"items":[)" + item("f1", "report.pdf", "eccmoviefile", 8) + "]}");
  setList("eccmoviebanner", R"({"items":[]})");
  // The station answers with its videos only when the test lets it.
  std::ofstream(mSite / "hold" / "list-eccmovievideo") << "";
  ASSERT_NO_FATAL_FAILURE(startStation());
  ASSERT_NO_FATAL_FAILURE(startWindow(/*logUsers=*/true));
  ASSERT_NO_FATAL_FAILURE(openStationScreen());

  ASSERT_TRUE(waitFor([&] { return catalogueRequests("eccmovievideo") >= 1; }));
  ASSERT_TRUE(tapOutlet("tab1"));
  ASSERT_TRUE(waitFor([&] {
    return namesOf(stationRows(tree())) == std::vector<std::string>{"report.pdf"};
  })) << tree();
  // A download of the video cut off long ago, in the station folder of the received store
  // (whose name is localized; made with the file's rows): the rows made of the video list sweep
  // it away, on the main loop just before the screen hears of them. Its going tells the list is
  // in.
  fs::path stale;
  for (const auto& entry : fs::recursive_directory_iterator(home(1) / "Documents")) {
    if (entry.is_directory() && entry.path().filename() == "station" &&
        entry.path().parent_path().filename() == "file")
      stale = entry.path() / ".clip.mp4.Ab12Cd";
  }
  ASSERT_FALSE(stale.empty()) << listing(home(1) / "Documents");
  std::ofstream(stale) << "partial";
  // (The station's repeated presences reload the rows whatever the tab: counted apart.)
  std::optional<long> reloads;
  std::size_t comingBefore = 0;
  ASSERT_TRUE(reloadsWithComings(1, &reloads, &comingBefore)) << requestLog() << tree();

  std::ofstream(mSite / "release" / "list-eccmovievideo") << "";
  ASSERT_TRUE(waitFor([&] { return !fs::exists(stale) && everyChangeHeard(); }))
      << "the video list never came in\n"
      << listing(home(1) / "Documents") << requestLog();
  {
    const auto [seen, expected] = reloadsAndExpected(*reloads, comingBefore);
    EXPECT_EQ(seen, expected) << "-1: the rows and the comings never read alike";
  }
  EXPECT_EQ(namesOf(stationRows(tree())), std::vector<std::string>{"report.pdf"});
  // The video tab shows what came in.
  ASSERT_TRUE(tapOutlet("tab0"));
  ASSERT_TRUE(waitFor([&] {
    return namesOf(stationRows(tree())) == std::vector<std::string>{"clip.mp4"};
  })) << tree();
}

TEST_F(StationScreenNetTest, OffTheHotspotThePanelShowsAndNothingLeavesTheNamespace) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.1.5"));
  setList("eccmovievideo", R"({"items":[]})");
  ASSERT_NO_FATAL_FAILURE(startStation());
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(waitFor([&] { return command("status")["station_offered"].asString() == "on"; }));
  // Every packet the phone sends from here on is counted (but the kernel's own neighbour and
  // router discovery, which a link just set up sends for some seconds).
  std::string error;
  ASSERT_TRUE(brindlow::test::runIp(
      {"netns", "exec", mNs->name(1), "nft",
       "add table inet bwcount; add chain inet bwcount out { type filter hook output priority 0; "
       "}; add rule inet bwcount out oifname \"veth0\" meta l4proto != ipv6-icmp counter"},
      &error))
      << error << " (needs the nftables package)";
  const std::size_t before = requestsFor("/");
  ASSERT_NO_FATAL_FAILURE(openStationScreen());
  std::optional<ViewLine> panel;
  ASSERT_TRUE(waitFor([&] { return (panel = viewWith(tree(), "noStationView")).has_value(); }))
      << tree();
  // Under the title bar: the desktop has no status bar above it.
  EXPECT_EQ(panel->frame->y, 41) << panel->line;
  savePicture("station-netns-no-station.png");
  // A round trip through the main loop after the screen loaded: whatever it would start has
  // been asked by now. Closed once it has come in, as a person would.
  ASSERT_TRUE(waitFor([&] { return command("status")["animations"].asUInt64() == 0; }));
  // Closed, the screen leaves the main screen: the menu it was opened from closed with it.
  ASSERT_TRUE(tapOutlet("btnClose"));
  ASSERT_TRUE(waitFor([&] {
    return tree().find("controller=BWMainController top") != std::string::npos;
  })) << tree();
  std::string counted;
  ASSERT_TRUE(brindlow::test::runIp(
      {"netns", "exec", mNs->name(1), "nft", "list chain inet bwcount out"}, &error, &counted))
      << error;
  EXPECT_NE(counted.find("counter packets 0 bytes 0"), std::string::npos) << counted;
  EXPECT_EQ(requestsFor("/"), before);
}

}  // namespace
