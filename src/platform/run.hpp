#pragma once

#include <functional>

#include "lib/command.hpp"
#include "support/http_client.hpp"
#include "update/updater.hpp"

namespace kolvex {

struct RunOptions {
  // Changes the command table before the window opens. Only the test program
  // of the real-window journeys sets it (docs/testing.md).
  std::function<void(CommandTable&)> adjust_commands;
};

// The program's own build does nothing here. A test build of the program
// links a definition of its own, which may point the updater at a loopback
// server, its key and a test CA; release builds have no such path.
void adjust_updater_for_tests(update::UpdaterOptions& options, HttpClientOptions& http);

// Starts the program and ends the process when its window closes (status 0),
// or on the fatal start-up conditions (status 1).
[[noreturn]] void run(const RunOptions& options = {});

}  // namespace kolvex
