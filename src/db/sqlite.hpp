// A thin, move-only C++ layer over the SQLite C API. Nothing here locks: a
// Connection is used only while its owner's Database lock is held
// (db/database.hpp). Every failure is returned as SQLite's own message text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "support/result.hpp"

namespace kolvex {

// The text a caller sees when a query that must yield a row yields none.
inline constexpr std::string_view kNoRowsError = "Query returned no rows";

// A value to bind: NULL, a 64-bit integer, a double or text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Storage class of a value in the current row.
enum class SqlType {
  Integer = SQLITE_INTEGER,
  Real = SQLITE_FLOAT,
  Text = SQLITE_TEXT,
  Blob = SQLITE_BLOB,
  Null = SQLITE_NULL
};

class StatementCache;

// One prepared statement. Move-only; on destruction it is reset and goes back
// to its connection's cache, or is finalised. Must not outlive the
// Connection that prepared it.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> home) : stmt_(stmt), home_(std::move(home)) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::move(other.home_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Result<void> bind(int index, const SqlValue& value);
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int64(int index, std::int64_t value);
  // Binds the values to parameters 1..n; fails without binding when n is not
  // the statement's parameter count.
  Result<void> bind_all(std::span<const SqlValue> values);
  Result<void> bind_all(std::initializer_list<SqlValue> values) {
    return bind_all(std::span<const SqlValue>(values.begin(), values.size()));
  }
  int parameter_count() const;

  // Advances: true when a row is ready, false at the end.
  Result<bool> step();
  // Steps to the end, for statements without rows; answers the number of
  // rows changed.
  Result<std::int64_t> execute();
  // Steps once and fails with kNoRowsError when there is no row.
  Result<void> step_row();
  void reset();

  // Columns of the current row, numbered from 0.
  int column_count() const;
  std::string column_name(int i) const;
  SqlType column_type(int i) const;
  std::int64_t column_int64(int i) const;
  double column_double(int i) const;
  std::string_view column_text(int i) const;  // the raw bytes of TEXT
  std::span<const std::uint8_t> column_blob(int i) const;

  // Strict reads: fail with an invalid-column-type error when the value's
  // storage class is not the one asked for.
  Result<std::string> get_text(int i) const;                          // TEXT only
  Result<std::optional<std::string>> get_optional_text(int i) const;  // TEXT or NULL
  Result<std::int64_t> get_int64(int i) const;                        // INTEGER only
  Result<std::int32_t> get_int32(int i) const;                        // INTEGER within 32 bits

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Error error() const;
  Error type_error(int i) const;
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> home_;
};

// One open SQLite connection. Move-only; closed on destruction. prepare()
// keeps the statements it made for reuse: the same text prepared again takes
// the idle statement instead of compiling it anew.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db);
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // sqlite3_open_v2 with the given flags; the handle is closed again on failure.
  static Result<Connection> open(const std::string& path, int flags);

  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements separated by semicolons, without parameters.
  Result<void> exec_batch(const std::string& sql);
  // Prepares one statement, binds `values` to 1..n and steps it to the end;
  // answers the number of rows changed.
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> values = {});

  std::int64_t last_insert_rowid() const;
  std::string last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// BEGIN IMMEDIATE ... COMMIT. Rolls back on destruction unless committed.
// Not nestable: one per lock hold.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace kolvex
