// sync_now and pull_from_supabase against the real backend.
#include "support/log.hpp"
#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

using CloudSync = CloudSyncTest;

// The backend is the only link between the two stores: the first pushes one row per record table,
// the empty second one pulls them, and an edit then makes the way back.
TEST_F(CloudSync, EveryTableTravelsBetweenTwoMachines) {
  for (auto& [table, row] : sample_records(user, "a")) write(table, row);
  log::CaptureSink logs;
  SyncReport first = sync();
  EXPECT_FALSE(logs.contains(token));
  EXPECT_FALSE(logs.contains(tenant.backend().anon_key()));
  EXPECT_EQ(first.pushed, 7u);
  // The pull that follows the push fetches the same seven rows again and counts them.
  EXPECT_EQ(first.pulled, 7u);
  EXPECT_TRUE(first.errors.empty()) << first.errors[0];
  expect_converged(store);
  // Structured values reach the backend as values, not as JSON text.
  EXPECT_EQ(tenant.rows("source_filters", user)[0]["sources"], Json::array({"A", "B"}));
  EXPECT_TRUE(tenant.rows("board_items", user)[0]["item_data"].is_object());

  TestStore other;
  auto pulled = sync_now(other.db(), *http, user, token);
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled->pulled, 7u);
  expect_converged(other);
  // The store keeps structured values as compact JSON text, while the backend holds real arrays
  // and objects.
  EXPECT_EQ(other.text("SELECT sources FROM source_filters"), R"(["A","B"])");
  EXPECT_EQ(other.text("SELECT sync_status FROM boards"), "synced");

  // An edit on the second machine comes back to the first.
  Json renamed = sample_records(user, "a")[0].second;
  renamed["name"] = "Renamed";
  ASSERT_TRUE(db_set(other.db(), "boards", renamed, user).ok());
  ASSERT_TRUE(sync_now(other.db(), *http, user, token).ok());
  // Nothing is pending on the first machine, so its pull may replace the old name.
  sync();
  EXPECT_EQ(store.text("SELECT name FROM boards WHERE id = 'b-a'"), "Renamed");
  expect_converged(store);
}

TEST_F(CloudSync, BoardsArriveBeforeEverythingElseAndAtMostFiveAtOnce) {
  for (int i = 0; i < 8; ++i)
    for (auto& [table, row] : sample_records(user, std::to_string(i)))
      if (table == "boards" || table == "board_items") write(table, row);
  // Without the delay, requests could finish too quickly to overlap, and the lower bound on
  // parallel pushes would be a matter of luck.
  tenant.add_rule({{"method", "POST"}, {"action", "delay"}, {"delay_ms", 50}});
  SyncReport r = sync();
  EXPECT_EQ(r.pushed, 16u);
  auto log = tenant.log();
  // The start values lose to the first real time. With no item request logged, the minimum would
  // stay at INT64_MAX and the order check would pass for nothing; the count of 16 pushes, 8 boards
  // and 8 items, rules that out.
  std::int64_t last_board_end = 0, first_item_start = INT64_MAX;
  for (auto& req : log["requests"]) {
    if (req["method"] != "POST") continue;
    if (req["table"] == "boards") last_board_end = std::max<std::int64_t>(last_board_end, req["end_us"]);
    if (req["table"] == "board_items")
      first_item_start = std::min<std::int64_t>(first_item_start, req["start_us"]);
  }
  // Even the slowest board must end before the earliest item starts, since items refer to their
  // board by board_id.
  EXPECT_LT(last_board_end, first_item_start);
  EXPECT_LE(log["max_inflight_posts"].get<int>(), 5);
  // Shows that pushes do run in parallel; strictly serial ones would satisfy the upper limit too.
  EXPECT_GE(log["max_inflight_posts"].get<int>(), 2);
}

// The queue is read in runs of 500 entries; one sync takes every run.
TEST_F(CloudSync, QueueLongerThanOneReadRunArrivesWhole) {
  // Makes two full runs of 500 and a last one of 3, so both the step between runs and a short
  // final run are covered.
  constexpr int kRecords = 1003;
  for (int i = 0; i < kRecords; ++i)
    write("read_items",
          {{"id", "r-" + std::to_string(i)}, {"user_id", user}, {"item_id", "item" + std::to_string(i)}});
  SyncReport r = sync();
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.pushed, std::uint32_t(kRecords));
  EXPECT_EQ(backend_live("read_items").size(), std::size_t(kRecords));
  expect_converged(store);
}

TEST_F(CloudSync, PreferencesTravelBothWays) {
  // Preferences live in sync_metadata and are written here without a queue entry, so sync has to
  // pick them up by itself.
  store.exec(
      R"(INSERT INTO sync_metadata (key, value) VALUES ('user_preferences', '{"theme":"dark","font":"serif"}'))");
  sync();
  auto remote = tenant.rows("user_preferences", user);
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0]["preferences"], Json({{"theme", "dark"}, {"font", "serif"}}));

  TestStore other;
  ASSERT_TRUE(sync_now(other.db(), *http, user, token).ok());
  // The text comes back with its keys in alphabetical order, not as the first machine wrote it.
  EXPECT_EQ(other.text("SELECT value FROM sync_metadata WHERE key = 'user_preferences'"),
            R"({"font":"serif","theme":"dark"})");
}

TEST_F(CloudSync, EmptyQueueStillPullsAndRecordsTheSync) {
  log::CaptureSink logs;
  SyncReport r = sync();
  EXPECT_EQ(r.pushed, 0u);
  EXPECT_EQ(r.pulled, 0u);
  EXPECT_TRUE(logs.contains("[sync_now] Found 0 pending operations in sync_queue"));
  EXPECT_FALSE(logs.contains("Pushing"));
  EXPECT_EQ(store.texts("SELECT key FROM sync_metadata WHERE key = 'last_sync_" + user + "'").size(), 1u);
  // 46 is the length of the expected text, which fixes the order of the fields up to "errors";
  // change both together.
  EXPECT_EQ(dump_compact(r.to_json()).substr(0, 46), R"({"pushed":0,"pulled":0,"conflicts":0,"errors":)");
}

TEST_F(CloudSync, PullMergesAndRequeuesPendingRowsWithoutEntries) {
  tenant.seed(
      "boards",
      Json::array({{{"user_id", user}, {"id", "cloud"}, {"name", "From cloud"}, {"is_default", true}}}));
  // A pending row whose entry was lost, and one the backend also returns.
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('lonely', '" +
      user + "', 'L', 'x', 'x', 'pending')");
  // Written by SQL and not by the record writer, so the row is pending but has no queue entry.
  // That lets the backend's version replace it, whereas a pending row with an entry keeps its
  // local one.
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('cloud', '" +
      user + "', 'old', 'x', 'x', 'pending')");
  auto r = pull_from_supabase(db(), *http, user, token);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pushed, 0u);
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(
      store.text("SELECT name || '/' || is_default || '/' || sync_status FROM boards WHERE id = 'cloud'"),
      "From cloud/1/synced");
  // Only the row the backend did not return is queued again; "cloud" became synced in the merge
  // and has nothing left to push.
  EXPECT_EQ(store.texts("SELECT record_id FROM sync_queue"), std::vector<std::string>{"lonely"});
}

}  // namespace
}  // namespace kolvex::testing
