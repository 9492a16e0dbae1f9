// A real store in a fresh directory, with small helpers to read it back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace kolvex::testing {

class TestStore {
 public:
  TestStore();

  Database& db() { return *db_; }
  std::shared_ptr<Database> shared() { return db_; }
  const TempDir& dir() const { return dir_; }

  // Runs statements; fails the test on error.
  void exec(const std::string& sql);
  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> texts(const std::string& sql);
  // One value: the first column of the first row.
  std::string text(const std::string& sql);
  // Every row as a JSON object.
  std::vector<Json> rows(const std::string& sql);

 private:
  TempDir dir_;
  std::shared_ptr<Database> db_;
};

}  // namespace kolvex::testing
