// Assembly of the shared state that commands receive: the Database in the
// application-data directory and the shared HttpClient. Used by the program's
// set-up and by kolvexctl, so both run commands against the same state.
#pragma once

#include <filesystem>
#include <memory>

#include "lib/command.hpp"
#include "support/result.hpp"

namespace kolvex {

// Creates `data_dir` if missing (a failure there is left to the open that
// follows), opens or migrates "kolvex.db" in it and creates the HTTP client.
// Fails with "Failed to initialize database: " + the database error.
Result<std::shared_ptr<SharedState>> open_shared_state(const std::filesystem::path& data_dir);

}  // namespace kolvex
