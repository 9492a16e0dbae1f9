#include "commands/sync_commands/migration.hpp"

#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/record_codec.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "support/log.hpp"
#include "support/siphash.hpp"
#include "support/time.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
constexpr std::string_view kLocalUser = "local-user";

// --- reading row members --------------------------------------------------

std::optional<std::string> str(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::string str_or(const Json& row, const char* key, std::string_view fallback) {
  auto s = str(row, key);
  return s ? *s : std::string(fallback);
}
std::optional<std::int64_t> integer(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}
// A string unchanged, any other present value as its compact JSON text.
std::string text_or(const Json& row, const char* key, std::string_view missing) {
  if (!row.is_object()) return std::string(missing);
  auto it = row.find(key);
  if (it == row.end()) return std::string(missing);
  return value_to_text(*it);
}

std::int64_t count_rows(Connection& conn, std::string_view table, std::string_view user) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE user_id = ?");
  if (!stmt || !stmt->bind_all({std::string(user)}) || !stmt->step_row() ||
      stmt->column_type(0) != SqlType::Integer)
    return 0;
  return stmt->column_int64(0);
}

bool exists(Connection& conn, const std::string& sql, std::initializer_list<SqlValue> values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return false;
  auto r = row_exists(*stmt, std::span<const SqlValue>(values.begin(), values.size()));
  return r.ok() && *r;
}

std::vector<Json> live_rows(Connection& conn, std::string_view table, std::string_view user, Result<void>& error,
                            const char* warn_prefix, bool& prepared) {
  prepared = false;
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table) +
                           " WHERE user_id = ? AND (deleted_at IS NULL OR deleted_at = '')");
  if (!stmt) {
    log::warn(kTarget, "{}Failed to prepare query for {}: {}", warn_prefix, table, stmt.error());
    return {};
  }
  prepared = true;
  if (auto b = stmt->bind_all({std::string(user)}); !b) {
    error = std::move(b);
    return {};
  }
  return query_rows_as_json(*stmt);
}

// Removes every queue entry whose payload names exactly this user. Matching
// the parsed member (not text patterns) leaves users whose ids merely begin
// alike, or contain LIKE wildcards, untouched.
Result<std::int64_t> delete_queue_entries_of(Connection& conn, std::string_view user) {
  return conn.execute(
      "DELETE FROM sync_queue WHERE CASE WHEN json_valid(payload) THEN json_extract(payload, '$.user_id') END = ?",
      {std::string(user)});
}

void log_counts(Connection& conn, std::string_view user_id) {
  for (std::string_view table : kRecordTables) {
    auto local = count_rows(conn, table, kLocalUser);
    auto mine = count_rows(conn, table, user_id);
    if (local > 0 || mine > 0) log::info(kTarget, "  {}: local-user={}, auth-user={}", table, local, mine);
  }
}

enum class IdKind { Record, BoardRef };

std::string apply_id_rule(const std::string& id, std::string_view prefix, IdKind kind) {
  const bool record = kind == IdKind::Record;
  if (id == "read-later") {
    log::info(kTarget, "Preserving canonical {}: {}", record ? "ID" : "board_id", id);
    return id;
  }
  if (id.starts_with(prefix)) {
    log::info(kTarget, "{} already has user prefix, preserving: {}", record ? "ID" : "board_id", id);
    return id;
  }
  std::string renamed = std::string(prefix) + "-" + id;
  log::info(kTarget, "{}: {} -> {}", record ? "Generating new ID" : "Transforming board_id", id, renamed);
  return renamed;
}

bool hex_or_dash(std::string_view id) {
  for (char c : id)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The queue entry of a migrated copy. A clash with an older entry of the
// same record starts it afresh, so an entry that had failed before is pushed.
void queue_copy(Connection& conn, std::string_view table, std::string_view id, const Json& payload,
                const std::string& now) {
  // A failed queue write leaves the copy pending; requeue picks it up later.
  (void)conn.execute(
      "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at)\n"
      "                 VALUES ('upsert', ?1, ?2, ?3, ?4)\n"
      "                 ON CONFLICT(table_name, record_id, operation) DO UPDATE SET payload = excluded.payload, "
      "created_at = excluded.created_at, retry_count = 0, last_error = NULL",
      {std::string(table), std::string(id), dump_compact(payload), now});
}

// --- the local-user writer of the sign-out migration ------------------------

enum class Origin { Cloud, Local };

Result<void> write_local_user_row(Connection& conn, std::string_view table, const Json& row, const std::string& id,
                                  Origin origin) {
  const std::string now = now_rfc3339();
  const std::string user(kLocalUser);
  auto run = [&](const char* sql, std::initializer_list<SqlValue> values) -> Result<void> {
    auto r = conn.execute(sql, values);
    if (!r) return std::move(r).take_error();
    return {};
  };
  if (table == "boards") {
    std::int64_t is_default = 0;
    if (origin == Origin::Cloud) {
      auto it = row.is_object() ? row.find("is_default") : row.end();
      is_default = row.is_object() && it != row.end() && it->is_boolean() && it->get<bool>() ? 1 : 0;
    } else {
      is_default = integer(row, "is_default").value_or(0);
    }
    return run("INSERT OR REPLACE INTO boards (id, user_id, name, is_default, position, created_at, updated_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
               {id, user, str_or(row, "name", "Untitled"), is_default, integer(row, "position").value_or(0),
                str_or(row, "created_at", now), now});
  }
  if (table == "board_items")
    return run("INSERT OR REPLACE INTO board_items (id, user_id, board_id, item_id, item_data, saved_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
               {id, user, str_or(row, "board_id", ""), str_or(row, "item_id", ""), text_or(row, "item_data", "{}"),
                str_or(row, "saved_at", now)});
  if (table == "read_items")
    return run("INSERT OR REPLACE INTO read_items (id, user_id, item_id, read_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, 'pending')",
               {id, user, str_or(row, "item_id", ""), str_or(row, "read_at", now)});
  if (table == "custom_feeds")
    return run("INSERT OR REPLACE INTO custom_feeds (id, user_id, name, url, category, position, added_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
               {id, user, str_or(row, "name", "Untitled"), str_or(row, "url", ""), str_or(row, "category", "music"),
                integer(row, "position").value_or(0), str_or(row, "added_at", now)});
  if (table == "muted_sources")
    return run("INSERT OR REPLACE INTO muted_sources (id, user_id, source_name, category, muted_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, 'pending')",
               {id, user, str_or(row, "source_name", ""), str_or(row, "category", ""), str_or(row, "muted_at", now)});
  if (table == "muted_phrases")
    return run("INSERT OR REPLACE INTO muted_phrases (id, user_id, phrase, category, muted_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, 'pending')",
               {id, user, str_or(row, "phrase", ""), str_or(row, "category", ""), str_or(row, "muted_at", now)});
  if (table == "source_filters") {
    // Text that already holds a list is kept as it is, never encoded twice.
    std::string sources = "[]";
    if (row.is_object() && row.contains("sources")) {
      const Json& v = row["sources"];
      sources = v.is_string() && (origin == Origin::Local || Json::parse(v.get<std::string>(), nullptr, false).is_array())
                    ? v.get<std::string>()
                    : dump_compact(v);
    }
    return run("INSERT OR REPLACE INTO source_filters (id, user_id, category, mode, sources, updated_at, sync_status)\n"
               "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
               {id, user, str_or(row, "category", ""), str_or(row, "mode", "all"), sources, now});
  }
  return fail("Unknown table: " + std::string(table));
}

// A local change of the user that has not reached the backend yet.
bool has_unpushed_change(Connection& conn, std::string_view table, const std::string& id, std::string_view user_id) {
  return exists(conn, "SELECT 1 FROM " + std::string(table) + " WHERE id = ? AND user_id = ? AND sync_status = 'pending'",
                {id, std::string(user_id)}) ||
         exists(conn, "SELECT 1 FROM sync_queue WHERE table_name = ? AND record_id = ? AND retry_count < 5",
                {std::string(table), id});
}

}  // namespace

std::string hash_to_hex(std::string_view text) { return hash_hex16(siphash13_text(text)); }

std::string generate_hex_uuid(std::string_view user_id, std::string_view item_id) {
  std::string c = hash_to_hex(user_id) + hash_to_hex(item_id);
  return c.substr(0, 8) + "-" + c.substr(8, 4) + "-" + c.substr(12, 4) + "-" + c.substr(16, 4) + "-" + c.substr(20, 12);
}

std::string user_prefix(std::string_view user_id) {
  std::string out;
  for (char c : user_id)
    if (c != '-') out += c;
  return out.substr(0, std::min<std::size_t>(8, out.size()));
}

Result<void> copy_record_for_user(Connection& conn, std::string_view table, const Json& row, std::string_view new_id,
                                  std::string_view user_id, std::string_view prefix) {
  const std::string now = now_rfc3339();
  const std::string id(new_id), user(user_id);
  Json payload = Json::object();
  payload["id"] = id;
  payload["user_id"] = user;
  std::string record_id = id;
  auto insert = [&](const char* sql, std::initializer_list<SqlValue> values) -> Result<void> {
    auto r = conn.execute(sql, values);
    if (!r) return std::move(r).take_error();
    return {};
  };
  Result<void> written;
  if (table == "boards") {
    auto name = str_or(row, "name", "Untitled");
    auto is_default = integer(row, "is_default").value_or(0);
    auto position = integer(row, "position").value_or(0);
    auto created = str_or(row, "created_at", now);
    written = insert("INSERT INTO boards (id, user_id, name, is_default, position, created_at, updated_at, sync_status)\n"
                     "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
                     {id, user, name, is_default, position, created, now});
    payload.update({{"name", name}, {"is_default", is_default == 1}, {"position", position},
                    {"created_at", created}, {"updated_at", now}});
  } else if (table == "board_items") {
    auto board = apply_id_rule(str_or(row, "board_id", ""), prefix, IdKind::BoardRef);
    auto item = str_or(row, "item_id", "");
    auto data = text_or(row, "item_data", "{}");
    auto saved = str_or(row, "saved_at", now);
    written = insert("INSERT INTO board_items (id, user_id, board_id, item_id, item_data, saved_at, sync_status)\n"
                     "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                     {id, user, board, item, data, saved});
    payload.update({{"board_id", board}, {"item_id", item}, {"item_data", data}, {"saved_at", saved}});
  } else if (table == "read_items") {
    auto item = str_or(row, "item_id", "");
    auto read = str_or(row, "read_at", now);
    if (!hex_or_dash(id)) {
      log::info(kTarget, "Generating hex UUID for read_items (invalid chars in: {})", id);
      record_id = generate_hex_uuid(user_id, item);
    }
    written = insert("INSERT INTO read_items (id, user_id, item_id, read_at, sync_status)\n"
                     "                 VALUES (?1, ?2, ?3, ?4, 'pending')",
                     {record_id, user, item, read});
    payload.update({{"id", record_id}, {"item_id", item}, {"read_at", read}});
  } else if (table == "custom_feeds") {
    auto name = str_or(row, "name", "Untitled");
    auto url = str_or(row, "url", "");
    auto category = str_or(row, "category", "music");
    auto position = integer(row, "position").value_or(0);
    auto added = str_or(row, "added_at", now);
    written = insert("INSERT INTO custom_feeds (id, user_id, name, url, category, position, added_at, sync_status)\n"
                     "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
                     {id, user, name, url, category, position, added});
    payload.update({{"name", name}, {"url", url}, {"category", category}, {"position", position}, {"added_at", added}});
  } else if (table == "muted_sources" || table == "muted_phrases") {
    const bool sources = table == "muted_sources";
    const char* key = sources ? "source_name" : "phrase";
    auto what = str_or(row, key, "");
    auto category = str_or(row, "category", "");
    auto muted = str_or(row, "muted_at", now);
    written = insert(sources ? "INSERT INTO muted_sources (id, user_id, source_name, category, muted_at, sync_status)\n"
                               "                 VALUES (?1, ?2, ?3, ?4, ?5, 'pending')"
                             : "INSERT INTO muted_phrases (id, user_id, phrase, category, muted_at, sync_status)\n"
                               "                 VALUES (?1, ?2, ?3, ?4, ?5, 'pending')",
                     {id, user, what, category, muted});
    payload.update({{key, what}, {"category", category}, {"muted_at", muted}});
  } else if (table == "source_filters") {
    auto category = str_or(row, "category", "");
    auto mode = str_or(row, "mode", "all");
    auto sources = text_or(row, "sources", "[]");
    written = insert("INSERT INTO source_filters (id, user_id, category, mode, sources, updated_at, sync_status)\n"
                     "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                     {id, user, category, mode, sources, now});
    payload.update({{"category", category}, {"mode", mode}, {"sources", sources}, {"updated_at", now}});
  } else {
    return fail("Unknown table: " + std::string(table));
  }
  if (!written) return written;
  queue_copy(conn, table, record_id, payload, now);
  return {};
}

Result<std::uint32_t> migrate_local_user(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  log::info(kTarget, "Migrating data from '{}' to '{}'", kLocalUser, user_id);
  const std::string prefix = user_prefix(user_id);
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();

  log::info(kTarget, "=== Pre-migration record counts ===");
  log_counts(conn, user_id);
  log::info(kTarget, "=================================");

  std::uint32_t migrated = 0;
  for (std::string_view table : kRecordTables) {
    Result<void> error;
    bool prepared = false;
    auto rows = live_rows(conn, table, kLocalUser, error, "", prepared);
    if (!error) return std::move(error).take_error();
    if (!prepared) continue;
    log::info(kTarget, "Found {} records in {} for local-user", rows.size(), table);
    std::uint32_t handled = 0;
    for (const auto& row : rows) {
      auto id = str(row, "id");
      if (!id) continue;
      log::info(kTarget, "Processing {}/{}", table, *id);
      std::string new_id = apply_id_rule(*id, prefix, IdKind::Record);
      if (exists(conn, "SELECT 1 FROM " + std::string(table) + " WHERE id = ?", {new_id})) {
        log::info(kTarget, "Skipping {}/{}: ID already exists", table, new_id);
        ++handled;
        continue;
      }
      if (auto c = copy_record_for_user(conn, table, row, new_id, user_id, prefix); !c) {
        log::warn(kTarget, "Failed to migrate {}/{}: {}", table, *id, c.error());
        continue;
      }
      ++migrated;
      ++handled;
      log::info(kTarget, "Migrated {}/{} -> {}", table, *id, new_id);
    }
    if (handled > 0)
      log::info(kTarget, "Migrated {} local-user records from {} (kept as backup until sync confirms)", handled, table);
  }

  if (auto n = delete_queue_entries_of(conn, kLocalUser); n && *n > 0)
    log::info(kTarget, "Cleaned up {} local-user entries from sync_queue", *n);

  const std::string now = now_rfc3339();
  for (std::string_view table : kRecordTables) {
    auto stmt = conn.prepare("SELECT * FROM " + std::string(table) + " WHERE user_id = ? AND sync_status = 'pending'");
    if (!stmt) continue;
    if (auto b = stmt->bind_all({std::string(user_id)}); !b) return std::move(b).take_error();
    auto rows = query_rows_as_json(*stmt);
    stmt = Statement();
    for (const auto& row : rows) {
      auto id = str(row, "id");
      if (!id) continue;
      if (exists(conn, "SELECT 1 FROM sync_queue WHERE table_name = ? AND record_id = ?", {std::string(table), *id}))
        continue;
      log::info(kTarget, "Queuing existing pending record: {}/{}", table, *id);
      queue_copy(conn, table, *id, row, now);
    }
  }

  log::info(kTarget, "=== Post-migration record counts ===");
  log_counts(conn, user_id);
  log::info(kTarget, "==================================");
  log::info(kTarget, "NOTE: local-user records kept as backup - call cleanup_migrated_local_user after sync succeeds");
  log::info(kTarget, "Migration complete: {} records migrated", migrated);
  return migrated;
}

Result<std::uint32_t> cleanup_migrated_local_user(Database& db) {
  log::info(kTarget, "Cleaning up migrated local-user records...");
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  std::uint32_t total = 0;
  for (std::string_view table : kRecordTables) {
    auto n = conn.execute("DELETE FROM " + std::string(table) + " WHERE user_id = ?", {std::string(kLocalUser)});
    if (!n) {
      log::warn(kTarget, "Failed to cleanup local-user records from {}: {}", table, n.error());
      continue;
    }
    if (*n > 0) {
      log::info(kTarget, "Deleted {} local-user records from {}", *n, table);
      total += std::uint32_t(*n);
    }
  }
  if (auto n = delete_queue_entries_of(conn, kLocalUser); n && *n > 0)
    log::info(kTarget, "Cleaned up {} local-user entries from sync_queue", *n);
  log::info(kTarget, "Cleanup complete: {} local-user records deleted", total);
  return total;
}

Result<void> insert_record_as_local_user(Connection& conn, std::string_view table, const Json& row) {
  auto id = str(row, "id");
  if (!id) return fail("Missing id");
  return write_local_user_row(conn, table, row, *id, Origin::Cloud);
}

Result<void> copy_record_to_local_user(Connection& conn, std::string_view table, const Json& row,
                                       std::string_view id) {
  return write_local_user_row(conn, table, row, std::string(id), Origin::Local);
}

Result<std::uint32_t> migrate_cloud_to_local_user(Database& db, HttpClient& client, std::string_view user_id,
                                                  std::string_view token) {
  log::info(kTarget, "[CloudMigration] Starting migration for user {} (token: {})", user_id,
            token.empty() ? "EMPTY" : "...");
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    for (std::string_view table : kRecordTables)
      log::info(kTarget, "[CloudMigration] Local SQLite {}: {} records for auth user", table,
                count_rows(lock->conn(), table, user_id));
  }

  log::info(kTarget, "[CloudMigration] Fetching {} tables from Supabase...", std::size(kRecordTables));
  std::vector<TableFetch> fetched(std::size(kRecordTables), TableFetch{"", std::vector<Json>{}});
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(kRecordTables); ++i)
      threads.emplace_back([&, i] { fetched[i] = fetch_table_from_supabase(client, kRecordTables[i], user_id, token); });
    for (auto& t : threads) t.join();
  }

  std::uint32_t migrated = 0, skipped_deleted = 0, skipped_exists = 0, kept_local = 0;
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    Connection& conn = lock->conn();
    for (const auto& f : fetched) {
      if (!f.rows) {
        log::error(kTarget, "[CloudMigration] Failed to fetch {}: {}", f.table, f.rows.error());
        continue;
      }
      log::info(kTarget, "[CloudMigration] Supabase {}: fetched {} records", f.table, f.rows->size());
      for (const auto& row : *f.rows) {
        auto deleted = str(row, "deleted_at");
        if (deleted && !deleted->empty()) {
          ++skipped_deleted;
          log::debug(kTarget, "[CloudMigration] Skipping {}: deleted_at={}", f.table, *deleted);
          continue;
        }
        auto id = str(row, "id");
        if (!id || id->empty()) {
          log::warn(kTarget, "[CloudMigration] Skipping {} record: missing id", f.table);
          continue;
        }
        if (exists(conn, "SELECT 1 FROM " + f.table + " WHERE id = ? AND user_id = ?", {*id, std::string(kLocalUser)})) {
          ++skipped_exists;
          log::debug(kTarget, "[CloudMigration] Skipping {}/{}: already exists for local-user", f.table, *id);
          continue;
        }
        // An edit or deletion not pushed yet is newer than the cloud's row;
        // the local phase carries it over instead.
        if (has_unpushed_change(conn, f.table, *id, user_id)) {
          ++kept_local;
          log::info(kTarget, "[CloudMigration] Keeping unpushed local change of {}/{}", f.table, *id);
          continue;
        }
        if (auto w = insert_record_as_local_user(conn, f.table, row); !w) {
          log::warn(kTarget, "[CloudMigration] Failed to migrate {}/{}: {}", f.table, *id, w.error());
          continue;
        }
        ++migrated;
        log::info(kTarget, "[CloudMigration] Migrated {}/{} to local-user", f.table, *id);
      }
    }
    log::info(kTarget, "[CloudMigration] Supabase phase done: migrated={}, skipped_deleted={}, skipped_exists={}",
              migrated, skipped_deleted, skipped_exists);
    if (kept_local > 0) log::info(kTarget, "[CloudMigration] Unpushed local changes kept: {}", kept_local);
  }

  log::info(kTarget, "[CloudMigration] Checking for pending local records...");
  auto local = migrate_auth_to_local_user_internal(db, user_id);
  if (!local) return std::move(local).take_error();
  log::info(kTarget, "[CloudMigration] Local pending records migrated: {}", *local);
  const std::uint32_t total = migrated + *local;
  log::info(kTarget, "[CloudMigration] Complete: {} total records migrated to local-user", total);
  return total;
}

Result<std::uint32_t> migrate_auth_to_local_user_internal(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  std::uint32_t count = 0;
  for (std::string_view table : kRecordTables) {
    Result<void> error;
    bool prepared = false;
    auto rows = live_rows(conn, table, user_id, error, "[LocalMigration] ", prepared);
    if (!error) return std::move(error).take_error();
    if (!prepared) continue;
    log::info(kTarget, "[LocalMigration] Found {} records in {} for auth user", rows.size(), table);
    for (const auto& row : rows) {
      auto id = str(row, "id");
      if (!id) continue;
      if (copy_record_to_local_user(conn, table, row, *id)) {
        ++count;
        log::info(kTarget, "[LocalMigration] Migrated {}/{} to local-user", table, *id);
      }
    }
    auto n = conn.execute("DELETE FROM " + std::string(table) + " WHERE user_id = ?", {std::string(user_id)});
    log::info(kTarget, "[LocalMigration] Deleted {} auth user records from {}", n ? *n : 0, table);
  }
  (void)delete_queue_entries_of(conn, user_id);  // a failed clean-up leaves entries that never push
  log::info(kTarget, "[LocalMigration] Complete: {} records migrated from auth user to local-user", count);
  return count;
}

Result<std::uint32_t> migrate_auth_to_local_user(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  log::info(kTarget, "Migrating data from '{}' to '{}'", user_id, kLocalUser);
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  std::uint32_t count = 0;
  for (std::string_view table : kRecordTables) {
    Result<void> error;
    bool prepared = false;
    auto rows = live_rows(conn, table, user_id, error, "", prepared);
    if (!error) return std::move(error).take_error();
    if (!prepared) continue;
    log::info(kTarget, "Found {} records in {} for user {}", rows.size(), table, user_id);
    std::uint32_t moved = 0;
    for (const auto& row : rows) {
      auto id = str(row, "id");
      if (!id) continue;
      log::info(kTarget, "Processing {}/{}", table, *id);
      if (auto w = copy_record_to_local_user(conn, table, row, *id); !w) {
        log::warn(kTarget, "Failed to migrate {}/{}: {}", table, *id, w.error());
        continue;
      }
      ++moved;
      log::info(kTarget, "Migrated {}/{} to local-user", table, *id);
    }
    count += moved;
    if (moved > 0) log::info(kTarget, "Deleted {} auth user records from {}", moved, table);
  }
  auto n = delete_queue_entries_of(conn, user_id);
  if (n && *n > 0) log::info(kTarget, "Cleared {} entries from sync_queue for user {}", *n, user_id);
  log::info(kTarget, "Migration to local-user complete: {} records migrated", count);
  return count;
}

Result<Json> debug_sync_queue(Database& db) {
  auto details = get_queue_details(db);
  if (!details) return std::move(details).take_error();
  Json out = Json::array();
  for (const auto& d : *details) {
    out.push_back({{"id", d.id},
                   {"last_error", d.last_error ? Json(*d.last_error) : Json(nullptr)},
                   {"operation", d.operation},
                   {"record_id", d.record_id},
                   {"retry_count", d.retry_count},
                   {"table", d.table_name}});
  }
  log::info(kTarget, "Sync queue has {} items", out.size());
  for (const auto& entry : out) log::info(kTarget, "  - {}", dump_compact(entry));
  return out;
}

Result<Json> debug_dump_table(Database& db, std::string_view table) {
  auto name = sanitize_table_name(table);
  if (!name) return fail("Invalid table name: " + std::string(table));
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  log::info(kTarget, "[debug_dump] Dumping all data from table: {}", *name);
  auto stmt = lock->conn().prepare("SELECT * FROM " + *name);
  if (!stmt) return std::move(stmt).take_error();
  auto rows = query_rows_as_json(*stmt);
  log::info(kTarget, "[debug_dump] Found {} total rows in {}", rows.size(), *name);
  for (const auto& row : rows) {
    if (row.contains("id") && row.contains("user_id"))
      log::info(kTarget, "[debug_dump] - id={}, user_id={}", dump_compact(row["id"]), dump_compact(row["user_id"]));
  }
  return Json(rows);
}

}  // namespace kolvex
