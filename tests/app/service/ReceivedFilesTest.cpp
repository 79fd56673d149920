/*
 * Runs the received-files store against a real directory tree: where its folders and thumbnails
 * lie, how an arrived file is put in place, and whole downloads through the scheduler. The fixture
 * moves the application's home into a temporary directory and registers the store with the core.
 * The store answers with paths in stored form, a folder token in front, which the tests turn into
 * absolute ones before they look at the disk. The last test drives the same store through
 * DownloadManager, with a loopback HTTP server in the sender's place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/adapters/BWFileDownloader.h"
#include "app/adapters/RemoteFileStoreImpl.h"
#include "app/content/BWLocalFileStore.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/service/TestHttpServer.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "core/tasks/DownloadManager.h"
#include "core/tasks/TaskFixtures.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

using namespace sdk::channel;
using namespace sdk::content;
using namespace sdk::tasks;
using brindlow::tasktest::makeItem;
using brindlow::tasktest::receivedRecord;
using brindlow::test::HttpReply;
using brindlow::test::queryValue;
using brindlow::test::TestHttpServer;
using testing_support::TempDir;
using sdk::common::StringToWString;
using sdk::common::WStringToString;
namespace fs = std::filesystem;

namespace {

// The setup is process-wide (home, strings, path conversions, the core's store pointer), so two of
// these fixtures cannot be alive at once.
struct ReceivedFiles : ::testing::Test {
  ReceivedFiles() {
    // The root comes first: ensureFolders() is given no path of its own.
    platform::AppHome::setRoot(dir.path() / "home");
    platform::AppHome::ensureFolders();
    BWUtils::setAssetAccessCheck(nullptr);
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");  // the English texts, whatever the locale
    BWUtils::installCorePathConversions();
    RemoteFileStore::setRemoteFileStore(&store);
  }
  // The body runs before the members are destroyed, so the core lets go of the store's address
  // while the store still exists.
  ~ReceivedFiles() override {
    RemoteFileStore::setRemoteFileStore(nullptr);
    sdk::common::FileUtils::setPathConversions(nullptr, nullptr);
  }
  // For example "NSDocumentDirectory:/Received/new.txt" becomes new.txt in the Received folder
  // below the test's documents folder.
  static fs::path absolute(const std::wstring& stored) {
    return BWUtils::absolutePath(WStringToString(stored));
  }
  fs::path received() const { return platform::AppHome::documents() / "Received"; }

  testing_support::TempDir dir;
  app::RemoteFileStoreImpl store;
};

TEST_F(ReceivedFiles, FoldersAreTheReceivedTreeInStoredForm) {
  EXPECT_EQ(WStringToString(store.getRootDir()), "NSDocumentDirectory:/Received");
  EXPECT_EQ(absolute(store.getTempDir()), received() / "temp");
  EXPECT_EQ(absolute(store.getThumbnailDir()), received() / ".thumbnails");
  EXPECT_EQ(absolute(store.getMediaDir(CONTENT_TYPE_CONTACT, nullptr)), received() / "contact");
  EXPECT_TRUE(fs::is_directory(received() / "contact"));
  // The name asked for tries to climb one level up; the path given back must still lie directly in
  // temp.
  EXPECT_EQ(absolute(store.getTempFilePath(L"../x")).parent_path(), received() / "temp");
}

TEST_F(ReceivedFiles, ThumbnailPathsAreKeyedByDeviceAndItem) {
  const std::wstring photo = store.getThumbnailPath(L"dev", CONTENT_TYPE_PHOTO, L"item-1");
  // The file name is the MD5 of device id, underscore and item id. Swapping the two ids gives
  // "item-1_dev" instead of "dev_item-1", hence another file.
  EXPECT_EQ(absolute(photo),
            received() / ".thumbnails" / *BWString::stringOfMD5("dev_item-1"));
  EXPECT_EQ(store.getThumbnailPath(L"dev", CONTENT_TYPE_PHOTO, L"item-1"), photo);
  EXPECT_NE(store.getThumbnailPath(L"item-1", CONTENT_TYPE_PHOTO, L"dev"), photo);
  // Music keeps its thumbnails in a folder of its own, below the music folder.
  EXPECT_EQ(absolute(store.getThumbnailPath(L"dev", CONTENT_TYPE_MUSIC, L"song")).parent_path(),
            received() / "music" / ".thumbnails");
  // Through the core's facade, as download tasks ask for it.
  const std::wstring device = L"dev";
  const std::wstring item = L"item-1";
  EXPECT_EQ(RemoteFileStore::getRemoteItemThumbnail(&device, CONTENT_TYPE_PHOTO, &item), photo);
}

TEST_F(ReceivedFiles, ExportedMusicFolderIsEmptied) {
  EXPECT_EQ(LocalFileStoreImpl::dirOfExportedMusic(), "NSTemporaryDirectory:");
  LocalFileStoreImpl::cleanExportedMusic();  // nothing there: nothing happens
  testing_support::writeText(platform::AppHome::tmp() / "song.mp3", "x");
  testing_support::writeText(platform::AppHome::tmp() / "sub" / "card.vcf", "y");
  testing_support::writeText(dir.path() / "outside.txt", "z");
  // Emptying the folder must remove the link itself and leave the file it points to, which the
  // last check looks for.
  fs::create_symlink(dir.path() / "outside.txt", platform::AppHome::tmp() / "link");
  LocalFileStoreImpl::cleanExportedMusic();
  EXPECT_TRUE(fs::is_empty(platform::AppHome::tmp()));
  EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
}

TEST_F(ReceivedFiles, AFileIsPutInPlaceBesideOthersAndNeverThroughALinkLeadingOut) {
  TempDir outside;
  fs::create_directories(received() / "real");
  // Two links that differ in where they end: "out" leads to another temporary directory, while
  // "alias" has a relative target, resolved from the link's own folder, and so stays below
  // Received.
  fs::create_directory_symlink(outside.path(), received() / "out");
  fs::create_directory_symlink("real", received() / "alias");
  testing_support::writeText(received() / "taken.txt", "someone else's");
  struct Case {
    const wchar_t* target;
    const char* landed;  // below Received; empty: refused
  } cases[] = {
      {L"NSDocumentDirectory:/Received/new.txt", "new.txt"},
      {L"NSDocumentDirectory:/Received/taken.txt", "taken (1).txt"},
      {L"NSDocumentDirectory:/Received/alias/in.txt", "alias/in.txt"},  // a link staying inside
      {L"NSDocumentDirectory:/Received/out/x.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WStringToString(c.target));
    // Written anew for each case, since a successful publication moves it away.
    testing_support::writeText(received() / "temp" / "part.tmp", "bytes");
    const std::wstring landed =
        store.publishReceivedFileDeferred(L"NSDocumentDirectory:/Received/temp/part.tmp", c.target);
    if (*c.landed == 0) {
      EXPECT_EQ(landed, L"");
      // A refusal must not cost the bytes: the temporary file is still there. The test removes it
      // itself, as temp has to be empty at the end.
      EXPECT_TRUE(fs::exists(received() / "temp" / "part.tmp"));
      fs::remove(received() / "temp" / "part.tmp");
      continue;
    }
    EXPECT_EQ(absolute(landed), received() / c.landed);
    EXPECT_EQ(testing_support::readText(received() / c.landed), "bytes");
    EXPECT_FALSE(fs::exists(received() / "temp" / "part.tmp"));
  }
  // A file that arrived without a name is named the same way (the names above now taken).
  const Case named[] = {
      {L"NSDocumentDirectory:/Received/new.txt", "new (1).txt"},
      {L"NSDocumentDirectory:/Received/taken.txt", "taken (2).txt"},
      {L"NSDocumentDirectory:/Received/alias/in.txt", "alias/in (1).txt"},
      {L"NSDocumentDirectory:/Received/out/x.txt", ""},
      {L"/nowhere/at/all.txt", ""},
  };
  for (const Case& c : named) {
    SCOPED_TRACE(WStringToString(c.target));
    // O_TMPFILE makes a file without a directory entry. It is opened in temp so that it lies on
    // the file system of the Received tree, because a name can only be linked to it within the
    // same file system.
    const int file = ::open((received() / "temp").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "nameless", 8), 8);
    // The descriptor remains the test's to close. After a refusal that close drops the last
    // reference, and the nameless file vanishes without any cleanup.
    const std::wstring landed = store.nameReceivedFileDeferred(file, c.target);
    ::close(file);
    if (*c.landed == 0) {
      EXPECT_EQ(landed, L"");
      continue;
    }
    EXPECT_EQ(absolute(landed), received() / c.landed);
    EXPECT_EQ(testing_support::readText(received() / c.landed), "nameless");
  }
  EXPECT_TRUE(fs::is_empty(received() / "temp"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // The file that held the name first was never overwritten, in either loop.
  EXPECT_EQ(testing_support::readText(received() / "taken.txt"), "someone else's");
}

// Offered items with their thumbnails, downloaded by the scheduler with the real
// downloader from a loopback server, into the received-files store.
TEST_F(ReceivedFiles, OffersAreDownloadedIntoTheStoreWithinTheLimits) {
  // Downloads run on real threads, so the concurrency limits are put to the test.
  brindlow::tasktest::ScopedJobHelper<brindlow::tasktest::ThreadJobHelper> jobs;
  BWFileDownloader::installAsCoreDownloader();
  // Names as a peer might offer them: climbing out, absolute, a bare parent folder, hidden, and an
  // ordinary one.
  const std::vector<std::wstring> names = {L"../escape.txt", L"/etc/passwd", L"..",
                                           L".hidden",       L"",            L"plain.txt"};
  // The text differs by id, so a mix-up between items shows. For "item0" it is 11 + 5 + 70000 =
  // 70016 bytes.
  auto body = [](const std::string& id) { return "content of " + id + std::string(70000, '.'); };
  TestHttpServer server([&](const std::string& request) {
    const std::string id = sdk::common::trim(urlDecode(queryValue(request, "metadataid"), false));
    const std::string content =
        queryValue(request, "filetype") == "thumbnail" ? "PNG " + id : body(id);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    // Halves with a pause keep a request open long enough for others to overlap it; otherwise the
    // limits checked below could hold by mere speed.
    const std::size_t half = content.size() / 2;
    HttpReply reply({header + content.substr(0, half), content.substr(half)});
    reply.pause = std::chrono::milliseconds(30);
    return reply;
  });

  auto manager = std::make_shared<DownloadManager>(nullptr);
  brindlow::tasktest::RecordingListener listener;
  listener.baseUrl = server.baseUrl();
  manager->setListener(&listener);
  std::vector<ShareRecordPtr> records;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string id = "item" + std::to_string(i);
    // The declared size is taken from the same function that the server answers with, so offer and
    // reply agree.
    auto record = receivedRecord(makeItem(CONTENT_TYPE_FILE, id, L"n" + std::to_wstring(i),
                                          names[i], static_cast<int64_t>(body(id).size()), true));
    records.push_back(record);
    // Two tasks for each record, thumbnail and file: 6 records make the 12 endings waited for
    // below.
    manager->addTask(std::make_shared<DownloadTask>(true, record), kPriorityLow);
    manager->addTask(std::make_shared<DownloadTask>(false, record), kPriorityLow);
  }
  manager->schedule();
  // Errors count as endings too, so a failed download ends the wait at once and shows up in the
  // completed count.
  testing_support::waitUntil([&] { return listener.completedCount + listener.errorCount >= 12; },
                             testing_support::kPollLimit, {}, std::chrono::milliseconds(10));
  // The threads are joined before the listener is removed, as listener and server are locals that
  // the downloads use.
  jobs.helper->joinAll();
  manager->removeListener();
  setFileDownloaderFactory(nullptr);

  EXPECT_EQ(listener.completedCount, 12);
  // An upper bound for thumbnails, because how many overlap depends on timing. Files go strictly
  // one at a time.
  EXPECT_LE(server.maxConcurrent("thumbnail"), 3);
  EXPECT_EQ(server.maxConcurrent("raw"), 1);
  std::set<fs::path> files;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const fs::path file = absolute(DownloadTask::getLocalItemPath(records[i]->getItem()));
    // The parent must be exactly this folder, so neither "../escape.txt" nor "/etc/passwd" steered
    // its file elsewhere.
    EXPECT_EQ(file.parent_path(), received() / "file") << file;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not 70000 characters.
    EXPECT_TRUE(testing_support::readText(file) == body("item" + std::to_string(i))) << file;
    files.insert(file);
  }
  // Searches the whole documents tree: no partial file may remain once the downloads have
  // completed.
  for (const auto& entry : fs::recursive_directory_iterator(platform::AppHome::documents())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  int thumbnails = 0;
  for (const auto& entry : fs::directory_iterator(received() / ".thumbnails")) {
    ++thumbnails;
    EXPECT_EQ(entry.path().extension(), ".png");
  }
  EXPECT_EQ(thumbnails, 6);
  // Where "../escape.txt" would have ended if joined to Received itself.
  EXPECT_FALSE(fs::exists(platform::AppHome::documents() / "escape.txt"));
}

}  // namespace
