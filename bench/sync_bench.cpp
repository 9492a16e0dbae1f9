// Push and pull throughput of the sync run against the test backend, with
// the longest time a caller waited for the Database lock during the run.
// Registered only when KOLVEX_TEST_BACKEND_STATE names a running backend
// (bench/sync.sh starts one). Each figure stands beside its floor: the same
// number of requests sent straight to the backend, five at a time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_support.hpp"
#include "commands/sync_commands/record_commands.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;

using bench::Backend;

// The generator is seeded once per process and shared by all calls without a lock, so call this
// from one thread only, as the code here does.
std::string random_hex(std::size_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  while (out.size() < n) out += "0123456789abcdef"[rng() % 16];
  return out;
}

// The fixed "4" and "8" take the places of hex digits 12 and 16, which the substr calls skip; the
// groups keep the lengths 8-4-4-4-12.
std::string uuid() {
  std::string h = random_hex(32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) + "-" +
         h.substr(20);
}

// Reads a short table with db_get again and again while a run goes on, as the
// page does; the longest answer is how long the page waited for the lock.
class LockWatch {
 public:
  // The thread starts inside the initializer list and reads the other members at once. They are
  // initialised first only because thread_ is declared last, so keep it last.
  explicit LockWatch(Database& db) : db_(db), thread_([this] { run(); }) {}
  ~LockWatch() { stop(); }
  // The longest time is a plain double written by the thread, so it is read only after the join. A
  // second call, as from the destructor, finds nothing to join and returns the same figure.
  double stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_ms_;
  }

 private:
  // The time covers the whole db_get call, its own query included, not the lock wait alone. A lock
  // held and released within the pause between two reads goes unnoticed.
  void run() {
    while (!done_) {
      auto t0 = Clock::now();
      (void)db_get(db_, "boards", std::string("b0"), "reader");
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      longest_ms_ = std::max(longest_ms_, ms);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  Database& db_;
  std::atomic<bool> done_{false};
  double longest_ms_ = 0;
  std::thread thread_;
};

Json item_data(int i) {
  return {{"id", random_hex(16)},
          {"title", "Item " + std::to_string(i)},
          {"link", "https://example.org/articles/" + std::to_string(i)},
          {"content", std::string(2500, 'x')},
          {"source", "Bench"}};
}

// A realistic mix: mostly read marks, a tenth saved items, a few boards.
void fill(Database& db, const std::string& user, int n) {
  // Row 0 is always board "b0", the one every saved item refers to, so it is written before them.
  // Multiples of 50 are also multiples of 10, so the board test has to come first. For n = 100
  // this gives 2 boards, 8 items and 90 read marks.
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    Json row;
    std::string table;
    if (i % 50 == 0) {
      table = "boards";
      row = {{"id", "b" + id},
             {"user_id", user},
             {"name", "Board " + id},
             {"is_default", false},
             {"position", i}};
    } else if (i % 10 == 0) {
      table = "board_items";
      row = {{"id", "i" + id},
             {"user_id", user},
             {"board_id", "b0"},
             {"item_id", "it" + id},
             {"item_data", item_data(i)}};
    } else {
      table = "read_items";
      row = {{"id", "r" + id}, {"user_id", user}, {"item_id", "read" + id}};
    }
    (void)db_set(db, table, row, user);
  }
}

std::string token_for(HttpClient& http, const Backend& b, const std::string& user) {
  HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(b.port) + "/admin/token";
  req.body = dump_compact(Json{{"sub", user}, {"ttl", 7200}});
  auto res = http.fetch(req);
  // A failed request, or an answer without a "token" field, gives an empty string instead of an
  // error.
  return res ? Json::parse(res->body).value("token", "") : "";
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One store is filled and synced, a second empty store pulls the same rows back, and then plain
// requests set the floor. The push time is not measured directly but derived from the first two
// timings.
void BM_SyncThroughput(benchmark::State& state, Backend backend) {
  const int n = int(state.range(0));
  log::set_max_level(log::Level::Warn);
  auto http = HttpClient::create();
  for (auto _ : state) {
    // A new tenant, user and directory for each run keep rows of earlier runs out of the counts
    // compared below.
    const std::string tenant = "bench" + random_hex(8);
    const std::string base =
        "http://127.0.0.1:" + std::to_string(backend.port) + "/t/" + tenant + "/rest/v1/";
    // sync_now and pull_from_supabase take no address, so the endpoint has to be set before either
    // is called.
    set_rest_endpoint({base, backend.anon_key});
    const std::string user = uuid();
    const std::string token = token_for(*http, backend, user);
    auto dir = std::filesystem::temp_directory_path() / ("kolvex-bench-" + random_hex(8));
    std::filesystem::create_directories(dir);
    auto db = Database::open((dir / "kolvex.db").string());
    auto other = Database::open((dir / "other.db").string());
    if (!db || !other) {
      state.SkipWithError("cannot open the store");
      return;
    }
    fill(**db, user, n);

    LockWatch push_watch(**db);
    auto t0 = Clock::now();
    auto pushed = sync_now(**db, *http, user, token);
    const double sync_s = seconds_since(t0);
    // The watch is stopped after the time is taken, so waiting for its thread to end does not
    // count as sync time.
    const double push_lock = push_watch.stop();

    LockWatch pull_watch(**other);
    t0 = Clock::now();
    auto pulled = pull_from_supabase(**other, *http, user, token);
    const double pull_s = seconds_since(t0);
    const double pull_lock = pull_watch.stop();
    // The results are tested before their counts are read. The counts also catch rows that fill
    // failed to store, since it ignores the outcome of db_set.
    if (!pushed || !pulled || pushed->pushed != std::uint32_t(n) || pulled->pulled != std::uint32_t(n)) {
      state.SkipWithError("sync did not move every row");
      return;
    }

    // Floor: the same number of upserts straight to the backend, 5 at a time.
    std::atomic<int> next{0};
    t0 = Clock::now();
    std::vector<std::thread> senders;
    for (int k = 0; k < 5; ++k)
      senders.emplace_back([&] {
        // The shared counter hands each index to exactly one thread, and a thread ends on its
        // first index not below n. With n = 100 the five threads end on 100 to 104.
        for (int i; (i = next++) < n;) {
          HttpRequest req;
          req.method = "POST";
          req.url = base + "read_items";
          req.headers = {{"Authorization", "Bearer " + token},
                         {"apikey", backend.anon_key},
                         {"Content-Type", "application/json"},
                         {"Prefer", "resolution=merge-duplicates"}};
          // The "floor" ids differ from the "r" ids that fill writes, so these requests do not
          // merge into the synced read marks. They run after the pull and cannot raise its count.
          req.body = dump_compact(Json{
              {"id", "floor" + std::to_string(i)}, {"user_id", user}, {"item_id", "f" + std::to_string(i)}});
          (void)http->fetch(req);
        }
      });
    for (auto& t : senders) t.join();
    const double floor_s = seconds_since(t0);

    // The sync time is taken as a push plus a pull, so the separately measured pull is subtracted:
    // 3 s less 1 s for 1000 rows gives 500 rows per second. The lower bound keeps the divisor
    // positive when the pull took longer than the sync.
    const double push_s = std::max(sync_s - pull_s, 1e-6);
    state.counters["push_rows_per_s"] = n / push_s;
    state.counters["floor_posts_per_s"] = n / floor_s;
    state.counters["pull_rows_per_s"] = n / pull_s;
    state.counters["max_db_get_ms_sync"] = push_lock;
    state.counters["max_db_get_ms_pull"] = pull_lock;
    std::filesystem::remove_all(dir);
  }
}

bool register_sync_benchmarks() {
  auto b = bench::backend_from_env();
  if (!b) return false;
  benchmark::RegisterBenchmark("SyncThroughput", BM_SyncThroughput, *b)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}

// Initialising this constant runs the registration before main, so the benchmark is known by the
// time the library runs its list.
const bool registered = register_sync_benchmarks();

}  // namespace
}  // namespace kolvex
