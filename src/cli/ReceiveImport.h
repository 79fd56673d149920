// Automatic import for `receive`: every completed item is filed where its kind belongs, as
// the receive screen does (photos and videos into the photo library while "config.auto.import"
// is on, songs into the music, vCard files into the contacts), with one "import" event per
// answer. Pending saves of an earlier run are resumed at the start; the run's end waits for
// the save queue to drain.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/BWThreadUtils.h"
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
  // Calls done on the main loop once every import has answered and the save queue is empty,
  // or when the deadline (if any) has passed.
  void drain(std::optional<std::chrono::steady_clock::time_point> deadline,
             std::function<void()> done);

 private:
  void importItem(const BWRecordPtr& view, const std::string& itemId, const std::string& path);
  void report(const BWRecordPtr& view, const std::string& itemId, bool success, int32_t type,
              const std::optional<std::string>& path);

  CliRuntime& mRuntime;
  // Items are imported one at a time, in the order they completed. A queue of their own rather
  // than a pool task each: the imports would only wait for one another on the importer's lock,
  // and thousands of received files would each hold a thread while they wait.
  std::shared_ptr<platform::dispatch::Queue> mQueue;
  // Imports handed to the background whose importer call has not returned yet.
  std::atomic<int> mPending{0};
};

}  // namespace brindlow::cli
