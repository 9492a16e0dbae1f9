#pragma once

namespace kolvex {

// Starts the program and returns when its window closes. The fatal start-up
// conditions end the process instead.
void run();

}  // namespace kolvex
