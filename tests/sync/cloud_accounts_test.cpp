// Sign-out, sign-in and sync runs against the backend: what a user did on
// either side of an account change reaches the account, runs and migrations
// never interleave, and the preferences travel between machines.
#include <future>
#include <thread>

#include "commands/sync_commands/migration.hpp"
#include "lib/dispatcher.hpp"
#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

// The ids in these tests show what a sign-in does to a record: a row written as local-user under
// "b1" is found afterwards under the user's prefix plus "-b1", and keeps that id through later
// sign-outs and sign-ins.
class CloudAccounts : public CloudSyncTest {
 protected:
  // A deletion on the backend is a row that stays with deleted_at filled in. A row that is absent
  // or has a null or empty deleted_at counts as not deleted, so a true result also proves the row
  // is still there.
  static bool deleted(const Json& row) {
    return row.is_object() && row["deleted_at"].is_string() && !row["deleted_at"].get<std::string>().empty();
  }
  std::string prefix = user_prefix(user);
};

TEST_F(CloudAccounts, SignOutThenSignInKeepsWhatWasDoneMeanwhile) {
  write_as(store, "boards", {{"id", "b1"}, {"name", "One"}}, "local-user");
  write_as(store, "custom_feeds",
           {{"id", "f1"}, {"name", "F"}, {"url", "https://e.org/f"}, {"category", "tv"}}, "local-user");
  write_as(store, "muted_phrases", {{"id", "p1"}, {"phrase", "x"}, {"category", "tv"}}, "local-user");
  sign_in(store);
  const std::string board = prefix + "-b1", feed = prefix + "-f1", phrase = prefix + "-p1";
  write_as(store, "boards", {{"id", board}, {"name", "Edited online"}}, user);
  // Settles the account before the outage, so that the deletion below is the one change the
  // backend has yet to hear of.
  sync_on(store);

  // A deletion made while the backend cannot be reached, then the sign-out.
  tenant.set_down(true);
  remove_as(store, "muted_phrases", phrase, user);
  sign_out(store);
  tenant.set_down(false);

  // Signed out: edit one record of the account and delete another.
  write_as(store, "boards", {{"id", board}, {"name", "Edited offline"}}, "local-user");
  remove_as(store, "custom_feeds", feed, "local-user");

  // No sync_on stands between this and the remote checks, so the sign-in itself has to carry the
  // offline edit and both deletions up. The muted phrase is the hardest: its deletion was made
  // before the sign-out and has to survive two moves.
  sign_in(store);
  EXPECT_EQ(remote("boards", board)["name"], "Edited offline");
  EXPECT_TRUE(deleted(remote("custom_feeds", feed)));
  EXPECT_TRUE(deleted(remote("muted_phrases", phrase)));
  EXPECT_EQ(store.text("SELECT name FROM boards WHERE id = '" + board + "' AND user_id = '" + user + "'"),
            "Edited offline");
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM boards WHERE user_id = '" + user + "'"), "1");  // no copies
  sync_on(store);  // the pull brings nothing back to life
  expect_converged(store);
}

TEST_F(CloudAccounts, ASignOutWaitsForARunningSync) {
  write_as(store, "boards", {{"id", "x"}, {"name", "Cloud"}}, user);
  sync_on(store);
  // Parks the run at its first read of boards; with times 1, later reads pass.
  tenant.add_rule({{"method", "GET"}, {"table", "boards"}, {"action", "hold"}, {"times", 1}});
  auto run = std::async(std::launch::async, [&] { return sync_now(db(), *http, user, token); });
  ASSERT_TRUE(tenant.wait_until_held());

  // Written only once the run is known to be held, so the store says "Edited" while the backend
  // still has "Cloud".
  write_as(store, "boards", {{"id", "x"}, {"name", "Edited"}}, user);
  auto out =
      std::async(std::launch::async, [&] { return migrate_cloud_to_local_user(db(), *http, user, token); });
  // Had the sign-out not waited, it would be done by now and the held run's
  // merge would write the cloud row back over its result.
  out.wait_for(std::chrono::milliseconds(500));
  // Must come before either get(): the run waits for this release and the sign-out waits for the
  // run, so the test would hang.
  tenant.release();
  ASSERT_TRUE(run.get().ok());
  ASSERT_TRUE(out.get().ok());
  // The list has exactly one entry, so a copy left under the account fails the check just as a
  // wrong name does.
  EXPECT_EQ(store.texts("SELECT user_id || '/' || name FROM boards WHERE id = 'x'"),
            std::vector<std::string>{"local-user/Edited"});
}

TEST_F(CloudAccounts, PreferencesTravelBetweenMachinesAndStayWithTheirAccount) {
  TestStore other;
  auto prefs = [](TestStore& s) {
    return s.text("SELECT value FROM sync_metadata WHERE key = 'user_preferences'");
  };
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this lambda, not the
  // test.
  auto set_prefs = [](TestStore& s, const std::string& v) {
    ASSERT_TRUE(db_set(s.db(), "sync_metadata", {{"key", "user_preferences"}, {"value", v}}, "u").ok());
  };
  set_prefs(store, R"({"theme":"dark"})");
  sync_on(store);
  sync_on(other);
  EXPECT_EQ(prefs(other), R"({"theme":"dark"})");

  // A change on either machine reaches the other after one run each; the
  // unchanged side never pushes its older copy over it.
  set_prefs(other, R"({"theme":"light"})");
  // The machine that changed runs first, so its value is on the backend when the other one runs;
  // the second half swaps the roles.
  sync_on(other);
  sync_on(store);
  EXPECT_EQ(prefs(store), R"({"theme":"light"})");
  set_prefs(store, R"({"theme":"blue"})");
  sync_on(store);
  sync_on(other);
  EXPECT_EQ(prefs(other), R"({"theme":"blue"})");
  EXPECT_EQ(tenant.rows("user_preferences", user)[0]["preferences"], Json({{"theme", "blue"}}));

  // Another account signing in on this machine does not get them.
  const std::string second = tenant.new_user();
  // Uses the same database, which still holds the first account's preferences, so a push not tied
  // to the account would show up under the second.
  ASSERT_TRUE(sync_now(db(), *http, second, tenant.token(second)).ok());
  EXPECT_TRUE(tenant.rows("user_preferences", second).empty());
}

TEST_F(CloudAccounts, SavedItemsOfAnySizeArePulled) {
  // Each batch of 100 rows carries about 10 MB of article text, 40 MB over the four. The ids run
  // from s0 to s399 and are all that tells the rows apart.
  const std::string article(100 * 1000, 'a');
  for (int batch = 0; batch < 4; ++batch) {
    Json rows = Json::array();
    for (int i = 0; i < 100; ++i)
      rows.push_back({{"user_id", user},
                      {"id", "s" + std::to_string(batch * 100 + i)},
                      {"board_id", "read-later"},
                      {"item_id", "it"},
                      {"item_data", {{"body", article}}}});
    tenant.seed("board_items", rows);
  }
  SyncReport r = sync_on(store);
  EXPECT_EQ(r.pulled, 400u);
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM board_items"), "400");
}

TEST_F(CloudAccounts, SetUpErrorsNeverUseUpRetries) {
  // Leaves one queue entry, which both kinds of error below must keep with its count at 0; one
  // retry counted per run would read 6 after either loop.
  write_as(store, "boards", {{"id", "b"}, {"name", "B"}}, user);
  set_rest_endpoint({"http://example.org/rest/v1/", tenant.backend().anon_key()});
  for (int i = 0; i < 6; ++i) {
    auto r = sync_now(db(), *http, user, token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "REST_BASE_URL must be an https address");
  }
  point_at_backend();
  // Without a times limit the rule answers each POST to boards until clear_rules.
  tenant.add_rule({{"method", "POST"}, {"table", "boards"}, {"status", 404}});
  for (int i = 0; i < 6; ++i) sync();
  EXPECT_EQ(store.text("SELECT retry_count FROM sync_queue"), "0");
  EXPECT_EQ(store.text("SELECT name FROM boards"), "B");
  tenant.clear_rules();
  sync_on(store);
  expect_converged(store);
}

TEST_F(CloudAccounts, PagesNeverSkipRowsThatTieOnId) {
  // All 2500 rows share one id and differ only in item_id, so a page boundary placed by id alone
  // cannot tell where the last page ended.
  Json rows = Json::array();
  for (int i = 0; i < 2500; ++i)
    rows.push_back({{"user_id", user}, {"id", "same"}, {"item_id", "item" + std::to_string(i)}});
  tenant.seed("read_items", rows);
  // Between the first and the second page, another machine updates a row of
  // the first page.
  tenant.add_rule(
      {{"method", "GET"}, {"table", "read_items"}, {"action", "hold"}, {"skip", 1}, {"times", 1}});
  auto fetch = std::async(std::launch::async,
                          [&] { return fetch_table_from_supabase(*http, "read_items", user, token); });
  tenant.wait_until_held();
  SyncOperation update{
      1,   "upsert", "read_items", "same", R"({"id":"same","item_id":"item5","read_at":"t"})",
      "t", 0,        std::nullopt};
  ASSERT_TRUE(push_to_supabase(*http, update, token).result.ok());
  tenant.release();
  auto fetched = fetch.get();
  ASSERT_TRUE(fetched.rows.ok()) << fetched.rows.error();
  // Counts distinct item_ids: a row fetched twice does no harm, while a skipped one leaves fewer
  // than 2500.
  std::set<std::string> items;
  for (auto& row : *fetched.rows) items.insert(row["item_id"].get<std::string>());
  EXPECT_EQ(items.size(), 2500u);
}

TEST_F(CloudAccounts, BadPagesFailTheRunAndLeaveLocalRowsAlone) {
  write_as(store, "boards", {{"id", "b"}, {"name", "Local"}}, user);
  write_as(store, "board_items",
           {{"id", "i"}, {"board_id", "b"}, {"item_id", "x"}, {"item_data", {{"t", 1}}}}, user);
  sync_on(store);
  // The table whose page is replaced, the body served with status 200, and how the reported error
  // must begin.
  struct Case {
    const char* table;
    const char* body;
    const char* error;
  } cases[] = {
      {"boards", R"([{"id":"b","name":42}])", "boards/b: Invalid name: expected a string"},
      {"board_items", R"([{"id":"i","board_id":"b","item_data":"<p>not json"}])",
       "board_items/i: Invalid item_data"},
      {"boards", R"({"rows":[]})", "boards: error decoding response body"},
      {"boards", "<html><body>Bad gateway</body></html>", "boards: error decoding response body"},
  };
  for (const auto& c : cases) {
    tenant.add_rule({{"method", "GET"}, {"table", c.table}, {"status", 200}, {"body", c.body}, {"times", 1}});
    auto r = sync_now(db(), *http, user, token);
    // The run still returns a report; the bad page appears as its single error, so the other
    // tables went through.
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->errors.size(), 1u) << c.body;
    EXPECT_TRUE(r->errors[0].starts_with(c.error)) << r->errors[0];
    EXPECT_EQ(store.text("SELECT name FROM boards WHERE id = 'b'"), "Local");
    EXPECT_EQ(store.text("SELECT item_data FROM board_items WHERE id = 'i'"), R"({"t":1})");
    tenant.clear_rules();
  }
}

class NoEvents : public EventSink {
 public:
  Result<void> emit(std::string_view, const Reply&) override { return {}; }
};

TEST_F(CloudAccounts, PageReadsAnswerWhileSyncsWaitOnTheBackend) {
  auto state = std::make_shared<SharedState>();
  state->db = store.shared();
  state->http = http;
  // Two workers for two held syncs: reads that had to queue behind them would never be answered.
  auto workers = make_thread_pool(2);
  Dispatcher d(build_command_table(), state, std::make_shared<NoEvents>(), *workers);
  std::mutex mu;
  std::condition_variable cv;
  int reads = 0, syncs = 0;
  tenant.add_rule({{"method", "GET"}, {"action", "hold"}});
  for (int i = 0; i < 2; ++i)
    d.invoke_handler("sync_now", {{"userId", user}, {"token", token}}, [&](Result<Reply>) {
      std::lock_guard lk(mu);
      ++syncs;
      cv.notify_all();
    });
  tenant.wait_until_held();
  for (int i = 0; i < 50; ++i)
    d.invoke_handler("db_get", {{"table", "boards"}, {"userId", user}}, [&](Result<Reply> r) {
      EXPECT_TRUE(r.ok());
      std::lock_guard lk(mu);
      ++reads;
      cv.notify_all();
    });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return reads == 50; }))
        << reads << " reads answered";
    // Shows the reads were answered while both syncs were still waiting, not after them.
    EXPECT_EQ(syncs, 0);
  }
  // Rules go first, so that requests made after the release are not held again.
  tenant.clear_rules();
  tenant.release();
  std::unique_lock lk(mu);
  // Held requests go on one release at a time: release until both are done.
  for (int i = 0; i < 100 && syncs < 2; ++i) {
    // The sync callbacks take this mutex, so it is given up around the release. The loop is
    // bounded at 100 waits of 100 ms, about ten seconds.
    lk.unlock();
    tenant.release();
    lk.lock();
    cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return syncs == 2; });
  }
  EXPECT_EQ(syncs, 2);
}

}  // namespace
}  // namespace kolvex::testing
