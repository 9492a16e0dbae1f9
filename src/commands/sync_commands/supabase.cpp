/*
 * Talks to the Supabase REST interface: sends queued changes, reads a user's tables page by page,
 * and moves the preferences between the backend and sync_metadata. Requests are built by
 * request(), which sets the credentials, and go out after check_rest_base_url has accepted the
 * configured address. Failures come back as values: a push adds whether it counts against its
 * queue entry, and a table fetch carries its own error so that the other tables can still be used.
 * The preferences functions hold the Database lock for their local read or write and release it
 * around the network call.
 */
#include "commands/sync_commands/supabase.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "commands/sync_commands/log_target.hpp"
#include "db/record_tables.hpp"
#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kTarget = kSyncCommandsLogTarget;
// A page's body may be this large; larger pages are asked for again in
// halves.
constexpr std::size_t kPageBodyCap = 32u << 20;
// Compared with the HTTP client's error text to recognise an oversized page. The two wordings must
// agree, or such a page fails the whole table instead of being asked for again in halves.
constexpr std::string_view kBodyLimitText = "response body exceeds the limit";

HttpRequest request(std::string method, std::string url, std::string_view token, const RestEndpoint& ep,
                    bool with_body) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  // The backend expects both headers: apikey carries the project's anonymous key, the bearer token
  // says which user is asking.
  r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  r.headers.emplace_back("apikey", ep.anon_key);
  if (with_body) {
    r.headers.emplace_back("Content-Type", "application/json");
    // Makes the POST an upsert: a row whose primary key already exists is merged instead of being
    // refused as a duplicate, so a change that was sent twice does no harm.
    r.headers.emplace_back("Prefer", "resolution=merge-duplicates");
  }
  r.follow_redirects = false;  // the token and key go to the configured host only
  r.timeout = ep.request_timeout;
  return r;
}

bool ok_status(long s) { return s >= 200 && s <= 299; }

std::string status_error(const HttpResponse& r) { return "Supabase error " + status_text(r.status) + ": " + r.body; }

// The decode error, with what came instead (an HTML error page of a proxy,
// say) cut short.
std::string not_an_array(const HttpResponse& r) {
  std::string why = "error decoding response body: expected a JSON array";
  auto type = r.header("Content-Type");
  // A Content-Type of text/html ends the text with ", got text/html"; application/json adds
  // nothing, since then the shape of the JSON was the problem.
  if (type && type->find("json") == std::string::npos) why += ", got " + *type;
  return why;
}

// 404 means a table the backend does not have: the set-up is wrong, not the
// change, so the entry waits for a corrected set-up.
bool transient_status(long s) {
  // A 3xx shows up here because redirects are not followed, and it counts as transient. What
  // remains definitive is the rest of the 4xx range, such as 400, 403, 409 and 422, where the same
  // change would be refused again.
  return s == 401 || s == 404 || s == 408 || s == 425 || s == 429 || s >= 500 || s < 400;
}

// A value stored as JSON text locally travels as the value itself, so the
// backend never holds a string that merely looks like a list or an object.
void unwrap_json_text(Json& object, std::string_view table) {
  // One column in each of these two tables is unwrapped; rows of other tables pass through
  // untouched.
  const char* key = table == "source_filters" ? "sources" : table == "board_items" ? "item_data" : nullptr;
  if (!key) return;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return;
  Json parsed = Json::parse(it->get<std::string>(), nullptr, false);
  // Text that parses to a plain value stays a string, so "12" or "true" does not change its type
  // on the way; {"a":1} becomes an object.
  if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) *it = std::move(parsed);
}

}  // namespace

std::string status_text(long status) { return rest_status_text(status); }

std::string percent_encode(std::string_view text) { return percent_encode_unreserved(text); }

PushOutcome push_to_supabase(HttpClient& client, const SyncOperation& op, std::string_view token) {
  const RestEndpoint ep = rest_endpoint();
  Json payload = Json::parse(op.payload, nullptr, false);
  // The first parse reports failure without an exception. The second runs on bad input alone, to
  // obtain the parser's message. The failure is definitive because the queued text will not parse
  // on a later try either; this applies to deletes too, although their payload is not sent.
  if (payload.is_discarded()) {
    std::string why;
    try {
      (void)Json::parse(op.payload);
    } catch (const Json::exception& e) {
      why = e.what();
    }
    return {fail("Invalid payload: " + why), PushFailure::Definitive};
  }
  // These two columns describe the state of the local copy and do not belong in the backend's row.
  // requeue_pending_records queues whole rows, so they do turn up here.
  if (payload.is_object()) {
    payload.erase("sync_status");
    payload.erase("synced_at");
    unwrap_json_text(payload, op.table_name);
  }
  log::info(kTarget, "Pushing to Supabase: {} {} {}", op.operation, op.table_name, op.record_id);
  if (op.operation != "upsert" && op.operation != "delete")
    return {fail("Unknown operation: " + op.operation), PushFailure::Definitive};
  // The table name comes from the queue and becomes part of the URL.
  if (!is_record_table(op.table_name)) return {fail("Unsupported table: " + op.table_name), PushFailure::Definitive};
  // A refused address is a set-up fault, so it counts as transient and costs the entry no retry.
  if (auto u = check_rest_base_url(ep.base_url); !u) return {std::move(u).take_error(), PushFailure::Transient};

  const std::string url = ep.base_url + op.table_name;
  // A delete names its row in the query and has no body. The id is encoded so that characters such
  // as & or # cannot end the filter early.
  HttpRequest req = op.operation == "upsert"
                        ? request("POST", url, token, ep, true)
                        : request("DELETE", url + "?id=eq." + percent_encode(op.record_id), token, ep, false);
  if (op.operation == "upsert") req.body = dump_compact(payload);
  auto res = client.fetch(std::move(req));
  if (!res) return {std::move(res).take_error(), PushFailure::Transient};
  if (ok_status(res->status)) {
    log::info(kTarget, "Successfully pushed {} to Supabase", op.record_id);
    return {{}, PushFailure::None};
  }
  log::error(kTarget, "Supabase push failed {}: {}", status_text(res->status), res->body);
  return {fail(status_error(*res)),
          transient_status(res->status) ? PushFailure::Transient : PushFailure::Definitive};
}

// The rows are all or nothing: a failure on a later page drops the pages already read and returns
// the error, so the caller never takes a partial list for the whole table.
TableFetch fetch_table_from_supabase(HttpClient& client, std::string_view table, std::string_view user_id,
                                     std::string_view token) {
  const RestEndpoint ep = rest_endpoint();
  TableFetch out{std::string(table), std::vector<Json>{}};
  if (auto u = check_rest_base_url(ep.base_url); !u) {
    out.rows = std::move(u).take_error();
    return out;
  }
  const RecordTable* spec = find_record_table(table);
  if (!spec) {
    out.rows = fail("Unsupported table: " + std::string(table));
    return out;
  }
  // Ordered by the backend's key so that pages neither overlap nor skip rows
  // whose ids tie.
  std::string order;
  // A key of the columns a and b gives "a.asc,b.asc".
  for (auto column : spec->remote_key) order += (order.empty() ? "" : ",") + std::string(column) + ".asc";
  // The backend caps each answer at its row limit; read pages until one
  // comes back empty so a long table is never cut short silently.
  std::vector<Json> rows;
  std::size_t limit = spec->page_rows;
  for (std::size_t offset = 0;;) {
    std::string url = ep.base_url + std::string(table) + "?user_id=eq." + percent_encode(user_id) + "&order=" +
                      order + "&limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
    HttpRequest req = request("GET", std::move(url), token, ep, false);
    // A page can be far larger than a single push, so it gets four times the usual time.
    req.timeout = ep.request_timeout * 4;
    req.max_body_bytes = kPageBodyCap;
    auto res = client.fetch(std::move(req));
    // The offset stays put because the refused page delivered nothing. With limit 400 at offset
    // 800, the next request asks for 200 rows from 800, and the smaller limit holds for the rest
    // of the table. At limit 1 there is nothing left to halve and the error is returned.
    if (!res && limit > 1 && res.error().find(kBodyLimitText) != std::string::npos) {
      limit /= 2;  // rows larger than the page was sized for: ask for fewer
      continue;
    }
    if (!res) {
      out.rows = std::move(res).take_error();
      return out;
    }
    if (!ok_status(res->status)) {
      out.rows = fail(status_error(*res));
      return out;
    }
    Json page = Json::parse(res->body, nullptr, false);
    if (page.is_discarded() || !page.is_array()) {
      out.rows = fail(not_an_array(*res));
      return out;
    }
    if (page.empty()) break;
    // Advances by the rows received, not by the limit. If 1000 were asked for and the backend caps
    // its answers at 500, the next page starts at 500; adding the limit would skip 500 rows. For
    // the same reason a short page does not end the loop, an empty one does.
    offset += page.size();
    for (auto& row : page) rows.push_back(std::move(row));
  }
  out.rows = std::move(rows);
  return out;
}

std::vector<TableFetch> fetch_all_tables(HttpClient& client, std::string_view user_id, std::string_view token) {
  // One slot per table is made beforehand and each task fills its own, so the tasks need no lock
  // and the result keeps the order of kRecordTables. The second count lets all the fetches run at
  // once.
  std::vector<TableFetch> out(std::size(kRecordTables), TableFetch{"", std::vector<Json>{}});
  run_parallel(out.size(), out.size(),
               [&](std::size_t i) { out[i] = fetch_table_from_supabase(client, kRecordTables[i], user_id, token); });
  return out;
}

Result<std::optional<std::string>> fetch_user_preferences(HttpClient& client, std::string_view user_id,
                                                          std::string_view token) {
  const RestEndpoint ep = rest_endpoint();
  log::info(kTarget, "[UserPrefs] Fetching user_preferences from Supabase...");
  if (auto u = check_rest_base_url(ep.base_url); !u) return std::move(u).take_error();
  auto res = client.fetch(request("GET", ep.base_url + "user_preferences?user_id=eq." + percent_encode(user_id),
                                  token, ep, false));
  if (!res) return std::move(res).take_error();
  if (!ok_status(res->status)) {
    log::error(kTarget, "[UserPrefs] Fetch failed {}: {}", status_text(res->status), res->body);
    return fail(status_error(*res));
  }
  Json rows = Json::parse(res->body, nullptr, false);
  // An answer that is no array is an error, whereas an empty array or a row without the field
  // means that nothing is stored. Callers rely on this difference to leave the local copy alone.
  if (rows.is_discarded() || !rows.is_array()) return fail(not_an_array(*res));
  if (rows.empty()) {
    log::info(kTarget, "[UserPrefs] No user_preferences found in Supabase");
    return std::optional<std::string>{};
  }
  const Json& first = rows[0];
  if (!first.is_object() || !first.contains("preferences")) {
    log::info(kTarget, "[UserPrefs] No preferences field in user_preferences record");
    return std::optional<std::string>{};
  }
  return std::optional<std::string>(dump_compact(first["preferences"]));
}

Result<void> pull_user_preferences_from_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                                 std::string_view token) {
  auto fetched = fetch_user_preferences(client, user_id, token);
  if (!fetched) return std::move(fetched).take_error();
  // With nothing on the backend the local preferences stay as they are. Otherwise the fetched text
  // replaces them without a comparison.
  if (!*fetched) return {};
  const std::string& text = **fetched;
  log::info(kTarget, "[UserPrefs] Storing user_preferences in sync_metadata: {}", text);
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    auto w = lock->conn().execute("INSERT OR REPLACE INTO sync_metadata (key, value) VALUES ('user_preferences', ?)",
                                  {text});
    if (!w) return std::move(w).take_error();
  }
  log::info(kTarget, "[UserPrefs] Successfully pulled and stored user_preferences");
  return {};
}

Result<void> push_user_preferences_to_supabase(Database& db, HttpClient& client, std::string_view user_id,
                                               std::string_view token) {
  const RestEndpoint ep = rest_endpoint();
  // The text is copied out so that the lock can be released before the request. A missing row, or
  // a value not stored as text, means there is nothing to push and counts as success.
  std::optional<std::string> stored;
  {
    auto lock = db.lock();
    if (!lock) return std::move(lock).take_error();
    auto stmt = lock->conn().prepare("SELECT value FROM sync_metadata WHERE key = 'user_preferences'");
    if (stmt) {
      auto row = stmt->step();
      if (row && *row && stmt->column_type(0) == SqlType::Text) stored = std::string(stmt->column_text(0));
    }
  }
  if (!stored) {
    log::info(kTarget, "[UserPrefs] No local user_preferences to push");
    return {};
  }
  Json prefs;
  try {
    // Parsing first keeps broken local text from being sent, and lets the preferences travel as a
    // JSON value instead of a quoted string.
    prefs = Json::parse(*stored);
  } catch (const Json::exception& e) {
    return fail(std::string("Invalid user_preferences JSON: ") + e.what());
  }
  log::info(kTarget, "[UserPrefs] Pushing user_preferences to Supabase: {}", dump_compact(prefs));
  if (auto u = check_rest_base_url(ep.base_url); !u) return u;
  // updated_at is the time of this push, not the time the user changed the preferences.
  Json record{{"user_id", std::string(user_id)}, {"preferences", prefs}, {"updated_at", now_rfc3339()}};
  HttpRequest req = request("POST", ep.base_url + "user_preferences", token, ep, true);
  req.body = dump_compact(record);
  auto res = client.fetch(std::move(req));
  if (!res) return std::move(res).take_error();
  if (!ok_status(res->status)) {
    log::error(kTarget, "[UserPrefs] Push failed {}: {}", status_text(res->status), res->body);
    return fail(status_error(*res));
  }
  log::info(kTarget, "[UserPrefs] Successfully pushed user_preferences to Supabase");
  return {};
}

}  // namespace kolvex
