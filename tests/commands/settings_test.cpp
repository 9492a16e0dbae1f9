#include "commands/settings/settings.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/test_store.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

const std::string kHasSettings = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings'";

TEST(SettingsCommands, SyncEnabledDefaultsToFalseWithoutCreatingTheTable) {
  TestStore store;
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
  EXPECT_EQ(store.texts("SELECT key || '=' || value FROM settings"),
            std::vector<std::string>{"sync_enabled=false"});
  EXPECT_TRUE(logs.contains("Sync enabled set to true"));
  EXPECT_TRUE(logs.contains("Sync enabled set to false"));
}

TEST(SettingsCommands, OnlyTheExactTextTrueReadsTrue) {
  TestStore store;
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
  auto first = queue_write(store.db(), "boards", "b", "upsert", Json::object());

  log::CaptureSink logs;
  ASSERT_TRUE(clear_all_data(store.db())) << "no settings table";
  EXPECT_TRUE(logs.contains("All data cleared"));
  for (const char* table : {"boards", "read_items", "sync_queue", "sync_metadata", "feed_cache"}) {
    EXPECT_EQ(store.text(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  EXPECT_EQ(store.text(kHasSettings), "0");

  ASSERT_TRUE(set_sync_enabled(store.db(), true));
  ASSERT_TRUE(clear_all_data(store.db()));
  EXPECT_FALSE(*get_sync_enabled(store.db()));
  EXPECT_EQ(store.text(kHasSettings), "1");  // emptied, never dropped

  auto next = queue_write(store.db(), "boards", "b", "upsert", Json::object());
  EXPECT_GT(*next, *first);  // queue ids continue
}

TEST(SettingsCommands, ResetReportsTheTableThatFailed) {
  TestStore store;
  store.exec(
      "CREATE TRIGGER keep BEFORE DELETE ON read_items BEGIN SELECT RAISE(ABORT, 'locked row'); END;"
      "INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r', 'u', 'i', 't');");
  auto r = clear_all_data(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to clear read_items: locked row");
}

}  // namespace
}  // namespace kolvex
