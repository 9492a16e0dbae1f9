/*
 * Reconciles one text in sync_metadata with the backend's copy by comparing three texts: the local
 * one, the one last exchanged with this user, and, unless the first two already show a local edit,
 * the backend's. The local side is read under one lock, the request runs without it, and a fresh
 * lock guards the write. The page may write in that gap, so the pull path passes the text it first
 * saw to the storing step, which checks it again. The marker of the last exchange moves only after
 * a successful push or once the backend's text is the local one.
 */
#include "commands/sync_commands/preferences.hpp"

#include <optional>
#include <string>

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "support/log.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
constexpr std::string_view kLocalKey = "user_preferences";
constexpr std::string_view kMarkerPrefix = "user_preferences_synced:";

std::string marker_key(std::string_view user_id) { return std::string(kMarkerPrefix) + std::string(user_id); }

// An absent key, a value that is not TEXT and a failed read all come back as nullopt, so callers
// cannot tell them apart and treat each as no value.
std::optional<std::string> read_value(Connection& conn, const std::string& key) {
  auto stmt = conn.prepare("SELECT value FROM sync_metadata WHERE key = ?");
  if (!stmt || !stmt->bind_all({key})) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SqlType::Text) return std::nullopt;
  return std::string(stmt->column_text(0));
}

struct PrefsState {
  std::optional<std::string> local;
  std::optional<std::string> exchanged;  // with this user, last time
  bool others_copy = false;              // the local text is what another account last exchanged
};

Result<PrefsState> read_state(Database& db, std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  PrefsState s;
  s.local = read_value(conn, std::string(kLocalKey));
  s.exchanged = read_value(conn, marker_key(user_id));
  if (s.local) {
    auto stmt = conn.prepare(
        "SELECT 1 FROM sync_metadata WHERE substr(key, 1, ?1) = ?2 AND key <> ?3 AND value = ?4 LIMIT 1");
    // The prefix is 24 characters long, so the query compares the first 24 characters of each key.
    // An exact comparison matters because LIKE would take the underscores in the prefix as
    // wildcards.
    if (stmt && stmt->bind_all({std::int64_t(kMarkerPrefix.size()), std::string(kMarkerPrefix), marker_key(user_id),
                                *s.local})) {
      auto row = stmt->step();
      s.others_copy = row && *row;
    }
  }
  return s;
}

Result<void> remember(Database& db, std::string_view user_id, const std::string& text) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  auto w = lock->conn().execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                                {marker_key(user_id), text});
  if (!w) return std::move(w).take_error();
  return {};
}

// Stores the pulled text, unless the page wrote another local copy since
// `seen` was read. Answers whether it stored.
Result<bool> store_pulled(Database& db, std::string_view user_id, const std::optional<std::string>& seen,
                          const std::string& text) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  Connection& conn = lock->conn();
  // Two absent values count as equal, so a first pull passes. The lock is held from this check to
  // the commit, which keeps other lock holders from writing in between.
  if (read_value(conn, std::string(kLocalKey)) != seen) return false;
  auto tx = Transaction::begin(conn);
  if (auto w = conn.execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                            {std::string(kLocalKey), text});
      !w)
    return std::move(w).take_error();
  // The marker gets the same text as the local copy. With an older marker left in place, the next
  // run would take the pulled text for a local edit and push it back.
  if (auto w = conn.execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                            {marker_key(user_id), text});
      !w)
    return std::move(w).take_error();
  if (tx) {
    if (auto c = tx->commit(); !c) return std::move(c).take_error();
  }
  return true;
}

Result<void> push(Database& db, HttpClient& client, std::string_view user_id, std::string_view token,
                  const std::string& text) {
  // The marker is written only after the upload succeeds, so after a failure the next run still
  // sees the difference and tries again.
  if (auto p = push_user_preferences_to_supabase(db, client, user_id, token); !p) return p;
  return remember(db, user_id, text);
}

}  // namespace

Result<void> exchange_user_preferences(Database& db, HttpClient& client, std::string_view user_id,
                                       std::string_view token, bool may_push) {
  auto state = read_state(db, user_id);
  if (!state) return std::move(state).take_error();
  // Both texts must exist: with "A" exchanged and "B" local this is an edit, but a user without a
  // marker goes on to the fetch, where an existing backend copy wins.
  const bool changed_here = state->local && state->exchanged && *state->local != *state->exchanged;
  if (changed_here) {
    if (may_push) return push(db, client, user_id, token, *state->local);
    log::info(kTarget, "[UserPrefs] Keeping the local change for the next sync");
    return {};
  }
  auto remote = fetch_user_preferences(client, user_id, token);
  if (!remote) return std::move(remote).take_error();
  if (!*remote) {
    // Nothing on the backend yet: this machine's copy becomes the account's,
    // unless it is what another account left here.
    if (may_push && state->local && !state->others_copy) return push(db, client, user_id, token, *state->local);
    return {};
  }
  const std::string& text = **remote;
  if (state->local == text) return remember(db, user_id, text);
  log::info(kTarget, "[UserPrefs] Storing user_preferences in sync_metadata: {}", text);
  auto stored = store_pulled(db, user_id, state->local, text);
  if (!stored) return std::move(stored).take_error();
  if (*stored) log::info(kTarget, "[UserPrefs] Successfully pulled and stored user_preferences");
  else log::info(kTarget, "[UserPrefs] The page changed user_preferences meanwhile; keeping its copy");
  return {};
}

}  // namespace kolvex
