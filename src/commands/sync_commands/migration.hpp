// Moves of records between "local-user" and a signed-in user.
//
// Sign-in: migrate_local_user copies every live local-user row to the user
// under a prefixed id, pending and queued; cleanup_migrated_local_user later
// deletes the local-user rows and their queue entries. Sign-out:
// migrate_cloud_to_local_user writes the user's live cloud rows and then the
// user's remaining local rows as pending local-user rows, and removes the
// user's rows and queue entries. While a move runs, and after it until the
// page writes as the user it went to, a record write addressed to the user it
// takes records from is applied as the move applies it (routing_move).
// Queue clean-ups match the payload's user_id
// exactly. The Database lock is held for each local phase and never across a
// request. Log target "kolvex_lib::commands::sync_commands".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

// The owner of the records kept while nobody is signed in.
inline constexpr std::string_view kLocalUserId = "local-user";

// 16 lower-case hex digits of SipHash-1-3 over the text.
std::string hash_to_hex(std::string_view text);
// The 36-character id of a migrated read mark, stable for (user, item).
std::string generate_hex_uuid(std::string_view user_id, std::string_view item_id);
// The user id without "-", cut to 8 characters.
std::string user_prefix(std::string_view user_id);

Result<std::uint32_t> migrate_local_user(Database& db, std::string_view user_id);
Result<std::uint32_t> cleanup_migrated_local_user(Database& db);

// The move of `user`'s account: a sign-in takes local-user's records to it,
// a sign-out takes its records to local-user.
struct AccountMove {
  enum class Direction { SignIn, SignOut };
  Direction direction;
  std::string user;
};
// The move that takes the records of `user_id` elsewhere, if one has started
// and the page has not yet switched user. The caller holds the lock.
std::optional<AccountMove> routing_move(Connection& conn, std::string_view user_id);
// After a write of the record `id` that `move` routes (made as local-user:
// during a sign-in the page's own, during a sign-out in the account's place),
// finishes it as the move would: a sign-in carries it to the account under
// the move's id rules, replacing an older copy; a sign-out notes it among the
// records handed back. The caller holds the lock.
Result<void> carry_routed_write(Connection& conn, const AccountMove& move, std::string_view table,
                                const std::string& id);
// Where a deletion of the record `id` that `move` routes applies: the
// local-user row while there is one (a sign-out hands the account's row over
// first), else the account's carried record.
struct RoutedRecord {
  std::string user;
  std::string id;
};
Result<RoutedRecord> routed_deletion(Connection& conn, const AccountMove& move, std::string_view table,
                                     const std::string& id);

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
