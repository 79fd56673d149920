#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/FileUtils.h"
#include "core/tasks/DownloadManager.h"
#include "core/tasks/FileDownloader.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/TaskFixtures.h"
#include "fixtures/BlockedThread.h"
#include "fixtures/NullShareHistory.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"

using namespace sdk::tasks;
using namespace sdk::channel;
using namespace sdk::content;
using brindlow::tasktest::FolderStore;
using brindlow::tasktest::makeItem;
using brindlow::tasktest::receivedCollection;
using brindlow::tasktest::receivedRecord;
using brindlow::tasktest::RecordingListener;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

struct FakeCall {
  std::string url;
  int64_t offset;
  std::wstring file;
  bool buffered = false;  // the body was kept in memory
};

struct FakeAnswer {
  int result = -1;
  std::string body;
};

// Appends the scripted body to the output file at the offset and answers the script's
// result, as the application's downloader does.
struct FakeWire {
  std::function<FakeAnswer(const FakeCall&)> script;
  std::vector<FakeCall> calls;
};
FakeWire* gWire = nullptr;

class FakeDownloader : public IFileDownloader {
 public:
  int prepareDownload(const std::string& url, int64_t fileComplete, const int64_t* taskComplete,
                      const std::wstring* tempFile, const DownloadTaskPtr& task,
                      const int64_t* deltaSize, std::function<void()> report) override {
    mCall = {url, fileComplete, *tempFile};
    mComplete = *taskComplete;
    mDelta = *deltaSize;
    mTask = task;
    mReport = std::move(report);
    return -1;
  }
  int startDownload() override { return -1; }
  bool allowNamelessOutput(int64_t maxBytes) override {
    mNamelessMax = maxBytes;
    return true;
  }
  bool allowBufferedOutput(int64_t maxBytes, std::vector<char> storage) override {
    mBufferMax = maxBytes;
    mBody = std::move(storage);
    return true;
  }
  int takeNamelessOutput() override { return std::exchange(mNameless, -1); }
  std::optional<std::vector<char>> takeBufferedOutput() override {
    return std::exchange(mBuffered, std::nullopt);
  }
  bool runBeforeOutput(std::function<void()> step) override {
    mBeforeOutput = std::move(step);
    return true;
  }
  int waitingDownloadComplete() override {
    // Only a body that goes to the temporary file claims it, before its first byte.
    if (mNamelessMax < 0 && mBufferMax < 0 && mBeforeOutput)
      std::exchange(mBeforeOutput, nullptr)();
    gWire->calls.push_back(mCall);
    FakeAnswer answer = gWire->script(mCall);
    const auto size = static_cast<int64_t>(answer.body.size());
    gWire->calls.back().buffered = size <= mBufferMax;
    if (size <= mBufferMax || size <= mNamelessMax) {
      // As the application's downloader: in memory, else in a file without a name in the
      // temporary file's folder; nothing of it when it fails.
      if (answer.result == -1 && size <= mBufferMax) {
        mBody.assign(answer.body.begin(), answer.body.end());
        mBuffered = std::move(mBody);
      } else if (answer.result == -1) {
        mNameless = ::open(fs::path(mCall.file).parent_path().c_str(),
                           O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(mNameless, answer.body.data(), answer.body.size()), size);
      }
      return count(answer);
    }
    if (mBeforeOutput) std::exchange(mBeforeOutput, nullptr)();
    fs::resize_file(ensure(mCall.file), static_cast<uintmax_t>(mCall.offset));
    std::ofstream(fs::path(mCall.file), std::ios::binary | std::ios::app) << answer.body;
    return count(answer);
  }
  int64_t taskComplete() const override { return mComplete; }
  int64_t deltaSize() const override { return mDelta; }

 private:
  static fs::path ensure(const std::wstring& file) {
    if (!fs::exists(file)) std::ofstream(fs::path(file), std::ios::binary);
    return file;
  }
  int count(const FakeAnswer& answer) {
    mComplete += static_cast<int64_t>(answer.body.size());
    mDelta += static_cast<int64_t>(answer.body.size());
    mTask->mCompletedSize = mComplete;
    if (!answer.body.empty() && mReport) mReport();
    return answer.result;
  }
  std::function<void()> mBeforeOutput;
  int64_t mNamelessMax = -1;
  int64_t mBufferMax = -1;
  int mNameless = -1;
  std::vector<char> mBody;
  std::optional<std::vector<char>> mBuffered;
  FakeCall mCall;
  int64_t mComplete = 0;
  int64_t mDelta = 0;
  DownloadTaskPtr mTask;
  std::function<void()> mReport;
};

class FakeHistory : public testing_support::NullShareHistory {
 public:
  std::set<std::string> received;
  int itemQuestions = 0;  // existsItem calls
  std::vector<std::vector<std::string>> bulkQuestions;  // the ids of each existingItems call
  bool existsItem(ShareType, const std::string&, ContentType, const std::string& id) override {
    ++itemQuestions;
    return received.count(id) > 0;
  }
  std::set<std::string> existingItems(ShareType, const std::string&, ContentType,
                                      const std::vector<std::string>& ids) override {
    bulkQuestions.push_back(ids);
    std::set<std::string> present;
    for (const std::string& id : ids) {
      if (received.count(id) > 0) present.insert(id);
    }
    return present;
  }
};

struct Downloads : ::testing::Test {
  Downloads() : store(dir.path()) {
    gWire = &wire;
    setFileDownloaderFactory([] { return std::make_unique<FakeDownloader>(); });
    RemoteFileStore::setRemoteFileStore(&store);
    manager->setListener(&listener);
    manager->setMemberRetryDelayMs(0);
    listener.baseUrl = "http://10.0.0.2:80/download";
  }
  ~Downloads() override {
    manager->removeListener();
    setFileDownloaderFactory(nullptr);
    RemoteFileStore::setRemoteFileStore(nullptr);
    gWire = nullptr;
  }

  DownloadTaskPtr prepared(const ShareRecordPtr& record, bool thumbnail = false) {
    auto task = std::make_shared<DownloadTask>(thumbnail, record);
    task->prepare(listener.baseUrl);
    return task;
  }
  int run(const DownloadTaskPtr& task) { return manager->execute(task); }
  static std::string read(const fs::path& path) {
    return testing_support::readText(path);
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  TempDir dir;
  FolderStore store;
  FakeWire wire;
  std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
  std::shared_ptr<DownloadManager> manager = std::make_shared<DownloadManager>(history);
  RecordingListener listener;
};

ShareCollectionPtr album(const std::vector<std::pair<std::string, std::wstring>>& members) {
  auto collection = std::make_shared<AlbumCollection>("alb", CONTENT_TYPE_PHOTO, "v", L"Trip");
  collection->mTree = std::make_shared<CollectionObject>("alb", L"Trip", true);
  for (const auto& [id, name] : members) {
    collection->mTree->addChildren(std::make_shared<CollectionObject>(id, name, false, 1600000000));
  }
  collection->mSize = 300;
  collection->mItemCount = static_cast<int32_t>(members.size());
  return collection;
}

TEST_F(Downloads, ItemIsDownloadedThroughItsTemporaryFileAndMovedIntoPlace) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_PHOTO, "p1", L"Beach", L"Beach.jpg", 5)));
  const fs::path target = task->getFile();
  EXPECT_EQ(target, dir.path() / "photo" / "Beach.jpg");
  wire.script = [&](const FakeCall& call) {
    EXPECT_EQ(call.file, target.wstring() + L".tmp");
    return FakeAnswer{-1, "hello"};
  };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(read(target), "hello");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  EXPECT_EQ(task->mCompletedSize, 5);
}

TEST_F(Downloads, APartialFileResumesOnlyForTheOfferItsRecordNames) {
  auto item = makeItem(CONTENT_TYPE_FILE, "f1", L"a", L"a.bin", 1005);
  item->setLastModified(1700000000);
  const OfferIdentity offer{"peer-1", "f1", 1005, 1700000000};
  const auto another = [&](auto change) {
    OfferIdentity other = offer;
    change(other);
    return PartialFile::recordText(other);
  };
  // A file at the temporary name without a record of ours may be a user's own: it is kept
  // as it is, and the download goes to the next temporary name.
  enum Kept { Resumed, Emptied, LeftAlone };
  struct Case {
    const char* what;
    std::optional<std::string> record;  // none: no record beside the partial file
    Kept kept;
    bool asLink = false;  // the record's name is a link to a file holding that text
    std::size_t partial = 1000;  // the partial file's bytes
  } cases[] = {
      {"the record of this offer", PartialFile::recordText(offer), Resumed},
      {"no record", std::nullopt, LeftAlone},
      {"another sender", another([](OfferIdentity& o) { o.deviceId = "peer-2"; }), Emptied},
      {"another content id", another([](OfferIdentity& o) { o.contentId = "f2"; }), Emptied},
      {"another size", another([](OfferIdentity& o) { o.size = 1006; }), Emptied},
      {"another time", another([](OfferIdentity& o) { o.modified = 1700000001; }), Emptied},
      // More bytes than the item has are no part of it, whatever the record says.
      {"longer than the item", PartialFile::recordText(offer), Emptied, false, 1006},
      {"a torn record", PartialFile::recordText(offer).substr(0, 20), LeftAlone},
      {"not a record", std::string("device_id=peer-1"), LeftAlone},
      // A record is never read (nor written) through a link, whatever it leads to.
      {"a link to a record of this offer", PartialFile::recordText(offer), LeftAlone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool resumes = c.kept == Resumed;
    wire.calls.clear();
    auto task = prepared(receivedRecord(item));
    const fs::path target = task->getFile();
    fs::remove(target);
    const std::wstring temp = target.wstring() + L".tmp";
    const std::wstring next = target.wstring() + L".1.tmp";
    write(fs::path(temp), std::string(c.partial, 'x'));
    const fs::path record = PartialFile::recordPath(temp);
    EXPECT_EQ(record, target.parent_path() / ".a.bin.tmp.offer");
    fs::remove(record);
    const fs::path linked = dir.path() / "elsewhere.offer";
    if (c.record && c.asLink) {
      write(linked, *c.record);
      fs::create_symlink(linked, record);
    } else if (c.record) {
      write(record, *c.record);
    }
    const std::wstring used = c.kept == LeftAlone ? next : temp;
    // A download that starts over never sees the old bytes: the first attempt breaks off,
    // the second resumes what the first wrote.
    wire.script = [&](const FakeCall& call) {
      EXPECT_EQ(call.file, used);
      if (wire.calls.size() == 1) {
        EXPECT_EQ(call.offset, resumes ? 1000 : 0);
        std::error_code ec;
        const auto kept = fs::file_size(call.file, ec);
        EXPECT_EQ(ec ? 0u : kept, resumes ? 1000u : 0u);
        return FakeAnswer{ERROR_CODE_PEER_DISCONNECTED, resumes ? "12" : std::string(1002, 'y')};
      }
      EXPECT_EQ(call.offset, 1002);
      return FakeAnswer{-1, "345"};
    };
    EXPECT_EQ(run(task), ERROR_CODE_PEER_DISCONNECTED);
    EXPECT_EQ(read(PartialFile::recordPath(used)), PartialFile::recordText(offer));
    EXPECT_EQ(run(task), -1);
    EXPECT_EQ(read(target), (resumes ? std::string(1000, 'x') + "12" : std::string(1002, 'y')) +
                                "345");
    // Once in place, neither the partial file nor its record is left; a file that was not
    // ours is where it was, unchanged.
    EXPECT_FALSE(fs::exists(used));
    EXPECT_FALSE(fs::exists(PartialFile::recordPath(used)));
    if (c.kept == LeftAlone) {
      EXPECT_EQ(read(temp), std::string(1000, 'x'));
      if (c.record) {
        EXPECT_EQ(read(record), *c.record);
        EXPECT_EQ(fs::is_symlink(record), c.asLink);
      }
      task->cleanup();
      EXPECT_EQ(read(temp), std::string(1000, 'x')) << "a task's end takes only its own files";
      fs::remove(temp);
      fs::remove(record);
    }
  }
}

TEST_F(Downloads, AFileNamedAsAnotherMembersTemporaryFileIsKept) {
  // "x.jpg.tmp" arrives before "x.jpg", in the same walk and in a walk of its own before;
  // a hidden file named as x.jpg's record (but not one) is the user's own too.
  for (bool sameWalk : {true, false}) {
    SCOPED_TRACE(sameWalk ? "one walk" : "two walks");
    auto first = sameWalk ? album({{"m1", L"x.jpg.tmp"}, {"m3", L"x.jpg"}})
                          : album({{"m1", L"x.jpg.tmp"}});
    auto task = prepared(receivedCollection(first));
    const fs::path folder = task->getFile();
    fs::remove_all(folder);
    write(folder / ".x.jpg.tmp.offer", std::string(100, '2'));
    wire.script = [](const FakeCall& call) {
      const std::size_t at = call.url.find("metadataid=%6D%3") + 16;  // the member's digit
      return FakeAnswer{-1, std::string(100, call.url.at(at))};
    };
    ASSERT_EQ(run(task), -1);
    if (!sameWalk) {
      auto second = prepared(receivedCollection(album({{"m3", L"x.jpg"}})));
      ASSERT_EQ(run(second), -1);
      second->cleanup();
    }
    task->cleanup();
    EXPECT_EQ(read(folder / "x.jpg.tmp"), std::string(100, '1'));
    EXPECT_EQ(read(folder / ".x.jpg.tmp.offer"), std::string(100, '2'));
    EXPECT_EQ(read(folder / "x.jpg"), std::string(100, '3'));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"x.jpg.tmp", ".x.jpg.tmp.offer", "x.jpg"}));
  }
}

TEST_F(Downloads, AReceivedFileNeverReplacesAnotherAndTheTaskNamesWhereItWent) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_FILE, "f1", L"r", L"report.txt", 3)));
  const fs::path target = task->getFile();
  write(target, "earlier");
  write(target.parent_path() / "report (1).txt", "also earlier");
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "new"}; };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(read(target), "earlier");
  EXPECT_EQ(read(target.parent_path() / "report (1).txt"), "also earlier");
  EXPECT_EQ(fs::path(task->getFile()), target.parent_path() / "report (2).txt");
  EXPECT_EQ(read(task->getFile()), "new");

  // An empty item neither empties the file of its name.
  auto empty = prepared(receivedRecord(makeItem(CONTENT_TYPE_FILE, "f0", L"e", L"report.txt", 0)));
  EXPECT_EQ(run(empty), -1);
  EXPECT_EQ(read(target), "earlier");
  EXPECT_EQ(fs::path(empty->getFile()), target.parent_path() / "report (3).txt");
  EXPECT_EQ(fs::file_size(empty->getFile()), 0u);

  // Members of an album land beside a file of their name and are reported there.
  auto albumTask = prepared(receivedCollection(album({{"m1", L"one.jpg"}})));
  const fs::path folder = albumTask->getFile();
  write(folder / "one.jpg", "someone else's");
  EXPECT_EQ(run(albumTask), -1);
  EXPECT_EQ(read(folder / "one.jpg"), "someone else's");
  EXPECT_EQ(read(folder / "one (1).jpg"), "new");
  EXPECT_EQ(listener.events().back(), "item m1 " + (folder / "one (1).jpg").string());
  EXPECT_EQ(sdk::common::FileUtils::getLastModifiedTime((folder / "one (1).jpg").wstring()),
            1600000000);
}

TEST_F(Downloads, ShortFileIsNeverComplete) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_PHOTO, "p1", L"B", L"B.jpg", 10)));
  const fs::path target = task->getFile();
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "12345"}; };
  EXPECT_EQ(run(task), ERROR_CODE_GENERAL_ERROR);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read(target.string() + ".tmp"), "12345");

  // A failure keeps the temporary file for the next attempt and the count with it.
  wire.script = [](const FakeCall&) { return FakeAnswer{ERROR_CODE_NOT_ENOUGH_SPACE, "67"}; };
  EXPECT_EQ(run(task), ERROR_CODE_NOT_ENOUGH_SPACE);
  EXPECT_EQ(wire.calls.back().offset, 5);
  EXPECT_EQ(task->mCompletedSize, 7);
  EXPECT_FALSE(fs::exists(target));
  task->cleanup();
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST_F(Downloads, ContactOfAnotherSizeIsStillComplete) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_CONTACT, "c1", L"Ann", L"", 10)));
  EXPECT_EQ(fs::path(task->getFile()).filename(), "Ann.vcf");
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "BEGIN:VCARD"}; };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(read(task->getFile()), "BEGIN:VCARD");
}

TEST_F(Downloads, EmptyItemIsCreatedWithoutRequest) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_FILE, "f0", L"e", L"empty.txt", 0)));
  wire.script = [](const FakeCall&) { return FakeAnswer{}; };
  EXPECT_EQ(run(task), -1);
  EXPECT_TRUE(wire.calls.empty());
  EXPECT_TRUE(fs::exists(task->getFile()));
  EXPECT_EQ(fs::file_size(task->getFile()), 0u);
}

TEST_F(Downloads, ThumbnailGoesBesideThroughItsTemporaryFileAndEmptyOneIsDropped) {
  auto record = receivedRecord(makeItem(CONTENT_TYPE_VIDEO, "v1", L"V", L"V.mp4", 100, true));
  auto task = prepared(record, true);
  const fs::path target = task->getFile();
  EXPECT_EQ(target.parent_path(), dir.path() / ".thumbnails");
  EXPECT_EQ(target.extension(), ".png");
  EXPECT_NE(task->getUrl().find("filetype=thumbnail"), std::string::npos);

  wire.script = [](const FakeCall& call) {
    EXPECT_EQ(call.offset, 0);
    return FakeAnswer{-1, ""};
  };
  EXPECT_EQ(run(task), ERROR_CODE_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

  // A thumbnail is never resumed: a stale partial file is written over.
  write(target.string() + ".tmp", "old bytes");
  wire.script = [](const FakeCall& call) {
    EXPECT_EQ(call.offset, 0);
    return FakeAnswer{-1, "PNG"};
  };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(read(target), "PNG");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

  // The cache's name is that of this version of the item: a picture there is this same one,
  // kept (never replaced); a file there without a byte is no picture and gives way.
  for (const auto& [there, after] : {std::pair<std::string, std::string>{"OLD", "OLD"},
                                     std::pair<std::string, std::string>{"", "NEW"}}) {
    write(target, there);
    wire.script = [](const FakeCall&) { return FakeAnswer{-1, "NEW"}; };
    EXPECT_EQ(run(task), -1) << there;
    EXPECT_EQ(read(target), after) << there;
    EXPECT_FALSE(fs::exists(target.string() + ".tmp")) << there;
  }
}

TEST_F(Downloads, CancelledTaskDoesNotRequest) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_FILE, "f1", L"a", L"a", 5)));
  task->cancel();
  EXPECT_EQ(run(task), ERROR_CODE_CANCELED);
  EXPECT_TRUE(wire.calls.empty());
}

TEST_F(Downloads, ItemUrlEncodesTheIdAndAsksContactsForVersion3) {
  auto task = prepared(receivedRecord(makeItem(CONTENT_TYPE_CONTACT, "a b", L"A", L"", 5)));
  const std::string url = task->getUrl();
  const std::string share = task->mRecord->mShareId;
  EXPECT_EQ(url.rfind("http://10.0.0.2:80/download?metadatatype=contact&metadataid=%61%20%62"
                      "&filetype=raw&msgid=" + share + "&deviceid=", 0), 0u)
      << url;
  EXPECT_EQ(url.substr(url.size() - 12), "&version=3.0");
}

TEST_F(Downloads, PeerNamesStayInTheirTypeFolder) {
  struct Case {
    ContentType type;
    std::wstring name;
    std::wstring path;
  } cases[] = {
      {CONTENT_TYPE_FILE, L"x", L"../x"},        {CONTENT_TYPE_FILE, L"x", L"/abs/evil"},
      {CONTENT_TYPE_FILE, L"x", L".."},          {CONTENT_TYPE_FILE, L"..", L"."},
      {CONTENT_TYPE_FILE, L"", L""},             {CONTENT_TYPE_PHOTO, L"p", L"a\\..\\..\\b"},
      {CONTENT_TYPE_APP, L"../../Notes", L""},   {CONTENT_TYPE_CONTACT, L"/etc/passwd", L""},
      {CONTENT_TYPE_FILE, L"x", std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    const fs::path path = DownloadTask::getLocalItemPath(makeItem(c.type, "id", c.name, c.path, 1));
    const fs::path folder = dir.path() / contentTypeToName(c.type);
    EXPECT_EQ(path.parent_path(), folder) << path;
    const std::string file = path.filename().string();
    EXPECT_FALSE(file.empty());
    EXPECT_NE(file[0], '.') << path;
    EXPECT_EQ(file.find('\0'), std::string::npos);
  }
  EXPECT_EQ(fs::path(DownloadTask::getLocalItemPath(makeItem(CONTENT_TYPE_APP, "a", L"Notes", L"", 1)))
                .filename(),
            "Notes.apk");
  auto collection = std::make_shared<AlbumCollection>("c", CONTENT_TYPE_PHOTO, "v", L"a/b:c");
  EXPECT_EQ(fs::path(DownloadTask::getLocalCollectionPath(collection)),
            dir.path() / "photo" / "a_b_c");
  auto dots = std::make_shared<FolderCollection>("d", "v", L"..");
  EXPECT_EQ(fs::path(DownloadTask::getLocalCollectionPath(dots)).parent_path(), dir.path() / "file");
}

TEST_F(Downloads, CheckUrlTable) {
  struct Case {
    std::string url;
    int result;
  } cases[] = {
      {"http://10.0.0.2:80/download?metadatatype=photo", -1},
      {"http://10.0.0.2:80", ERROR_CODE_URL_FORMAT_ERROR},
      {"http://:80/download", ERROR_CODE_URL_FORMAT_ERROR},
      {"http://10.0.0.2:/download", ERROR_CODE_URL_FORMAT_ERROR},
      {"http://10.0.0.2/download:80", ERROR_CODE_URL_FORMAT_ERROR},
      {"http://", ERROR_CODE_URL_FORMAT_ERROR},
      {"", ERROR_CODE_URL_FORMAT_ERROR},
      {"x", ERROR_CODE_URL_FORMAT_ERROR},
  };
  for (const auto& c : cases) {
    std::string host, port, path;
    EXPECT_EQ(DownloadManager::checkUrl(c.url, &host, &port, &path), c.result) << c.url;
  }
  std::string host, port, path;
  DownloadManager::checkUrl("http://10.0.0.2:80/download?a=1", &host, &port, &path);
  EXPECT_EQ(host, "10.0.0.2");
  EXPECT_EQ(port, "80");
  EXPECT_EQ(path, "/download?a=1");

  auto task = std::make_shared<DownloadTask>(
      false, receivedRecord(makeItem(CONTENT_TYPE_FILE, "f", L"f", L"f", 3)));
  task->setFile((dir.path() / "f").wstring());
  wire.script = [](const FakeCall&) { return FakeAnswer{}; };
  int64_t delta = 0;
  EXPECT_EQ(manager->executeDownload("http://host/x", task, L"", &delta), ERROR_CODE_URL_FORMAT_ERROR);
  EXPECT_TRUE(wire.calls.empty());
}

// --- albums and folders ---

TEST_F(Downloads, AlbumMembersLandInTheAlbumFolderAndAreReportedInOrder) {
  auto record = receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"../two.jpg"}}));
  auto task = prepared(record);
  const fs::path folder = dir.path() / "photo" / "Trip";
  EXPECT_EQ(fs::path(task->getFile()), folder);
  wire.script = [](const FakeCall& call) {
    return FakeAnswer{-1, call.url.find("metadataid=%6D%31") != std::string::npos ? "1" : "22"};
  };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(read(folder / "one.jpg"), "1");
  EXPECT_EQ(wire.calls.size(), 2u);
  EXPECT_NE(wire.calls[1].url.find("&collection_share_id=" + record->mShareId + "&position=1"),
            std::string::npos)
      << wire.calls[1].url;
  // Members are reported in order (together, once their folder has been flushed).
  std::vector<std::string> events;
  for (const std::string& e : listener.events()) {
    if (e.rfind("item ", 0) == 0) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "item m1 " + (folder / "one.jpg").string());
  // The hostile member name became one component inside the album.
  ASSERT_EQ(events[1].rfind("item m2 ", 0), 0u) << events[1];
  const std::string second = events.back().substr(std::string("item m2 ").size());
  EXPECT_EQ(fs::path(second).parent_path(), folder);
  EXPECT_EQ(read(second), "22");
  EXPECT_EQ(sdk::common::FileUtils::getLastModifiedTime((folder / "one.jpg").wstring()), 1600000000);
  EXPECT_EQ(task->mCompletedSize, 3);
  EXPECT_GE(listener.progressCount, 2);
}

TEST_F(Downloads, AMemberAppearsUnderItsNameWithItsModificationTimeAlreadySet) {
  // The walk takes a file with the member's time as received; were the time set after the
  // move, a receiver stopped in between would fetch the member again as a second copy.
  struct TimedStore : FolderStore {
    using FolderStore::FolderStore;
    std::mutex mutex;  // members are put in place by several threads
    std::vector<int64_t> timesAtPublish;
    std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target) override {
      const int64_t time = sdk::common::FileUtils::getLastModifiedTime(file);
      std::lock_guard lock(mutex);
      timesAtPublish.push_back(time);
      return FolderStore::publishReceivedFile(file, target);
    }
  } timed(dir.path());
  RemoteFileStore::setRemoteFileStore(&timed);
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"two.jpg"}})));
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "x"}; };
  EXPECT_EQ(run(task), -1);
  RemoteFileStore::setRemoteFileStore(&store);
  EXPECT_EQ(timed.timesAtPublish, (std::vector<int64_t>{1600000000, 1600000000}));
}

TEST_F(Downloads, MemberAttemptsStopAfterThreeWithoutProgress) {
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}})));
  wire.script = [](const FakeCall&) {
    return FakeAnswer{ERROR_CODE_PEER_DISCONNECTED, std::string(500, 'x')};
  };
  EXPECT_EQ(run(task), ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(wire.calls.size(), 3u);
  // Each attempt resumed where the last one stopped.
  EXPECT_EQ(wire.calls[2].offset, 1000);
  // A member that failed is not reported as received.
  EXPECT_EQ(listener.count("item"), 0);
}

TEST_F(Downloads, MemberAttemptsGoOnWhileEachBringsProgress) {
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}})));
  int n = 0;
  wire.script = [&](const FakeCall&) {
    return ++n < 6 ? FakeAnswer{ERROR_CODE_PEER_DISCONNECTED, std::string(2000, 'x')}
                   : FakeAnswer{-1, "end"};
  };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(wire.calls.size(), 6u);
  EXPECT_EQ(fs::file_size(fs::path(task->getFile()) / "one.jpg"), 10003u);
}

TEST_F(Downloads, BadFileAndNoSpaceEndTheMemberAtOnce) {
  for (int code : {ERROR_CODE_BAD_FILE, ERROR_CODE_NOT_ENOUGH_SPACE}) {
    wire.calls.clear();
    auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"two.jpg"}})));
    wire.script = [code](const FakeCall&) { return FakeAnswer{code, ""}; };
    EXPECT_EQ(run(task), code);
    EXPECT_EQ(wire.calls.size(), 1u);
  }
}

TEST_F(Downloads, AnAlbumEndedForGoodDropsThePartialMemberItStoppedAt) {
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"two.jpg"}})));
  wire.script = [](const FakeCall& call) {
    return call.url.find("metadataid=%6D%31") != std::string::npos
               ? FakeAnswer{-1, "1"}
               : FakeAnswer{ERROR_CODE_NOT_ENOUGH_SPACE, "half"};
  };
  EXPECT_EQ(run(task), ERROR_CODE_NOT_ENOUGH_SPACE);
  const fs::path folder = task->getFile();
  // Kept while the task may still resume it, dropped once it has ended; whole members stay.
  EXPECT_EQ(read(folder / "two.jpg.tmp"), "half");
  task->cleanup();
  EXPECT_FALSE(fs::exists(folder / "two.jpg.tmp"));
  EXPECT_EQ(read(folder / "one.jpg"), "1");
}

// A receive of a folder cut short leaves its folder with the record of its offer: the same
// offer again continues in that folder, where a member in place with its time arrived before
// and is not asked for. The history is not asked: an id received before, in another folder,
// is no member of this one.
TEST_F(Downloads, AContinuedFolderKeepsItsMembersInPlaceAndAsksNoHistory) {
  auto folderOf = std::make_shared<FolderCollection>("fold", "v", L"Trip");
  folderOf->mTree = std::make_shared<CollectionObject>("fold", L"Trip", true);
  for (const auto& [id, name] :
       {std::pair<std::string, std::wstring>{"m1", L"one.jpg"}, {"m2", L"two.jpg"}}) {
    folderOf->mTree->addChildren(std::make_shared<CollectionObject>(id, name, false, 1600000000));
  }
  folderOf->mSize = 300;
  folderOf->mItemCount = 2;
  auto record = receivedCollection(folderOf);
  const fs::path folder = prepared(record)->getFile();
  write(folder / "one.jpg", "abcd");
  sdk::common::FileUtils::setFileModified((folder / "one.jpg").wstring(), 1600000000);
  history->received.insert("m2");
  auto task = prepared(record);
  ASSERT_EQ(fs::path(task->getFile()), folder);
  EXPECT_TRUE(task->mFileExists) << "the folder continues the earlier receive";
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "22"}; };
  EXPECT_EQ(run(task), -1);
  ASSERT_EQ(wire.calls.size(), 1u) << "two.jpg only";
  EXPECT_NE(wire.calls[0].url.find("metadataid=%6D%32"), std::string::npos);
  EXPECT_EQ(read(folder / "one.jpg"), "abcd");
  EXPECT_EQ(read(folder / "two.jpg"), "22");
  EXPECT_EQ(listener.count("item"), 2);
  EXPECT_EQ(history->itemQuestions, 0);
  EXPECT_TRUE(history->bulkQuestions.empty());
}

// A folder whose name is taken (by an earlier folder that arrived whole, a user's own, or
// another offer's) is received beside it as "name (1)": nothing is merged into the old one,
// and a member of the old one with the same name and time is no member of the new one.
// An album's members are library items, filed into the libraries once they arrive: one the
// history holds as received from this device (and still present) is not fetched again. The
// history is asked once for the whole album.
TEST_F(Downloads, AnAlbumsMembersTheHistoryHoldsAreNotFetchedAgain) {
  history->received.insert("m2");
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"two.jpg"}})));
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "1"}; };
  EXPECT_EQ(run(task), -1);
  ASSERT_EQ(wire.calls.size(), 1u);
  EXPECT_NE(wire.calls[0].url.find("metadataid=%6D%31"), std::string::npos);
  EXPECT_EQ(listener.count("item"), 2);
  EXPECT_EQ(history->itemQuestions, 0);
  EXPECT_EQ(history->bulkQuestions, (std::vector<std::vector<std::string>>{{"m1", "m2"}}));
}

TEST_F(Downloads, AFolderWhoseNameIsTakenArrivesBesideItWhole) {
  auto first = receivedCollection(album({{"m1", L"one.jpg"}}));
  auto task = prepared(first);
  const fs::path folder = task->getFile();
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "v1"}; };
  ASSERT_EQ(run(task), -1);
  // Completed: its record is forgotten (the share channel does it on success).
  PartialFile::forget(folder.wstring());
  EXPECT_EQ(read(folder / "one.jpg"), "v1");
  sdk::common::FileUtils::setFileModified((folder / "one.jpg").wstring(), 1600000000);

  auto again = prepared(receivedCollection(album({{"m1", L"one.jpg"}})));
  const fs::path beside = again->getFile();
  EXPECT_EQ(beside, folder.parent_path() / (folder.filename().string() + " (1)"));
  EXPECT_FALSE(again->mFileExists);
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "v2"}; };
  ASSERT_EQ(run(again), -1);
  EXPECT_EQ(wire.calls.size(), 2u) << "the second folder's member is fetched";
  EXPECT_EQ(read(folder / "one.jpg"), "v1");
  EXPECT_EQ(read(beside / "one.jpg"), "v2");
}

TEST_F(Downloads, InAFolderTheWalkMadeTwoMembersOfOneNameBothArrive) {
  // Nothing stood in a folder the walk made: a file there under a member's name is one the
  // walk put there itself, not that member already present. Two members whose names come
  // out the same both arrive, the second beside the first.
  auto task = prepared(receivedCollection(album({{"m1", L"one.jpg"}, {"m2", L"one.jpg"}})));
  const fs::path folder = task->getFile();
  fs::remove_all(folder);
  wire.script = [](const FakeCall& call) {
    return FakeAnswer{-1, call.url.find("metadataid=%6D%31") != std::string::npos ? "1" : "22"};
  };
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(wire.calls.size(), 2u);
  EXPECT_EQ(read(folder / "one.jpg"), "1");
  std::vector<std::string> items;
  for (const std::string& e : listener.events()) {
    if (e.rfind("item ", 0) == 0) items.push_back(e);
  }
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[1].rfind("item m2 ", 0), 0u) << items[1];
  const fs::path second = items[1].substr(std::string("item m2 ").size());
  EXPECT_NE(second, folder / "one.jpg");
  EXPECT_EQ(read(second), "22");
}

TEST_F(Downloads, AWalkFetchesAMemberIdMetTwiceOnceAndWhatTheHistoryHoldsAgain) {
  // A folder tree whose sub-folder repeats a member id ("a") and holds one received before,
  // into another folder ("old"): this new folder gets it too.
  auto collection = std::make_shared<FolderCollection>("fold", "v", L"Docs");
  collection->mTree = std::make_shared<CollectionObject>("fold", L"Docs", true);
  collection->mTree->addChildren(std::make_shared<CollectionObject>("a", L"a.txt", false, 1600000000));
  auto sub = std::make_shared<CollectionObject>("sub", L"sub", true);
  sub->addChildren(std::make_shared<CollectionObject>("a", L"again.txt", false, 1600000000));
  sub->addChildren(std::make_shared<CollectionObject>("old", L"old.txt", false, 1600000000));
  sub->addChildren(std::make_shared<CollectionObject>("b", L"b.txt", false, 1600000000));
  collection->mTree->addChildren(sub);
  history->received.insert("old");
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "ok"}; };
  auto task = prepared(receivedCollection(collection));
  ASSERT_EQ(run(task), -1);
  EXPECT_EQ(history->itemQuestions, 0);
  EXPECT_TRUE(history->bulkQuestions.empty());
  EXPECT_EQ(wire.calls.size(), 3u) << "a, old and b";
  EXPECT_EQ(listener.count("item"), 4) << "every member is reported";
  const fs::path folder = task->getFile();
  EXPECT_EQ(read(folder / "a.txt"), "ok");
  EXPECT_EQ(read(folder / "sub" / "b.txt"), "ok");
  EXPECT_EQ(read(folder / "sub" / "old.txt"), "ok");
  EXPECT_FALSE(fs::exists(folder / "sub" / "again.txt"));
}

TEST_F(Downloads, FolderTreeWithFailedSubFolder) {
  auto make = [](bool lastOk) {
    auto collection = std::make_shared<FolderCollection>("fold", "v", L"Docs");
    collection->mTree = std::make_shared<CollectionObject>("fold", L"Docs", true);
    auto sub = std::make_shared<CollectionObject>("sub", L"sub", true);
    sub->addChildren(std::make_shared<CollectionObject>("bad", L"bad.txt", false));
    collection->mTree->addChildren(sub);
    collection->mTree->addChildren(
        std::make_shared<CollectionObject>(lastOk ? "good" : "bad", L"last.txt", false));
    return collection;
  };
  wire.script = [](const FakeCall& call) {
    return call.url.find("metadataid=%62%61%64") != std::string::npos
               ? FakeAnswer{ERROR_CODE_PEER_DISCONNECTED, ""}
               : FakeAnswer{-1, "ok"};
  };
  auto task = prepared(receivedCollection(make(true)));
  // The walk went on after the sub-folder failed, but the folder is not complete.
  EXPECT_EQ(run(task), ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(read(fs::path(task->getFile()) / "last.txt"), "ok");

  wire.script = [](const FakeCall&) { return FakeAnswer{ERROR_CODE_NOT_ENOUGH_SPACE, ""}; };
  wire.calls.clear();
  auto full = prepared(receivedCollection(make(true)));
  EXPECT_EQ(run(full), ERROR_CODE_NOT_ENOUGH_SPACE);
  EXPECT_EQ(wire.calls.size(), 1u);
}

// A store that tells which published names are not flushed yet, and can fail the flush.
struct FlushTrackingStore : FolderStore {
  using FolderStore::FolderStore;
  std::mutex mutex;
  std::set<std::string> unflushed;  // paths moved into place whose folder is not flushed
  int flushes = 0;
  bool flushFails = false;
  std::wstring publishReceivedFileDeferred(const std::wstring& file,
                                           const std::wstring& target) override {
    const std::wstring landed = FolderStore::publishReceivedFile(file, target);
    std::lock_guard lock(mutex);
    if (!landed.empty()) unflushed.insert(sdk::common::WStringToString(landed));
    return landed;
  }
  bool syncReceivedFolder(const std::wstring& folder) override {
    std::lock_guard lock(mutex);
    ++flushes;
    if (flushFails) return false;
    const std::string prefix = sdk::common::WStringToString(folder) + "/";
    std::erase_if(unflushed, [&](const std::string& p) {
      return p.compare(0, prefix.size(), prefix) == 0 &&
             p.find('/', prefix.size()) == std::string::npos;
    });
    return true;
  }
  bool isUnflushed(const std::string& path) {
    std::lock_guard lock(mutex);
    return unflushed.count(path) > 0;
  }
};

// Notes every member reported while its new name could still be lost to a crash.
struct FlushCheckingListener : RecordingListener {
  FlushTrackingStore* store = nullptr;
  std::vector<std::string> reportedUnflushed;
  void onItemCompleted(const TaskPtr& task, const std::string& itemId,
                       const std::wstring& path) override {
    if (store->isUnflushed(sdk::common::WStringToString(path))) {
      reportedUnflushed.push_back(sdk::common::WStringToString(path));
    }
    RecordingListener::onItemCompleted(task, itemId, path);
  }
};

ShareCollectionPtr folderOf(int members) {
  auto collection = std::make_shared<FolderCollection>("fold", "v", L"Docs");
  collection->mTree = std::make_shared<CollectionObject>("fold", L"Docs", true);
  for (const std::wstring sub : {L"a", L"b"}) {
    auto node = std::make_shared<CollectionObject>("sub-" + sdk::common::WStringToString(sub),
                                                   sub, true);
    for (int i = 0; i < members / 2; ++i) {
      const std::string id = sdk::common::WStringToString(sub) + std::to_string(i);
      node->addChildren(std::make_shared<CollectionObject>(
          id, sdk::common::StringToWString(id + ".txt"), false, 1600000000));
    }
    collection->mTree->addChildren(node);
  }
  return collection;
}

TEST_F(Downloads, FolderMembersAreReportedOnlyOnceTheirFolderIsFlushedAndFlushesAreBatched) {
  FlushTrackingStore tracking(dir.path());
  FlushCheckingListener checking;
  checking.store = &tracking;
  checking.baseUrl = listener.baseUrl;
  RemoteFileStore::setRemoteFileStore(&tracking);
  manager->setListener(&checking);
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "x"}; };
  auto task = prepared(receivedCollection(folderOf(80)));
  EXPECT_EQ(run(task), -1);
  EXPECT_EQ(checking.count("item"), 80);
  EXPECT_TRUE(checking.reportedUnflushed.empty()) << checking.reportedUnflushed.front();
  EXPECT_TRUE(tracking.unflushed.empty()) << "the walk ended with names not flushed";
  EXPECT_GE(tracking.flushes, 2);
  EXPECT_LT(tracking.flushes, 40) << "a flush per member";

  // A folder that cannot be flushed: what it holds is not reported, and the walk fails.
  tracking.flushFails = true;
  auto failing = prepared(receivedCollection(folderOf(4)));
  fs::remove_all(failing->getFile());
  EXPECT_EQ(run(failing), ERROR_CODE_CANNOT_CREATE_FILE);
  EXPECT_EQ(checking.count("item"), 80);
  manager->setListener(&listener);
  RemoteFileStore::setRemoteFileStore(&store);
}

TEST_F(Downloads, TheWalkFetchesOnWhileABatchsFolderIsFlushed) {
  // The first flush ends only once the walk has asked for a member after its batch (or, when
  // the walk waits for it instead, after the bound of a wait that never ends, which fails
  // the test). The next batch may be due at once on a slow machine: it grows while this
  // flush runs rather than wait for it.
  struct SlowFlushStore : FlushTrackingStore {
    using FlushTrackingStore::FlushTrackingStore;
    std::atomic<int> requests{0};
    std::atomic<int> requestsWhenFirstFlushEnded{-1};
    bool syncReceivedFolder(const std::wstring& folder) override {
      if (requestsWhenFirstFlushEnded.load() < 0) {
        const int atStart = requests.load();
        testing_support::waitUntil([&] { return requests.load() >= atStart + 2; },
                                   testing_support::kPollLimit, {}, std::chrono::milliseconds(1));
        requestsWhenFirstFlushEnded = requests.load() - atStart;
      }
      return FlushTrackingStore::syncReceivedFolder(folder);
    }
  } slow(dir.path());
  FlushCheckingListener checking;
  checking.store = &slow;
  checking.baseUrl = listener.baseUrl;
  RemoteFileStore::setRemoteFileStore(&slow);
  manager->setListener(&checking);
  wire.script = [&slow](const FakeCall&) {
    ++slow.requests;
    return FakeAnswer{-1, "x"};
  };
  auto task = prepared(receivedCollection(folderOf(80)));
  EXPECT_EQ(run(task), -1);
  manager->setListener(&listener);
  RemoteFileStore::setRemoteFileStore(&store);
  EXPECT_GE(slow.requestsWhenFirstFlushEnded.load(), 2) << "the walk waited for the flush";
  EXPECT_EQ(checking.count("item"), 80);
  EXPECT_TRUE(checking.reportedUnflushed.empty()) << checking.reportedUnflushed.front();
  EXPECT_TRUE(slow.unflushed.empty()) << "the walk ended with names not flushed";
}

TEST_F(Downloads, MembersPutInPlaceBesideTheNextDownloadKeepTheirBytesNamesAndOrder) {
  // Two members bound for one name (the second must not share the first's temporary file
  // while the first is being put in place), a present member between downloaded ones
  // (reported after the member before it, not ahead of it), and a member named as the
  // temporary file of the one before it (not taken as present while that one is in hand).
  auto collection = album({{"m1", L"same.jpg"}, {"m2", L"same.jpg"}, {"m3", L"here.jpg"},
                           {"m4", L"last.jpg"}, {"m5", L"x.jpg"}, {"m6", L"x.jpg.tmp"}});
  // (Of another time than the first, the second is not taken for it.)
  (*std::next(collection->mTree->getChildren().begin()))->mLastModified = 1700000000;
  auto task = prepared(receivedCollection(collection));
  const fs::path folder = task->getFile();
  write(folder / "here.jpg", "h");
  sdk::common::FileUtils::setFileModified((folder / "here.jpg").wstring(), 1600000000);
  wire.script = [](const FakeCall& call) {
    const std::size_t at = call.url.find("metadataid=%6D%3") + 16;  // the member's digit
    return FakeAnswer{-1, std::string(4096, call.url.at(at))};
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(folder / "same.jpg");
    fs::remove(folder / "same (1).jpg");
    fs::remove(folder / "last.jpg");
    fs::remove(folder / "x.jpg");
    fs::remove(folder / "x.jpg.tmp");
    const std::size_t before = listener.events().size();
    auto again = prepared(receivedCollection(collection));
    ASSERT_EQ(run(again), -1);
    std::multiset<std::string> bodies{read(folder / "same.jpg"), read(folder / "same (1).jpg")};
    EXPECT_EQ(bodies, (std::multiset<std::string>{std::string(4096, '1'), std::string(4096, '2')}));
    EXPECT_EQ(read(folder / "last.jpg"), std::string(4096, '4'));
    EXPECT_EQ(read(folder / "x.jpg"), std::string(4096, '5'));
    EXPECT_EQ(read(folder / "x.jpg.tmp"), std::string(4096, '6'));
    std::vector<std::string> order;
    const std::vector<std::string> events = listener.events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].rfind("item ", 0) == 0) order.push_back(events[i].substr(5, 2));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
  }
}

TEST_F(Downloads, AMemberThatCannotBePutInPlaceEndsTheWalkUnreported) {
  struct RefusingStore : FolderStore {
    using FolderStore::FolderStore;
    std::wstring publishReceivedFile(const std::wstring& file, const std::wstring& target) override {
      if (target.ends_with(L"one.jpg")) return {};
      return FolderStore::publishReceivedFile(file, target);
    }
  } refusing(dir.path());
  RemoteFileStore::setRemoteFileStore(&refusing);
  auto task = prepared(receivedCollection(
      album({{"m1", L"one.jpg"}, {"m2", L"two.jpg"}, {"m3", L"three.jpg"}})));
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, "x"}; };
  EXPECT_EQ(run(task), ERROR_CODE_CANNOT_CREATE_FILE);
  RemoteFileStore::setRemoteFileStore(&store);
  const fs::path folder = task->getFile();
  // The failed member keeps its bytes as a partial file and is not reported; the members
  // handed over beside it that are whole and in place are reported, where they are.
  EXPECT_TRUE(fs::exists(folder / "one.jpg.tmp"));
  EXPECT_FALSE(fs::exists(folder / "one.jpg"));
  EXPECT_EQ(listener.count("item m1"), 0);
  for (const auto& [id, name] : {std::pair{"m2", "two.jpg"}, std::pair{"m3", "three.jpg"}}) {
    const bool inPlace = fs::exists(folder / name);
    EXPECT_EQ(listener.count(std::string("item ") + id), inPlace ? 1 : 0) << name;
  }
}

// A file whose move into place failed has all its bytes counted, yet nothing under its name:
// the retry the scheduler runs must put it in place (from its whole temporary file, or from
// a fresh download when that file is gone), and a task whose file never lands is never
// reported completed.
TEST_F(Downloads, ADownloadWhoseFileCouldNotBePutInPlaceIsRetriedNeverReportedComplete) {
  struct Case {
    const char* what;
    int refusals;                  // publications refused before one is let through
    bool dropTemporary;            // the temporary file and its record are gone before the retry
    std::vector<int64_t> offsets;  // the offset of each request
    bool inPlace;
  } cases[] = {
      // The sender counted the item served whole: it is not asked again.
      {"the whole temporary file is put in place", 1, false, {0}, true},
      {"a vanished temporary file is fetched again", 1, true, {0, 0}, true},
      {"a file that never lands fails the task", 100, false, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    struct RefusingStore : FolderStore {
      using FolderStore::FolderStore;
      std::wstring publishReceivedFile(const std::wstring& file,
                                       const std::wstring& target) override {
        if (refusals > 0) {
          --refusals;
          return {};
        }
        return FolderStore::publishReceivedFile(file, target);
      }
      int refusals = 0;
    } refusing(root.path());
    refusing.refusals = c.refusals;
    RemoteFileStore::setRemoteFileStore(&refusing);
    brindlow::tasktest::ScopedJobHelper<brindlow::tasktest::ManualJobHelper> jobs;
    FakeWire attempts;
    gWire = &attempts;
    attempts.script = [](const FakeCall& call) {
      return FakeAnswer{-1, call.offset == 0 ? "hello" : ""};
    };
    RecordingListener events;
    events.baseUrl = listener.baseUrl;
    events.retryAnswer = true;
    events.onErrorHook = [&](const TaskPtr& task, int) {
      auto download = std::dynamic_pointer_cast<DownloadTask>(task);
      if (c.dropTemporary) PartialFile::remove(download->getFile() + L".tmp");
      // One retry only.
      events.retryAnswer = task->mRetryCount.load() == 0;
    };
    auto scheduled = std::make_shared<DownloadManager>(history);
    scheduled->setListener(&events);
    auto task = std::make_shared<DownloadTask>(
        false, receivedRecord(makeItem(CONTENT_TYPE_FILE, "f1", L"a", L"a.bin", 5)));
    scheduled->addTask(task, kPriorityLow);
    scheduled->schedule();
    jobs.helper->runAll();
    scheduled->removeListener();
    RemoteFileStore::setRemoteFileStore(&store);
    gWire = &wire;

    const fs::path target = task->getFile();
    EXPECT_EQ(target.parent_path().parent_path(), root.path());
    std::vector<int64_t> offsets;
    for (const FakeCall& call : attempts.calls) offsets.push_back(call.offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(events.count("error"), c.inPlace ? 1 : 2);
    EXPECT_EQ(events.completedCount, c.inPlace ? 1 : 0);
    EXPECT_EQ(fs::exists(target), c.inPlace);
    if (c.inPlace) {
      EXPECT_EQ(read(target), "hello");
      EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    }
  }
}

TEST_F(Downloads, UnsupportedCollectionType) {
  auto collection = std::make_shared<AlbumCollection>("x", CONTENT_TYPE_APP, "v", L"Apps");
  collection->mTree = std::make_shared<CollectionObject>("x", L"Apps", true);
  auto task = prepared(receivedCollection(collection));
  EXPECT_EQ(run(task), ERROR_CODE_GENERAL_ERROR);
}

}  // namespace

namespace {

// A store that names files made without a name, as the application's does, whose making of
// such files can be held back (a slow disk) or fail to write from a given member on (a full
// disk).
struct NamingStore : FolderStore {
  using FolderStore::FolderStore;
  bool namesReceivedFiles() override { return true; }
  int makeReceivedFile(const std::wstring& target) override {
    {
      std::unique_lock guard(mutex);
      opened.wait(guard, [this] { return open; });
    }
    if (!fullFrom.empty()) {
      // The disk is full for the members named from fullFrom on, whichever thread writes
      // them first: so each file is made for the member that writes it, one at a time (the
      // second file of a batch is refused, and the batch serves with the one made), never
      // ahead for another member of the batch.
      std::lock_guard guard(mutex);
      if (target == lastMadeFor) {
        errno = EAGAIN;
        return -1;
      }
      lastMadeFor = target;
      if (fs::path(target).filename().wstring() >= fullFrom) {
        return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      }
    }
    const fs::path folder = fs::path(target).parent_path();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    struct stat made {};
    if (fd >= 0 && ::fstat(fd, &made) == 0) {
      std::lock_guard guard(mutex);
      madeIn[made.st_ino] = folder;
    }
    return fd;
  }
  std::wstring nameReceivedFileDeferred(int file, const std::wstring& target) override {
    {
      std::unique_lock guard(mutex);
      opened.wait(guard, [this] { return naming; });
      struct stat named {};
      if (::fstat(file, &named) == 0 && madeIn.count(named.st_ino) != 0 &&
          madeIn[named.st_ino] != fs::path(target).parent_path()) {
        ++misplaced;
      }
    }
    const std::string from = "/proc/self/fd/" + std::to_string(file);
    const std::string to = fs::path(target).string();
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? target
               : std::wstring();
  }
  void letThrough() {
    {
      std::lock_guard guard(mutex);
      open = true;
      naming = true;
    }
    opened.notify_all();
  }
  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;                  // under mutex
  bool naming = true;                // under mutex: files made may be named
  std::wstring fullFrom;             // members named from this on meet a full disk
  std::wstring lastMadeFor;          // the target the last file was made for (under mutex)
  std::map<ino_t, fs::path> madeIn;  // the folder each file was made for (under mutex)
  int misplaced = 0;  // files named outside the folder they were made for (under mutex)
};

std::vector<std::string> reportedIds(RecordingListener& listener) {
  std::vector<std::string> ids;
  for (const std::string& e : listener.events()) {
    if (e.rfind("item ", 0) == 0) ids.push_back(e.substr(5, e.find(' ', 5) - 5));
  }
  return ids;
}

// Members m10, m11, ... of one MiB each (the last digit of the member's number as every
// byte), and the requests the walk made for them so far.
struct MegabyteMembers {
  explicit MegabyteMembers(int count) {
    for (int i = 10; i < 10 + count; ++i) {
      members.emplace_back("m" + std::to_string(i), L"m" + std::to_wstring(i) + L".jpg");
    }
  }
  std::function<FakeAnswer(const FakeCall&)> script() {
    return [this](const FakeCall& call) {
      {
        std::lock_guard guard(mutex);
        ++requests;
      }
      asked.notify_all();
      // The last digit of the member's number ("m" and each digit percent-encoded).
      const std::size_t at = call.url.find("metadataid=%6D") + 14;
      return FakeAnswer{-1, std::string(1 << 20, call.url.at(at + 5))};
    };
  }
  // Waits (a minute at most) until the walk has asked for n members; false when it has not.
  bool waitForRequests(std::size_t n) {
    std::unique_lock guard(mutex);
    return asked.wait_for(guard, std::chrono::seconds(60), [&] { return requests >= n; });
  }
  std::size_t requestCount() {
    std::lock_guard guard(mutex);
    return requests;
  }

  std::vector<std::pair<std::string, std::wstring>> members;
  std::mutex mutex;
  std::condition_variable asked;
  std::size_t requests = 0;  // under mutex
};

}  // namespace

TEST_F(Downloads, BodiesHeldInMemoryAreBoundedAndASlowDiskHoldsTheRequestsBack) {
  // Once a member has arrived in a file without a name, the next short ones arrive in memory
  // and the publisher writes them. A body counts against the bytes the walk may hold (8 MiB,
  // one MiB each here) until it is written: while the files cannot be made (a slow disk), the
  // walk asks for members only as long as the bodies stay within that bound; while written
  // files cannot be named yet (their flushes linger), it goes on up to the members the
  // publisher holds. Then every member lands whole, named, in order.
  for (const bool writes : {false, true}) {
    SCOPED_TRACE(writes ? "files are written, not named" : "no file can be made");
    const std::size_t reportedBefore = reportedIds(listener).size();
    wire.calls.clear();
    NamingStore naming(dir.path());
    RemoteFileStore::setRemoteFileStore(&naming);
    MegabyteMembers fetched(writes ? 40 : 12);
    const auto& members = fetched.members;
    auto task = prepared(receivedCollection(album(members)));
    const fs::path folder = task->getFile();
    fs::remove_all(folder);
    wire.script = fetched.script();
    {
      std::lock_guard guard(naming.mutex);
      (writes ? naming.naming : naming.open) = false;
    }
    int result = 0;
    std::atomic<pid_t> walker{0};
    std::thread walk([&] {
      walker = testing_support::currentThreadId();
      result = run(task);
    });
    if (writes) {
      EXPECT_TRUE(fetched.waitForRequests(20))
          << "the walk stopped at " << fetched.requestCount() << " members while written ones were named";
    } else {
      EXPECT_TRUE(fetched.waitForRequests(9));
      // The wire answers at once and no file can be made: the walk either asks for the next
      // member or waits for a held body to be written, nothing else. Once it waits, it has
      // asked for all it will before the disk lets it on.
      EXPECT_TRUE(testing_support::waitUntil([&] {
        return testing_support::waitsOnAFutex(walker);
      })) << "the walk never came to wait";
      EXPECT_EQ(fetched.requestCount(), 9u) << "the walk asked on while eight bodies were held";
    }
    EXPECT_EQ(reportedIds(listener).size(), reportedBefore);
    naming.letThrough();
    walk.join();
    RemoteFileStore::setRemoteFileStore(&store);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(wire.calls.size(), members.size());
    EXPECT_FALSE(wire.calls[0].buffered);
    for (std::size_t i = 1; i < wire.calls.size(); ++i) EXPECT_TRUE(wire.calls[i].buffered) << i;
    std::vector<std::string> ids;
    for (const auto& [id, name] : members) {
      ids.push_back(id);
      EXPECT_EQ(read(folder / name), std::string(1 << 20, id.back())) << id;
      EXPECT_EQ(sdk::common::FileUtils::getLastModifiedTime((folder / name).wstring()), 1600000000);
    }
    const std::vector<std::string> reported = reportedIds(listener);
    EXPECT_EQ(std::vector<std::string>(reported.begin() + static_cast<std::ptrdiff_t>(reportedBefore),
                                       reported.end()),
              ids);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(members.size()));
  }
}

TEST_F(Downloads, InAFolderItMadeTheWalkTakesNoOtherFileForATemporaryOne) {
  // In a folder the walk made, a member's first temporary name is taken as free without a
  // look: only a member named like a temporary file, or a file someone else puts there while
  // the walk goes on, could hold it. Either is kept as it is, and every member lands whole.
  NamingStore naming(dir.path());
  RemoteFileStore::setRemoteFileStore(&naming);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::wstring>> members;
    const char* strangers;  // put in the folder while the first member is fetched
  } cases[] = {
      {"a member named as another's temporary file", {{"m1", L"x.jpg.tmp"}, {"m2", L"x.jpg"}}, ""},
      {"files put there meanwhile",
       {{"m1", L"a.jpg"}, {"m2", L"b.jpg"}, {"m3", L"c.jpg"}},
       "b.jpg.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = prepared(receivedCollection(album(c.members)));
    const fs::path folder = task->getFile();
    fs::remove_all(folder);
    bool put = false;
    wire.script = [&](const FakeCall& call) {
      if (!put && *c.strangers) write(folder / c.strangers, "stranger");
      put = true;
      // The last digit of the member's number ("m" and each digit percent-encoded).
      const std::size_t at = call.url.find("metadataid=%6D") + 14;
      return FakeAnswer{-1, std::string(1000, call.url.at(at + 2))};
    };
    ASSERT_EQ(run(task), -1);
    task->cleanup();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    std::set<std::string> expected;
    for (const auto& [id, name] : c.members) {
      expected.insert(fs::path(name).string());
      EXPECT_EQ(read(folder / name), std::string(1000, id.back())) << id;
    }
    if (*c.strangers) {
      expected.insert(c.strangers);
      EXPECT_EQ(read(folder / c.strangers), "stranger");
    }
    EXPECT_EQ(names, expected);
    fs::remove_all(folder);
  }
  RemoteFileStore::setRemoteFileStore(&store);
}

TEST_F(Downloads, FilesMadeAheadForAFolderServeOnlyItsMembersAndCloseWithTheWalk) {
  // The publisher makes the files of small members a few at a time, for the folder of the
  // member that needs one. A walk that moves from folder to folder and back names each
  // member in its own folder, in a file made for that folder, and leaves no file it made
  // ahead open once it has ended.
  NamingStore naming(dir.path());
  RemoteFileStore::setRemoteFileStore(&naming);
  auto collection = std::make_shared<FolderCollection>("fold", "v", L"Docs");
  collection->mTree = std::make_shared<CollectionObject>("fold", L"Docs", true);
  std::vector<fs::path> expected;
  int number = 10;
  auto addMembers = [&](const std::shared_ptr<CollectionObject>& to, const fs::path& in,
                        int count) {
    for (int i = 0; i < count; ++i, ++number) {
      const std::string id = "m" + std::to_string(number);
      to->addChildren(std::make_shared<CollectionObject>(
          id, sdk::common::StringToWString(id + ".bin"), false, 1600000000));
      expected.push_back(in / (id + ".bin"));
    }
  };
  addMembers(collection->mTree, "", 3);
  for (const char* name : {"a", "b"}) {
    auto sub = std::make_shared<CollectionObject>(name, sdk::common::StringToWString(name), true);
    addMembers(sub, name, 6);
    collection->mTree->addChildren(sub);
  }
  addMembers(collection->mTree, "", 2);
  wire.script = [](const FakeCall& call) {
    // The member's number ("m" and each digit percent-encoded).
    const std::size_t at = call.url.find("metadataid=%6D") + 14;
    return FakeAnswer{-1, std::string(3000, call.url.at(at + 2)) + call.url.at(at + 5)};
  };
  const auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const std::ptrdiff_t openBefore = openFiles();
  auto task = prepared(receivedCollection(collection));
  ASSERT_EQ(run(task), -1);
  RemoteFileStore::setRemoteFileStore(&store);
  EXPECT_EQ(openFiles(), openBefore);
  EXPECT_EQ(naming.misplaced, 0);
  const fs::path folder = task->getFile();
  for (const fs::path& member : expected) {
    const std::string digits = member.stem().string().substr(1);
    EXPECT_EQ(read(folder / member), std::string(3000, digits[0]) + digits[1]) << member;
  }
  EXPECT_EQ(listener.count("item"), static_cast<int>(expected.size()));
}

TEST_F(Downloads, ADiskFullWhileBodiesAreWrittenEndsTheWalkWithNothingReportedAfterIt) {
  // The publisher cannot write the third member and those after it: the walk ends as a
  // failed write ends it (not enough space); the members before are reported in place, and
  // nothing of the others is reported or left in the folder.
  NamingStore naming(dir.path());
  naming.fullFrom = L"m3";
  RemoteFileStore::setRemoteFileStore(&naming);
  auto task = prepared(receivedCollection(album({{"m1", L"m1.jpg"},
                                                 {"m2", L"m2.jpg"},
                                                 {"m3", L"m3.jpg"},
                                                 {"m4", L"m4.jpg"},
                                                 {"m5", L"m5.jpg"},
                                                 {"m6", L"m6.jpg"}})));
  wire.script = [](const FakeCall&) { return FakeAnswer{-1, std::string(5000, 'x')}; };
  EXPECT_EQ(run(task), ERROR_CODE_NOT_ENOUGH_SPACE);
  RemoteFileStore::setRemoteFileStore(&store);
  EXPECT_EQ(reportedIds(listener), (std::vector<std::string>{"m1", "m2"}));
  const fs::path folder = task->getFile();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"m1.jpg", "m2.jpg"}));
}
