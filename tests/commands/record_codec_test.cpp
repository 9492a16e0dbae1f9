/*
 * Pins the rules by which records pass between JSON and the database, and by which a saved record
 * is queued for sync. The row readers and the queue decision run against a real TestStore, while
 * insert parameters and comparison are tested on JSON alone. The two sides meet in
 * should_queue_for_sync: it finds the stored row by id, compares it with the incoming data and
 * lets only an unchanged, already synced row be skipped. When that check fails it answers true.
 */
#include "commands/sync_commands/record_codec.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/test_store.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

// Names must match exactly: a capital letter, a trailing space or a second statement after the
// name is refused, and so is sqlite_master, which does exist in SQLite. The error repeats the name
// as it was given.
TEST(RecordCodec, TableAllowList) {
  for (const char* ok : {"boards", "board_items", "read_items", "custom_feeds", "muted_sources",
                         "muted_phrases", "source_filters", "feed_cache", "sync_metadata"}) {
    EXPECT_EQ(sanitize_table_name(ok).value(), ok);
  }
  for (const char* bad :
       {"Boards", "sync_queue", "settings", "boards; DROP TABLE boards", "boards ", "", "sqlite_master"}) {
    auto r = sanitize_table_name(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Invalid table name: ") + bad);
  }
}

// Blobs become base64, so the bytes 00 FF 10 read as AP8Q, and an invalid byte in text becomes
// U+FFFD. 9e999 overflows to infinity, which JSON cannot express, hence null. The largest 64-bit
// integer keeps all its digits. Keys come out sorted, and when two columns share a name the later
// one wins.
TEST(RecordCodec, RowValuesFollowTheStorageClass) {
  TestStore store;
  struct Case {
    const char* select;
    const char* json;
  } cases[] = {
      {"SELECT x'00FF10' AS v", R"({"v":"AP8Q"})"},
      {"SELECT x'66' AS v", R"({"v":"Zg=="})"},
      {"SELECT CAST(x'61FF62' AS TEXT) AS v",
       "{\"v\":\"a\xEF\xBF\xBD"
       "b\"}"},
      {"SELECT 9e999 AS v", R"({"v":null})"},
      {"SELECT -9e999 AS v", R"({"v":null})"},
      {"SELECT 2.5 AS v", R"({"v":2.5})"},
      {"SELECT 9223372036854775807 AS v", R"({"v":9223372036854775807})"},
      {"SELECT NULL AS v", R"({"v":null})"},
      {"SELECT 1", R"({"1":1})"},
      {"SELECT 2 AS b, 1 AS a", R"({"a":1,"b":2})"},
      {"SELECT 1 AS a, 2 AS a", R"({"a":2})"},
      // Declared INTEGER but stored as text: the value's class decides.
      {"SELECT CAST('x' AS INTEGER) + 0 AS n, 'x' AS t", R"({"n":0,"t":"x"})"},
  };
  for (const auto& c : cases) {
    auto rows = store.rows(c.select);
    ASSERT_EQ(rows.size(), 1u) << c.select;
    EXPECT_EQ(dump_compact(rows[0]), c.json) << c.select;
  }
}

TEST(RecordCodec, CollectorsAndRowExists) {
  TestStore store;
  // The connection is reached through the lock, so the lock has to stay in scope for as long as
  // conn and its statements are in use.
  auto lock = store.db().lock();
  auto& conn = lock->conn();

  auto empty = conn.prepare("SELECT 1 WHERE 0");
  EXPECT_TRUE(query_rows_as_json(*empty).empty());

  auto none = conn.prepare("SELECT id FROM boards WHERE id = ?");
  std::vector<SqlValue> key = {std::string("nope")};
  // A missing row is reported as an error with this text and not as a value of false, so callers
  // cannot treat each error as a broken query.
  EXPECT_EQ(row_exists(*none, key).error(), "Query returned no rows");

  ASSERT_TRUE(conn.execute(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', 'u', 'n', 't', 't')"));
  auto one = conn.prepare("SELECT id FROM boards WHERE id = ?");
  std::vector<SqlValue> found = {std::string("b")};
  EXPECT_TRUE(row_exists(*one, found).value());

  auto two = conn.prepare("SELECT id FROM boards WHERE id = ? AND user_id = ?");
  EXPECT_FALSE(row_exists(*two, found).ok());  // wrong number of values
}

// Regression: a step that failed part way answered the rows read so far as if
// they were all; the strict reader reports the failure.
TEST(RecordCodec, StrictReaderFailsWhereTheLenientOneStopsSilently) {
  TestStore store;
  auto lock = store.db().lock();
  auto& conn = lock->conn();
  // The first row gives abs(1) = 1. The second holds -2^63, whose absolute value does not fit in
  // 64 bits, so SQLite fails on that step after one good row.
  const char* sql = "SELECT abs(v) AS a FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775807 - 1)";
  auto lenient = conn.prepare(sql);
  EXPECT_EQ(collect_rows_as_json(*lenient).size(), 1u);
  // A fresh statement is needed because the lenient reader has already stepped through the first.
  auto strict = conn.prepare(sql);
  auto r = query_all_rows_as_json(*strict);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("integer overflow"), std::string::npos) << r.error();
}

// Strings come out bare, without quotes; the other kinds are written as compact JSON with sorted
// keys.
TEST(RecordCodec, ValueToText) {
  EXPECT_EQ(value_to_text(Json("plain")), "plain");
  EXPECT_EQ(value_to_text(Json(nullptr)), "null");
  EXPECT_EQ(value_to_text(Json::parse(R"({"b":[1, 2],"a":"x"})")), R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(value_to_text(Json(true)), "true");
}

// Shows the column order and the default of each column. Columns, numbered placeholders and values
// run in parallel, so ?4 is name and values[3] holds it. The values are all text, numbers
// included, and a missing deleted_at becomes an empty string.
TEST(RecordCodec, InsertParamsForABoardWithOnlyAnId) {
  auto p = build_insert_params("boards", Json{{"id", "b"}}, "local-user");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->columns,
            "id, user_id, sync_status, name, is_default, position, created_at, updated_at, deleted_at");
  EXPECT_EQ(p->placeholders, "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9");
  ASSERT_EQ(p->values.size(), 9u);
  EXPECT_EQ(p->values[0], "b");
  EXPECT_EQ(p->values[1], "local-user");
  EXPECT_EQ(p->values[2], "pending");
  EXPECT_EQ(p->values[3], "Untitled");
  EXPECT_EQ(p->values[4], "0");
  EXPECT_EQ(p->values[5], "0");
  EXPECT_EQ(p->values[6], p->values[7]);  // one "now" for both
  EXPECT_EQ(p->values[8], "");
}

// Only a JSON true sets is_default, so the number 1 gives 0. A position must be an integer that
// fits in signed 64 bits; 3.0, "3" and 9223372036854775808 all fall back to 0. The user comes from
// the argument, whatever the data says. A string in item_data is stored as it is, while a string
// in sources is encoded once more and gains quotes.
TEST(RecordCodec, InsertParamValueRules) {
  struct Case {
    const char* table;
    const char* data;
    const char* column;
    // Null stands for a time that cannot be known beforehand; the test then checks only that the
    // incoming timestamp was not kept.
    const char* value;
  } cases[] = {
      {"boards", R"({"id":"b","is_default":true})", "is_default", "1"},
      {"boards", R"({"id":"b","is_default":1})", "is_default", "0"},
      {"boards", R"({"id":"b","position":3})", "position", "3"},
      {"boards", R"({"id":"b","position":-2})", "position", "-2"},
      {"boards", R"({"id":"b","position":3.0})", "position", "0"},
      {"boards", R"({"id":"b","position":"3"})", "position", "0"},
      {"boards", R"({"id":"b","position":-0.5})", "position", "0"},
      {"boards", R"({"id":"b","position":9223372036854775808})", "position", "0"},
      {"boards", R"({"id":"b","name":5})", "name", "Untitled"},
      {"boards", R"({"id":"b","name":""})", "name", ""},
      {"boards", R"({"id":"b","user_id":"someone-else"})", "user_id", "local-user"},
      {"boards", R"({"id":"b","updated_at":"2000-01-01T00:00:00+00:00"})", "updated_at", nullptr},
      {"boards", R"({"id":"b","created_at":"2000-01-01T00:00:00+00:00"})", "created_at",
       "2000-01-01T00:00:00+00:00"},
      {"board_items", R"({"id":"i","board_id":"b","item_id":"x","item_data":null})", "item_data", "null"},
      {"board_items", R"({"id":"i","board_id":"b","item_id":"x","item_data":{"z":1,"a":2}})", "item_data",
       R"({"a":2,"z":1})"},
      {"board_items", R"({"id":"i","board_id":"b","item_id":"x","item_data":"{\"z\": 1}"})", "item_data",
       R"({"z": 1})"},
      {"source_filters", R"({"id":"f","category":"music","mode":"include"})", "sources", "[]"},
      {"source_filters", R"({"id":"f","category":"music","mode":"include","sources":[]})", "sources", "[]"},
      {"source_filters", R"({"id":"f","category":"music","mode":"include","sources":"[]"})", "sources",
       R"("[]")"},
      {"source_filters", R"({"id":"f","category":"music","mode":"include","sources":null})", "sources",
       "null"},
      {"read_items", R"({"id":"r","item_id":"x","deleted_at":"2000-01-01T00:00:00+00:00"})", "deleted_at",
       "2000-01-01T00:00:00+00:00"},
      {"read_items", R"({"id":"r","item_id":"x","deleted_at":null})", "deleted_at", ""},
  };
  for (const auto& c : cases) {
    auto p = build_insert_params(c.table, Json::parse(c.data), "local-user");
    ASSERT_TRUE(p.ok()) << c.data << ": " << p.error();
    std::vector<std::string> columns;
    std::string list = p->columns;
    // Splits the list at ", ". For "id, user_id" the first find gives 2, so "id" is taken and pos
    // moves to 4; the next find gives npos, which takes the rest and ends the loop.
    for (std::size_t pos = 0; pos != std::string::npos;) {
      const std::size_t next = list.find(", ", pos);
      columns.push_back(list.substr(pos, next == std::string::npos ? next : next - pos));
      pos = next == std::string::npos ? next : next + 2;
    }
    auto it = std::find(columns.begin(), columns.end(), c.column);
    ASSERT_NE(it, columns.end()) << c.column;
    // The position of a column in the list is also the position of its value.
    const std::string& value = p->values[static_cast<std::size_t>(it - columns.begin())];
    if (c.value) {
      EXPECT_EQ(value, c.value) << c.data;
    } else {
      EXPECT_NE(value, "2000-01-01T00:00:00+00:00") << c.data;  // always now
    }
  }
}

// The checks run in order: data shape, id, table, then the columns. That is why feed_cache without
// an id reports the id and only with one reports the table. A value of the wrong type counts as
// missing, as with the number 5 for id or null for item_id.
TEST(RecordCodec, InsertParamErrorsInColumnOrder) {
  struct Case {
    const char* table;
    const char* data;
    const char* error;
  } cases[] = {
      {"boards", R"([1,2])", "Data must be an object"},
      {"boards", R"({"name":"x"})", "Missing id"},
      {"feed_cache", R"({"name":"x"})", "Missing id"},
      {"boards", R"({"id":5})", "Missing id"},
      {"feed_cache", R"({"id":"x"})", "Unsupported table: feed_cache"},
      {"sync_metadata", R"({"id":"x"})", "Unsupported table: sync_metadata"},
      {"board_items", R"({"id":"i","item_id":"x","item_data":{}})", "Missing board_id"},
      {"board_items", R"({"id":"i","board_id":"b","item_data":{}})", "Missing item_id"},
      {"board_items", R"({"id":"i","board_id":"b","item_id":"x"})", "Missing item_data"},
      {"read_items", R"({"id":"r","item_id":null})", "Missing item_id"},
      {"custom_feeds", R"({"id":"c","name":"n"})", "Missing url"},
      {"custom_feeds", R"({"id":"c","name":"n","url":"u"})", "Missing category"},
      {"custom_feeds", R"({"id":"c","url":"u","category":"c"})", "Missing name"},
      {"muted_sources", R"({"id":"m","category":"c"})", "Missing source_name"},
      {"muted_phrases", R"({"id":"m","phrase":"p"})", "Missing category"},
      {"source_filters", R"({"id":"f","category":"c"})", "Missing mode"},
  };
  for (const auto& c : cases) {
    auto p = build_insert_params(c.table, Json::parse(c.data), "u");
    ASSERT_FALSE(p.ok()) << c.table << " " << c.data;
    EXPECT_EQ(p.error(), c.error) << c.table << " " << c.data;
  }
}

// Incoming data is read by the insert rules before it is compared. A stored is_default of 1
// therefore equals true but not the number 1, which reads as 0, and a position of 0.0 equals 0.
// Changes to item_data or to a filter's category are not noticed, and missing sources equal "[]".
// A missing deleted_at equals the empty string.
TEST(RecordCodec, CompareRules) {
  struct Case {
    const char* table;
    const char* stored;
    const char* data;
    bool equal;
  } cases[] = {
      {"boards", R"({"name":"A","is_default":1,"position":2,"deleted_at":""})",
       R"({"name":"A","is_default":true,"position":2})", true},
      {"boards", R"({"name":"A","is_default":1,"position":2,"deleted_at":""})",
       R"({"name":"A","is_default":1,"position":2})", false},
      {"boards", R"({"name":"A","is_default":0,"position":0,"deleted_at":""})",
       R"({"name":"A","position":0.0})", true},
      {"boards", R"({"name":"A","is_default":0,"position":0,"deleted_at":""})", R"({"name":"B"})", false},
      {"boards", R"({"name":"A","is_default":0,"position":0,"deleted_at":""})",
       R"({"name":"A","deleted_at":"t"})", false},
      {"board_items", R"({"board_id":"b","item_id":"i","item_data":"{}","deleted_at":""})",
       R"({"board_id":"b","item_id":"i","item_data":{"changed":true}})", true},
      {"source_filters", R"({"category":"music","mode":"include","sources":"[\"a\"]","deleted_at":""})",
       R"({"category":"tv","mode":"include","sources":["a"]})", true},
      {"source_filters", R"({"category":"music","mode":"include","sources":"[\"a\"]","deleted_at":""})",
       R"({"category":"music","mode":"include","sources":["b"]})", false},
      {"source_filters", R"({"category":"m","mode":"include","sources":"[]","deleted_at":""})",
       R"({"mode":"include"})", true},
      {"read_items", R"({"item_id":"i","deleted_at":""})", R"({"item_id":5})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_record_data(c.table, Json::parse(c.stored), Json::parse(c.data)), c.equal)
        << c.table << " " << c.data;
  }
}

TEST(RecordCodec, ShouldQueueOnlySkipsUnchangedSyncedRows) {
  TestStore store;
  store.exec(
      "INSERT INTO boards (id, user_id, name, is_default, created_at, updated_at, sync_status, position)"
      " VALUES ('b', 'other-user', 'A', 1, 't', 't', 'synced', 2);"
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('p', 'u', 'A', "
      "'t', 't', 'pending');");
  auto lock = store.db().lock();
  auto& conn = lock->conn();
  // Matches row b in each compared field, so skipping it depends only on its synced status.
  const Json same = Json::parse(R"({"id":"b","name":"A","is_default":true,"position":2})");

  log::CaptureSink logs;
  EXPECT_FALSE(should_queue_for_sync(conn, "boards", "b", same));  // found by id, whoever owns it
  EXPECT_TRUE(logs.contains("Skipping queue for boards/b - unchanged synced record"));
  // The column does hold 1, but the number 1 in the data reads as not default, so the record
  // counts as changed.
  EXPECT_TRUE(
      should_queue_for_sync(conn, "boards", "b", Json::parse(R"({"name":"A","is_default":1,"position":2})")));
  // Row p is still pending, and only synced rows may be skipped.
  EXPECT_TRUE(should_queue_for_sync(conn, "boards", "p", Json::parse(R"({"name":"A"})")));
  EXPECT_TRUE(should_queue_for_sync(conn, "boards", "new", same));

  // There is no comparison for this table. The failure is logged and answered with true, so an
  // error costs an extra queue entry and not a lost change.
  EXPECT_TRUE(should_queue_for_sync(conn, "feed_cache", "x", same));
  EXPECT_TRUE(logs.contains("Error checking existing record: "));
}

TEST(RecordCodec, NullInAComparedTextColumnMeansQueue) {
  TestStore store;
  // A row written by an older or foreign writer, with NULL where text belongs.
  store.exec(
      "INSERT INTO read_items (id, user_id, item_id, read_at, sync_status) VALUES ('r', 'u', 'i', 't', "
      "NULL)");
  auto lock = store.db().lock();
  auto& conn = lock->conn();
  log::CaptureSink logs;
  // The item_id equals the stored one, so the answer comes from the failed read of a NULL and not
  // from a difference in the data.
  EXPECT_TRUE(should_queue_for_sync(conn, "read_items", "r", Json::parse(R"({"item_id":"i"})")));
  EXPECT_TRUE(logs.contains("Error checking existing record: Invalid column type Null"));
}

}  // namespace
}  // namespace kolvex
