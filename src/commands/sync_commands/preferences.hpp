// The exchange of the user's preferences between the one local copy
// (sync_metadata "user_preferences", written by the page) and the user's
// record on the backend. Per user, the text last exchanged is remembered
// under "user_preferences_synced:<user id>", so a run pushes only a local
// change made since then and otherwise takes the backend's copy. Locks the
// Database only around single reads and writes, never across a request.
#pragma once

#include <string_view>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/result.hpp"

namespace kolvex {

// With `may_push`: pushes a local change, or the local copy when the backend
// holds none and the copy is not another account's; otherwise stores the
// backend's copy unless the page changed the local one meanwhile. Without
// `may_push` a local change is kept for the next sync instead of being
// overwritten.
Result<void> exchange_user_preferences(Database& db, HttpClient& client, std::string_view user_id,
                                       std::string_view token, bool may_push);

}  // namespace kolvex
