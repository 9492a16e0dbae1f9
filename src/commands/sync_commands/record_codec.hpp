// Records as JSON: the table allow-list, rows as JSON objects, the generic
// INSERT OR REPLACE of a record, and the change detection that spares an
// upload when a write leaves a synced row as it was.
//
// Nothing here locks: a caller that passes a Connection or Statement holds the
// Database lock for the whole call. Log target
// "kolvex_lib::commands::sync_commands".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

// The name itself when it is one of the nine tables a caller may name
// (the seven record tables, feed_cache, sync_metadata), else
// "Invalid table name: " + name. Run before a name is spliced into SQL.
Result<std::string> sanitize_table_name(std::string_view name);

// The current row as an object keyed by column name (keys in byte order; a
// later column of the same name wins). Values follow the storage class:
// NULL null, INTEGER number, REAL number (null when not finite), TEXT string
// (invalid UTF-8 repaired), BLOB base64 string.
Result<Json> row_to_json(const Statement& row);

// Steps the prepared, bound statement and converts every row. Never fails: an
// unconvertible row is dropped and a failing step ends the list.
std::vector<Json> query_rows_as_json(Statement& rows);
std::vector<Json> collect_rows_as_json(Statement& rows);

// Like query_rows_as_json, but a failing step fails the whole read, so a
// truncated list is never answered as complete.
Result<std::vector<Json>> query_all_rows_as_json(Statement& rows);

// Binds `values` to 1..n and steps once: true for a row, kNoRowsError when
// there is none, or the bind/step error. Callers read any error as "no".
Result<bool> row_exists(Statement& stmt, std::span<const SqlValue> values);

// A JSON string gives its content; any other value its compact JSON text.
std::string value_to_text(const Json& value);

// The change-detection columns of the row read by should_queue_for_sync
// (columns 1.. of its query), keyed by name; {} for other tables.
Result<Json> extract_row_data(const Statement& row, std::string_view table);

// Whether the compared columns of `table` are equal in the stored row object
// and the new data.
bool compare_record_data(std::string_view table, const Json& stored, const Json& data);

// True unless the record exists (looked up by id alone, whichever user owns
// it), is 'synced', and its compared columns equal `data`. Every error counts
// as true after a warning.
bool should_queue_for_sync(Connection& conn, std::string_view table, std::string_view id, const Json& data);

// The three parts of "INSERT OR REPLACE INTO <table> (<columns>) VALUES
// (<placeholders>)" and the text values to bind in order, with each table's
// defaults; fails with "Data must be an object", "Missing id",
// "Missing <column>" or "Unsupported table: <table>".
struct InsertParams {
  std::string columns;
  std::string placeholders;
  std::vector<std::string> values;
};
Result<InsertParams> build_insert_params(std::string_view table, const Json& data, std::string_view user_id);

}  // namespace kolvex
