// Automatic import for `receive`: every completed item is filed where its kind belongs,
// through the one filing the receive screen uses too (BWReceivedFiling: photos and videos into
// the photo library while "config.auto.import" is on, songs into the music, vCard files into
// the contacts). With --json each answer is an "import" event; as text, each record gets one
// line once it ended and all of its items were answered (where its one item went, or how many
// of each kind were imported: a folder of 20,000 files is one line, not 20,000). Pending saves
// of an earlier run are resumed at the start; the run's end waits for the save queue to drain.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/library/BWRecord.h"

namespace brindlow::cli {

class CliRuntime;

class ReceiveImport : public std::enable_shared_from_this<ReceiveImport> {
 public:
  explicit ReceiveImport(CliRuntime& runtime);

  // Sets the importer's photo and video switches from the setting and resumes pending saves.
  void start();
  // One completed item of a received record, at its stored path (any thread).
  void itemCompleted(const BWRecordPtr& view, const std::string& itemId, const std::string& path);
  // The record ended (its result was reported) under the name: its line follows once its
  // items were answered (any thread).
  void recordEnded(const BWRecordPtr& view, const std::string& name);
  // Calls done on the main loop once every import has answered and the save queue is empty,
  // or when the deadline (if any) has passed.
  void drain(std::optional<std::chrono::steady_clock::time_point> deadline,
             std::function<void()> done);

  // Photos and videos move into the photo library: where a record's items are once their
  // imports answered. On the main loop: when the record's photo and video imports have all
  // answered, the paths they landed at (album files; none when it had no such items);
  // otherwise none, and `settled` gets them (on the main loop) once they have.
  using Settled = std::function<void(const std::string& record, std::vector<std::string> landed)>;
  void setSettledHandler(Settled settled) { mSettled = std::move(settled); }
  std::optional<std::vector<std::string>> landedOrWatch(const std::string& record);

 private:
  void importItem(const BWRecordPtr& view, const std::string& itemId, const std::string& path);
  void report(const BWRecordPtr& view, const std::string& itemId, bool success, int32_t type,
              const std::optional<std::string>& path);
  // The file an asset URL names in the photo library, or the path as it is.
  static std::string shownPath(const std::string& path);
  // One photo or video import of the record answered, landing at the path (main loop).
  void landed(const std::string& record, const std::string& path);

  struct Moving {
    int outstanding = 0;  // photo and video imports not answered yet
    bool watched = false;
    std::vector<std::string> landed;
  };
  // By record unique id. Main loop only, but for `outstanding`'s rise, under mMovingLock.
  std::mutex mMovingLock;
  std::map<std::string, Moving> mMoving;
  Settled mSettled;

  // An item of the record needs no answer (received before and still filed).
  void skipped(const std::string& record);

  // What the imports of one record came to; main loop only.
  struct RecordImports {
    std::string name;
    int pending = 0;  // items handed to the importer, not answered yet
    bool ended = false;
    bool told = false;
    std::map<std::string, int> imported;  // by kind
    int notImported = 0;
    std::string lastText;  // the line of the last answer, for a record of one item
  };
  // Writes the record's line once it ended and every item was answered; main loop only.
  void tell(const std::string& record);

  CliRuntime& mRuntime;
  std::map<std::string, RecordImports> mRecords;
  // Items are imported one at a time, in the order they completed. A queue of their own rather
  // than a pool task each: the imports would only wait for one another on the importer's lock,
  // and thousands of received files would each hold a thread while they wait.
  std::shared_ptr<platform::dispatch::Queue> mQueue;
  // Imports handed to the background whose importer call has not returned yet.
  std::atomic<int> mPending{0};
};

}  // namespace brindlow::cli
