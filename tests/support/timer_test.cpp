#include "support/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace kolvex {
namespace {

// Asks for a task of its own when the last reference to it goes.
struct ScheduleOnRelease {
  std::shared_ptr<std::promise<void>> fired;
  ~ScheduleOnRelease() {
    run_at(std::chrono::steady_clock::now(), [fired = fired] { fired->set_value(); });
  }
};

TEST(Timer, ATaskWhoseCapturesScheduleMoreDoesNotStallTheTimer) {
  auto fired = std::make_shared<std::promise<void>>();
  std::future<void> done = fired->get_future();
  {
    auto held = std::make_shared<ScheduleOnRelease>();
    held->fired = std::move(fired);
    run_at(std::chrono::steady_clock::now(), [held = std::move(held)] {});
  }
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace kolvex
