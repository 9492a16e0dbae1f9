#pragma once

#include "support/http_client.hpp"
#include "update/updater.hpp"

namespace kolvex {

// The program's own build does nothing here. A test build of the program
// links a definition of its own, which may point the updater at a loopback
// server, its key and a test CA; release builds have no such path.
void adjust_updater_for_tests(update::UpdaterOptions& options, HttpClientOptions& http);

// Starts the program and returns when its window closes. The fatal start-up
// conditions end the process instead.
void run();

}  // namespace kolvex
