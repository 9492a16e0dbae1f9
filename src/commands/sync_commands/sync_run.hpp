// The sync run: push the user's queued changes (boards first, at most 5
// requests at once), pull the seven record tables, merge every row (one page
// per Database lock hold) and exchange the preferences. Sync runs and account
// migrations of one Database are serialised on lock_account: a second call
// waits for the first. Every function here blocks its thread for the network;
// the Database lock is never held while a request is in flight. Log target
// "kolvex_lib::commands::sync_commands".
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "sync/types.hpp"

namespace kolvex {

// Writes one pulled row into the local table of the same name as a synced
// row of `user_id`. A row whose record still has a pending queue entry is
// left alone (the local change wins until it is pushed). The caller holds the
// lock. Errors: "Unknown table: <t>", "Missing <field>", or SQLite's text.
Result<void> insert_pulled_record(Connection& conn, std::string_view table, const Json& record,
                                  std::string_view user_id);

// Serialises sync runs and account migrations of `db`. Not recursive: the
// functions below that take it must not be called while holding it.
std::unique_lock<std::timed_mutex> lock_account(Database& db);
// Waits up to `limit` for a running sync or account move to end; false when
// one still runs. For the exit path: a move ended part-way keeps its
// committed steps, but one that finishes loses nothing of its run.
bool wait_for_account_idle(Database& db, std::chrono::milliseconds limit);

// Pushes the pending entries of `user_id` (boards first) and settles each
// entry; answers the number pushed, failures appended to `errors`. The caller
// holds lock_account.
Result<std::uint32_t> push_user_changes(Database& db, HttpClient& client, std::string_view user_id,
                                        std::string_view token, std::vector<std::string>& errors);

// Take lock_account. A refused REST base address ends sync_now before
// anything is pushed.
Result<SyncReport> sync_now(Database& db, HttpClient& client, std::string_view user_id,
                            std::string_view token);
Result<SyncReport> pull_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                      std::string_view token);

// Queues an upsert for each pending row of the user that has no queue entry.
Result<void> requeue_pending_records(Database& db, std::string_view user_id);

// The status the page shows for `user_id`: the pending count of the entries
// its sync pushes and a probe, or "error" while some of them failed for good.
Result<SyncStatus> get_sync_status(Database& db, HttpClient& client, std::string_view user_id);

}  // namespace kolvex
