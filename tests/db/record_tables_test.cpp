// The description of the record tables matches the schema the store creates.
#include "db/record_tables.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/test_store.hpp"

namespace kolvex::testing {
namespace {

// SQLite has no separate boolean column type, so Flag and Integer columns are both expected as
// INTEGER; every other kind is expected as TEXT.
std::string sql_type(ColumnKind kind) {
  return kind == ColumnKind::Flag || kind == ColumnKind::Integer ? "INTEGER" : "TEXT";
}

TEST(RecordTables, DescriptionMatchesTableInfo) {
  TestStore store;
  for (const RecordTable& table : kRecordTableSpecs) {
    std::map<std::string, Json> schema;
    for (auto& row : store.rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" +
                                std::string(table.name) + "')"))
      schema[row["name"].get<std::string>()] = row;
    // Equal counts and the lookup below together make the match two-way: a column present only in
    // the schema fails here, one present only in the description fails at the lookup.
    ASSERT_EQ(schema.size(), table.columns.size()) << table.name;
    for (const RecordColumn& c : table.columns) {
      const std::string where = std::string(table.name) + "." + std::string(c.name);
      ASSERT_TRUE(schema.count(std::string(c.name))) << where;
      const Json& info = schema[std::string(c.name)];
      EXPECT_EQ(info["type"], sql_type(c.kind)) << where;
      EXPECT_EQ(info["notnull"] == 1, c.not_null) << where;
      EXPECT_EQ(info["dflt_value"].is_null() ? "" : info["dflt_value"].get<std::string>(), c.sql_default) << where;
    }
    for (auto key : table.remote_key) EXPECT_NE(table.column(key), nullptr) << table.name << " key " << key;
  }
}

}  // namespace
}  // namespace kolvex::testing
