/*
 * Reads and writes feedback rows by handing SQL and bound values to the shared database agent.
 * Operations that open their own block pass or call prepareTable along with their statement, which
 * needs the table. The methods taking a connection do the bare work on it, so several can be
 * joined in one block, as save does with lookup, insert and update. Rows turn into objects in
 * feedbackByResultSet, whose column names must match kCreateTable.
 */
#include "app/foundation/database/BWFeedbackAgent.h"

#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// An absent date is bound as SQL NULL rather than as an empty text, and dateColumn reads NULL back
// as absent.
BWDbValue dateArgument(const std::optional<BWFeedback::Date>& date) {
  if (!date) return nullptr;
  return BWUtils::stringForDbFromDate(*date);
}

// NULL and a text the parser rejects both come back as absent, so a malformed date does not keep
// the rest of the row from loading.
std::optional<BWFeedback::Date> dateColumn(const BWResultSet& rs, const std::string& column) {
  std::optional<std::string> text = rs.stringForColumn(column);
  if (!text) return std::nullopt;
  return BWUtils::dateFromDbString(*text);
}

// Ids are stored as their unsigned value, so every 32-bit id is written and found alike.
BWDbValue idArgument(uint32_t id) { return static_cast<int64_t>(id); }

}  // namespace

bool BWFeedbackAgent::prepareTable() {
  return agent().ensureSchema("feedback", {kCreateTable});
}

BWFeedback BWFeedbackAgent::feedbackByResultSet(const BWResultSet& rs) {
  BWFeedback feedback;
  // The query has to name ROWID itself: SELECT * leaves it out, because a LONG primary key is not
  // an alias of it in SQLite.
  feedback.setRowId(rs.longLongIntForColumn("ROWID"));
  // Read as 64 bits, then narrowed: id 4294967295 is stored as that number, and the cast gives the
  // same 32 bits back.
  feedback.setFeedbackId(static_cast<uint32_t>(rs.longLongIntForColumn("feedback_id")));
  feedback.setCreateDate(dateColumn(rs, "create_date"));
  feedback.setReplyDate(dateColumn(rs, "reply_date"));
  feedback.setContent(rs.stringForColumn("content"));
  feedback.setReply(rs.stringForColumn("reply"));
  return feedback;
}

std::vector<BWFeedback> BWFeedbackAgent::feedbacks() {
  std::vector<BWFeedback> result;
  agent().syncQuery(prepareTable, "SELECT *, ROWID FROM feedback", {}, [&](BWResultSet& rs) {
    while (rs.next()) result.push_back(feedbackByResultSet(rs));
  });
  return result;
}

std::optional<BWFeedback> BWFeedbackAgent::feedbackByFeedbackIdWithDb(uint32_t feedbackId,
                                                                     BWDatabaseConnection* db) {
  if (!db) return std::nullopt;
  BWResultSet rs =
      db->executeQuery("SELECT *, ROWID FROM feedback WHERE feedback_id = ?", {idArgument(feedbackId)});
  if (!rs.next()) return std::nullopt;
  return feedbackByResultSet(rs);
}

std::optional<BWFeedback> BWFeedbackAgent::feedbackByFeedbackId(uint32_t feedbackId) {
  std::optional<BWFeedback> result;
  // The result is filled through a reference, which relies on the block having finished when
  // syncExecuteBlock returns.
  agent().syncExecuteBlock([&] {
    prepareTable();
    result = feedbackByFeedbackIdWithDb(feedbackId, BWDatabaseAgent::sharedDatabase());
  });
  return result;
}

bool BWFeedbackAgent::insertWithDb(BWFeedback& feedback, BWDatabaseConnection* db) {
  return BWDatabaseAgent::insertRow(
      db, feedback,
      "INSERT INTO feedback (feedback_id, create_date, reply_date, content, reply) "
      "VALUES (?, ?, ?, ?, ?)",
      {idArgument(feedback.feedbackId()), dateArgument(feedback.createDate()),
       dateArgument(feedback.replyDate()), BWDbText(feedback.content()), BWDbText(feedback.reply())});
}

bool BWFeedbackAgent::insert(BWFeedback& feedback) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return insertWithDb(feedback, &db); });
}

bool BWFeedbackAgent::updateWithDb(const BWFeedback& feedback, BWDatabaseConnection* db) {
  if (!db) return false;
  // The id is bound last, to match the placeholder in the WHERE clause; the insert binds it first.
  return db->executeUpdate(
      "UPDATE feedback SET create_date = ?, reply_date = ?, content = ?, reply = ? "
      "WHERE feedback_id = ?",
      {dateArgument(feedback.createDate()), dateArgument(feedback.replyDate()),
       BWDbText(feedback.content()), BWDbText(feedback.reply()), idArgument(feedback.feedbackId())});
}

bool BWFeedbackAgent::update(const BWFeedback& feedback) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return updateWithDb(feedback, &db); });
}

bool BWFeedbackAgent::save(BWFeedback& feedback) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    return BWDatabaseAgent::saveInTransaction(db, feedback, [&] {
      // An empty lookup means either no such row or a failed query. Clearing the old error first
      // makes an error found afterwards belong to this lookup.
      db.clearError();
      std::optional<BWFeedback> stored = feedbackByFeedbackIdWithDb(feedback.feedbackId(), &db);
      if (!stored) {
        if (db.lastError()) return false;  // the lookup failed: do not guess
        return insertWithDb(feedback, &db);
      }
      if (!updateWithDb(feedback, &db)) return false;
      // An UPDATE leaves the row's ROWID alone, so the one found by the lookup is still right.
      feedback.setRowId(stored->rowId());
      return true;
    });
  });
}

bool BWFeedbackAgent::deleteByFeedbackId(uint32_t feedbackId) {
  return agent().syncExecuteUpdate(prepareTable, "DELETE FROM feedback WHERE feedback_id = ?",
                                   {idArgument(feedbackId)});
}
