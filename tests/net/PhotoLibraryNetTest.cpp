// The photo library between two `brindlow` processes in two network namespaces: what
// `library` lists, and library photos, videos and albums sent with `send`.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

void writeJpeg(const fs::path& path, const std::string& date, int orientation = 6) {
  testing_support::writeBytes(
      path, testing_support::withExifOrientationAndDate(
                *testing_support::splitPicture(40, 20).encodeJpeg(85), orientation, date));
}

class PhotoLibraryNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // These runs check the received files byte for byte where they land.
    ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(0));
    // The sender's library: saved photos, the program album, "Trip" and a video-only album.
    writeJpeg(lib() / "IMG_1.JPG", "2021:06:15 08:30:00");
    testing_support::writeBytes(lib() / "pic.png",
                                *testing_support::splitPicture(30, 30).encodePng());
    writeJpeg(lib() / "Trip" / "t1.jpg", "2020:01:01 10:00:00");
    writeJpeg(lib() / "Trip" / "day2" / "t2.jpg", "2020:01:02 10:00:00");
    writeJpeg(lib() / "Brindlow" / "b.jpg", "2019:01:01 10:00:00");
    fs::create_directories(lib() / "Clips");
    ASSERT_TRUE(testing_support::runFfmpeg(
        "-f lavfi -i color=c=red:s=80x80:d=1.2345 -f lavfi -i color=c=blue:s=80x80:d=1.2345 "
        "-filter_complex hstack -c:v libx264 -pix_fmt yuv420p '" +
        (dir.path() / "plain.mp4").string() + "'"));
    ASSERT_TRUE(testing_support::runFfmpeg("-i '" + (dir.path() / "plain.mp4").string() +
                                           "' -c copy -metadata:s:v:0 rotate=90 '" +
                                           (lib() / "Clips" / "clip.mp4").string() + "'"));
  }

  fs::path lib() const { return dir.path() / "lib"; }

  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary,  "--home", home(i).string(), "--name",
                                 i ? "Bob" : "Alice", "--photos", lib().string(), "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  std::vector<Json::Value> library(const std::string& kind) {
    NsChild child = mNs->spawn(1, args(1, {"library", kind}));
    const auto result = child.wait(60s);
    EXPECT_EQ(0, result.exitCode) << joined(result.lines);
    return named(events(result.lines), "asset");
  }

  testing_support::TempDir dir;
};

TEST_F(PhotoLibraryNetTest, LibraryListsGroupsByWeightAndItemsNewestFirst) {
  std::vector<std::string> seen;
  for (const auto& e : library("photos")) {
    seen.push_back(e["group"].asString() + "/" + e["name"].asString());
    EXPECT_EQ(e["id"].asString().size(), 16u);
    EXPECT_FALSE(e.isMember("duration"));
  }
  // The PNG has no EXIF date: its modification time (now) makes it the newest.
  EXPECT_EQ(seen, (std::vector<std::string>{"Saved Photos/pic.png", "Saved Photos/IMG_1.JPG",
                                            "Brindlow/b.jpg", "Trip/t2.jpg", "Trip/t1.jpg"}));
  const auto videos = library("videos");
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]["group"].asString(), "Clips");
  EXPECT_NEAR(videos[0]["duration"].asDouble(), 1.2345, 0.05);
  const auto photos = library("photos");
  ASSERT_GE(photos.size(), 2u);
  EXPECT_EQ(photos[1]["date"].asString(), "2021-06-15T08:30:00Z");
}

TEST_F(PhotoLibraryNetTest, IdsSurviveARestartAndARenameWhileStopped) {
  std::map<std::string, std::string> before;
  for (const auto& e : library("photos")) before[e["name"].asString()] = e["id"].asString();
  fs::rename(lib() / "Trip" / "t1.jpg", lib() / "Trip" / "renamed.jpg");
  fs::remove(lib() / "pic.png");
  testing_support::writeBytes(lib() / "pic.png",
                              *testing_support::splitPicture(20, 20).encodePng());
  std::map<std::string, std::string> after;
  for (const auto& e : library("photos")) after[e["name"].asString()] = e["id"].asString();
  EXPECT_EQ(after["IMG_1.JPG"], before["IMG_1.JPG"]);
  EXPECT_EQ(after["renamed.jpg"], before["t1.jpg"]);
  // Another file under a deleted one's name is another asset.
  EXPECT_NE(after["pic.png"], before["pic.png"]);
}

TEST_F(PhotoLibraryNetTest, SendsPhotoVideoAndAlbumByteForByte) {
  std::string photoId;
  for (const auto& e : library("photos")) {
    if (e["name"].asString() == "IMG_1.JPG") photoId = e["id"].asString();
  }
  ASSERT_FALSE(photoId.empty());

  // The receiver runs until the thumbnails, which come after the records, have landed too.
  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "120"}));
  NsChild send = mNs->spawn(1, args(1, {"--http-port", "8080", "send", "--timeout", "60",
                                        "--photo", photoId, "--video", "clip.mp4", "--album",
                                        "Trip"}));
  const auto sent = send.wait(180s);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);

  // The receiver's rows name the photo by the sender's content id.
  const fs::path db = home(0) / "Library" / "Application Support" / "brindlow.db";
  std::map<std::string, std::string> thumbnails;  // item id -> stored thumbnail path
  std::vector<std::string> rowLines;
  // Each look starts sqlite3 in the namespace, so looks are spaced.
  testing_support::waitUntil(
      [&] {
        NsChild rows =
            mNs->spawn(0, {"sqlite3", db.string(), "SELECT item_id, thumbnail_path FROM item"});
        rowLines = rows.wait(30s).lines;
        thumbnails.clear();
        int withThumbnail = 0;
        for (const auto& line : rowLines) {
          const auto bar = line.find('|');
          if (bar == std::string::npos) continue;
          thumbnails[line.substr(0, bar)] = line.substr(bar + 1);
          if (bar + 1 < line.size()) ++withThumbnail;
        }
        return withThumbnail >= 2;
      },
      testing_support::kPollLimit, {}, 200ms);
  ::kill(receive.pid(), SIGINT);
  const auto received = receive.wait(60s);
  ASSERT_TRUE(received.exited);
  ASSERT_TRUE(thumbnails.count("JPG_" + photoId)) << joined(rowLines) << joined(received.lines);

  std::map<std::string, fs::path> files;
  std::map<std::string, std::string> itemIds;
  for (const auto& e : named(events(received.lines), "item")) {
    const fs::path path = e["path"].asString();
    files[path.filename().string()] = path;
    itemIds[path.filename().string()] = e["item_id"].asString();
  }
  // The album arrives as one collection of its two photos.
  int albums = 0;
  for (const auto& r : named(events(received.lines), "result")) {
    if (r["kind"].asString() != "collection") continue;
    ++albums;
    EXPECT_EQ(r["name"].asString(), "Trip");
    EXPECT_EQ(r["count"].asInt(), 2);
    EXPECT_EQ(r["type"].asString(), "photo");
  }
  EXPECT_EQ(albums, 1);
  EXPECT_EQ(itemIds["IMG_1.JPG"], "JPG_" + photoId);
  ASSERT_TRUE(files.count("IMG_1.JPG")) << joined(received.lines);
  ASSERT_TRUE(files.count("clip.mp4")) << joined(received.lines);
  ASSERT_TRUE(files.count("t1.jpg")) << joined(received.lines);
  ASSERT_TRUE(files.count("t2.jpg")) << joined(received.lines);
  // The orientation-6 JPEG arrives as it was (its EXIF block included).
  EXPECT_TRUE(fileBytes(files["IMG_1.JPG"]) == fileBytes(lib() / "IMG_1.JPG"));
  EXPECT_TRUE(fileBytes(files["clip.mp4"]) == fileBytes(lib() / "Clips" / "clip.mp4"));
  EXPECT_TRUE(fileBytes(files["t1.jpg"]) == fileBytes(lib() / "Trip" / "t1.jpg"));
  EXPECT_TRUE(fileBytes(files["t2.jpg"]) == fileBytes(lib() / "Trip" / "day2" / "t2.jpg"));

  // The thumbnails that came with the photo and the video: 80 x 80 and upright. The
  // picture's red left half goes on top by orientation 6 (a quarter turn clockwise); the
  // video's red left half goes to the bottom, as ffmpeg itself shows the video (its rotate
  // tag 90 turns a quarter counter-clockwise).
  const std::string kDocuments = "NSDocumentDirectory:";
  for (const std::string name : {"IMG_1.JPG", "clip.mp4"}) {
    const bool redOnTop = name == "IMG_1.JPG";
    std::string stored = thumbnails[itemIds[name]];
    ASSERT_EQ(stored.rfind(kDocuments, 0), 0u)
        << name << ": " << stored << "\n" << joined(rowLines) << joined(received.lines);
    const fs::path file = home(0) / "Documents" / stored.substr(kDocuments.size() + 1);
    auto picture = platform::Image::decodeFile(file);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->width(), 80) << name;
    EXPECT_EQ(picture->height(), 80) << name;
    EXPECT_EQ(testing_support::isRed(picture->pixel(40, 10)), redOnTop) << name;
    EXPECT_EQ(testing_support::isBlue(picture->pixel(40, 70)), redOnTop) << name;
    EXPECT_EQ(testing_support::isBlue(picture->pixel(40, 10)), !redOnTop) << name;
    EXPECT_EQ(testing_support::isRed(picture->pixel(40, 70)), !redOnTop) << name;
  }
}

}  // namespace
