#include "commands/sync_commands/sync_run.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/record_codec.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "support/log.hpp"
#include "support/time.hpp"
#include "sync/network/network.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
constexpr std::size_t kMaxPushesInFlight = 5;
constexpr std::size_t kResultBatch = 200;

// One sync or pull at a time: overlapping runs would push the same entries
// twice and count one failure twice.
std::mutex g_run_mu;

// How one column of a pulled row is read.
enum class Kind { Id, User, Text, Timestamp, Deleted, SyncedAt, IsDefault, Position, ItemData, Sources };
struct Column {
  const char* name;
  Kind kind;
  const char* missing = nullptr;  // required: the error when absent
  const char* fallback = nullptr;
};

struct PulledTable {
  std::string_view name;
  std::vector<Column> columns;
};

const std::vector<PulledTable>& pulled_tables() {
  static const std::vector<PulledTable> tables = {
      {"boards",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"name", Kind::Text, nullptr, "Untitled"},
        {"is_default", Kind::IsDefault}, {"position", Kind::Position}, {"created_at", Kind::Timestamp},
        {"updated_at", Kind::Timestamp}, {"deleted_at", Kind::Deleted}, {"synced_at", Kind::SyncedAt}}},
      {"board_items",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"board_id", Kind::Text, "Missing board_id"},
        {"item_id", Kind::Text, nullptr, ""}, {"item_data", Kind::ItemData}, {"saved_at", Kind::Timestamp},
        {"deleted_at", Kind::Deleted}, {"synced_at", Kind::SyncedAt}}},
      {"read_items",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"item_id", Kind::Text, "Missing item_id"},
        {"read_at", Kind::Timestamp}, {"deleted_at", Kind::Deleted}, {"synced_at", Kind::SyncedAt}}},
      {"custom_feeds",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"name", Kind::Text, nullptr, "Untitled"},
        {"url", Kind::Text, "Missing url"}, {"category", Kind::Text, nullptr, "music"}, {"position", Kind::Position},
        {"added_at", Kind::Timestamp}, {"deleted_at", Kind::Deleted}, {"synced_at", Kind::SyncedAt}}},
      {"muted_sources",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"source_name", Kind::Text, "Missing source_name"},
        {"category", Kind::Text, "Missing category"}, {"muted_at", Kind::Timestamp}, {"deleted_at", Kind::Deleted},
        {"synced_at", Kind::SyncedAt}}},
      {"muted_phrases",
       {{"id", Kind::Id, "Missing id"}, {"user_id", Kind::User}, {"phrase", Kind::Text, "Missing phrase"},
        {"category", Kind::Text, "Missing category"}, {"muted_at", Kind::Timestamp}, {"deleted_at", Kind::Deleted},
        {"synced_at", Kind::SyncedAt}}},
      {"source_filters",
       {{"id", Kind::Id}, {"user_id", Kind::User}, {"category", Kind::Text, "Missing category"},
        {"mode", Kind::Text, nullptr, "all"}, {"sources", Kind::Sources}, {"updated_at", Kind::Timestamp},
        {"deleted_at", Kind::Deleted}, {"synced_at", Kind::SyncedAt}}},
  };
  return tables;
}

const Json* member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& record, const char* key) {
  const Json* v = member(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An integer that fits a signed 64-bit value, else 0.
std::int64_t integer_or_zero(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? 0 : std::int64_t(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

bool held_back(Connection& conn, std::string_view table, const std::string& id) {
  auto stmt = conn.prepare(
      "SELECT operation FROM sync_queue WHERE table_name = ? AND record_id = ? AND retry_count < 5 "
      "ORDER BY operation = 'delete' DESC LIMIT 1");
  if (!stmt) return false;
  if (!stmt->bind_all({std::string(table), id})) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  std::string op(stmt->column_text(0));
  log::debug(kTarget, "[insert_pulled_record] Skipping {}/{}: pending {} in queue", table, id, op);
  return true;
}

// Runs `ops` with at most kMaxPushesInFlight requests at a time; the
// outcomes come back in the order of `ops`.
std::vector<PushOutcome> push_all(HttpClient& client, const std::vector<SyncOperation>& ops, std::string_view token) {
  std::vector<PushOutcome> out(ops.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < ops.size();) out[i] = push_to_supabase(client, ops[i], token);
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < std::min(kMaxPushesInFlight, ops.size()); ++k) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return out;
}

std::vector<TableFetch> fetch_all(HttpClient& client, std::string_view user_id, std::string_view token) {
  std::vector<TableFetch> out(std::size(kRecordTables), TableFetch{"", std::vector<Json>{}});
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kRecordTables); ++i)
    threads.emplace_back([&, i] { out[i] = fetch_table_from_supabase(client, kRecordTables[i], user_id, token); });
  for (auto& t : threads) t.join();
  return out;
}

// A transient failure keeps the retry count but records the text, under the
// same guard as increment_retry.
Result<void> note_transient_failure(Connection& conn, const SyncOperation& op, const std::string& error) {
  auto w = conn.execute("UPDATE sync_queue SET last_error = ? WHERE id = ? AND created_at = ? AND payload = ?",
                                {error, op.id, op.created_at, op.payload});
  if (!w) return std::move(w).take_error();
  return {};
}

// Keeps the entries that belong to `user_id`: the payload's user_id, or for
// a payload without one the stored row's owner. Other users' entries stay
// untouched for their own runs.
Result<std::vector<SyncOperation>> own_operations(Database& db, std::vector<SyncOperation> ops,
                                                  std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  std::vector<SyncOperation> mine;
  for (auto& op : ops) {
    Json payload = Json::parse(op.payload, nullptr, false);
    std::optional<std::string> owner;
    if (payload.is_object() && payload.contains("user_id") && payload["user_id"].is_string())
      owner = payload["user_id"].get<std::string>();
    else if (sanitize_table_name(op.table_name)) {
      auto stmt = lock->conn().prepare("SELECT user_id FROM " + op.table_name + " WHERE id = ?");
      if (stmt && stmt->bind_all({op.record_id})) {
        auto row = stmt->step();
        if (row && *row && stmt->column_type(0) == SqlType::Text) owner = std::string(stmt->column_text(0));
      }
    }
    // A payload that is no JSON at all fails definitively in its push, so it
    // is counted against whoever runs next rather than left forever.
    if (payload.is_discarded() || owner == user_id) mine.push_back(std::move(op));
  }
  return mine;
}

Result<std::uint32_t> run_push_phase(Database& db, HttpClient& client, const std::vector<SyncOperation>& ops,
                                     std::string_view token, std::vector<std::string>& errors) {
  std::uint32_t pushed = 0;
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
        ++pushed;
        continue;
      }
      const std::string& e = outcomes[i].result.error();
      auto counted = outcomes[i].failure == PushFailure::Definitive ? increment_retry_locked(conn, ops[i], e)
                                                                     : note_transient_failure(conn, ops[i], e);
      if (!counted) return std::move(counted).take_error();
      errors.push_back(e);
    }
    if (tx) {
      if (auto c = tx->commit(); !c) return std::move(c).take_error();
    }
  }
  return pushed;
}

Result<std::uint32_t> merge_pass(Database& db, const std::vector<TableFetch>& fetched, std::string_view user_id,
                                 std::vector<std::string>& errors) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  // One transaction for the pass: each row is still its own statement, but
  // the pass costs one commit instead of one per row.
  auto tx = Transaction::begin(conn);
  std::uint32_t pulled = 0;
  for (const auto& f : fetched) {
    if (!f.rows) {
      log::error(kTarget, "Failed to pull {}: {}", f.table, f.rows.error());
      errors.push_back(f.table + ": " + f.rows.error());
      continue;
    }
    for (const auto& row : *f.rows) {
      if (auto r = insert_pulled_record(conn, f.table, row, user_id); !r)
        log::warn(kTarget, "Failed to insert record into {}: {}", f.table, r.error());
    }
    pulled += std::uint32_t(f.rows->size());
    log::info(kTarget, "Pulled {} records from {}", f.rows->size(), f.table);
  }
  if (tx) {
    if (auto c = tx->commit(); !c) return std::move(c).take_error();
  }
  return pulled;
}

Result<void> write_last_sync(Database& db, std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto w = lock->conn().execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                                {"last_sync_" + std::string(user_id), now_rfc3339()});
  if (!w) return std::move(w).take_error();
  return {};
}

}  // namespace

Result<void> insert_pulled_record(Connection& conn, std::string_view table, const Json& record,
                                  std::string_view user_id) {
  auto id = text_member(record, "id");
  if (id && !id->empty() && held_back(conn, table, *id)) return {};
  const std::string now = now_rfc3339();

  auto spec = std::find_if(pulled_tables().begin(), pulled_tables().end(),
                           [&](const PulledTable& t) { return t.name == table; });
  if (spec == pulled_tables().end()) return fail("Unknown table: " + std::string(table));

  std::vector<SqlValue> values;
  std::string columns, placeholders;
  for (const Column& col : spec->columns) {
    columns += std::string(columns.empty() ? "" : ", ") + col.name;
    placeholders += (placeholders.empty() ? "?" : ", ?") + std::to_string(values.size() + 1);
    const Json* v = member(record, col.name);
    auto text = text_member(record, col.name);
    switch (col.kind) {
      case Kind::Id:
        if (!text && col.missing) return fail(col.missing);
        values.emplace_back(text ? *text : std::string(user_id) + "-filter");
        break;
      case Kind::User: values.emplace_back(std::string(user_id)); break;
      case Kind::Text:
        if (!text && col.missing) return fail(col.missing);
        values.emplace_back(text ? *text : std::string(col.fallback));
        break;
      case Kind::Timestamp: values.emplace_back(text ? *text : now); break;
      case Kind::Deleted:
        if (text) values.emplace_back(*text);
        else values.emplace_back(nullptr);
        break;
      case Kind::SyncedAt: values.emplace_back(now); break;
      case Kind::IsDefault: values.emplace_back(std::int64_t(v && v->is_boolean() && v->get<bool>() ? 1 : 0)); break;
      case Kind::Position: values.emplace_back(integer_or_zero(v)); break;
      case Kind::ItemData: values.emplace_back(v ? value_to_text(*v) : std::string("{}")); break;
      case Kind::Sources:
        // Text that already holds a list is stored as it is, never encoded twice.
        if (!v) values.emplace_back(std::string("[]"));
        else if (v->is_string() && Json::parse(v->get<std::string>(), nullptr, false).is_array())
          values.emplace_back(v->get<std::string>());
        else
          values.emplace_back(dump_compact(*v));
        break;
    }
  }
  std::string sql = "INSERT OR REPLACE INTO " + std::string(table) + " (" + columns +
                    ", sync_status)\n                 VALUES (" + placeholders + ", 'synced')";
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all(std::span<const SqlValue>(values)); !b) return b;
  auto done = stmt->execute();
  if (!done) return std::move(done).take_error();
  return {};
}

Result<SyncReport> sync_now(Database& db, HttpClient& client, std::string_view user_id, std::string_view token) {
  std::lock_guard run(g_run_mu);
  log::info(kTarget, "Starting sync_now for user {} (parallel)", user_id);
  auto all = get_pending_operations(db);
  if (!all) return std::move(all).take_error();
  const std::size_t queued = all->size();
  auto ops = own_operations(db, std::move(*all), user_id);
  if (!ops) return std::move(ops).take_error();
  log::info(kTarget, "[sync_now] Found {} pending operations in sync_queue", ops->size());
  if (queued > ops->size())
    log::info(kTarget, "[sync_now] Leaving {} entries of other users in sync_queue", queued - ops->size());
  for (const auto& op : *ops)
    log::info(kTarget, "[sync_now] - {} {} (id={}, retry={})", op.operation, op.table_name, op.record_id,
              op.retry_count);

  SyncReport report;
  std::vector<SyncOperation> boards, others;
  for (auto& op : *ops) (op.table_name == "boards" ? boards : others).push_back(std::move(op));
  if (!boards.empty()) {
    log::info(kTarget, "[sync_now] Pushing {} boards first...", boards.size());
    auto n = run_push_phase(db, client, boards, token, report.errors);
    if (!n) return std::move(n).take_error();
    report.pushed += *n;
  }
  if (!others.empty()) {
    log::info(kTarget, "[sync_now] Pushing {} other operations...", others.size());
    auto n = run_push_phase(db, client, others, token, report.errors);
    if (!n) return std::move(n).take_error();
    report.pushed += *n;
  }

  if (auto p = push_user_preferences_to_supabase(db, client, user_id, token); !p)
    log::warn(kTarget, "[sync_now] Failed to push user_preferences: {}", p.error());

  log::info(kTarget, "Pulling from {} tables in parallel...", std::size(kRecordTables));
  auto fetched = fetch_all(client, user_id, token);
  auto pulled = merge_pass(db, fetched, user_id, report.errors);
  if (!pulled) return std::move(pulled).take_error();
  report.pulled = *pulled;

  if (auto p = pull_user_preferences_from_supabase(db, client, user_id, token); !p)
    log::warn(kTarget, "[sync_now] Failed to pull user_preferences: {}", p.error());
  if (auto w = write_last_sync(db, user_id); !w) return std::move(w).take_error();
  log::info(kTarget, "Sync complete: pushed={}, pulled={}, errors={}", report.pushed, report.pulled,
            report.errors.size());
  report.synced_at = now_rfc3339();
  return report;
}

Result<SyncReport> pull_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                      std::string_view token) {
  std::lock_guard run(g_run_mu);
  log::info(kTarget, "Pulling data from Supabase for user {} (parallel)", user_id);
  log::info(kTarget, "Fetching {} tables in parallel...", std::size(kRecordTables));
  SyncReport report;
  auto fetched = fetch_all(client, user_id, token);
  auto pulled = merge_pass(db, fetched, user_id, report.errors);
  if (!pulled) return std::move(pulled).take_error();
  report.pulled = *pulled;
  if (auto p = pull_user_preferences_from_supabase(db, client, user_id, token); !p)
    log::warn(kTarget, "[pull_from_supabase] Failed to pull user_preferences: {}", p.error());
  if (auto r = requeue_pending_records(db, user_id); !r) return std::move(r).take_error();
  if (auto w = write_last_sync(db, user_id); !w) return std::move(w).take_error();
  report.synced_at = now_rfc3339();
  return report;
}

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
        continue;
      }
      if (auto b = stmt->bind_all({std::string(user_id)}); !b) return b;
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
        auto stmt = lock->conn().prepare("SELECT 1 FROM sync_queue WHERE table_name = ? AND record_id = ?");
        if (stmt) {
          const SqlValue params[] = {std::string(table), *id};
          auto r = row_exists(*stmt, params);
          exists = r.ok() && *r;
        }
      }
      if (exists) {
        log::debug(kTarget, "[requeue] {}/{} already in queue, skipping", table, *id);
        continue;
      }
      log::info(kTarget, "[requeue] Queuing {}/{}", table, *id);
      if (auto q = queue_write(db, table, *id, "upsert", row); !q) return std::move(q).take_error();
      ++queued;
    }
  }
  log::info(kTarget, "[requeue] Total queued: {} pending records", queued);
  return {};
}

Result<SyncStatus> get_sync_status(Database& db, HttpClient& client) {
  auto pending = get_pending_count(db);
  if (!pending) return std::move(pending).take_error();
  std::int64_t failed = 0;
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM sync_queue WHERE retry_count >= 5");
    if (stmt && stmt->step_row()) failed = stmt->column_int64(0);
  }
  const bool online = check_online(client);
  SyncStatus s;
  if (failed > 0) {
    // Changes the backend refused for good never reach the cloud: say so
    // instead of reporting "synced".
    s.state = SyncStatus::State::Error;
    s.message = std::to_string(failed) + (failed == 1 ? " change" : " changes") + " could not be synced";
  } else if (*pending > 0) {
    s.state = online ? SyncStatus::State::Pending : SyncStatus::State::Offline;
    s.pending_count = *pending;
  } else if (online) {
    s.state = SyncStatus::State::Synced;
    s.last_sync_at = now_rfc3339();
  }
  return s;
}

}  // namespace kolvex
