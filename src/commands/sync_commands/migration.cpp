#include "commands/sync_commands/migration.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/sync_commands/log_target.hpp"
#include "commands/sync_commands/record_codec.hpp"
#include "commands/sync_commands/record_writer.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "support/log.hpp"
#include "support/siphash.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "sync/queue/queue.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
constexpr std::string_view kLocalUser = kLocalUserId;

// Account ids are the backend's UUIDs. An id that cannot be one (empty,
// blank, made only of "-", or holding characters no id has) would move every
// record to an owner nothing shows, or match other users' queue entries.
Result<void> check_user_id(std::string_view user_id) {
  constexpr std::size_t kMaxLength = 128;
  bool alnum = false;
  bool allowed = !user_id.empty() && user_id.size() <= kMaxLength;
  for (char c : user_id) {
    const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    alnum = alnum || letter_or_digit;
    allowed = allowed && (letter_or_digit || c == '-' || c == '_' || c == '.');
  }
  if (allowed && alnum) return {};
  return fail("Invalid user id: " + dump_compact(Json(std::string(user_id))));
}

// --- reading row members --------------------------------------------------

std::optional<std::string> str(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::string str_or(const Json& row, const char* key, std::string_view fallback) {
  auto s = str(row, key);
  return s ? *s : std::string(fallback);
}
std::int64_t count_rows(Connection& conn, std::string_view table, std::string_view user) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE user_id = ?");
  if (!stmt || !stmt->bind_all({std::string(user)}) || !stmt->step_row() ||
      stmt->column_type(0) != SqlType::Integer)
    return 0;
  return stmt->column_int64(0);
}

bool exists(Connection& conn, const std::string& sql, std::initializer_list<SqlValue> values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return false;
  auto r = row_exists(*stmt, std::span<const SqlValue>(values.begin(), values.size()));
  return r.ok() && *r;
}

constexpr std::string_view kLive = "(deleted_at IS NULL OR deleted_at = '')";
// Rows a move handles per transaction: each step commits them together with
// its notes, and the page's calls get the store between steps.
constexpr std::size_t kRowsPerStep = 500;

// Up to `limit` of the user's rows of a table that match `filter`, in id
// order from `after` on (after it when `past`); none (after a warning) when
// the table cannot be read, an error when the query fails past that.
Result<std::optional<std::vector<Json>>> rows_page(Connection& conn, std::string_view table,
                                                   std::string_view user, std::string_view filter,
                                                   const std::string& after, bool past, std::size_t limit,
                                                   const char* warn_prefix) {
  auto stmt =
      conn.prepare("SELECT * FROM " + std::string(table) + " WHERE user_id = ? AND " + std::string(filter) +
                   (past ? " AND id > ?" : " AND id >= ?") + " ORDER BY id LIMIT " + std::to_string(limit));
  if (!stmt) {
    if (warn_prefix)
      log::warn(kTarget, "{}Failed to prepare query for {}: {}", warn_prefix, table, stmt.error());
    return std::optional<std::vector<Json>>();
  }
  if (auto b = stmt->bind_all({std::string(user), after}); !b) return std::move(b).take_error();
  return std::optional(query_rows_as_json(*stmt));
}

std::int64_t count_live(Connection& conn, std::string_view table, std::string_view user) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE user_id = ? AND " +
                           std::string(kLive));
  if (!stmt || !stmt->bind_all({std::string(user)}) || !stmt->step_row() ||
      stmt->column_type(0) != SqlType::Integer)
    return 0;
  return stmt->column_int64(0);
}

// Walks the user's rows of a table that match `filter` page by page, one
// step per page; `visit` sees each row. Answers false when the table cannot
// be read.
template <class Visit>
Result<bool> walk_rows(SteppedWrite& write, std::string_view table, std::string_view user,
                       std::string_view filter, const char* warn_prefix, Visit visit) {
  std::string after;
  bool past = false;
  for (;;) {
    auto page = rows_page(write.conn(), table, user, filter, after, past, kRowsPerStep, warn_prefix);
    if (!page) return std::move(page).take_error();
    if (!*page) return false;
    for (const auto& row : **page) {
      auto id = row.is_object() && row.contains("id") && row["id"].is_string()
                    ? std::optional(row["id"].get<std::string>())
                    : std::nullopt;
      if (!id) continue;
      after = *id;
      past = true;
      visit(row, *id);
    }
    if ((*page)->size() < kRowsPerStep) return true;
    if (auto st = write.step(); !st) return std::move(st).take_error();
  }
}

void log_counts(Connection& conn, std::string_view user_id) {
  for (std::string_view table : kRecordTables) {
    auto local = count_rows(conn, table, kLocalUser);
    auto mine = count_rows(conn, table, user_id);
    if (local > 0 || mine > 0) log::info(kTarget, "  {}: local-user={}, auth-user={}", table, local, mine);
  }
}

enum class IdKind { Record, BoardRef };

std::string apply_id_rule(const std::string& id, std::string_view prefix, IdKind kind) {
  const bool record = kind == IdKind::Record;
  if (id == "read-later") {
    log::info(kTarget, "Preserving canonical {}: {}", record ? "ID" : "board_id", id);
    return id;
  }
  if (id.starts_with(prefix)) {
    log::info(kTarget, "{} already has user prefix, preserving: {}", record ? "ID" : "board_id", id);
    return id;
  }
  std::string renamed = std::string(prefix) + "-" + id;
  log::info(kTarget, "{}: {} -> {}", record ? "Generating new ID" : "Transforming board_id", id, renamed);
  return renamed;
}

bool hex_or_dash(std::string_view id) {
  for (char c : id)
    if (c != '-' && !ascii_hex_digit(c)) return false;
  return true;
}

// The queue entry of a migrated copy. A clash with an older entry of the
// same record starts it afresh, so an entry that had failed before is pushed.
// A failed write leaves the copy pending; requeue picks it up later.
void queue_copy(Connection& conn, std::string_view table, std::string_view id, const Json& payload) {
  (void)queue_write_locked(conn, table, id, "upsert", payload);
}

// --- the notes of a move ----------------------------------------------------
//
// move_handed_back (user, table, id): records a sign-out handed to local-user.
// They exist on that user's account, so the user's next sign-in gives them
// back under the same ids, and a saved item naming one of those boards keeps
// naming it. Kept until the clean-up of that sign-in.
// move_copies (table, id, fingerprint): the local-user rows a sign-in copied,
// each with the fingerprint of the row as copied. The clean-up deletes only
// these, and only while unchanged; a row written later or one that could not
// be carried stays with local-user.
// Each note is written in the transaction of the move it names, so a process
// killed part-way leaves notes that match the rows.

bool is_handed_back(Connection& conn, std::string_view user_id, std::string_view table,
                    const std::string& id) {
  return exists(conn, "SELECT 1 FROM move_handed_back WHERE user_id = ? AND table_name = ? AND record_id = ?",
                {std::string(user_id), std::string(table), id});
}

void note_handed_back(Connection& conn, std::string_view user_id, std::string_view table,
                      const std::string& id) {
  (void)conn.execute(
      "INSERT OR IGNORE INTO move_handed_back (user_id, table_name, record_id) VALUES (?, ?, ?)",
      {std::string(user_id), std::string(table), id});
}

std::string fingerprint(const Json& row) { return hash_to_hex(dump_compact(row)); }

void note_copy(Connection& conn, std::string_view table, const std::string& id, const Json& row) {
  (void)conn.execute(
      "INSERT OR REPLACE INTO move_copies (table_name, record_id, fingerprint) VALUES (?, ?, ?)",
      {std::string(table), id, fingerprint(row)});
}

// The move whose writes are routed, in sync_metadata:
// {"direction": "sign_in" | "sign_out", "user": <account>}. Set when a move
// starts, so another process on the store sees it too; replaced by the next
// move and removed by the sign-in's clean-up, when the page writes as the
// account again.
constexpr std::string_view kMoveKey = "account_move";

void set_move(Connection& conn, AccountMove::Direction direction, std::string_view user_id) {
  const Json value = {{"direction", direction == AccountMove::Direction::SignIn ? "sign_in" : "sign_out"},
                      {"user", std::string(user_id)}};
  (void)conn.execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES (?, ?)",
                     {std::string(kMoveKey), dump_compact(value)});
}

std::optional<AccountMove> read_move(Connection& conn) {
  auto stmt = conn.prepare("SELECT value FROM sync_metadata WHERE key = ?");
  if (!stmt || !stmt->bind_all({std::string(kMoveKey)})) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SqlType::Text) return std::nullopt;
  const Json value = Json::parse(stmt->column_text(0), nullptr, false);
  auto direction = str(value, "direction");
  auto user = str(value, "user");
  if (!direction || !user || *user == kLocalUser || !check_user_id(*user)) return std::nullopt;
  if (*direction == "sign_in") return AccountMove{AccountMove::Direction::SignIn, *user};
  if (*direction == "sign_out") return AccountMove{AccountMove::Direction::SignOut, *user};
  return std::nullopt;
}

Result<void> start_move(Database& db, AccountMove::Direction direction, std::string_view user_id) {
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  set_move(lock->conn(), direction, user_id);
  return {};
}

// Queue entries that carry one user's version of one record.
std::int64_t drop_entries(Connection& conn, std::string_view table, const std::string& id,
                          std::string_view user_id) {
  auto n = conn.execute(
      "DELETE FROM sync_queue WHERE table_name = ? AND record_id = ? AND CASE WHEN json_valid(payload) THEN "
      "json_extract(payload, '$.user_id') END = ?",
      {std::string(table), id, std::string(user_id)});
  return n ? *n : 0;
}
std::int64_t drop_local_entries(Connection& conn, std::string_view table, const std::string& id) {
  return drop_entries(conn, table, id, kLocalUser);
}

// The user's queue entries of one table, dropped in the step that deletes the
// rows it did not hand over. Entries of rows handed over go with each row, so
// a sign-out killed part-way leaves no entry naming a row the user no longer
// holds; the rows keep their changes as 'pending'.
void drop_table_entries(Connection& conn, std::string_view table, std::string_view user_id) {
  (void)conn.execute(
      "DELETE FROM sync_queue WHERE table_name = ? AND CASE WHEN json_valid(payload) THEN "
      "json_extract(payload, '$.user_id') END = ?",
      {std::string(table), std::string(user_id)});
}

// The user's soft-deleted rows whose deletion has not been pushed.
std::vector<Json> unpushed_deletions(Connection& conn, std::string_view table, std::string_view user_id) {
  auto stmt = conn.prepare(
      "SELECT * FROM " + std::string(table) +
      " WHERE user_id = ? AND deleted_at IS NOT NULL AND deleted_at <> '' AND sync_status = 'pending'");
  if (!stmt || !stmt->bind_all({std::string(user_id)})) return {};
  return query_rows_as_json(*stmt);
}

Result<std::uint32_t> local_phase(Database& db, std::string_view user_id);

// --- the local-user writer of the sign-out migration ------------------------

enum class Origin { Cloud, Local };

// Rewrites the row that holds the id, whoever owns it; a clash with another
// local-user row (a filter of the same category) fails, so the local-user row
// the user made stays and the account's stays in the cloud.
Result<void> write_local_user_row(Connection& conn, std::string_view table, const Json& row,
                                  const std::string& id, Origin origin) {
  const RecordTable* spec = find_record_table(table);
  if (!spec) return fail("Unknown table: " + std::string(table));
  auto values =
      record_values(*spec, row, origin == Origin::Cloud ? RecordWriter::FromCloud : RecordWriter::FromLocal,
                    id, kLocalUser, now_rfc3339());
  if (!values) return std::move(values).take_error();
  return upsert_record(conn, table, *values, "'pending'");
}

// The queue payload of a copied row: its stored values, with flags as booleans.
Json copy_payload(const RecordTable& spec, const RecordValues& values) {
  Json payload = Json::object();
  for (std::size_t i = 0; i < values.columns.size(); ++i) {
    const RecordColumn* col = spec.column(values.columns[i]);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            if (col && col->kind == ColumnKind::Flag)
              payload[std::string(values.columns[i])] = v == 1;
            else
              payload[std::string(values.columns[i])] = v;
          } else {
            payload[std::string(values.columns[i])] = v;
          }
        },
        values.values[i]);
  }
  return payload;
}

Result<Json> row_by_id(Connection& conn, std::string_view table, const std::string& id,
                       std::string_view user) {
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table) + " WHERE id = ? AND user_id = ?");
  if (!stmt) return std::move(stmt).take_error();
  if (auto b = stmt->bind_all({id, std::string(user)}); !b) return std::move(b).take_error();
  auto rows = query_rows_as_json(*stmt);
  return rows.empty() ? Json(nullptr) : std::move(rows.front());
}

bool is_deleted(const Json& row) {
  auto deleted = str(row, "deleted_at");
  return deleted && !deleted->empty();
}

// --- the sign-in's carrying of one local-user row --------------------------

class SignIn {
 public:
  SignIn(Connection& conn, std::string_view user_id)
      : conn_(conn), user_(user_id), prefix_(user_prefix(user_id)) {}

  enum class Outcome { Moved, Copied, Present, NotCarried };

  // Carries one local-user row to the user: in place when the account keeps
  // its id, else as a copy under the id rules, noted for the clean-up. A
  // `newer` row (written during the move) replaces an earlier copy; the walk
  // leaves a copy that exists alone.
  Outcome carry(std::string_view table, const Json& row, const std::string& id, bool newer) {
    const std::string new_id = record_id(table, id, row);
    Json carried = row;
    if (table == "board_items") carried["board_id"] = board_ref(str_or(row, "board_id", ""));
    if (new_id == id) {
      if (auto m = move_in_place(table, id, carried); !m) {
        log::warn(kTarget, "Failed to migrate {}/{}: {}", table, id, m.error());
        return Outcome::NotCarried;
      }
      log::info(kTarget, "Moved {}/{} to {}", table, id, user_);
      return Outcome::Moved;
    }
    if (is_deleted(row)) {
      // The account's copy, if one was made, takes the deletion; the
      // local-user row goes at the clean-up.
      if (auto d = delete_copy(table, new_id, row); !d) {
        log::warn(kTarget, "Failed to migrate {}/{}: {}", table, id, d.error());
        return Outcome::NotCarried;
      }
      note_copy(conn_, table, id, row);
      drop_local_entries(conn_, table, id);
      return Outcome::Copied;
    }
    if (!newer && exists(conn_, "SELECT 1 FROM " + std::string(table) + " WHERE id = ?", {new_id})) {
      // Noted by the run that made the copy, if this program made it.
      log::info(kTarget, "Skipping {}/{}: ID already exists", table, new_id);
      return Outcome::Present;
    }
    if (auto c = copy(table, carried, new_id, newer); !c) {
      // Not carried (the account's own record of that kind, say): the row
      // stays with local-user and the clean-up keeps it.
      log::warn(kTarget, "Failed to migrate {}/{}: {}", table, id, c.error());
      return Outcome::NotCarried;
    }
    note_copy(conn_, table, id, row);
    drop_local_entries(conn_, table, id);
    log::info(kTarget, "Migrated {}/{} -> {}", table, id, new_id);
    return Outcome::Copied;
  }

  // The id the user holds local-user's record under.
  std::string record_id(std::string_view table, const std::string& id, const Json& row) const {
    if (is_handed_back(conn_, user_, table, id)) return id;
    std::string renamed = apply_id_rule(id, prefix_, IdKind::Record);
    if (table == "read_items" && !hex_or_dash(renamed)) {
      log::info(kTarget, "Generating hex UUID for read_items (invalid chars in: {})", renamed);
      renamed = generate_hex_uuid(user_, str_or(row, "item_id", ""));
    }
    return renamed;
  }

 private:
  // A saved item names its board by the id the board gets.
  std::string board_ref(const std::string& board_id) const {
    if (is_handed_back(conn_, user_, "boards", board_id)) return board_id;
    return apply_id_rule(board_id, prefix_, IdKind::BoardRef);
  }

  Result<void> move_in_place(std::string_view table, const std::string& id, const Json& row) {
    auto moved =
        table == "board_items"
            ? conn_.execute(
                  "UPDATE board_items SET user_id = ?, sync_status = 'pending', board_id = ? "
                  "WHERE id = ? AND user_id = ?",
                  {user_, str_or(row, "board_id", ""), id, std::string(kLocalUser)})
            : conn_.execute("UPDATE " + std::string(table) +
                                " SET user_id = ?, sync_status = 'pending' WHERE id = ? AND user_id = ?",
                            {user_, id, std::string(kLocalUser)});
    if (!moved) return std::move(moved).take_error();
    drop_local_entries(conn_, table, id);
    auto stored = row_by_id(conn_, table, id, user_);
    if (!stored) return std::move(stored).take_error();
    if (!stored->is_null()) queue_copy(conn_, table, id, *stored);
    return {};
  }

  Result<void> delete_copy(std::string_view table, const std::string& new_id, const Json& row) {
    auto marked =
        conn_.execute("UPDATE " + std::string(table) +
                          " SET deleted_at = ?, sync_status = 'pending' WHERE id = ? AND user_id = ?",
                      {str_or(row, "deleted_at", ""), new_id, user_});
    if (!marked) return std::move(marked).take_error();
    if (*marked == 0) return {};
    auto stored = row_by_id(conn_, table, new_id, user_);
    if (!stored) return std::move(stored).take_error();
    queue_copy(conn_, table, new_id, *stored);
    return {};
  }

  Result<void> copy(std::string_view table, const Json& row, const std::string& new_id, bool replace) {
    const RecordTable* spec = find_record_table(table);
    if (!spec) return fail("Unknown table: " + std::string(table));
    auto values = record_values(*spec, row, RecordWriter::SignIn, new_id, user_, now_rfc3339());
    if (!values) return std::move(values).take_error();
    auto w = replace ? upsert_record(conn_, table, *values, "'pending'")
                     : write_record(conn_, "INSERT", table, *values, "'pending'");
    if (!w) return w;
    queue_copy(conn_, table, new_id, copy_payload(*spec, *values));
    return {};
  }

  Connection& conn_;
  std::string user_;
  std::string prefix_;
};

// Soft-deleted local-user rows: a deletion of a record the account keeps
// under its id goes back to the user, to be pushed; a copied record's copy is
// marked deleted. The others name nothing the account has; they are noted
// among the copies, for the clean-up. Answers how many moved.
std::uint32_t move_deleted_back(Connection& conn, SignIn& move, std::string_view table) {
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table) +
                           " WHERE user_id = ? AND deleted_at IS NOT NULL AND deleted_at <> ''");
  if (!stmt || !stmt->bind_all({std::string(kLocalUser)})) return 0;
  std::vector<Json> rows = query_rows_as_json(*stmt);
  stmt = Statement();
  std::uint32_t moved = 0;
  for (const auto& row : rows) {
    auto id = str(row, "id");
    if (id && move.carry(table, row, *id, false) == SignIn::Outcome::Moved) ++moved;
  }
  return moved;
}

// A local change of the user that has not reached the backend yet.
bool has_unpushed_change(Connection& conn, std::string_view table, const std::string& id,
                         std::string_view user_id) {
  return exists(conn,
                "SELECT 1 FROM " + std::string(table) +
                    " WHERE id = ? AND user_id = ? AND sync_status = 'pending'",
                {id, std::string(user_id)}) ||
         pending_operation_locked(conn, table, id).has_value();
}

}  // namespace

std::string hash_to_hex(std::string_view text) { return hash_hex16(siphash13_text(text)); }

std::string generate_hex_uuid(std::string_view user_id, std::string_view item_id) {
  std::string c = hash_to_hex(user_id) + hash_to_hex(item_id);
  return c.substr(0, 8) + "-" + c.substr(8, 4) + "-" + c.substr(12, 4) + "-" + c.substr(16, 4) + "-" +
         c.substr(20, 12);
}

std::string user_prefix(std::string_view user_id) {
  std::string out;
  for (char c : user_id)
    if (c != '-') out += c;
  return out.substr(0, std::min<std::size_t>(8, out.size()));
}

std::optional<AccountMove> routing_move(Connection& conn, std::string_view user_id) {
  auto move = read_move(conn);
  if (!move) return std::nullopt;
  const std::string_view from =
      move->direction == AccountMove::Direction::SignIn ? kLocalUser : std::string_view(move->user);
  if (user_id != from) return std::nullopt;
  return move;
}

Result<RoutedRecord> routed_deletion(Connection& conn, const AccountMove& move, std::string_view table,
                                     const std::string& id) {
  if (exists(conn, "SELECT 1 FROM " + std::string(table) + " WHERE id = ? AND user_id = ?",
             {id, std::string(kLocalUser)}))
    return RoutedRecord{std::string(kLocalUser), id};
  if (move.direction == AccountMove::Direction::SignOut) {
    // Not handed over yet: it goes now, as the move would take it.
    auto moved =
        conn.execute("UPDATE " + std::string(table) + " SET user_id = ? WHERE id = ? AND user_id = ?",
                     {std::string(kLocalUser), id, move.user});
    if (!moved) return std::move(moved).take_error();
    if (*moved > 0) note_handed_back(conn, move.user, table, id);
    return RoutedRecord{std::string(kLocalUser), id};
  }
  // Carried already: the account holds it under its own id or the move's.
  if (exists(conn, "SELECT 1 FROM " + std::string(table) + " WHERE id = ? AND user_id = ?", {id, move.user}))
    return RoutedRecord{move.user, id};
  return RoutedRecord{move.user, SignIn(conn, move.user).record_id(table, id, Json::object())};
}

Result<void> carry_routed_write(Connection& conn, const AccountMove& move, std::string_view table,
                                const std::string& id) {
  if (move.direction == AccountMove::Direction::SignOut) {
    note_handed_back(conn, move.user, table, id);
    return {};
  }
  auto row = row_by_id(conn, table, id, kLocalUser);
  if (!row) return std::move(row).take_error();
  if (row->is_null()) return {};
  (void)SignIn(conn, move.user).carry(table, *row, id, true);
  return {};
}

Result<std::uint32_t> migrate_local_user(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  if (auto v = check_user_id(user_id); !v) return std::move(v).take_error();
  auto serial = lock_account(db);
  log::info(kTarget, "Migrating data from '{}' to '{}'", kLocalUser, user_id);
  auto write = SteppedWrite::begin(db);
  if (!write) return std::move(write).take_error();
  Connection& conn = write->conn();
  set_move(conn, AccountMove::Direction::SignIn, user_id);

  log::info(kTarget, "=== Pre-migration record counts ===");
  log_counts(conn, user_id);
  log::info(kTarget, "=================================");

  // A run before the clean-up adds to what an earlier run copied.
  SignIn move(conn, user_id);
  std::uint32_t migrated = 0, kept_local = 0;
  for (std::string_view table : kRecordTables) {
    migrated += move_deleted_back(conn, move, table);
    const std::int64_t found = count_live(conn, table, kLocalUser);
    std::uint32_t handled = 0;
    bool logged_found = false;
    auto walked =
        walk_rows(*write, table, kLocalUser, kLive, "", [&](const Json& row, const std::string& id) {
          if (!logged_found) {
            log::info(kTarget, "Found {} records in {} for local-user", found, table);
            logged_found = true;
          }
          log::info(kTarget, "Processing {}/{}", table, id);
          switch (move.carry(table, row, id, false)) {
            case SignIn::Outcome::NotCarried:
              ++kept_local;
              return;
            case SignIn::Outcome::Present:
              ++handled;
              return;
            case SignIn::Outcome::Moved:
            case SignIn::Outcome::Copied:
              ++migrated;
              ++handled;
              return;
          }
        });
    if (!walked) return std::move(walked).take_error();
    if (!*walked) continue;
    if (!logged_found) log::info(kTarget, "Found {} records in {} for local-user", found, table);
    if (handled > 0)
      log::info(kTarget, "Migrated {} local-user records from {} (kept as backup until sync confirms)",
                handled, table);
    if (auto st = write->step(); !st) return std::move(st).take_error();
  }

  if (kept_local > 0)
    log::warn(kTarget, "{} local-user records could not be carried and stay with local-user", kept_local);

  for (std::string_view table : kRecordTables) {
    auto walked = walk_rows(*write, table, user_id, "sync_status = 'pending'", nullptr,
                            [&](const Json& row, const std::string& id) {
                              if (has_entry_locked(conn, table, id)) return;
                              log::info(kTarget, "Queuing existing pending record: {}/{}", table, id);
                              queue_copy(conn, table, id, row);
                            });
    if (!walked) return std::move(walked).take_error();
  }

  log::info(kTarget, "=== Post-migration record counts ===");
  log_counts(conn, user_id);
  log::info(kTarget, "==================================");
  if (auto c = write->commit(); !c) return std::move(c).take_error();
  log::info(kTarget,
            "NOTE: local-user records kept as backup - call cleanup_migrated_local_user after sync succeeds");
  log::info(kTarget, "Migration complete: {} records migrated", migrated);
  return migrated;
}

Result<std::uint32_t> cleanup_migrated_local_user(Database& db) {
  auto serial = lock_account(db);
  log::info(kTarget, "Cleaning up migrated local-user records...");
  auto write = SteppedWrite::begin(db);
  if (!write) return std::move(write).take_error();
  Connection& conn = write->conn();
  // The page writes as the account from here on.
  if (auto move = read_move(conn); move && move->direction == AccountMove::Direction::SignIn) {
    (void)conn.execute("DELETE FROM sync_metadata WHERE key = ?", {std::string(kMoveKey)});
    (void)conn.execute("DELETE FROM move_handed_back WHERE user_id = ?", {move->user});
  }
  std::uint32_t total = 0, kept = 0;
  std::int64_t entries = 0;
  for (std::string_view table : kRecordTables) {
    std::uint32_t deleted = 0;
    // Each step deletes its rows with their notes: a clean-up that stops
    // part-way is run again on what is left.
    for (;;) {
      auto notes = conn.prepare(
          "SELECT record_id, fingerprint FROM move_copies WHERE table_name = ? "
          "ORDER BY record_id LIMIT " +
          std::to_string(kRowsPerStep));
      if (!notes) return std::move(notes).take_error();
      if (auto b = notes->bind_all({std::string(table)}); !b) return std::move(b).take_error();
      std::vector<std::pair<std::string, std::string>> page;
      for (auto row = notes->step(); row && *row; row = notes->step())
        page.emplace_back(notes->column_text(0), notes->column_text(1));
      notes = Statement();
      for (const auto& [id, print] : page) {
        (void)conn.execute("DELETE FROM move_copies WHERE table_name = ? AND record_id = ?",
                           {std::string(table), id});
        auto row = row_by_id(conn, table, id, kLocalUser);
        if (!row || row->is_null()) continue;
        // Changed since it was copied: the copy does not hold this version.
        if (fingerprint(*row) != print) {
          ++kept;
          continue;
        }
        auto n = conn.execute("DELETE FROM " + std::string(table) + " WHERE id = ? AND user_id = ?",
                              {id, std::string(kLocalUser)});
        if (!n) {
          log::warn(kTarget, "Failed to cleanup local-user records from {}: {}", table, n.error());
          continue;
        }
        deleted += std::uint32_t(*n);
        entries += drop_local_entries(conn, table, id);
      }
      if (page.size() < kRowsPerStep) break;
      if (auto st = write->step(); !st) return std::move(st).take_error();
    }
    if (deleted > 0) {
      log::info(kTarget, "Deleted {} local-user records from {}", deleted, table);
      total += deleted;
    }
  }
  if (auto c = write->commit(); !c) return std::move(c).take_error();
  if (entries > 0) log::info(kTarget, "Cleaned up {} local-user entries from sync_queue", entries);
  if (kept > 0) log::info(kTarget, "Kept {} local-user records changed since they were copied", kept);
  log::info(kTarget, "Cleanup complete: {} local-user records deleted", total);
  return total;
}

Result<void> insert_record_as_local_user(Connection& conn, std::string_view table, const Json& row) {
  auto id = str(row, "id");
  if (!id) return fail("Missing id");
  return write_local_user_row(conn, table, row, *id, Origin::Cloud);
}

Result<void> copy_record_to_local_user(Connection& conn, std::string_view table, const Json& row,
                                       std::string_view id) {
  return write_local_user_row(conn, table, row, std::string(id), Origin::Local);
}

Result<std::uint32_t> migrate_cloud_to_local_user(Database& db, HttpClient& client, std::string_view user_id,
                                                  std::string_view token) {
  if (user_id != kLocalUser) {
    if (auto v = check_user_id(user_id); !v) return std::move(v).take_error();
  }
  auto serial = lock_account(db);
  log::info(kTarget, "[CloudMigration] Starting migration for user {} (token: {})", user_id,
            token.empty() ? "EMPTY" : "...");
  if (user_id != kLocalUser) {
    if (auto m = start_move(db, AccountMove::Direction::SignOut, user_id); !m)
      return std::move(m).take_error();
  }
  // Changes not pushed yet go to the account first; what cannot be pushed
  // now (offline, say) stays pending and moves with its row to local-user.
  if (user_id != kLocalUser) {
    std::vector<std::string> errors;
    auto pushed = push_user_changes(db, client, user_id, token, errors);
    if (!pushed) return std::move(pushed).take_error();
    log::info(kTarget, "[CloudMigration] Pushed {} pending changes first ({} failed)", *pushed,
              errors.size());
  }
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    for (std::string_view table : kRecordTables)
      log::info(kTarget, "[CloudMigration] Local SQLite {}: {} records for auth user", table,
                count_rows(lock->conn(), table, user_id));
  }

  log::info(kTarget, "[CloudMigration] Fetching {} tables from Supabase...", std::size(kRecordTables));
  std::vector<TableFetch> fetched = fetch_all_tables(client, user_id, token);
  std::uint32_t migrated = 0, skipped_deleted = 0, skipped_exists = 0, kept_local = 0;
  {
    auto write = SteppedWrite::begin(db);
    if (!write) return std::move(write).take_error();
    Connection& conn = write->conn();
    std::size_t since_step = 0;
    for (const auto& f : fetched) {
      if (!f.rows) {
        log::error(kTarget, "[CloudMigration] Failed to fetch {}: {}", f.table, f.rows.error());
        continue;
      }
      log::info(kTarget, "[CloudMigration] Supabase {}: fetched {} records", f.table, f.rows->size());
      for (const auto& row : *f.rows) {
        // Each step holds its rows and the note that names them.
        if (++since_step == kRowsPerStep) {
          since_step = 0;
          if (auto st = write->step(); !st) return std::move(st).take_error();
        }
        auto deleted = str(row, "deleted_at");
        if (deleted && !deleted->empty()) {
          ++skipped_deleted;
          log::debug(kTarget, "[CloudMigration] Skipping {}: deleted_at={}", f.table, *deleted);
          continue;
        }
        auto id = str(row, "id");
        if (!id || id->empty()) {
          log::warn(kTarget, "[CloudMigration] Skipping {} record: missing id", f.table);
          continue;
        }
        if (exists(conn, "SELECT 1 FROM " + f.table + " WHERE id = ? AND user_id = ?",
                   {*id, std::string(kLocalUser)})) {
          ++skipped_exists;
          log::debug(kTarget, "[CloudMigration] Skipping {}/{}: already exists for local-user", f.table, *id);
          continue;
        }
        // An edit or deletion not pushed yet is newer than the cloud's row;
        // the local phase carries it over instead.
        if (has_unpushed_change(conn, f.table, *id, user_id)) {
          ++kept_local;
          log::info(kTarget, "[CloudMigration] Keeping unpushed local change of {}/{}", f.table, *id);
          continue;
        }
        if (auto w = insert_record_as_local_user(conn, f.table, row); !w) {
          log::warn(kTarget, "[CloudMigration] Failed to migrate {}/{}: {}", f.table, *id, w.error());
          continue;
        }
        ++migrated;
        note_handed_back(conn, user_id, f.table, *id);
        drop_entries(conn, f.table, *id, user_id);
        log::info(kTarget, "[CloudMigration] Migrated {}/{} to local-user", f.table, *id);
      }
    }
    if (auto c = write->commit(); !c) return std::move(c).take_error();
    log::info(kTarget,
              "[CloudMigration] Supabase phase done: migrated={}, skipped_deleted={}, skipped_exists={}",
              migrated, skipped_deleted, skipped_exists);
    if (kept_local > 0) log::info(kTarget, "[CloudMigration] Unpushed local changes kept: {}", kept_local);
  }

  log::info(kTarget, "[CloudMigration] Checking for pending local records...");
  auto local = local_phase(db, user_id);
  if (!local) return std::move(local).take_error();
  log::info(kTarget, "[CloudMigration] Local pending records migrated: {}", *local);
  const std::uint32_t total = migrated + *local;
  log::info(kTarget, "[CloudMigration] Complete: {} total records migrated to local-user", total);
  return total;
}

Result<std::uint32_t> migrate_auth_to_local_user_internal(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  if (auto v = check_user_id(user_id); !v) return std::move(v).take_error();
  auto serial = lock_account(db);
  if (auto m = start_move(db, AccountMove::Direction::SignOut, user_id); !m) return std::move(m).take_error();
  return local_phase(db, user_id);
}

namespace {

Result<std::uint32_t> local_phase(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  auto write = SteppedWrite::begin(db);
  if (!write) return std::move(write).take_error();
  Connection& conn = write->conn();
  std::uint32_t count = 0;
  for (std::string_view table : kRecordTables) {
    const std::int64_t found = count_live(conn, table, user_id);
    const auto move = [&](const Json& row, const std::string& id) {
      if (copy_record_to_local_user(conn, table, row, id)) {
        ++count;
        note_handed_back(conn, user_id, table, id);
        drop_entries(conn, table, id, user_id);
        log::info(kTarget, "[LocalMigration] Migrated {}/{} to local-user", table, id);
      }
    };
    auto walked = walk_rows(*write, table, user_id, kLive, "[LocalMigration] ", move);
    if (!walked) return std::move(walked).take_error();
    if (!*walked) continue;
    log::info(kTarget, "[LocalMigration] Found {} records in {} for auth user", found, table);
    // Rows the page wrote for the user between steps move too, in this step.
    auto late = rows_page(conn, table, user_id, kLive, "", false, std::numeric_limits<std::int32_t>::max(),
                          "[LocalMigration] ");
    if (!late) return std::move(late).take_error();
    if (*late)
      for (const auto& row : **late)
        if (auto id = str(row, "id")) move(row, *id);
    // A deletion not pushed yet moves too, so the next sign-in pushes it.
    for (const auto& row : unpushed_deletions(conn, table, user_id)) {
      auto id = str(row, "id");
      if (id && copy_record_to_local_user(conn, table, row, *id)) {
        note_handed_back(conn, user_id, table, *id);
        drop_entries(conn, table, *id, user_id);
        log::info(kTarget, "[LocalMigration] Kept unpushed deletion of {}/{} for local-user", table, *id);
      }
    }
    auto n = conn.execute("DELETE FROM " + std::string(table) + " WHERE user_id = ?", {std::string(user_id)});
    log::info(kTarget, "[LocalMigration] Deleted {} auth user records from {}", n ? *n : 0, table);
    drop_table_entries(conn, table, user_id);
    if (auto st = write->step(); !st) return std::move(st).take_error();
  }
  // The rows left carry their changes as 'pending'; a failed clean-up only
  // leaves entries that no run pushes.
  (void)delete_entries_of_user_locked(conn, user_id);
  if (auto c = write->commit(); !c) return std::move(c).take_error();
  log::info(kTarget, "[LocalMigration] Complete: {} records migrated from auth user to local-user", count);
  return count;
}

}  // namespace

Result<std::uint32_t> migrate_auth_to_local_user(Database& db, std::string_view user_id) {
  if (user_id == kLocalUser) return 0u;
  if (auto v = check_user_id(user_id); !v) return std::move(v).take_error();
  auto serial = lock_account(db);
  log::info(kTarget, "Migrating data from '{}' to '{}'", user_id, kLocalUser);
  auto write = SteppedWrite::begin(db);
  if (!write) return std::move(write).take_error();
  Connection& conn = write->conn();
  std::uint32_t count = 0;
  for (std::string_view table : kRecordTables) {
    const std::int64_t found = count_live(conn, table, user_id);
    std::uint32_t moved = 0;
    bool logged_found = false;
    auto walked = walk_rows(*write, table, user_id, kLive, "", [&](const Json& row, const std::string& id) {
      if (!logged_found) {
        log::info(kTarget, "Found {} records in {} for user {}", found, table, user_id);
        logged_found = true;
      }
      log::info(kTarget, "Processing {}/{}", table, id);
      if (auto w = copy_record_to_local_user(conn, table, row, id); !w) {
        log::warn(kTarget, "Failed to migrate {}/{}: {}", table, id, w.error());
        return;
      }
      note_handed_back(conn, user_id, table, id);
      drop_entries(conn, table, id, user_id);
      ++moved;
      log::info(kTarget, "Migrated {}/{} to local-user", table, id);
    });
    if (!walked) return std::move(walked).take_error();
    if (!*walked) continue;
    if (!logged_found) log::info(kTarget, "Found {} records in {} for user {}", found, table, user_id);
    count += moved;
    if (moved > 0) log::info(kTarget, "Deleted {} auth user records from {}", moved, table);
    drop_table_entries(conn, table, user_id);
    if (auto st = write->step(); !st) return std::move(st).take_error();
  }
  auto n = delete_entries_of_user_locked(conn, user_id);
  if (auto c = write->commit(); !c) return std::move(c).take_error();
  if (n && *n > 0) log::info(kTarget, "Cleared {} entries from sync_queue for user {}", *n, user_id);
  log::info(kTarget, "Migration to local-user complete: {} records migrated", count);
  return count;
}

Result<Json> debug_sync_queue(Database& db) {
  auto details = get_queue_details(db);
  if (!details) return std::move(details).take_error();
  Json out = Json::array();
  for (const auto& d : *details) {
    out.push_back({{"id", d.id},
                   {"last_error", d.last_error ? Json(*d.last_error) : Json(nullptr)},
                   {"operation", d.operation},
                   {"record_id", d.record_id},
                   {"retry_count", d.retry_count},
                   {"table", d.table_name}});
  }
  log::info(kTarget, "Sync queue has {} items", out.size());
  for (const auto& entry : out) log::info(kTarget, "  - {}", dump_compact(entry));
  return out;
}

Result<Json> debug_dump_table(Database& db, std::string_view table) {
  auto name = sanitize_table_name(table);
  if (!name) return fail("Invalid table name: " + std::string(table));
  auto lock = db.lock();
  if (!lock) return std::move(lock).take_error();
  log::info(kTarget, "[debug_dump] Dumping all data from table: {}", *name);
  auto stmt = lock->conn().prepare("SELECT * FROM " + *name);
  if (!stmt) return std::move(stmt).take_error();
  auto rows = query_rows_as_json(*stmt);
  log::info(kTarget, "[debug_dump] Found {} total rows in {}", rows.size(), *name);
  for (const auto& row : rows) {
    if (row.contains("id") && row.contains("user_id"))
      log::info(kTarget, "[debug_dump] - id={}, user_id={}", dump_compact(row["id"]),
                dump_compact(row["user_id"]));
  }
  return Json(rows);
}

}  // namespace kolvex
