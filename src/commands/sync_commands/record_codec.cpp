/*
 * Turns records from SQLite rows into JSON and from JSON into the parts of an INSERT, driven by
 * the column list of each record table. For change detection, should_queue_for_sync selects the
 * status and the watched columns of the stored row, extract_row_data reads them back by position,
 * and compare_record_data sets them against the new data. The select list and the reader must
 * therefore walk the columns in the same order with the same filter. Failures during that check
 * lead to queueing, whereas failures in building an INSERT go back to the caller.
 */
#include "commands/sync_commands/record_codec.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <cstdint>
#include <limits>

#include "commands/sync_commands/record_writer.hpp"
#include "db/record_tables.hpp"
#include "commands/sync_commands/log_target.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;

// These names pass the allow-list but have no record layout, so build_insert_params refuses them
// and extract_row_data answers an empty object.
constexpr std::string_view kOtherAllowedTables[] = {"feed_cache", "sync_metadata"};

// Columns the change detection reads: what the record says, not when.
bool watched(const RecordColumn& c) {
  // watched_list and extract_row_data share this filter, which keeps SELECT positions and reads
  // aligned. A kind added here also needs a branch in extract_row_data that suits how it is
  // stored.
  switch (c.kind) {
    case ColumnKind::Text:
    case ColumnKind::Document:
    case ColumnKind::List:
    case ColumnKind::Flag:
    case ColumnKind::Integer:
    case ColumnKind::DeletedAt: return true;
    default: return false;
  }
}

// A missing key gives a null pointer, while a key holding JSON null gives a pointer to that null
// value. The List comparison depends on the difference.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::string string_or(const Json& data, std::string_view key, std::string_view fallback) {
  const std::string* s = string_member(data, key);
  return s ? *s : std::string(fallback);
}

std::string watched_list(const RecordTable& t) {
  std::string list;
  for (const auto& c : t.columns)
    if (watched(c)) list += (list.empty() ? "" : ", ") + std::string(c.name);
  return list;
}

}  // namespace

Result<std::string> sanitize_table_name(std::string_view name) {
  if (is_record_table(name)) return std::string(name);
  for (auto allowed : kOtherAllowedTables) {
    if (allowed == name) return std::string(name);
  }
  return fail("Invalid table name: " + std::string(name));
}

Result<Json> row_to_json(const Statement& row) {
  Json obj = Json::object();
  const int n = row.column_count();
  for (int i = 0; i < n; ++i) {
    Json value;
    switch (row.column_type(i)) {
      case SqlType::Null: value = nullptr; break;
      case SqlType::Integer: value = row.column_int64(i); break;
      case SqlType::Real: {
        const double d = row.column_double(i);
        // JSON has no infinity, but a SQLite REAL can hold one.
        value = std::isfinite(d) ? Json(d) : Json(nullptr);
        break;
      }
      case SqlType::Text: value = repair_utf8(row.column_text(i)); break;
      case SqlType::Blob: value = base64_encode(row.column_blob(i)); break;
    }
    obj[repair_utf8(row.column_name(i))] = std::move(value);
  }
  return obj;
}

std::vector<Json> query_rows_as_json(Statement& rows) {
  std::vector<Json> out;
  for (;;) {
    auto step = rows.step();
    if (!step || !*step) break;
    auto obj = row_to_json(rows);
    if (obj) out.push_back(std::move(obj).value());
  }
  return out;
}

std::vector<Json> collect_rows_as_json(Statement& rows) { return query_rows_as_json(rows); }

Result<std::vector<Json>> query_all_rows_as_json(Statement& rows) {
  std::vector<Json> out;
  for (;;) {
    auto step = rows.step();
    if (!step) return std::move(step).take_error();
    if (!*step) break;
    auto obj = row_to_json(rows);
    if (!obj) return std::move(obj).take_error();
    out.push_back(std::move(obj).value());
  }
  return out;
}

Result<bool> row_exists(Statement& stmt, std::span<const SqlValue> values) {
  if (auto b = stmt.bind_all(values); !b) return std::move(b).take_error();
  if (auto r = stmt.step_row(); !r) return std::move(r).take_error();
  return true;
}

std::string value_to_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dump_compact(value);
}

Result<Json> extract_row_data(const Statement& row, std::string_view table) {
  const RecordTable* spec = find_record_table(table);
  if (!spec) return Json::object();
  Json obj = Json::object();
  // Column 0 of the query is sync_status, so the watched columns start at 1. The index moves only
  // past watched columns: for watched, unwatched, watched, the two values are read from 1 and 2.
  int index = 1;
  for (const auto& col : spec->columns) {
    if (!watched(col)) continue;
    const std::string name(col.name);
    if (col.kind == ColumnKind::Flag || col.kind == ColumnKind::Integer) {
      auto v = row.get_int64(index);
      if (!v) return std::move(v).take_error();
      obj[name] = *v;
    } else if (col.kind == ColumnKind::DeletedAt) {
      auto t = row.get_optional_text(index);
      if (!t) return std::move(t).take_error();
      // NULL becomes the empty string, so a row whose deleted_at is NULL equals data with an empty
      // or missing deleted_at.
      obj[name] = t->value_or("");
    } else {
      auto t = row.get_text(index);
      if (!t) return std::move(t).take_error();
      obj[name] = std::move(t).value();
    }
    ++index;
  }
  return obj;
}

bool compare_record_data(std::string_view table, const Json& stored, const Json& data) {
  const RecordTable* spec = find_record_table(table);
  if (!spec) return true;
  for (const auto& col : spec->columns) {
    if (!col.compared) continue;
    bool equal = true;
    switch (col.kind) {
      case ColumnKind::Flag: {
        const Json* v = member(data, col.name);
        // Flags are stored as integers but arrive as JSON booleans. Only a JSON true counts as 1;
        // false, a missing key or a value of another type counts as 0.
        equal = integer_or_zero(member(stored, col.name)) == std::int64_t(v && v->is_boolean() && v->get<bool>());
        break;
      }
      case ColumnKind::Integer:
        equal = integer_or_zero(member(stored, col.name)) == integer_or_zero(member(data, col.name));
        break;
      case ColumnKind::List: {
        const Json* v = member(data, col.name);
        // Lists are compared as text, byte for byte, so a stored list with a space after a comma
        // differs from the compact dump of the same items. The fallback stands in only for a
        // missing key; an explicit null dumps as "null".
        equal = string_or(stored, col.name, col.fallback) == (v ? dump_compact(*v) : std::string(col.fallback));
        break;
      }
      case ColumnKind::DeletedAt:
        equal = string_or(stored, col.name, "") == string_or(data, col.name, "");
        break;
      // Text and Document columns are compared here. Two values that are both missing or not
      // strings are equal, but an empty string differs from a missing one.
      default: {
        const std::string* a = string_member(stored, col.name);
        const std::string* b = string_member(data, col.name);
        equal = (!a && !b) || (a && b && *a == *b);
      }
    }
    if (!equal) return false;
  }
  return true;
}

bool should_queue_for_sync(Connection& conn, std::string_view table, std::string_view id, const Json& data) {
  const RecordTable* spec = find_record_table(table);
  // The table name is spliced in, so the caller must have passed it through sanitize_table_name.
  // Without a record layout only the id is read beside the status, and an existing row is then
  // queued.
  const std::string sql =
      "SELECT sync_status, " + (spec ? watched_list(*spec) : "id") + " FROM " + std::string(table) + " WHERE id = ?";
  // The lambda gathers every failure into one Result, so a single place below turns errors into an
  // answer.
  auto check = [&]() -> Result<bool> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto b = stmt->bind_text(1, id); !b) return std::move(b).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return true;  // a new record
    auto status = stmt->get_text(0);
    if (!status) return std::move(status).take_error();
    auto stored = extract_row_data(*stmt, table);
    if (!stored) return std::move(stored).take_error();
    // A row still waiting for its upload is queued whatever it holds, since equality with the
    // local row says nothing about the backend.
    if (*status != "synced" || !spec) return true;
    if (compare_record_data(table, *stored, data)) {
      log::debug(kTarget, "Skipping queue for {}/{} - unchanged synced record", table, id);
      return false;
    }
    return true;
  };
  auto decision = check();
  if (!decision) {
    log::warn(kTarget, "Error checking existing record: {}", decision.error());
    // An unneeded upload costs little, while answering false here could leave a change unsent.
    return true;
  }
  return *decision;
}

Result<InsertParams> build_insert_params(std::string_view table, const Json& data, std::string_view user_id) {
  const std::string now = now_rfc3339();
  if (!data.is_object()) return fail("Data must be an object");
  const std::string* id = string_member(data, "id");
  if (!id) return fail("Missing id");
  const RecordTable* spec = find_record_table(table);
  if (!spec) return fail("Unsupported table: " + std::string(table));
  auto row = record_values(*spec, data, RecordWriter::Page, *id, user_id, now);
  if (!row) return std::move(row).take_error();

  InsertParams p;
  std::size_t n = 0;
  // Numbers the placeholders from 1 in the order of the values: the first call adds "?1", the
  // second ", ?2".
  auto add = [&](std::string_view column, std::string value) {
    p.columns += (n ? ", " : "") + std::string(column);
    p.placeholders += (n ? ", ?" : "?") + std::to_string(n + 1);
    p.values.push_back(std::move(value));
    ++n;
  };
  for (std::size_t i = 0; i < row->columns.size(); ++i) {
    const SqlValue& v = row->values[i];
    // Integers are bound as text, so 1 becomes "1", which a column of INTEGER affinity stores as a
    // number again. Any other alternative must be a string, or std::get throws.
    add(row->columns[i], std::holds_alternative<std::int64_t>(v) ? std::to_string(std::get<std::int64_t>(v))
                                                                 : std::get<std::string>(v));
    // The status is slipped in right after the owner and shifts what follows: id, user_id and a
    // third column become ?1, ?2 and ?4, with sync_status at ?3.
    if (row->columns[i] == "user_id") add("sync_status", "pending");
  }
  return p;
}

}  // namespace kolvex
