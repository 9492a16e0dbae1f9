// The REST gateway of the test backend: the subset of the hosted REST
// protocol the sync client speaks, over a real PostgreSQL with row-level
// security, plus an admin endpoint that injects faults.
//
//   GET    /rest/v1/<table>?col=eq.v[&order=c.asc][&limit=n][&offset=n]
//   POST   /rest/v1/<table>   (object or array; Prefer: resolution=merge-duplicates)
//   DELETE /rest/v1/<table>?col=eq.v
//   HEAD   /rest/v1/          401 without a valid apikey, else 200
// Every path may carry a tenant prefix /t/<name>; each tenant has its own
// fault rules, row limit and request log, so tests running side by side do
// not disturb each other.
//
// Admin (loopback only, no auth):
//   GET    /admin/health
//   POST   /admin/t/<tenant>/rules     a rule object or an array of them
//   DELETE /admin/t/<tenant>/rules
//   POST   /admin/t/<tenant>/config    {"max_rows":n, "down":bool}
//   POST   /admin/t/<tenant>/release   held requests go on
//   GET    /admin/t/<tenant>/log       requests seen, max POSTs in flight, held now
//   GET    /admin/rows/<table>?user_id=U   rows as stored (owner's view)
//   POST   /admin/rows/<table>             insert rows as the owner
//   POST   /admin/token {"sub","ttl","role"}  a signed token
//
// A rule: {"method","table","id","user"} to match (each optional), "skip": n
// matching requests pass first, "times": n (default unlimited), and "action":
//   "status"            answer "status" with "body" without touching the data
//   "commit_then_status" do the work, then answer "status"
//   "drop"              cut the connection without a complete answer
//   "commit_then_drop"  do the work, then cut the connection
//   "delay"             wait "delay_ms", then serve normally
//   "hold"              wait until released (at most 60 s), then serve
#include <httplib.h>
#include <libpq-fe.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth.hpp"
#include "jwt.hpp"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace kolvex::testbackend {
namespace {

// A request for a name outside this set gets 404 before any SQL is built. Tables without an id
// column need care in the admin listing, which sorts by id except for user_preferences.
const std::set<std::string> kTables = {"boards",         "board_items",     "read_items",
                                       "custom_feeds",   "muted_sources",   "muted_phrases",
                                       "source_filters", "user_preferences"};

// Filled by serve() before the server listens and only read afterwards, which is why the worker
// threads use it without a lock.
struct Config {
  int port = -1;         // 0: any free port, reported on stdout
  std::string pg;        // conninfo of the authenticator role
  std::string admin_pg;  // conninfo of the owner
  std::string secret;
  std::string anon_key;
  // Applies to tenants that set no limit of their own. A negative value here means no limit at
  // all.
  int max_rows = 1000;
  std::string instance;
};
Config g_cfg;

// Empty match fields act as wildcards. The counters seen and fired belong to the stored rule and
// change only under g_mu, while a request works on a copy.
struct Rule {
  std::string method, table, id, user, action;
  int status = 500;
  std::string body;
  int delay_ms = 0;
  int skip = 0;
  int times = -1;
  int seen = 0;
  int fired = 0;
};

// Created on first mention of a name and never erased. Since std::map does not move its nodes, a
// reference stays valid while a held request waits with the mutex released.
struct Tenant {
  std::vector<Rule> rules;
  int max_rows = -1;  // -1: the gateway's default
  bool down = false;
  // A counter and not a flag: a release frees the requests waiting at that moment, and a later
  // hold waits for the next one without anything having to be reset.
  std::uint64_t release_gen = 0;
  json log = json::array();
  int inflight_posts = 0;
  int max_inflight_posts = 0;
  int held = 0;  // requests waiting for a release now
};

// Guards g_tenants and all that its tenants contain. It is not recursive, and it is not held
// during database work or an injected delay.
std::mutex g_mu;
// Shared by all tenants, so a release wakes every waiter and each rechecks its own tenant's
// generation.
std::condition_variable g_cv;
std::map<std::string, Tenant> g_tenants;
// Numbers requests across tenants in order of arrival. Log entries are stored in order of
// completion, so this number is what recovers the arrival order.
std::atomic<std::uint64_t> g_seq{0};
const auto g_t0 = std::chrono::steady_clock::now();

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_t0)
      .count();
}

// --- PostgreSQL --------------------------------------------------------------

struct Res {
  // Owned by this object and freed exactly once. PQclear accepts null, so empty and moved-from
  // objects need no check.
  PGresult* r = nullptr;
  Res() = default;
  explicit Res(PGresult* p) : r(p) {}
  Res(Res&& o) noexcept : r(o.r) { o.r = nullptr; }
  // The previous result moves into the source and is freed when the source is destroyed.
  Res& operator=(Res&& o) noexcept {
    std::swap(r, o.r);
    return *this;
  }
  ~Res() { PQclear(r); }
  // Queries and statements without rows report success differently, so both codes count. A null
  // result reads as a fatal error and gives false.
  bool ok() const {
    auto s = PQresultStatus(r);
    return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
  }
};

// Returns this thread's own connection, as a libpq connection must not be used by two threads at
// once. A broken one is noticed only after a request has failed on it; the next call on that
// thread then reconnects. A failed connect still yields an object, on which the statements fail.
PGconn* connection(bool admin) {
  thread_local PGconn* user_conn = nullptr;
  thread_local PGconn* admin_conn = nullptr;
  PGconn*& c = admin ? admin_conn : user_conn;
  if (c && PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    c = nullptr;
  }
  if (!c) c = PQconnectdb((admin ? g_cfg.admin_pg : g_cfg.pg).c_str());
  return c;
}

// Values travel apart from the SQL text and are sent as strings. No parameter types are given, so
// the server infers them, which is why some statements carry casts such as $1::json.
Res exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> p;
  for (auto& s : params) p.push_back(s.c_str());
  return Res(PQexecParams(c, sql.c_str(), int(p.size()), nullptr, p.data(), nullptr, nullptr, 0));
}

// Quotes a name for use in SQL, doubling inner quotes: a"b becomes "a""b". Column names from the
// query string and request bodies go through here because identifiers cannot be bound as
// parameters.
std::string ident(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Runs a catalogue query that takes the table as $1 and yields one name per row. A failed query
// gives an empty list, just like a query without rows.
std::vector<std::string> column_list(PGconn* c, const std::string& sql, const std::string& table) {
  Res r = exec(c, sql, {"public." + table});
  std::vector<std::string> out;
  if (!r.ok()) return out;
  for (int i = 0; i < PQntuples(r.r); ++i) out.push_back(PQgetvalue(r.r, i, 0));
  return out;
}
std::vector<std::string> table_columns(PGconn* c, const std::string& table) {
  return column_list(c,
                     "SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass AND attnum > 0 "
                     "AND NOT attisdropped ORDER BY attnum",
                     table);
}
// Columns come in index order, and a key of several columns yields them all. The upsert needs the
// full list as its conflict target.
std::vector<std::string> primary_key(PGconn* c, const std::string& table) {
  return column_list(c,
                     "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                     "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary "
                     "ORDER BY array_position(i.indkey, a.attnum)",
                     table);
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  send_json(res, status, json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}});
}

// SQLSTATE to HTTP status, as the hosted service maps them.
void send_pg_error(httplib::Response& res, PGresult* r, bool anon) {
  // A result without an SQLSTATE leaves the code empty and keeps the 500 below.
  const char* st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string code = st ? st : "";
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  // Examples: a duplicate key (23505) gives 409, malformed input such as 22P02 falls under the
  // prefix 22 and gives 400, and a denied privilege (42501) gives 401 to the anon role but 403 to
  // a signed-in user.
  int status = 500;
  if (code == "23505" || code == "23503")
    status = 409;
  else if (code == "42501")
    status = anon ? 401 : 403;
  else if (code == "42P01")
    status = 404;
  else if (code.starts_with("22") || code == "23502" || code == "23514" || code == "42703" || code == "P0001")
    status = 400;
  else if (code.starts_with("08"))
    status = 503;
  send_error(res, status, code, msg ? msg : PQresultErrorMessage(r));
}

// --- requests ----------------------------------------------------------------

struct Call {
  // The id comes from the body or an eq. filter and serves rule matching and the log, not the SQL.
  // The user and role stay empty until authenticate() has accepted the token.
  std::string tenant, table, method, id, user, role;
  json claims;
};

// Runs `stmt` in one transaction under the caller's role and claims.
Res run_as(const Call& call, const std::string& stmt, const std::vector<std::string>& params,
           std::string* error_sql) {
  PGconn* c = connection(false);
  Res begin(PQexec(c, "BEGIN"));
  // LOCAL ends with the transaction, so the thread's connection drops the caller's role before its
  // next request.
  Res role(PQexec(c, ("SET LOCAL ROLE " + ident(call.role)).c_str()));
  // The third argument makes the setting local to the transaction too, so one caller's claims
  // cannot remain for the next.
  Res claims = exec(c, "SELECT set_config('request.jwt.claims', $1, true)", {call.claims.dump()});
  Res r = exec(c, stmt, params);
  // If taking the role or setting the claims fails inside the transaction, PostgreSQL refuses the
  // following statements as well. The statement then never runs under the wrong role, and its own
  // failure leads to the rollback.
  Res end(PQexec(c, r.ok() ? "COMMIT" : "ROLLBACK"));
  if (!begin.ok() || !role.ok() || !claims.ok()) {
    if (error_sql) *error_sql = PQerrorMessage(c);
  }
  return r;
}

// Cuts the connection: the headers promise a body that never comes.
void drop(httplib::Response& res) {
  res.status = 500;
  // Announces 64 bytes and then fails on the first request for data, so the client is left with an
  // incomplete answer and not with a readable 500.
  res.set_content_provider(
      64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; }, nullptr);
}

// Turns the query string into SQL pieces shared by GET and DELETE. On false the error answer is
// already in res and the caller just returns.
bool parse_filters(const httplib::Request& req, std::string& where, std::vector<std::string>& params,
                   std::string& order, long& limit, long& offset, httplib::Response& res) {
  for (auto& [k, v] : req.params) {
    // Accepted but without effect: whole rows are returned.
    if (k == "select") continue;
    if (k == "order") {
      std::stringstream ss(v);
      std::string part;
      while (std::getline(ss, part, ',')) {
        // Splits at the last dot: id.desc gives column id and direction desc, while a bare id
        // sorts ascending.
        auto dot = part.rfind('.');
        std::string col = part.substr(0, dot);
        std::string dir = dot == std::string::npos ? "asc" : part.substr(dot + 1);
        if (dir != "asc" && dir != "desc") {
          send_error(res, 400, "PGRST100", "unexpected order direction");
          return false;
        }
        order += (order.empty() ? "" : ", ") + ident(col) + (dir == "asc" ? " ASC" : " DESC");
      }
      continue;
    }
    if (k == "limit" || k == "offset") {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // The empty string needs its own test because strtol leaves end on the terminator there too.
      // A value such as 10x fails on *end.
      if (v.empty() || *end || n < 0) {
        send_error(res, 400, "PGRST100", "invalid " + k);
        return false;
      }
      (k == "limit" ? limit : offset) = n;
      continue;
    }
    if (!v.starts_with("eq.")) {
      send_error(res, 400, "PGRST100", "only eq. filters are served here");
      return false;
    }
    // The value is pushed first so that its placeholder number equals the new size. For id=eq.b1
    // and then name=eq.x the clause becomes WHERE "id" = $1 AND "name" = $2.
    params.push_back(v.substr(3));
    where += (where.empty() ? " WHERE " : " AND ") + ident(k) + " = $" + std::to_string(params.size());
  }
  return true;
}

void serve_get(const Call& call, const httplib::Request& req, httplib::Response& res, int max_rows) {
  std::string where, order;
  std::vector<std::string> params;
  long limit = -1, offset = 0;
  if (!parse_filters(req, where, params, order, limit, offset, res)) return;
  // Only the order the client asks for, as the hosted service does: rows that
  // tie on it come in whatever order the plan yields.
  long n = max_rows;
  // The smaller of the client's limit and the row cap wins: a cap of 10 turns limit 25 into 10,
  // and with no cap limit 5 stays 5. Rows beyond the cap are cut without an error.
  if (limit >= 0 && (n < 0 || limit < n)) n = limit;
  // The database builds the JSON, so the result is one row holding the array text and its length.
  // The inner query applies order and limit before the aggregation. json_agg gives null for no
  // rows, hence the coalesce to an empty array.
  std::string sql = "SELECT coalesce(json_agg(t), '[]'::json)::text, count(*) FROM (SELECT * FROM public." +
                    ident(call.table) + where + (order.empty() ? "" : " ORDER BY " + order) +
                    (n >= 0 ? " LIMIT " + std::to_string(n) : "") + " OFFSET " + std::to_string(offset) +
                    ") t";
  Res r = run_as(call, sql, params, nullptr);
  if (!r.ok()) return send_pg_error(res, r.r, call.role == "anon");
  long k = std::atol(PQgetvalue(r.r, 0, 1));
  res.status = 200;
  res.set_header("Content-Range",
                 k == 0 ? "*/*" : std::to_string(offset) + "-" + std::to_string(offset + k - 1) + "/*");
  res.set_content(PQgetvalue(r.r, 0, 0), "application/json");
}

void serve_post(const Call& call, const json& body, const httplib::Request& req, httplib::Response& res) {
  // A single object becomes an array of one, so both forms take the same path. All rows go into
  // one INSERT and are therefore stored together or not at all.
  json rows = body.is_object() ? json::array({body}) : body;
  PGconn* c = connection(false);
  auto columns = table_columns(c, call.table);
  std::vector<std::string> cols;
  // Collects the union of the keys over all rows. A row that lacks a key another row has gets null
  // there, not the column's default: with {"id":"a"} and {"id":"b","name":"x"}, row a is inserted
  // with a null name.
  for (auto& row : rows) {
    if (!row.is_object()) return send_error(res, 400, "PGRST102", "All object keys must match");
    for (auto& [k, _] : row.items()) {
      if (std::find(columns.begin(), columns.end(), k) == columns.end())
        return send_error(
            res, 400, "PGRST204",
            "Could not find the '" + k + "' column of '" + call.table + "' in the schema cache");
      if (std::find(cols.begin(), cols.end(), k) == cols.end()) cols.push_back(k);
    }
  }
  // An empty array or only empty objects leave nothing to insert, and an INSERT with an empty
  // column list would not parse.
  if (cols.empty()) {
    res.status = 201;
    return;
  }
  std::string collist, sets;
  for (auto& col : cols) {
    collist += (collist.empty() ? "" : ", ") + ident(col);
    // Only posted columns are set on a conflict, so a partial body keeps the stored values of the
    // others.
    sets += (sets.empty() ? "" : ", ") + ident(col) + " = EXCLUDED." + ident(col);
  }
  std::string conflict;
  std::string prefer = req.get_header_value("Prefer");
  if (prefer.find("resolution=merge-duplicates") != std::string::npos) {
    std::string pks;
    for (auto& pk : primary_key(c, call.table)) pks += (pks.empty() ? "" : ", ") + ident(pk);
    conflict = " ON CONFLICT (" + pks + ") DO UPDATE SET " + sets;
  }
  std::string table = "public." + ident(call.table);
  // The rows travel as one JSON parameter and are converted to the table's own column types, so a
  // value of the wrong type surfaces as a database error.
  std::string sql = "INSERT INTO " + table + " (" + collist + ") SELECT " + collist +
                    " FROM json_populate_recordset(null::" + table + ", $1::json)" + conflict;
  Res r = run_as(call, sql, {rows.dump()}, nullptr);
  if (!r.ok()) return send_pg_error(res, r.r, call.role == "anon");
  res.status = 201;
}

void serve_delete(const Call& call, const httplib::Request& req, httplib::Response& res) {
  std::string where, order;
  std::vector<std::string> params;
  long limit = -1, offset = 0;
  if (!parse_filters(req, where, params, order, limit, offset, res)) return;
  // A DELETE without a filter would reach every row the caller may delete, so it is refused before
  // any SQL runs. A filter that matches nothing still gives 204.
  if (where.empty()) return send_error(res, 400, "21000", "DELETE requires a WHERE clause");
  Res r = run_as(call, "DELETE FROM public." + ident(call.table) + where, params, nullptr);
  if (!r.ok()) return send_pg_error(res, r.r, call.role == "anon");
  res.status = 204;
}

// apikey and bearer checks; fills role and claims or answers 401.
bool authenticate(const httplib::Request& req, httplib::Response& res, Call& call) {
  if (!req.has_header("apikey")) {
    send_json(res, 401,
              {{"message", "No API key found in request"},
               {"hint", "No `apikey` request header or url param was found."}});
    return false;
  }
  if (req.get_header_value("apikey") != g_cfg.anon_key) {
    send_json(res, 401,
              {{"message", "Invalid API key"},
               {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return false;
  }
  // The anon key is itself a token, so a request without Authorization passes through the same
  // verification and takes its role from that key.
  std::string token = g_cfg.anon_key;
  if (req.has_header("Authorization")) {
    std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) {
      send_error(res, 401, "PGRST301", "Authorization header is not a bearer token");
      return false;
    }
    token = auth.substr(7);
  }
  JwtCheck check = verify_jwt(token, g_cfg.secret);
  if (!check.claims) {
    send_error(res, 401, check.expired ? "PGRST303" : "PGRST301", check.error);
    return false;
  }
  call.claims = *check.claims;
  call.role = call.claims.value("role", "anon");
  // This value goes into SET LOCAL ROLE, so only these two roles get through, even when the
  // signature is valid.
  if (call.role != "anon" && call.role != "authenticated") {
    send_error(res, 401, "PGRST301", "role is not allowed");
    return false;
  }
  // Used for rule matching and the log. The database sees the full claims instead.
  if (call.claims.contains("sub") && call.claims["sub"].is_string()) call.user = call.claims["sub"];
  return true;
}

// A rule with an id does not match a POST of an array, because the call's id is taken only from a
// single object.
bool matches(const Rule& r, const Call& c) {
  return (r.method.empty() || r.method == c.method) && (r.table.empty() || r.table == c.table) &&
         (r.id.empty() || r.id == c.id) && (r.user.empty() || r.user == c.user);
}

// Takes one request through a fixed order: outage, root probe, table name, credentials, fault
// rule, database work, late fault. Each exit goes through finish(), which writes the log entry and
// lowers the count of running POSTs. Rules come after the credentials because they may match on
// the user, so a refused request does not use one up.
void handle_rest(const std::string& tenant_name, const std::string& table, const httplib::Request& req,
                 httplib::Response& res) {
  Call call;
  call.tenant = tenant_name;
  call.table = table;
  call.method = req.method;
  json body;
  if (req.method == "POST") {
    // Parsing without exceptions marks bad JSON as discarded. It is rejected only when the POST is
    // about to be served, so faults apply to malformed bodies too.
    body = json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("id") && body["id"].is_string()) call.id = body["id"];
  } else if (req.has_param("id")) {
    std::string v = req.get_param_value("id");
    if (v.starts_with("eq.")) call.id = v.substr(3);
  }

  const std::uint64_t seq = ++g_seq;
  json entry{{"seq", seq}, {"method", req.method}, {"table", table}, {"id", call.id}, {"start_us", now_us()}};
  json header_names = json::array();
  // Only the names are logged from this list, so the key and the bearer token stay out of the log.
  for (auto& [k, v] : req.headers) header_names.push_back(k);
  entry["headers"] = header_names;
  entry["content_type"] = req.get_header_value("Content-Type");
  entry["prefer"] = req.get_header_value("Prefer");
  entry["query"] = req.params.empty() ? ""
                                      : req.target.substr(req.target.find('?') == std::string::npos
                                                              ? req.target.size()
                                                              : req.target.find('?') + 1);

  // Must run once per request and without g_mu held, since it takes that mutex itself. A held
  // request shows up in the log only after it has finished.
  auto finish = [&](const char* outcome) {
    std::lock_guard lk(g_mu);
    Tenant& t = g_tenants[tenant_name];
    entry["end_us"] = now_us();
    entry["status"] = res.status;
    entry["outcome"] = outcome;
    t.log.push_back(entry);
    if (req.method == "POST") --t.inflight_posts;
  };

  std::optional<Rule> rule;
  int max_rows;
  bool down;
  {
    // Copies the settings once, so a config change during the request does not affect it. The POST
    // count rises here and finish() lowers it, including for requests refused later.
    std::lock_guard lk(g_mu);
    Tenant& t = g_tenants[tenant_name];
    down = t.down;
    max_rows = t.max_rows >= 0 ? t.max_rows : g_cfg.max_rows;
    if (req.method == "POST") t.max_inflight_posts = std::max(t.max_inflight_posts, ++t.inflight_posts);
  }
  if (down) {
    // A probe has no body to cut short; it reads the outage as a 503.
    if (req.method == "HEAD")
      send_error(res, 503, "", "down");
    else
      drop(res);
    return finish("down");
  }
  if (table.empty()) {
    if (!req.has_header("apikey") || req.get_header_value("apikey") != g_cfg.anon_key)
      send_json(res, 401, {{"message", "No API key found in request"}});
    else
      send_json(res, 200, {{"info", "rest root"}});
    return finish("root");
  }
  if (!kTables.count(table)) {
    send_error(res, 404, "42P01", "relation \"public." + table + "\" does not exist");
    return finish("unknown table");
  }
  if (!authenticate(req, res, call)) return finish("unauthorised");
  entry["user"] = call.user;
  {
    std::lock_guard lk(g_mu);
    // The first rule that can fire wins, in the order they were added. Used-up rules and those
    // still skipping are passed over, so a later rule may take the request.
    for (auto& r : g_tenants[tenant_name].rules) {
      if (!matches(r, call)) continue;
      if (r.times >= 0 && r.fired >= r.times) continue;
      // The old value is compared: with skip 2 the first two matches see 0 and 1 and pass, and the
      // third sees 2 and fires.
      if (r.seen++ < r.skip) continue;
      ++r.fired;
      // A copy, because the admin routes may clear or extend the vector once the lock is gone.
      rule = r;
      break;
    }
  }
  std::string action = rule ? rule->action : "";
  if (action == "status") {
    res.status = rule->status;
    res.set_content(rule->body.empty() ? R"({"message":"injected fault"})" : rule->body, "application/json");
    return finish("injected status");
  }
  if (action == "drop") {
    drop(res);
    return finish("dropped");
  }
  if (action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(rule->delay_ms));
  if (action == "hold") {
    std::unique_lock lk(g_mu);
    Tenant& t = g_tenants[tenant_name];
    // The generation is read under the same lock that a release needs, so a release cannot slip in
    // unnoticed before the wait. The wait gives up the mutex meanwhile, and after 60 seconds the
    // request goes on as if released.
    std::uint64_t gen = t.release_gen;
    ++t.held;
    g_cv.wait_for(lk, 60s, [&] { return t.release_gen != gen; });
    --t.held;
  }

  if (req.method == "GET" || req.method == "HEAD")
    serve_get(call, req, res, max_rows);
  else if (req.method == "POST") {
    if (body.is_discarded() || !(body.is_object() || body.is_array()))
      send_error(res, 400, "PGRST102", "Empty or invalid json");
    else
      serve_post(call, body, req, res);
  } else if (req.method == "DELETE")
    serve_delete(call, req, res);

  if (action == "commit_then_status") {
    // Replaces whatever the work answered, even an error from the database.
    res.status = rule->status;
    res.set_content(rule->body.empty() ? R"({"message":"injected fault"})" : rule->body, "application/json");
    return finish("committed, injected status");
  }
  if (action == "commit_then_drop") {
    drop(res);
    return finish("committed, dropped");
  }
  finish("served");
}

// Keys left out take the defaults, so {"id":"b1","status":503} answers 503 to every request for b1
// until the rules are cleared.
Rule parse_rule(const json& j) {
  Rule r;
  r.method = j.value("method", "");
  r.table = j.value("table", "");
  r.id = j.value("id", "");
  r.user = j.value("user", "");
  r.action = j.value("action", "status");
  r.status = j.value("status", 500);
  r.body = j.value("body", "");
  r.delay_ms = j.value("delay_ms", 0);
  r.skip = j.value("skip", 0);
  r.times = j.value("times", -1);
  return r;
}

void register_admin(httplib::Server& srv) {
  srv.Get("/admin/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"instance", g_cfg.instance}});
  });
  // The name may be empty here, which addresses the tenant of paths without a /t/ prefix. New
  // rules are appended to those already present.
  srv.Post(R"(/admin/t/([A-Za-z0-9_-]*)/rules)", [](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) return send_json(res, 400, {{"message", "bad json"}});
    std::lock_guard lk(g_mu);
    Tenant& t = g_tenants[req.matches[1]];
    if (j.is_array())
      for (auto& r : j) t.rules.push_back(parse_rule(r));
    else
      t.rules.push_back(parse_rule(j));
    send_json(res, 200, {{"rules", t.rules.size()}});
  });
  srv.Delete(R"(/admin/t/([A-Za-z0-9_-]*)/rules)", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(g_mu);
    // The counters go with the rules, so a rule posted again starts from zero.
    g_tenants[req.matches[1]].rules.clear();
    send_json(res, 200, {{"rules", 0}});
  });
  srv.Post(R"(/admin/t/([A-Za-z0-9_-]*)/config)", [](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) return send_json(res, 400, {{"message", "bad json"}});
    std::lock_guard lk(g_mu);
    Tenant& t = g_tenants[req.matches[1]];
    // An absent key keeps its current value. A negative max_rows returns the tenant to the
    // gateway's default.
    if (j.contains("max_rows")) t.max_rows = j["max_rows"].get<int>();
    if (j.contains("down")) t.down = j["down"].get<bool>();
    send_json(res, 200, {{"max_rows", t.max_rows}, {"down", t.down}});
  });
  srv.Post(R"(/admin/t/([A-Za-z0-9_-]*)/release)", [](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(g_mu);
      // Changed under the mutex and announced after it is released, so a woken request does not
      // run straight into a lock still held here.
      ++g_tenants[req.matches[1]].release_gen;
    }
    g_cv.notify_all();
    send_json(res, 200, {{"released", true}});
  });
  srv.Get(R"(/admin/t/([A-Za-z0-9_-]*)/log)", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(g_mu);
    Tenant& t = g_tenants[req.matches[1]];
    send_json(res, 200,
              {{"requests", t.log}, {"max_inflight_posts", t.max_inflight_posts}, {"held", t.held}});
  });
  srv.Get(R"(/admin/rows/([a-z_]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string table = req.matches[1];
    if (!kTables.count(table)) return send_json(res, 404, {{"message", "unknown table"}});
    // The owner's connection runs without a caller's role or claims, so tests can check what was
    // stored apart from what a user may see.
    PGconn* c = connection(true);
    std::string sql =
        "SELECT coalesce(json_agg(t), '[]'::json)::text FROM (SELECT * FROM public." + ident(table);
    std::vector<std::string> params;
    if (req.has_param("user_id")) {
      sql += " WHERE user_id = $1::uuid";
      params.push_back(req.get_param_value("user_id"));
    }
    // A fixed order lets tests address rows by index. user_preferences is sorted by user_id
    // instead of id.
    sql += std::string(" ORDER BY ") + (table == "user_preferences" ? "user_id" : "id") + ") t";
    Res r = exec(c, sql, params);
    if (!r.ok()) return send_pg_error(res, r.r, false);
    res.set_content(PQgetvalue(r.r, 0, 0), "application/json");
  });
  srv.Post(R"(/admin/rows/([a-z_]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string table = req.matches[1];
    if (!kTables.count(table)) return send_json(res, 404, {{"message", "unknown table"}});
    json rows = json::parse(req.body, nullptr, false);
    if (!rows.is_array()) return send_json(res, 400, {{"message", "expected an array"}});
    // Without rows there are no columns, and the INSERT below would not parse.
    if (rows.empty()) return send_json(res, 200, {{"inserted", 0}});
    PGconn* c = connection(true);
    std::string t = "public." + ident(table);
    // Only the given columns, so the others take their defaults.
    std::vector<std::string> cols;
    for (auto& row : rows)
      for (auto& [k, _] : row.items())
        if (std::find(cols.begin(), cols.end(), k) == cols.end()) cols.push_back(k);
    std::string collist;
    for (auto& col : cols) collist += (collist.empty() ? "" : ", ") + ident(col);
    Res r = exec(c,
                 "INSERT INTO " + t + " (" + collist + ") SELECT " + collist +
                     " FROM json_populate_recordset(null::" + t + ", $1::json)",
                 {rows.dump()});
    if (!r.ok()) return send_pg_error(res, r.r, false);
    send_json(res, 200, {{"inserted", rows.size()}});
  });
  srv.Post("/admin/token", [](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("sub")) return send_json(res, 400, {{"message", "sub required"}});
    long long now = std::time(nullptr);
    json claims{{"sub", j["sub"]},
                {"role", j.value("role", "authenticated")},
                {"iat", now},
                {"exp", now + j.value("ttl", 3600)}};
    send_json(res, 200, {{"token", mint_jwt(claims, g_cfg.secret)}});
  });
}

// Line ends at the end of the file are dropped, as they would otherwise become part of the secret
// or key. A file that cannot be read gives an empty string, which serve() refuses at startup.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// Blocks while the server runs. It returns 2 for missing arguments and 1 when the database, the
// port or the listening fails.
int serve(int argc, char** argv) {
  // Arguments are read in pairs of name and value. An unknown name is ignored together with its
  // value, and so is a last name without one.
  for (int i = 0; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port")
      g_cfg.port = std::atoi(v.c_str());
    else if (k == "--pg")
      g_cfg.pg = v;
    else if (k == "--admin-pg")
      g_cfg.admin_pg = v;
    else if (k == "--secret-file")
      g_cfg.secret = read_file(v);
    else if (k == "--anon-key-file")
      g_cfg.anon_key = read_file(v);
    else if (k == "--max-rows")
      g_cfg.max_rows = std::atoi(v.c_str());
    else if (k == "--instance")
      g_cfg.instance = v;
  }
  if (g_cfg.port < 0 || g_cfg.pg.empty() || g_cfg.secret.empty() || g_cfg.anon_key.empty()) {
    std::fprintf(stderr, "serve: --port, --pg, --secret-file and --anon-key-file are required\n");
    return 2;
  }
  httplib::Server srv;
  // A held or delayed request occupies its worker for the whole wait, so the pool must be much
  // larger than the number of requests tests park at once.
  srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
  srv.set_keep_alive_max_count(100000);
  // The tenant is the first capture when the path has one; the table the last.
  auto rest = [](const httplib::Request& req, httplib::Response& res) {
    // The full match counts as one entry, so a tenant path gives three and a plain path two. Plain
    // paths share the tenant with the empty name.
    std::string tenant = req.matches.size() > 2 ? std::string(req.matches[1]) : std::string();
    handle_rest(tenant, req.matches[req.matches.size() - 1], req, res);
  };
  // HEAD needs no route of its own because the library sends it to the GET handlers.
  for (const char* re : {R"(/t/([A-Za-z0-9_-]+)/rest/v1/?([A-Za-z_]*))", R"(/rest/v1/?([A-Za-z_]*))"}) {
    srv.Get(re, rest);
    srv.Post(re, rest);
    srv.Delete(re, rest);
  }
  register_admin(srv);
  try {
    // Runs before the port is bound, so an unreachable database ends the process before any port
    // is announced.
    register_auth(srv, {g_cfg.secret, g_cfg.anon_key, g_cfg.admin_pg});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve: %s\n", e.what());
    return 1;
  }
  // The library's default, SO_REUSEPORT, would let a second gateway share a
  // fixed port and take half of its requests; that must fail instead.
  srv.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Both branches give a value of 0 or less on failure, which the next check relies on.
  const int port = g_cfg.port == 0 ? srv.bind_to_any_port("127.0.0.1")
                                   : (srv.bind_to_port("127.0.0.1", g_cfg.port) ? g_cfg.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "serve: cannot listen on 127.0.0.1:%d: %s\n", g_cfg.port, std::strerror(errno));
    return 1;
  }
  // The launcher reads the port from this line.
  std::printf("gateway on 127.0.0.1:%d\n", port);
  // Output to a pipe is buffered, so without the flush the launcher would wait for a line that
  // stays in this process.
  std::fflush(stdout);
  // The port was bound before it was printed, so the announced number is already taken by this
  // process.
  return srv.listen_after_bind() ? 0 : 1;
}

}  // namespace kolvex::testbackend
