/*
 * Checks the sync switch and the full reset, which share one optional table: settings does not
 * exist until the switch is first written, and both commands must cope without it. The reset tests
 * fill several tables, clear them and count what is left, once with success and once with a
 * trigger that forces a failure. The last test runs a sign-in move on a second thread to show that
 * the switch can still be read and written meanwhile.
 */
#include "commands/settings/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/sync_commands/migration.hpp"
#include "support/log.hpp"
#include "support/test_store.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

// Gives "1" when the table exists and "0" when it does not, read as text through TestStore.
const std::string kHasSettings = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings'";

TEST(SettingsCommands, SyncEnabledDefaultsToFalseWithoutCreatingTheTable) {
  TestStore store;
  // The star unwraps the result: reading without a table is a success with the value false, not an
  // error.
  EXPECT_FALSE(*get_sync_enabled(store.db()));
  EXPECT_EQ(store.text(kHasSettings), "0");
}

TEST(SettingsCommands, SetThenGet) {
  TestStore store;
  log::CaptureSink logs;
  ASSERT_TRUE(set_sync_enabled(store.db(), true));
  EXPECT_TRUE(*get_sync_enabled(store.db()));
  ASSERT_TRUE(set_sync_enabled(store.db(), false));
  EXPECT_FALSE(*get_sync_enabled(store.db()));
  // One row after two writes: the second replaces the value under the same key.
  EXPECT_EQ(store.texts("SELECT key || '=' || value FROM settings"),
            std::vector<std::string>{"sync_enabled=false"});
  EXPECT_TRUE(logs.contains("Sync enabled set to true"));
  EXPECT_TRUE(logs.contains("Sync enabled set to false"));
}

TEST(SettingsCommands, OnlyTheExactTextTrueReadsTrue) {
  TestStore store;
  // The UPDATE in the loop needs a row to change; without this first write it would match nothing
  // and each read would give the default.
  ASSERT_TRUE(set_sync_enabled(store.db(), false));
  for (auto [stored, expected] : {std::pair{"true", true}, {"TRUE", false}, {"1", false}, {"true ", false}}) {
    store.exec(std::string("UPDATE settings SET value = '") + stored + "'");
    EXPECT_EQ(*get_sync_enabled(store.db()), expected) << stored;
  }
}

// Regression: on a store where the setting was never written, the reset
// emptied every table and then reported failure for the missing `settings`.
TEST(SettingsCommands, ResetEmptiesEverythingAndSucceedsWithoutSettingsTable) {
  TestStore store;
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', 'u', 'n', 't', 't');"
      "INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r', 'other', 'i', 't');"
      "INSERT INTO sync_metadata (key, value) VALUES ('user_preferences', '{}');"
      "INSERT INTO feed_cache (id, category, cache_key, response_json, fetched_at, expires_at)"
      " VALUES ('f', 'c', 'k', '{}', 't', 't');");
  // This id is kept to compare with the one handed out after the reset.
  auto first = queue_write(store.db(), "boards", "b", "upsert", Json::object());

  log::CaptureSink logs;
  ASSERT_TRUE(clear_all_data(store.db())) << "no settings table";
  EXPECT_TRUE(logs.contains("All data cleared"));
  // The boards and read_items rows belong to different users, "u" and "other", so the reset is not
  // limited to one account.
  for (const char* table : {"boards", "read_items", "sync_queue", "sync_metadata", "feed_cache"}) {
    EXPECT_EQ(store.text(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  EXPECT_EQ(store.text(kHasSettings), "0");

  ASSERT_TRUE(set_sync_enabled(store.db(), true));
  ASSERT_TRUE(clear_all_data(store.db()));
  EXPECT_FALSE(*get_sync_enabled(store.db()));
  EXPECT_EQ(store.text(kHasSettings), "1");  // emptied, never dropped

  auto next = queue_write(store.db(), "boards", "b", "upsert", Json::object());
  // Numbering must not restart once the queue is empty, or a new entry could carry the id of an
  // old one.
  EXPECT_GT(*next, *first);  // queue ids continue
}

TEST(SettingsCommands, ResetReportsTheTableThatFailedAndClearsNothing) {
  TestStore store;
  // SQLite fires this trigger once per deleted row, so read_items needs a row of its own for the
  // delete to fail.
  store.exec(
      "CREATE TRIGGER keep BEFORE DELETE ON read_items BEGIN SELECT RAISE(ABORT, 'locked row'); END;"
      "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', 'u', 'n', 't', 't');"
      "INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r', 'u', 'i', 't');");
  ASSERT_TRUE(queue_write(store.db(), "boards", "b", "upsert", Json::object()));
  auto r = clear_all_data(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to clear read_items: locked row");
  // The tables before the failing one keep their rows, the queue its entry.
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM boards"), "1");
  // The queue entry has to survive together with the board, otherwise the board would remain
  // without the change waiting to be pushed.
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM sync_queue"), "1");
}

// The setting commands run on the window's thread: a long account move must
// hand them the store between its steps instead of making them wait for all
// of it.
TEST(SettingsCommands, AnswerWhileASignInMoveRuns) {
  TestStore store;
  // The recursive query makes 20000 boards, b1 to b20000, so that the move lasts long enough to be
  // caught halfway.
  store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) "
      "SELECT 'b' || i, 'local-user', 'Board ' || i, 't', 't', 'pending' FROM n;");
  log::CaptureSink logs;
  std::atomic<bool> done = false;
  std::thread move([&] {
    EXPECT_TRUE(migrate_local_user(store.db(), "abcd1234-0000-4000-8000-000000000000").ok());
    done = true;
  });
  // Waits until the move has counted its boards and is under way. The check on done ends the loop
  // if the move finishes or fails without that log line.
  while (!logs.contains("Found 20000 records in boards for local-user") && !done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(set_sync_enabled(store.db(), true));
  ASSERT_TRUE(*get_sync_enabled(store.db()));
  // If done is still false after a write and a read, both got the lock between two steps of the
  // move.
  EXPECT_FALSE(done) << "the setting waited for the whole move";
  move.join();
}

}  // namespace
}  // namespace kolvex
