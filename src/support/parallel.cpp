/*
 * The calling thread and its helpers draw indices from one shared atomic counter until it reaches
 * the count, so each index runs once and a slow task holds up only its own thread.
 */
#include "support/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace kolvex {

void run_parallel(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& task) {
  run_parallel(count, width, task, [](std::function<void()> body) { return std::thread(std::move(body)); });
}

void run_parallel(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& task,
                  const ThreadStarter& start) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) task(i);
  };
  std::vector<std::thread> helpers;
  // The caller is one of the workers: count 3 and width 8 give 2 helpers. A width of 0 counts as
  // 1, and the early return for count 0 keeps the subtraction from wrapping.
  const std::size_t extra = std::min(count, std::max<std::size_t>(width, 1)) - 1;
  helpers.reserve(extra);
  for (std::size_t k = 0; k < extra; ++k) {
    try {
      helpers.push_back(start(work));
    } catch (const std::system_error&) {
      break;  // out of threads: the ones started and this one share the rest
    }
  }
  work();
  // The helpers use next and task by reference, so they must end before this frame does.
  for (auto& t : helpers) t.join();
}

}  // namespace kolvex
