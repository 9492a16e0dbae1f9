/*
 * Exercises the queue of local changes that wait to be pushed: how an entry is written, listed,
 * counted as failed and taken out again. The fixture holds one store per test and wraps the queue
 * functions. Tests write entries, read them back, and report success or failure with the entry
 * they read, as a sync would. Results are checked through the same functions and through plain SQL
 * on sync_queue and boards.
 */
#include "sync/queue/queue.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/test_store.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

class SyncQueue : public ::testing::Test {
 protected:
  // Queues an upsert and returns the entry's id. A refused write is recorded as a failure and
  // gives -1, so the test still runs on.
  std::int64_t write(const std::string& record, const Json& payload, const std::string& table = "boards") {
    auto id = queue_write(store.db(), table, record, "upsert", payload);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }
  // Searches the pending list only, so a record that has reached the retry limit is not found; the
  // test is then marked failed and gets an empty operation.
  SyncOperation pending(const std::string& record) {
    auto ops = get_pending_operations(store.db());
    for (auto& op : *ops) {
      if (op.record_id == record) return op;
    }
    ADD_FAILURE() << "no pending entry for " << record;
    return {};
  }
  // Reads the entry anew for each failure, without pending(), which stops finding it once five
  // failures are counted.
  void fail_push(const std::string& record, int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(increment_retry(store.db(), pending_or_failed(record), "HTTP 400"));
  }
  // Reads the entry whatever its retry count (for failing it past the limit).
  SyncOperation pending_or_failed(const std::string& record) {
    // The record must have an entry, since at(0) throws on an empty result. The retry count and
    // last error are not copied and keep their defaults.
    auto rows = store.rows("SELECT * FROM sync_queue WHERE record_id = '" + record + "'");
    SyncOperation op;
    op.id = rows.at(0)["id"];
    op.created_at = rows.at(0)["created_at"];
    op.payload = rows.at(0)["payload"];
    return op;
  }

  TestStore store;
};

// Five failures take a off the pending list, so only b is counted. Writing a again reuses its row,
// sets the count back to 0 and clears the error, which puts it behind b.
TEST_F(SyncQueue, RewriteKeepsIdResetsRetriesAndMovesToTheEnd) {
  const auto first = write("a", {{"v", 1}});
  write("b", {{"v", 1}});
  fail_push("a", 5);
  EXPECT_EQ(*get_pending_count(store.db()), 1u);

  // The keys are given as v, id and expected back as id, v: the stored payload has them sorted.
  const auto again = write("a", Json{{"v", 2}, {"id", "a"}});
  EXPECT_EQ(again, first);  // the entry's own id, also on the rewrite
  auto rows = store.rows("SELECT * FROM sync_queue WHERE record_id = 'a'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["payload"], R"({"id":"a","v":2})");
  EXPECT_EQ(rows[0]["retry_count"], 0);
  EXPECT_TRUE(rows[0]["last_error"].is_null());

  auto ops = get_pending_operations(store.db());
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_EQ((*ops)[0].record_id, "b");
  EXPECT_EQ((*ops)[1].record_id, "a");
}

// The limit is five. After 4 failures the entry is still pending; the fifth takes it off that
// list, but the details show it until clear_failed deletes it.
TEST_F(SyncQueue, RetryLimitSeparatesPendingFromFailed) {
  write("a", {{"v", 1}});
  fail_push("a", 4);
  EXPECT_EQ(*get_pending_count(store.db()), 1u);
  EXPECT_EQ(pending("a").retry_count, 4);
  EXPECT_EQ(pending("a").last_error, "HTTP 400");

  fail_push("a", 1);
  EXPECT_EQ(*get_pending_count(store.db()), 0u);
  EXPECT_TRUE(get_pending_operations(store.db())->empty());
  auto details = get_queue_details(store.db());
  ASSERT_EQ(details->size(), 1u);
  EXPECT_EQ((*details)[0].retry_count, 5);

  log::CaptureSink logs;
  auto cleared = clear_failed(store.db());
  EXPECT_EQ(*cleared, 1u);
  EXPECT_TRUE(get_queue_details(store.db())->empty());
}

TEST_F(SyncQueue, EmptyQueue) {
  EXPECT_EQ(*get_pending_count(store.db()), 0u);
  EXPECT_TRUE(get_pending_operations(store.db())->empty());
  EXPECT_TRUE(get_queue_details(store.db())->empty());
  EXPECT_EQ(*clear_failed(store.db()), 0u);
}

TEST_F(SyncQueue, MarkSyncedFinishesEntryAndRow) {
  // Row d exists although its delete gets queued, so a change to it by mark_synced would show.
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('a', 'u', 'n', 't', 't', 'pending');"
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('d', 'u', 'n', 't', 't', 'pending');");
  write("a", {{"id", "a"}});
  write("gone", {{"id", "gone"}});
  ASSERT_TRUE(queue_write(store.db(), "boards", "d", "delete", Json{{"id", "d"}}));

  log::CaptureSink logs;
  ASSERT_TRUE(mark_synced(store.db(), pending("a")));
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'a'"), "synced");
  EXPECT_NE(store.text("SELECT synced_at FROM boards WHERE id = 'a'"), "NULL");
  EXPECT_TRUE(logs.contains("Marked boards/a as synced"));

  ASSERT_TRUE(mark_synced(store.db(), pending("gone")));  // its row does not exist
  EXPECT_FALSE(logs.contains("Marked boards/gone"));

  ASSERT_TRUE(mark_synced(store.db(), pending("d")));  // a delete touches no record table
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'd'"), "pending");

  EXPECT_TRUE(get_queue_details(store.db())->empty());

  SyncOperation unknown;
  unknown.id = 999;
  EXPECT_TRUE(mark_synced(store.db(), unknown).ok());
  EXPECT_TRUE(logs.contains("Sync operation 999 already processed, skipping"));
}

// Regression: an edit written while its older version was being pushed was
// marked synced and dropped, so the newer change never reached the backend.
TEST_F(SyncQueue, EntryRewrittenDuringItsPushStaysPending) {
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('a', 'u', 'n', 't', 't', 'pending')");
  write("a", {{"name", "old"}});
  // A copy of the entry as the push read it. The write below changes the stored entry, and the two
  // no longer agree.
  const SyncOperation pushed = pending("a");
  write("a", {{"name", "new"}});  // the user edits while the push runs

  ASSERT_TRUE(mark_synced(store.db(), pushed));
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'a'"), "pending");
  EXPECT_EQ(pending("a").payload, R"({"name":"new"})");

  // This failure belongs to the old version too, so the new one keeps a count of 0 and no error
  // text.
  ASSERT_TRUE(increment_retry(store.db(), pushed, "HTTP 400"));
  EXPECT_EQ(pending("a").retry_count, 0);
  EXPECT_FALSE(pending("a").last_error.has_value());
}

TEST_F(SyncQueue, UnreadableRowsAreSkipped) {
  write("a", {{"v", 1}});
  // A fractional retry count is below the limit, so both lists select the
  // row, and neither can read it.
  store.exec(
      "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at, retry_count)"
      " VALUES ('upsert', 'boards', 'bad', '{}', 't', 2.5)");
  write("c", {{"v", 1}});
  auto details = get_queue_details(store.db());
  // Rows a and c are left: the bad row between them is dropped without failing the call.
  ASSERT_EQ(details->size(), 2u);
  EXPECT_EQ(get_pending_operations(store.db())->size(), 2u);
}

TEST_F(SyncQueue, PoisonedLockFailsEveryFunction) {
  try {
    // The exception leaves the block while the lock is held, and that poisons it for the calls
    // below.
    auto lock = store.db().lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(queue_write(store.db(), "boards", "a", "upsert", Json::object()).error(), poisoned);
  EXPECT_EQ(get_pending_count(store.db()).error(), poisoned);
  EXPECT_EQ(get_pending_operations(store.db()).error(), poisoned);
  EXPECT_EQ(mark_synced(store.db(), SyncOperation{}).error(), poisoned);
}

}  // namespace
}  // namespace kolvex
