// The account moves on a real store of N records, each beside the same
// records written as plain SQLite, measured in the same run: every row
// with its queue entry, prepared statements, 500 rows per transaction. That
// is the least any move must do; the goal is a move within 10x of it.
//   MoveSignIn/N:  migrate_local_user of N local-user rows, then its clean-up
//                  (timed apart).
//   MoveSignOut/N: migrate_cloud_to_local_user of a user's N synced rows
//                  with the backend unreachable, so the local phase moves
//                  them all; with a test backend (bench/moves.sh) a second
//                  figure where the backend holds the same N rows.
// The records mix as a user's do: mostly read marks, a tenth saved items,
// one in fifty boards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/sync_commands/migration.hpp"
#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "sync/rest_endpoint.hpp"

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLocalUser = "local-user";
constexpr std::string_view kUser = "b3c7e2a1-5d4f-4e6a-9b8c-0123456789ab";
constexpr std::string_view kStamp = "2025-01-02T03:04:05.120+00:00";
constexpr int kRowsPerTransaction = 500;

using bench::Backend;
using bench::BenchDir;
using bench::open_store;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One record of the mix: its table and its row with every column stored.
struct Record {
  std::string table;
  Json row;
};

std::string record_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", i, i);
  return buf;
}

Record record(int i, std::string_view user) {
  const std::string id = record_id(i), n = std::to_string(i), stamp(kStamp);
  if (i % 50 == 0)
    return {"boards",
            {{"id", id},
             {"user_id", user},
             {"name", "Board " + n},
             {"is_default", 0},
             {"position", i},
             {"created_at", stamp},
             {"updated_at", stamp}}};
  if (i % 10 == 0)
    return {"board_items",
            {{"id", id},
             {"user_id", user},
             {"board_id", record_id(i / 50 * 50)},
             {"item_id", "item-" + n},
             {"item_data", dump_compact(Json{{"title", "Item " + n}, {"link", "https://example.org/" + n}})},
             {"saved_at", stamp}}};
  return {"read_items", {{"id", id}, {"user_id", user}, {"item_id", "item-" + n}, {"read_at", stamp}}};
}

std::vector<Record> records(int n, std::string_view user) {
  std::vector<Record> out;
  out.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) out.push_back(record(i, user));
  return out;
}

// Writes the records as plain SQLite: each row with its status and its queue
// entry, `kRowsPerTransaction` rows per transaction. Answers the seconds taken
// by the writing alone.
double write_plain(Database& db, const std::vector<Record>& recs, std::string_view status, bool queued) {
  std::vector<std::string> payloads;
  payloads.reserve(recs.size());
  for (const auto& r : recs) payloads.push_back(dump_compact(r.row));
  auto lock = db.lock();
  if (!lock) std::abort();
  Connection& conn = lock->conn();
  const auto insert = [&](const std::string& table, const std::string& columns, int values) {
    std::string marks;
    for (int k = 1; k <= values; ++k) marks += "?" + std::to_string(k) + ", ";
    return conn
        .prepare("INSERT INTO " + table + " (" + columns + ", sync_status) VALUES (" + marks + "'" +
                 std::string(status) + "')")
        .value();
  };
  Statement boards = insert("boards", "id, user_id, name, is_default, position, created_at, updated_at", 7);
  Statement items = insert("board_items", "id, user_id, board_id, item_id, item_data, saved_at", 6);
  Statement reads = insert("read_items", "id, user_id, item_id, read_at", 4);
  Statement queue = conn.prepare(
                            "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) "
                            "VALUES ('upsert', ?1, ?2, ?3, ?4)")
                        .value();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i % kRowsPerTransaction == 0 && !conn.exec_batch("BEGIN IMMEDIATE")) std::abort();
    const Json& row = recs[i].row;
    const auto text = [&](const char* key) { return SqlValue(row[key].get<std::string>()); };
    const auto number = [&](const char* key) { return SqlValue(row[key].get<std::int64_t>()); };
    Statement* stmt = &reads;
    if (recs[i].table == "boards") {
      stmt = &boards;
      (void)stmt->bind_all({text("id"), text("user_id"), text("name"), number("is_default"),
                            number("position"), text("created_at"), text("updated_at")});
    } else if (recs[i].table == "board_items") {
      stmt = &items;
      (void)stmt->bind_all({text("id"), text("user_id"), text("board_id"), text("item_id"), text("item_data"),
                            text("saved_at")});
    } else {
      (void)stmt->bind_all({text("id"), text("user_id"), text("item_id"), text("read_at")});
    }
    if (!stmt->execute()) std::abort();
    stmt->reset();
    if (queued) {
      (void)queue.bind_all({recs[i].table, text("id"), payloads[i], std::string(kStamp)});
      if (!queue.execute()) std::abort();
      queue.reset();
    }
    if ((i + 1) % kRowsPerTransaction == 0 || i + 1 == recs.size())
      if (!conn.exec_batch("COMMIT")) std::abort();
  }
  return seconds_since(t0);
}

std::string count(Database& db, const std::string& sql) {
  auto lock = db.lock();
  auto stmt = lock->conn().prepare(sql);
  if (!stmt || !stmt->step_row()) return "";
  return std::string(stmt->column_text(0));
}

std::string owned(Database& db, std::string_view user) {
  const std::string u(user);
  return count(db, "SELECT (SELECT COUNT(*) FROM boards WHERE user_id = '" + u +
                       "') + (SELECT COUNT(*) FROM board_items WHERE user_id = '" + u +
                       "') + (SELECT COUNT(*) FROM read_items WHERE user_id = '" + u + "')");
}

// The floor of one move: the same records written plainly into a fresh store.
double floor_seconds(const BenchDir& dir, const std::vector<Record>& recs, const std::string& name) {
  auto db = open_store(dir, name);
  return write_plain(*db, recs, "pending", true);
}

void report(benchmark::State& state, const char* name, double seconds, double floor) {
  state.counters[std::string(name) + " s"] = seconds;
  state.counters[std::string(name) + " x floor"] = seconds / floor;
}

void MoveSignIn(benchmark::State& state) {
  const int n = int(state.range(0));
  log::set_max_level(log::Level::Warn);
  for (auto _ : state) {
    BenchDir dir;
    const auto recs = records(n, kLocalUser);
    auto db = open_store(dir, "kolvex.db");
    (void)write_plain(*db, recs, "pending", true);
    const double floor = floor_seconds(dir, recs, "floor.db");

    auto t0 = Clock::now();
    auto moved = migrate_local_user(*db, kUser);
    const double sign_in = seconds_since(t0);
    t0 = Clock::now();
    auto cleaned = cleanup_migrated_local_user(*db);
    const double cleanup = seconds_since(t0);
    if (!moved || !cleaned || owned(*db, kUser) != std::to_string(n) || owned(*db, kLocalUser) != "0") {
      state.SkipWithError("the sign-in did not carry every row");
      return;
    }
    state.counters["floor s"] = floor;
    report(state, "sign-in", sign_in, floor);
    report(state, "clean-up", cleanup, floor);
  }
  state.SetLabel("goal: each move at most 10x floor");
}

// A sign-out of a user whose N rows are synced: the page's call, with the
// REST endpoint at `rest_url`.
void sign_out(benchmark::State& state, const std::string& rest_url, const std::string& anon_key,
              const std::string& token, std::string_view user, const char* name) {
  const int n = int(state.range(0));
  BenchDir dir;
  const auto recs = records(n, user);
  auto db = open_store(dir, "kolvex.db");
  (void)write_plain(*db, recs, "synced", false);
  const double floor = floor_seconds(dir, recs, "floor.db");

  set_rest_endpoint({rest_url, anon_key});
  auto http = HttpClient::create();
  const auto t0 = Clock::now();
  auto moved = migrate_cloud_to_local_user(*db, *http, user, token);
  const double sign_out = seconds_since(t0);
  if (!moved || owned(*db, kLocalUser) != std::to_string(n) || owned(*db, user) != "0") {
    state.SkipWithError("the sign-out did not carry every row");
    return;
  }
  state.counters["floor s"] = floor;
  report(state, name, sign_out, floor);
}

void MoveSignOut(benchmark::State& state) {
  // Port 1 on loopback refuses at once: every fetch fails (logged at error,
  // not shown here) and the local phase moves the rows.
  log::set_sink([](const log::Record&) {});
  for (auto _ : state) sign_out(state, "http://127.0.0.1:1/rest/v1/", "k", "t", kUser, "sign-out");
  log::set_sink({});
  state.SetLabel("goal: each move at most 10x floor");
}

BENCHMARK(MoveSignIn)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MoveSignOut)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- with the test backend ------------------------------------------------

Json admin(HttpClient& http, const Backend& b, const std::string& path, const Json& body) {
  HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(b.port) + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = dump_compact(body);
  auto res = http.fetch(req);
  if (!res || res->status < 200 || res->status > 299) return nullptr;
  return Json::parse(res->body, nullptr, false);
}

std::string fresh_user(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4000-8000-%012llx", unsigned(getpid()), unsigned(n & 0xffff),
                static_cast<unsigned long long>(Clock::now().time_since_epoch().count() & 0xffffffffffffULL));
  return buf;
}

// The same sign-out with the user's N rows on the backend: the cloud phase
// fetches and writes them, the local phase finds none left.
void MoveSignOutCloud(benchmark::State& state, Backend backend) {
  const int n = int(state.range(0));
  log::set_max_level(log::Level::Warn);
  auto http = HttpClient::create();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string user = fresh_user(n);
    const Json token = admin(*http, backend, "/admin/token", {{"sub", user}, {"ttl", 7200}});
    const auto recs = records(n, user);
    std::map<std::string, Json> batches;
    bool seeded = token.is_object();
    for (std::size_t i = 0; seeded && i < recs.size(); ++i) {
      Json row = recs[i].row;
      if (row.contains("is_default")) row["is_default"] = false;
      if (row.contains("item_data")) row["item_data"] = Json::parse(row["item_data"].get<std::string>());
      batches[recs[i].table].push_back(row);
      if (batches[recs[i].table].size() == 5000 || i + 1 == recs.size())
        for (auto& [table, rows] : batches) {
          if (rows.empty()) continue;
          seeded = seeded && admin(*http, backend, "/admin/rows/" + table, rows).is_object();
          rows = Json::array();
        }
    }
    if (!seeded) {
      state.SkipWithError("cannot seed the backend");
      return;
    }
    state.ResumeTiming();
    sign_out(state, "http://127.0.0.1:" + std::to_string(backend.port) + "/t/bench/rest/v1/",
             backend.anon_key, token["token"].get<std::string>(), user, "sign-out");
  }
  state.SetLabel("goal: each move at most 10x floor");
}

bool register_cloud_moves() {
  auto b = bench::backend_from_env();
  if (!b) return false;
  benchmark::RegisterBenchmark("MoveSignOutCloud", MoveSignOutCloud, *b)
      ->Arg(10000)
      ->Arg(100000)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}

const bool registered = register_cloud_moves();

}  // namespace
}  // namespace kolvex
