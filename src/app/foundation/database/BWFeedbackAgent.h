// Data access of the table feedback. Stateless; every operation runs as one block on the
// database thread and may be called from any thread. The operations taking a connection run
// on the database thread only (inside a block). Failures come back as false / empty results;
// BWDatabaseAgent::lastError() tells why.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWFeedback.h"

class BWFeedbackAgent {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS feedback (feedback_id LONG PRIMARY KEY,create_date TEXT,"
      "reply_date TEXT,content TEXT,reply TEXT)";

  // Every row, in the order the database returns them; empty when the table has none.
  std::vector<BWFeedback> feedbacks();
  std::optional<BWFeedback> feedbackByFeedbackId(uint32_t feedbackId);
  std::optional<BWFeedback> feedbackByFeedbackIdWithDb(uint32_t feedbackId, BWDatabaseConnection* db);
  static BWFeedback feedbackByResultSet(const BWResultSet& rs);

  // Inserts a row; on success the object's row id becomes the new row's. A failed insert (an
  // id already present, for one) leaves the row id as it was.
  bool insert(BWFeedback& feedback);
  bool insertWithDb(BWFeedback& feedback, BWDatabaseConnection* db);
  // Updates the row of the object's id; true also when no row has that id.
  bool update(const BWFeedback& feedback);
  bool updateWithDb(const BWFeedback& feedback, BWDatabaseConnection* db);
  // Inserts or updates by id, in one block; the object's row id becomes its row's.
  bool save(BWFeedback& feedback);
  // Removes the row of the id; true also when there is none.
  bool deleteByFeedbackId(uint32_t feedbackId);

  // Creates the table when this connection has not seen it yet (database thread only).
  static bool prepareTable();
};
