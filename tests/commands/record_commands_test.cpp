/*
 * Checks db_set, db_get and db_delete against a real store, looking at both the stored row and the
 * sync_queue entry that a write leaves behind. Tests mostly write and read through the fixture's
 * helpers, and fall back on raw SQL for states the commands do not produce themselves, such as a
 * NULL deleted_at, an already synced row or a trigger that aborts. GoogleTest builds a new fixture
 * for each test, so no rows, triggers or poisoned lock carry over to the next. Error texts are
 * mostly compared in full, so rewording one in the commands breaks these tests.
 */
#include "commands/sync_commands/record_commands.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/test_store.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

constexpr const char* kUser = "local-user";

class RecordCommands : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper only. After a failed write the calling test is marked
  // failed but still runs on, so later mismatches may just follow from the first one.
  void set(const std::string& table, const char* data, const std::string& user = kUser) {
    auto r = db_set(store.db(), table, Json::parse(data), user);
    ASSERT_TRUE(r.ok()) << data << ": " << r.error();
  }
  // Without a key the result is an array of rows; with a key it is one object, or null when
  // nothing matches. EXPECT is used because ASSERT needs a void function. An error also gives
  // null, but the test has already been marked failed by then.
  Json get(const std::string& table, std::optional<std::string> key = std::nullopt,
           const std::string& user = kUser) {
    auto r = db_get(store.db(), table, key, user);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }
  // Ordering by id puts the oldest entry first, so index 0 is stable between two calls.
  std::vector<Json> queue() { return store.rows("SELECT * FROM sync_queue ORDER BY id"); }
  void poison() {
    try {
      // The lock has to live inside the try block: the exception destroys it while the stack
      // unwinds, and that is what marks the store as poisoned.
      auto lock = store.db().lock();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }

  TestStore store;
};

TEST_F(RecordCommands, BoardRoundTripWithDefaults) {
  set("boards", R"({"id":"b1","created_at":"2025-01-01T00:00:00+00:00"})");
  auto rows = get("boards");
  ASSERT_EQ(rows.size(), 1u);
  const Json& b = rows[0];
  EXPECT_EQ(b["name"], "Untitled");
  EXPECT_EQ(b["is_default"], 0);
  EXPECT_EQ(b["position"], 0);
  // A live row written by db_set holds an empty string here, not NULL. Reads have to accept both
  // forms as live.
  EXPECT_EQ(b["deleted_at"], "");
  EXPECT_EQ(b["sync_status"], "pending");
  EXPECT_TRUE(b["synced_at"].is_null());
  EXPECT_EQ(b["user_id"], kUser);
  EXPECT_EQ(get("boards", "b1"), b);
}

TEST_F(RecordCommands, ReadsAreScopedToTheUserAndLiveRows) {
  EXPECT_EQ(get("boards"), Json::array());
  set("boards", R"({"id":"mine","name":"A"})");
  set("boards", R"({"id":"theirs","name":"B"})", "other-user");
  set("boards", R"({"id":"gone","name":"C","deleted_at":"2025-01-01T00:00:00+00:00"})");
  // Raw SQL is needed to get a NULL deleted_at, since db_set stores an empty string. Rows like
  // this exist in files whose deleted_at column was added later.
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, deleted_at) VALUES ('old', "
      "'local-user', 'D', 't', 't', NULL)");

  std::vector<std::string> ids;
  for (const auto& row : get("boards")) ids.push_back(row["id"]);
  // The test promises nothing about the order of rows, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"mine", "old"}));
  // Another user's row reads as null without an error, exactly like a row that does not exist.
  EXPECT_TRUE(get("boards", "theirs").is_null());
  EXPECT_TRUE(get("boards", "gone").is_null());
}

// The user argument makes no difference for this table: user-b overwrites the value of user-a, and
// "anyone" reads it. Three writes to two distinct keys therefore leave two rows.
TEST_F(RecordCommands, SyncMetadataIsOneKeySpaceAndNeverQueued) {
  set("sync_metadata", R"({"key":"user_preferences","value":"{\"theme\":\"dark\"}"})", "user-a");
  set("sync_metadata", R"({"key":"user_preferences","value":"v2"})", "user-b");
  set("sync_metadata", R"({"key":"last_sync_user-a","value":"t"})", "user-a");
  EXPECT_EQ(get("sync_metadata", "user_preferences", "anyone"),
            Json::parse(R"({"key":"user_preferences","value":"v2"})"));
  EXPECT_TRUE(get("sync_metadata", "missing").is_null());
  EXPECT_EQ(get("sync_metadata").size(), 2u);
  EXPECT_TRUE(queue().empty());
}

TEST_F(RecordCommands, Rejections) {
  // The cases also pin the order of checks. feed_cache without an id fails on the id, and with one
  // fails as unsupported, so the id is looked at first. A 'value' of the wrong type, here 5, gets
  // the same message as a missing one.
  struct Case {
    const char* table;
    const char* data;
    const char* error;
  } cases[] = {
      {"sync_queue", R"({"id":"x"})", "Invalid table name: sync_queue"},
      {"settings", R"({"id":"x"})", "Invalid table name: settings"},
      {"sync_metadata", R"({"value":"v"})", "sync_metadata must have a 'key' field"},
      {"sync_metadata", R"({"key":"k","value":5})", "sync_metadata must have a 'value' field"},
      {"boards", R"([{"id":"x"}])", "Data must have an 'id' field"},
      {"boards", R"({"id":7})", "Data must have an 'id' field"},
      {"feed_cache", R"({"name":"x"})", "Data must have an 'id' field"},
      {"feed_cache", R"({"id":"x"})", "Unsupported table: feed_cache"},
      {"custom_feeds", R"({"id":"c","name":"n"})", "Missing url"},
  };
  for (const auto& c : cases) {
    auto r = db_set(store.db(), c.table, Json::parse(c.data), kUser);
    ASSERT_FALSE(r.ok()) << c.table << " " << c.data;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(db_get(store.db(), "sync_queue", std::nullopt, kUser).error(), "Invalid table name: sync_queue");
  EXPECT_EQ(db_delete(store.db(), "settings", "k", kUser).error(), "Invalid table name: settings");
  EXPECT_FALSE(db_get(store.db(), "feed_cache", std::nullopt, kUser).ok());
  // sync_metadata passes the name check here, unlike settings above. The error mentions deleted_at
  // instead.
  EXPECT_NE(db_delete(store.db(), "sync_metadata", "k", kUser).error().find("deleted_at"), std::string::npos);
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(store.rows("SELECT * FROM custom_feeds").empty());
}

TEST_F(RecordCommands, WritesQueueTheDataAsSentAndRewritesKeepOneEntry) {
  set("read_items", R"({"item_id":"x","id":"r1","extra":{"b":1,"a":2}})");
  auto q = queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["operation"], "upsert");
  EXPECT_EQ(q[0]["table_name"], "read_items");
  EXPECT_EQ(q[0]["record_id"], "r1");
  // The payload is the data as the caller sent it, nested object included, with no defaults filled
  // in. Keys come out sorted at both levels: "b","a" was sent and "a","b" is stored.
  EXPECT_EQ(q[0]["payload"], R"({"extra":{"a":2,"b":1},"id":"r1","item_id":"x"})");

  set("read_items", R"({"id":"r1","item_id":"y"})");
  auto again = queue();
  ASSERT_EQ(again.size(), 1u);
  // The same id shows that the waiting entry was changed in place, not dropped and added again, so
  // it keeps its position in the queue.
  EXPECT_EQ(again[0]["id"], q[0]["id"]);
  EXPECT_EQ(again[0]["payload"], R"({"id":"r1","item_id":"y"})");
}

TEST_F(RecordCommands, UnchangedSyncedRowIsNotQueuedButBecomesPending) {
  // Inserted directly because db_set would leave the row pending and queued, while this case needs
  // one that is already synced.
  store.exec(
      "INSERT INTO boards (id, user_id, name, is_default, created_at, updated_at, sync_status, synced_at, "
      "position)"
      " VALUES ('b', 'local-user', 'A', 1, 't', 't', 'synced', 't', 2)");
  log::CaptureSink logs;
  set("boards", R"({"id":"b","name":"A","is_default":true,"position":2})");
  // The data sends is_default as true where the row stores 1, and leaves out the timestamps.
  // Neither counts as a change, so nothing is queued, yet the row is still rewritten as pending
  // with no synced_at.
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(logs.contains("Skipping queue for boards/b - unchanged synced record"));
  auto row = get("boards", "b");
  EXPECT_EQ(row["sync_status"], "pending");
  EXPECT_TRUE(row["synced_at"].is_null());
}

TEST_F(RecordCommands, UniqueKeysAndMissingBoards) {
  set("read_items", R"({"id":"r1","item_id":"x"})");
  set("read_items", R"({"id":"r2","item_id":"x"})");
  auto rows = get("read_items");
  ASSERT_EQ(rows.size(), 1u);
  // Both writes have the same user and item_id, a pair that must be unique in read_items. The
  // second one takes the place of r1 instead of failing.
  EXPECT_EQ(rows[0]["id"], "r2");

  set("board_items", R"({"id":"i","board_id":"no-such-board","item_id":"x","item_data":{"title":"T"}})");
  // The board does not have to exist for its item to be saved. item_data is sent as an object but
  // stored as text, so it reads back as a JSON string that the reader must parse.
  EXPECT_EQ(get("board_items", "i")["item_data"], R"({"title":"T"})");
}

TEST_F(RecordCommands, DeleteMarksQueuesTheRowAndHidesIt) {
  set("boards", R"({"id":"b","name":"A"})");
  ASSERT_TRUE(db_delete(store.db(), "boards", "b", kUser));
  EXPECT_TRUE(get("boards", "b").is_null());
  // A delete only marks the row. It is still in the table, but raw SQL is needed to see it because
  // db_get hides it.
  auto row = store.rows("SELECT * FROM boards WHERE id = 'b'").at(0);
  EXPECT_EQ(row["sync_status"], "pending");
  EXPECT_NE(row["deleted_at"], "");

  auto q = queue();
  ASSERT_EQ(q.size(), 1u);
  // For a delete the payload is the whole row as it stands after marking, not the data once sent
  // to db_set. It takes over the entry that the earlier write had queued.
  EXPECT_EQ(Json::parse(q[0]["payload"].get<std::string>()), row);

  // Deleting a row that is already marked succeeds again and refreshes the payload of its single
  // entry.
  ASSERT_TRUE(db_delete(store.db(), "boards", "b", kUser));
  auto again = queue();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0]["payload"], q[0]["payload"]);

  // An unknown key and a key owned by another user give the same error, and neither adds to the
  // queue.
  for (auto [key, user] : {std::pair{"nope", kUser}, std::pair{"b", "other-user"}}) {
    auto r = db_delete(store.db(), "boards", key, user);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Query returned no rows");
  }
  EXPECT_EQ(queue().size(), 1u);
}

// Regression: the row and its queue entry were separate writes, so a failing
// queue write left a pending row that no push would ever carry.
TEST_F(RecordCommands, RowAndQueueEntryAreWrittenTogetherOrNotAtAll) {
  set("boards", R"({"id":"kept","name":"A"})");
  // Two triggers are needed because a queue write may insert a new entry or update a waiting one.
  // "kept" is stored before they exist, so it already has an entry when it is deleted below.
  store.exec(
      "CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue is full'); "
      "END;"
      "CREATE TRIGGER refuse_queue_update BEFORE UPDATE ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue is "
      "full'); END;");

  auto written = db_set(store.db(), "boards", Json::parse(R"({"id":"new","name":"B"})"), kUser);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "queue is full");
  EXPECT_TRUE(store.rows("SELECT * FROM boards WHERE id = 'new'").empty());

  auto deleted = db_delete(store.db(), "boards", "kept", kUser);
  ASSERT_FALSE(deleted.ok());
  // ifnull turns NULL into the word NULL, so the expected empty text can only mean that the
  // original value survived the failed delete.
  EXPECT_EQ(store.text("SELECT ifnull(deleted_at, 'NULL') FROM boards WHERE id = 'kept'"), "");
  // The store is still usable: no transaction was left open.
  store.exec("DROP TRIGGER refuse_queue; DROP TRIGGER refuse_queue_update;");
  set("boards", R"({"id":"new","name":"B"})");
}

TEST_F(RecordCommands, InsertFailureIsLoggedAndLeavesNothing) {
  // Here the row's own insert is refused, so the failure comes before there is anything to queue.
  store.exec(
      "CREATE TRIGGER refuse_boards BEFORE INSERT ON boards BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  log::CaptureSink logs;
  auto r = db_set(store.db(), "boards", Json::parse(R"({"id":"b"})"), kUser);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk says no");
  EXPECT_TRUE(logs.contains("[db_set] Execute error for table=boards: disk says no"));
  EXPECT_TRUE(queue().empty());
}

// Regression: a read that failed part way answered the rows before the
// failure as the whole table, and the page wrote that short list back.
TEST_F(RecordCommands, GetFailsInsteadOfAnsweringAShortList) {
  // The view gives one good row, abs(1), and then fails: the smallest 64-bit integer has no
  // positive counterpart, so SQLite raises an integer overflow in the middle of the read. user_id
  // and deleted_at are there so that both rows pass the filter of db_get.
  store.exec(
      "DROP TABLE muted_phrases;"
      "CREATE VIEW muted_phrases AS SELECT 'local-user' AS user_id, NULL AS deleted_at, abs(v) AS n"
      " FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775807 - 1);");
  auto r = db_get(store.db(), "muted_phrases", std::nullopt, kUser);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("integer overflow"), std::string::npos);
}

TEST_F(RecordCommands, PoisonedLock) {
  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  // db_get locks before it checks the name; db_set and db_delete check first.
  EXPECT_EQ(db_get(store.db(), "nope", std::nullopt, kUser).error(), poisoned);
  EXPECT_EQ(db_set(store.db(), "nope", Json::object(), kUser).error(), "Invalid table name: nope");
  // Table name and data are both valid here, which leaves the lock as the only thing that can
  // fail.
  EXPECT_EQ(db_set(store.db(), "boards", Json::parse(R"({"id":"b"})"), kUser).error(), poisoned);
  EXPECT_EQ(db_delete(store.db(), "boards", "b", kUser).error(), poisoned);
}

}  // namespace
}  // namespace kolvex
