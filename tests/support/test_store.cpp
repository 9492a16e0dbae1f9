#include "support/test_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/sync_commands/record_codec.hpp"

namespace kolvex::testing {

TestStore::TestStore() {
  auto db = Database::open(dir_.file("kolvex.db"));
  if (!db) throw std::runtime_error("cannot open the test store: " + db.error());
  db_ = *db;
}

void TestStore::exec(const std::string& sql) {
  auto lock = db_->lock();
  ASSERT_TRUE(lock.ok()) << lock.error();
  auto r = lock->conn().exec_batch(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

std::vector<std::string> TestStore::texts(const std::string& sql) {
  std::vector<std::string> out;
  auto lock = db_->lock();
  if (!lock) {
    ADD_FAILURE() << lock.error();
    return out;
  }
  auto stmt = lock->conn().prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error();
    return out;
  }
  while (*stmt->step()) {
    out.emplace_back(stmt->column_type(0) == SqlType::Null ? "NULL" : std::string(stmt->column_text(0)));
  }
  return out;
}

std::string TestStore::text(const std::string& sql) {
  auto all = texts(sql);
  return all.empty() ? "<no rows>" : all.front();
}

std::vector<Json> TestStore::rows(const std::string& sql) {
  auto lock = db_->lock();
  if (!lock) return {};
  auto stmt = lock->conn().prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error();
    return {};
  }
  return query_rows_as_json(*stmt);
}

}  // namespace kolvex::testing
