// One thread that runs short tasks at given instants: deadlines that must
// fire while the work they bound is still busy on another thread.
#pragma once

#include <chrono>
#include <functional>

namespace kolvex {

// Runs `task` on the timer thread at `when` (at once when it has passed).
// Tasks must be short and must not block.
void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task);

}  // namespace kolvex
