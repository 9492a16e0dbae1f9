/*
 * Runs the cloud sync: pushes the user's queued changes, pulls the record tables, merges the rows
 * into the local store, and reports the counts along with the errors met on the way. The account
 * lock keeps whole runs on one Database from overlapping, while the Database lock is taken in
 * short holds after the pushes or fetches have finished. A refused change or row is added to the
 * report and the run goes on; a failing local database usually ends it. The sync queue ties the
 * halves together, because a record with an operation still pending there is not overwritten by a
 * pull.
 */
#include "commands/sync_commands/sync_run.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/preferences.hpp"
#include "commands/sync_commands/record_codec.hpp"
#include "commands/sync_commands/record_writer.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "lib/command.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/time.hpp"
#include "sync/network/network.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
constexpr std::size_t kMaxPushesInFlight = 5;
// With 450 operations the results are committed in three batches of 200, 200 and 50.
constexpr std::size_t kResultBatch = 200;
// Rows merged per lock hold: a few milliseconds of the page's waiting.
constexpr std::size_t kMergeRowsPerHold = 100;

// Null means that the key is absent or the record is no object. A key holding JSON null still
// yields a pointer, so callers test the type as well.
const Json* member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// An empty string is returned as a value, not as nothing; insert_pulled_record tests for it
// separately.
std::optional<std::string> text_member(const Json& record, const char* key) {
  const Json* v = member(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text column holding a number, an object or the like: the row is refused
// rather than written with a default over the local copy.
std::optional<std::string> wrongly_typed_column(const RecordTable& spec, const Json& record) {
  if (!record.is_object()) return std::nullopt;
  for (const auto& c : spec.columns) {
    switch (c.kind) {
      case ColumnKind::Text:
      case ColumnKind::Stamp:
      case ColumnKind::Touched:
      case ColumnKind::DeletedAt: {
        auto it = record.find(c.name);
        // Null passes, because record_values treats it as an absent text and applies the fallback
        // or the "Missing" error. A text column holding 5 is refused here, since record_values
        // would quietly put the fallback in its place.
        if (it != record.end() && !it->is_null() && !it->is_string())
          return "Invalid " + std::string(c.name) + ": expected a string, got " + json_type_name(*it);
        break;
      }
      case ColumnKind::Document: {
        // The page parses it: text that is no JSON would break the page.
        auto it = record.find(c.name);
        // Only strings need the test: an object or array has been parsed already as part of the
        // row.
        if (it != record.end() && it->is_string() &&
            Json::parse(it->get<std::string>(), nullptr, false).is_discarded())
          return "Invalid " + std::string(c.name) + ": not JSON text";
        break;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

// Protects an edit that has not reached the backend yet: the pulled row is older than that edit,
// and writing it would lose the user's change. The caller must hold the Database lock through the
// following write, so that no new change can be queued between the check and the write.
bool held_back(Connection& conn, std::string_view table, const std::string& id) {
  auto op = pending_operation_locked(conn, table, id);
  if (!op) return false;
  log::debug(kTarget, "[insert_pulled_record] Skipping {}/{}: pending {} in queue", table, id, *op);
  return true;
}

// Runs `ops` with at most kMaxPushesInFlight requests at a time; the
// outcomes come back in the order of `ops`.
std::vector<PushOutcome> push_all(HttpClient& client, const std::vector<SyncOperation>& ops,
                                  std::string_view token) {
  std::vector<PushOutcome> out(ops.size());
  // Each task writes its own slot of a vector sized beforehand, so the tasks share nothing that
  // needs a lock.
  run_parallel(ops.size(), kMaxPushesInFlight,
               [&](std::size_t i) { out[i] = push_to_supabase(client, ops[i], token); });
  return out;
}

Result<std::uint32_t> run_push_phase(Database& db, HttpClient& client, const std::vector<SyncOperation>& ops,
                                     std::string_view token, std::vector<std::string>& errors) {
  std::uint32_t pushed = 0;
  // All requests are answered before the first lock is taken, so the page is not kept waiting by
  // the network.
  auto outcomes = push_all(client, ops, token);
  // Results are written in batches, each one lock hold and one transaction:
  // one commit per batch instead of several per entry, and the page's own
  // reads and writes get the lock between batches.
  for (std::size_t start = 0; start < ops.size(); start += kResultBatch) {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    Connection& conn = lock->conn();
    auto tx = Transaction::begin(conn);
    for (std::size_t i = start; i < std::min(ops.size(), start + kResultBatch); ++i) {
      if (outcomes[i].result) {
        if (auto m = mark_synced_locked(conn, ops[i]); !m) return std::move(m).take_error();
        // Counted ahead of the commit, but a commit that fails returns its error in place of the
        // count.
        ++pushed;
        continue;
      }
      const std::string& e = outcomes[i].result.error();
      // Only a definitive refusal uses up one of the entry's retries. A transient failure records
      // the error text, so a long time offline does not turn good changes into failed ones.
      auto counted = outcomes[i].failure == PushFailure::Definitive
                         ? increment_retry_locked(conn, ops[i], e)
                         : note_transient_failure_locked(conn, ops[i], e);
      if (!counted) return std::move(counted).take_error();
      errors.push_back(e);
    }
    if (tx) {
      if (auto c = tx->commit(); !c) return std::move(c).take_error();
    }
  }
  return pushed;
}

// Merges the pulled rows a short run per lock hold (and transaction), at
// most one pulled page: the page's own reads get the lock between runs, and
// each row's pending-change check and write still happen in one hold.
Result<std::uint32_t> merge_pass(Database& db, const std::vector<TableFetch>& fetched,
                                 std::string_view user_id, std::vector<std::string>& errors) {
  std::uint32_t pulled = 0;
  for (const auto& f : fetched) {
    // One table that could not be fetched is reported under its name, and the tables after it are
    // still merged.
    if (!f.rows) {
      log::error(kTarget, "Failed to pull {}: {}", f.table, f.rows.error());
      errors.push_back(f.table + ": " + f.rows.error());
      continue;
    }
    const RecordTable* spec = find_record_table(f.table);
    // The smaller of the two limits applies: a table with page_rows of 1000 is merged 100 rows at
    // a time, one with 40 takes 40. With 250 rows and a run of 100, the holds cover rows 0 to 99,
    // 100 to 199 and 200 to 249.
    const std::size_t page = std::min(spec ? spec->page_rows : kMergeRowsPerHold, kMergeRowsPerHold);
    const auto& rows = *f.rows;
    for (std::size_t start = 0; start < rows.size(); start += page) {
      auto lock = db.lock();
      if (!lock) return std::move(lock).take_error();
      Connection& conn = lock->conn();
      auto tx = Transaction::begin(conn);
      for (std::size_t i = start; i < std::min(rows.size(), start + page); ++i) {
        // A refused row does not stop its neighbours; they are committed in the same transaction.
        // A row held back for a pending change returns success and leaves no error.
        if (auto r = insert_pulled_record(conn, f.table, rows[i], user_id); !r) {
          // The local row stays as it was; the run says which row was refused.
          log::warn(kTarget, "Failed to insert record into {}: {}", f.table, r.error());
          auto id = text_member(rows[i], "id");
          errors.push_back(f.table + "/" + (id ? *id : "?") + ": " + r.error());
        }
      }
      if (tx) {
        if (auto c = tx->commit(); !c) return std::move(c).take_error();
      }
    }
    // Counts the rows received, so rows that were held back or refused are included.
    pulled += std::uint32_t(rows.size());
    log::info(kTarget, "Pulled {} records from {}", rows.size(), f.table);
  }
  return pulled;
}

Result<void> write_last_sync(Database& db, std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  // The user id is part of the key, so each account keeps its own time: user u1 writes
  // last_sync_u1. REPLACE leaves one entry per user.
  auto w = lock->conn().execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                                {"last_sync_" + std::string(user_id), now_rfc3339()});
  if (!w) return std::move(w).take_error();
  return {};
}

Result<std::uint32_t> push_phase(Database& db, HttpClient& client, const std::vector<SyncOperation>& ops,
                                 std::string_view token, std::vector<std::string>& errors,
                                 std::string_view what) {
  // An empty phase ends here without a log line or a lock hold. `what` serves the log text alone.
  if (ops.empty()) return 0u;
  log::info(kTarget, "[sync_now] Pushing {} {}", ops.size(), what);
  return run_push_phase(db, client, ops, token, errors);
}

}  // namespace

Result<void> insert_pulled_record(Connection& conn, std::string_view table, const Json& record,
                                  std::string_view user_id) {
  auto id = text_member(record, "id");
  // Comes before the validation, so a row that would not be written anyway is not reported as
  // faulty. Skipping counts as success.
  if (id && !id->empty() && held_back(conn, table, *id)) return {};
  const RecordTable* spec = find_record_table(table);
  if (!spec) return fail("Unknown table: " + std::string(table));
  // A filter is keyed by its category; a row without an id gets the user's.
  if (!id && table != "source_filters") return fail("Missing id");
  if (auto bad = wrongly_typed_column(*spec, record)) return fail(*bad);
  // For user u1 a filter row without an id is stored under "u1-filter". The id is the same at each
  // pull, so repeated pulls rewrite one row instead of adding more.
  auto values = record_values(*spec, record, RecordWriter::Pull, id ? *id : std::string(user_id) + "-filter",
                              user_id, now_rfc3339());
  if (!values) return std::move(values).take_error();
  // REPLACE removes whichever rows clash on a unique key, not just the one with the same id, so a
  // pulled filter takes the place of a local one for the same category. The status literal marks
  // the row as matching the backend.
  return write_record(conn, "INSERT OR REPLACE", table, *values, "'synced'");
}

namespace {

// Hands out one mutex per Database, found by its address. registry_mu guards the map alone and is
// released on return; the reference stays valid afterwards because entries are not removed.
std::timed_mutex& account_mutex(Database& db) {
  static std::mutex registry_mu;
  static std::map<const Database*, std::shared_ptr<std::timed_mutex>> registry;
  std::lock_guard lk(registry_mu);
  auto& slot = registry[&db];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  // The registry keeps the mutex alive for as long as the process runs.
  return *slot;
}

}  // namespace

// The caller holds the account for as long as it keeps the returned lock. The mutex is not
// recursive, so code running under it must not call this again on the same thread.
std::unique_lock<std::timed_mutex> lock_account(Database& db) {
  return std::unique_lock<std::timed_mutex>(account_mutex(db));
}

// Tells whether the account became free within the limit. The lock is released again on return, so
// true does not reserve the account: another run may start right after.
bool wait_for_account_idle(Database& db, std::chrono::milliseconds limit) {
  std::unique_lock<std::timed_mutex> held(account_mutex(db), std::defer_lock);
  return held.try_lock_for(limit);
}

// Does not take the account lock itself; sync_now calls it with the lock held. Refused pushes end
// up in `errors`, and the returned error is kept for failures of the local database.
Result<std::uint32_t> push_user_changes(Database& db, HttpClient& client, std::string_view user_id,
                                        std::string_view token, std::vector<std::string>& errors) {
  auto ops = get_pending_operations_of(db, user_id);
  if (!ops) return std::move(ops).take_error();
  log::info(kTarget, "[sync_now] Found {} pending operations in sync_queue", ops->size());
  for (const auto& op : *ops)
    log::info(kTarget, "[sync_now] - {} {} (id={}, retry={})", op.operation, op.table_name, op.record_id,
              op.retry_count);
  std::vector<SyncOperation> boards, others;
  // Each group keeps the queue's order, although up to five requests of a group are under way
  // together. The boards phase has its answers recorded before the other one starts, so no item is
  // sent while a board of this run is still in flight. A refused board does not hold back the
  // second phase.
  for (auto& op : *ops) (op.table_name == "boards" ? boards : others).push_back(std::move(op));
  auto first = push_phase(db, client, boards, token, errors, "boards first...");
  if (!first) return std::move(first).take_error();
  auto second = push_phase(db, client, others, token, errors, "other operations...");
  if (!second) return std::move(second).take_error();
  return *first + *second;
}

// The push comes before the pull so that the merge meets as few pending entries as possible; what
// is still pending is then skipped by held_back. Success means that the run completed, not that
// each change went through: the caller must look at the report's errors for that.
Result<SyncReport> sync_now(Database& db, HttpClient& client, std::string_view user_id,
                            std::string_view token) {
  auto serial = lock_account(db);
  log::info(kTarget, "Starting sync_now for user {} (parallel)", user_id);
  // A backend address the client refuses is a set-up fault, not the
  // changes' fault: nothing is pushed and nothing counts against the queue.
  if (auto u = check_rest_base_url(rest_endpoint().base_url); !u) return std::move(u).take_error();

  SyncReport report;
  auto pushed = push_user_changes(db, client, user_id, token, report.errors);
  if (!pushed) return std::move(pushed).take_error();
  report.pushed = *pushed;

  log::info(kTarget, "Pulling from {} tables in parallel...", std::size(kRecordTables));
  auto fetched = fetch_all_tables(client, user_id, token);
  auto pulled = merge_pass(db, fetched, user_id, report.errors);
  if (!pulled) return std::move(pulled).take_error();
  report.pulled = *pulled;

  // Preferences are secondary to the records: a failure is logged, does not appear in the report's
  // errors, and does not stop the time of this sync from being written.
  if (auto p = exchange_user_preferences(db, client, user_id, token, true); !p)
    log::warn(kTarget, "[sync_now] Failed to exchange user_preferences: {}", p.error());
  if (auto w = write_last_sync(db, user_id); !w) return std::move(w).take_error();
  log::info(kTarget, "Sync complete: pushed={}, pulled={}, errors={}", report.pushed, report.pulled,
            report.errors.size());
  report.synced_at = now_rfc3339();
  return report;
}

// The download half of sync_now under the same account lock. It pushes nothing, so local changes
// stay queued, and those missing from the queue are added for a later sync_now to send.
Result<SyncReport> pull_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                      std::string_view token) {
  auto serial = lock_account(db);
  log::info(kTarget, "Pulling data from Supabase for user {} (parallel)", user_id);
  log::info(kTarget, "Fetching {} tables in parallel...", std::size(kRecordTables));
  SyncReport report;
  auto fetched = fetch_all_tables(client, user_id, token);
  auto pulled = merge_pass(db, fetched, user_id, report.errors);
  if (!pulled) return std::move(pulled).take_error();
  report.pulled = *pulled;
  if (auto p = exchange_user_preferences(db, client, user_id, token, false); !p)
    log::warn(kTarget, "[pull_from_supabase] Failed to pull user_preferences: {}", p.error());
  // Runs after the merge, so a row that the merge has just written as 'synced' is not queued.
  if (auto r = requeue_pending_records(db, user_id); !r) return std::move(r).take_error();
  if (auto w = write_last_sync(db, user_id); !w) return std::move(w).take_error();
  report.synced_at = now_rfc3339();
  return report;
}

// Repairs the case where a row is marked 'pending' but no queue entry would ever send it. Running
// it again adds nothing, since rows with an entry are skipped.
Result<void> requeue_pending_records(Database& db, std::string_view user_id) {
  log::info(kTarget, "Checking for pending records to re-queue for user {}", user_id);
  std::uint32_t queued = 0;
  for (std::string_view table : kRecordTables) {
    std::vector<Json> rows;
    {
      auto lock = db.lock();
      if (!lock) return std::move(lock).take_error();
      auto stmt = lock->conn().prepare("SELECT * FROM " + std::string(table) +
                                       " WHERE user_id = ? AND sync_status = 'pending'");
      if (!stmt) {
        log::warn(kTarget, "Failed to prepare query for {}: {}", table, stmt.error());
        // A table that cannot be queried is passed over with a warning, so the remaining ones are
        // still checked.
        continue;
      }
      if (auto b = stmt->bind_all({std::string(user_id)}); !b) return b;
      // The rows are copied out so that neither the statement nor the lock is held while queue
      // entries are written below. queue_write is given the Database, not this connection.
      rows = collect_rows_as_json(*stmt);
    }
    if (!rows.empty()) log::info(kTarget, "[requeue] Found {} pending records in {}", rows.size(), table);
    for (const auto& row : rows) {
      auto id = text_member(row, "id");
      if (!id) continue;
      bool exists = false;
      {
        auto lock = db.lock();
        if (!lock) return std::move(lock).take_error();
        exists = has_entry_locked(lock->conn(), table, *id);
      }
      if (exists) {
        log::debug(kTarget, "[requeue] {}/{} already in queue, skipping", table, *id);
        continue;
      }
      log::info(kTarget, "[requeue] Queuing {}/{}", table, *id);
      // The whole stored row is the payload, with its sync columns and lists kept as JSON text;
      // push_to_supabase strips the former and unwraps the text columns it knows before sending.
      if (auto q = queue_write(db, table, *id, "upsert", row); !q) return std::move(q).take_error();
      ++queued;
    }
  }
  log::info(kTarget, "[requeue] Total queued: {} pending records", queued);
  return {};
}

Result<SyncStatus> get_sync_status(Database& db, HttpClient& client, std::string_view user_id) {
  // The counts are read before the connection is tested, so a slow network check does not delay
  // access to the store.
  auto counts = get_queue_counts_of(db, user_id);
  if (!counts) return std::move(counts).take_error();
  const bool online = check_online(client);
  SyncStatus s;
  // The order of the tests sets the priority: failed changes outrank waiting ones, and these
  // outrank the connection. With 2 failed and 5 pending the answer is Error with "2 changes could
  // not be synced", and pending_count is not set; with 1 failed the text says "1 change". With
  // both counts at 0 and no connection, none of the branches runs and `s` keeps its default state.
  if (counts->failed > 0) {
    // Changes the backend refused for good never reach the cloud: say so
    // instead of reporting "synced".
    s.state = SyncStatus::State::Error;
    s.message = std::to_string(counts->failed) + (counts->failed == 1 ? " change" : " changes") +
                " could not be synced";
  } else if (counts->pending > 0) {
    s.state = online ? SyncStatus::State::Pending : SyncStatus::State::Offline;
    s.pending_count = counts->pending;
  } else if (online) {
    s.state = SyncStatus::State::Synced;
    s.last_sync_at = now_rfc3339();
  }
  return s;
}

}  // namespace kolvex
