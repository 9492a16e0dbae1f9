// Account moves driven through the command-line tool, as separate processes
// on one store: writes made while a move runs or before the page has
// switched user, references that follow their rows, and a sign-out killed
// part-way.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_backend.hpp"
#include "sync/ctl_server.hpp"

namespace kolvex::testing {
namespace {

const std::string kUser = "abcd1234-0000-4000-8000-000000000000";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One command against the store in `data`; answers its printed result.
Json ctl(const TempDir& scratch, const std::string& data, const std::string& name, const Json& args) {
  const std::string out = scratch.file("out"), err = scratch.file("err");
  const std::string cmd = "timeout 120 " + quote(kCtlTool) + " --data-dir " + quote(data) + " " + name + " " +
                          quote(dump_compact(args)) + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  const int status = std::system(cmd.c_str());
  std::ifstream in(WEXITSTATUS(status) == 0 ? out : err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 0) << name << ": " << text.str();
  return Json::parse(text.str(), nullptr, false);
}

// The first column of every row, read by a connection of its own.
std::vector<std::string> texts(const std::string& data, const std::string& sql) {
  auto db = Database::open(data + "/kolvex.db");
  EXPECT_TRUE(db.ok()) << db.error();
  auto lock = (*db)->lock();
  auto stmt = lock->conn().prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  std::vector<std::string> out;
  for (auto row = stmt->step(); row && *row; row = stmt->step())
    out.emplace_back(stmt->column_type(0) == SqlType::Null ? "NULL" : stmt->column_text(0));
  return out;
}
std::string text(const std::string& data, const std::string& sql) {
  auto all = texts(data, sql);
  return all.empty() ? "" : all.front();
}

// A write as the page makes it: the record names its owner.
Json db_set(const std::string& table, Json data, const std::string& user) {
  data["user_id"] = user;
  return {{"table", table}, {"data", data}, {"userId", user}};
}

TEST(AccountMovesCli, SignInCarriesWritesUntilTheCleanUpAndKeepsWhatItCouldNotCarry) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = "abcd1234";
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b1"}, {"name", "Before"}}, "local-user"));
  // The account already filters this category; the signed-out filter is newer.
  ctl(dir, data, "db_set",
      db_set("source_filters", {{"id", "f-acct"}, {"category", "music"}, {"mode", "all"}}, kUser));
  ctl(dir, data, "db_set",
      db_set("source_filters",
             {{"id", "f-local"}, {"category", "music"}, {"mode", "only"}, {"sources", {"A"}}}, "local-user"));

  EXPECT_EQ(ctl(dir, data, "migrate_local_user", {{"userId", kUser}}), 1);
  // The page still writes as local-user until it has switched: the write
  // reaches the account as the move would have carried it.
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b2"}, {"name", "After"}}, "local-user"));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b1"}, {"name", "Renamed"}}, "local-user"));
  EXPECT_EQ(ctl(dir, data, "cleanup_migrated_local_user", Json::object()), 2);

  EXPECT_EQ(
      texts(data, "SELECT id || ':' || user_id || ':' || name FROM boards ORDER BY id"),
      (std::vector<std::string>{prefix + "-b1:" + kUser + ":Renamed", prefix + "-b2:" + kUser + ":After"}));
  // The filter the move could not carry stays with local-user, with its entry.
  EXPECT_EQ(texts(data,
                  "SELECT record_id FROM sync_queue WHERE json_extract(payload, '$.user_id') = "
                  "'local-user' ORDER BY record_id"),
            (std::vector<std::string>{"f-local"}));
  EXPECT_EQ(text(data, "SELECT mode FROM source_filters WHERE id = 'f-local' AND user_id = 'local-user'"),
            "only");
  EXPECT_EQ(text(data, "SELECT mode FROM source_filters WHERE id = 'f-acct'"), "all");
  // After the clean-up local-user writes are local-user's again.
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b3"}, {"name", "Signed out"}}, "local-user"));
  EXPECT_EQ(text(data, "SELECT user_id FROM boards WHERE id = 'b3'"), "local-user");
}

// Queue entries that name no row of the user their payload names, as
// "table/id" (a deletion entry names a row that is gone by design).
std::vector<std::string> orphan_entries(const std::string& data) {
  std::string sql;
  for (const char* table : {"boards", "board_items", "read_items", "custom_feeds", "muted_sources",
                            "muted_phrases", "source_filters"}) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql +=
        "SELECT table_name || '/' || record_id FROM sync_queue q WHERE operation = 'upsert' AND table_name = "
        "'" +
        std::string(table) + "' AND NOT EXISTS (SELECT 1 FROM " + table +
        " r WHERE r.id = q.record_id AND r.user_id = json_extract(q.payload, '$.user_id'))";
  }
  return texts(data, sql);
}

// Synced boards or read marks numbered 1..n of `user`, written straight into
// the store.
void seed_rows(const std::string& data, const std::string& table, const std::string& user, int n) {
  std::filesystem::create_directories(data);
  auto db = Database::open(data + "/kolvex.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto lock = (*db)->lock();
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") ";
  const std::string sql = table == "boards"
                              ? "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) "
                                "SELECT printf('%08x-0000-4000-8000-%012d', i, i), '" +
                                    user + "', 'Board ' || i, 't', 't', 'synced' FROM n;"
                              : "INSERT INTO read_items (id, user_id, item_id, read_at, sync_status) "
                                "SELECT printf('%08x-0000-4000-9000-%012d', i, i), '" +
                                    user + "', 'item-' || i, 't', 'synced' FROM n;";
  ASSERT_TRUE(lock->conn().exec_batch(rows + sql));
}

// Saved items that name no board of their own user, as "user:id->board".
std::vector<std::string> items_without_board(const std::string& data) {
  return texts(data,
               "SELECT user_id || ':' || id || '->' || board_id FROM board_items i WHERE NOT EXISTS "
               "(SELECT 1 FROM boards b WHERE b.id = i.board_id AND b.user_id = i.user_id) ORDER BY id");
}

// `kolvexctl serve` on the store in `data`. By default its backend refuses
// every connection: a sign-out's fetches fail at once and its local phase
// moves every row.
struct Server : CtlServer {
  explicit Server(const std::string& data, const std::string& rest_url = "http://127.0.0.1:1/rest/v1/",
                  const std::string& anon_key = "k")
      : CtlServer(data, {"--rest-url", rest_url, "--anon-key", anon_key}) {}
  // One call as the page makes it; answers its value.
  Json call(const std::string& name, const Json& args) const {
    Json reply = invoke(name, args, 300);
    EXPECT_FALSE(reply.is_null()) << name;
    if (reply.is_null()) return nullptr;
    EXPECT_EQ(reply.value("ok", false), true) << name << ": " << reply.dump();
    return reply.value("value", Json());
  }
};

TEST(AccountMovesCli, SignOutKilledPartWayLeavesNoDuplicateAndNoStrayEntry) {
  TempDir dir;
  const std::string data = dir.file("data");
  constexpr int kBoards = 20000;
  seed_rows(data, "boards", kUser, kBoards);
  // Edits the unreachable backend never got: queued for the user, and among
  // the first rows the sign-out hands over.
  const std::string first = "00000001-0000-4000-8000-000000000001";
  ctl(dir, data, "db_set", db_set("boards", {{"id", first}, {"name", "Edited"}}, kUser));

  Server server(data);
  ASSERT_NE(server.port(), 0);
  std::thread call([&] {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(120);
    (void)client.Post("/invoke",
                      dump_compact(Json{{"cmd", "migrate_cloud_to_local_user"},
                                        {"args", {{"userId", kUser}, {"accessToken", "t"}}}}),
                      "application/json");
  });
  // Killed as soon as some rows have changed hands.
  const auto moved = [&] {
    auto n = texts(data, "SELECT COUNT(*) FROM boards WHERE user_id = 'local-user'");
    return n.empty() ? 0 : std::stoi(n.front());
  };
  int seen = 0;
  for (int i = 0; i < 60000 && (seen = moved()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.kill_now();
  call.join();
  ASSERT_GT(seen, 0) << "the sign-out never started moving";
  const int at_kill = moved();
  ASSERT_LT(at_kill, kBoards) << "the sign-out finished before it was killed";
  EXPECT_EQ(orphan_entries(data), std::vector<std::string>{});

  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards"), std::to_string(kBoards));
  EXPECT_EQ(text(data, "SELECT COUNT(DISTINCT name) FROM boards"), std::to_string(kBoards));
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id = '" + kUser + "'"),
            std::to_string(kBoards));
  EXPECT_EQ(text(data, "SELECT name FROM boards WHERE id = '" + first + "'"), "Edited");
  EXPECT_EQ(orphan_entries(data), std::vector<std::string>{});
}

TEST(AccountMovesCli, SignOutKeepsTheLocalRowTheSignInCouldNotCarry) {
  // A sign-out by either command: with the backend unreachable the cloud
  // sign-out moves the user's rows in its local phase.
  for (const std::string command : {"migrate_auth_to_local_user", "migrate_cloud_to_local_user"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    const std::string data = dir.file("data");
    ctl(dir, data, "db_set",
        db_set("source_filters", {{"id", "f-acct"}, {"category", "music"}, {"mode", "all"}}, kUser));
    ctl(dir, data, "db_set",
        db_set("source_filters",
               {{"id", "f-local"}, {"category", "music"}, {"mode", "only"}, {"sources", {"A"}}},
               "local-user"));
    ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
    ctl(dir, data, "cleanup_migrated_local_user", Json::object());
    if (command == "migrate_auth_to_local_user") {
      ctl(dir, data, command, {{"userId", kUser}});
    } else {
      Server server(data);
      ASSERT_NE(server.port(), 0);
      server.call(command, {{"userId", kUser}, {"accessToken", "t"}});
    }
    // The signed-out choice is still the local view, and its entry names it.
    EXPECT_EQ(texts(data, "SELECT id || ':' || mode FROM source_filters WHERE user_id = 'local-user'"),
              (std::vector<std::string>{"f-local:only"}));
    EXPECT_EQ(orphan_entries(data), std::vector<std::string>{});
  }
}

TEST(AccountMovesCli, SavedItemsFollowTheirBoardThroughMoves) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = "abcd1234";
  // A board made while signed in, with an item, and a second item elsewhere.
  const std::string kept = "5f00aa00-0000-4000-8000-000000000001";
  ctl(dir, data, "db_set", db_set("boards", {{"id", kept}, {"name", "Kept"}}, kUser));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "read-later"}, {"name", "Read later"}}, kUser));
  ctl(dir, data, "db_set",
      db_set("board_items", {{"id", "i-kept"}, {"board_id", kept}, {"item_id", "x1"}, {"item_data", "{}"}},
             kUser));
  ctl(dir, data, "migrate_auth_to_local_user", {{"userId", kUser}});
  EXPECT_EQ(items_without_board(data), std::vector<std::string>{});

  // Signed out: items saved into the handed-back board and into the
  // canonical one, a new board, and the handed-back item moved into it.
  for (const auto& [id, board] : std::vector<std::pair<std::string, std::string>>{
           {"i-new", kept}, {"i-later", "read-later"}, {"i-kept", "nb"}})
    ctl(dir, data, "db_set",
        db_set("board_items", {{"id", id}, {"board_id", board}, {"item_id", id}, {"item_data", "{}"}},
               "local-user"));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "nb"}, {"name", "New"}}, "local-user"));
  EXPECT_EQ(items_without_board(data), std::vector<std::string>{});

  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  EXPECT_EQ(texts(data, "SELECT id || '->' || board_id FROM board_items WHERE user_id = '" + kUser +
                            "' ORDER BY id"),
            (std::vector<std::string>{"abcd1234-i-later->read-later", "abcd1234-i-new->" + kept,
                                      "i-kept->" + prefix + "-nb"}));
  ctl(dir, data, "cleanup_migrated_local_user", Json::object());
  EXPECT_EQ(items_without_board(data), std::vector<std::string>{});
  EXPECT_EQ(orphan_entries(data), std::vector<std::string>{});
}

TEST(AccountMovesCli, StoreWithTheEarlierJsonNotesFinishesItsMove) {
  TempDir dir;
  const std::string data = dir.file("data");
  ctl(dir, data, "db_set", db_set("boards", {{"id", "c1"}, {"name", "Copied"}}, "local-user"));
  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  {
    // The notes as earlier versions kept them, part-way through a sign-in
    // that is run again: one copy made, one board handed back.
    auto db = Database::open(data + "/kolvex.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock->conn().exec_batch(
        "INSERT INTO sync_metadata (key, value) SELECT 'sign_in_copies', json_group_object(table_name, "
        "json(notes)) "
        "FROM (SELECT table_name, json_group_object(record_id, fingerprint) AS notes FROM move_copies "
        "GROUP BY table_name);"
        "DELETE FROM move_copies;"
        "DELETE FROM sync_metadata WHERE key = 'account_move';"
        "INSERT INTO sync_metadata (key, value) VALUES ('handed_back:" +
        kUser +
        "', '{\"boards\":[\"h1\"]}');"
        "INSERT INTO boards (id, user_id, name, created_at, updated_at) "
        "VALUES ('h1', 'local-user', 'Handed back', 't', 't');"));
  }
  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  EXPECT_EQ(ctl(dir, data, "cleanup_migrated_local_user", Json::object()), 1);
  EXPECT_EQ(texts(data, "SELECT id || ':' || user_id FROM boards ORDER BY id"),
            (std::vector<std::string>{"abcd1234-c1:" + kUser, "h1:" + kUser}));
  EXPECT_EQ(texts(data, "SELECT key FROM sync_metadata"), std::vector<std::string>{});
}

// Waits until `sql` answers a count above zero or `done` is set.
void wait_for_rows(const std::string& data, const std::string& sql, const std::atomic<bool>& done) {
  while (!done) {
    auto n = texts(data, sql);
    if (!n.empty() && n.front() != "0") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(AccountMovesCli, WritesForTheAccountDuringASignOutGoToLocalUser) {
  TempDir dir;
  const std::string data = dir.file("data");
  constexpr int kRows = 20000;
  seed_rows(data, "boards", kUser, kRows);
  seed_rows(data, "read_items", kUser, kRows);
  const std::string renamed = "00000001-0000-4000-8000-000000000001";
  const std::string removed = "00000002-0000-4000-8000-000000000002";

  Server server(data);
  ASSERT_NE(server.port(), 0);
  std::atomic<bool> done = false;
  std::thread call([&] {
    server.call("migrate_cloud_to_local_user", {{"userId", kUser}, {"accessToken", "t"}});
    done = true;
  });
  // Once the boards are done and the read marks are on their way (or the
  // move is over: the page has not switched user yet either way).
  wait_for_rows(data, "SELECT COUNT(*) FROM read_items WHERE user_id = 'local-user'", done);
  ctl(dir, data, "db_set", db_set("boards", {{"id", renamed}, {"name", "Renamed"}}, kUser));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "n-late"}, {"name", "Late"}}, kUser));
  ctl(dir, data, "db_delete", {{"table", "boards"}, {"key", removed}, {"userId", kUser}});
  call.join();
  ctl(dir, data, "db_set", db_set("boards", {{"id", "n-after"}, {"name", "After"}}, kUser));

  EXPECT_EQ(text(data,
                 "SELECT COUNT(*) FROM boards WHERE user_id = 'local-user' AND (deleted_at IS NULL OR "
                 "deleted_at = '')"),
            std::to_string(kRows + 1));
  EXPECT_EQ(text(data, "SELECT name FROM boards WHERE id = '" + renamed + "' AND user_id = 'local-user'"),
            "Renamed");
  EXPECT_NE(
      text(data, "SELECT deleted_at FROM boards WHERE id = '" + removed + "' AND user_id = 'local-user'"),
      "NULL");
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM read_items WHERE user_id = 'local-user'"),
            std::to_string(kRows));
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id <> 'local-user'") +
                text(data, "SELECT COUNT(*) FROM read_items WHERE user_id <> 'local-user'"),
            "00");
  EXPECT_EQ(texts(data,
                  "SELECT record_id FROM sync_queue WHERE json_extract(payload, '$.user_id') = 'local-user' "
                  "ORDER BY record_id"),
            (std::vector<std::string>{renamed, removed, "n-after", "n-late"}));
  EXPECT_EQ(orphan_entries(data), std::vector<std::string>{});

  // The next sign-in gives the handed-back boards back under their ids.
  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  EXPECT_EQ(text(data, "SELECT name FROM boards WHERE id = '" + renamed + "' AND user_id = '" + kUser + "'"),
            "Renamed");
}

TEST(CloudAccountMovesCli, WritesAsLocalUserDuringASignInReachTheAccount) {
  TempDir dir;
  const std::string data = dir.file("data");
  TenantUser account;
  const std::string& user = account.user;
  constexpr int kBoards = 8000;
  Json seeded = Json::array();
  for (int i = 1; i <= kBoards; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i, i);
    seeded.push_back({{"user_id", user}, {"id", id}, {"name", "Board " + std::to_string(i)}});
  }
  account.tenant.seed("boards", seeded);
  const std::string first = "00000001-0000-4000-8000-000000000001";
  const std::string prefix = user.substr(0, 8);

  Server server(data, account.tenant.rest_url(), account.tenant.backend().anon_key());
  ASSERT_NE(server.port(), 0);
  const Json as_user = {{"userId", user}, {"token", account.token}};
  server.call("migrate_cloud_to_local_user", {{"userId", user}, {"accessToken", account.token}});
  ASSERT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id = 'local-user'"), std::to_string(kBoards));

  std::atomic<bool> done = false;
  std::thread call([&] {
    server.call("migrate_local_user", {{"userId", user}});
    done = true;
  });
  // Once the first handed-back board is the account's again.
  wait_for_rows(data, "SELECT COUNT(*) FROM boards WHERE id = '" + first + "' AND user_id = '" + user + "'",
                done);
  ctl(dir, data, "db_set", db_set("boards", {{"id", first}, {"name", "Renamed"}}, "local-user"));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "a-new"}, {"name", "A"}}, "local-user"));
  ctl(dir, data, "db_set", db_set("boards", {{"id", "zz-new"}, {"name", "Z"}}, "local-user"));
  call.join();
  server.call("sync_now", as_user);
  server.call("cleanup_migrated_local_user", Json::object());
  server.call("sync_now", as_user);

  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id = '" + user + "'"),
            std::to_string(kBoards + 2));
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id = 'local-user'"), "0");
  EXPECT_EQ(text(data, "SELECT name FROM boards WHERE id = '" + first + "'"), "Renamed");
  std::map<std::string, std::string> cloud;
  for (const auto& row : account.tenant.rows("boards", user)) cloud[row["id"]] = row["name"];
  EXPECT_EQ(cloud.size(), std::size_t(kBoards + 2));
  EXPECT_EQ(cloud[first], "Renamed");
  EXPECT_EQ(cloud[prefix + "-a-new"], "A");
  EXPECT_EQ(cloud[prefix + "-zz-new"], "Z");
  EXPECT_EQ(server.call("get_sync_status", {{"userId", user}}).value("state", ""), "synced");
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM sync_queue"), "0");
}

}  // namespace
}  // namespace kolvex::testing
