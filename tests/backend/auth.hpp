// The authentication service of the test backend, served beside the REST
// gateway by the same process (see auth.cpp for its routes).
#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace kolvex::testbackend {

struct AuthSettings {
  std::string secret;    // HS256 secret shared with the REST gateway
  std::string anon_key;  // the key every request must carry as apikey
  std::string admin_pg;  // conninfo of the database owner (users live in auth.users)
};

// Creates auth.users when missing and registers the routes; throws
// std::runtime_error when the database cannot be reached.
void register_auth(httplib::Server& srv, const AuthSettings& settings);

}  // namespace kolvex::testbackend
