#include "db/database.hpp"

#include <exception>

namespace kolvex {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS boards (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    is_default INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict'))
);
CREATE INDEX IF NOT EXISTS idx_boards_user ON boards(user_id);
CREATE INDEX IF NOT EXISTS idx_boards_sync ON boards(sync_status);

CREATE TABLE IF NOT EXISTS board_items (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    board_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    item_data TEXT NOT NULL,
    saved_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict')),
    FOREIGN KEY (board_id) REFERENCES boards(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_board_items_user ON board_items(user_id);
CREATE INDEX IF NOT EXISTS idx_board_items_board ON board_items(board_id);
CREATE INDEX IF NOT EXISTS idx_board_items_sync ON board_items(sync_status);

CREATE TABLE IF NOT EXISTS read_items (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    read_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict')),
    UNIQUE(user_id, item_id)
);
CREATE INDEX IF NOT EXISTS idx_read_items_user ON read_items(user_id);
CREATE INDEX IF NOT EXISTS idx_read_items_sync ON read_items(sync_status);

CREATE TABLE IF NOT EXISTS custom_feeds (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    category TEXT NOT NULL,
    added_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict'))
);
CREATE INDEX IF NOT EXISTS idx_custom_feeds_user ON custom_feeds(user_id);
CREATE INDEX IF NOT EXISTS idx_custom_feeds_sync ON custom_feeds(sync_status);

CREATE TABLE IF NOT EXISTS muted_sources (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    source_name TEXT NOT NULL,
    category TEXT NOT NULL,
    muted_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict')),
    UNIQUE(user_id, source_name, category)
);
CREATE INDEX IF NOT EXISTS idx_muted_sources_user ON muted_sources(user_id);
CREATE INDEX IF NOT EXISTS idx_muted_sources_sync ON muted_sources(sync_status);

CREATE TABLE IF NOT EXISTS muted_phrases (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    phrase TEXT NOT NULL,
    category TEXT NOT NULL,
    muted_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict')),
    UNIQUE(user_id, phrase, category)
);
CREATE INDEX IF NOT EXISTS idx_muted_phrases_user ON muted_phrases(user_id);
CREATE INDEX IF NOT EXISTS idx_muted_phrases_sync ON muted_phrases(sync_status);

CREATE TABLE IF NOT EXISTS source_filters (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    category TEXT NOT NULL,
    mode TEXT NOT NULL,
    sources TEXT,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    synced_at TEXT,
    sync_status TEXT DEFAULT 'synced' CHECK(sync_status IN ('synced', 'pending', 'conflict')),
    UNIQUE(user_id, category)
);
CREATE INDEX IF NOT EXISTS idx_source_filters_user ON source_filters(user_id);
CREATE INDEX IF NOT EXISTS idx_source_filters_sync ON source_filters(sync_status);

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
)sql";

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
  if (auto r = conn.exec_batch(kSchema); !r) return r;
  for (auto table : kRecordTables) {
    if (auto r = ensure_column(conn, table, "deleted_at", "deleted_at TEXT"); !r) return r;
  }
  for (auto table : {"boards", "custom_feeds"}) {
    if (auto r = ensure_column(conn, table, "position", "position INTEGER DEFAULT 0"); !r) return r;
  }
  return {};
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
