// Transfer history: writing records and reading the first page of a long history.
// Targets: 10,000 records inserted in at most 1 s; the first page of a 100,000-row history in
// at most 20 ms. Each benchmark reports its time per iteration against those limits.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "app/adapters/ShareHistoryImpl.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/library/BWHistoryService.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace fs = std::filesystem;

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// A fresh application home with an empty database.
class Home {
 public:
  // The root is set before the database is reopened, so the agent opens its database under this
  // home rather than a previous one. The process id in the name keeps runs going on at the same
  // time in separate folders, and a folder left under the same id is removed first.
  Home() {
    mRoot = fs::temp_directory_path() / ("brindlow-bench-" + std::to_string(getpid()));
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
    platform::AppHome::setRoot(mRoot);
    platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
    agent().reopen();
  }
  ~Home() {
    agent().setCancel(true);
    // With an error code the removal reports failure without throwing, which would end the program
    // if it left a destructor.
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

 private:
  fs::path mRoot;
};

// Built on the first call and kept until the program exits, so the benchmarks run in one process
// share a single database. Each must therefore clear the rows left by the one before.
Home& home() {
  static Home instance;
  return instance;
}

// Record i takes number offset + i for its ids and its age in seconds: with offset 20000, record 5
// is "0.s20005.peer", dated 20,005 s before the call. Callers that step offset by count get ids
// that don't repeat.
std::vector<BWShareRecordPtr> makeRecords(int count, int offset) {
  std::vector<BWShareRecordPtr> records;
  records.reserve(count);
  const auto start = std::chrono::system_clock::now();
  for (int i = 0; i < count; ++i) {
    auto record = std::make_shared<BWShareRecord>();
    record->setHistoryId("0.s" + std::to_string(offset + i) + ".peer");
    record->setShareType(i % 2);
    record->setDeviceId("peer" + std::to_string(i % 5));
    record->setDeviceName("Peer");
    record->setStatus(2);
    record->setContentType(2);
    record->setContentId("c" + std::to_string(offset + i));
    record->setTimestamp(start - std::chrono::seconds(offset + i));
    records.push_back(std::move(record));
  }
  return records;
}

void HistoryInsert10000(benchmark::State& state) {
  home();
  int offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the table and building the records happen with the clock stopped. Each timed insert
    // thus starts from an empty table, and its time covers the write alone.
    BWShareRecordAgent().deleteAll();
    std::vector<BWShareRecordPtr> records = makeRecords(10000, offset);
    offset += 10000;
    state.ResumeTiming();
    if (!BWShareRecordAgent().batchInsert(records)) state.SkipWithError("insert failed");
  }
  // Shown beside the measured time for comparison; going over it does not fail the run.
  state.counters["limit_ms"] = 1000;
}
BENCHMARK(HistoryInsert10000)->Unit(benchmark::kMillisecond);

// The whole path of the core's history: history rows plus their item rows.
void ShareHistoryInsert10000(benchmark::State& state) {
  home();
  app::ShareHistoryImpl history;
  int offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BWHistoryService::clearAllHistory();
    // The JSON and item objects are also built off the clock, leaving only the history's own batch
    // insert to be timed.
    std::list<sdk::channel::ShareRecordPtr> records;
    for (int i = 0; i < 10000; ++i) {
      auto json = std::make_shared<Json::Value>(Json::objectValue);
      (*json)["type"] = "photo";
      (*json)["id"] = "p" + std::to_string(offset + i);
      (*json)["name"] = "pic.jpg";
      (*json)["filesize"] = 1000;
      auto record = sdk::channel::ShareRecordFactory::createItemRecord(
          sdk::channel::SHARE_TYPE_RECEIVE, "s" + std::to_string(offset + i));
      record->setItem(sdk::content::ContentItemFactory::create(json));
      record->setDevice("peer", L"Peer");
      records.push_back(record);
    }
    offset += 10000;
    state.ResumeTiming();
    history.batchInsert(records);
  }
  state.counters["limit_ms"] = 1000;
}
BENCHMARK(ShareHistoryInsert10000)->Unit(benchmark::kMillisecond);

void HistoryFirstPageOf100000(benchmark::State& state) {
  home();
  BWHistoryService::clearAllHistory();
  // Ten chunks of 10,000 make the 100,000 rows, chunk 3 holding numbers 30000 to 39999. This runs
  // once, ahead of the timed loop.
  for (int chunk = 0; chunk < 10; ++chunk) {
    if (!BWShareRecordAgent().batchInsert(makeRecords(10000, chunk * 10000))) {
      state.SkipWithError("setup failed");
      return;
    }
  }
  for (auto _ : state) {
    // A new pager each time, since one kept across iterations would move on to later pages. Its
    // construction is part of the measured time.
    BWHistoryPager pager;
    BWHistoryPager::Batch page = pager.nextPage(BWHistoryService::kFirstBatchSize);
    benchmark::DoNotOptimize(page);
    // Checks that the page's cost is not hidden in extra rows; a shorter page is an error too. The
    // 10 is written out apart from kFirstBatchSize, so the two have to agree.
    if (pager.rowsLoaded() != 10) state.SkipWithError("the first page read more than 10 rows");
  }
  state.counters["limit_ms"] = 20;
}
BENCHMARK(HistoryFirstPageOf100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
