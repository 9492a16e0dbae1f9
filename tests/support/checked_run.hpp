// Skips that a run whose result counts may not take. `make test` (which names
// its build directory in KOLVEX_BUILD_DIR) and CI (CI=true) must not pass a
// test that did not run for want of something on the machine, as the web
// suites do not either (web/test/native-build.ts); a developer's own run may.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace kolvex::testing {

inline bool is_checked_run() {
  const char* build = std::getenv("KOLVEX_BUILD_DIR");
  const char* ci = std::getenv("CI");
  return (build && *build) || (ci && std::string_view(ci) == "true");
}

}  // namespace kolvex::testing

// Ends the test for want of a precondition, named by `reason` (anything a
// gtest message takes): skipped, or failed in a checked run. The switch keeps
// an `else` after the macro from binding to its `if`.
#define KOLVEX_SKIP_OR_FAIL(reason)                                                          \
  switch (0)                                                                                 \
  case 0:                                                                                    \
  default:                                                                                   \
    if (::kolvex::testing::is_checked_run())                                                 \
      GTEST_FAIL() << "not run, and a checked run (make test, CI) may not skip: " << reason; \
    else                                                                                     \
      GTEST_SKIP() << reason
