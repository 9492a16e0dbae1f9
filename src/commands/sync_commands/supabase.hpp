// The cloud backend's REST interface: push one queued change, fetch one
// table's rows of a user, and exchange the user's preferences.
//
// Every function blocks the calling worker for its requests (never call it
// while holding the Database lock; the preferences functions lock only around
// their one read or write). None retries. Errors are the texts the sync run
// reports: "Supabase error <code> <reason>: <body>", the HTTP client's
// transport text, or the local validation texts below. The access token and
// the anonymous key are never logged. Log target
// "kolvex_lib::commands::sync_commands".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "sync/queue/queue.hpp"
#include "sync/rest_endpoint.hpp"

namespace kolvex {

// "409 Conflict"; "599 <unknown status code>" for codes without a phrase.
std::string status_text(long status);

// Every byte outside RFC 3986's unreserved set as %XX.
std::string percent_encode(std::string_view text);

// How a failed push counts: transient failures (no answer, 401, 408, 425,
// 429, 5xx) leave the entry's retry count alone; the rest are definitive.
enum class PushFailure { None, Transient, Definitive };

struct PushOutcome {
  Result<void> result;
  PushFailure failure = PushFailure::None;
};

PushOutcome push_to_supabase(HttpClient& client, const SyncOperation& op, std::string_view token);

// All of the user's rows, paging through the backend's row limit.
struct TableFetch {
  std::string table;
  Result<std::vector<Json>> rows;
};
TableFetch fetch_table_from_supabase(HttpClient& client, std::string_view table, std::string_view user_id,
                                     std::string_view token);

// The seven tables fetched side by side, in table order.
std::vector<TableFetch> fetch_all_tables(HttpClient& client, std::string_view user_id, std::string_view token);

// The compact JSON text of the user's stored preferences, or nothing when the
// backend holds none.
Result<std::optional<std::string>> fetch_user_preferences(HttpClient& client, std::string_view user_id,
                                                          std::string_view token);
Result<void> pull_user_preferences_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                                 std::string_view token);
Result<void> push_user_preferences_to_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                               std::string_view token);

}  // namespace kolvex
