/*
 * Checks how the stored transfer history is read back, deleted and cleared, against a real SQLite
 * database. A load reads pages on its own thread and queues begin, progress and complete blocks on
 * the main loop of a private dispatcher; the fixture runs that loop by hand and keeps what arrives
 * as a list of deliveries. Tests that need exact timing hold the database thread with a pair of
 * promises, start the load, act, and then let go. Others drive the pager directly, without a
 * service or thread, or read the tables with SQL to see what is really stored. Each test has to
 * open the database before it touches a table.
 */
#include "app/library/BWHistoryService.h"

#include <future>
#include <thread>

#include "HistoryTestSupport.h"
#include "app/content/BWAssetItem.h"
#include "app/content/BWContentItemUtils.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/database/BWUserAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "fixtures/MediaFiles.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/ThreadReaper.h"

namespace brindlow_test {
namespace {

using platform::dispatch::Dispatcher;
using Batch = BWHistoryService::Batch;

// An entry is a variant of a day heading (a string) or a record, so the held type alone tells them
// apart.
bool isHeading(const BWHistoryService::Entry& entry) {
  return std::holds_alternative<std::string>(entry);
}
// Call it on record entries only: std::get throws std::bad_variant_access on a heading. The
// reference points into the entry, so the batch has to outlive it.
const BWShareRecordPtr& recordOf(const BWHistoryService::Entry& entry) {
  return std::get<BWShareRecordPtr>(entry);
}
// Batch sizes are counted in records, while the batch itself also holds headings: ten records of
// one day make eleven entries when their heading is among them.
std::size_t recordCount(const Batch& batch) {
  std::size_t n = 0;
  for (const auto& entry : batch) n += isHeading(entry) ? 0 : 1;
  return n;
}

// What a load handed to the main loop, in order.
struct Delivery {
  std::string kind;  // "begin", "progress" or "complete"
  // Null for "complete", which carries no batch, and for the "begin" of an empty history.
  BWHistoryService::BatchPtr batch;
};

// Puts a dispatcher of its own in the shared place for the length of a test, so the blocks a load
// queues wait until the test runs the main loop. That makes the order of deliveries repeatable and
// keeps mDeliveries on the test's thread.
class HistoryPaging : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // setShared hands back the dispatcher it replaces; it is kept so that TearDown can put it
    // back.
    mPrevious = Dispatcher::setShared(mDispatcher);
  }
  void TearDown() override {
    // The earlier dispatcher returns to the shared place before this one is shut down, so code
    // that asks for the shared one does not get a stopped one. The database goes last.
    Dispatcher::setShared(mPrevious);
    mDispatcher->shutdown();
    DatabaseTest::TearDown();
  }

  // The blocks capture the fixture itself, so a load must be finished and its queue run or dropped
  // before the fixture goes away.
  std::shared_ptr<BWHistoryService> startLoad() {
    return BWHistoryService::loadHistoryProgressCompletion(
        [this](const BWHistoryService::BatchPtr& b) { mDeliveries.push_back({"begin", b}); },
        [this](const BWHistoryService::BatchPtr& b) { mDeliveries.push_back({"progress", b}); },
        [this] { mDeliveries.push_back({"complete", nullptr}); });
  }

  // Runs a whole load and delivers what it queued.
  void load() {
    auto service = startLoad();
    // The order matters: once the load's thread has finished, everything it will queue is in the
    // queue, and one run of the main loop delivers it all. Running the loop first could miss later
    // batches.
    service->waitUntilFinished();
    mDispatcher->main().runUntilIdle();
    // Read after the main loop has run, since the end of a load is reported through that loop.
    EXPECT_FALSE(service->loading());
  }

  // Inserts count received records, one a minute going back from 2024-03-10 12:00 (so 60 rows
  // make an hour and records of one day straddle batches).
  static std::vector<BWShareRecordPtr> insertRecords(int count, const std::string& device = "peer") {
    std::vector<BWShareRecordPtr> records;
    const auto start = localTime("2024-03-10 12:00:00");
    // Record i is i * 17 minutes older than the first. With 24-hour days, records 0 to 42 fall on
    // 10 March (42 * 17 = 714 minutes, still before the 720 that reach midnight) and record 43 on
    // the 9th, so the day changes inside the second batch, which holds records 10 to 109.
    for (int i = 0; i < count; ++i) {
      auto record = historyRecord("h" + std::to_string(i), 1, device, "2024-03-10 12:00:00");
      record->setTimestamp(start - std::chrono::minutes(i * 17));
      records.push_back(record);
    }
    // With a count of 0 this inserts an empty list, which must succeed too: the empty history case
    // comes through here.
    EXPECT_TRUE(BWShareRecordAgent().batchInsert(records));
    // Returned newest first, the order in which a load should deliver them, so callers can compare
    // the two by position.
    return records;
  }

  std::shared_ptr<platform::dispatch::VirtualClock> mClock =
      std::make_shared<platform::dispatch::VirtualClock>();
  // Must stay declared after mClock: members are initialised in declaration order, and the options
  // copy the clock pointer.
  std::shared_ptr<Dispatcher> mDispatcher =
      std::make_shared<Dispatcher>(platform::dispatch::DispatcherOptions{mClock, {}});
  std::shared_ptr<Dispatcher> mPrevious;
  std::vector<Delivery> mDeliveries;
};

TEST_F(HistoryPaging, BatchesAreTenThenHundredsWithHeadingsBeforeEachNewDay) {
  open();
  struct Case {
    int rows;
    std::vector<std::size_t> batches;  // records per delivered batch
  };
  // The sizes sit around the first batch's limit of ten. Exactly 10 rows give one batch with no
  // empty progress after it, 11 give a second batch of one, and 215 split as 10 + 100 + 100 + 5.
  const Case cases[] = {{0, {}},         {1, {1}},          {9, {9}},
                        {10, {10}},      {11, {10, 1}},     {215, {10, 100, 100, 5}}};
  for (const Case& c : cases) {
    // Rows and deliveries of the previous case would otherwise be counted again in this one.
    BWShareRecordAgent().deleteAll();
    mDeliveries.clear();
    std::vector<BWShareRecordPtr> inserted = insertRecords(c.rows);
    load();
    SCOPED_TRACE(c.rows);
    // One delivery per batch plus the completion: 215 rows give 4 + 1 = 5. An empty history still
    // gets its begin, hence the minimum of one, which makes 2.
    ASSERT_EQ(mDeliveries.size(), std::max<std::size_t>(c.batches.size(), 1) + 1);
    EXPECT_EQ(mDeliveries.front().kind, "begin");
    EXPECT_EQ(mDeliveries.back().kind, "complete");
    if (c.batches.empty()) {
      EXPECT_EQ(mDeliveries.front().batch, nullptr);  // an empty history: begin with null
      continue;
    }
    std::vector<BWHistoryService::Entry> all;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      const Delivery& delivery = mDeliveries[i];
      EXPECT_EQ(delivery.kind, i == 0 ? "begin" : "progress");
      ASSERT_TRUE(delivery.batch);
      EXPECT_EQ(recordCount(*delivery.batch), c.batches[i]);
      // The batches are joined before the headings are checked, so a day that runs on into the
      // next batch must not get its heading a second time.
      all.insert(all.end(), delivery.batch->begin(), delivery.batch->end());
    }
    // Newest first, and a heading exactly where the day changes.
    std::optional<std::string> day;
    // Position in the inserted list; only records move it on, so a skipped, repeated or misplaced
    // record shows up at once.
    std::size_t next = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (isHeading(all[i])) {
        ASSERT_LT(i + 1, all.size());
        // A heading needs a record right after it: it may not end the list or stand before another
        // heading.
        ASSERT_FALSE(isHeading(all[i + 1]));
        std::string heading = std::get<std::string>(all[i]);
        EXPECT_NE(day, heading);
        EXPECT_EQ(heading, BWUtils::stringUiDateFromDate(recordOf(all[i + 1])->timestamp()));
        day = heading;
        continue;
      }
      const BWShareRecordPtr& record = recordOf(all[i]);
      EXPECT_EQ(record->historyId(), inserted[next++]->historyId());
      // The day is empty until the first heading has been seen, so this also fails if the list
      // starts with a record.
      EXPECT_EQ(BWUtils::stringUiDateFromDate(record->timestamp()), day);
    }
    EXPECT_EQ(next, inserted.size());
  }
}

TEST_F(HistoryPaging, RecordsComeWithTheirUsersAndContents) {
  open();
  auto peer = std::make_shared<BWUserInfo>();
  peer->setDeviceId("known");
  peer->setUserName("Known Peer");
  ASSERT_TRUE(BWUserAgent().save(*peer));
  BWItemRow item;
  item.sourceDeviceId = "known";
  item.contentId = "pic";
  item.contentType = 2;
  item.name = "pic.jpg";
  item.fileSize = 77;
  ASSERT_TRUE(BWContentAgent().insert(item));
  BWCollectionRow album;
  // The album is stored under this device, not under "stranger": the content of a sent record is
  // looked up with the local device as its source, that of a received one with the peer.
  album.sourceDeviceId = BWUserInfo::localUser()->deviceId();
  album.contentId = "al";
  album.contentType = 1;
  album.name = "Clips";
  ASSERT_TRUE(BWContainerAgent().insert(album));

  auto received = historyRecord("r", 1, "known", "2024-03-10 09:00:00");
  received->setContentId("pic");
  auto sent = historyRecord("s", 0, "stranger", "2024-03-09 09:00:00");
  sent->setRecordType(1);
  sent->setContentType(1);
  sent->setContentId("al");
  auto missing = historyRecord("m", 1, "", "2024-03-08 09:00:00");
  // No device at all, as opposed to an unknown one; the record must still be delivered, just
  // without a user or content.
  missing->setDeviceId(std::nullopt);
  ASSERT_TRUE(BWShareRecordAgent().batchInsert({received, sent, missing}));
  load();
  ASSERT_EQ(mDeliveries.size(), 2u);
  const Batch& batch = *mDeliveries[0].batch;
  // Three records on three different days, so each has its own heading: headings at 0, 2 and 4,
  // records at 1, 3 and 5.
  ASSERT_EQ(batch.size(), 6u);
  EXPECT_EQ(std::get<std::string>(batch[0]), "2024-03-10");
  const BWShareRecordPtr& first = recordOf(batch[1]);
  ASSERT_TRUE(first->user());
  EXPECT_EQ(first->user()->userName(), "Known Peer");
  ASSERT_TRUE(first->contentItem());
  EXPECT_EQ(first->contentItem()->name(), "pic.jpg");
  // The record's own name and size are those of the content row; the test sets neither on the
  // record.
  EXPECT_EQ(first->name(), "pic.jpg");
  EXPECT_EQ(first->fileSize(), 77u);
  EXPECT_EQ(std::get<std::string>(batch[2]), "2024-03-09");
  const BWShareRecordPtr& second = recordOf(batch[3]);
  EXPECT_FALSE(second->user());  // not in the user table
  ASSERT_TRUE(second->contentContainer());
  EXPECT_EQ(second->name(), "Clips");
  EXPECT_EQ(second->typeResourceId(), "content_type_collection_video");
  const BWShareRecordPtr& third = recordOf(batch[5]);
  EXPECT_FALSE(third->user());
  EXPECT_FALSE(third->contentItem());
}

TEST_F(HistoryPaging, ReceivedAndLibraryContentAnswerTheirThumbnails) {
  open();
  // Received thumbnails as the receive leaves them: files named by stored paths.
  auto thumbnail = [](const std::string& name, platform::Rgba colour) {
    // The row keeps the stored form of the path, while the picture is written to the absolute path
    // it resolves to.
    const std::string stored = "NSDocumentDirectory:/Received/.thumbnails/" + name + ".png";
    const fs::path file = BWUtils::absolutePath(stored);
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(platform::Image::solid(16, 16, colour).savePng(file));
    return stored;
  };
  auto itemRow = [](const std::string& id, int32_t type, const std::string& source,
                    const std::optional<std::string>& path, const std::optional<std::string>& thumb) {
    BWItemRow row;
    row.sourceDeviceId = source;
    row.contentId = id;
    row.contentType = type;
    row.filePath = path;
    row.thumbnailPath = thumb;
    row.hasThumbnail = thumb.has_value();
    EXPECT_TRUE(BWContentAgent().insert(row));
  };
  itemRow("photo", 2, "peer", "NSDocumentDirectory:/Received/photo/a.jpg",
          thumbnail("photo", {200, 0, 0}));
  itemRow("song", 0, "peer", "NSDocumentDirectory:/Received/music/s.mp3",
          thumbnail("song", {0, 200, 0}));
  BWCollectionRow album;
  album.sourceDeviceId = "peer";
  album.contentId = "album";
  album.contentType = 2;
  album.thumbnailPath = thumbnail("album", {0, 0, 200});
  ASSERT_TRUE(BWContainerAgent().insert(album));

  // A photo sent from this device's library is stored by its asset URL; while the library
  // has the asset the record shows the library's picture of it.
  const fs::path library = platform::AppHome::root() / "Pictures";
  testing_support::writeBytes(library / "IMG_1.JPG",
                              *testing_support::splitPicture(60, 30).encodeJpeg(90));
  auto photos = std::make_shared<platform::photos::PhotoLibrary>(
      library, platform::AppHome::root() / "index.db");
  auto groups = photos->scan();
  ASSERT_TRUE(groups && !groups->empty() && !groups->front().assets.empty());
  auto asset = std::make_shared<BWAsset>();
  asset->library = photos;
  asset->asset = groups->front().assets.front();
  // Built only to learn the URL and id the library gives this asset, so that the stored row
  // matches what the lookup below compares.
  auto libraryItem = std::make_shared<BWPhotoItem>(asset);
  const std::string url = libraryItem->filePath().value_or("");
  const std::string assetId = libraryItem->contentId().value_or("");
  ASSERT_EQ(url.rfind("assets-library://asset", 0), 0u) << url;
  const BWContentItemUtils::Sources before = BWContentItemUtils::sources();
  BWContentItemUtils::Sources sources = before;
  std::vector<std::string> asked;
  // Stands in for the library lookup and notes each question as "type id", so the test can tell
  // which records asked for an asset at all.
  sources.asset = [&](int32_t type, const std::string& contentId) -> BWContentItemPtr {
    asked.push_back(std::to_string(type) + " " + contentId);
    return contentId == assetId ? std::make_shared<BWPhotoItem>(asset) : nullptr;
  };
  BWContentItemUtils::setSources(sources);
  const std::string local = BWUserInfo::localUser()->deviceId();
  itemRow(assetId, 2, local, url, std::nullopt);

  // Record type 0 refers to a single item and 1 to a collection, which decides whether the content
  // is found in the item or the collection table.
  auto received = [](const std::string& id, int32_t type, int32_t recordType, const char* time) {
    auto record = historyRecord("r-" + id, 1, "peer", time);
    record->setContentId(id);
    record->setContentType(type);
    record->setRecordType(recordType);
    return record;
  };
  auto sent = historyRecord("s-lib", 0, "peer", "2024-03-10 09:00:00");
  sent->setContentId(assetId);
  ASSERT_TRUE(BWShareRecordAgent().batchInsert(
      {received("photo", 2, 0, "2024-03-10 12:00:00"), received("song", 0, 0, "2024-03-10 11:00:00"),
       received("album", 2, 1, "2024-03-10 10:00:00"), sent}));
  load();
  // The lookup captures locals of this test by reference, so the earlier sources are put back as
  // soon as the load is over.
  BWContentItemUtils::setSources(before);
  ASSERT_FALSE(mDeliveries.empty());
  ASSERT_TRUE(mDeliveries.front().batch);
  // Newest first, so the positions follow the times given above: photo at 12:00, song at 11:00,
  // album at 10:00, sent photo at 09:00.
  std::vector<BWShareRecordPtr> records;
  for (const auto& entry : *mDeliveries.front().batch) {
    if (!isHeading(entry)) records.push_back(recordOf(entry));
  }
  ASSERT_EQ(records.size(), 4u);
  // Sums up a picture as its size and middle pixel. A missing picture becomes "none", so a failed
  // comparison says what was found instead of reading an empty image.
  auto centre = [](const std::optional<platform::Image>& image) {
    if (!image) return std::string("none");
    platform::Rgba c = image->pixel(image->width() / 2, image->height() / 2);
    return std::to_string(image->width()) + "x" + std::to_string(image->height()) + " " +
           std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  };
  EXPECT_TRUE(std::dynamic_pointer_cast<BWPhotoItem>(records[0]->contentItem()));
  EXPECT_EQ(centre(records[0]->thumbnail()), "16x16 200,0,0");
  EXPECT_TRUE(std::dynamic_pointer_cast<BWMediaItem>(records[1]->contentItem()));
  EXPECT_EQ(centre(records[1]->thumbnail()), "16x16 0,200,0");
  EXPECT_TRUE(std::dynamic_pointer_cast<BWAlbum>(records[2]->contentContainer()));
  EXPECT_EQ(centre(records[2]->thumbnail()), "16x16 0,0,200");
  auto sentItem = std::dynamic_pointer_cast<BWPhotoItem>(records[3]->contentItem());
  ASSERT_TRUE(sentItem);
  EXPECT_TRUE(sentItem->asset());
  // Exactly one question: the received photo has type 2 as well, but must be served from its
  // stored thumbnail without asking the library.
  EXPECT_EQ(asked, std::vector<std::string>{"2 " + assetId});
  // Only the size is compared, as the six characters "80x80 " end before the colour. The 60 by 30
  // picture comes back as a square thumbnail, unlike the 16 by 16 ones read from files.
  EXPECT_EQ(centre(records[3]->thumbnail()).substr(0, 6), "80x80 ");
}

TEST_F(HistoryPaging, UnfinishedTransfersAreStoredAsFailed) {
  open();
  std::vector<BWShareRecordPtr> records;
  for (int status : {0, 1, 2, 3}) {
    auto record = historyRecord("st" + std::to_string(status), 1, "d", "2024-03-10 12:00:00", status);
    // Only status 3 starts with an error of its own, 8, which must survive; the others start with
    // -1.
    record->setErrorCode(status == 3 ? 8 : -1);
    records.push_back(record);
  }
  ASSERT_TRUE(BWShareRecordAgent().batchInsert(records));
  BWHistoryPager pager;
  Batch page = pager.nextPage(10);
  // Keyed by id because all four records share one timestamp, so their order in the page does not
  // matter here.
  std::map<std::string, std::pair<int, int>> seen;
  for (const auto& entry : page) {
    if (!isHeading(entry)) {
      seen[*recordOf(entry)->historyId()] = {recordOf(entry)->status(), recordOf(entry)->errorCode()};
    }
  }
  // Status 0 and 1 both become 3 with error 1001. A record with status 2, or one already at 3,
  // keeps its status and its error code.
  const std::map<std::string, std::pair<int, int>> want = {
      {"st0", {3, 1001}}, {"st1", {3, 1001}}, {"st2", {2, -1}}, {"st3", {3, 8}}};
  EXPECT_EQ(seen, want);
  // The table is read directly as well, so the change must be in the stored rows and not just in
  // the loaded records.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT history_id, status, error_code FROM history ORDER BY history_id"),
            "st0|3|1001\nst1|3|1001\nst2|2|-1\nst3|3|8\n");
}

TEST_F(HistoryPaging, TiesAndRowsWithoutTimeKeepAStableOrder) {
  open();
  std::vector<BWShareRecordPtr> records;
  // Three records with the same time: among equals the one inserted last comes first, giving c, b,
  // a.
  for (const char* id : {"a", "b", "c"}) records.push_back(historyRecord(id, 1, "d", "2024-03-10 12:00:00"));
  records.push_back(historyRecord("old", 1, "d", "2024-03-01 12:00:00"));
  ASSERT_TRUE(BWShareRecordAgent().batchInsert(records));
  ASSERT_TRUE(exec("INSERT INTO history (history_id, timestamp, status) VALUES ('n1', NULL, 2)"));
  ASSERT_TRUE(exec("INSERT INTO history (history_id, timestamp, status) VALUES ('n2', NULL, 2)"));
  BWHistoryPager pager;
  std::vector<std::string> order;
  while (!pager.atEnd()) {
    // A page of two cuts through the tie: c and b fill the first page, and a has to open the
    // second without being lost or repeated. Rows without a time follow all dated ones, again the
    // last inserted first.
    for (const auto& entry : pager.nextPage(2)) {
      if (!isHeading(entry)) order.push_back(*recordOf(entry)->historyId());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "old", "n2", "n1"}));
  EXPECT_EQ(pager.rowsLoaded(), 6);
}

TEST_F(HistoryPaging, AHundredThousandRowsArePagedWithoutReadingThemAll) {
  open();
  // One statement writes the rows: record h<i> is i * 41 seconds older than h0.
  ASSERT_EQ(BWShareRecordAgent().countOfShareType(0), 0);  // creates the table
  ASSERT_TRUE(exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
      "INSERT INTO history (history_id, history_type, timestamp, device_id, status, error_code, "
      "record_type, content_type, content_id) "
      "SELECT 'h' || i, i % 2, datetime(1710072000 - i * 41, 'unixepoch', 'localtime'), "
      "'d' || (i % 7), 2, -1, 0, 'photo', 'c' || i FROM n"));
  ASSERT_EQ(queryNumber("SELECT count(*) AS n FROM history"), 100000);

  BWHistoryPager pager;
  Batch first = pager.nextPage(BWHistoryService::kFirstBatchSize);
  EXPECT_EQ(recordCount(first), 10u);
  EXPECT_EQ(pager.rowsLoaded(), 10);
  // The last entry of a page is a record, as a heading is placed only in front of one. Ten rows
  // counted from h0 end at h9.
  EXPECT_EQ(recordOf(first.back())->historyId(), "h9");
  Batch second = pager.nextPage(BWHistoryService::kBatchSize);
  EXPECT_EQ(recordCount(second), 100u);
  EXPECT_EQ(pager.rowsLoaded(), 110);
  // The second page goes on right after h9: 10 + 100 rows read, so the last is h109. A gap or an
  // overlap between the pages would shift this id.
  EXPECT_EQ(recordOf(second.back())->historyId(), "h109");

  // Each page is a range read of the time index: no sort of the whole table first.
  for (const char* query : {BWHistoryPager::kFirstPageQuery, BWHistoryPager::kNextPageQuery,
                            BWHistoryPager::kNullTimePageQuery}) {
    std::string plan = sqlite3(dbPath(), std::string("EXPLAIN QUERY PLAN ") + query);
    // EXPLAIN QUERY PLAN describes the query without running it. SQLite writes "USE TEMP B-TREE"
    // where it has to sort rows itself, so its absence shows that the index already gives the
    // order.
    EXPECT_NE(plan.find("USING INDEX history_time_idx"), std::string::npos) << query << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << query << plan;
  }
  // Erasing a record counts the others of its item through the content index, not by a scan
  // of the whole history.
  for (const char* query :
       {BWHistoryService::kReceivedCopiesQuery, BWHistoryService::kSentCopiesQuery}) {
    std::string plan = sqlite3(dbPath(), std::string("EXPLAIN QUERY PLAN ") + query);
    // The opening bracket is part of the check: SQLite lists the matched columns there when it
    // searches an index, and leaves it out when it walks the whole index.
    EXPECT_NE(plan.find("INDEX history_content_idx ("), std::string::npos) << query << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << query << plan;
  }
}

TEST_F(HistoryPaging, ACancelledLoadDeliversNothingMore) {
  open();
  // Uncancelled, these would arrive as a begin of 10, a progress of 20 and a completion.
  insertRecords(30);
  // The database thread is held until the cancel has been given.
  std::promise<void> release;
  std::promise<void> held;
  std::thread holder([&] {
    agent().syncExecuteBlock([&] {
      held.set_value();
      release.get_future().wait();
    });
  });
  // The load may start only once the block really occupies the database thread; otherwise it could
  // read its rows before the cancel is given.
  held.get_future().wait();
  auto service = startLoad();
  service->setCancel(true);
  release.set_value();
  holder.join();
  service->waitUntilFinished();
  mDispatcher->main().runUntilIdle();
  EXPECT_TRUE(mDeliveries.empty());
  // A cancelled load goes on reporting that it is loading, as no completion was delivered. Use
  // waitUntilFinished, not loading(), to learn that its thread is done.
  EXPECT_TRUE(service->loading());
  EXPECT_TRUE(service->cancel());
}

TEST_F(HistoryPaging, DeletingARecordRemovesItsContentWithTheLastReference) {
  open();
  const std::string local = BWUserInfo::localUser()->deviceId();
  BWItemRow received;
  received.sourceDeviceId = "peer";
  received.contentId = "pic";
  received.contentType = 2;
  ASSERT_TRUE(BWContentAgent().insert(received));
  // The same content id under two sources makes two separate rows: one received from "peer", one
  // sent from this device. Deleting the received records must not touch the sent row, nor the
  // other way round.
  BWItemRow sentItem = received;
  sentItem.sourceDeviceId = local;
  ASSERT_TRUE(BWContentAgent().insert(sentItem));

  auto r1 = historyRecord("r1", 1, "peer", "2024-03-10 12:00:00");
  auto r2 = historyRecord("r2", 1, "peer", "2024-03-10 12:00:01");
  auto s1 = historyRecord("s1", 0, "peerA", "2024-03-10 12:00:02");
  auto s2 = historyRecord("s2", 0, "peerB", "2024-03-10 12:00:03");
  for (const auto& record : {r1, r2, s1, s2}) record->setContentId("pic");
  ASSERT_TRUE(BWShareRecordAgent().batchInsert({r1, r2, s1, s2}));
  // Deleting looks at the content item attached to the record, which a load would normally have
  // filled in; here it is attached by hand.
  for (const auto& record : {r1, r2, s1, s2}) {
    record->setContentItem(received.toContentItem());
  }
  auto items = [] {
    return sqlite3(dbPath(), "SELECT group_concat(source_device_id) FROM "
                             "(SELECT source_device_id FROM item ORDER BY ROWID)");
  };
  // r2 still refers to the received picture, so only the history row of r1 goes.
  ASSERT_TRUE(BWHistoryService::deleteRecord(*r1));
  EXPECT_EQ(items(), "peer," + local + "\n");
  // Also while a load runs.
  auto service = startLoad();
  ASSERT_TRUE(service->deleteRecord(*r2));
  EXPECT_EQ(items(), local + "\n");
  // Sent records count every sent row of the content, whatever the receiver.
  ASSERT_TRUE(service->deleteRecord(*s1));
  EXPECT_EQ(items(), local + "\n");
  ASSERT_TRUE(service->deleteRecord(*s2));
  // With s2 the last sent record is gone and so is the local row. group_concat over no rows gives
  // NULL, printed as an empty line.
  EXPECT_EQ(items(), "\n");
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "0\n");

  // A record whose content was not found removes only its history row.
  ASSERT_TRUE(BWContentAgent().insert(received));
  // The content id matches the row just inserted, but no content item is attached, and that is
  // what keeps the row.
  auto r3 = historyRecord("r3", 1, "peer", "2024-03-10 12:00:00");
  r3->setContentId("pic");
  ASSERT_TRUE(BWShareRecordAgent().insert(*r3));
  ASSERT_TRUE(service->deleteRecord(*r3));
  EXPECT_EQ(items(), "peer\n");
  // The load started above still has to end and its blocks have to run while the fixture they
  // write to exists.
  service->waitUntilFinished();
  mDispatcher->main().runUntilIdle();
}

TEST_F(HistoryPaging, ClearingTheHistoryIsAllOrNothing) {
  open();
  insertRecords(3);
  BWItemRow item;
  item.sourceDeviceId = "peer";
  item.contentId = "x";
  ASSERT_TRUE(BWContentAgent().insert(item));
  BWCollectionRow album;
  album.sourceDeviceId = "peer";
  album.contentId = "al";
  ASSERT_TRUE(BWContainerAgent().insert(album));
  const std::string counts =
      "SELECT (SELECT count(*) FROM item), (SELECT count(*) FROM history), "
      "(SELECT count(*) FROM collection)";
  // Makes the deletion of collections fail inside SQLite, so that clearing stops partway; items
  // and history must then still be there, giving 1|3|1.
  ASSERT_TRUE(exec("CREATE TRIGGER keep BEFORE DELETE ON collection "
                   "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  EXPECT_FALSE(BWHistoryService::clearAllHistory());
  EXPECT_EQ(sqlite3(dbPath(), counts), "1|3|1\n");
  ASSERT_TRUE(exec("DROP TRIGGER keep"));
  EXPECT_TRUE(BWHistoryService::clearAllHistory());
  EXPECT_EQ(sqlite3(dbPath(), counts), "0|0|0\n");
}

// A load whose last reference is held by its own blocks is destroyed on its thread as the
// load lets go of them: the thread then touches nothing of the freed service, and the reaper
// joins it.
TEST_F(HistoryPaging, ALoadReleasedByItsOwnBlocksEndsItsThreadCleanly) {
  open();
  const std::size_t handedBefore = platform::dispatch::handedOverThreadCount();
  // The database thread is held (and the load with it) until the test has let go.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    agent().syncExecuteBlock([&] {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  // A shared pointer to the service's own pointer: the progress block holds it, so the service is
  // kept alive by a block it owns. Letting go of the test's copy leaves the blocks as the only
  // holders.
  auto self = std::make_shared<std::shared_ptr<BWHistoryService>>();
  *self = BWHistoryService::loadHistoryProgressCompletion(
      nullptr, [self](const BWHistoryService::BatchPtr&) {}, nullptr);
  self.reset();
  release.set_value();
  holder.join();
  // A thread cannot join itself, so the load's thread is handed over to be joined elsewhere. The
  // count taken at the start plus one stands for this thread, whatever earlier tests handed over.
  EXPECT_TRUE(platform::dispatch::waitHandedOverJoined(std::chrono::seconds(60), handedBefore + 1));
}

}  // namespace
}  // namespace brindlow_test
