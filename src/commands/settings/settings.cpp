/*
 * Keeps one on/off setting as text in a key/value table, and empties the application's tables on a
 * reset. The `settings` table may not exist yet: writing the setting creates it, while reading and
 * resetting look for it first. Failures come back as a Result with a message naming the step.
 */
#include "commands/settings/settings.hpp"

#include "support/log.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::commands::settings";

// A check that itself fails also answers false, so callers treat it like a missing table. Runs on
// the caller's connection, under the lock the caller holds.
bool settings_table_exists(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='settings'");
  if (!stmt || !stmt->step_row()) return false;
  auto exists = stmt->get_int64(0);
  return exists && *exists != 0;
}

}  // namespace

Result<bool> get_sync_enabled(Database& db) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto& conn = lock->conn();
  // Asked first because SQLite refuses to prepare a SELECT on a table that does not exist.
  if (!settings_table_exists(conn)) return false;
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = 'sync_enabled'");
  if (!stmt) return fail("Failed to get sync_enabled: " + stmt.error());
  auto row = stmt->step();
  if (!row) return fail("Failed to get sync_enabled: " + row.error());
  if (!*row) return false;
  auto value = stmt->get_text(0);
  if (!value) return fail("Failed to get sync_enabled: " + value.error());
  return *value == "true";
}

Result<void> set_sync_enabled(Database& db, bool enabled) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto& conn = lock->conn();
  if (auto r =
          conn.exec_batch("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
      !r) {
    return fail("Failed to create settings table: " + r.error());
  }
  // The primary key on `key` makes this overwrite the earlier row instead of adding a second one.
  auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_enabled', ?1)",
                        {std::string(enabled ? "true" : "false")});
  if (!r) return fail("Failed to set sync_enabled: " + r.error());
  log::info(kTarget, "Sync enabled set to {}", enabled);
  return {};
}

Result<void> clear_all_data(Database& db) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto& conn = lock->conn();
  // All or nothing: a reset that fails part-way must not leave, say, the
  // records without their queue or the other way round.
  auto tx = Transaction::begin(conn);
  if (!tx) return fail("Failed to clear data: " + tx.error());
  // Kept by hand: a table added to the schema but not here keeps its rows through a reset.
  static constexpr std::string_view kTables[] = {
      "boards",        "board_items",    "read_items", "custom_feeds",  "muted_sources",
      "muted_phrases", "source_filters", "sync_queue", "sync_metadata", "move_handed_back",
      "move_copies",   "feed_cache",     "settings"};
  for (auto table : kTables) {
    // `settings` exists only once the sync setting was written.
    if (table == "settings" && !settings_table_exists(conn)) continue;
    // A table name cannot be bound as a parameter, so it is joined in from the fixed list above.
    // An error returns before the commit, so one failing table stops the whole reset.
    if (auto r = conn.execute("DELETE FROM " + std::string(table)); !r) {
      return fail("Failed to clear " + std::string(table) + ": " + r.error());
    }
  }
  // Success is logged only after the commit, when the deletions have taken effect.
  if (auto c = tx->commit(); !c) return fail("Failed to clear data: " + c.error());
  log::info(kTarget, "All data cleared");
  return {};
}

void register_settings_commands(CommandTable& table) {
  table.add(sync_command("get_sync_enabled", get_sync_enabled));
  table.add(sync_command("set_sync_enabled", {"enabled"}, set_sync_enabled));
  table.add(sync_command("clear_all_data", clear_all_data));
}

}  // namespace kolvex
