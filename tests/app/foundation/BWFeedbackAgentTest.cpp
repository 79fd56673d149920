/*
 * Runs the feedback store against a real database file: saving, reading back, updating and
 * deleting exchanges by their feedback id. Each test opens the database and then works through a
 * BWFeedbackAgent. Some look at or edit the same file through the sqlite3 helper, which shows what
 * is really stored and lets a test plant values the store would not write itself. Two ids are in
 * play: the feedback id the caller sets, and the row id that a successful insert fills in.
 */
#include "app/foundation/database/BWFeedbackAgent.h"

#include "DatabaseFixture.h"
#include "app/foundation/utils/BWUtils.h"

namespace brindlow_test {
namespace {

using FeedbackStore = DatabaseTest;

// The result is dereferenced unchecked, so the text must be a date that dateFromDbString accepts.
BWFeedback::Date at(const char* text) { return *BWUtils::dateFromDbString(text); }

TEST_F(FeedbackStore, SavesAndReadsBackAnExchange) {
  open();
  BWFeedbackAgent store;
  EXPECT_TRUE(store.feedbacks().empty());

  BWFeedback sent;
  sent.setFeedbackId(41);
  sent.setCreateDate(at("2024-03-01 09:15:00"));
  sent.setContent("It crashes when I share a folder");
  ASSERT_TRUE(store.save(sent));
  EXPECT_GT(sent.rowId(), 0);

  auto stored = store.feedbackByFeedbackId(41);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rowId(), sent.rowId());
  EXPECT_EQ(stored->content(), sent.content());
  EXPECT_EQ(stored->createDate(), sent.createDate());
  EXPECT_FALSE(stored->reply());
  EXPECT_FALSE(stored->replyDate());
  // Absent values must be stored as NULL; an empty string would make this query print 0.
  EXPECT_EQ(sqlite3(dbPath(), "SELECT reply IS NULL AND reply_date IS NULL FROM feedback"), "1\n");

  BWFeedback answered = *stored;
  // With its row id cleared the object looks new, so save can match it to the stored row only by
  // feedback id 41. It must update that row and hand back its row id, leaving one row in the
  // table.
  answered.setRowId(0);
  answered.setReply("Fixed in the next version");
  answered.setReplyDate(at("2024-03-02 18:00:05"));
  ASSERT_TRUE(store.save(answered));
  EXPECT_EQ(answered.rowId(), sent.rowId());

  std::vector<BWFeedback> all = store.feedbacks();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].reply(), "Fixed in the next version");
  EXPECT_EQ(all[0].replyDate(), at("2024-03-02 18:00:05"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT create_date, reply_date FROM feedback"),
            "2024-03-01 09:15:00|2024-03-02 18:00:05\n");
}

TEST_F(FeedbackStore, AFailedInsertNeverPointsAtAnotherRow) {
  open();
  BWFeedbackAgent store;
  BWFeedback first;
  first.setFeedbackId(1);
  ASSERT_TRUE(store.insert(first));
  BWFeedback other;
  other.setFeedbackId(2);
  // This second row makes the connection's last inserted row id belong to another record. SQLite
  // leaves that value unchanged when an insert fails, so copying it without checking the result
  // would give the duplicate this row's id.
  ASSERT_TRUE(store.insert(other));

  BWFeedback duplicate;
  duplicate.setFeedbackId(1);
  EXPECT_FALSE(store.insert(duplicate));
  EXPECT_EQ(BWDatabaseAgent::lastError().kind, BWDatabaseErrorKind::Constraint);
  EXPECT_EQ(duplicate.rowId(), 0);
  // Deleting by the failed object's row id removes nobody's row.
  BWDatabaseAgent::databaseAgent().deleteWithRowIdWithTable(duplicate.rowId(), "feedback");
  EXPECT_EQ(store.feedbacks().size(), 2u);
}

TEST_F(FeedbackStore, EveryThirtyTwoBitIdIsWrittenAndFoundAlike) {
  open();
  BWFeedbackAgent store;
  // The ids sit on both sides of the signed 32-bit limit. 0x80000000 is 2147483648 as unsigned but
  // negative as a signed int, so a write and a lookup that disagreed on the sign would miss the
  // row. 0 is an ordinary id here, too.
  for (uint32_t id : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    BWFeedback f;
    f.setFeedbackId(id);
    f.setContent("id " + std::to_string(id));
    ASSERT_TRUE(store.insert(f)) << id;
    auto found = store.feedbackByFeedbackId(id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->feedbackId(), id);
    EXPECT_EQ(found->content(), "id " + std::to_string(id));
    f.setReply("r");
    EXPECT_TRUE(store.update(f));
    EXPECT_EQ(store.feedbackByFeedbackId(id)->reply(), "r") << id;
  }
  EXPECT_TRUE(store.deleteByFeedbackId(0xffffffffu));
  EXPECT_FALSE(store.feedbackByFeedbackId(0xffffffffu));
  // Five ids were inserted and one deleted, so four rows are left.
  EXPECT_EQ(store.feedbacks().size(), 4u);
}

TEST_F(FeedbackStore, AbsentIdsAnswerNothingAndChangeNothing) {
  open();
  BWFeedbackAgent store;
  BWFeedback kept;
  kept.setFeedbackId(5);
  ASSERT_TRUE(store.insert(kept));
  EXPECT_FALSE(store.feedbackByFeedbackId(6));
  BWFeedback absent;
  absent.setFeedbackId(6);
  absent.setReply("x");
  // Success means that the statement ran, not that a row matched: updating or deleting an absent
  // id returns true. Callers cannot use the result to learn whether the record exists.
  EXPECT_TRUE(store.update(absent));
  EXPECT_TRUE(store.deleteByFeedbackId(6));
  ASSERT_EQ(store.feedbacks().size(), 1u);
  EXPECT_FALSE(store.feedbacks()[0].reply());
}

// Dates edited by hand into the table: one the clock cannot hold (found by fuzz_home_state:
// reading the year 9999 overflowed the clock) or of another shape reads as none, and the
// row is still read.
TEST_F(FeedbackStore, StoredDatesTheClockCannotHoldReadAsNone) {
  open();
  BWFeedbackAgent store;
  BWFeedback sent;
  sent.setFeedbackId(7);
  sent.setCreateDate(at("2024-03-01 09:15:00"));
  sent.setReplyDate(at("2024-03-02 18:00:05"));
  sent.setReply("r");
  ASSERT_TRUE(store.save(sent));
  // The dates are changed behind the store's back, with the reply left alone, so the checks below
  // show that a bad date costs only itself and not the rest of the row.
  sqlite3(dbPath(),
          "UPDATE feedback SET create_date = '9999-12-31 23:59:59', "
          "reply_date = '0000-01-01 00:00:00'");
  std::optional<BWFeedback> read = store.feedbackByFeedbackId(7);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->createDate());
  EXPECT_FALSE(read->replyDate());
  EXPECT_EQ(read->reply(), "r");
  // A leading space and fields without zero padding are enough for a date to read as none.
  sqlite3(dbPath(), "UPDATE feedback SET create_date = ' 2024-3-1 9:15:00'");
  EXPECT_FALSE(store.feedbackByFeedbackId(7)->createDate());
}

}  // namespace
}  // namespace brindlow_test
