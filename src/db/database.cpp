#include "db/database.hpp"

#include <exception>
#include <initializer_list>
#include <utility>

namespace kolvex {
namespace {

// The soft deletion and sync state every record table ends with; databases
// older than soft deletion get the first by an ALTER.
constexpr std::string_view kDeletedAt = "deleted_at TEXT";
constexpr std::string_view kSyncColumns =
    "synced_at TEXT,\n"
    "    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict'))";

std::string index_sql(const std::string& table, std::string_view suffix, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS idx_" + table + "_" + std::string(suffix) + " ON " + table + "(" +
         std::string(column) + ");\n";
}

// A record table: id and owner, its own columns, the sync columns, then its
// constraints; indexed by owner, by owner and id, by `index` (suffix, column)
// and by sync state.
std::string record_table_sql(std::string_view name, std::initializer_list<std::string> columns,
                             std::initializer_list<std::string> constraints = {},
                             std::pair<std::string_view, std::string_view> index = {}) {
  const std::string table(name);
  std::string sql =
      "CREATE TABLE IF NOT EXISTS " + table + " (\n    id TEXT PRIMARY KEY,\n    user_id TEXT NOT NULL,\n";
  for (const auto& c : columns) sql += "    " + c + ",\n";
  sql += "    " + std::string(kDeletedAt) + ",\n    " + std::string(kSyncColumns);
  for (const auto& c : constraints) sql += ",\n    " + c;
  // (user_id, id) serves the account moves, which walk a user's rows in id
  // order page by page.
  sql += "\n);\n" + index_sql(table, "user", "user_id") + index_sql(table, "user_id", "user_id, id");
  if (!index.first.empty()) sql += index_sql(table, index.first, index.second);
  return sql + index_sql(table, "sync", "sync_status") + "\n";
}

// Muted sources and muted phrases differ only in the name of what is muted.
std::string muted_table_sql(std::string_view name, std::string_view what) {
  const std::string w(what);
  return record_table_sql(name, {w + " TEXT NOT NULL", "category TEXT NOT NULL", "muted_at TEXT NOT NULL"},
                          {"UNIQUE(user_id, " + w + ", category)"});
}

constexpr std::string_view kOtherTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL CHECK(operation IN ('upsert', 'delete')),
    table_name TEXT NOT NULL,
    record_id TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL,
    retry_count INTEGER DEFAULT 0,
    last_error TEXT,
    UNIQUE(table_name, record_id, operation)
);
CREATE INDEX IF NOT EXISTS idx_sync_queue_table ON sync_queue(table_name);

CREATE TABLE IF NOT EXISTS sync_metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS feed_cache (
    id TEXT PRIMARY KEY,
    category TEXT NOT NULL,
    cache_key TEXT NOT NULL UNIQUE,
    response_json TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_feed_cache_category ON feed_cache(category);
CREATE INDEX IF NOT EXISTS idx_feed_cache_key ON feed_cache(cache_key);
CREATE INDEX IF NOT EXISTS idx_feed_cache_expires ON feed_cache(expires_at);

CREATE TABLE IF NOT EXISTS move_handed_back (
    user_id TEXT NOT NULL,
    table_name TEXT NOT NULL,
    record_id TEXT NOT NULL,
    PRIMARY KEY (user_id, table_name, record_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS move_copies (
    table_name TEXT NOT NULL,
    record_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    PRIMARY KEY (table_name, record_id)
) WITHOUT ROWID;
)sql";

// Files written before the move tables kept the same notes as JSON values of
// sync_metadata; a move stopped part-way finishes from them once they are
// rows. Malformed values carry nothing: without its note a record comes back
// as a copy, and nothing is lost.
constexpr std::string_view kMoveNotesFromJson = R"sql(
INSERT OR IGNORE INTO move_handed_back (user_id, table_name, record_id)
  SELECT substr(m.key, 13), t.key, r.value
  FROM sync_metadata m, json_each(m.value) t, json_each(t.value) r
  WHERE substr(m.key, 1, 12) = 'handed_back:' AND json_valid(m.value) AND json_type(m.value) = 'object'
    AND t.type = 'array' AND r.type = 'text';
INSERT OR IGNORE INTO move_copies (table_name, record_id, fingerprint)
  SELECT t.key, r.key, r.value
  FROM sync_metadata m, json_each(m.value) t, json_each(t.value) r
  WHERE m.key = 'sign_in_copies' AND json_valid(m.value) AND json_type(m.value) = 'object'
    AND t.type = 'object' AND r.type = 'text';
DELETE FROM sync_metadata WHERE key = 'sign_in_copies' OR substr(key, 1, 12) = 'handed_back:';
)sql";

const std::string& schema_sql() {
  static const std::string sql =
      "\n" +
      record_table_sql("boards", {"name TEXT NOT NULL", "is_default INTEGER DEFAULT 0",
                                  "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}) +
      record_table_sql("board_items",
                       {"board_id TEXT NOT NULL", "item_id TEXT NOT NULL", "item_data TEXT NOT NULL",
                        "saved_at TEXT NOT NULL"},
                       {"FOREIGN KEY (board_id) REFERENCES boards(id) ON DELETE CASCADE"},
                       {"board", "board_id"}) +
      record_table_sql("read_items", {"item_id TEXT NOT NULL", "read_at TEXT NOT NULL"},
                       {"UNIQUE(user_id, item_id)"}) +
      record_table_sql("custom_feeds", {"name TEXT NOT NULL", "url TEXT NOT NULL", "category TEXT NOT NULL",
                                        "added_at TEXT NOT NULL"}) +
      muted_table_sql("muted_sources", "source_name") + muted_table_sql("muted_phrases", "phrase") +
      record_table_sql(
          "source_filters",
          {"category TEXT NOT NULL", "mode TEXT NOT NULL", "sources TEXT", "updated_at TEXT NOT NULL"},
          {"UNIQUE(user_id, category)"}) +
      std::string(kOtherTables.substr(1));
  return sql;
}

// Whether the table has the column. A check that cannot run counts as absent,
// so the ALTER that follows reports the real problem.
bool has_column(Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM pragma_table_info('" + std::string(table) +
                           "') WHERE name='" + std::string(column) + "'");
  if (!stmt || !stmt->step_row()) return false;
  auto count = stmt->get_int64(0);
  return count && *count > 0;
}

Result<void> ensure_column(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition) {
  if (has_column(conn, table, column)) return {};
  return conn.exec_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(definition));
}

bool exists_in_metadata(Connection& conn, std::string_view where) {
  auto stmt = conn.prepare("SELECT 1 FROM sync_metadata WHERE " + std::string(where) + " LIMIT 1");
  return stmt && stmt->step_row();
}

void configure_sqlite_once() {
  static std::once_flag once;
  // Multi-thread mode: the Database mutex serialises all use of a connection.
  // Fails harmlessly when SQLite was already initialised by someone else.
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    (void)sqlite3_initialize();
  });
}

}  // namespace

Result<void> init_schema(Connection& conn) {
  if (auto r = conn.exec_batch(schema_sql()); !r) return r;
  for (auto table : kRecordTables) {
    if (auto r = ensure_column(conn, table, "deleted_at", kDeletedAt); !r) return r;
  }
  for (auto table : {"boards", "custom_feeds"}) {
    if (auto r = ensure_column(conn, table, "position", "position INTEGER DEFAULT 0"); !r) return r;
  }
  if (!exists_in_metadata(conn, "key = 'sign_in_copies' OR substr(key, 1, 12) = 'handed_back:'")) return {};
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  if (auto r = conn.exec_batch(std::string(kMoveNotesFromJson.substr(1))); !r) return r;
  return tx->commit();
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  configure_sqlite_once();
  auto conn = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::move(conn).take_error();
  sqlite3_extended_result_codes(conn->raw(), 1);
  sqlite3_busy_timeout(conn->raw(), 5000);
  // Off from the start: with enforcement on, REPLACE INTO boards would
  // cascade-delete the board's saved items.
  if (auto r = conn->exec_batch("PRAGMA foreign_keys = OFF;"); !r) return std::move(r).take_error();
  // The page rewrites whole lists one row per call, each call its own
  // transaction: with the write-ahead log a commit costs one append instead
  // of a journal round trip and three syncs. A crash of the program loses
  // nothing; a power cut can lose only the last commits, never the file.
  // Where the file system cannot hold a WAL the default journal stays.
  (void)conn->exec_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  if (auto r = init_schema(*conn); !r) return std::move(r).take_error();
  return std::make_shared<Database>(std::move(conn).value());
}

Result<Database::Lock> Database::lock() {
  std::unique_lock guard(mu_);
  if (poisoned_) return fail(std::string(kPoisonedLock));
  return Lock(*this, std::move(guard));
}

bool Database::poisoned() const {
  std::lock_guard guard(mu_);
  return poisoned_;
}

Result<SteppedWrite> SteppedWrite::begin(Database& db) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  SteppedWrite write(db, std::move(lock).value());
  if (auto o = write.open(); !o) return std::move(o).take_error();
  return write;
}

Result<void> SteppedWrite::open() {
  auto tx = Transaction::begin(lock_->conn());
  if (!tx) return std::move(tx).take_error();
  tx_.emplace(std::move(tx).value());
  return {};
}

Result<void> SteppedWrite::step() {
  if (auto c = commit(); !c) return c;
  lock_.reset();
  auto lock = db_->lock();
  if (!lock) return std::move(lock).take_error();
  lock_.emplace(std::move(lock).value());
  return open();
}

Result<void> SteppedWrite::commit() {
  if (!tx_) return {};
  if (auto c = tx_->commit(); !c) return c;
  tx_.reset();
  return {};
}

Database::Lock::Lock(Database& db, std::unique_lock<FairMutex> guard)
    : db_(&db),
      guard_(std::move(guard)),
      conn_(&db.conn_),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

Database::Lock::Lock(Lock&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      guard_(std::move(other.guard_)),
      conn_(std::exchange(other.conn_, nullptr)),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

Database::Lock::~Lock() {
  // A holder that leaves by an exception may have left its statements half
  // done; nobody uses the connection after that.
  if (db_ && guard_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) db_->poisoned_ = true;
}

}  // namespace kolvex
