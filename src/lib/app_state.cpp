/*
 * Opens the database in the data directory and, only when that succeeds, builds the shared state
 * around it and a new HTTP client, so a caller never receives a state without its database.
 */
#include "lib/app_state.hpp"

#include <system_error>

#include "db/database.hpp"
#include "support/http_client.hpp"

namespace kolvex {

Result<std::shared_ptr<SharedState>> open_shared_state(const std::filesystem::path& data_dir) {
  std::error_code ignored;  // a missing directory makes the open below fail
  std::filesystem::create_directories(data_dir, ignored);
  auto db = Database::open((data_dir / kDatabaseFileName).string());
  if (!db) return fail("Failed to initialize database: " + db.error());
  auto state = std::make_shared<SharedState>();
  state->db = *db;
  state->http = HttpClient::create();
  return state;
}

}  // namespace kolvex
