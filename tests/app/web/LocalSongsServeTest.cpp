// Local songs reaching the media table and the song list through the web services: what a
// browser uploads, moves and deletes, and what a WebDAV client overwrites.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WebTestSupport.h"
#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWMusicSetup.h"
#include "app/web/WebServerManager.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/SongFiles.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::dispatch::Dispatcher;

namespace {

// Each test runs a real web server on the loopback address and drives it with curl, while work for
// the main loop queues on the fixture's own dispatcher. A test therefore has to call settle()
// between sending a request and looking at the table or the list.
class LocalSongsServe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatcher is swapped before the database, loaders and server are set up, so that what
    // they hand to the shared one lands where settle() runs it. The previous one is kept for
    // TearDown.
    mPrevious = Dispatcher::setShared(mDispatcher);
    // The home folder has to point into the scratch folder before the folders are made and the
    // database is reopened. The tests count on an empty table: their first upload is expected to
    // get id 1.
    platform::AppHome::setRoot(scratch.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");  // the English texts, whatever the locale
    BWMusicSetup::install();
    files = std::make_shared<BWFileLoader>();
    files->start();
    songs = std::make_shared<BWMediaQueryLoader>("en", files);
    songs->start();
    // Both first loads end before a server exists, so whatever the loaders show later came from
    // the test's own requests.
    settle([&] { return !files->isFirstLoading() && !songs->isFirstLoading(); });
    WebServerManager::Config config;
    config.resources = BRINDLOW_SOURCE_DIR "/resources/web";
    // Port 0 lets the system pick a free port, which is why url() asks the manager for the number.
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    manager = WebServerManager::create(config);
    // These files lie beside the home folder, not in it, and count only once sent. The second song
    // deliberately has no artist; the check of the artist groups depends on that.
    ASSERT_TRUE(testing_support::makeTaggedSong(scratch.path() / "song.mp3", {{"title", "Night"}, {"artist", "Ann"}}));
    ASSERT_TRUE(testing_support::makeTaggedSong(scratch.path() / "other.mp3", {{"title", "Day"}}));
    webtest::writeFile(scratch.path() / "doc.pdf", "%PDF-1.4\n");
  }
  // The server goes first so that no new request arrives, then the song list, which was built on
  // the file loader, then the file loader. The describer is static state and is cleared so it
  // cannot reach into the next test. The shared dispatcher is replaced before this one shuts down.
  void TearDown() override {
    manager.reset();
    songs.reset();
    files.reset();
    BWFileManager::setAddedFileDescriber(nullptr);
    Dispatcher::setShared(mPrevious);
    mDispatcher->shutdown();
  }
  // Runs the main loop until the condition holds and everything handed to the dispatcher has
  // run (background reads finish on the pool).
  void settle(const std::function<bool()>& done = [] { return true; }) {
    // The condition alone is not enough, since it may hold while work is still queued; the second
    // call drains the rest. With the default condition only the draining matters. A failed ASSERT
    // leaves settle() only, and the calling test carries on.
    ASSERT_TRUE(testing_support::runMainUntil(*mDispatcher, done));
    ASSERT_TRUE(testing_support::runUntilIdle(*mDispatcher));
  }
  // Reads the table itself, one line per row as id|type|name|path. The name is printed for type 1
  // only, so a PDF shows an empty field: "2|9||NSDocumentDirectory:/doc.pdf".
  std::string rows() {
    std::string out;
    for (const auto& item : BWMediaAgent().medias()) {
      out += std::to_string(item->persistentID()) + "|" + std::to_string(item->mediaType()) + "|" +
             (item->mediaType() == 1 ? item->name().value_or("") : "") + "|" + item->filePath().value_or("") + "\n";
    }
    return out;
  }
  // The loader's view of the songs, to compare with rows(). Sorting makes the expectations
  // independent of the list's own order. Each song must have a content id, as it is dereferenced
  // unchecked.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& song : songs->localMedias()) out.push_back(song->filePath().value_or("") + " " + *song->contentId());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Sends a multipart form as a browser would; "@" makes curl send the file's contents. The file
  // keeps its name inside the given folder, which the tests create beforehand.
  int upload(const fs::path& file, const std::string& folder = "/") {
    return curl({"-F", "path=" + folder, "-F", "files[]=@" + file.native(), url("/upload")}).status;
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(manager->port()) + path; }

  // Must stay declared before curl, whose initialiser uses its path.
  webtest::ScratchFolder scratch{"songs"};
  webtest::Curl curl{scratch.path()};
  std::shared_ptr<WebServerManager> manager;
  std::shared_ptr<BWFileLoader> files;
  std::shared_ptr<BWMediaQueryLoader> songs;
  std::shared_ptr<Dispatcher> mDispatcher = std::make_shared<Dispatcher>(
      platform::dispatch::DispatcherOptions{std::make_shared<platform::dispatch::VirtualClock>(), {}});
  std::shared_ptr<Dispatcher> mPrevious;
};

TEST_F(LocalSongsServe, UploadsMovesAndDeletesReachTheTableAndTheList) {
  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::Browser).ok);
  ASSERT_EQ(upload(scratch.path() / "song.mp3"), 200);
  ASSERT_EQ(upload(scratch.path() / "doc.pdf"), 200);
  // One folder name is the beginning of the other, so matching paths by bare prefix, without the
  // slash, would show up in the delete and move below.
  ASSERT_EQ(curl({"--data", "path=/A", url("/create")}).status, 200);
  ASSERT_EQ(curl({"--data", "path=/AB", url("/create")}).status, 200);
  ASSERT_EQ(upload(scratch.path() / "other.mp3", "/A"), 200);
  ASSERT_EQ(upload(scratch.path() / "other.mp3", "/AB"), 200);
  settle();
  // A full row with the tags for a song (media_id = largest + 1), a short row for the PDF.
  EXPECT_EQ(rows(),
            "1|1|Night|NSDocumentDirectory:/song.mp3\n2|9||NSDocumentDirectory:/doc.pdf\n"
            "3|1|Day|NSDocumentDirectory:/A/other.mp3\n4|1|Day|NSDocumentDirectory:/AB/other.mp3\n");
  // In byte order "/" comes before "B" and capitals before small letters, hence /A/, /AB/,
  // /song.mp3. The number ending each content id is the row's id, and the PDF does not appear.
  EXPECT_EQ(listed(), (std::vector<std::string>{"NSDocumentDirectory:/A/other.mp3 i.music.loc.3",
                                                "NSDocumentDirectory:/AB/other.mp3 i.music.loc.4",
                                                "NSDocumentDirectory:/song.mp3 i.music.loc.1"}));
  // Sent, a local song's id ends in "2" and finds the same song again.
  auto song = songs->localMedias();
  auto night = std::find_if(song.begin(), song.end(), [](const BWMediaItemPtr& s) { return s->name() == "Night"; });
  ASSERT_NE(night, song.end());
  const std::string networkId = (*night)->toCppContentItem()->getId();
  // Not the number twelve: media id 1 followed by the closing "2".
  EXPECT_EQ(networkId, "12");
  auto found = BWContentItemUtils::generateMediaItemByConentId(networkId);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filePath(), "NSDocumentDirectory:/song.mp3");

  // Deleting "A" leaves "AB" alone; renaming "AB" moves only its rows.
  ASSERT_EQ(curl({"--data", "path=/A", url("/delete")}).status, 200);
  ASSERT_EQ(curl({"--data", "oldPath=/AB&newPath=/C", url("/move")}).status, 200);
  // Needs the move before it, which brings /C into being. A move changes the path and keeps the
  // row: id 1 is still "Night" under its new name.
  ASSERT_EQ(curl({"--data", "oldPath=/song.mp3&newPath=/C/moved.mp3", url("/move")}).status, 200);
  settle();
  EXPECT_EQ(rows(), "1|1|Night|NSDocumentDirectory:/C/moved.mp3\n2|9||NSDocumentDirectory:/doc.pdf\n"
                    "4|1|Day|NSDocumentDirectory:/C/other.mp3\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"NSDocumentDirectory:/C/moved.mp3 i.music.loc.1",
                                                "NSDocumentDirectory:/C/other.mp3 i.music.loc.4"}));
  EXPECT_EQ(files->getGroups(1).size(), 2u);
  ASSERT_EQ(curl({"--data", "path=/C/moved.mp3", url("/delete")}).status, 200);
  settle();
  EXPECT_EQ(rows(), "2|9||NSDocumentDirectory:/doc.pdf\n4|1|Day|NSDocumentDirectory:/C/other.mp3\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"NSDocumentDirectory:/C/other.mp3 i.music.loc.4"}));
  // The views of the list: no empty section, "Unknown artist" collects songs without one.
  auto artists = songs->getGroupsWithType(2);
  ASSERT_TRUE(artists);
  ASSERT_EQ(artists->size(), 1u);
  EXPECT_EQ(artists->front()->title(), BWLocalizedString("unknown_artist"));
  const auto sections = songs->getGroupsWithType(0);
  ASSERT_TRUE(sections);
  for (const auto& section : *sections) EXPECT_GT(section->numberOfChildren(), 0u);
  // This type gives a null result, not an empty list, so callers have to test before
  // dereferencing.
  EXPECT_FALSE(songs->getGroupsWithType(3));
}

TEST_F(LocalSongsServe, AWebDAVOverwriteKeepsOneRowAndOneEntry) {
  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::WebDAV).ok);
  EXPECT_EQ(curl({"-T", (scratch.path() / "song.mp3").native(), url("/x.mp3")}).status, 201);
  settle();
  EXPECT_EQ(rows(), "1|1|Night|NSDocumentDirectory:/x.mp3\n");
  // A server may answer an overwrite with 200, 201 or 204, so any status below 300 passes. The row
  // then keeps id 1 while its title turns from "Night" to "Day", which shows the tags were read
  // again.
  EXPECT_LT(curl({"-T", (scratch.path() / "other.mp3").native(), url("/x.mp3")}).status, 300);
  settle();
  EXPECT_EQ(rows(), "1|1|Day|NSDocumentDirectory:/x.mp3\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"NSDocumentDirectory:/x.mp3 i.music.loc.1"}));
  EXPECT_EQ(files->getGroups(1).size(), 1u);
}

// What FILE_ADDED says of each file a computer adds: the path, the media type by content and
// the file item describing it (its path, type, and a song's thumbnail from its media row).
TEST_F(LocalSongsServe, AddedFilesAreAnnouncedWithAFileItemOfTheirMediaType) {
  // Declared before the registration because the observer writes to it by reference; locals are
  // destroyed in reverse order, so it outlives the registration.
  std::vector<std::string> added;
  auto registration = platform::notify::NotificationCenter::defaultCenter().addObserver(
      FILE_ADDED, [&](const platform::notify::Notification& n) {
        const BWFileNotificationDictionary* d = BWFileManager::dictionaryOf(n);
        if (!d) return;
        // Both entries are required: at() throws on a missing key and any_cast on another type,
        // even another integer type than int32_t.
        std::string line = std::any_cast<std::string>(d->at(NEW_NAME)) + " " +
                           std::to_string(std::any_cast<int32_t>(d->at(FILE_NOTIFICATION_TYPE)));
        auto it = d->find(ITEM_KEY);
        // The pointer form of any_cast returns null on a type mismatch instead of throwing, so a
        // missing key, a wrong type and a null item all end up as "no item".
        const BWFileItemPtr* item = it == d->end() ? nullptr : std::any_cast<BWFileItemPtr>(&it->second);
        if (!item || !*item) {
          line += " no item";
        } else {
          line += " item " + (*item)->filePath().value_or("") + " " + std::to_string((*item)->type());
          if ((*item)->thumbnailPath()) line += " thumb " + *(*item)->thumbnailPath();
        }
        added.push_back(line);
      });
  // A song whose name does not tell: its content does.
  fs::copy_file(scratch.path() / "song.mp3", scratch.path() / "tone.dat");
  ASSERT_TRUE(platform::Image::solid(8, 8, {1, 2, 3}).savePng(scratch.path() / "pic.png"));

  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::Browser).ok);
  for (const char* name : {"song.mp3", "doc.pdf", "tone.dat", "pic.png"}) {
    ASSERT_EQ(upload(scratch.path() / name), 200) << name;
  }
  settle();
  // The comparison is exact, so it also proves one announcement per upload, in upload order. No
  // line ends in a thumbnail.
  EXPECT_EQ(added, (std::vector<std::string>{
                       "NSDocumentDirectory:/song.mp3 1 item NSDocumentDirectory:/song.mp3 1",
                       "NSDocumentDirectory:/doc.pdf 9 item NSDocumentDirectory:/doc.pdf 9",
                       "NSDocumentDirectory:/tone.dat 1 item NSDocumentDirectory:/tone.dat 1",
                       "NSDocumentDirectory:/pic.png 4 item NSDocumentDirectory:/pic.png 4",
                   }));

  // Through WebDAV: a new song has no media row yet; overwritten, it carries its row's
  // thumbnail.
  added.clear();
  // The browser server is stopped before WebDAV access starts. The port may differ afterwards,
  // which is harmless as url() reads it anew for each request.
  manager->stopUploaderServer();
  ASSERT_TRUE(manager->connectComputer(WebServerManager::ComputerAccess::WebDAV).ok);
  EXPECT_EQ(curl({"-T", (scratch.path() / "song.mp3").native(), url("/c.mp3")}).status, 201);
  settle();
  BWMediaItemPtr row = BWMediaAgent().mediaByFilePath("NSDocumentDirectory:/c.mp3");
  ASSERT_TRUE(row);
  // The cover the song list keeps for it (written where received thumbnails go).
  row->setThumbnailPath("NSDocumentDirectory:/covers/c.png");
  ASSERT_TRUE(BWMediaAgent().update(*row));
  EXPECT_LT(curl({"-T", (scratch.path() / "song.mp3").native(), url("/c.mp3")}).status, 300);
  EXPECT_EQ(curl({"-T", (scratch.path() / "doc.pdf").native(), url("/d.pdf")}).status, 201);
  settle();
  EXPECT_EQ(added, (std::vector<std::string>{
                       "NSDocumentDirectory:/c.mp3 1 item NSDocumentDirectory:/c.mp3 1",
                       "NSDocumentDirectory:/c.mp3 1 item NSDocumentDirectory:/c.mp3 1 "
                       "thumb NSDocumentDirectory:/covers/c.png",
                       "NSDocumentDirectory:/d.pdf 9 item NSDocumentDirectory:/d.pdf 9",
                   }));
}

}  // namespace
