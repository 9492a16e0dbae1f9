/*
 * Wraps SQLite's C handles in move-only owners and turns its return codes into Result values.
 * Connection::prepare takes an idle statement with the same SQL from the cache, or compiles one;
 * the caller binds, steps and reads it, and its release hands it back to that cache. Connection
 * and Statement share ownership of the cache, so a statement released after the close still
 * reaches it and is finalised there. Transaction runs BEGIN and COMMIT through the same path.
 */
#include "db/sqlite.hpp"

#include <limits>
#include <list>
#include <unordered_map>

namespace kolvex {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// Idle prepared statements of one connection, by their SQL text, the least
// recently used first out. Statements in use are not here: a text prepared
// twice at once gets a second statement, and only one goes back.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  ~StatementCache() { clear(); }

  // Drops both entries of the statement, so nobody else can get it until give_back files it again.
  // Null sends prepare on to compile the text.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = by_sql_.find(sql);
    if (it == by_sql_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second->second;
    order_.erase(it->second);
    by_sql_.erase(it);
    return stmt;
  }

  void give_back(sqlite3_stmt* stmt) {
    // Ends a half-read query, which would otherwise keep its read lock while idle. The return
    // value only repeats the last step's failure.
    sqlite3_reset(stmt);
    // A reset keeps bindings, so without this the next user would inherit old values instead of
    // NULLs.
    sqlite3_clear_bindings(stmt);
    const char* text = closed_ ? nullptr : sqlite3_sql(stmt);
    if (!text || by_sql_.count(std::string_view(text))) {
      sqlite3_finalize(stmt);
      return;
    }
    order_.emplace_back(text, stmt);
    by_sql_.emplace(order_.back().first, std::prev(order_.end()));
    // The 65th idle statement pushes out the front one; the one just returned sits at the back and
    // stays.
    if (order_.size() > kCapacity) {
      // The index entry goes first: its key is a view of the string that pop_front destroys.
      by_sql_.erase(order_.front().first);
      sqlite3_finalize(order_.front().second);
      order_.pop_front();
    }
  }

  // Before the connection closes: what is idle goes now, what is in use
  // when it comes back.
  void clear() {
    // Never set back, so give_back finalises whatever is released from now on.
    closed_ = true;
    for (auto& [sql, stmt] : order_) sqlite3_finalize(stmt);
    by_sql_.clear();
    order_.clear();
  }

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;
  std::list<Entry> order_;
  // Keys view the strings held in order_. List nodes do not move, so a key lasts as long as its
  // entry.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_sql_;
  bool closed_ = false;
};

// The exchange leaves stmt_ null, so a second call does nothing and no statement is returned
// twice.
void Statement::release() {
  if (!stmt_) return;
  if (home_)
    home_->give_back(std::exchange(stmt_, nullptr));
  else
    sqlite3_finalize(std::exchange(stmt_, nullptr));
  home_.reset();
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::move(other.home_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// The message belongs to the connection, so it must be read before another call on that connection
// replaces it.
Error Statement::error() const { return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_))); }

Error Statement::type_error(int i) const {
  return fail("Invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, i))) +
              " at index: " + std::to_string(i) + ", name: " + column_name(i));
}

Result<void> Statement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may die before the statement is
    // stepped.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return error();
  return {};
}

// A view with a null data pointer, such as column_text gives for NULL, is bound as NULL, not as
// empty text.
Result<void> Statement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return error();
  }
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

Result<void> Statement::bind_all(std::span<const SqlValue> values) {
  // SQLite would silently treat a parameter left unbound as NULL, so the count is checked first.
  if (static_cast<int>(values.size()) != parameter_count()) {
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                ", needed " + std::to_string(parameter_count()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = bind(static_cast<int>(i) + 1, values[i]); !r) return r;
  }
  return {};
}

// SQLite answers the highest parameter number, so "a = ?1 OR b = ?1" needs one value.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error();
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).take_error();
    if (!*r) break;
  }
  // Only INSERT, UPDATE and DELETE set this number; after a BEGIN it is still that of the last
  // such statement.
  return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

Result<void> Statement::step_row() {
  auto r = step();
  if (!r) return std::move(r).take_error();
  if (!*r) return fail(std::string(kNoRowsError));
  return {};
}

// Makes the statement ready for another run with new values while the caller keeps it.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

SqlType Statement::column_type(int i) const { return static_cast<SqlType>(sqlite3_column_type(stmt_, i)); }

std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }

double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }

// The view borrows SQLite's buffer and ends with the next step, reset or release. NULL gives an
// empty view.
std::string_view Statement::column_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // Asked after the text, since fetching that may convert the value and change its length.
  const int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// Both NULL and a zero-length blob give an empty span; column_type tells them apart.
std::span<const std::uint8_t> Statement::column_blob(int i) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  const int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n)) : std::span<const std::uint8_t>();
}

Result<std::string> Statement::get_text(int i) const {
  if (i < 0 || i >= column_count()) return fail("Invalid column index: " + std::to_string(i));
  // Checked before reading because SQLite converts on request: an integer 42 would come back as
  // "42".
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return type_error(i);
  return std::string(column_text(i));
}

Result<std::optional<std::string>> Statement::get_optional_text(int i) const {
  if (i < 0 || i >= column_count()) return fail("Invalid column index: " + std::to_string(i));
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return type_error(i);
  return std::optional<std::string>(std::string(column_text(i)));
}

Result<std::int64_t> Statement::get_int64(int i) const {
  if (i < 0 || i >= column_count()) return fail("Invalid column index: " + std::to_string(i));
  if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) return type_error(i);
  return column_int64(i);
}

Result<std::int32_t> Statement::get_int32(int i) const {
  auto v = get_int64(i);
  if (!v) return std::move(v).take_error();
  // Compared while still 64 bits wide: 2147483648 is one above the maximum and fails here instead
  // of wrapping to a negative number.
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return fail("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(i));
  }
  return static_cast<std::int32_t>(*v);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

// Idle statements are finalised first; sqlite3_close_v2 then puts off the real close until those
// still in use are finalised. After a move both members are null and nothing happens.
void Connection::close() {
  if (cache_) cache_->clear();
  sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the detailed message, so it is copied
    // before the close. Without a handle only the code's general text is left.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(message);
  }
  return Connection(db);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (cache_) {
    if (sqlite3_stmt* idle = cache_->take(sql)) return Statement(idle, cache_);
  }
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a view need not end in a NUL. Only the first statement of the
  // text is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  // Blank or comment-only SQL compiles without error but yields no statement.
  if (!stmt) return fail("empty statement");
  return Statement(stmt, cache_);
}

// Stops at the first failure; statements before it keep their effect unless a transaction encloses
// them.
Result<void> Connection::exec_batch(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocated the message, so it is copied before being freed.
    std::string text = message ? message : last_error();
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::initializer_list<SqlValue> values) {
  auto stmt = prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all(values); !b) return std::move(b).take_error();
  return stmt->execute();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// IMMEDIATE takes the write lock now, so a competing writer shows up here and not midway. The
// connection must stay in place while the transaction lives, as only its address is kept.
Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto r = conn.execute("BEGIN IMMEDIATE"); !r) return std::move(r).take_error();
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // Straight through SQLite: the statement cache may allocate, and a
  // destructor must not throw. A failed rollback leaves nothing to do: SQLite
  // has already undone the transaction when the connection reports it closed.
  if (conn_) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  auto r = conn_->execute("COMMIT");
  if (!r) return std::move(r).take_error();
  // Cleared only after success, so a failed COMMIT is still rolled back by the destructor. commit
  // must not be called again after that.
  conn_ = nullptr;
  return {};
}

}  // namespace kolvex
