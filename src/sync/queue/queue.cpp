/*
 * Keeps the sync queue in SQLite and decides which entries a run may push and when an entry is
 * finished. A change enters through queue_write, pending entries are handed out as copies, and the
 * outcome of a push comes back through mark_synced, increment_retry or
 * note_transient_failure_locked. Those three compare created_at and payload with the copy, because
 * the entry may have been rewritten in the meantime. Where a function has both forms, the plain
 * one takes the database lock and calls the `_locked` one, which code already inside a hold uses
 * directly.
 */
#include "sync/queue/queue.hpp"

#include <algorithm>
#include <limits>

#include "support/log.hpp"
#include "support/time.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::sync::queue";
constexpr std::int64_t kRetryLimit = kQueueRetryLimit;
// Queue entries read per lock hold.
constexpr std::int64_t kQueueReadRun = 500;

// What an operation and a detail share, from column 0 on: the id, `texts` in
// their order, the retry count and the last error.
Result<void> read_entry(const Statement& s, std::int64_t& id, std::initializer_list<std::string*> texts,
                        std::int32_t& retry_count, std::optional<std::string>& last_error) {
  auto read_id = s.get_int64(0);
  if (!read_id) return std::move(read_id).take_error();
  id = *read_id;
  // The columns are read by position, so each SELECT must list them in this order. An operation
  // has five texts in columns 1 to 5, its retry count in 6 and its error in 7; a detail has three
  // texts, then 4 and 5.
  int column = 1;
  for (std::string* text : texts) {
    auto t = s.get_text(column++);
    if (!t) return std::move(t).take_error();
    *text = std::move(t).value();
  }
  auto retries = s.get_int32(column++);
  if (!retries) return std::move(retries).take_error();
  retry_count = *retries;
  auto error = s.get_optional_text(column);
  if (!error) return std::move(error).take_error();
  last_error = std::move(error).value();
  return {};
}

Result<SyncOperation> read_operation(const Statement& s) {
  SyncOperation op;
  // The order of these pointers must match kOperationColumns. All five are strings, so a swap
  // would compile and put values in the wrong members.
  auto r = read_entry(s, op.id, {&op.operation, &op.table_name, &op.record_id, &op.payload, &op.created_at},
                      op.retry_count, op.last_error);
  if (!r) return std::move(r).take_error();
  return op;
}

Result<QueueDetail> read_detail(const Statement& s) {
  QueueDetail d;
  // Here the operation comes after the record id, as in the SELECT of get_queue_details, not first
  // as in kOperationColumns.
  auto r = read_entry(s, d.id, {&d.table_name, &d.record_id, &d.operation}, d.retry_count, d.last_error);
  if (!r) return std::move(r).take_error();
  return d;
}

// Steps `sql` and keeps every row `read` accepts.
template <class T, class Read>
Result<std::vector<T>> read_list(Database& db, std::string_view sql, Read read,
                                 std::initializer_list<SqlValue> params = {}) {
  // Held until the list is complete. The statement is declared later and so is destroyed before
  // the lock is released.
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto stmt = lock->conn().prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all(params); !b) return std::move(b).take_error();
  std::vector<T> out;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failing step ends the list silently
    auto item = read(*stmt);
    // A row that `read` rejects is skipped and the loop goes on, unlike a failing step, which ends
    // it.
    if (item) out.push_back(std::move(item).value());
  }
  return out;
}

// SQL that is true for the entries a run of the user ?1 pushes.
const std::string& owned_by_user_sql() {
  // The order of the cases matters: json_type raises an error on malformed JSON, so json_valid has
  // to be asked first. A user_id that is missing, null or a number falls through to the owner of
  // the record row. There, a deleted row or a table outside kRecordTables yields NULL, which IS
  // turns into a plain false for a bound user id. Table names are joined into the text because SQL
  // cannot bind them; they come from kRecordTables, not from a caller.
  static const std::string sql = [] {
    std::string row_owner = "CASE table_name";
    for (std::string_view t : kRecordTables)
      row_owner += " WHEN '" + std::string(t) + "' THEN (SELECT user_id FROM " + std::string(t) +
                   " WHERE id = sync_queue.record_id)";
    row_owner += " END";
    return "(CASE WHEN NOT json_valid(payload) THEN 1"
           " WHEN json_type(payload, '$.user_id') = 'text' THEN json_extract(payload, '$.user_id') = ?1"
           " ELSE " +
           row_owner + " IS ?1 END)";
  }();
  return sql;
}

constexpr std::string_view kOperationColumns =
    "SELECT id, operation, table_name, record_id, payload, created_at, retry_count, last_error FROM "
    "sync_queue ";

// Passes an error through unchanged. A count beyond 32 bits wraps: 4294967298 becomes 2.
Result<std::uint32_t> count_to_u32(Result<std::int64_t> n) {
  if (!n) return std::move(n).take_error();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n));
}

}  // namespace

Result<std::int64_t> queue_write_locked(Connection& conn, std::string_view table_name,
                                        std::string_view record_id, std::string_view operation,
                                        const Json& payload) {
  const std::string text = dump_compact(payload);
  const std::string now = now_rfc3339();
  // The conflict clause needs a unique index on exactly these three columns. An "upsert" and a
  // "delete" of one record are therefore two entries, while a second "upsert" replaces the first.
  // Resetting retry_count makes an entry that had failed at 5 pending again.
  auto stmt = conn.prepare(
      "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(table_name, record_id, operation) DO UPDATE SET "
      "payload = excluded.payload, created_at = excluded.created_at, retry_count = 0, last_error = NULL "
      "RETURNING id");
  if (!stmt) return std::move(stmt).take_error();
  auto bound =
      stmt->bind_all({std::string(operation), std::string(table_name), std::string(record_id), text, now});
  if (!bound) return std::move(bound).take_error();
  if (auto r = stmt->step_row(); !r) return std::move(r).take_error();
  // Copied out before the statement runs on, since SQLite keeps column values valid only until the
  // next step or reset.
  const std::int64_t id = stmt->column_int64(0);
  if (auto r = stmt->execute(); !r) return std::move(r).take_error();
  return id;
}

Result<std::int64_t> queue_write(Database& db, std::string_view table_name, std::string_view record_id,
                                 std::string_view operation, const Json& payload) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  return queue_write_locked(lock->conn(), table_name, record_id, operation, payload);
}

Result<void> mark_synced(Database& db, const SyncOperation& pushed) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  return mark_synced_locked(lock->conn(), pushed);
}

Result<void> mark_synced_locked(Connection& conn, const SyncOperation& pushed) {
  const std::string now = now_rfc3339();

  std::string table_name, record_id, operation;
  bool unchanged = false;
  {
    // The comparison is made by SQLite and arrives as 1 or 0 in column 3. Both values are
    // compared: two writes within one timestamp still differ by payload, and a rewrite with equal
    // payload still differs by time. The block ends the SELECT before the writes below begin.
    auto stmt = conn.prepare(
        "SELECT table_name, record_id, operation, created_at = ?2 AND payload = ?3 FROM sync_queue WHERE id "
        "= ?1");
    if (!stmt) return fail("Failed to get sync operation " + std::to_string(pushed.id) + ": " + stmt.error());
    auto bound = stmt->bind_all({pushed.id, pushed.created_at, pushed.payload});
    if (!bound)
      return fail("Failed to get sync operation " + std::to_string(pushed.id) + ": " + bound.error());
    auto row = stmt->step();
    if (!row) return fail("Failed to get sync operation " + std::to_string(pushed.id) + ": " + row.error());
    if (!*row) {
      log::debug(kTarget, "Sync operation {} already processed, skipping", pushed.id);
      return {};
    }
    std::string* outs[] = {&table_name, &record_id, &operation};
    for (int i = 0; i < 3; ++i) {
      std::string* out = outs[i];
      auto t = stmt->get_text(i);
      if (!t) return fail("Failed to get sync operation " + std::to_string(pushed.id) + ": " + t.error());
      *out = std::move(t).value();
    }
    unchanged = stmt->column_int64(3) != 0;
  }
  if (!unchanged) {
    log::debug(kTarget, "Sync operation {} changed during its push, keeping it pending", pushed.id);
    return {};
  }

  // Other operations, such as "delete", have no record row to mark and go straight to the removal
  // of the entry.
  if (operation == "upsert") {
    // The table name becomes part of the SQL text below, so it has to be a known record table
    // first.
    if (!is_record_table(table_name)) {
      log::warn(kTarget, "Could not update sync_status for {}/{}: not a record table", table_name, record_id);
    } else {
      auto changed =
          conn.execute("UPDATE " + table_name + " SET sync_status = 'synced', synced_at = ?1 WHERE id = ?2",
                       {now, record_id});
      // A failed update is only logged and the entry is still deleted, because the push itself has
      // succeeded. Zero changed rows, as when the record is gone locally, is no error and is not
      // logged.
      if (!changed) {
        log::warn(kTarget, "Could not update sync_status for {}/{}: {}", table_name, record_id,
                  changed.error());
      } else if (*changed > 0) {
        log::debug(kTarget, "Marked {}/{} as synced", table_name, record_id);
      }
    }
  }
  if (auto r = conn.execute("DELETE FROM sync_queue WHERE id = ?", {pushed.id}); !r)
    return std::move(r).take_error();
  return {};
}

Result<void> increment_retry(Database& db, const SyncOperation& pushed, std::string_view error) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  return increment_retry_locked(lock->conn(), pushed, error);
}

Result<void> increment_retry_locked(Connection& conn, const SyncOperation& pushed, std::string_view error) {
  // The fifth counted failure takes retry_count from 4 to 5, and the entry drops out of the
  // pending queries. When the guard matches no row, because the entry was rewritten or deleted,
  // nothing changes and the call still succeeds.
  auto r = conn.execute(
      "UPDATE sync_queue SET retry_count = retry_count + 1, last_error = ? WHERE id = ? AND created_at = ? "
      "AND payload = ?",
      {std::string(error), pushed.id, pushed.created_at, pushed.payload});
  if (!r) return std::move(r).take_error();
  return {};
}

// Covers the failed entries of all users, not just those of the current one.
Result<std::uint32_t> clear_failed(Database& db) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  return count_to_u32(lock->conn().execute("DELETE FROM sync_queue WHERE retry_count >= ?", {kRetryLimit}));
}

// Counts across all users; get_queue_counts_of gives the numbers for one.
Result<std::uint32_t> get_pending_count(Database& db) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM sync_queue WHERE retry_count < ?");
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all({kRetryLimit}); !b) return std::move(b).take_error();
  if (auto r = stmt->step_row(); !r) return std::move(r).take_error();
  return count_to_u32(stmt->get_int64(0));
}

Result<std::vector<SyncOperation>> get_pending_operations(Database& db) {
  return read_list<SyncOperation>(
      db, std::string(kOperationColumns) + "WHERE retry_count < ? ORDER BY created_at ASC", read_operation,
      {kRetryLimit});
}

Result<std::vector<SyncOperation>> get_pending_operations_of(Database& db, std::string_view user_id) {
  // The owner check reads each entry's JSON: a long queue is read in runs of
  // ids, one short lock hold each, so the page's own reads and writes go on
  // meanwhile. An entry changed between runs is caught when it is marked.
  const std::string sql = std::string(kOperationColumns) + "WHERE retry_count < ?2 AND " +
                          owned_by_user_sql() + " AND id > ?3 AND id <= ?4";
  std::vector<SyncOperation> out;
  // Each pass fixes an id range (after, upto] and then reads the matching entries in it. With ids
  // 1 to 1200 and runs of 500, upto becomes 500, 1000 and 1200, and the fourth pass finds nothing
  // and ends the loop.
  for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
    std::int64_t upto = 0;
    {
      auto lock = db.lock();
      if (!lock) return std::move(lock).take_error();
      // Takes the next ids whatever their owner or state, so that one run never checks more than
      // kQueueReadRun entries, even when few of them match.
      auto stmt = lock->conn().prepare(
          "SELECT MAX(id) FROM (SELECT id FROM sync_queue WHERE id > ?1 ORDER BY id LIMIT ?2)");
      if (!stmt) return std::move(stmt).take_error();
      if (auto b = stmt->bind_all({after, kQueueReadRun}); !b) return std::move(b).take_error();
      if (auto r = stmt->step_row(); !r) return std::move(r).take_error();
      // MAX over no rows still answers one row, holding NULL: no ids are left. The break leaves
      // the for loop, as the braces around it are only a lock scope.
      if (stmt->column_type(0) == SqlType::Null) break;
      upto = stmt->column_int64(0);
    }
    // read_list takes the lock itself, so the hold above must have ended by now. Entries deleted
    // in between are simply absent from the range.
    auto run =
        read_list<SyncOperation>(db, sql, read_operation, {std::string(user_id), kRetryLimit, after, upto});
    if (!run) return std::move(run).take_error();
    out.insert(out.end(), std::make_move_iterator(run->begin()), std::make_move_iterator(run->end()));
    after = upto;
  }
  // The runs follow the ids, not the time: a rewritten entry keeps its id but gets a new
  // created_at, so entry 3 may belong after entry 7. Equal times keep the order in which they were
  // read.
  std::stable_sort(out.begin(), out.end(), [](const SyncOperation& a, const SyncOperation& b) {
    return a.created_at < b.created_at;
  });
  return out;
}

Result<QueueCounts> get_queue_counts_of(Database& db, std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  // Each comparison is 1 or 0, so its sum is a count: retry counts 0, 4 and 5 give 2 pending and 1
  // failed. SUM over no rows is NULL, which COALESCE turns into 0. One statement yields both
  // numbers, so they describe the same state of the queue.
  auto stmt = lock->conn().prepare(
      "SELECT COALESCE(SUM(retry_count < ?2), 0), COALESCE(SUM(retry_count >= ?2), 0) "
      "FROM sync_queue WHERE " +
      owned_by_user_sql());
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all({std::string(user_id), kRetryLimit}); !b) return std::move(b).take_error();
  if (auto r = stmt->step_row(); !r) return std::move(r).take_error();
  QueueCounts counts;
  auto pending = count_to_u32(stmt->get_int64(0));
  if (!pending) return std::move(pending).take_error();
  auto failed = count_to_u32(stmt->get_int64(1));
  if (!failed) return std::move(failed).take_error();
  return QueueCounts{*pending, *failed};
}

Result<void> note_transient_failure_locked(Connection& conn, const SyncOperation& pushed,
                                           std::string_view error) {
  // retry_count is left alone, so an entry at 4 stays pending however often this runs.
  auto w =
      conn.execute("UPDATE sync_queue SET last_error = ? WHERE id = ? AND created_at = ? AND payload = ?",
                   {std::string(error), pushed.id, pushed.created_at, pushed.payload});
  if (!w) return std::move(w).take_error();
  return {};
}

namespace {
// An SQL error answers false, the same as finding no row.
bool any_row(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->bind_all(values)) return false;
  auto row = stmt->step();
  return row && *row;
}
}  // namespace

std::optional<std::string> pending_operation_locked(Connection& conn, std::string_view table_name,
                                                    std::string_view record_id) {
  // The comparison is 1 for a delete and 0 otherwise, so descending order puts the delete first.
  // Failed entries do not count here, though has_entry_locked sees them. An SQL error also answers
  // nothing.
  auto stmt = conn.prepare(
      "SELECT operation FROM sync_queue WHERE table_name = ? AND record_id = ? AND retry_count < ? "
      "ORDER BY operation = 'delete' DESC LIMIT 1");
  if (!stmt || !stmt->bind_all({std::string(table_name), std::string(record_id), kRetryLimit}))
    return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return std::string(stmt->column_text(0));
}

bool has_entry_locked(Connection& conn, std::string_view table_name, std::string_view record_id) {
  return any_row(conn, "SELECT 1 FROM sync_queue WHERE table_name = ? AND record_id = ?",
                 {std::string(table_name), std::string(record_id)});
}

// Narrower than owned_by_user_sql: an entry whose payload names no user stays, even if the user
// owns its record row. So does one with malformed JSON, because the CASE has no ELSE and gives
// NULL, which equals nothing.
Result<std::int64_t> delete_entries_of_user_locked(Connection& conn, std::string_view user_id) {
  // The parsed member, never a text pattern: ids that merely begin alike or
  // hold LIKE wildcards match nothing else.
  return conn.execute(
      "DELETE FROM sync_queue WHERE CASE WHEN json_valid(payload) THEN json_extract(payload, '$.user_id') "
      "END = ?",
      {std::string(user_id)});
}

// Has no retry or owner filter, so it needs no bound values.
Result<std::vector<QueueDetail>> get_queue_details(Database& db) {
  return read_list<QueueDetail>(db,
                                "SELECT id, table_name, record_id, operation, retry_count, last_error FROM "
                                "sync_queue ORDER BY created_at",
                                read_detail);
}

}  // namespace kolvex
