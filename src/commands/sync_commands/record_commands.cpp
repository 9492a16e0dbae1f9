/*
 * Serves the page's reads, writes and deletions of local records. A table name passes the
 * allow-list before it enters any SQL, and sync_metadata writes take a short path without owner,
 * queue or routing. A record write or deletion runs under one lock and in one transaction that
 * covers the row, its queue entry and the extra step of an account move. The commit comes last, so
 * an error on the way returns with nothing committed. A deletion keeps the row, marks it with a
 * time and queues it like any other change.
 */
#include "commands/sync_commands/record_commands.hpp"

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/record_codec.hpp"
#include "support/log.hpp"
#include "support/time.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;

// Key and value must both be JSON strings, though either may be empty. Entries belong to no user,
// so writing an existing key replaces its value for everyone.
Result<void> set_metadata(Database& db, const Json& data) {
  const Json* key = data.is_object() && data.contains("key") ? &data["key"] : nullptr;
  if (!key || !key->is_string()) return fail("sync_metadata must have a 'key' field");
  const Json* value = data.contains("value") ? &data["value"] : nullptr;
  if (!value || !value->is_string()) return fail("sync_metadata must have a 'value' field");
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto r = lock->conn().execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?1, ?2)",
                                {key->get<std::string>(), value->get<std::string>()});
  if (!r) return std::move(r).take_error();
  return {};
}

Result<void> insert_row(Connection& conn, const std::string& sql, const std::vector<std::string>& values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite counts parameters from 1, so values[0] goes to ?1, matching the numbering made by
    // build_insert_params.
    if (auto b = stmt->bind_text(static_cast<int>(i) + 1, values[i]); !b) return b;
  }
  if (auto r = stmt->execute(); !r) return std::move(r).take_error();
  return {};
}

Result<void> set_record(Database& db, const std::string& table, const Json& page_data,
                        std::string_view page_user) {
  const Json* id = page_data.is_object() && page_data.contains("id") ? &page_data["id"] : nullptr;
  if (!id || !id->is_string()) return fail("Data must have an 'id' field");
  const std::string record_id = id->get<std::string>();

  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto& conn = lock->conn();
  // Foreign-key enforcement is off for the connection's whole life
  // (Database::open), so REPLACE never cascades into saved items.
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();

  // A write for the user an account move takes records from goes where the
  // move takes them; a sign-out's goes to local-user, in the same transaction.
  const auto move = routing_move(conn, page_user);
  Json data = page_data;
  std::string user_id(page_user);
  if (move && move->direction == AccountMove::Direction::SignOut) {
    // The payload's user_id changes together with the row's owner, because queue clean-ups match
    // on the payload and would otherwise treat this entry as the account's. A sign-in leaves both
    // alone here; its record is carried over after the write.
    user_id = kLocalUserId;
    if (data.is_object()) data["user_id"] = user_id;
  }

  // This must run before the INSERT, which replaces the stored row and sets its status to pending;
  // asked afterwards, the check would find no synced row to compare.
  const bool queue = should_queue_for_sync(conn, table, record_id, data);
  auto params = build_insert_params(table, data, user_id);
  if (!params) return std::move(params).take_error();

  const std::string sql =
      "INSERT OR REPLACE INTO " + table + " (" + params->columns + ") VALUES (" + params->placeholders + ")";
  if (auto written = insert_row(conn, sql, params->values); !written) {
    log::error(kTarget, "[db_set] Execute error for table={}: {}", table, written.error());
    return written;
  }
  if (queue) {
    if (auto q = queue_write_locked(conn, table, record_id, "upsert", data); !q)
      return std::move(q).take_error();
  }
  // Runs after the INSERT because the move works on the row just written, and before the commit so
  // that both land together.
  if (move) {
    if (auto c = carry_routed_write(conn, *move, table, record_id); !c) return c;
  }
  return tx->commit();
}

}  // namespace

Result<Json> db_get(Database& db, std::string_view table, const std::optional<std::string>& key,
                    std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto name = sanitize_table_name(table);
  if (!name) return std::move(name).take_error();

  std::string sql = "SELECT * FROM " + *name;
  std::vector<SqlValue> values;
  // Metadata has no owner, so without a key this reads every entry.
  if (*name == "sync_metadata") {
    if (key) {
      sql += " WHERE key = ?";
      values.emplace_back(*key);
    }
  } else {
    // Values are bound in the order of the question marks, so the user comes before the key in
    // both queries below.
    values.emplace_back(std::string(user_id));
    if (key) {
      sql += " WHERE user_id = ? AND id = ? AND (deleted_at IS NULL OR deleted_at = '')";
      values.emplace_back(*key);
    } else {
      sql += " WHERE user_id = ? AND (deleted_at IS NULL OR deleted_at = '')";
    }
  }
  auto stmt = lock->conn().prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all(values); !b) return std::move(b).take_error();
  auto rows = query_all_rows_as_json(*stmt);
  if (!rows) return std::move(rows).take_error();
  // Without a key the answer is an array, empty when nothing matches. With a key it is the one
  // object, or null for a record that is absent, deleted or owned by another user.
  if (!key) return Json(std::move(rows).value());
  return rows->empty() ? Json(nullptr) : std::move(rows->front());
}

Result<void> db_set(Database& db, std::string_view table, const Json& data, std::string_view user_id) {
  auto name = sanitize_table_name(table);
  if (!name) return std::move(name).take_error();
  if (*name == "sync_metadata") return set_metadata(db, data);
  return set_record(db, *name, data, user_id);
}

Result<void> db_delete(Database& db, std::string_view table, std::string_view key, std::string_view user_id) {
  auto name = sanitize_table_name(table);
  if (!name) return std::move(name).take_error();
  const std::string now = now_rfc3339();

  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto& conn = lock->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();

  // A deletion an account move routes marks the record where the move has
  // it, or will take it.
  std::string record(key), owner(user_id);
  // The user and id are settled before the UPDATE, because the move may keep the record under
  // another owner and another id than the page named.
  const auto move = routing_move(conn, user_id);
  if (move) {
    auto target = routed_deletion(conn, *move, *name, record);
    if (!target) return std::move(target).take_error();
    owner = target->user;
    record = target->id;
  }

  // An UPDATE that matches no row still succeeds. The read below then finds nothing and fails, so
  // deleting an unknown record is reported and no queue entry is made.
  auto marked = conn.execute(
      "UPDATE " + *name + " SET deleted_at = ?, sync_status = 'pending' WHERE id = ? AND user_id = ?",
      {now, record, owner});
  if (!marked) return std::move(marked).take_error();

  // The row is read back after the UPDATE, so the queued payload is the full record with its new
  // deleted_at.
  auto stmt = conn.prepare("SELECT * FROM " + *name + " WHERE id = ? AND user_id = ?");
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all({record, owner}); !b) return std::move(b).take_error();
  if (auto r = stmt->step_row(); !r) return std::move(r).take_error();
  auto row = row_to_json(*stmt);
  if (!row) return std::move(row).take_error();
  // The row is already copied into JSON; dropping the statement closes the open read before the
  // queue write and the commit.
  stmt = Statement();

  // Queued as an upsert because the record still exists, and its deleted_at carries the deletion.
  if (auto q = queue_write_locked(conn, *name, record, "upsert", *row); !q) return std::move(q).take_error();
  // Only a deletion made on a local-user row still has to follow the move. When the routed target
  // was the account's own record, the mark is already in place.
  if (move && owner == kLocalUserId) {
    if (auto c = carry_routed_write(conn, *move, *name, record); !c) return c;
  }
  return tx->commit();
}

void register_record_commands(CommandTable& table) {
  // The argument names stand in the order of each handler's parameters after the Database, so a
  // change to one needs the same change to the other.
  table.add(async_command("db_get", {"table", "key", "userId"}, db_get));
  table.add(async_command("db_set", {"table", "data", "userId"}, db_set));
  table.add(async_command("db_delete", {"table", "key", "userId"}, db_delete));
  table.add(async_command("clear_failed_sync_items", [](Database& db) -> Result<std::uint32_t> {
    log::info(kTarget, "Clearing failed sync items (retry_count >= 5)");
    auto n = clear_failed(db);
    if (n) log::info(kTarget, "Cleared {} failed sync items", *n);
    return n;
  }));
}

}  // namespace kolvex
