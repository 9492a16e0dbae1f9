// The one description of the seven record tables: each column's kind, its
// default, when its absence is an error ("Missing <column>") and whether the
// change detection compares it, plus how the backend pages the table. The
// codec, the merge of pulled rows, both account migrations and every list of
// table names derive from it; the DDL in database.cpp is the schema and a test
// compares the two.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace kolvex {

enum class ColumnKind {
  Id,         // the record id, TEXT PRIMARY KEY
  Owner,      // user_id
  Text,       // a JSON string, else the fallback or "Missing <column>"
  Document,   // JSON stored as text; a JSON string is stored as it is
  List,       // JSON stored as text; how a JSON string is stored depends on the writer
  Flag,       // 0 or 1 (a JSON boolean on the wire)
  Integer,    // a JSON integer, else 0
  Stamp,      // a time the record carries; the current time when absent
  Touched,    // the time of the latest local write
  DeletedAt,  // the soft-deletion time; empty or NULL while live
  SyncedAt,
  SyncStatus,
};

// When an absent or non-string value is an error instead of the fallback.
enum class Need {
  Optional,
  OnSet,   // required from the page (db_set)
  Always,  // required from the page and from the backend (the merge)
};

struct RecordColumn {
  std::string_view name;
  ColumnKind kind;
  Need need = Need::Optional;
  std::string_view fallback = {};
  bool compared = false;  // by the change detection of db_set
  bool not_null = false;
  std::string_view sql_default = {};  // as PRAGMA table_info reports it
};

struct RecordTable {
  std::string_view name;
  std::span<const RecordColumn> columns;
  // Order of the backend's rows when paging: its primary key without user_id.
  std::span<const std::string_view> remote_key;
  // Rows per pulled page, so a page of the largest rows stays well under
  // the body cap of the HTTP client.
  std::size_t page_rows = 1000;

  const RecordColumn* column(std::string_view column_name) const {
    for (const auto& c : columns)
      if (c.name == column_name) return &c;
    return nullptr;
  }
};

namespace record_columns {

constexpr RecordColumn id() { return {"id", ColumnKind::Id}; }
constexpr RecordColumn owner() { return {"user_id", ColumnKind::Owner, Need::Optional, {}, false, true}; }
constexpr RecordColumn text(std::string_view name, Need need, std::string_view fallback, bool compared) {
  return {name, ColumnKind::Text, need, fallback, compared, true};
}
constexpr RecordColumn stamp(std::string_view name) {
  return {name, ColumnKind::Stamp, Need::Optional, {}, false, true};
}
constexpr RecordColumn touched() {
  return {"updated_at", ColumnKind::Touched, Need::Optional, {}, false, true};
}
constexpr RecordColumn integer(std::string_view name) {
  return {name, ColumnKind::Integer, Need::Optional, {}, true, false, "0"};
}
constexpr RecordColumn deleted_at() {
  return {"deleted_at", ColumnKind::DeletedAt, Need::Optional, {}, true};
}
constexpr RecordColumn synced_at() { return {"synced_at", ColumnKind::SyncedAt}; }
constexpr RecordColumn sync_status() {
  return {"sync_status", ColumnKind::SyncStatus, Need::Optional, {}, false, false, "'synced'"};
}

inline constexpr RecordColumn kBoards[] = {
    id(),
    owner(),
    text("name", Need::Optional, "Untitled", true),
    {"is_default", ColumnKind::Flag, Need::Optional, {}, true, false, "0"},
    integer("position"),
    stamp("created_at"),
    touched(),
    deleted_at(),
    synced_at(),
    sync_status()};
inline constexpr RecordColumn kBoardItems[] = {
    id(),
    owner(),
    text("board_id", Need::Always, "", true),
    text("item_id", Need::OnSet, "", true),
    {"item_data", ColumnKind::Document, Need::OnSet, "{}", false, true},
    stamp("saved_at"),
    deleted_at(),
    synced_at(),
    sync_status()};
inline constexpr RecordColumn kReadItems[] = {
    id(),        owner(),      text("item_id", Need::Always, "", true), stamp("read_at"), deleted_at(),
    synced_at(), sync_status()};
inline constexpr RecordColumn kCustomFeeds[] = {id(),
                                                owner(),
                                                text("name", Need::OnSet, "Untitled", true),
                                                text("url", Need::Always, "", true),
                                                text("category", Need::OnSet, "music", true),
                                                integer("position"),
                                                stamp("added_at"),
                                                deleted_at(),
                                                synced_at(),
                                                sync_status()};
// A muted source and a muted phrase differ only in the name of what is muted.
constexpr std::array<RecordColumn, 8> muted(std::string_view what) {
  return {id(),
          owner(),
          text(what, Need::Always, "", true),
          text("category", Need::Always, "", true),
          stamp("muted_at"),
          deleted_at(),
          synced_at(),
          sync_status()};
}
inline constexpr auto kMutedSources = muted("source_name");
inline constexpr auto kMutedPhrases = muted("phrase");
// The category is the record's key on the backend, so a filter is never
// "changed" by it alone.
inline constexpr RecordColumn kSourceFilters[] = {id(),
                                                  owner(),
                                                  text("category", Need::Always, "", false),
                                                  text("mode", Need::OnSet, "all", true),
                                                  {"sources", ColumnKind::List, Need::Optional, "[]", true},
                                                  touched(),
                                                  deleted_at(),
                                                  synced_at(),
                                                  sync_status()};

inline constexpr std::string_view kById[] = {"id"};
inline constexpr std::string_view kByItem[] = {"item_id"};
inline constexpr std::string_view kBySource[] = {"source_name", "category"};
inline constexpr std::string_view kByPhrase[] = {"phrase", "category"};
inline constexpr std::string_view kByCategory[] = {"category"};

}  // namespace record_columns

// In the order every multi-table pass uses: boards before the items that
// point at them.
inline constexpr RecordTable kRecordTableSpecs[] = {
    {"boards", record_columns::kBoards, record_columns::kById},
    // Saved items carry whole articles.
    {"board_items", record_columns::kBoardItems, record_columns::kById, 100},
    {"read_items", record_columns::kReadItems, record_columns::kByItem},
    {"custom_feeds", record_columns::kCustomFeeds, record_columns::kById},
    {"muted_sources", record_columns::kMutedSources, record_columns::kBySource},
    {"muted_phrases", record_columns::kMutedPhrases, record_columns::kByPhrase},
    {"source_filters", record_columns::kSourceFilters, record_columns::kByCategory},
};

inline constexpr auto kRecordTables = [] {
  std::array<std::string_view, std::size(kRecordTableSpecs)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRecordTableSpecs[i].name;
  return names;
}();

// The description of a record table, or null for any other name.
constexpr const RecordTable* find_record_table(std::string_view name) {
  for (const auto& t : kRecordTableSpecs)
    if (t.name == name) return &t;
  return nullptr;
}

constexpr bool is_record_table(std::string_view name) { return find_record_table(name) != nullptr; }

}  // namespace kolvex
