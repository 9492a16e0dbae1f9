// The authentication service of the test backend: what the page's backend
// client sends and expects, with users kept in PostgreSQL (auth.users) and
// sessions, codes and refresh tokens in memory.
//
//   POST /auth/v1/otp                       {email, create_user}: e-mails a 6-digit code
//   POST /auth/v1/verify                    {email, token, type: "email"}: a session
//   GET  /auth/v1/authorize?provider=&redirect_to=[&code_challenge=&code_challenge_method=]
//        provider consent is simulated at once: 302 to redirect_to?code=… (PKCE)
//        or redirect_to#access_token=… (implicit)
//   POST /auth/v1/token?grant_type=pkce          {auth_code, code_verifier}
//   POST /auth/v1/token?grant_type=refresh_token {refresh_token}: rotated session
//   GET  /auth/v1/user                      Bearer: the user
//   POST /auth/v1/logout?scope=local|global|others   Bearer: 204
// Every path may carry the tenant prefix /t/<name> the REST gateway uses; each
// tenant has its own codes, switches and request log. Access tokens are the
// HS256 JWTs the REST gateway verifies.
//
// Test-only (loopback, no auth):
//   POST /admin/t/<tenant>/auth/mode   {offline, status, html, delay_ms, oauth_error,
//                                       oauth_identity, access_ttl, otp_ttl,
//                                       redirect_allow: [...], site_url}
//   GET  /admin/t/<tenant>/auth/otp?email=   the last code sent to that address
//   GET  /admin/t/<tenant>/auth/log          requests seen
//   POST /admin/t/<tenant>/auth/reset        switches, codes and log back to new
#include "auth.hpp"

#include <httplib.h>
#include <libpq-fe.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "jwt.hpp"

using json = nlohmann::json;

namespace kolvex::testbackend {
namespace {

// Assigned in register_auth before the routes are set up. Handlers read it without taking g_mu, so
// it must not change while requests are served.
AuthSettings g_auth;

// Failure switches and lifetimes of one tenant. serve_route copies the whole struct at the start
// of a request, so a change made through the admin route in the middle of a request does not alter
// the copy that request works with.
struct Mode {
  bool offline = false;   // connections are cut before any answer
  int status = 0;         // every answer has this status when set
  bool html = false;      // ... with an HTML page instead of JSON
  // The wait comes before the offline check, so a cut connection and a preflight are delayed too.
  int delay_ms = 0;
  std::string oauth_error;  // the provider refuses consent with this error
  // Both providers sign in this one address; there is no consent page on which to choose another.
  std::string oauth_identity = "oauth-user@example.test";
  // In seconds, added to the time of issue. A negative value gives a token whose exp already lies
  // in the past.
  int access_ttl = 3600;
  int otp_ttl = 600;
  std::vector<std::string> redirect_allow;  // empty: loopback callback pages
  std::string site_url = "http://127.0.0.1/";
};

// One pending code per address: a new request overwrites the entry, so an earlier code stops
// working even before it expires.
struct Otp {
  std::string code;
  long long expires = 0;
};

// What a PKCE authorization code stands for until it is exchanged. No session exists yet; only the
// user and the challenge that the verifier must meet are kept. The method is stored in lower case,
// "s256" or "plain".
struct Flow {
  std::string user_id, challenge, method;
  long long expires = 0;
};

// Created by the first lookup of its name through operator[], so an unknown tenant starts with
// default switches instead of failing. Reached under g_mu.
struct AuthTenant {
  Mode mode;
  std::map<std::string, Otp> otps;  // by lower-cased e-mail
  std::map<std::string, Flow> flows;  // by authorization code
  json log = json::array();
};

// Logout and token reuse clear the active flag rather than erase the record, and both the refresh
// grant and verify_user_token check that flag.
struct SessionRec {
  std::string user_id, refresh;  // refresh: the live refresh token
  bool active = true;
};

// Rotated tokens stay in the map with used set. That is how a second use is told apart from a
// token that was never issued.
struct RefreshRec {
  std::string session_id;
  bool used = false;
  long long used_at = 0;
};

// Guards the three maps below and everything inside them. It is not recursive, so helpers that
// lock it themselves, such as verify_user_token, must be called without it. Handlers release it
// around database queries, and serve_route sleeps without it, so one slow request does not hold up
// the others.
std::mutex g_mu;
std::map<std::string, AuthTenant> g_tenants;
// Sessions and refresh tokens are not split by tenant: one issued under one prefix is also found
// under another.
std::map<std::string, SessionRec> g_sessions;
std::map<std::string, RefreshRec> g_refresh;

constexpr long long kReuseInterval = 10;  // seconds a rotated refresh token still answers
// Seconds between the redirect that carries an authorization code and the latest exchange of it.
constexpr long long kFlowTtl = 300;

long long now_s() { return std::time(nullptr); }

// Throws when the generator fails; otherwise the zero-filled buffer would be handed out as a code
// or token. The result is raw bytes and may contain NULs, so callers encode it before use.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) throw std::runtime_error("RAND_bytes");
  return out;
}

// Two lower-case digits per byte, high half first: 0xA7 becomes "a7". Reading the bytes as
// unsigned keeps the shift from giving a negative index for values of 0x80 and up.
std::string hex(std::string_view raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A random (version 4) UUID. Of the 32 hex digits, number 12 opens the third group and holds the
// version, and number 16 opens the fourth and must be 8, 9, a or b to mark the variant.
std::string uuid() {
  std::string h = hex(random_bytes(16));
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Joins four random bytes into one 32-bit number and keeps its last six decimal digits. The bytes
// 00 0F 42 41 make 1000001, which gives "000001"; without the zero padding such a code would be
// too short.
std::string six_digits() {
  std::string raw = random_bytes(4);
  unsigned v = 0;
  for (unsigned char c : raw) v = v << 8 | c;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", v % 1000000);
  return buf;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Percent-encodes every byte outside the unreserved set, so a space becomes %20 and a multi-byte
// UTF-8 character becomes one escape per byte. The buffer holds exactly the percent sign, two
// digits and the terminator.
std::string url_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// --- users in PostgreSQL ---------------------------------------------------------

PGconn* db() {
  // One connection per server thread, because a libpq connection must not be used by two threads
  // at once. One found broken is closed and replaced here, so after a failure the next call tries
  // again.
  thread_local PGconn* c = nullptr;
  if (c && PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    c = nullptr;
  }
  if (!c) c = PQconnectdb(g_auth.admin_pg.c_str());
  return c;
}

// Runs a statement that yields one row with one JSON text column. No row, several rows and a
// failed statement all come back as nullopt, so callers see only whether there is a user. Values
// travel as parameters and are never pasted into the SQL.
std::optional<json> query_user(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> p;
  for (auto& s : params) p.push_back(s.c_str());
  PGresult* r = PQexecParams(db(), sql.c_str(), int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
  std::optional<json> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) out = json::parse(PQgetvalue(r, 0, 0), nullptr, false);
  PQclear(r);
  return out;
}

// Shared by the lookups and by the RETURNING clause of the upsert, so each of them yields the same
// keys, which user_object then reads.
const char* kUserJson =
    "json_build_object('id', id, 'email', email, 'providers', providers, 'created_at', created_at, "
    "'updated_at', updated_at, 'last_sign_in_at', last_sign_in_at)::text";

// Finds or creates the user of an address and records the sign-in.
std::optional<json> sign_in_user(const std::string& email, const std::string& provider) {
  // The new UUID counts only when a row is inserted; on a conflict the existing id stays. The
  // provider is appended once: {email} becomes {email,google} after a Google sign-in, and a second
  // one leaves it alone. The conflict is on the exact text, so callers pass the address in lower
  // case.
  return query_user(std::string("INSERT INTO auth.users AS u (id, email, providers) VALUES ($1::uuid, $2, ARRAY[$3]) "
                                "ON CONFLICT (email) DO UPDATE SET last_sign_in_at = now(), updated_at = now(), "
                                "providers = CASE WHEN $3 = ANY(u.providers) THEN u.providers "
                                "ELSE u.providers || $3 END RETURNING ") +
                        kUserJson,
                    {uuid(), email, provider});
}

std::optional<json> user_by_id(const std::string& id) {
  // Comparing as text lets an id that is no valid UUID simply match nothing, where a cast of the
  // parameter would raise an SQL error.
  return query_user(std::string("SELECT ") + kUserJson + " FROM auth.users WHERE id::text = $1", {id});
}

bool user_exists(const std::string& email) {
  return query_user(std::string("SELECT ") + kUserJson + " FROM auth.users WHERE email = $1", {email}).has_value();
}

// The user object as the client library reads it.
json user_object(const json& row) {
  // The first entry is the provider the account was created with, since sign_in_user appends later
  // ones at the end. It becomes the "provider" of app_metadata.
  json providers = row.value("providers", json::array());
  return {{"id", row["id"]},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", row["email"]},
          {"email_confirmed_at", row["created_at"]},
          {"confirmed_at", row["created_at"]},
          {"last_sign_in_at", row["last_sign_in_at"]},
          {"phone", ""},
          {"app_metadata", {{"provider", providers.empty() ? json("email") : providers[0]}, {"providers", providers}}},
          {"user_metadata", json::object()},
          {"identities", json::array()},
          {"created_at", row["created_at"]},
          {"updated_at", row["updated_at"]},
          {"is_anonymous", false}};
}

// --- sessions ----------------------------------------------------------------------

std::string new_refresh_token(const std::string& session_id) {
  // Call with g_mu held and the session already stored. The new token becomes the session's live
  // one, while the entry of the previous token stays in g_refresh so that its reuse can be
  // recognised.
  std::string token = hex(random_bytes(12));
  g_refresh[token] = RefreshRec{session_id};
  g_sessions[session_id].refresh = token;
  return token;
}

// The session answer: a fresh access token for an existing session.
json session_body(const std::string& session_id, const json& user, const Mode& mode, const std::string& method) {
  long long now = now_s();
  // Reads shared state, so g_mu must be held here as well. An unknown id makes at() throw instead
  // of quietly creating an empty session. The live refresh token is only reported; rotating it is
  // up to the caller.
  const SessionRec& s = g_sessions.at(session_id);
  json user_json = user_object(user);
  // The session_id claim ties the token to g_sessions: verify_user_token looks it up there, which
  // lets a logout take effect before exp is reached.
  json claims{{"aud", "authenticated"},
              {"role", "authenticated"},
              {"sub", user["id"]},
              {"email", user["email"]},
              {"iat", now},
              {"exp", now + mode.access_ttl},
              {"session_id", session_id},
              {"aal", "aal1"},
              {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
              {"app_metadata", user_json["app_metadata"]},
              {"user_metadata", json::object()},
              {"is_anonymous", false}};
  return {{"access_token", mint_jwt(claims, g_auth.secret)},
          {"token_type", "bearer"},
          {"expires_in", mode.access_ttl},
          {"expires_at", now + mode.access_ttl},
          {"refresh_token", s.refresh},
          {"user", user_json}};
}

// Must be called with g_mu held.
json start_session(const json& user, const Mode& mode, const std::string& method) {
  std::string id = uuid();
  // The record must be stored before the token is made, because new_refresh_token writes into it;
  // in the other order this assignment would wipe the live token.
  g_sessions[id] = SessionRec{user["id"].get<std::string>(), "", true};
  new_refresh_token(id);
  return session_body(id, user, mode, method);
}

// --- answers -----------------------------------------------------------------------

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The code and the text are each sent under two keys, so a client finds them whichever of the two
// names it reads.
void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  send_json(res, status, {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
}

// Announces a 64-byte body whose provider gives up on its first call. The server then ends the
// connection without the promised bytes, and the client sees a failed transfer instead of an error
// answer.
void drop(httplib::Response& res) {
  res.status = 500;
  res.set_content_provider(
      64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; }, nullptr);
}

bool cors_origin_allowed(const std::string& origin) {
  static const std::regex loopback(R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$)");
  return origin == "kolvex-app://localhost" || std::regex_match(origin, loopback);
}

// Echoes the caller's origin instead of a wildcard, and Vary keeps a cache from reusing the answer
// for another origin. A foreign origin gets no headers but is still served; it is the browser that
// then withholds the answer from the page.
void cors(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !cors_origin_allowed(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  std::string asked = req.get_header_value("Access-Control-Request-Headers");
  res.set_header("Access-Control-Allow-Headers", asked.empty() ? "authorization, apikey, content-type" : asked);
  res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
  res.set_header("Access-Control-Expose-Headers", "X-Supabase-Api-Version");
  res.set_header("Access-Control-Max-Age", "600");
}

std::optional<std::string> bearer(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  return auth.substr(7);
}

struct Verified {
  json claims;
  std::string session_id;
};

// A user's access token whose session still exists, or an error answer.
std::optional<Verified> verify_user_token(const httplib::Request& req, httplib::Response& res) {
  // On nullopt the error answer is already in res, so the caller only has to return. A missing
  // header gives 401; a bad token, a missing sub or an ended session gives 403.
  auto token = bearer(req);
  if (!token) {
    send_error(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  JwtCheck check = verify_jwt(*token, g_auth.secret);
  if (!check.claims) {
    send_error(res, 403, "bad_jwt",
               std::string("invalid JWT: unable to parse or verify signature, ") +
                   (check.expired ? "token has invalid claims: token is expired" : check.error));
    return std::nullopt;
  }
  json claims = *check.claims;
  if (!claims.contains("sub") || !claims["sub"].is_string()) {
    send_error(res, 403, "bad_jwt", "invalid claim: missing sub claim");
    return std::nullopt;
  }
  std::string sid = claims.value("session_id", "");
  std::lock_guard lk(g_mu);
  auto it = g_sessions.find(sid);
  // A token can still have a good signature and time left after a logout, so the session itself is
  // checked too.
  if (it == g_sessions.end() || !it->second.active) {
    send_error(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return std::nullopt;
  }
  return Verified{claims, sid};
}

bool valid_email(const std::string& email) {
  static const std::regex re(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return std::regex_match(email, re);
}

// Broken JSON and anything other than an object become an empty object, so a handler reports a
// missing field rather than throwing.
json parse_body(const httplib::Request& req) {
  json body = json::parse(req.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

// A value of another type counts as missing: {"token": 123456} reads as "", because the code must
// arrive as a string.
std::string str(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// --- routes ------------------------------------------------------------------------

void post_otp(AuthTenant& t, const Mode&, const httplib::Request& req, httplib::Response& res) {
  json body = parse_body(req);
  std::string email = lower(str(body, "email"));
  if (!valid_email(email)) return send_error(res, 400, "validation_failed", "Unable to validate email address: invalid format");
  // Signing up is the default: only an explicit boolean false turns it off.
  bool create = !body.contains("create_user") || !body["create_user"].is_boolean() || body["create_user"].get<bool>();
  // The query runs before the lock is taken, so the database is not waited for with g_mu held.
  if (!create && !user_exists(email)) return send_error(res, 422, "otp_disabled", "Signups not allowed for otp");
  std::lock_guard lk(g_mu);
  t.otps[email] = Otp{six_digits(), now_s() + t.mode.otp_ttl};
  send_json(res, 200, json::object());
}

void post_verify(AuthTenant& t, const Mode& mode, const httplib::Request& req, httplib::Response& res) {
  json body = parse_body(req);
  std::string email = lower(str(body, "email")), token = str(body, "token"), type = str(body, "type");
  // The three types are handled alike from here on, and the sign-in is recorded under the provider
  // "email" for each.
  if (type != "email" && type != "magiclink" && type != "signup")
    return send_error(res, 400, "validation_failed", "Verify requires a verification type");
  {
    std::lock_guard lk(g_mu);
    auto it = t.otps.find(email);
    // The expiry second itself is already too late, so with otp_ttl 0 a code is never accepted.
    bool ok = it != t.otps.end() && it->second.code == token && it->second.expires > now_s();
    // A wrong guess does not burn the code; a right one is spent.
    if (!ok) return send_error(res, 403, "otp_expired", "Token has expired or is invalid");
    // Checking and erasing under one lock means two simultaneous requests cannot both spend the
    // code. It is gone even if the database step below fails.
    t.otps.erase(it);
  }
  auto user = sign_in_user(email, "email");
  if (!user) return send_error(res, 500, "unexpected_failure", "Database error saving new user");
  std::lock_guard lk(g_mu);
  send_json(res, 200, start_session(*user, mode, "otp"));
}

void get_authorize(AuthTenant& t, const Mode& mode, const httplib::Request& req, httplib::Response& res) {
  std::string provider = req.get_param_value("provider");
  if (provider != "google" && provider != "github")
    return send_error(res, 400, "validation_failed", "Unsupported provider: Provider " + provider + " could not be found");
  std::string redirect = req.get_param_value("redirect_to");
  bool allowed = false;
  if (mode.redirect_allow.empty()) {
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost)(:\d+)?/auth/desktop-callback$)");
    allowed = std::regex_match(redirect, loopback);
  } else {
    allowed = std::find(mode.redirect_allow.begin(), mode.redirect_allow.end(), redirect) != mode.redirect_allow.end();
  }
  if (!allowed) redirect = mode.site_url;  // as a real service does with a target it does not know
  std::string challenge = req.get_param_value("code_challenge");
  std::string method = lower(req.get_param_value("code_challenge_method"));
  // A challenge selects the PKCE flow, where the redirect carries a code in the query. Without one
  // the tokens themselves go into the fragment, which browsers do not send to the server of the
  // target page.
  bool pkce = !challenge.empty();
  if (pkce && method != "s256" && method != "plain")
    return send_error(res, 400, "validation_failed", "Code challenge method not supported");
  if (!mode.oauth_error.empty()) {
    // A refusal travels in the same part of the URL as a success would, so the page finds it where
    // it already looks. The switch's text is encoded: "server error" arrives as
    // error_code=server%20error.
    std::string params = "error=access_denied&error_code=" + url_encode(mode.oauth_error) +
                         "&error_description=" + url_encode("The provider refused the sign-in");
    res.set_redirect(redirect + (pkce ? "?" : "#") + params, 302);
    return;
  }
  auto user = sign_in_user(lower(mode.oauth_identity), provider);
  if (!user) return send_error(res, 500, "unexpected_failure", "Database error saving new user");
  std::lock_guard lk(g_mu);
  if (pkce) {
    std::string code = uuid();
    // Only the user is remembered here; the session starts in post_token, once the verifier has
    // been checked against this challenge.
    t.flows[code] = Flow{(*user)["id"].get<std::string>(), challenge, method, now_s() + kFlowTtl};
    res.set_redirect(redirect + "?code=" + code, 302);
    return;
  }
  // In the implicit flow there is no later exchange, so the session starts at once and its tokens
  // are written into the redirect.
  json s = start_session(*user, mode, "oauth");
  res.set_redirect(redirect + "#access_token=" + s["access_token"].get<std::string>() +
                       "&expires_at=" + std::to_string(s["expires_at"].get<long long>()) +
                       "&expires_in=" + std::to_string(s["expires_in"].get<long long>()) +
                       "&provider_token=provider-" + hex(random_bytes(6)) +
                       "&refresh_token=" + s["refresh_token"].get<std::string>() + "&token_type=bearer",
                   302);
}

// Recomputes the challenge from the verifier: unchanged for "plain", otherwise the base64url form
// of its SHA-256 digest. get_authorize lets only these two methods through, so no third case
// reaches this point.
std::string challenge_of(const std::string& verifier, const std::string& method) {
  if (method == "plain") return verifier;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

void post_token(AuthTenant& t, const Mode& mode, const httplib::Request& req, httplib::Response& res) {
  json body = parse_body(req);
  std::string grant = req.get_param_value("grant_type");
  if (grant == "pkce") {
    std::string code = str(body, "auth_code"), verifier = str(body, "code_verifier");
    if (code.empty() || verifier.empty())
      return send_error(res, 400, "validation_failed",
                        "invalid request: both auth code and code verifier should be non-empty");
    Flow flow;
    {
      std::lock_guard lk(g_mu);
      auto it = t.flows.find(code);
      if (it == t.flows.end())
        return send_error(res, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      flow = it->second;
      t.flows.erase(it);  // single use, whatever follows
    }
    // The flow was removed above, so an expired code or a wrong verifier uses it up as well, and
    // the client has to start again at authorize.
    if (flow.expires <= now_s()) return send_error(res, 400, "flow_state_expired", "invalid flow state, flow state has expired");
    if (challenge_of(verifier, flow.method) != flow.challenge)
      return send_error(res, 400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    auto user = user_by_id(flow.user_id);
    if (!user) return send_error(res, 404, "user_not_found", "User not found");
    std::lock_guard lk(g_mu);
    return send_json(res, 200, start_session(*user, mode, "oauth"));
  }
  if (grant == "refresh_token") {
    std::string token = str(body, "refresh_token");
    std::string session_id;
    {
      std::lock_guard lk(g_mu);
      auto it = g_refresh.find(token);
      // The session is checked along with the token: after a logout its refresh tokens are still
      // in the map but must no longer answer.
      if (token.empty() || it == g_refresh.end() || !g_sessions.count(it->second.session_id) ||
          !g_sessions[it->second.session_id].active)
        return send_error(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      RefreshRec& r = it->second;
      session_id = r.session_id;
      if (r.used) {
        // A retry shortly after a rotation gets the live token; a later reuse
        // means the token leaked, and the whole session ends.
        if (now_s() - r.used_at > kReuseInterval) {
          g_sessions[session_id].active = false;
          return send_error(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        }
      } else {
        r.used = true;
        r.used_at = now_s();
        // Adding to g_refresh while r refers into it is fine, because inserting into a std::map
        // leaves references to other entries valid.
        new_refresh_token(session_id);
      }
    }
    std::string user_id;
    {
      std::lock_guard lk(g_mu);
      user_id = g_sessions[session_id].user_id;
    }
    auto user = user_by_id(user_id);
    if (!user) return send_error(res, 404, "user_not_found", "User not found");
    std::lock_guard lk(g_mu);
    // Reads the refresh token from the session at this moment. After a rotation from A to B, the
    // first caller and a quick retry with A are therefore both given B.
    return send_json(res, 200, session_body(session_id, *user, mode, "token_refresh"));
  }
  send_error(res, 400, "validation_failed", "unsupported_grant_type");
}

void get_user(AuthTenant&, const Mode&, const httplib::Request& req, httplib::Response& res) {
  auto v = verify_user_token(req, res);
  if (!v) return;
  // Answers from the database row rather than the claims, so changes made since the token was
  // issued show up. verify_user_token has already made sure that sub is a string.
  auto user = user_by_id(v->claims["sub"].get<std::string>());
  if (!user) return send_error(res, 404, "user_not_found", "User from sub claim in JWT does not exist");
  send_json(res, 200, user_object(*user));
}

void post_logout(AuthTenant&, const Mode&, const httplib::Request& req, httplib::Response& res) {
  std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
  if (scope != "local" && scope != "global" && scope != "others")
    return send_error(res, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
  auto v = verify_user_token(req, res);
  if (!v) return;
  std::string user = v->claims["sub"].get<std::string>();
  std::lock_guard lk(g_mu);
  // Walks the sessions of this user alone. With sessions A, B and C and a token from A, local ends
  // A, others ends B and C, and global ends all three.
  for (auto& [id, s] : g_sessions) {
    if (s.user_id != user) continue;
    bool mine = id == v->session_id;
    if ((scope == "local" && mine) || scope == "global" || (scope == "others" && !mine)) s.active = false;
  }
  res.status = 204;
}

using Route = void (*)(AuthTenant&, const Mode&, const httplib::Request&, httplib::Response&);

// Every service route runs through here, in a fixed order: copy the switches, delay, cut the
// connection, CORS, preflight, injected status, API key, then the handler. Each way out calls
// finish, so simulated failures are logged too.
void serve_route(Route route, bool needs_apikey, const httplib::Request& req, httplib::Response& res) {
  // A path without the /t/ prefix leaves the group unmatched, which gives the empty name; such
  // requests share one tenant of their own.
  std::string tenant_name = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  Mode mode;
  json entry{{"method", req.method}, {"path", req.path}, {"query", ""}, {"authorization", req.has_header("Authorization")}};
  if (auto q = req.target.find('?'); q != std::string::npos) entry["query"] = req.target.substr(q + 1);
  {
    std::lock_guard lk(g_mu);
    mode = g_tenants[tenant_name].mode;
  }
  // Call it after res.status is set and without g_mu, which it takes itself. The tenant is looked
  // up afresh, so a request that ends after a reset is written to the new log.
  auto finish = [&](const char* outcome) {
    std::lock_guard lk(g_mu);
    entry["status"] = res.status;
    entry["outcome"] = outcome;
    g_tenants[tenant_name].log.push_back(entry);
  };
  if (mode.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mode.delay_ms));
  if (mode.offline) {
    drop(res);
    return finish("offline");
  }
  // Set before any error can be written; without these headers a browser would hide even the
  // injected failures from the page.
  cors(req, res);
  // Answered ahead of the injected status and the key check, because a browser sends a preflight
  // without the apikey header and would drop the real request if it failed.
  if (req.method == "OPTIONS") {
    res.status = 204;
    return finish("preflight");
  }
  res.set_header("X-Supabase-Api-Version", "2024-01-01");
  if (mode.status) {
    if (mode.html) {
      res.status = mode.status;
      res.set_content("<html><body><h1>" + std::to_string(mode.status) + " Bad Gateway</h1></body></html>", "text/html");
    } else {
      send_error(res, mode.status, "unexpected_failure", "Injected failure of the authentication service");
    }
    return finish("injected status");
  }
  if (needs_apikey) {
    std::string key = req.get_header_value("apikey");
    if (key.empty()) {
      send_json(res, 401, {{"message", "No API key found in request"}});
      return finish("no apikey");
    }
    if (key != g_auth.anon_key) {
      send_json(res, 401, {{"message", "Invalid API key"}});
      return finish("bad apikey");
    }
  }
  AuthTenant* t;
  {
    std::lock_guard lk(g_mu);
    // The pointer is used after the lock is released. A reset assigns a new value into the same
    // node, so the address holds, but a handler must lock g_mu again to touch what it points to.
    t = &g_tenants[tenant_name];  // std::map nodes stay put
  }
  route(*t, mode, req, res);
  finish("served");
}

void register_admin(httplib::Server& srv) {
  // The name may be empty here, unlike in the service routes: /admin/t//auth/mode sets the
  // switches for requests that carry no tenant prefix.
  const std::string base = R"(/admin/t/([A-Za-z0-9_-]*)/auth/)";
  srv.Post(base + "mode", [](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) return send_json(res, 400, {{"message", "bad json"}});
    std::lock_guard lk(g_mu);
    Mode& m = g_tenants[req.matches[1]].mode;
    // Keys that are absent keep their current value. Fields are applied in this order, so when one
    // has the wrong type the answer is 400 and those before it are already in effect.
    try {
      if (j.contains("offline")) m.offline = j["offline"].get<bool>();
      if (j.contains("status")) m.status = j["status"].get<int>();
      if (j.contains("html")) m.html = j["html"].get<bool>();
      if (j.contains("delay_ms")) m.delay_ms = j["delay_ms"].get<int>();
      if (j.contains("oauth_error")) m.oauth_error = j["oauth_error"].get<std::string>();
      if (j.contains("oauth_identity")) m.oauth_identity = j["oauth_identity"].get<std::string>();
      if (j.contains("access_ttl")) m.access_ttl = j["access_ttl"].get<int>();
      if (j.contains("otp_ttl")) m.otp_ttl = j["otp_ttl"].get<int>();
      if (j.contains("redirect_allow")) m.redirect_allow = j["redirect_allow"].get<std::vector<std::string>>();
      if (j.contains("site_url")) m.site_url = j["site_url"].get<std::string>();
    } catch (const json::exception& e) {
      return send_json(res, 400, {{"message", e.what()}});
    }
    send_json(res, 200, {{"ok", true}});
  });
  srv.Get(base + "otp", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(g_mu);
    AuthTenant& t = g_tenants[req.matches[1]];
    // Expiry is not checked, only reported as expires_at. A code that post_verify has accepted is
    // gone and gives 404.
    auto it = t.otps.find(lower(req.get_param_value("email")));
    if (it == t.otps.end()) return send_json(res, 404, {{"message", "no code sent to that address"}});
    send_json(res, 200, {{"code", it->second.code}, {"expires_at", it->second.expires}});
  });
  srv.Get(base + "log", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(g_mu);
    send_json(res, 200, {{"requests", g_tenants[req.matches[1]].log}});
  });
  srv.Post(base + "reset", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(g_mu);
    // Sessions, refresh tokens and users belong to no tenant and survive a reset.
    g_tenants[req.matches[1]] = AuthTenant{};
    send_json(res, 200, {{"ok", true}});
  });
}

}  // namespace

void register_auth(httplib::Server& srv, const AuthSettings& settings) {
  // Must come first: db() connects with the address stored here.
  g_auth = settings;
  PGresult* r = PQexec(db(),
                       "CREATE TABLE IF NOT EXISTS auth.users ("
                       " id uuid PRIMARY KEY, email text NOT NULL UNIQUE, providers text[] NOT NULL,"
                       " created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now(),"
                       " last_sign_in_at timestamptz NOT NULL DEFAULT now())");
  // An existing table also counts as success. The auth schema itself is not created here, so it
  // has to be there already.
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // Copied into a string because libpq owns the text and replaces it with the next operation on
  // the connection.
  std::string error = PQerrorMessage(db());
  PQclear(r);
  if (!ok) throw std::runtime_error("auth.users: " + error);

  // The outer group does not capture, so the tenant name is group 1, where serve_route reads it:
  // /t/a1/auth/v1/otp gives "a1".
  const std::string prefix = R"((?:/t/([A-Za-z0-9_-]+))?/auth/v1/)";
  struct Entry {
    const char* path;
    const char* method;
    Route route;
    bool apikey;
  };
  // authorize is the one route without a key, since the browser reaches it by navigating, and a
  // navigation cannot add an apikey header.
  static const Entry entries[] = {
      {"otp", "POST", post_otp, true},          {"verify", "POST", post_verify, true},
      {"authorize", "GET", get_authorize, false}, {"token", "POST", post_token, true},
      {"user", "GET", get_user, true},          {"logout", "POST", post_logout, true},
  };
  for (const Entry& e : entries) {
    std::string pattern = prefix + e.path;
    Route route = e.route;
    bool apikey = e.apikey;
    auto handler = [route, apikey](const httplib::Request& req, httplib::Response& res) {
      serve_route(route, apikey, req, res);
    };
    if (std::string(e.method) == "GET") srv.Get(pattern, handler);
    else srv.Post(pattern, handler);
    // Preflights use the same handler, so they get the tenant's delay and offline switches and
    // appear in its log.
    srv.Options(pattern, handler);
  }
  register_admin(srv);
}

}  // namespace kolvex::testbackend
