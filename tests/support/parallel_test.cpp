/*
 * Checks that run_parallel runs each index exactly once even when threads cannot be started, and
 * that it keeps to its width. A starter passed in by the test takes the place of thread creation
 * and fails on demand.
 */
#include "support/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

TEST(RunParallel, EveryTaskRunsWhenThreadsRunOut) {
  for (int allowed : {0, 1, 3}) {
    std::atomic<int> started{0};
    ThreadStarter start = [&](std::function<void()> body) {
      // Compares the count before the increment: with allowed at 1 the first start succeeds and
      // the second throws.
      if (started++ >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    std::mutex mu;
    // A multiset, so an index run twice shows up as well as one left out.
    std::multiset<std::size_t> ran;
    run_parallel(20, 7, [&](std::size_t i) {
      std::lock_guard lk(mu);
      ran.insert(i);
    }, start);
    std::multiset<std::size_t> want;
    for (std::size_t i = 0; i < 20; ++i) want.insert(i);
    EXPECT_EQ(ran, want) << allowed << " threads";
  }
}

TEST(RunParallel, AtMostWidthAtOnce) {
  std::atomic<int> now{0}, most{0};
  run_parallel(30, 5, [&](std::size_t) {
    int n = ++now;
    // A failed exchange reloads m, so the loop ends once n is stored or a peak at least as high is
    // already there.
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --now;
  });
  EXPECT_LE(most.load(), 5);
  run_parallel(0, 5, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace kolvex
