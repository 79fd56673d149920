// The transfer history for the history screen, newest first, in batches: a first batch of 10
// records, then batches of 100 until the end. Each record comes with its peer user and its
// item or collection row attached, and a day heading ("yyyy-MM-dd") precedes the first record
// of each calendar day in the batch that holds it.
//
// The history is read page by page (BWHistoryPager): each page is one bounded query on the
// database thread that continues after the last row handed out, so a history of any length is
// read only as far as it is shown, and no cursor stays open between pages or is stepped off
// the database thread.
//
// A load (loadHistoryProgressCompletion) runs on a thread of its own and hands its batches to
// the main loop in order: the first to begin, the others to progress, then complete. An empty
// history calls begin with null, then complete. A cancelled load stops between two records;
// batches already queued are still delivered, complete is never called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/library/BWShareRecord.h"

// Reads the history newest first, one page at a time. One pager serves one reading; it is used
// from one thread at a time (any thread but the database thread).
class BWHistoryPager {
 public:
  // A day heading or a record.
  using Entry = std::variant<std::string, BWShareRecordPtr>;
  using Batch = std::vector<Entry>;

  // The query of one page: the rows after (timestamp, row id) in the order newest first.
  // Rows without timestamp come last (kNullTimePageQuery).
  static constexpr const char* kFirstPageQuery =
      "SELECT *, ROWID FROM history WHERE timestamp IS NOT NULL "
      "ORDER BY timestamp DESC, ROWID DESC LIMIT ?";
  static constexpr const char* kNextPageQuery =
      "SELECT *, ROWID FROM history WHERE timestamp IS NOT NULL AND (timestamp, ROWID) < (?, ?) "
      "ORDER BY timestamp DESC, ROWID DESC LIMIT ?";
  static constexpr const char* kRecordQuery = "SELECT *, ROWID FROM history WHERE ROWID = ?";
  static constexpr const char* kNullTimePageQuery =
      "SELECT *, ROWID FROM history WHERE timestamp IS NULL AND ROWID < ? "
      "ORDER BY ROWID DESC LIMIT ?";

  // The next count records (fewer at the end) with their headings, users and contents. A
  // records read from a transfer left unfinished is stored as failed (1001) on the way. When
  // cancel is given and becomes true, the page ends after the record being prepared.
  Batch nextPage(std::size_t count, const std::atomic<bool>* cancel = nullptr);
  // True once a page came back short: every row has been read.
  bool atEnd() const { return mPhase == Phase::Done; }
  // Rows read from the table so far.
  int64_t rowsLoaded() const { return mRowsLoaded; }
  // True once a page could not be read (a locked, unreadable or damaged database): the reading
  // ended there.
  bool failed() const { return mFailed; }

  // The record of one history row as a page gives it (user and content attached), read again
  // by its row id; null when the row has gone or cannot be read. A list that keeps only what
  // its rows draw reads a record this way while a row shows or opens it.
  static BWShareRecordPtr readRecord(int64_t rowId);
  // The records of the row ids, in their order, as readRecord gives them, the rows read in one
  // request to the database thread; those gone or unreadable are left out. At most
  // kMaxRecordsRead are read; the rest are left out too.
  static std::vector<BWShareRecordPtr> readRecords(const std::vector<int64_t>& rowIds);
  static constexpr std::size_t kMaxRecordsRead = 200;
  static constexpr std::size_t kRecordsPerRequest = 8;

 private:
  enum class Phase { First, Timed, Untimed, Done };

  // The next rows of the page with their peers and contents attached, in one request to the
  // database thread; the attaching stops when cancel becomes true.
  std::vector<BWShareRecordPtr> fetchRows(std::size_t count, const std::atomic<bool>* cancel);
  // Attaches the peer's user (looked up once per peer through users) and the item or
  // collection rows. Called inside a request to the database thread, whose connection the
  // agents' own requests then use inline.
  static void attachRows(BWShareRecord& record, std::map<std::string, BWUserInfoPtr>& users);
  // Gives an item of this device's photo library its asset, outside the database thread.
  static void attachAsset(BWShareRecord& record);

  Phase mPhase = Phase::First;
  std::string mLastTimestamp;
  int64_t mLastRowId = 0;
  int64_t mRowsLoaded = 0;
  bool mFailed = false;
  std::optional<std::string> mLastDay;
  std::map<std::string, BWUserInfoPtr> mUsers;
};

class BWHistoryService {
 public:
  using Entry = BWHistoryPager::Entry;
  using Batch = BWHistoryPager::Batch;
  using BatchPtr = std::shared_ptr<const Batch>;
  using BatchBlock = std::function<void(const BatchPtr&)>;
  using CompleteBlock = std::function<void()>;

  static constexpr std::size_t kFirstBatchSize = 10;
  static constexpr std::size_t kBatchSize = 100;

  // Starts a load on its own thread. begin receives the first batch (null for an empty
  // history), progress every later one, complete is called after the last; progress and
  // complete may be empty. All three run on the main loop.
  static std::shared_ptr<BWHistoryService> loadHistoryProgressCompletion(BatchBlock begin,
                                                                         BatchBlock progress,
                                                                         CompleteBlock complete);

  // Cancels the load (if running) and waits for its thread.
  ~BWHistoryService();
  BWHistoryService(const BWHistoryService&) = delete;
  BWHistoryService& operator=(const BWHistoryService&) = delete;

  // Stops the load between two records.
  void setCancel(bool cancel) { mCancel = cancel; }
  bool cancel() const { return mCancel; }
  // True from the start until complete has run (a cancelled load stays loading).
  bool loading() const { return *mLoading; }
  // Rows the load has read so far.
  int64_t rowsLoaded() const { return mRowsLoaded; }
  // True once the history could not be read further; set before the delivery that follows.
  bool readFailed() const { return mReadFailed; }
  // Waits until the load's thread has ended (its deliveries may still wait on the main loop).
  void waitUntilFinished();

  // Deletes the record's history row and, when no other row of its direction refers to its
  // content any more, the row of its item or collection (files stay), in one transaction.
  // Received records count the rows of the same peer and content id, sent ones every sent
  // row of the content id. Needs no load.
  static bool deleteRecord(const BWShareRecord& record);
  // The records left that name the erased record's item: received ones (from its peer) and
  // sent ones. Each is a look-up of the content index, not a scan of the history.
  static constexpr const char* kReceivedCopiesQuery =
      "SELECT COUNT(*) AS n FROM history WHERE history_type = ? AND device_id = ? AND "
      "content_id = ?";
  static constexpr const char* kSentCopiesQuery =
      "SELECT COUNT(*) AS n FROM history WHERE history_type = ? AND content_id = ?";

  // Deletes every row of the item, history and collection tables in one transaction: true
  // only when every deletion succeeded (otherwise nothing is deleted). Files stay.
  static bool clearAllHistory();

 private:
  BWHistoryService(BatchBlock begin, BatchBlock progress, CompleteBlock complete);
  void main();
  void deliver(Batch batch, bool first);

  BatchBlock mBegin;
  BatchBlock mProgress;
  CompleteBlock mComplete;
  std::atomic<bool> mCancel{false};
  // Shared with the completion queued on the main loop, which may run after the service is gone.
  std::shared_ptr<std::atomic<bool>> mLoading = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int64_t> mRowsLoaded{0};
  std::atomic<bool> mReadFailed{false};
  std::mutex mJoinMutex;
  std::thread mThread;
};
