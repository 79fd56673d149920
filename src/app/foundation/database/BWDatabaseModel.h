// Base of the model objects stored as rows of the application database.
#pragma once

#include <atomic>
#include <cstdint>

class BWDatabaseModel {
 public:
  virtual ~BWDatabaseModel() = default;

  // The SQLite ROWID of the row the object was read from or stored as; 0 when never stored.
  // A 64-bit value: row ids beyond 2^31 and 2^32 are kept whole. Safe to read from any thread.
  int64_t rowId() const { return mRowId.load(std::memory_order_relaxed); }
  void setRowId(int64_t rowId) { mRowId.store(rowId, std::memory_order_relaxed); }

 protected:
  BWDatabaseModel() = default;
  BWDatabaseModel(const BWDatabaseModel& other) : mRowId(other.rowId()) {}
  BWDatabaseModel& operator=(const BWDatabaseModel& other) {
    setRowId(other.rowId());
    return *this;
  }

 private:
  std::atomic<int64_t> mRowId{0};
};
