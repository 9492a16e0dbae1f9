// The values each writer of a record row stores, derived from the table
// description (db/record_tables.hpp). The writers differ on purpose: the page
// and the backend send booleans and JSON values, the store's own rows carry
// integers and JSON text, and only the page must send every required field.
// Nothing here locks or touches the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/record_tables.hpp"
#include "db/sqlite.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

enum class RecordWriter {
  Page,       // db_set
  Pull,       // the merge of a pulled row
  SignIn,     // a local-user row copied to the signed-in user
  FromCloud,  // a cloud row written for local-user at sign-out
  FromLocal,  // the user's own row moved to local-user at sign-out
};

struct RecordValues {
  std::vector<std::string_view> columns;  // id and user_id first, sync_status never
  std::vector<SqlValue> values;

  const SqlValue* find(std::string_view column) const;
};

// The columns `writer` stores for `row` under `id` and `user_id`, with their
// values; "Missing <column>" when a required field is absent.
Result<RecordValues> record_values(const RecordTable& table, const Json& row, RecordWriter writer,
                                   std::string_view id, std::string_view user_id, const std::string& now);

// "<verb> INTO <table> (<columns>, sync_status) VALUES (?1, ..., <status>)".
std::string record_insert_sql(std::string_view verb, std::string_view table, const RecordValues& values,
                              std::string_view status_literal);

// Runs record_insert_sql with the values bound; the caller holds the lock.
Result<void> write_record(Connection& conn, std::string_view verb, std::string_view table,
                          const RecordValues& values, std::string_view status_literal);

// Inserts the row, or rewrites the row that holds its id, whichever user
// owns it. Unlike REPLACE it never deletes another row that clashes on a
// unique key (a filter of the same category, say): that fails with SQLite's
// "UNIQUE constraint failed". The caller holds the lock.
Result<void> upsert_record(Connection& conn, std::string_view table, const RecordValues& values,
                           std::string_view status_literal);

// A JSON integer that fits a signed 64-bit value, else 0.
std::int64_t integer_or_zero(const Json* value);

}  // namespace kolvex
