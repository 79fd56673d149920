// The history screen's list: paging by day, the totals, the empty history, erasing and clearing.
#include "HistoryScreenSupport.h"

#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWString.h"
#include "platform/locale/LocalizedFormat.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include "app/adapters/ShareHistoryImpl.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"

namespace history_test {
namespace {

using namespace sdk::channel;

// A core item as a peer's offer or this device's selection describes it.
sdk::content::ContentItemPtr coreItem(const std::string& type, const std::string& id,
                                      const std::string& name) {
  auto json = std::make_shared<Json::Value>(Json::objectValue);
  (*json)["type"] = type;
  (*json)["id"] = id;
  (*json)["name"] = name;
  (*json)["filesize"] = Json::Int64(1234);
  (*json)["filepath"] = "/data/" + name;
  return sdk::content::ContentItemFactory::create(json);
}

class HistoryList : public HistoryScreen {
 protected:
  // count records, alternately sent and received, written through the share history as the
  // sharing service writes them; record i is i * 13 minutes older than the first, from
  // 2024-03-12 23:30, so 250 of them cover three days. Their names are "r<i>.jpg".
  void fillThroughShareHistory(int count) {
    app::ShareHistoryImpl history;
    std::list<ShareRecordPtr> records;
    for (int i = 0; i < count; ++i) {
      const std::string name = "r" + std::to_string(i) + ".jpg";
      ShareRecordPtr record;
      if (i % 2 == 0) {
        record = ShareRecordFactory::createItemRecord(
            SHARE_TYPE_SEND, coreItem("photo", "p" + std::to_string(i), name));
      } else {
        record = ShareRecordFactory::createItemRecord(SHARE_TYPE_RECEIVE, "s" + std::to_string(i));
        record->setItem(coreItem("photo", "p" + std::to_string(i), name));
      }
      record->setDevice("peer", L"Alice");
      record->setStatus(STATUS_COMPLETED);
      records.push_back(record);
    }
    history.batchInsert(records);
    // Their times: the history stamps a record when it writes it.
    const auto start = *BWUtils::dateFromDbString("2024-03-12 23:30:00");
    ASSERT_TRUE(agent().syncUpdate(BWShareRecordAgent::prepareTable, [&](BWDatabaseConnection& db) {
      return db.inTransaction([&] {
        int i = 0;
        for (const ShareRecordPtr& record : records) {
          const auto time = start - std::chrono::minutes(13 * i++);
          if (!db.executeUpdate("UPDATE history SET timestamp = ? WHERE history_id = ?",
                                {BWUtils::stringForDbFromDate(time), record->getUniqueId()})) {
            return false;
          }
        }
        return true;
      });
    }));
  }

  // The names of records and headings the list should show, newest first.
  static std::vector<std::string> expectedRows(int count) {
    std::vector<std::string> out;
    const auto start = *BWUtils::dateFromDbString("2024-03-12 23:30:00");
    std::string day;
    for (int i = 0; i < count; ++i) {
      const std::string d = BWUtils::stringUiDateFromDate(start - std::chrono::minutes(13 * i));
      if (d != day) out.push_back("# " + d);
      day = d;
      out.push_back("r" + std::to_string(i) + ".jpg");
    }
    return out;
  }
};

TEST_F(HistoryList, PagesInTenThenHundredsUnderDayHeadingsAndDropsTheLoadingRowAtTheEnd) {
  fillThroughShareHistory(250);
  const std::vector<std::string> all = expectedRows(250);
  ASSERT_EQ(all.size(), 253u);  // three days
  std::vector<std::string> afterFirst;
  bool loadingCellShown = false;
  afterFirstBatch = [&] {
    afterFirst = rows();
    table().layoutIfNeeded();
    loadingCellShown =
        table().cellForRowAtIndexPath({0, static_cast<int>(screen->histories().size())}) ==
        screen->loadingCell;
  };
  show();
  loadAll();
  // The first batch: ten records under their heading, then the loading row.
  std::vector<std::string> first(all.begin(), all.begin() + 11);
  first.push_back("(loading)");
  EXPECT_EQ(afterFirst, first);
  EXPECT_FALSE(loadingCellShown);  // below the first screen; it shows when scrolled to
  // Everything, under the same headings, and no loading row.
  EXPECT_EQ(rows(), all);
  EXPECT_FALSE(screen->historyService()->loading());
  // The headings as rows: each a heading cell with its date; the rows alternate by direction.
  auto heading = cellAt<BWHistorySection>(0);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->title(), all[0].substr(2));
  EXPECT_TRUE(cellAt<BWHistorySendCell>(1));
  EXPECT_TRUE(cellAt<BWHistoryReceiveCell>(2));
  EXPECT_EQ(table().rectForRowAtIndexPath({0, 0}).size.height,
            BWHistoryController::kHeadingRowHeight);
  EXPECT_EQ(table().rectForRowAtIndexPath({0, 1}).size.height,
            BWHistoryController::kRecordRowHeight);
  EXPECT_FALSE(screen->tableView->hidden());
  EXPECT_FALSE(screen->btnEmpty->hidden());
  EXPECT_TRUE(screen->panelNoData->hidden());
}

TEST_F(HistoryList, TheLoadingRowShowsAfterTheLastEntryWhileMoreAreComing) {
  fillThroughShareHistory(5);
  std::vector<std::string> afterFirst;
  afterFirstBatch = [&] {
    afterFirst = rows();
    table().layoutIfNeeded();
    EXPECT_EQ(table().cellForRowAtIndexPath({0, 6}), screen->loadingCell);
    EXPECT_EQ(table().rectForRowAtIndexPath({0, 6}).size.height,
              BWHistoryController::kLoadingRowHeight);
  };
  show();
  loadAll();
  EXPECT_EQ(afterFirst.back(), "(loading)");
  EXPECT_EQ(rows(), expectedRows(5));
}

TEST_F(HistoryList, TheTotalsLineComesFromTheTransferCountersAtLoad) {
  BWUserDefaultUtils::increaseSendWithCountWithSize(3, 1024 * 1024);
  BWUserDefaultUtils::increaseReceivedWithCountWithSize(4, 512 * 1024);
  showAndLoad();
  const std::string expected =
      ui::formatLocalized(BWLocalizedString("history_information"),
                          {BWString::stringOfFileSize(1536 * 1024), std::int64_t{7}});
  EXPECT_EQ(screen->lblInformation->text(), expected);
  EXPECT_NE(expected.find("1.6 MB"), std::string::npos);
  // Set once: later transfers change the counters, not the line.
  BWUserDefaultUtils::increaseSendWithCountWithSize(1, 1);
  driver.settle();
  EXPECT_EQ(screen->lblInformation->text(), expected);
}

TEST_F(HistoryList, AnEmptyHistoryShowsThePlaceholderAndHidesTheListAndTheButtons) {
  showAndLoad();
  EXPECT_FALSE(screen->panelNoData->hidden());
  EXPECT_EQ(screen->panelNoData->text(), BWLocalizedString("no_data"));
  EXPECT_TRUE(screen->tableView->hidden());
  EXPECT_TRUE(screen->btnEmpty->hidden());
  EXPECT_TRUE(screen->btnManager->hidden());
  EXPECT_EQ(rowCount(), 0);  // the loading row went with the completion
  EXPECT_TRUE(driver.findByText(BWLocalizedString("no_data")));
}

// Erasing: the record's rows go from the list and the database, its heading with it when it was
// the day's only record; no file is touched; the usage report hears of it.
TEST_F(HistoryList, ErasingTheOnlyRecordOfADayTakesItsHeadingOneOfSeveralKeepsIt) {
  const std::string kept = documentFile("a.pdf");
  addRecord({.contentType = 5, .name = "a.pdf", .time = "2024-03-12 10:00:00", .filePath = kept});
  addRecord({.contentType = 5,
             .name = "b.pdf",
             .time = "2024-03-12 09:00:00",
             .filePath = documentFile("b.pdf")});
  addRecord({.contentType = 5,
             .name = "c.pdf",
             .time = "2024-03-11 09:00:00",
             .filePath = documentFile("c.pdf")});
  addRecord({.shareType = 1, .contentType = 5, .name = "d.pdf", .time = "2024-03-10 09:00:00"});
  showAndLoad();
  ASSERT_EQ(rows(), (std::vector<std::string>{"# 2024-03-12", "a.pdf", "b.pdf", "# 2024-03-11",
                                              "c.pdf", "# 2024-03-10", "d.pdf"}));
  struct Case {
    int row;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      // One of two: the heading stays.
      {1, {"# 2024-03-12", "b.pdf", "# 2024-03-11", "c.pdf", "# 2024-03-10", "d.pdf"}},
      // The only one between two headings: its heading goes.
      {3, {"# 2024-03-12", "b.pdf", "# 2024-03-10", "d.pdf"}},
      // The last entry, right after its heading: the heading goes.
      {3, {"# 2024-03-12", "b.pdf"}},
      // The last remaining record.
      {1, {}},
  };
  for (const Case& c : cases) {
    auto cell = cellAt(c.row);
    ASSERT_TRUE(cell) << c.row;
    screen->earseRecord(*cell);
    driver.settle();
    EXPECT_EQ(rows(), c.after);
  }
  // The database holds nothing more; every file stays; each erase was reported.
  EXPECT_EQ(BWShareRecordAgent().array().size(), 0u);
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(kept)));
  EXPECT_TRUE(fs::exists(mHome.path() / "Documents" / "c.pdf"));
  const std::vector<std::string> events = usageEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "DelHistory"), 4);
  // The last record gone: the list stays, empty, with both buttons; no placeholder.
  EXPECT_FALSE(screen->tableView->hidden());
  EXPECT_FALSE(screen->btnEmpty->hidden());
  EXPECT_FALSE(screen->btnManager->hidden());
  EXPECT_TRUE(screen->panelNoData->hidden());
}

TEST_F(HistoryList, ErasingARecordDeletesItsItemRowOnlyWhenNoOtherRecordNamesIt) {
  auto first = addRecord({.contentType = 5, .name = "a.pdf", .time = "2024-03-12 10:00:00"});
  showAndLoad();
  EXPECT_EQ(rowsOf("item"), 1);
  screen->earseRecord(*cellAt(1));
  driver.settle();
  EXPECT_EQ(rowsOf("item"), 0);
}

// A record erased while batches still arrive may take its day's heading along; the next batch
// goes on with that day: it brings the heading again, so no record sits under another date.
TEST_F(HistoryList, ABatchAfterAnErasedHeadingBringsItsDayAgain) {
  for (int i = 0; i < 9; ++i) {
    addRecord(
        {.name = "a" + std::to_string(i), .time = "2024-03-12 1" + std::to_string(i) + ":00:00"});
  }
  for (int i = 0; i < 5; ++i) {
    addRecord({.name = "b" + std::to_string(i),
               .time = "2024-03-11 1" + std::to_string(9 - i) + ":00:00"});
  }
  afterFirstBatch = [&] {
    // The first batch ends with the first record of the 11th, right after its heading.
    ASSERT_EQ(rows().size(), 13u);
    EXPECT_EQ(rows()[10], "# 2024-03-11");
    auto cell = cellAt(11);
    ASSERT_TRUE(cell);
    screen->earseRecord(*cell);
  };
  showAndLoad();
  const std::vector<std::string> rest{"# 2024-03-11", "b1", "b2", "b3", "b4"};
  const std::vector<std::string> shown = rows();
  ASSERT_EQ(shown.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 10, shown.end()), rest);
}

TEST_F(HistoryList, ClearingAsksThenEmptiesTheListAndHidesTheButtons) {
  const std::string file = documentFile("a.pdf");
  addRecord({.contentType = 5, .name = "a.pdf", .filePath = file});
  addRecord({.recordType = 1, .contentType = 2, .name = "Album"});
  showAndLoad();
  ASSERT_TRUE(driver.tap(screen->btnEmpty.get()));
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts()[0]->message(), BWLocalizedString("confirm_clear_cache"));
  // Cancel: nothing happens.
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("cancel")));
  driver.settle();
  EXPECT_EQ(rows().size(), 3u);
  driver.tap(screen->btnEmpty.get());
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  driver.settle();
  driver.advance(1);
  EXPECT_EQ(rows(), std::vector<std::string>{});
  EXPECT_FALSE(screen->historyService());
  EXPECT_TRUE(screen->btnEmpty->hidden());
  EXPECT_TRUE(screen->btnManager->hidden());
  EXPECT_TRUE(screen->panelNoData->hidden());
  EXPECT_FALSE(screen->tableView->hidden());
  EXPECT_EQ(BWShareRecordAgent().array().size(), 0u);
  EXPECT_EQ(rowsOf("item"), 0);
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(file)));
  const auto events = usageEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "DelHistoryAll"), events.end());
}

// A clear that fails says so and shows the history again as the database holds it, never an
// empty list that comes back on the next visit.
TEST_F(HistoryList, AFailedClearSaysSoAndShowsTheHistoryAgain) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  addRecord({.contentType = 5, .name = "b.pdf", .time = "2024-03-10 11:00:00"});
  showAndLoad();
  clearFails = true;
  screen->emptyHistory();
  driver.settle();
  EXPECT_TRUE(toastShows("clear_history_failed"));
  loadAll();
  EXPECT_EQ(rows(), (std::vector<std::string>{"# 2024-03-10", "a.pdf", "b.pdf"}));
  EXPECT_FALSE(screen->btnEmpty->hidden());
}

// The manage button opens the received-files browser where it is registered, else the
// received-files folder on the desktop.
TEST_F(HistoryList, TheManageButtonOpensTheReceivedFiles) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  showAndLoad();
  ASSERT_TRUE(driver.tap(screen->btnManager.get()));
  EXPECT_EQ(opener->calls,
            std::vector<std::string>{"preview " +
                                     BWUtils::absolutePath(BWUtils::dirOfRemoteStoreRoot())});
  ui::Storyboard::shared().registerScene("filesStandIn",
                                         [] { return std::make_shared<BaseScreen>(); });
  ui::Storyboard::shared().registerTransition("BWHistoryController", "history_files",
                                              "filesStandIn", ui::SegueKind::Push);
  ASSERT_TRUE(driver.tap(screen->btnManager.get()));
  driver.advance(1);
  EXPECT_TRUE(dynamic_cast<BaseScreen*>(nav->topViewController()));
}

// Clearing while the loader still reads: batches it had queued are not shown afterwards.
TEST_F(HistoryList, BatchesQueuedBeforeAClearAreNotShownAfterIt) {
  fillThroughShareHistory(150);
  afterFirstBatch = [&] { screen->emptyHistory(); };
  show();
  loadAll();
  driver.settle();
  EXPECT_EQ(rows(), std::vector<std::string>{});
}

// A database another program holds locked: the erase cannot go through, the screen says so and
// shows the history as it is, the record still in it.
TEST_F(HistoryList, AnEraseTheDatabaseRefusesIsUndoneOnScreen) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  addRecord({.contentType = 5, .name = "b.pdf", .time = "2024-03-10 11:00:00"});
  showAndLoad();
  {
    SQLite::Database other((platform::AppHome::applicationSupport() / "brindlow.db").string(),
                           SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    screen->earseRecord(*cellAt(1));
    EXPECT_EQ(rows(), (std::vector<std::string>{"# 2024-03-10", "b.pdf"}));  // at once
    driver.settle();
    EXPECT_TRUE(toastShows("erase_record_failed"));
    loadAll();
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(rows(), (std::vector<std::string>{"# 2024-03-10", "a.pdf", "b.pdf"}));
  EXPECT_EQ(rowsOf("history"), 2);
}

// A history table that cannot be read (its columns damaged): the screen says the history
// cannot be read, instead of calling it empty; nothing else changes.
TEST_F(HistoryList, AnUnreadableHistoryIsSaidToBeUnreadable) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  ASSERT_TRUE(agent().syncUpdate([] { return true; },
                                 [](BWDatabaseConnection& db) {
                                   return db.executeUpdate("DROP TABLE history", {}) &&
                                          db.executeUpdate("CREATE TABLE history (x TEXT)", {});
                                 }));
  showAndLoad();
  EXPECT_FALSE(screen->panelNoData->hidden());
  EXPECT_EQ(screen->panelNoData->text(), BWLocalizedString("history_unreadable"));
  EXPECT_TRUE(screen->btnEmpty->hidden());
  EXPECT_EQ(rowsOf("item"), 1);
}

// Rows coming on screen find their records read ahead, off the main loop; what is kept for
// them is bounded, and each row shows its own record wherever the list was scrolled and
// whatever was erased.
TEST_F(HistoryList, RowsNearTheScreenHaveTheirRecordsReadAheadAndEachShowsItsOwn) {
  fillThroughShareHistory(400);
  showAndLoad();
  const auto& entries = screen->histories();
  ASSERT_EQ(entries.size(), expectedRows(400).size());
  auto rowIdAt = [&](int row) {
    const auto* entry = std::get_if<BWHistoryController::RecordRow>(&entries[std::size_t(row)]);
    return entry ? entry->rowId : int64_t{0};
  };
  // Every cell on screen shows the record of its own row.
  auto expectCellsShowTheirRows = [&](const char* where) {
    for (const ui::IndexPath& ip : table().indexPathsForVisibleRows()) {
      auto cell = std::dynamic_pointer_cast<BWHistoryCell>(table().cellForRowAtIndexPath(ip));
      if (!cell) continue;
      ASSERT_TRUE(cell->shareRecord()) << where << " row " << ip.row;
      EXPECT_EQ(cell->shareRecord()->rowId(), rowIdAt(ip.row)) << where << " row " << ip.row;
      EXPECT_EQ(cell->lblTitle.lock()->text(), rows()[std::size_t(ip.row)])
          << where << " row " << ip.row;
    }
  };
  for (int middle : {200, 380, 60, 201}) {
    cellAt(middle);
    driver.settle();
    expectCellsShowTheirRows("scrolled");
    EXPECT_LE(screen->keptRecordCount(), BWHistoryController::kRecordCacheSize);
    // The rows just beyond both ends of the screen have theirs.
    const auto visible = table().indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    for (int row : {visible.front().row - 3, visible.back().row + 3}) {
      if (const int64_t id = rowIdAt(row)) {
        EXPECT_TRUE(screen->keptRecord(id)) << "near row " << row << " around " << middle;
      }
    }
  }
  // Erasing moves the rows below up: the one coming on screen shows its own record, the erased
  // one is kept no more.
  for (int i = 0; i < 3; ++i) {
    auto cell = cellAt(201);
    ASSERT_TRUE(cell);
    const int64_t erased = cell->shareRecord()->rowId();
    screen->earseRecord(*cell);
    expectCellsShowTheirRows("erased");
    EXPECT_FALSE(screen->keptRecord(erased));
    driver.settle();
  }
  EXPECT_EQ(rowsOf("history"), 397);
}

TEST_F(HistoryList, BackLeavesTheScreenAndStopsTheLoader) {
  fillThroughShareHistory(30);
  std::weak_ptr<BWHistoryService> loader;
  afterFirstBatch = [&] {
    loader = screen->historyService();
    ASSERT_TRUE(driver.tap("btnBack"));
  };
  show();
  loadAll();
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 1u);
  EXPECT_FALSE(screen->historyService());
  driver.settle();
  EXPECT_TRUE(loader.expired());  // joined and gone
}

}  // namespace
}  // namespace history_test
