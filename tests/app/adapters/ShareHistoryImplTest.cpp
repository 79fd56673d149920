/*
 * Writes share records through the history adapter and checks the outcome mostly by running SQL on
 * the database file, so the tests pin what the history, item and collection tables hold. Static
 * builders make the records: an item sent, an item received, an album received. A test first calls
 * open(), hands the records to mHistory and then compares rows, which come back as text with |
 * between columns and a line per row. Later tests look at status changes, the pager, rollback and
 * the transfer counters.
 */
#include "app/adapters/ShareHistoryImpl.h"

#include "app/content/BWReceivedItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWHistoryService.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"

namespace brindlow_test {
namespace {

using namespace sdk::channel;
using sdk::content::ContentItemPtr;

// A new fixture, and with it a new mHistory, is made for each test. mHistory is constructed before
// the test body calls open(), so its constructor runs ahead of that call.
class ShareHistory : public DatabaseTest {
 protected:
  // Builds the item from JSON through the factory. Size and path are made up: no file is created
  // under /data, and the presence test relies on that.
  static ContentItemPtr coreItem(const std::string& type, const std::string& id,
                                 const std::string& name, const std::string& rawExt = "") {
    auto json = std::make_shared<Json::Value>(Json::objectValue);
    (*json)["type"] = type;
    (*json)["id"] = id;
    (*json)["name"] = name;
    (*json)["filesize"] = Json::Int64(1234);
    (*json)["filepath"] = "/data/" + name;
    // Without an extension the key is left out altogether instead of being stored as empty text.
    if (!rawExt.empty()) (*json)["rawfile_ext"] = rawExt;
    return sdk::content::ContentItemFactory::create(json);
  }

  // The device name is derived from the id, so peer becomes "Peer peer". The receiving builders
  // use plain "Peer", which lets the expected rows show which record a name came from.
  static ShareRecordPtr sentItem(const ContentItemPtr& item, const std::string& peer) {
    ShareRecordPtr record = ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, item);
    record->setDevice(peer, L"Peer " + sdk::common::StringToWString(peer));
    return record;
  }

  // The record is made from the share id and gets its item afterwards. With share id s2 and device
  // peer the tests expect the unique id 1.s2.peer: direction, share id, device. Description and
  // cookie are set so that those two columns are seen to be filled.
  static ShareRecordPtr receivedItem(const ContentItemPtr& item, const std::string& peer,
                                     const std::string& shareId) {
    ShareRecordPtr record = ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, shareId);
    record->setItem(item);
    record->setDevice(peer, L"Peer");
    record->mDescription = L"hi";
    record->mCookie = "ck";
    return record;
  }

  // Each call describes the same album, with id al and version v7, but in a new record. Two calls
  // therefore stand for the same album received twice.
  static ShareRecordPtr receivedAlbum(const std::string& peer) {
    auto album = std::make_shared<AlbumCollection>("al", sdk::content::CONTENT_TYPE_PHOTO, "v7",
                                                   L"Holiday");
    album->mSize = 5000;
    album->mItemCount = 3;
    ShareRecordPtr record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, album);
    // The record was created as a send, so the direction has to be turned round here; the history
    // row is expected to show type 1, received.
    record->mShareType = SHARE_TYPE_RECEIVE;
    record->setDevice(peer, L"Peer");
    return record;
  }

  static std::string local() { return BWUserInfo::localUser()->deviceId(); }

  app::ShareHistoryImpl mHistory;
};

TEST_F(ShareHistory, EveryRecordBecomesAHistoryRowPlusItsItemOrCollectionRow) {
  open();
  ContentItemPtr photo = coreItem("photo", "p1", "pic.jpg", "jpg");
  ContentItemPtr song = coreItem("file", "f1", "song.mp3", "mp3");
  ShareRecordPtr sent = sentItem(photo, "peer");
  ShareRecordPtr received = receivedItem(song, "peer", "s2");
  ShareRecordPtr album = receivedAlbum("peer");
  mHistory.batchInsert({sent, received, album});

  // Rows come back in batch order. The type is 0 for sent and 1 for received, the record type is 0
  // for an item and 1 for a collection, and a transfer without a result yet has status 0 and error
  // -1.
  EXPECT_EQ(sqlite3(dbPath(),
                    "SELECT history_id, history_type, device_id, device_name, description, status, "
                    "error_code, record_type, content_type, content_id, auto_open, cookie "
                    "FROM history ORDER BY ROWID"),
            sent->getUniqueId() + "|0|peer|Peer peer||0|-1|0|photo|p1|0|\n" +
                "1.s2.peer|1|peer|Peer|hi|0|-1|0|file|f1|0|ck\n" + album->getUniqueId() +
                "|1|peer|Peer||0|-1|1|photo|al|0|\n");
  // In LIKE each underscore matches exactly one character, so this checks the shape of the
  // timestamp in all three rows without depending on the clock.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history WHERE timestamp LIKE '____-__-__ __:__:__'"),
            "3\n");
  // The sent item is the local device's, with the running version; the received file is the
  // peer's and names the kind of content it holds.
  EXPECT_EQ(sqlite3(dbPath(),
                    "SELECT source_device_id, item_type, item_id, file_size, name, version, rawExt, "
                    "data1 FROM item ORDER BY ROWID"),
            local() + "|photo|p1|1234|pic.jpg|1003|jpg|\n" +
                "peer|file|f1|1234|song.mp3||mp3|music\n");
  // The song was created as a plain file and its row keeps the type file; the kind of content is
  // held apart from it, in the subtype and in data1.
  EXPECT_EQ(song->getSubType(), sdk::content::CONTENT_TYPE_MUSIC);
  // Seven columns are selected but the expected line has eight parts, because the stored version
  // is itself the text al|v7: the album's id joined to its version.
  EXPECT_EQ(sqlite3(dbPath(),
                    "SELECT collection_id, collection_type, source_device_id, collection_name, "
                    "collection_size, collection_item_count, version FROM collection"),
            "al|photo|peer|Holiday|5000|3|al|v7\n");
  // The two received records are the song and the album, so collections count along with items.
  EXPECT_EQ(mHistory.countOfShareType(SHARE_TYPE_RECEIVE), 2);
  EXPECT_EQ(mHistory.countOfShareType(SHARE_TYPE_SEND), 1);
  EXPECT_TRUE(mHistory.exists(SHARE_TYPE_RECEIVE, "1.s2.peer", "peer"));
}

// The catalogue tables hold one row for each thing shared, while the history gains a row with each
// transfer. Receiving an item again keeps the first row, and sending it again replaces the row's
// contents.
TEST_F(ShareHistory, ASecondWriteOfTheSameItemDoesNotDuplicateIt) {
  open();
  mHistory.batchInsert({receivedItem(coreItem("music", "m1", "first.mp3"), "peer", "s1")});
  // Received again: the catalogued row stays as it was.
  mHistory.batchInsert({receivedItem(coreItem("music", "m1", "second.mp3"), "peer", "s2")});
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*), name FROM item"), "1|first.mp3\n");

  // Sent again: the row is rewritten under the same key.
  mHistory.insert(sentItem(coreItem("video", "v1", "a.mp4"), "p1"));
  // The receiver changes from p1 to p2, but a sent item is catalogued under the local device, so
  // both writes meet in one row and the later name wins.
  mHistory.insert(sentItem(coreItem("video", "v1", "b.mp4"), "p2"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*), name FROM item WHERE item_id = 'v1'"), "1|b.mp4\n");
  // The album too.
  mHistory.batchInsert({receivedAlbum("peer")});
  mHistory.batchInsert({receivedAlbum("peer")});
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM collection"), "1\n");
  // Two received songs, two sent videos and two albums make six: avoiding duplicates in the
  // catalogue must not drop transfers from the history.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "6\n");
}

TEST_F(ShareHistory, FoldersOfferedWithoutIdsKeepARowEachOnBothSides) {
  open();
  // Folders picked from disk carry no id; their trees' roots are their paths.
  auto folder = [](const std::string& path, const std::wstring& name, int64_t size, int32_t count,
                   ShareType side) {
    // The id is left empty on purpose. The path given to the tree's root is what must end up as
    // the collection id.
    auto collection = std::make_shared<FolderCollection>("", "v-" + path, name);
    collection->mTree = std::make_shared<CollectionObject>(path, name, true);
    collection->mSize = size;
    collection->mItemCount = count;
    ShareRecordPtr record = ShareRecordFactory::createCollectionRecord(side, collection);
    record->setDevice("peer", L"Peer");
    return record;
  };
  for (ShareType side : {SHARE_TYPE_SEND, SHARE_TYPE_RECEIVE}) {
    // The folders go in as separate batches. If both were stored under their missing id, Tiny
    // would collide with Big and one of the two rows would be lost.
    mHistory.batchInsert({folder("NSDocumentDirectory:/Big", L"Big", 100000, 2, side)});
    mHistory.batchInsert({folder("NSDocumentDirectory:/Tiny", L"Tiny", 2, 1, side)});
  }
  const std::string sender = local();
  // Two folders on two sides give four rows. The same path occurs twice without a clash because
  // the source device differs: the local one for sending, peer for receiving.
  EXPECT_EQ(sqlite3(dbPath(),
                    "SELECT source_device_id, collection_id, collection_name, collection_size, "
                    "collection_item_count FROM collection ORDER BY ROWID"),
            sender + "|NSDocumentDirectory:/Big|Big|100000|2\n" + sender +
                "|NSDocumentDirectory:/Tiny|Tiny|2|1\n"
                "peer|NSDocumentDirectory:/Big|Big|100000|2\n"
                "peer|NSDocumentDirectory:/Tiny|Tiny|2|1\n");
  // The history must name the same path as the collection row, otherwise an entry could not be
  // matched to its folder.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT content_id FROM history ORDER BY ROWID"),
            "NSDocumentDirectory:/Big\nNSDocumentDirectory:/Tiny\n"
            "NSDocumentDirectory:/Big\nNSDocumentDirectory:/Tiny\n");
}

TEST_F(ShareHistory, ResultsAreRecordedAndAFailureIsNotUndone) {
  open();
  ShareRecordPtr record = sentItem(coreItem("photo", "p1", "pic.jpg"), "peer");
  mHistory.batchInsert({record});
  // A failure is stored as status 3 with the reason given, here 6 for the lost peer.
  mHistory.updateStatus(SHARE_TYPE_SEND, record, false, ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status, error_code FROM history"), "3|6\n");
  // A success reported after the failure must leave the row alone: the first failure is final.
  mHistory.updateStatus(SHARE_TYPE_SEND, record, true, ERROR_CODE_SUCCESS);
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status, error_code FROM history"), "3|6\n");

  // The success path needs a new record, since the first is fixed as failed. Success is stored as
  // status 2, with the error left at -1.
  ShareRecordPtr other = sentItem(coreItem("photo", "p2", "b.jpg"), "peer");
  mHistory.batchInsert({other});
  mHistory.updateStatus(SHARE_TYPE_SEND, other, true, ERROR_CODE_SUCCESS);
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status, error_code FROM history WHERE content_id = 'p2'"),
            "2|-1\n");
  // Deletion names direction, unique id and device, and takes only this row; the failed one stays
  // until deleteAll().
  mHistory.deleteRecord(SHARE_TYPE_SEND, other->getUniqueId(), "peer");
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "1\n");
  mHistory.deleteAll();
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "0\n");
}

// Opening the history stores a transfer it finds new or running as left unfinished (an earlier
// run ended during it), but not one that runs in this process now: only once it ended, or
// its record is gone, does it count as unfinished.
TEST_F(ShareHistory, ATransferRunningHereIsNotStoredAsUnfinished) {
  open();
  ShareRecordPtr sending = sentItem(coreItem("photo", "p1", "a.jpg"), "peer");
  // Set before the insert, so that the row is written as running, status 1, while the waiting
  // record's row gets 0.
  sending->setStatus(STATUS_TRANSFERRING);
  ShareRecordPtr waiting = sentItem(coreItem("photo", "p2", "b.jpg"), "peer");
  mHistory.insert(sending);
  mHistory.batchInsert({waiting});
  // Makes a new pager on each call, since opening the history is what sorts out unfinished
  // transfers. Entries that are not share records are skipped.
  auto statuses = [] {
    BWHistoryPager pager;
    std::vector<int32_t> out;
    for (const auto& entry : pager.nextPage(10)) {
      if (const auto* record = std::get_if<BWShareRecordPtr>(&entry))
        out.push_back((*record)->status());
    }
    return out;
  };
  // The pager lists the newest first, so the waiting record's 0 precedes the 1; the SQL below
  // reads in order of insertion and shows them the other way round.
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status, error_code FROM history ORDER BY ROWID"),
            "1|-1\n0|-1\n");
  // Ended (a peer loss the row has not heard of yet), or dropped: an unfinished transfer now.
  sending->setStatus(STATUS_FAILED);
  // This drops the test's last reference. The row can count as unfinished only if nothing else
  // keeps the record alive.
  waiting.reset();
  EXPECT_EQ(statuses(), (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT status, error_code FROM history ORDER BY ROWID"),
            "3|1001\n3|1001\n");
}

TEST_F(ShareHistory, ABatchIsWrittenWholeOrNotAtAll) {
  open();
  mHistory.batchInsert({receivedAlbum("seed")});  // creates the tables
  // The trigger needs the item table, hence the seed batch before it. It refuses only the id bad,
  // so the batch below fails because of its second record while the first would be accepted.
  ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE INSERT ON item WHEN NEW.item_id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  mHistory.batchInsert({receivedItem(coreItem("photo", "good", "a.jpg"), "peer", "s1"),
                        receivedItem(coreItem("photo", "bad", "b.jpg"), "peer", "s2")});
  // The one history row left is the seed album's. The good item must vanish as well, from both
  // tables.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "1\n");
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM item"), "0\n");
  // A single insert keeps the same rule: when the item row is refused, no history row remains
  // without its item.
  mHistory.insert(receivedItem(coreItem("photo", "bad", "b.jpg"), "peer", "s3"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*) FROM history"), "1\n");
}

TEST_F(ShareHistory, PresenceQuestionsLookAtTheTables) {
  open();
  ContentItemPtr gone = coreItem("file", "f1", "gone.bin");
  mHistory.batchInsert({receivedItem(gone, "peer", "s1"), receivedAlbum("peer")});
  // The file of the item is not there.
  EXPECT_FALSE(mHistory.existsItem(SHARE_TYPE_RECEIVE, "peer", sdk::content::CONTENT_TYPE_FILE, "f1"));
  // A collection is found by its row, with no file behind it in this test, but the device has to
  // match: the same album asked for under other is not found.
  EXPECT_TRUE(mHistory.existsCollection(SHARE_TYPE_RECEIVE, "peer",
                                        sdk::content::CONTENT_TYPE_PHOTO, "al"));
  EXPECT_FALSE(mHistory.existsCollection(SHARE_TYPE_RECEIVE, "other",
                                         sdk::content::CONTENT_TYPE_PHOTO, "al"));
}

TEST_F(ShareHistory, TheReceivedItemViewUpdatesTheRowTheHistoryMade) {
  open();
  ContentItemPtr song = coreItem("file", "f1", "song.mp3", "mp3");
  mHistory.batchInsert({receivedItem(song, "peer", "s1")});
  BWReceivedItemPtr view = BWReceivedItem::initWithContentItemPtrWithDeviceId(song, "peer");
  view->setImportedFilePath("NSDocumentDirectory:/Received/music/song.mp3");
  // The view is matched by item and source device, so the update reaches the row that the batch
  // insert wrote.
  EXPECT_TRUE(BWReceivedContentAgent().update(*view));
  // A count of 1 shows that the row was changed and not added to; the new path is in place while
  // type and data1 keep their values.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT count(*), item_type, file_path, data1 FROM item"),
            "1|file|NSDocumentDirectory:/Received/music/song.mp3|music\n");
  BWReceivedItemPtr stranger = BWReceivedItem::initWithContentItemPtrWithDeviceId(song, "other");
  // The same item from another device has no row, and update reports that with false.
  EXPECT_FALSE(BWReceivedContentAgent().update(*stranger));
}

TEST_F(ShareHistory, TransferStatisticsCountTheirDirection) {
  open();
  // Read first instead of assumed to be zero, so that the send counter is checked by its change
  // alone.
  const int32_t sentBefore = BWUserDefaultUtils::loadSendFileCount();
  // The last argument is the size of all the files together: three files with 3000 add 3000 to the
  // total, not 9000.
  mHistory.addTransferStatistics(SHARE_TYPE_RECEIVE, sdk::content::CONTENT_TYPE_PHOTO, 3, 3000);
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveFileCount(), 3);
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveSize(), 3000u);
  EXPECT_EQ(BWUserDefaultUtils::loadSendFileCount(), sentBefore);
  mHistory.addTransferStatistics(SHARE_TYPE_SEND, sdk::content::CONTENT_TYPE_PHOTO, 1, 10);
  EXPECT_EQ(BWUserDefaultUtils::loadSendFileCount(), sentBefore + 1);
}

}  // namespace
}  // namespace brindlow_test
