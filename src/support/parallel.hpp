// Runs a few blocking tasks side by side on threads of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace kolvex {

// Calls task(0) .. task(count - 1), at most `width` at a time, and returns
// when all have finished. The calling thread takes part, so every task runs
// even when no further thread can be started. `task` must not throw.
void run_parallel(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& task);

// The same with the thread start given (a seam for tests); `start` may throw
// std::system_error as the std::thread constructor does.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
void run_parallel(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& task,
                  const ThreadStarter& start);

}  // namespace kolvex
