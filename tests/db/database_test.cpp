/*
 * Checks what opening a database file does: it creates the schema in a new file, upgrades an older
 * one, turns old move notes into rows and refuses paths it cannot use. The tests work on real
 * files in a temporary directory, and several open the same path twice because the upgrade work
 * happens inside Database::open. The rest covers the layer below: table constraints, the lock that
 * stays poisoned after an exception, strict column reads and transactions. A connection is reached
 * through the lock, so the lock must stay in scope as long as the connection is used.
 */
#include "db/database.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kolvex {
namespace {

using testing::TempDir;

// Only the first column is read, and as text, so numbers are compared as strings such as "0".
// Queries that need several columns join them with || first.
std::vector<std::string> column_texts(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  while (*stmt->step()) out.emplace_back(stmt->column_text(0));
  return out;
}

// EXPECT is used because ASSERT cannot return a value. A failed open is reported with its message
// and gives a null pointer.
std::shared_ptr<Database> open_ok(const std::string& path) {
  auto db = Database::open(path);
  EXPECT_TRUE(db.ok()) << db.error();
  return db.ok() ? *db : nullptr;
}

TEST(Database, NewFileGetsTheWholeSchema) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  auto lock = db->lock();
  auto& conn = lock->conn();

  // sqlite_sequence is made by SQLite itself for tables with AUTOINCREMENT. settings is absent
  // because opening does not create it.
  EXPECT_EQ(column_texts(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"board_items", "boards", "custom_feeds", "feed_cache", "move_copies",
                                      "move_handed_back", "muted_phrases", "muted_sources", "read_items",
                                      "source_filters", "sqlite_sequence", "sync_metadata", "sync_queue"}));
  // The name pattern leaves out the indexes SQLite builds for UNIQUE and PRIMARY KEY, whose names
  // start with sqlite_autoindex.
  auto indexes = column_texts(
      conn, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes.size(), 26u);
  for (const char* table : {"boards", "custom_feeds"}) {
    auto cols = column_texts(conn, std::string("SELECT name FROM pragma_table_info('") + table + "')");
    // Added columns land at the end of an old table, so position also comes last in a new file and
    // both kinds of file agree on it.
    EXPECT_EQ(cols.back(), "position") << table;
  }
  // Foreign keys are a setting of the connection, not of the file, so it is read on the very
  // connection that Database opened.
  EXPECT_EQ(column_texts(conn, "PRAGMA foreign_keys"), std::vector<std::string>{"0"});
}

TEST(Database, ReopeningChangesNothing) {
  TempDir dir;
  // Automatic indexes have a NULL sql, and joining NULL with || would turn the whole text into
  // NULL, hence the ifnull.
  const std::string sql_query = "SELECT type || name || ifnull(sql, '') FROM sqlite_master ORDER BY name";
  std::vector<std::string> before;
  {
    // The block closes the first database before the file is opened again, so the second open
    // starts from what is on disk.
    auto db = open_ok(dir.file("kolvex.db"));
    before = column_texts(db->lock()->conn(), sql_query);
  }
  auto db = open_ok(dir.file("kolvex.db"));
  EXPECT_EQ(column_texts(db->lock()->conn(), sql_query), before);
}

TEST(Database, OldFileGetsMissingColumnsAppended) {
  TempDir dir;
  const std::string path = dir.file("kolvex.db");
  {
    // The bare Connection is used because Database::open would create the current schema at once.
    // These tables lack deleted_at, and boards also lacks position.
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec_batch(
        "CREATE TABLE read_items (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, item_id TEXT NOT NULL,"
        " read_at TEXT NOT NULL, synced_at TEXT, sync_status TEXT DEFAULT 'synced',"
        " UNIQUE(user_id, item_id));"
        "CREATE TABLE boards (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL,"
        " is_default INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,"
        " synced_at TEXT, sync_status TEXT DEFAULT 'synced');"
        "INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r1', 'u', 'i', 't');"
        "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b1', 'u', 'B', 't', 't');"));
  }
  auto db = open_ok(path);
  auto lock = db->lock();
  auto& conn = lock->conn();
  EXPECT_EQ(column_texts(conn, "SELECT name FROM pragma_table_info('read_items')").back(), "deleted_at");
  // The old columns keep their order and the new ones follow, deleted_at before position. Code
  // that reads columns by number depends on this.
  EXPECT_EQ(column_texts(conn, "SELECT name FROM pragma_table_info('boards')"),
            (std::vector<std::string>{"id", "user_id", "name", "is_default", "created_at", "updated_at",
                                      "synced_at", "sync_status", "deleted_at", "position"}));
  // Rows from before the upgrade get NULL, not an empty string, so a live row can hold either.
  EXPECT_EQ(column_texts(conn, "SELECT typeof(deleted_at) FROM read_items"),
            std::vector<std::string>{"null"});
  // The existing row takes the column default, so old boards all start at position 0.
  EXPECT_EQ(column_texts(conn, "SELECT position FROM boards"), std::vector<std::string>{"0"});
}

TEST(Database, EarlierMoveNotesBecomeRowsOnOpening) {
  TempDir dir;
  const std::string path = dir.file("kolvex.db");
  {
    // The first open only supplies the tables. The notes are then added in their old form, and the
    // second open has to convert them.
    auto db = open_ok(path);
    auto lock = db->lock();
    // As earlier versions kept them, with values no version wrote beside.
    ASSERT_TRUE(lock->conn().exec_batch(
        "INSERT INTO sync_metadata (key, value) VALUES "
        "('handed_back:u1', '{\"boards\":[\"b1\",\"b2\"],\"read_items\":[\"r1\", 7]}'),"
        "('handed_back:u2', '[\"b3\"]'),"
        "('handed_back:u3', 'not json'),"
        "('sign_in_copies', '{\"boards\":{\"c1\":\"f1\"},\"read_items\":[\"r2\"]}'),"
        "('last_sync_u1', 't');"));
  }
  auto db = open_ok(path);
  auto lock = db->lock();
  auto& conn = lock->conn();
  // Only text ids under a table name become rows. The number 7 is skipped without losing r1 beside
  // it, the bare list of u2 names no table, and the note of u3 is not JSON; none of these makes
  // the open fail.
  EXPECT_EQ(column_texts(conn,
                         "SELECT user_id || ':' || table_name || ':' || record_id FROM move_handed_back "
                         "ORDER BY 1"),
            (std::vector<std::string>{"u1:boards:b1", "u1:boards:b2", "u1:read_items:r1"}));
  // A copy needs a fingerprint, so only the object form {"c1":"f1"} gives a row. The plain list
  // under read_items has none and is left out.
  EXPECT_EQ(
      column_texts(conn, "SELECT table_name || ':' || record_id || ':' || fingerprint FROM move_copies"),
      (std::vector<std::string>{"boards:c1:f1"}));
  // Notes that could not be converted are removed too, so the next open does not meet them again.
  // Other keys stay.
  EXPECT_EQ(column_texts(conn, "SELECT key FROM sync_metadata"), (std::vector<std::string>{"last_sync_u1"}));
}

TEST(Database, ConstraintsAndDefaults) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  auto lock = db->lock();
  auto& conn = lock->conn();
  ASSERT_TRUE(conn.execute(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', 'u', 'n', 't', 't')"));
  // A row inserted without a status counts as synced, so code that writes a local change must set
  // pending itself.
  EXPECT_EQ(column_texts(conn, "SELECT position || '/' || sync_status FROM boards"),
            std::vector<std::string>{"0/synced"});

  auto bad_status = conn.execute(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) VALUES ('c', 'u', 'n', "
      "'t', 't', 'x')");
  ASSERT_FALSE(bad_status.ok());
  EXPECT_NE(bad_status.error().find("CHECK constraint failed"), std::string::npos);

  ASSERT_TRUE(
      conn.execute("INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r1', 'u', 'i', 't')"));
  auto dup =
      conn.execute("INSERT INTO read_items (id, user_id, item_id, read_at) VALUES ('r2', 'u', 'i', 't')");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos);
  // OR REPLACE removes the row that holds the same user_id and item_id, even though its id
  // differs, so r1 is gone and r2 remains.
  ASSERT_TRUE(conn.execute(
      "INSERT OR REPLACE INTO read_items (id, user_id, item_id, read_at) VALUES ('r2', 'u', 'i', 't')"));
  EXPECT_EQ(column_texts(conn, "SELECT id FROM read_items"), std::vector<std::string>{"r2"});
}

// Regression: with enforcement on, replacing a board deleted its saved items.
TEST(Database, ReplacingABoardKeepsItsItems) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  auto lock = db->lock();
  auto& conn = lock->conn();
  ASSERT_TRUE(conn.execute(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', 'u', 'n', 't', 't')"));
  ASSERT_TRUE(
      conn.execute("INSERT INTO board_items (id, user_id, board_id, item_id, item_data, saved_at) VALUES "
                   "('x', 'u', 'b', 'i', '{}', 't')"));
  // SQLite carries out a REPLACE as a delete followed by an insert. With foreign keys enforced, a
  // cascade on board_id would run on that hidden delete.
  ASSERT_TRUE(
      conn.execute("INSERT OR REPLACE INTO boards (id, user_id, name, created_at, updated_at) VALUES ('b', "
                   "'u', 'm', 't', 't')"));
  // A plain delete leaves the item as well, now pointing to a board that no longer exists.
  ASSERT_TRUE(conn.execute("DELETE FROM boards"));
  EXPECT_EQ(column_texts(conn, "SELECT id FROM board_items"), std::vector<std::string>{"x"});
}

TEST(Database, UnusablePathsFailToOpen) {
  TempDir dir;
  // A directory with the name of the database file makes the path exist without being a file that
  // can be opened.
  std::filesystem::create_directory(dir.path() / "kolvex.db");
  EXPECT_FALSE(Database::open(dir.file("kolvex.db")).ok());

  {
    std::ofstream garbage(dir.file("garbage.db"), std::ios::binary);
    // SQLite looks at the header only when it first reads the file, so this error comes from the
    // first statement run on it. Database::open must still pass it on.
    garbage << std::string(4096, 'x');
  }
  auto r = Database::open(dir.file("garbage.db"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not a database"), std::string::npos) << r.error();

  // SQLite creates a missing file but not a missing directory, and Database::open does not create
  // one either.
  EXPECT_FALSE(Database::open(dir.file("missing-dir/kolvex.db")).ok());
}

TEST(Database, HolderThatThrowsPoisonsTheLock) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  EXPECT_TRUE(db->lock().ok());  // a normal hold leaves it usable
  try {
    // Declared inside the try block so that the exception, not a normal end of scope, releases it.
    auto lock = db->lock();
    ASSERT_TRUE(lock.ok());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(db->poisoned());
  // The poisoning outlasts the exception that caused it: later callers get an error instead of a
  // connection that may be in a half-finished state.
  auto again = db->lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(Sqlite, StrictReadsAndRowErrors) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  auto lock = db->lock();
  // One value per case: text, NULL, integer, real, and an integer too large for 32 bits.
  auto stmt = lock->conn().prepare("SELECT 'a', NULL, 7, 2.5, 5000000000");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->step_row());
  EXPECT_EQ(stmt->get_text(0).value(), "a");
  EXPECT_FALSE(stmt->get_text(1).ok());
  // The getters check the stored type and do not convert: 7 is not handed out as "7", and 2.5
  // below is not cut to 2.
  EXPECT_FALSE(stmt->get_text(2).ok());
  EXPECT_FALSE(stmt->get_optional_text(1).value().has_value());
  EXPECT_EQ(stmt->get_int64(2).value(), 7);
  EXPECT_FALSE(stmt->get_int64(3).ok());
  // 5000000000 is above the 32-bit limit of 2147483647, so the read fails instead of wrapping
  // around.
  EXPECT_FALSE(stmt->get_int32(4).ok());

  auto none = lock->conn().prepare("SELECT 1 WHERE 0");
  // step_row treats an empty result as an error. db_delete reports the same text for a key it does
  // not find.
  EXPECT_EQ(none->step_row().error(), "Query returned no rows");

  auto params = lock->conn().prepare("SELECT ?1, ?2");
  // Two placeholders and one value must fail, since SQLite would otherwise run the statement with
  // ?2 as NULL.
  EXPECT_FALSE(params->bind_all({std::string("only one")}).ok());
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto db = open_ok(dir.file("kolvex.db"));
  auto lock = db->lock();
  auto& conn = lock->conn();
  {
    // No commit follows, so leaving the block destroys tx and undoes the insert of 'a'.
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn.execute("INSERT INTO sync_metadata (key, value) VALUES ('a', '1')"));
  }
  {
    // SQLite does not nest BEGIN, so this works only if the rollback above really ended the first
    // transaction.
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO sync_metadata (key, value) VALUES ('b', '2')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(column_texts(conn, "SELECT key FROM sync_metadata"), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace kolvex
