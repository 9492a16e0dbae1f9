#pragma once

#include <functional>

#include "lib/command.hpp"

namespace kolvex {

struct RunOptions {
  // Changes the command table before the window opens. Only the test program
  // of the real-window journeys sets it (docs/testing.md).
  std::function<void(CommandTable&)> adjust_commands;
};

// Starts the program and returns when its window closes. The fatal start-up
// conditions end the process instead.
void run(const RunOptions& options = {});

}  // namespace kolvex
