/*
 * Turns one JSON row into the column values of a local record table and writes them through
 * SQLite. record_values walks the table description and picks a value by column kind, with the
 * RecordWriter deciding how the input is read; record_insert_sql then builds a statement whose
 * placeholders follow the same order. write_record leaves conflicts to the verb it is given, while
 * upsert_record rewrites the row that holds the id. Columns and values must stay parallel, because
 * the placeholder numbers and the lookup in find rely on equal positions.
 */
#include "commands/sync_commands/record_writer.hpp"

#include <cstdint>
#include <limits>

#include "commands/sync_commands/record_codec.hpp"

namespace kolvex {
namespace {

const Json* member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// A pull is held to Need::Always alone, so a backend row that lacks an OnSet field still merges
// with the column's fallback. The other three writers are never refused here.
bool required(Need need, RecordWriter writer) {
  if (need == Need::Always) return writer == RecordWriter::Page || writer == RecordWriter::Pull;
  if (need == Need::OnSet) return writer == RecordWriter::Page;
  return false;
}

// Rows of the local store hold 0/1 integers and JSON text already.
bool from_store(RecordWriter writer) {
  return writer == RecordWriter::SignIn || writer == RecordWriter::FromLocal;
}

// The page's value is encoded as it stands. From the backend the string [1,2] stays [1,2], while
// the string a, which is no list, is encoded to "a" with its quotes.
std::string list_text(const Json& v, RecordWriter writer) {
  if (writer == RecordWriter::Page) return dump_compact(v);
  if (from_store(writer)) return value_to_text(v);
  // From the backend: text that already holds a list is never encoded twice.
  if (v.is_string() && Json::parse(v.get<std::string>(), nullptr, false).is_array())
    return v.get<std::string>();
  return dump_compact(v);
}

}  // namespace

std::int64_t integer_or_zero(const Json* v) {
  if (!v) return 0;
  // The unsigned test has to come first: is_number_integer is true for unsigned values as well,
  // and reading a huge one as signed would turn it negative. 9223372036854775807 is kept,
  // 9223372036854775808 gives 0, and so do 1.5, true and the string "3".
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(u) : 0;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

const SqlValue* RecordValues::find(std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == column) return &values[i];
  return nullptr;
}

Result<RecordValues> record_values(const RecordTable& table, const Json& row, RecordWriter writer,
                                   std::string_view id, std::string_view user_id, const std::string& now) {
  // The columns are views of the names in `table`, not copies, so that text must outlive the
  // result.
  RecordValues out;
  auto add = [&](std::string_view column, SqlValue value) {
    out.columns.push_back(column);
    out.values.push_back(std::move(value));
  };
  for (const RecordColumn& c : table.columns) {
    const Json* v = member(row, c.name);
    const bool is_text = v && v->is_string();
    switch (c.kind) {
      case ColumnKind::Id:
        add(c.name, std::string(id));
        break;
      case ColumnKind::Owner:
        add(c.name, std::string(user_id));
        break;
      // A null or a number counts as absent: it fails where the field is required and otherwise
      // becomes the fallback.
      case ColumnKind::Text:
        if (!is_text && required(c.need, writer)) return fail("Missing " + std::string(c.name));
        add(c.name, is_text ? v->get<std::string>() : std::string(c.fallback));
        break;
      // Unlike Text, a value of whatever type is accepted, null included; an absent key alone
      // fails or falls back.
      case ColumnKind::Document:
        if (!v && required(c.need, writer)) return fail("Missing " + std::string(c.name));
        add(c.name, v ? value_to_text(*v) : std::string(c.fallback));
        break;
      case ColumnKind::List:
        add(c.name, v ? list_text(*v, writer) : std::string(c.fallback));
        break;
      // Store rows keep their integer. From the other writers JSON true gives 1 and everything
      // else 0, the number 1 included.
      case ColumnKind::Flag:
        add(c.name,
            from_store(writer) ? integer_or_zero(v) : std::int64_t(v && v->is_boolean() && v->get<bool>()));
        break;
      case ColumnKind::Integer:
        add(c.name, integer_or_zero(v));
        break;
      case ColumnKind::Stamp:
        add(c.name, is_text ? v->get<std::string>() : now);
        break;
      // A pull keeps the backend's time; the other writers stamp the moment of their own write,
      // whatever the row says.
      case ColumnKind::Touched:
        add(c.name, writer == RecordWriter::Pull && is_text ? v->get<std::string>() : now);
        break;
      // SignIn and FromCloud add no column here, so an insert takes the table's default and an
      // upsert keeps the stored value.
      case ColumnKind::DeletedAt:
        if (writer == RecordWriter::Page)
          add(c.name, is_text ? v->get<std::string>() : std::string());
        else if (writer == RecordWriter::Pull || writer == RecordWriter::FromLocal)
          add(c.name, is_text ? SqlValue(v->get<std::string>()) : SqlValue(nullptr));
        break;
      case ColumnKind::SyncedAt:
        if (writer == RecordWriter::Pull) add(c.name, now);
        break;
      // record_insert_sql appends this column itself; adding it here would name it twice.
      case ColumnKind::SyncStatus:
        break;
    }
  }
  return out;
}

// Columns id and user_id with the status 'synced' give (id, user_id, sync_status) VALUES (?1, ?2,
// 'synced'). Verb, table and status are spliced in as SQL, so callers must pass fixed or checked
// names, not row data.
std::string record_insert_sql(std::string_view verb, std::string_view table, const RecordValues& values,
                              std::string_view status_literal) {
  std::string columns, placeholders;
  for (std::size_t i = 0; i < values.columns.size(); ++i) {
    columns += std::string(values.columns[i]) + ", ";
    placeholders += "?" + std::to_string(i + 1) + ", ";
  }
  return std::string(verb) + " INTO " + std::string(table) + " (" + columns + "sync_status) VALUES (" +
         placeholders + std::string(status_literal) + ")";
}

namespace {

Result<void> run_record_sql(Connection& conn, const std::string& sql, const RecordValues& values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all(std::span<const SqlValue>(values.values)); !b) return b;
  if (auto r = stmt->execute(); !r) return std::move(r).take_error();
  return {};
}

}  // namespace

Result<void> write_record(Connection& conn, std::string_view verb, std::string_view table,
                          const RecordValues& values, std::string_view status_literal) {
  return run_record_sql(conn, record_insert_sql(verb, table, values, status_literal), values);
}

Result<void> upsert_record(Connection& conn, std::string_view table, const RecordValues& values,
                           std::string_view status_literal) {
  std::string sql =
      record_insert_sql("INSERT", table, values, status_literal) + " ON CONFLICT(id) DO UPDATE SET ";
  // "excluded" is SQLite's name for the row that could not be inserted. user_id is rewritten along
  // with the rest, so the row can change owner; a column left out of `values` keeps what the row
  // held.
  for (std::string_view column : values.columns) {
    if (column == "id") continue;
    sql += std::string(column) + " = excluded." + std::string(column) + ", ";
  }
  return run_record_sql(conn, sql + "sync_status = excluded.sync_status", values);
}

}  // namespace kolvex
