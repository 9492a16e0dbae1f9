// The sync queue: one `sync_queue` entry per (table_name, record_id,
// operation) for every local change that still has to reach the backend.
//
// Every function takes the Database, locks it for its whole run (no SQL
// transaction) and answers its result or an error text: kPoisonedLock before
// any statement, else SQLite's message. The `_locked` forms run inside a hold
// the caller already has. None touches the network. Log target
// "kolvex_lib::sync::queue".
//
// An entry is pending while retry_count < kQueueRetryLimit, failed from then on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

inline constexpr int kQueueRetryLimit = 5;

// One pending entry as the sync run reads it.
struct SyncOperation {
  std::int64_t id = 0;
  std::string operation;
  std::string table_name;
  std::string record_id;
  std::string payload;  // compact JSON text
  std::string created_at;
  std::int32_t retry_count = 0;
  std::optional<std::string> last_error;
};

// One entry as get_queue_details lists it (failed entries included).
struct QueueDetail {
  std::int64_t id = 0;
  std::string table_name;
  std::string record_id;
  std::string operation;
  std::int32_t retry_count = 0;
  std::optional<std::string> last_error;
};

// Inserts the entry, or rewrites the existing one of the same key: same id,
// new payload (canonical compact JSON) and created_at, retry_count 0,
// last_error NULL. Answers the entry's id in both cases.
Result<std::int64_t> queue_write(Database& db, std::string_view table_name, std::string_view record_id,
                                 std::string_view operation, const Json& payload);
Result<std::int64_t> queue_write_locked(Connection& conn, std::string_view table_name, std::string_view record_id,
                                        std::string_view operation, const Json& payload);

// Finishes a pushed entry: marks its record row synced (for "upsert") and
// deletes the entry, but only while the entry still holds the created_at and
// payload that `pushed` was read with. An entry rewritten during its push
// stays pending and its row unmarked, so the newer change is pushed next time.
// An entry that no longer exists succeeds without effect.
Result<void> mark_synced(Database& db, const SyncOperation& pushed);
Result<void> mark_synced_locked(Connection& conn, const SyncOperation& pushed);

// Counts one failed push and keeps `error`, under the same guard as
// mark_synced: a rewritten entry keeps its fresh retry_count of 0.
Result<void> increment_retry(Database& db, const SyncOperation& pushed, std::string_view error);
Result<void> increment_retry_locked(Connection& conn, const SyncOperation& pushed, std::string_view error);

// Keeps `error` as the entry's last error without counting the failure
// (a transient one), under the same guard as increment_retry.
Result<void> note_transient_failure_locked(Connection& conn, const SyncOperation& pushed, std::string_view error);

// Deletes the failed entries; answers how many (low 32 bits).
Result<std::uint32_t> clear_failed(Database& db);

// Number of pending entries (low 32 bits).
Result<std::uint32_t> get_pending_count(Database& db);

// Pending entries, oldest created_at first. Rows that cannot be read are left
// out; a failing step ends the list. Only a failed prepare fails.
Result<std::vector<SyncOperation>> get_pending_operations(Database& db);

// The pending entries a sync run of `user_id` pushes: those whose payload
// names the user, those without a user in the payload whose record row the
// user owns, and those whose payload is no JSON at all (their push fails for
// good whoever runs it). Same reading rules as get_pending_operations.
Result<std::vector<SyncOperation>> get_pending_operations_of(Database& db, std::string_view user_id);

// Pending and failed entries of `user_id`, owned as above.
struct QueueCounts {
  std::uint32_t pending = 0;
  std::uint32_t failed = 0;
};
Result<QueueCounts> get_queue_counts_of(Database& db, std::string_view user_id);

// The operation of a pending entry that waits for this record ("delete"
// first), or nothing.
std::optional<std::string> pending_operation_locked(Connection& conn, std::string_view table_name,
                                                    std::string_view record_id);
// Whether any entry, pending or failed, exists for this record.
bool has_entry_locked(Connection& conn, std::string_view table_name, std::string_view record_id);

// Deletes every entry whose payload's user_id is exactly `user_id`; answers
// how many.
Result<std::int64_t> delete_entries_of_user_locked(Connection& conn, std::string_view user_id);

// Every entry, oldest created_at first, with the same reading rules.
Result<std::vector<QueueDetail>> get_queue_details(Database& db);

}  // namespace kolvex
