// Moves of records between "local-user" and a signed-in user.
//
// Sign-in: migrate_local_user copies every live local-user row to the user
// under a prefixed id, pending and queued; cleanup_migrated_local_user later
// deletes the local-user rows and their queue entries. Sign-out:
// migrate_cloud_to_local_user writes the user's live cloud rows and then the
// user's remaining local rows as pending local-user rows, and removes the
// user's rows and queue entries. Queue clean-ups match the payload's user_id
// exactly. The Database lock is held for each local phase and never across a
// request. Log target "kolvex_lib::commands::sync_commands".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

// 16 lower-case hex digits of SipHash-1-3 over the text.
std::string hash_to_hex(std::string_view text);
// The 36-character id of a migrated read mark, stable for (user, item).
std::string generate_hex_uuid(std::string_view user_id, std::string_view item_id);
// The user id without "-", cut to 8 characters.
std::string user_prefix(std::string_view user_id);

Result<std::uint32_t> migrate_local_user(Database& db, std::string_view user_id);
Result<std::uint32_t> cleanup_migrated_local_user(Database& db);
// Inserts the copy and queues it; the caller holds the lock.
Result<void> copy_record_for_user(Connection& conn, std::string_view table, const Json& row,
                                  std::string_view new_id, std::string_view user_id, std::string_view prefix);

Result<std::uint32_t> migrate_cloud_to_local_user(Database& db, HttpClient& client, std::string_view user_id,
                                                  std::string_view token);
Result<std::uint32_t> migrate_auth_to_local_user(Database& db, std::string_view user_id);
Result<std::uint32_t> migrate_auth_to_local_user_internal(Database& db, std::string_view user_id);
// Writers of a local-user row; the caller holds the lock.
Result<void> insert_record_as_local_user(Connection& conn, std::string_view table, const Json& row);
Result<void> copy_record_to_local_user(Connection& conn, std::string_view table, const Json& row,
                                       std::string_view id);

// Every queue entry (failed ones too) and every row of one allow-listed table.
Result<Json> debug_sync_queue(Database& db);
Result<Json> debug_dump_table(Database& db, std::string_view table);

}  // namespace kolvex
