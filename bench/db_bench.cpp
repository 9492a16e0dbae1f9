// The store's write and read paths against SQLite's own floor, on a real file
// in the system temp dir (the disk, as the program's store is).
//   DbSet/N: N db_set calls (one read mark each, each its own transaction with
//            the change check and the queue entry), beside the same calls
//            made as raw SQLite into a second fresh store.
//   DbGet/N: one db_get of an N-row table, beside a raw step over the same
//            rows that reads every column but builds no JSON.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/sync_commands/record_commands.hpp"
#include "db/database.hpp"
#include "support/json.hpp"

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;

using bench::BenchDir;
using bench::open_store;

Json read_mark(int i) {
  return Json{{"id", "read-" + std::to_string(i)},
              {"item_id", "item-" + std::to_string(i)},
              {"read_at", "2025-01-02T03:04:05.120+00:00"}};
}

double raw_insert_seconds(Database& db, int n) {
  auto lock = db.lock();
  auto& conn = lock->conn();
  const auto start = Clock::now();
  auto tx = Transaction::begin(conn);
  auto stmt = conn.prepare(
      "INSERT OR REPLACE INTO read_items (id, user_id, sync_status, item_id, read_at, deleted_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (int i = 0; i < n; ++i) {
    (void)stmt->bind_all({"read-" + std::to_string(i), std::string("local-user"), std::string("pending"),
                          "item-" + std::to_string(i), std::string("2025-01-02T03:04:05.120+00:00"),
                          std::string()});
    (void)stmt->execute();
    stmt->reset();
  }
  (void)tx->commit();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of one db_set: what it asks of SQLite, with statements prepared
// once. Per call one transaction holding the change check, the row and the
// queue entry, on a store opened with the same settings.
class RawSet {
 public:
  explicit RawSet(Connection& conn)
      : conn_(conn),
        check_(conn.prepare("SELECT sync_status, item_id, deleted_at FROM read_items WHERE id = ?1").value()),
        row_(conn.prepare("INSERT OR REPLACE INTO read_items (id, user_id, sync_status, item_id, read_at, "
                          "deleted_at)"
                          " VALUES (?1, ?2, 'pending', ?3, ?4, ?5)")
                 .value()),
        queue_(conn.prepare("INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) "
                            "VALUES ('upsert', 'read_items', ?1, ?2, ?3) "
                            "ON CONFLICT(table_name, record_id, operation) DO UPDATE SET "
                            "payload = excluded.payload, created_at = excluded.created_at, retry_count = 0, "
                            "last_error = NULL RETURNING id")
                   .value()) {}

  void set(const std::string& id, const std::string& item, const std::string& payload) {
    const std::string stamp = "2025-01-02T03:04:05.120+00:00";
    if (!conn_.exec_batch("BEGIN IMMEDIATE")) std::abort();
    (void)check_.bind_all({id});
    (void)check_.step();
    check_.reset();
    (void)row_.bind_all({id, std::string("local-user"), item, stamp, std::string()});
    if (!row_.execute()) std::abort();
    row_.reset();
    (void)queue_.bind_all({id, payload, stamp});
    if (!queue_.execute()) std::abort();
    queue_.reset();
    if (!conn_.exec_batch("COMMIT")) std::abort();
  }

 private:
  Connection& conn_;
  Statement check_, row_, queue_;
};

// DbSet/N: N db_set calls, one read mark each, into a store that grows from
// empty to N rows; beside the same calls made as raw SQLite (RawSet) into a
// second store in the same iteration. Calls per second that stay level from
// 100 to 5,000 rows show no work that grows with the table.
void DbSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double set_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDir dir;
    auto db = open_store(dir, "kolvex.db");
    auto floor_db = open_store(dir, "floor.db");
    std::vector<Json> rows;
    std::vector<std::string> payloads;
    for (int i = 0; i < n; ++i) {
      rows.push_back(read_mark(i));
      payloads.push_back(dump_compact(rows.back()));
    }
    {
      auto lock = floor_db->lock();
      RawSet raw(lock->conn());
      const auto floor_start = Clock::now();
      for (int i = 0; i < n; ++i)
        raw.set(rows[i]["id"].get<std::string>(), rows[i]["item_id"].get<std::string>(), payloads[i]);
      floor_seconds += std::chrono::duration<double>(Clock::now() - floor_start).count();
    }
    state.ResumeTiming();

    const auto start = Clock::now();
    for (const auto& row : rows) {
      if (!db_set(*db, "read_items", row, "local-user")) state.SkipWithError("db_set failed");
    }
    set_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double calls = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["db_set/s"] = calls / set_seconds;
  state.counters["floor calls/s"] = calls / floor_seconds;
  state.counters["x floor"] = set_seconds / floor_seconds;
}

void DbGet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchDir dir;
  auto db = open_store(dir, "kolvex.db");
  raw_insert_seconds(*db, n);
  double get_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rows = db_get(*db, "read_items", std::nullopt, "local-user");
    if (!rows || static_cast<int>(rows->size()) != n) state.SkipWithError("db_get failed");
    benchmark::DoNotOptimize(rows);
    get_seconds += std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    const auto floor_start = Clock::now();
    {
      auto lock = db->lock();
      auto stmt = lock->conn().prepare(
          "SELECT * FROM read_items WHERE user_id = ? AND (deleted_at IS NULL OR deleted_at = '')");
      (void)stmt->bind_text(1, "local-user");
      std::size_t bytes = 0;
      while (*stmt->step()) {
        for (int c = 0; c < stmt->column_count(); ++c) bytes += stmt->column_text(c).size();
      }
      benchmark::DoNotOptimize(bytes);
    }
    floor_seconds += std::chrono::duration<double>(Clock::now() - floor_start).count();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["db_get/s"] = iterations / get_seconds;
  state.counters["rows/s"] = n * iterations / get_seconds;
  state.counters["floor rows/s"] = n * iterations / floor_seconds;
  state.counters["x floor"] = get_seconds / floor_seconds;
}

BENCHMARK(DbSet)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(DbGet)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kolvex
