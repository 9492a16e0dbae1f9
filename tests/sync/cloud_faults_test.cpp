// Faults during a sync: each test injects one, lets it clear and then checks
// that the store and the backend hold the same records, with nothing lost.
#include <thread>

#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

// Tests here run syncs against a tenant whose backend can be told, by rule, to drop, refuse, delay
// or hold requests. Writes go through the fixture's record writer, which also fills sync_queue;
// the tests then read that queue, the rows' sync_status and the backend's request log to see what
// a run did. Most fault tests clear the rule and sync again, because a kept queue entry proves its
// worth only when a later run delivers it. The helpers turn the log and the queue into values that
// one comparison can check.
class CloudFaults : public CloudSyncTest {
 protected:
  // Returns the list by value, so a range-for over requests() keeps the temporary alive for the
  // whole loop.
  Json requests() { return tenant.log()["requests"]; }

  // One string pins both which entries remain and their counts: "b1=0 r1=0 " also says that
  // nothing else is queued. The ORDER BY keeps it stable, and each entry leaves a trailing space.
  std::string retry_counts() {
    std::string out;
    for (auto& s : store.texts("SELECT record_id || '=' || retry_count FROM sync_queue ORDER BY record_id"))
      out += s + " ";
    return out;
  }

  void write_boards(int n) {
    for (int i = 0; i < n; ++i)
      write("boards", {{"id", "b" + std::to_string(i)},
                       {"user_id", user},
                       {"name", "B" + std::to_string(i)},
                       {"is_default", false},
                       {"position", i}});
  }
};

TEST_F(CloudFaults, BackendGoesDownInTheMiddleOfAPush) {
  write_boards(8);
  // The first three POSTs pass and the other five of the eight lose their connection. Fetches do
  // not match the rule, so the error count below is the failed pushes alone.
  tenant.add_rule({{"method", "POST"}, {"table", "boards"}, {"skip", 3}, {"action", "drop"}});
  SyncReport r = sync();
  EXPECT_EQ(r.pushed, 3u);
  EXPECT_EQ(r.errors.size(), 5u);
  // Lost connections are no verdict on the records: none counts as a try.
  EXPECT_EQ(store.text("SELECT MAX(retry_count) FROM sync_queue"), "0");
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM sync_queue WHERE last_error IS NOT NULL"), "5");

  tenant.clear_rules();
  EXPECT_EQ(sync().pushed, 5u);
  expect_converged(store);
}

TEST_F(CloudFaults, ServerErrorsAndTimeoutsOnSomeRowsNeverExhaustRetries) {
  write_boards(4);
  write("read_items", {{"id", "r1"}, {"user_id", user}, {"item_id", "x1"}});
  tenant.add_rule({{"method", "POST"}, {"id", "b1"}, {"status", 503}});
  tenant.add_rule({{"method", "POST"}, {"id", "r1"}, {"status", 429}});
  // Fires once, and its 5 s outlast the 1.5 s client time-out set below, so b2 fails in the first
  // run only. The 503 and 429 rules last until they are cleared.
  tenant.add_rule({{"method", "POST"}, {"id", "b2"}, {"action", "delay"}, {"delay_ms", 5000}, {"times", 1}});
  point_at_backend(std::chrono::milliseconds(1500));
  SyncReport first = sync();
  EXPECT_GE(first.errors.size(), 3u);  // 503, 429 and the time-out
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'b2'"), "pending");
  // Six more runs than the retry limit allows for definitive failures.
  for (int i = 0; i < 6; ++i) sync();
  // Seven runs have passed, more than the five tries that retire an entry in the next test. b2 is
  // absent because a later run delivered it.
  EXPECT_EQ(retry_counts(), "b1=0 r1=0 ");
  // The failing records keep their local version against the pull.
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'b1'"), "pending");

  tenant.clear_rules();
  point_at_backend();
  sync();
  expect_converged(store);
}

TEST_F(CloudFaults, DefinitiveRejectionsCountTowardTheLimit) {
  write_boards(1);
  tenant.add_rule({{"method", "POST"}, {"id", "b0"}, {"status", 400}, {"body", R"({"message":"bad row"})"}});
  for (int i = 0; i < 5; ++i) sync();
  EXPECT_EQ(retry_counts(), "b0=5 ");
  EXPECT_EQ(store.text("SELECT last_error FROM sync_queue"),
            R"(Supabase error 400 Bad Request: {"message":"bad row"})");
  auto posts = [&] {
    int n = 0;
    for (auto& req : requests()) n += req["method"] == "POST" && req["table"] == "boards";
    return n;
  };
  EXPECT_EQ(posts(), 5);
  // The sixth run finds the count at 5 and sends no POST for the entry.
  sync();
  EXPECT_EQ(posts(), 5);  // a failed entry is not pushed again
}

TEST_F(CloudFaults, ExpiredTokenKeepsEverythingForTheNextRun) {
  write_boards(2);
  // The expired token serves this run only; the next sync() falls back to the fixture's valid one.
  SyncReport r = sync(tenant.backend().expired_token_for(user));
  EXPECT_EQ(r.pushed, 0u);
  // Push errors come first, so indexes 0 and 1 are the boards and 2 is the first fetch, which
  // carries its table's name. The assertion stops the test before those indexes could run past the
  // end.
  ASSERT_EQ(r.errors.size(), 9u);  // two pushes, seven fetches
  EXPECT_TRUE(r.errors[0].starts_with("Supabase error 401 Unauthorized: ")) << r.errors[0];
  EXPECT_TRUE(r.errors[2].starts_with("boards: Supabase error 401 Unauthorized")) << r.errors[2];
  EXPECT_EQ(retry_counts(), "b0=0 b1=0 ");
  EXPECT_EQ(sync().pushed, 2u);
  expect_converged(store);
}

TEST_F(CloudFaults, AnEditMadeWhileItsOwnPushIsInFlightIsNotLost) {
  write_boards(1);
  tenant.add_rule({{"method", "POST"}, {"id", "b0"}, {"action", "hold"}, {"times", 1}});
  std::thread run([&] { sync(); });
  // The hold proves that the old payload has left before the edit is written. This is not an
  // ASSERT: returning here would destroy a joinable thread and terminate the program.
  EXPECT_TRUE(tenant.wait_until_held());
  write("boards", {{"id", "b0"}, {"user_id", user}, {"name", "Edited meanwhile"}, {"is_default", false}});
  tenant.release();
  run.join();
  // When the held push completes, it must settle only the version it sent; marking the row synced
  // or dropping the entry would discard the newer name.
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'b0'"), "pending");
  EXPECT_EQ(store.text("SELECT json_extract(payload, '$.name') FROM sync_queue"), "Edited meanwhile");

  sync();
  EXPECT_EQ(tenant.rows("boards", user)[0]["name"], "Edited meanwhile");
  expect_converged(store);
}

TEST_F(CloudFaults, ALocalDeleteWhosePushFailedSurvivesThePull) {
  write_boards(1);
  sync();
  ASSERT_TRUE(db_delete(db(), "boards", "b0", user).ok());
  // The deletion travels as a POST of the row with deleted_at set, so this rule catches it.
  tenant.add_rule({{"method", "POST"}, {"id", "b0"}, {"status", 500}});
  sync();  // the pull returns the live row
  EXPECT_NE(store.text("SELECT deleted_at FROM boards WHERE id = 'b0'"), "NULL");
  EXPECT_EQ(store.text("SELECT sync_status FROM boards WHERE id = 'b0'"), "pending");

  tenant.clear_rules();
  sync();
  // Convergence compares live rows only and would also pass if the backend had no such row, so the
  // deletion mark is checked by itself.
  EXPECT_TRUE(tenant.rows("boards", user)[0]["deleted_at"].is_string());
  expect_converged(store);
}

TEST_F(CloudFaults, PullsPageThroughTheRowLimit) {
  Json rows = Json::array();
  for (int i = 0; i < 2500; ++i)
    rows.push_back(
        {{"user_id", user}, {"id", "r" + std::to_string(i)}, {"item_id", "item" + std::to_string(i)}});
  tenant.seed("read_items", rows);
  // 2500 rows need three pages of 1000, 1000 and 500; a pull that stopped after the first would
  // report 1000.
  tenant.set_max_rows(1000);
  SyncReport r = sync();
  EXPECT_EQ(r.pulled, 2500u);
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM read_items"), "2500");
  expect_converged(store);
}

TEST_F(CloudFaults, OverlappingRunsPushEachEntryOnce) {
  write_boards(6);
  // The delay keeps pushes in flight long enough for the two runs to overlap. How they share the
  // six entries is left open; only the total per id counts.
  tenant.add_rule({{"method", "POST"}, {"action", "delay"}, {"delay_ms", 30}});
  std::thread a([&] { sync(); });
  std::thread b([&] { sync(); });
  a.join();
  b.join();
  std::map<std::string, int> posts;
  for (auto& req : requests())
    if (req["method"] == "POST") ++posts[req["id"]];
  EXPECT_EQ(posts.size(), 6u);
  for (auto& [id, n] : posts) EXPECT_EQ(n, 1) << id;
  expect_converged(store);
}

TEST_F(CloudFaults, OtherUsersEntriesStayUntouched) {
  std::string other = tenant.new_user();
  write("boards", {{"id", "theirs"}, {"user_id", other}, {"name", "Theirs"}}, other);
  write_boards(1);
  EXPECT_EQ(sync().pushed, 1u);
  EXPECT_EQ(store.texts("SELECT record_id || '/' || retry_count FROM sync_queue"),
            std::vector<std::string>{"theirs/0"});
  EXPECT_TRUE(tenant.rows("boards", other).empty());
}

}  // namespace
}  // namespace kolvex::testing
