// The parts of sync that need no backend: request texts, the merge of pulled
// rows, the sign-in id rule and the diagnostics.
#include <gtest/gtest.h>

#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "lib/command.hpp"
#include "support/log.hpp"
#include "support/run_command.hpp"
#include "support/test_store.hpp"

namespace kolvex::testing {
namespace {

// Covers the texts a request is built from. An unknown status code still gets a text, so callers
// need no case of their own for it.
TEST(RestTexts, StatusPercentEncodingAndBaseUrl) {
  EXPECT_EQ(status_text(409), "409 Conflict");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(percent_encode("local-user"), "local-user");
  // Letters, digits and - . _ ~ stay as they are; the slash is encoded too, so a value cannot add
  // a path segment. The é is two bytes in UTF-8 and becomes two escapes, %C3%A9.
  EXPECT_EQ(percent_encode("a b&c#d+é/~._"), "a%20b%26c%23d%2B%C3%A9%2F~._");
  // Plain http passes for loopback hosts only. The host has to be compared as a whole:
  // 127.0.0.1.evil.example starts like a loopback address but names another machine.
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://x.example/rest/v1/", true}, {"http://127.0.0.1:8080/rest/v1/", true},
               {"http://localhost/rest/v1/", true},  {"http://[::1]:9/rest/v1/", true},
               {"http://x.example/rest/v1/", false}, {"http://127.0.0.1.evil.example/rest/v1/", false},
               {"ftp://127.0.0.1/rest/v1/", false}};
  for (const auto& c : cases) EXPECT_EQ(check_rest_base_url(c.url).ok(), c.ok) << c.url;
}

// The first case has both a bad payload and an unknown operation and reports the payload, so the
// payload is parsed before the operation is looked at. The table name in the last case would put a
// query into the URL if it were used as it is.
TEST(RestTexts, PushRefusesBadEntriesBeforeSending) {
  auto client = HttpClient::create();
  set_rest_endpoint({"http://127.0.0.1:9/rest/v1/", "k"});
  struct Case {
    const char* op;
    const char* table;
    const char* payload;
    const char* error;
  } cases[] = {{"merge", "boards", "{not json", "Invalid payload: "},
               {"merge", "boards", "{}", "Unknown operation: merge"},
               {"upsert", "boards?x=1", "{}", "Unsupported table: boards?x=1"}};
  for (const auto& c : cases) {
    // The fields are filled by position, so a change to their order in SyncOperation has to be
    // repeated here.
    SyncOperation op{1, c.op, c.table, "r", c.payload, "t", 0, std::nullopt};
    auto out = push_to_supabase(*client, op, "tok");
    ASSERT_FALSE(out.result.ok());
    EXPECT_TRUE(out.result.error().starts_with(c.error)) << out.result.error();
    // The failure kind is set even though no request went out.
    EXPECT_EQ(out.failure, PushFailure::Definitive);
  }
}

// Merges single pulled rows into a store for the user u1 and reads back what was stored.
class PulledRecord : public ::testing::Test {
 protected:
  // The lock covers just this one merge and is released on return, before the test queries the
  // store.
  Result<void> merge(const std::string& table, const Json& row) {
    auto lock = store.db().lock();
    EXPECT_TRUE(lock.ok());
    return insert_pulled_record(lock->conn(), table, row, "u1");
  }
  TestStore store;
};

TEST_F(PulledRecord, ConvertsEachTablesFields) {
  // The cases share one store and their rows pile up. A new case therefore needs an id or category
  // of its own, and a second row for custom_feeds or read_items needs a WHERE in the queries that
  // now have none.
  struct Case {
    const char* table;
    Json row;
    const char* query;
    const char* want;
  } cases[] = {
      {"boards",
       {{"id", "b1"}},
       "SELECT name||'/'||is_default||'/'||position||'/'||(created_at = synced_at)||'/'||(deleted_at IS "
       "NULL) FROM boards WHERE id='b1'",
       "Untitled/0/0/1/1"},
      {"boards",
       {{"id", "b2"}, {"is_default", 1}, {"position", 2.5}},
       "SELECT is_default||'/'||position FROM boards WHERE id='b2'",
       "0/0"},
      {"boards",
       {{"id", "b3"}, {"is_default", true}, {"position", -1}},
       "SELECT is_default||'/'||position FROM boards WHERE id='b3'",
       "1/-1"},
      {"boards",
       {{"id", "b4"}, {"position", "4"}, {"user_id", "someone-else"}},
       "SELECT position||'/'||user_id FROM boards WHERE id='b4'",
       "0/u1"},
      {"board_items",
       {{"id", "i1"}, {"board_id", "b1"}},
       "SELECT item_id||'/'||item_data FROM board_items WHERE id='i1'",
       "/{}"},
      {"board_items",
       {{"id", "i2"}, {"board_id", "b1"}, {"item_data", nullptr}},
       "SELECT item_data FROM board_items WHERE id='i2'",
       "null"},
      {"board_items",
       {{"id", "i3"}, {"board_id", "b1"}, {"item_data", {{"z", 1}, {"a", 2}}}},
       "SELECT item_data FROM board_items WHERE id='i3'",
       R"({"a":2,"z":1})"},
      {"custom_feeds",
       {{"id", "f1"}, {"url", "https://e.org"}},
       "SELECT category FROM custom_feeds",
       "music"},
      {"source_filters",
       {{"category", "music"}},
       "SELECT id||'/'||mode||'/'||sources FROM source_filters WHERE category='music'",
       "u1-filter/all/[]"},
      {"source_filters",
       {{"category", "tv"}, {"sources", {"A", "B"}}},
       "SELECT sources FROM source_filters WHERE category='tv'",
       R"(["A","B"])"},
      // Text that already holds a list is not encoded a second time.
      {"source_filters",
       {{"category", "games"}, {"sources", R"(["A"])"}},
       "SELECT sources FROM source_filters WHERE category='games'",
       R"(["A"])"},
      {"read_items",
       {{"id", "r1"}, {"item_id", "x"}, {"deleted_at", "2025-01-01T00:00:00+00:00"}},
       "SELECT deleted_at||'/'||sync_status FROM read_items",
       "2025-01-01T00:00:00+00:00/synced"},
  };
  for (const auto& c : cases) {
    auto r = merge(c.table, c.row);
    ASSERT_TRUE(r.ok()) << c.row << ": " << r.error();
    EXPECT_EQ(store.text(c.query), c.want) << c.row;
  }
}

// Rows that are not objects are reported as lacking a field instead of throwing. For
// source_filters that field is the category, since its id can be made up. Table names are matched
// with their case, so Boards is unknown.
TEST_F(PulledRecord, RefusesIncompleteRowsAndUnknownTables) {
  struct Case {
    const char* table;
    Json row;
    const char* error;
  } cases[] = {{"boards", Json::array(), "Missing id"},
               {"source_filters", "text", "Missing category"},
               {"board_items", {{"id", "i"}}, "Missing board_id"},
               {"muted_sources", {{"id", "m"}, {"source_name", "s"}}, "Missing category"},
               {"Boards", {{"id", "b"}}, "Unknown table: Boards"}};
  for (const auto& c : cases) {
    auto r = merge(c.table, c.row);
    ASSERT_FALSE(r.ok()) << c.row;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The queue decides who wins. With 4 retries the entry for kept is still pending and the local
// name stays; with 5 the entry for failed has reached the limit and the cloud name replaces it.
TEST_F(PulledRecord, PendingLocalChangesWinOverPulledRows) {
  store.exec(R"(INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES
                ('kept', 'u1', 'Local', 'x', 'x', 'pending'), ('failed', 'u1', 'Local', 'x', 'x', 'pending');
                INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at, retry_count) VALUES
                ('upsert', 'boards', 'kept', '{}', 'x', 4), ('upsert', 'boards', 'failed', '{}', 'x', 5);)");
  // Leaving the local row alone is a success as well, so both merges return ok.
  ASSERT_TRUE(merge("boards", {{"id", "kept"}, {"name", "Cloud"}}).ok());
  ASSERT_TRUE(merge("boards", {{"id", "failed"}, {"name", "Cloud"}}).ok());
  // Sorted by id, failed comes before kept, hence Cloud first.
  EXPECT_EQ(store.texts("SELECT name FROM boards ORDER BY id"), (std::vector<std::string>{"Cloud", "Local"}));
}

// Command names and argument keys are what callers send as text, so renaming one breaks them
// without a compile error. The error for a missing argument has to name its key.
TEST(SyncCommands, RegisteredWithTheirArgumentKeys) {
  CommandTable table = build_command_table();
  for (const char* name : {"check_online", "get_sync_status", "sync_now", "pull_from_supabase",
                           "migrate_local_user", "cleanup_migrated_local_user", "migrate_cloud_to_local_user",
                           "migrate_auth_to_local_user", "debug_sync_queue", "debug_dump_table"})
    EXPECT_NE(table.find(name), nullptr) << name;

  TestStore store;
  // Only the store and the HTTP client are filled in, so a command added here must not need more
  // of the state than these two.
  auto state = std::make_shared<SharedState>();
  state->db = store.shared();
  state->http = HttpClient::create();
  auto call = [&](const char* name, Json args) { return run_command(table, name, std::move(args), state); };
  auto missing = call("sync_now", {{"userId", "u"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("`token`"), std::string::npos);
  // This command reads accessToken where sync_now reads token, so passing token does not satisfy
  // it.
  auto sign_out = call("migrate_cloud_to_local_user", {{"userId", "u"}, {"token", "t"}});
  ASSERT_FALSE(sign_out.ok());
  EXPECT_NE(sign_out.error().find("`accessToken`"), std::string::npos);
  // Source and target are the same user, so nothing is moved and the count is 0.
  auto migrated = call("migrate_local_user", {{"userId", "local-user"}});
  ASSERT_TRUE(migrated.ok());
  EXPECT_EQ(migrated->dump(), "0");
}

// The prefix drops the dashes and then keeps at most 8 characters: ab-cd-1234-5678 becomes
// abcd12345678 and then abcd1234. Shorter ids are not padded, and an id of dashes alone gives an
// empty prefix.
TEST(SignInIds, PrefixAndGeneratedIds) {
  EXPECT_EQ(user_prefix("ab-cd-1234-5678"), "abcd1234");
  EXPECT_EQ(user_prefix("abcde"), "abcde");
  EXPECT_EQ(user_prefix("---"), "");
  // The exact digits are pinned because ids already stored were made with them; a different hash
  // would give the same row a new id.
  EXPECT_EQ(hash_to_hex("abc"), "ef09e0f4895a251d");
  // Two 16-digit hashes fill the 32 digits of the id. Both arguments are abc here, so the same
  // digits appear twice, cut into groups of 8-4-4 and 4-12.
  EXPECT_EQ(generate_hex_uuid("abc", "abc"), "ef09e0f4-895a-251d-ef09-e0f4895a251d");
}

// The user's prefix is abcd1234, so b1 becomes abcd1234-b1. The fixed id read-later and an id that
// already carries the prefix stay unchanged.
TEST(SignInIds, MigrationRewritesIdsAndKeepsCanonicalOnes) {
  TestStore store;
  const std::string user = "abcd1234-0000-4000-8000-000000000000";
  store.exec(R"(INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES
      ('read-later', 'local-user', 'RL', 'x', 'x', 'pending'), ('b1', 'local-user', 'B', 'x', 'x', 'pending'),
      ('abcd1234-old', 'local-user', 'Kept', 'x', 'x', 'pending');
    INSERT INTO board_items (id, user_id, board_id, item_id, item_data, saved_at, sync_status) VALUES
      ('i1', 'local-user', 'b1', 'it', '{}', 'x', 'pending');
    INSERT INTO read_items (id, user_id, item_id, read_at, sync_status) VALUES
      ('r1', 'local-user', 'item', 'x', 'pending'), ('0f3e-77', 'local-user', 'item2', 'x', 'pending');
    INSERT INTO muted_sources (id, user_id, source_name, category, muted_at, sync_status, deleted_at) VALUES
      ('gone', 'local-user', 's', 'music', 'x', 'pending', '2025-01-01');)");
  auto n = migrate_local_user(store.db(), user);
  ASSERT_TRUE(n.ok()) << n.error();
  // Three boards, one board item and two read items make 6; the soft-deleted muted source is not
  // counted.
  EXPECT_EQ(*n, 6u);
  // Kept ids name the local-user row itself: it goes to the user in place.
  EXPECT_EQ(store.texts("SELECT id FROM boards WHERE user_id = '" + user + "' ORDER BY id"),
            (std::vector<std::string>{"abcd1234-b1", "abcd1234-old", "read-later"}));
  // A row that gets a new id is copied, so the original b1 remains with local-user.
  EXPECT_EQ(store.texts("SELECT id FROM boards WHERE user_id = 'local-user'"),
            std::vector<std::string>{"b1"});
  // The item has to follow its board to the new id, or it would point at the board left with
  // local-user.
  EXPECT_EQ(store.text("SELECT board_id FROM board_items WHERE user_id = '" + user + "'"), "abcd1234-b1");
  // The id r1 is replaced by one derived from the user and the item, while 0f3e-77 is kept behind
  // the prefix. Sorting by item_id puts item before item2.
  EXPECT_EQ(store.texts("SELECT id FROM read_items WHERE user_id = '" + user + "' ORDER BY item_id"),
            (std::vector<std::string>{generate_hex_uuid(user, "item"), "abcd1234-0f3e-77"}));
  // The queued payload has to carry is_default too. SQLite's json_extract gives 0 for a JSON false
  // as well as for the number 0.
  EXPECT_EQ(
      store.text(
          "SELECT json_extract(payload, '$.is_default') FROM sync_queue WHERE record_id = 'abcd1234-b1'"),
      "0");
  EXPECT_EQ(*migrate_local_user(store.db(), "local-user"), 0u);
}

// Ids are refused before a row is touched. The list holds ids that leave an empty prefix, ids with
// spaces, tabs or quotes, and ids with %, which SQL patterns read as a wildcard.
TEST(AccountMoves, RefuseIdsThatNameNoAccountAndChangeNothing) {
  TestStore store;
  store.exec(R"(INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES
      ('b1', 'local-user', 'B', 'x', 'x', 'pending'), ('b2', 'user-1', 'Mine', 'x', 'x', 'pending');
    INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) VALUES
      ('upsert', 'boards', 'b2', '{"id":"b2","user_id":"user-1"}', 'x');)");
  // Takes the owner of each board and the record ids in the queue, so a moved board shows as well
  // as a dropped entry.
  const auto snapshot = [&] {
    return store.texts("SELECT id || ':' || user_id FROM boards UNION ALL SELECT record_id FROM sync_queue");
  };
  const auto before = snapshot();
  for (std::string bad : {"", "-", "---", " ", "user 1", "\tuser", "user\"", "%", "user-1%"}) {
    SCOPED_TRACE(bad);
    auto in = migrate_local_user(store.db(), bad);
    ASSERT_FALSE(in.ok());
    // The id is printed as JSON text, so a tab or a quote in it appears escaped in the message.
    EXPECT_EQ(in.error(), "Invalid user id: " + dump_compact(Json(bad)));
    EXPECT_FALSE(migrate_auth_to_local_user(store.db(), bad).ok());
    EXPECT_FALSE(migrate_auth_to_local_user_internal(store.db(), bad).ok());
    EXPECT_EQ(snapshot(), before);
  }
  // Ids in the shape tests and the backend use pass.
  auto ok = migrate_local_user(store.db(), "user-1");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // Only b1 still belongs to local-user; b2 is already the user's and is not counted.
  EXPECT_EQ(*ok, 1u);
}

// The other user ids are near misses for abc: a longer id, another case, and one with an
// underscore.
TEST(SignOutQueue, CleanUpMatchesTheUserExactly) {
  TestStore store;
  store.exec(R"(INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) VALUES
      ('upsert', 'boards', 'a', '{"id":"a","user_id":"abc"}', 'x'),
      ('upsert', 'boards', 'b', '{"id":"b","user_id":"abcd"}', 'x'),
      ('upsert', 'boards', 'c', '{"id":"c","user_id":"ABC"}', 'x'),
      ('upsert', 'boards', 'd', '{"id":"d","user_id":"a_c"}', 'x');)");
  ASSERT_TRUE(migrate_auth_to_local_user(store.db(), "abc").ok());
  EXPECT_EQ(store.texts("SELECT record_id FROM sync_queue ORDER BY record_id"),
            (std::vector<std::string>{"b", "c", "d"}));
  // In a SQLite LIKE pattern the underscore matches any character and ASCII case is ignored, so
  // a_c would also take entry c with its user ABC. Only d may go.
  ASSERT_TRUE(migrate_auth_to_local_user(store.db(), "a_c").ok());
  EXPECT_EQ(store.texts("SELECT record_id FROM sync_queue ORDER BY record_id"),
            (std::vector<std::string>{"b", "c"}));
}

// The queue dump lists entries past the retry limit as well: b1 has 5 retries and still appears.
// It leaves out the payload and the creation time.
TEST(Diagnostics, QueueAndTableDumps) {
  TestStore store;
  store.exec(
      R"(INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at, retry_count, last_error)
                VALUES ('upsert', 'boards', 'b1', '{}', '1', 5, 'boom'), ('upsert', 'boards', 'b2', '{}', '2', 0, NULL);
                INSERT INTO boards (id, user_id, name, created_at, updated_at, deleted_at) VALUES
                ('b1', 'local-user', 'B', 'x', 'x', '2025-01-01');
                INSERT INTO sync_metadata (key, value) VALUES ('k', 'v');)");
  log::CaptureSink logs;
  auto queue = debug_sync_queue(store.db());
  ASSERT_TRUE(queue.ok());
  EXPECT_EQ(
      dump_compact(*queue),
      R"([{"id":1,"last_error":"boom","operation":"upsert","record_id":"b1","retry_count":5,"table":"boards"},)"
      R"({"id":2,"last_error":null,"operation":"upsert","record_id":"b2","retry_count":0,"table":"boards"}])");
  EXPECT_TRUE(logs.contains("Sync queue has 2 items"));

  auto boards = debug_dump_table(store.db(), "boards");
  ASSERT_TRUE(boards.ok());
  EXPECT_EQ(boards->size(), 1u);  // soft-deleted rows too
  EXPECT_TRUE(logs.contains(R"([debug_dump] - id="b1", user_id="local-user")"));
  ASSERT_TRUE(debug_dump_table(store.db(), "sync_metadata").ok());
  // The names are matched exactly, so Boards fails although boards works, and sync_queue is
  // refused here because debug_sync_queue is the way to see it.
  for (const char* bad : {"settings", "sync_queue", "Boards"}) {
    auto r = debug_dump_table(store.db(), bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Invalid table name: ") + bad);
  }
}

}  // namespace
}  // namespace kolvex::testing
