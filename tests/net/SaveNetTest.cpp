// Received content filed into the receiver's libraries, between two `brindlow` processes in
// two network namespaces: photos and videos into the photo library (byte for byte), songs
// into the music folder, cards into the contacts, other files left as files; resumption
// after a kill; a broken photo and a library that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"
#include "platform/defaults/UserDefaults.h"

using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

void writeJpeg(const fs::path& path, int orientation, int seed) {
  testing_support::writeBytes(
      path, testing_support::withExifOrientationAndDate(
                *testing_support::splitPicture(40 + seed % 7, 20).encodeJpeg(80 + seed % 10),
                orientation, "2021:06:15 08:30:00"));
}

// The lines the sqlite3 tool prints for a query.
std::vector<std::string> query(const fs::path& db, const std::string& sql) {
  std::vector<std::string> lines;
  const std::string command = "sqlite3 -batch -cmd '.timeout 10000' '" + db.string() + "' \"" + sql + "\" 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    pclose(pipe);
  }
  return lines;
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SaveNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  void SetUp() override {
    TwoDeviceNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  // The sender's library and files live outside both homes.
  fs::path lib() const { return dir.path() / "lib"; }
  fs::path received() const { return home(0) / "Documents" / "Received"; }
  fs::path photos() const { return home(0) / "Pictures"; }
  fs::path db() const { return home(0) / "Library" / "Application Support" / "brindlow.db"; }

  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", i ? "Bob" : "Alice",
                                 "--json"};
    if (i == 1) {
      all.push_back("--photos");
      all.push_back(lib().string());
    }
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  std::string photoId(const std::string& name) {
    NsChild child = mNs->spawn(1, args(1, {"library", "photos"}));
    const auto result = child.wait(60s);
    for (const auto& e : named(events(result.lines), "asset")) {
      if (e["name"].asString() == name) return e["id"].asString();
    }
    return {};
  }
  // Runs a receiver for `count` records while the sender sends; answers the receiver's lines.
  std::vector<std::string> transfer(int count, const std::vector<std::string>& send) {
    NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--count", std::to_string(count),
                                             "--timeout", "180"}));
    std::vector<std::string> command{"--http-port", "8080", "send", "--timeout", "60"};
    command.insert(command.end(), send.begin(), send.end());
    const auto sent = mNs->spawn(1, args(1, command)).wait(180s);
    EXPECT_TRUE(sent.exited);
    EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
    const auto got = receive.wait(240s);
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(0, got.exitCode) << joined(got.lines);
    return got.lines;
  }
  // Every file below a folder, hidden ones included.
  static int countFiles(const fs::path& folder, bool hiddenOnly = false) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      if (hiddenOnly && it->path().filename().string()[0] != '.') continue;
      ++n;
    }
    return n;
  }

  testing_support::TempDir dir;
};

TEST_F(SaveNetTest, ReceivedContentLandsInTheLibraries) {
  writeJpeg(lib() / "IMG_1.JPG", 6, 1);
  for (int i = 0; i < 3; ++i) writeJpeg(lib() / "Trip" / ("t" + std::to_string(i) + ".jpg"), 1, i + 2);
  fs::create_directories(lib() / "Clips");
  ASSERT_TRUE(testing_support::runFfmpeg(
      "-f lavfi -i color=c=red:s=64x64:d=1 -c:v libx264 -pix_fmt yuv420p '" +
      (lib() / "Clips" / "clip.mp4").string() + "'"));
  const fs::path files = dir.path() / "files";
  fs::create_directories(files);
  ASSERT_TRUE(testing_support::makeSong(files / "song.mp3"));
  testing_support::writeText(files / "one.vcf", testing_support::kGoogleCard);
  testing_support::writeText(files / "three.vcf", testing_support::kMultiCardLf);
  testing_support::writeText(files / "doc.pdf", "%PDF-1.4\n%%EOF\n");
  ASSERT_TRUE(testing_support::runFfmpeg("-f lavfi -i color=c=blue:s=64x64:d=1 -c:v libx264 -pix_fmt yuv420p '" +
                                         (files / "movie.mp4").string() + "'"));
  const std::string id = photoId("IMG_1.JPG");
  ASSERT_FALSE(id.empty());

  const auto lines = transfer(8, {"--photo", id, "--album", "Trip", "--video", "clip.mp4",
                                  (files / "song.mp3").string(), (files / "one.vcf").string(),
                                  (files / "three.vcf").string(), (files / "doc.pdf").string(),
                                  (files / "movie.mp4").string()});

  // "album.name" was empty: the display name became the program album.
  platform::UserDefaults defaults(home(0) / "Library/Preferences/defaults.json");
  const std::string album = defaults.getString("album.name").value_or("");
  ASSERT_FALSE(album.empty()) << joined(lines);
  EXPECT_EQ(fileBytes(photos() / album / "IMG_1.JPG"), fileBytes(lib() / "IMG_1.JPG")) << joined(lines);
  EXPECT_EQ(names(photos() / "Trip"), (std::vector<std::string>{"t0.jpg", "t1.jpg", "t2.jpg"}));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "t" + std::to_string(i) + ".jpg";
    EXPECT_EQ(fileBytes(photos() / "Trip" / name), fileBytes(lib() / "Trip" / name));
  }
  EXPECT_EQ(fileBytes(photos() / album / "clip.mp4"), fileBytes(lib() / "Clips" / "clip.mp4"));
  // The received copies are gone; nothing half-written is left.
  EXPECT_EQ(countFiles(received() / "photo"), 0);
  EXPECT_EQ(countFiles(received() / "video"), 0);
  EXPECT_EQ(countFiles(photos(), true), 0);
  // Their rows name the assets.
  const auto rows = query(db(), "SELECT item_exist, file_path FROM item WHERE item_type IN ('photo', 'video')");
  EXPECT_EQ(rows.size(), 5u) << joined(rows);
  for (const auto& row : rows) EXPECT_EQ(row.rfind("1|assets-library://", 0), 0u) << row;
  EXPECT_TRUE(query(db(), "SELECT * FROM save").empty());
  // The song is in the music folder with a media row, counted once.
  EXPECT_TRUE(fs::exists(received() / "music" / "song.mp3")) << joined(lines);
  EXPECT_FALSE(query(db(), "SELECT file_path FROM media WHERE file_path LIKE '%song.mp3'").empty());
  EXPECT_EQ(defaults.getInt("count.file.as.music").value_or(0), 1);
  // All four cards are in the contacts, the card files gone.
  EXPECT_EQ(countFiles(home(0) / "contacts") - countFiles(home(0) / "contacts", true), 4)
      << joined(names(home(0) / "contacts"));
  // The .mp4 and the PDF stay files.
  EXPECT_TRUE(fs::exists(received() / "file" / "movie.mp4"));
  EXPECT_TRUE(fs::exists(received() / "file" / "doc.pdf"));
  // One import event per answer.
  int imports = 0;
  for (const auto& e : named(events(lines), "import")) {
    ++imports;
    EXPECT_TRUE(e["success"].asBool()) << e.toStyledString();
  }
  EXPECT_EQ(imports, 10) << joined(lines);
}

TEST_F(SaveNetTest, WithAutomaticImportOffMediaStayWhereReceived) {
  ASSERT_NO_FATAL_FAILURE(keepReceivedMedia(0));
  writeJpeg(lib() / "IMG_1.JPG", 6, 1);
  fs::create_directories(lib() / "Clips");
  ASSERT_TRUE(testing_support::runFfmpeg(
      "-f lavfi -i color=c=red:s=64x64:d=1 -c:v libx264 -pix_fmt yuv420p '" +
      (lib() / "Clips" / "clip.mp4").string() + "'"));
  const std::string id = photoId("IMG_1.JPG");
  ASSERT_FALSE(id.empty());
  const auto lines = transfer(2, {"--photo", id, "--video", "clip.mp4"});
  EXPECT_TRUE(fs::exists(received() / "photo" / "IMG_1.JPG")) << joined(lines);
  EXPECT_EQ(fileBytes(received() / "video" / "clip.mp4"), fileBytes(lib() / "Clips" / "clip.mp4"))
      << joined(lines);
  EXPECT_EQ(countFiles(photos()), 0);
  EXPECT_TRUE(query(db(), "SELECT * FROM save").empty());
}

TEST_F(SaveNetTest, ABrokenPhotoIsFiledAsUnimportedAndTheNextGoesOn) {
  testing_support::writeBytes(lib() / "Trip" / "a_broken.JPG", {'n', 'o', 't', ' ', 'j', 'p', 'g'});
  writeJpeg(lib() / "Trip" / "b_good.jpg", 1, 3);
  const auto lines = transfer(1, {"--album", "Trip"});
  EXPECT_EQ(names(photos() / "Trip"), std::vector<std::string>{"b_good.jpg"}) << joined(lines);
  const fs::path unimported = received() / "file" / "Not imported" / "photo" / "a_broken.JPG";
  EXPECT_TRUE(fs::exists(unimported)) << joined(lines);
  EXPECT_TRUE(query(db(), "SELECT * FROM save").empty());
  // Item rows of the file (when the history made one) follow it.
  for (const auto& row : query(db(), "SELECT file_path FROM item WHERE file_path LIKE '%a_broken.JPG'")) {
    EXPECT_NE(row.find("Not imported/photo/a_broken.JPG"), std::string::npos) << row;
  }
  int failures = 0;
  for (const auto& e : named(events(lines), "import")) {
    if (e["success"].asBool()) continue;
    ++failures;
    EXPECT_EQ(e["path"].asString(), unimported.string());
  }
  EXPECT_EQ(failures, 1) << joined(lines) << joined(brindlow::test::logLines(home(0), "BWMediaSaveService"));
}

TEST_F(SaveNetTest, ALibraryReplacedByAFileKeepsTheRowUntilItIsBack) {
  writeJpeg(lib() / "IMG_1.JPG", 6, 1);
  const std::string id = photoId("IMG_1.JPG");
  ASSERT_FALSE(id.empty());
  testing_support::writeBytes(photos(), {'x'});
  auto lines = transfer(1, {"--photo", id});
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM save"), std::vector<std::string>{"1"}) << joined(lines);
  bool denied = false;
  for (const auto& e : named(events(lines), "import")) denied = denied || !e["success"].asBool();
  EXPECT_TRUE(denied) << joined(lines);
  // Restored and started again: the pending save is taken up.
  fs::remove(photos());
  const auto again = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "5"})).wait(60s);
  EXPECT_TRUE(query(db(), "SELECT * FROM save").empty()) << joined(again.lines);
  EXPECT_EQ(countFiles(photos()), 1);
}

TEST_F(SaveNetTest, AKillDuringTwoHundredSavesLosesAndRepeatsNothing) {
  constexpr int kPhotos = 200;
  for (int i = 0; i < kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    writeJpeg(lib() / "Many" / name, 1, i);
  }
  NsChild receive = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "600"}));
  NsChild send = mNs->spawn(1, args(1, {"--http-port", "8080", "send", "--timeout", "60", "--album", "Many"}));
  // Killed while the album is filling: once its 40th photo was saved into the album, the
  // next ones are on their way (arriving, or being saved with a row of the save table). The
  // receiver's lines are read as they come: a child whose output is left unread stops once
  // its pipe is full.
  int saved = 0;
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  std::string line;
  while (saved < 40 && std::chrono::steady_clock::now() < deadline) {
    const auto asked = std::chrono::steady_clock::now();
    if (!receive.readLine(&line, 1s)) {
      // At once: its output ended (the receiver is gone); else a second without a line.
      if (std::chrono::steady_clock::now() - asked < 500ms) break;
      continue;
    }
    if (line.find("\"event\":\"import\"") != std::string::npos &&
        line.find("\"success\":true") != std::string::npos) {
      ++saved;
    }
  }
  ASSERT_GE(saved, 40);
  ASSERT_GE(countFiles(photos() / "Many"), 40);
  ::kill(receive.pid(), SIGKILL);
  receive.wait(60s);
  // (Whatever the sender does once its receiver is gone, it is over before the next start.)
  send.wait(120s);
  // What was on its way into the album: copies already made and saves still pending.
  std::set<std::string> expected;
  for (const auto& name : names(photos() / "Many")) {
    // (A temporary file of the copy cut short is hidden; the next write into the folder
    // removes it.)
    if (name[0] != '.') expected.insert(name);
  }
  const auto pending = query(db(), "SELECT file_path FROM save");
  for (const auto& path : pending) {
    // A row already pointed at its asset is a copy made and not yet forgotten: its file is in
    // the album under its own name, counted above.
    if (path.rfind("assets-library://", 0) == 0) continue;
    expected.insert(fs::path(path).filename().string());
  }
  // (Pending rows may all be gone when the last save ended between the look and the kill:
  // the checks below then still show that nothing was lost or made twice.)
  if (pending.empty()) std::fprintf(stderr, "note: the kill came right after a save\n");
  // Started again, it takes up what was left; it is stopped once the save table is empty,
  // no copy is cut short and every received photo that was on its way has left.
  NsChild again = mNs->spawn(0, args(0, {"receive", "--yes", "--timeout", "600"}));
  const auto settled = [&] {
    if (!query(db(), "SELECT * FROM save").empty() || countFiles(photos(), true) != 0) return false;
    for (const auto& name : names(received() / "photo")) {
      if (expected.count(name)) return false;
    }
    return true;
  };
  // Its lines are read meanwhile, for the same reason. A look runs the sqlite3 tool (a
  // process), so it comes after a tenth of a second of reading, not after every line.
  const auto read = [&] {
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until && again.readLine(&line, 20ms)) {
    }
  };
  testing_support::waitUntil(settled, 600s, read, 100ms);
  ::kill(again.pid(), SIGINT);
  const auto ended = again.wait(600s);
  EXPECT_TRUE(query(db(), "SELECT * FROM save").empty()) << joined(ended.lines);
  EXPECT_EQ(countFiles(photos(), true), 0);
  // Each of them is in the album exactly once, byte for byte, and its received file is gone.
  const auto inAlbum = names(photos() / "Many");
  EXPECT_EQ(std::set<std::string>(inAlbum.begin(), inAlbum.end()), expected) << joined(ended.lines);
  for (const auto& name : inAlbum) {
    EXPECT_EQ(fileBytes(photos() / "Many" / name), fileBytes(lib() / "Many" / name)) << name;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(received() / "photo", ec), end; !ec && it != end; it.increment(ec)) {
    EXPECT_FALSE(expected.count(it->path().filename().string())) << it->path();
  }
}

// An album of a photo and a video: both land in the library's album of that name, and each
// result names where its items are now (the album), not the received copies that moved.
TEST_F(SaveNetTest, AnAlbumsPhotoAndVideoBothLandInItAndTheResultsSayWhere) {
  writeJpeg(lib() / "Trip" / "beach.jpg", 1, 9);
  ASSERT_TRUE(testing_support::runFfmpeg(
      "-f lavfi -i color=c=green:s=64x64:d=1 -c:v libx264 -pix_fmt yuv420p '" +
      (lib() / "Trip" / "waves.mp4").string() + "'"));
  writeJpeg(lib() / "IMG_9.JPG", 2, 4);
  const std::string id = photoId("IMG_9.JPG");
  ASSERT_FALSE(id.empty());
  const auto lines = transfer(3, {"--album", "Trip", "--photo", id});
  EXPECT_EQ(names(photos() / "Trip"), (std::vector<std::string>{"beach.jpg", "waves.mp4"}))
      << joined(lines);
  EXPECT_EQ(fileBytes(photos() / "Trip" / "waves.mp4"), fileBytes(lib() / "Trip" / "waves.mp4"));
  platform::UserDefaults defaults(home(0) / "Library/Preferences/defaults.json");
  const std::string album = defaults.getString("album.name").value_or("");
  ASSERT_FALSE(album.empty());
  std::set<std::string> where;
  for (const Json::Value& r : named(events(lines), "result")) {
    EXPECT_TRUE(r["success"].asBool()) << r.toStyledString();
    where.insert(r["path"].asString());
    EXPECT_TRUE(fs::exists(r["path"].asString())) << r.toStyledString();
  }
  EXPECT_EQ(where, (std::set<std::string>{(photos() / "Trip").string(),
                                          (photos() / album / "IMG_9.JPG").string()}))
      << joined(lines);
}

}  // namespace
