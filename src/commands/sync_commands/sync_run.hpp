// The sync run: push the user's queued changes (boards first, at most 5
// requests at once), exchange the preferences, pull the seven record tables
// and merge every row. Runs are serialised: a second call waits for the
// first. The Database lock is never held while a request is in flight. Log
// target "kolvex_lib::commands::sync_commands".
#pragma once

#include <string_view>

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

Result<SyncReport> sync_now(Database& db, HttpClient& client, std::string_view user_id, std::string_view token);
Result<SyncReport> pull_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                      std::string_view token);

// Queues an upsert for each pending row of the user that has no queue entry.
Result<void> requeue_pending_records(Database& db, std::string_view user_id);

// The status the page shows: pending count and a probe, or "error" while
// changes have failed for good.
Result<SyncStatus> get_sync_status(Database& db, HttpClient& client);

}  // namespace kolvex
