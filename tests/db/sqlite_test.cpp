#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kolvex {
namespace {

Connection memory_connection() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(
      conn->exec_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                       "INSERT INTO t VALUES (1, 'a'), (2, 'b');"));
  return std::move(conn).value();
}

// Statements of one text come back from the connection's cache: each use
// must start unbound and from the first row, two uses at once must not
// share one statement, and a changed table must be seen.
TEST(StatementReuse, EachUseStartsAfresh) {
  Connection conn = memory_connection();
  const std::string sql = "SELECT name FROM t WHERE id >= ? ORDER BY id";
  {
    auto first = conn.prepare(sql);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->bind_int64(1, 1));
    ASSERT_TRUE(*first->step());
    EXPECT_EQ(first->column_text(0), "a");
    // The same text while the first is still stepping: its own statement.
    auto second = conn.prepare(sql);
    ASSERT_TRUE(second->bind_int64(1, 2));
    ASSERT_TRUE(*second->step());
    EXPECT_EQ(second->column_text(0), "b");
    ASSERT_TRUE(*first->step());
    EXPECT_EQ(first->column_text(0), "b");
  }  // left mid-way: the cached one must be reset
  {
    auto again = conn.prepare(sql);
    // Unbound, the parameter is NULL and nothing matches.
    EXPECT_FALSE(*again->step());
  }
  {
    auto again = conn.prepare(sql);
    ASSERT_TRUE(again->bind_int64(1, 1));
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->column_text(0), "a");
  }
  ASSERT_TRUE(conn.exec_batch("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x';"));
  auto all = conn.prepare("SELECT * FROM t");
  ASSERT_TRUE(*all->step());
  EXPECT_EQ(all->column_count(), 3);
  // A transaction the cached statements do not keep open.
  all = Statement();
  ASSERT_TRUE(conn.execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(conn.execute("COMMIT"));
  EXPECT_TRUE(conn.execute("BEGIN IMMEDIATE"));
  EXPECT_TRUE(conn.execute("ROLLBACK"));
}

}  // namespace
}  // namespace kolvex
