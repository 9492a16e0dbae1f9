// The cloud backend for tests: a real PostgreSQL 15 on loopback with the
// backend's schema, behind our REST gateway (tests/backend). One instance
// serves a whole test run; tests isolate themselves with a tenant each (its
// own URL prefix, fault switches and row limit) and fresh user ids.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kolvex::testing {

struct BackendState {
  std::string dir;  // temp directory holding the cluster and logs
  std::string pg_bin;
  int pg_port = 0;
  int http_port = 0;
  long gateway_pid = 0;
  std::string secret;    // HS256 secret of the tokens
  std::string anon_key;  // the anonymous key (a JWT with role anon)
  std::string instance;  // random id the gateway reports at /admin/health

  nlohmann::json to_json() const;
  static BackendState from_json(const nlohmann::json& j);
};

// A backend at an address and with a secret fixed in advance, for a program
// whose web build names them; zero and empty pick fresh ones.
struct LaunchOptions {
  int http_port = 0;
  std::string secret;
};

// The anonymous key a backend with this secret accepts.
std::string anon_key_for(const std::string& secret);

class TestBackend {
 public:
  // Starts PostgreSQL and the gateway; throws std::runtime_error on failure.
  // `detach` leaves the gateway running after this process ends.
  static std::unique_ptr<TestBackend> launch(const std::string& gateway_exe, const std::string& schema_sql,
                                             bool detach, const LaunchOptions& options = {});
  // A running backend described by a state file, or null when it is not
  // (or no longer) reachable.
  static std::unique_ptr<TestBackend> attach(const std::string& state_file);

  // The backend of this test process: the one the test run started (see
  // tests/backend/CMakeLists.txt) when reachable, else one of its own that is
  // stopped when the process exits.
  static TestBackend& shared();

  ~TestBackend();
  void stop();  // only stops what this object started

  const BackendState& state() const { return state_; }
  void write_state(const std::string& path) const;

  std::string origin() const;                             // http://127.0.0.1:PORT
  std::string rest_url(const std::string& tenant) const;  // origin/t/<tenant>/rest/v1/
  const std::string& anon_key() const { return state_.anon_key; }

  std::string token_for(const std::string& user_id, std::chrono::seconds ttl = std::chrono::hours(1)) const;
  std::string expired_token_for(const std::string& user_id) const;

  // Admin endpoint; throws on transport failure or a status other than 2xx.
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) const;

 private:
  explicit TestBackend(BackendState s, bool owned) : state_(std::move(s)), owned_(owned) {}
  BackendState state_;
  bool owned_ = false;
};

// Stops the gateway and the cluster a state describes and removes its files.
void stop_backend(const BackendState& state);

std::string random_uuid();

// A loopback port held bound without listening for the object's life:
// connections to it are refused, and no other process can take it.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// One test's slice of the shared backend: a tenant of its own and a user.
class BackendTenant {
 public:
  explicit BackendTenant(TestBackend& backend = TestBackend::shared());

  TestBackend& backend() const { return backend_; }
  const std::string& name() const { return name_; }
  std::string rest_url() const { return backend_.rest_url(name_); }
  std::string new_user() const { return random_uuid(); }
  std::string token(const std::string& user) const { return backend_.token_for(user); }

  // Fault rules (see tests/backend/gateway.cpp for their fields).
  void add_rule(const nlohmann::json& rule) const;
  void clear_rules() const;
  void set_max_rows(int n) const;
  void set_down(bool down) const;
  void release() const;        // lets held requests go on
  nlohmann::json log() const;  // {"requests":[...],"max_inflight_posts":n,"held":n}
  // Waits up to five seconds until n requests are held; false if they never are.
  bool wait_until_held(int n = 1) const;

  // Rows of one user as stored, bypassing row-level security and the row
  // limit, ordered by id.
  nlohmann::json rows(const std::string& table, const std::string& user) const;
  // Inserts rows as the database owner (user_id must be set in each).
  void seed(const std::string& table, const nlohmann::json& rows) const;

 private:
  TestBackend& backend_;
  std::string name_;
};

// A tenant of the shared backend with one signed-in user.
struct TenantUser {
  BackendTenant tenant;
  std::string user = tenant.new_user();
  std::string token = tenant.token(user);
};

}  // namespace kolvex::testing
