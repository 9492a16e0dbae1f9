// Work handed to the main loop from another thread runs on the main thread,
// also while the loop is not running yet (the window is still being built).
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/shell.hpp"

namespace kolvex {
namespace {

TEST(RunOnMain, FromAnotherThreadBeforeTheLoopRunsWaitsForTheMainThread) {
  std::thread::id ran_on;
  std::thread worker([&] { run_on_main([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the calling thread";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kolvex
