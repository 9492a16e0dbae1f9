// Database: the one SQLite connection to "kolvex.db", behind one mutex.
//
// Contract for every user:
// - Call lock() and keep the returned Lock for all statements that belong
//   together; never keep it across a network request or any other wait.
// - lock() fails with kPoisonedLock once a holder has left by an exception;
//   the state is never cleared. Report that text unchanged.
// - The mutex is not recursive: a function that takes the lock must not be
//   called while the same thread holds it. Functions that run inside a held
//   lock take a `Connection&` (the `_locked` variants of the queue).
// - Statements are prepared per use (Connection::prepare, which hands back an
//   idle statement of the same text when it has one) and are move-only;
//   they must be destroyed before the Lock is released.
// - Foreign-key enforcement is off for the whole life of the connection, so
//   replacing or deleting a board never cascades into its saved items.
// Thread-safe: any thread may lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/record_tables.hpp"
#include "db/sqlite.hpp"
#include "support/result.hpp"

namespace kolvex {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kDatabaseFileName = "kolvex.db";

// A mutex that hands itself to its waiters in the order they came. A sync
// run takes the store in many short holds one after the other; with a plain
// mutex it takes it back before a woken reader runs, and the reader waits
// for the whole run.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mu_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mu_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0, serving_ = 0;
};

class Database {
 public:
  // Exclusive use of the connection while alive. Move-only.
  class Lock {
   public:
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock();

    Connection& conn() { return *conn_; }
    Connection* operator->() { return conn_; }

   private:
    friend class Database;
    Lock(Database& db, std::unique_lock<FairMutex> guard);
    Database* db_;
    std::unique_lock<FairMutex> guard_;
    Connection* conn_;
    int exceptions_at_entry_;
  };

  // Opens or creates the file, applies the connection settings and creates or
  // migrates the schema (init_schema). Answers SQLite's error text on failure
  // (a directory, a file that is no database, a failing migration); the
  // connection is closed again then.
  static Result<std::shared_ptr<Database>> open(const std::string& path);

  // Blocks until the connection is free. Fails with kPoisonedLock.
  Result<Lock> lock();

  bool poisoned() const;

  explicit Database(Connection conn) : conn_(std::move(conn)) {}

 private:
  mutable FairMutex mu_;
  Connection conn_;
  bool poisoned_ = false;  // guarded by mu_
};

// A long write as a series of transactions, each in one hold of the lock.
// step() commits and hands the store to whoever waits before the next
// transaction opens, so the page is served during an account move; the
// writer calls it only where the store is consistent, since a process that
// ends part-way keeps exactly the steps committed so far. Destroying it
// without commit() rolls the open step back.
class SteppedWrite {
 public:
  static Result<SteppedWrite> begin(Database& db);

  Connection& conn() { return lock_->conn(); }
  Result<void> step();
  Result<void> commit();

 private:
  SteppedWrite(Database& db, Database::Lock lock) : db_(&db), lock_(std::move(lock)) {}
  Result<void> open();

  Database* db_;
  std::optional<Database::Lock> lock_;  // declared before tx_: released after it
  std::optional<Transaction> tx_;
};

// Creates the tables and indexes that are missing and appends the columns that
// older files lack (deleted_at on the record tables, position on boards and
// custom_feeds). Idempotent. The caller holds the connection exclusively.
Result<void> init_schema(Connection& conn);

}  // namespace kolvex
