// `brindlow station` against a stand-in station: namespace S at the hotspot gateway runs the
// station's sharing core (`brindlow receive --yes`) beside a small HTTP server that serves a
// catalogue and files from a folder and logs every request; namespace P on the hotspot runs
// `brindlow station`.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"
#include "platform/image/Image.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
const std::string kStandIn = BRINDLOW_SOURCE_DIR "/tests/net/station_standin.py";
constexpr const char* kStation = "192.168.43.1";

// Runs the sqlite3 tool on the database in `home` and returns what it prints. Errors are included,
// so a failed query shows up in the comparison that uses it. The SQL stands in double quotes for
// the shell: it may hold single quotes but no double quotes, dollar signs or backticks. Trailing
// newlines are cut, those between rows stay, so three rows of 3 read "3\n3\n3".
std::string sqlite(const fs::path& home, const std::string& sql) {
  const fs::path db = home / "Library" / "Application Support" / "brindlow.db";
  // The program may still hold the database, so a locked one is waited for up to 10 s instead of
  // failing at once.
  const std::string command = "sqlite3 -batch -cmd '.timeout 10000' '" + db.string() + "' \"" +
                              sql + "\" 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// One catalogue entry as JSON text. Nothing is escaped, so `id` and `raw` must hold no quotes or
// backslashes. For ("n", "n.mp4", 5000, false) it gives {"id":"n","name":"Item
// n","filesize":5000,"type":"eccmovievideo","rawfilename":"n.mp4"}; without a thumbnail the
// has_thumbnail key is left out, not set to false.
std::string catalogueItem(const std::string& id, const std::string& raw, std::uintmax_t size,
                          bool thumbnail) {
  return std::string(R"({"id":")") + id + R"(","name":"Item )" + id + R"(","filesize":)" +
         std::to_string(size) + R"(,"type":"eccmovievideo","rawfilename":")" + raw + "\"" +
         (thumbnail ? R"(,"has_thumbnail":true)" : "") + "}";
}

class StationNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped()) return;
    mSite = mSiteDir.path();
    // The helpers below write with ofstream, which creates no folders, so these must exist first.
    for (const char* sub : {"lists", "files", "thumbs", "status"}) {
      fs::create_directories(mSite / sub);
    }
  }

  // The station: its sharing core and the stand-in server, both in namespace 0.
  void startStation() {
    mStandIn = std::make_unique<NsChild>(
        mNs->spawn(0, {"python3", kStandIn, mSite.string(), kStation, "2999"}));
    std::string line;
    // (Only a bound for naming the failure: a loaded machine can take many seconds to start it.)
    ASSERT_TRUE(mStandIn->readLine(&line, 120s));
    ASSERT_EQ(line, "ready");
    mCore = std::make_unique<NsChild>(
        mNs->spawn(0, {kBinary, "--home", home(0).string(), "--name", "Station", "--json",
                       "receive", "--yes"}));
  }

  // One run of the command on the phone, `options` following the `station` word. The wait of 180 s
  // exceeds the command's 120 s time-out, so a run that gives up still ends with its own exit
  // code.
  NsChild::Result station(std::vector<std::string> options) {
    std::vector<std::string> argv{kBinary, "--home", home(1).string(), "--name", "Phone",
                                  "--json", "station", "--timeout", "120"};
    argv.insert(argv.end(), options.begin(), options.end());
    NsChild child = mNs->spawn(1, argv);
    return child.wait(180s);
  }

  // Read afresh on each call, and the log grows over all runs of a test. A log that does not exist
  // reads as no requests.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(mSite / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts log lines that contain `text` anywhere, each once, so the text must be long enough to
  // tell one id from another that begins alike.
  std::size_t requestsFor(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : requests()) n += line.find(text) != std::string::npos;
    return n;
  }
  void setList(const std::string& type, const std::string& body) {
    std::ofstream(mSite / "lists" / (type + ".json")) << body;
  }
  void setStatus(const std::string& id, int status) {
    std::ofstream(mSite / "status" / id) << status;
  }
  fs::path stationFolder() const { return home(1) / "Documents" / "Received" / "file" / "station"; }

  // Declared before the children, so it is destroyed after them and the folder outlasts both
  // handles.
  testing_support::TempDir mSiteDir;
  fs::path mSite;
  std::unique_ptr<NsChild> mStandIn;
  std::unique_ptr<NsChild> mCore;
};

TEST_F(StationNetTest, ListsThumbnailsAndABigVideoLandWholeAndAreRemembered) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.43.17"));
  const std::uintmax_t size = 100ull * 1024 * 1024;
  writeRandom(mSite / "files" / "v1", size, 25);
  writeRandom(mSite / "files" / "v2", 1000, 26);
  const auto picture = platform::Image::solid(40, 30, {10, 120, 200, 255}).encodePng();
  std::ofstream(mSite / "thumbs" / "v1", std::ios::binary)
      .write(reinterpret_cast<const char*>(picture->data()),
             static_cast<std::streamsize>(picture->size()));
  // The second raw name climbs out of its folder on purpose, and only the first item announces a
  // thumbnail.
  setList("eccmovievideo", R"({"items":[)" + catalogueItem("v1", "clip.mp4", size, true) + "," +
                               catalogueItem("v2", "../../escape.mp4", 1000, false) + "]}");
  setList("eccmoviefile", R"({"items":[]})");
  setList("eccmoviebanner", R"({"items":[{"id":"b1","type":"eccmoviebanner"}]})");
  ASSERT_NO_FATAL_FAILURE(startStation());

  auto run = station({"--get", "v1", "--get", "v2"});
  ASSERT_TRUE(run.exited) << joined(run.lines);
  EXPECT_EQ(run.exitCode, 0) << joined(run.lines);
  const auto all = events(run.lines);

  // The three lists, each asked once, by their kind and list path.
  struct List {
    const char* type;
    const char* path;
  } lists[] = {{"eccmovievideo", "all_videos"},
               {"eccmoviefile", "all_files"},
               {"eccmoviebanner", "main_view_banner"}};
  for (const auto& list : lists) {
    std::size_t asked = 0;
    for (const auto& line : requests()) {
      // With position 0, rfind can match only at the start of the line, so this is a prefix test.
      asked += line.rfind("/sclist?", 0) == 0 &&
               line.find(std::string("type=") + list.type) != std::string::npos &&
               line.find(std::string("path=") + list.path) != std::string::npos;
    }
    EXPECT_EQ(asked, 1u) << list.type << "\n" << joined(requests());
  }
  const auto banners = named(all, "banner");
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0]["url"].asString(),
            "http://192.168.43.1:2999/download?metadatatype=eccmoviebanner&metadataid=b1&filetype=raw");

  const auto rows = named(all, "row");
  ASSERT_EQ(rows.size(), 2u) << joined(run.lines);
  EXPECT_EQ(rows[0]["rawfilename"].asString(), "clip.mp4");
  // The status before this run's download: 0 for a row never fetched. Later runs show 2 for a
  // completed row and 3 for a failed one, the same values the history table holds.
  EXPECT_EQ(rows[0]["status"].asInt(), 0);

  // The video, byte for byte, under its raw name; the traversing name inside the folder.
  EXPECT_TRUE(fileBytes(stationFolder() / "clip.mp4") == fileBytes(mSite / "files" / "v1"));
  // Only the last part of "../../escape.mp4" is kept as the file's name.
  EXPECT_TRUE(fs::exists(stationFolder() / "escape.mp4"));
  EXPECT_FALSE(fs::exists(home(1) / "Documents" / "escape.mp4"));
  // Unfinished downloads have names that begin with a dot, so none may be left behind.
  for (const auto& entry : fs::directory_iterator(stationFolder())) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
  // sqlite3 joins columns with a bar: the type, the completed status 2 and the name the station's
  // core was started with.
  EXPECT_EQ(sqlite(home(1), "select history_type, status, device_name from history where "
                            "content_id='v1'"),
            "1|2|Station");
  // The history and the item must carry the same device id, or the join finds no pair.
  EXPECT_EQ(sqlite(home(1), "select count(*) from history h join item i on i.item_id = "
                            "h.content_id and i.source_device_id = h.device_id where "
                            "h.content_id='v1'"),
            "1");
  EXPECT_EQ(sqlite(home(1), "select data1, data2, item_exist from item where item_id='v1'"),
            "1|clip.mp4|1");

  // A thumbnail for the item that has one, none asked for the other.
  const fs::path thumbnail = home(1) / "Documents" / "Received" / ".thumbnails" / "clip.mp4.jpg";
  // Decoding asks more than existence: the saved bytes must form a whole picture.
  EXPECT_TRUE(platform::Image::decodeFile(thumbnail)) << thumbnail;
  EXPECT_EQ(requestsFor("metadataid=v1&filetype=thumbnail"), 1u);
  EXPECT_EQ(requestsFor("metadataid=v2&filetype=thumbnail"), 0u);

  // The next run shows the row completed and asks nothing for its file.
  const std::size_t downloads = requestsFor("filetype=raw");
  auto again = station({"--list", "videos", "--get", "v1"});
  EXPECT_EQ(again.exitCode, 0) << joined(again.lines);
  const auto rowsAgain = named(events(again.lines), "row");
  ASSERT_EQ(rowsAgain.size(), 2u);
  EXPECT_EQ(rowsAgain[0]["status"].asInt(), 2);
  // Compared with the earlier count, since the log still holds the first run's requests.
  EXPECT_EQ(requestsFor("filetype=raw"), downloads);
  EXPECT_EQ(requestsFor("metadataid=v1&filetype=thumbnail"), 1u);  // read from disk
}

// Three ways to fail: a 206, which a plain check for 2xx would let through, a 304 without a file
// to fall back on, and a raw name that names no file.
TEST_F(StationNetTest, PartialAndNotModifiedRepliesFailAndAFailedRowIsFetchedAgain) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.43.17"));
  for (const char* id : {"p", "n", "bad"}) writeRandom(mSite / "files" / id, 5000, 3);
  setStatus("p", 206);
  setStatus("n", 304);
  setList("eccmovievideo", R"({"items":[)" + catalogueItem("p", "p.mp4", 5000, false) + "," +
                               catalogueItem("n", "n.mp4", 5000, false) + "," +
                               catalogueItem("bad", "..", 5000, false) + "]}");
  ASSERT_NO_FATAL_FAILURE(startStation());

  auto run = station({"--list", "videos", "--get", "p", "--get", "n", "--get", "bad"});
  EXPECT_EQ(run.exitCode, 1) << joined(run.lines);
  const auto errors = named(events(run.lines), "error");
  ASSERT_EQ(errors.size(), 3u) << joined(run.lines);
  for (const auto& e : errors) EXPECT_EQ(e["code"].asInt(), 2) << e.toStyledString();
  EXPECT_EQ(sqlite(home(1), "select status from history where content_id in ('p','n','bad') "
                            "order by content_id"),
            "3\n3\n3");
  // The name ".." is turned down before any request, yet the row is still recorded as failed.
  EXPECT_EQ(requestsFor("metadataid=bad"), 0u);
  // Hidden partial files would count too, and is_empty throws if the folder was never made.
  EXPECT_TRUE(fs::is_empty(stationFolder())) << joined(run.lines);

  // The station mends the file: the failed row is downloaded again.
  fs::remove(mSite / "status" / "p");
  auto again = station({"--list", "videos", "--get", "p"});
  EXPECT_EQ(again.exitCode, 0) << joined(again.lines);
  // Still the failure kept from the first run, as the row is reported before it is fetched again.
  EXPECT_EQ(named(events(again.lines), "row")[0]["status"].asInt(), 3);
  EXPECT_TRUE(fileBytes(stationFolder() / "p.mp4") == fileBytes(mSite / "files" / "p"));
}

TEST_F(StationNetTest, OffAStationNetworkNothingIsAsked) {
  ASSERT_NO_FATAL_FAILURE(readdress(0, kStation));
  ASSERT_NO_FATAL_FAILURE(readdress(1, "192.168.1.5"));
  setList("eccmovievideo", R"({"items":[]})");
  ASSERT_NO_FATAL_FAILURE(startStation());
  auto run = station({"--get", "v1"});
  EXPECT_EQ(run.exitCode, 1) << joined(run.lines);
  const auto errors = named(events(run.lines), "error");
  ASSERT_EQ(errors.size(), 1u) << joined(run.lines);
  // The message has to name the phone's own address, which lies outside the station's 192.168.43
  // network.
  EXPECT_NE(errors[0]["message"].asString().find("192.168.1.5"), std::string::npos)
      << joined(run.lines);
  EXPECT_TRUE(requests().empty()) << joined(requests());
}

}  // namespace

namespace {

// A station address that nobody answers: the run says so and ends once its connection is
// given up, long before its time-out; an address that is not one is refused when set.
TEST_F(StationNetTest, AnUnreachableStationIsSaidAndTheRunEndsInTime) {
  // Each call is a process of its own, so a value set by one is seen by the next only if it was
  // stored in the phone's home.
  auto settings = [&](std::vector<std::string> words) {
    std::vector<std::string> argv{kBinary, "--home", home(1).string(), "--json", "settings"};
    argv.insert(argv.end(), words.begin(), words.end());
    return mNs->spawn(1, argv).wait(60s);
  };
  ASSERT_EQ(0, settings({"station.address", "10.231.0.99:2999"}).exitCode);
  // In turn: three numbers instead of four, a host name, a number above 255 and port 0.
  for (const char* bad : {"10.231.0", "station.example", "10.231.0.300:2999", "10.231.0.9:0"}) {
    const auto refused = settings({"station.address", bad});
    EXPECT_EQ(2, refused.exitCode) << bad << joined(refused.lines);
  }
  EXPECT_EQ(2, settings({"station.network", "192.168.x."}).exitCode);
  const auto shown = settings({"station.address"});
  // The refused values have left the first one in place.
  EXPECT_EQ("10.231.0.99:2999", named(events(shown.lines), "setting").at(0)["value"].asString());

  std::vector<std::string> argv{kBinary,  "--home",  home(1).string(), "--name", "Phone",
                                "--json", "station", "--timeout",      "600"};
  NsChild child = mNs->spawn(1, argv);
  // Far below the 600 s time-out given above, so only a run that ends by itself passes.
  const auto run = child.wait(120s);
  ASSERT_TRUE(run.exited) << "still waiting for the station" << joined(run.lines);
  // Exit 1, not the time-out's 4: the run ended because the connection was given up.
  EXPECT_EQ(1, run.exitCode) << joined(run.lines);
  const auto errors = named(events(run.lines), "error");
  ASSERT_EQ(1u, errors.size()) << joined(run.lines);
  EXPECT_NE(errors[0]["message"].asString().find("the station at 10.231.0.99:2999 cannot be reached"),
            std::string::npos)
      << errors[0].toStyledString();
}

}  // namespace
