#include "commands/sync_commands/record_codec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "commands/sync_commands/log_target.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;

constexpr std::string_view kAllowedTables[] = {"boards",         "board_items", "read_items",   "custom_feeds",
                                               "muted_sources",  "muted_phrases", "source_filters", "feed_cache",
                                               "sync_metadata"};

enum class Kind { Text, Integer, DeletedAt };

struct Column {
  std::string_view name;
  Kind kind;
  bool compared;
};

struct ChangeColumns {
  std::string_view table;
  std::string_view list;  // spliced into the query as written
  std::vector<Column> columns;
};

const std::vector<ChangeColumns>& change_columns() {
  static const std::vector<ChangeColumns> tables = {
      {"boards",
       "name, is_default, position, deleted_at",
       {{"name", Kind::Text, true},
        {"is_default", Kind::Integer, true},
        {"position", Kind::Integer, true},
        {"deleted_at", Kind::DeletedAt, true}}},
      {"board_items",
       "board_id, item_id, item_data, deleted_at",
       {{"board_id", Kind::Text, true},
        {"item_id", Kind::Text, true},
        {"item_data", Kind::Text, false},
        {"deleted_at", Kind::DeletedAt, true}}},
      {"read_items", "item_id, deleted_at", {{"item_id", Kind::Text, true}, {"deleted_at", Kind::DeletedAt, true}}},
      {"custom_feeds",
       "name, url, category, position, deleted_at",
       {{"name", Kind::Text, true},
        {"url", Kind::Text, true},
        {"category", Kind::Text, true},
        {"position", Kind::Integer, true},
        {"deleted_at", Kind::DeletedAt, true}}},
      {"muted_sources",
       "source_name, category, deleted_at",
       {{"source_name", Kind::Text, true}, {"category", Kind::Text, true}, {"deleted_at", Kind::DeletedAt, true}}},
      {"muted_phrases",
       "phrase, category, deleted_at",
       {{"phrase", Kind::Text, true}, {"category", Kind::Text, true}, {"deleted_at", Kind::DeletedAt, true}}},
      {"source_filters",
       "category, mode, sources, deleted_at",
       {{"category", Kind::Text, false},
        {"mode", Kind::Text, true},
        {"sources", Kind::Text, true},
        {"deleted_at", Kind::DeletedAt, true}}},
  };
  return tables;
}

const ChangeColumns* find_change_columns(std::string_view table) {
  for (const auto& t : change_columns()) {
    if (t.table == table) return &t;
  }
  return nullptr;
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A JSON integer that fits a signed 64-bit integer, else 0.
std::int64_t integer_or_zero(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

std::string string_or(const Json& data, std::string_view key, std::string_view fallback) {
  const std::string* s = string_member(data, key);
  return s ? *s : std::string(fallback);
}

std::string sources_text(const Json& data) {
  const Json* v = member(data, "sources");
  return v ? dump_compact(*v) : "[]";
}

}  // namespace

Result<std::string> sanitize_table_name(std::string_view name) {
  for (auto allowed : kAllowedTables) {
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
  const ChangeColumns* watched = find_change_columns(table);
  if (!watched) return Json::object();
  Json obj = Json::object();
  int index = 1;
  for (const auto& col : watched->columns) {
    switch (col.kind) {
      case Kind::Text: {
        auto t = row.get_text(index);
        if (!t) return std::move(t).take_error();
        obj[std::string(col.name)] = std::move(t).value();
        break;
      }
      case Kind::Integer: {
        auto v = row.get_int64(index);
        if (!v) return std::move(v).take_error();
        obj[std::string(col.name)] = *v;
        break;
      }
      case Kind::DeletedAt: {
        auto t = row.get_optional_text(index);
        if (!t) return std::move(t).take_error();
        obj[std::string(col.name)] = t->value_or("");
        break;
      }
    }
    ++index;
  }
  return obj;
}

bool compare_record_data(std::string_view table, const Json& stored, const Json& data) {
  const ChangeColumns* watched = find_change_columns(table);
  if (!watched) return true;
  for (const auto& col : watched->columns) {
    if (!col.compared) continue;
    bool equal = true;
    if (col.name == "is_default") {
      const Json* v = member(data, "is_default");
      const std::int64_t fresh = v && v->is_boolean() && v->get<bool>() ? 1 : 0;
      equal = integer_or_zero(member(stored, "is_default")) == fresh;
    } else if (col.name == "position") {
      equal = integer_or_zero(member(stored, "position")) == integer_or_zero(member(data, "position"));
    } else if (col.name == "sources") {
      const std::string* s = string_member(stored, "sources");
      equal = (s ? *s : std::string("[]")) == sources_text(data);
    } else if (col.kind == Kind::DeletedAt) {
      equal = string_or(stored, "deleted_at", "") == string_or(data, "deleted_at", "");
    } else {
      const std::string* a = string_member(stored, col.name);
      const std::string* b = string_member(data, col.name);
      equal = (!a && !b) || (a && b && *a == *b);
    }
    if (!equal) return false;
  }
  return true;
}

bool should_queue_for_sync(Connection& conn, std::string_view table, std::string_view id, const Json& data) {
  const ChangeColumns* watched = find_change_columns(table);
  const std::string sql =
      "SELECT sync_status, " + std::string(watched ? watched->list : "id") + " FROM " + std::string(table) + " WHERE id = ?";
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
    if (*status != "synced" || !watched) return true;
    if (compare_record_data(table, *stored, data)) {
      log::debug(kTarget, "Skipping queue for {}/{} - unchanged synced record", table, id);
      return false;
    }
    return true;
  };
  auto decision = check();
  if (!decision) {
    log::warn(kTarget, "Error checking existing record: {}", decision.error());
    return true;
  }
  return *decision;
}

Result<InsertParams> build_insert_params(std::string_view table, const Json& data, std::string_view user_id) {
  const std::string now = now_rfc3339();
  if (!data.is_object()) return fail("Data must be an object");
  const std::string* id = string_member(data, "id");
  if (!id) return fail("Missing id");

  InsertParams p;
  std::vector<std::string> columns = {"id", "user_id", "sync_status"};
  p.values = {*id, std::string(user_id), "pending"};
  auto add = [&](std::string_view column, std::string value) {
    columns.emplace_back(column);
    p.values.push_back(std::move(value));
  };
  // Appends the string under `column`, or fails with "Missing <column>".
  auto required = [&](std::string_view column) -> bool {
    const std::string* s = string_member(data, column);
    if (!s) return false;
    add(column, *s);
    return true;
  };
  auto missing = [](std::string_view column) { return fail("Missing " + std::string(column)); };
  auto position = [&] { return std::to_string(integer_or_zero(member(data, "position"))); };

  if (table == "boards") {
    add("name", string_or(data, "name", "Untitled"));
    const Json* d = member(data, "is_default");
    add("is_default", d && d->is_boolean() && d->get<bool>() ? "1" : "0");
    add("position", position());
    add("created_at", string_or(data, "created_at", now));
    add("updated_at", now);
  } else if (table == "board_items") {
    if (!required("board_id")) return missing("board_id");
    if (!required("item_id")) return missing("item_id");
    const Json* item = member(data, "item_data");
    if (!item) return missing("item_data");
    add("item_data", value_to_text(*item));
    add("saved_at", string_or(data, "saved_at", now));
  } else if (table == "read_items") {
    if (!required("item_id")) return missing("item_id");
    add("read_at", string_or(data, "read_at", now));
  } else if (table == "custom_feeds") {
    for (auto c : {"name", "url", "category"}) {
      if (!required(c)) return missing(c);
    }
    add("position", position());
    add("added_at", string_or(data, "added_at", now));
  } else if (table == "muted_sources" || table == "muted_phrases") {
    const char* first = table == "muted_sources" ? "source_name" : "phrase";
    if (!required(first)) return missing(first);
    if (!required("category")) return missing("category");
    add("muted_at", string_or(data, "muted_at", now));
  } else if (table == "source_filters") {
    if (!required("category")) return missing("category");
    if (!required("mode")) return missing("mode");
    add("sources", sources_text(data));
    add("updated_at", now);
  } else {
    return fail("Unsupported table: " + std::string(table));
  }
  add("deleted_at", string_or(data, "deleted_at", ""));

  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      p.columns += ", ";
      p.placeholders += ", ";
    }
    p.columns += columns[i];
    p.placeholders += "?" + std::to_string(i + 1);
  }
  return p;
}

}  // namespace kolvex
