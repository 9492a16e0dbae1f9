// A signed-in user's machine against the test backend: a real store, the
// shared HTTP client, the REST endpoint pointed at a tenant of its own, and
// helpers that compare the store with the backend row by row.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/record_commands.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "support/http_client.hpp"
#include "support/test_backend.hpp"
#include "support/test_store.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex::testing {

// Columns both sides hold, per table, compared after a sync.
inline const std::map<std::string, std::vector<std::string>>& compared_columns() {
  static const std::map<std::string, std::vector<std::string>> c = {
      {"boards", {"name", "position"}},
      {"board_items", {"board_id", "item_id", "item_data"}},
      {"read_items", {"item_id"}},
      {"custom_feeds", {"name", "url", "category", "position"}},
      {"muted_sources", {"source_name", "category"}},
      {"muted_phrases", {"phrase", "category"}},
      {"source_filters", {"category", "mode", "sources"}},
  };
  return c;
}

// One row of each record table, as the interface writes them.
inline std::vector<std::pair<std::string, Json>> sample_records(const std::string& user,
                                                                const std::string& tag) {
  return {
      {"boards",
       {{"id", "b-" + tag},
        {"user_id", user},
        {"name", "Board " + tag},
        {"is_default", false},
        {"position", 1},
        {"deleted_at", nullptr}}},
      {"board_items",
       {{"id", "i-" + tag},
        {"user_id", user},
        {"board_id", "b-" + tag},
        {"item_id", "it" + tag},
        {"item_data", {{"title", "Item " + tag}, {"link", "https://example.org/" + tag}}},
        {"deleted_at", nullptr}}},
      {"read_items",
       {{"id", "r-" + tag}, {"user_id", user}, {"item_id", "read" + tag}, {"deleted_at", nullptr}}},
      {"custom_feeds",
       {{"id", "f-" + tag},
        {"user_id", user},
        {"name", "Feed " + tag},
        {"url", "https://example.org/feed" + tag},
        {"category", "games"},
        {"position", 3},
        {"deleted_at", nullptr}}},
      {"muted_sources",
       {{"id", "ms-" + tag},
        {"user_id", user},
        {"source_name", "Source " + tag},
        {"category", "music"},
        {"deleted_at", nullptr}}},
      {"muted_phrases",
       {{"id", "mp-" + tag},
        {"user_id", user},
        {"phrase", "spoiler " + tag},
        {"category", "tv"},
        {"deleted_at", nullptr}}},
      {"source_filters",
       {{"id", "sf-" + tag},
        {"user_id", user},
        {"category", "books-" + tag},
        {"mode", "only"},
        {"sources", {"A", "B"}}}},
  };
}

class CloudSyncTest : public ::testing::Test, protected TenantUser {
 protected:
  void SetUp() override { point_at_backend(); }

  void point_at_backend(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    set_rest_endpoint({tenant.rest_url(), tenant.backend().anon_key(), timeout});
  }

  Database& db() { return store.db(); }

  void write(const std::string& table, const Json& data, const std::string& as = "") {
    auto r = db_set(db(), table, data, as.empty() ? user : as);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // A record written on the machine `s` as the user `as`, who owns it.
  void write_as(TestStore& s, const std::string& table, Json data, const std::string& as) {
    data["user_id"] = as;
    auto r = db_set(s.db(), table, data, as);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void remove_as(TestStore& s, const std::string& table, const std::string& key, const std::string& as) {
    auto r = db_delete(s.db(), table, key, as);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  SyncReport sync(const std::string& tok = "") {
    auto r = sync_now(db(), *http, user, tok.empty() ? token : tok);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : SyncReport{};
  }

  // A run on the machine `s` that reaches the backend and fails no record.
  SyncReport sync_on(TestStore& s) {
    auto r = sync_now(s.db(), *http, user, token);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (r.ok()) {
      EXPECT_TRUE(r->errors.empty()) << r->errors[0];
    }
    return r.ok() ? *r : SyncReport{};
  }

  // What the page does at sign-in: migrate, sync, and clean up after success.
  void sign_in(TestStore& s) {
    ASSERT_TRUE(migrate_local_user(s.db(), user).ok());
    sync_on(s);
    ASSERT_TRUE(cleanup_migrated_local_user(s.db()).ok());
  }
  void sign_out(TestStore& s) {
    auto r = migrate_cloud_to_local_user(s.db(), *http, user, token);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // The user's row of a table on the backend, deleted or not; null if none.
  Json remote(const std::string& table, const std::string& id) {
    for (auto& row : tenant.rows(table, user))
      if (row["id"] == id) return row;
    return nullptr;
  }

  // Live rows of the user in the store, keyed by id.
  std::map<std::string, Json> local_live(const std::string& table, TestStore& s) {
    std::map<std::string, Json> out;
    for (auto& row : s.rows("SELECT * FROM " + table + " WHERE user_id = '" + user +
                            "' AND (deleted_at IS NULL OR deleted_at = '')"))
      out[row["id"]] = row;
    return out;
  }

  std::map<std::string, Json> backend_live(const std::string& table) {
    std::map<std::string, Json> out;
    for (auto& row : tenant.rows(table, user))
      if (!row["deleted_at"].is_string() || row["deleted_at"].get<std::string>().empty())
        out[row["id"]] = row;
    return out;
  }

  // The store and the backend hold the same live records with the same
  // content, and nothing waits in the queue.
  void expect_converged(TestStore& s) {
    for (const auto& [table, cols] : compared_columns()) {
      auto local = local_live(table, s);
      auto remote = backend_live(table);
      std::set<std::string> l, r;
      for (auto& [id, _] : local) l.insert(id);
      for (auto& [id, _] : remote) r.insert(id);
      EXPECT_EQ(l, r) << table;
      for (auto& [id, row] : local) {
        if (!remote.count(id)) continue;
        for (const auto& c : cols) {
          Json theirs = remote[id][c];
          std::string want = theirs.is_string() ? theirs.get<std::string>() : dump_compact(theirs);
          std::string have = row[c].is_string() ? row[c].get<std::string>() : dump_compact(row[c]);
          EXPECT_EQ(have, want) << table << "/" << id << "." << c;
        }
      }
    }
    EXPECT_EQ(s.text("SELECT COUNT(*) FROM sync_queue"), "0");
  }

  TestStore store;
  std::shared_ptr<HttpClient> http = HttpClient::create();
};

}  // namespace kolvex::testing
