// The interface's storage: db_get, db_set and db_delete over the record
// tables and sync_metadata, and clear_failed_sync_items. Each holds the
// Database lock once for all of its statements; db_set and db_delete write the
// row and its queue entry in one transaction, so a failure leaves nothing.
// Callable from any thread; no network. Log target
// "kolvex_lib::commands::sync_commands".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "lib/command.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

// Without a key: every live row of the user as an array (every row for
// sync_metadata). With a key: that row object, or null. A read that fails part
// way fails the call rather than answering a shortened list.
Result<Json> db_get(Database& db, std::string_view table, const std::optional<std::string>& key,
                    std::string_view user_id);

// Writes one record as 'pending' (or one sync_metadata entry) and queues the
// data as sent, unless it leaves an already synced row unchanged.
Result<void> db_set(Database& db, std::string_view table, const Json& data, std::string_view user_id);

// Marks the user's record deleted and pending, and queues the marked row.
Result<void> db_delete(Database& db, std::string_view table, std::string_view key, std::string_view user_id);

// db_get, db_set, db_delete, clear_failed_sync_items.
void register_record_commands(CommandTable& table);

}  // namespace kolvex
