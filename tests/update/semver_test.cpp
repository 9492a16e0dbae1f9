/*
 * Checks version parsing and ordering with two tables. The first pairs each input with its normal
 * form or a null for a refusal; the second is an ascending chain whose neighbours are compared in
 * both directions.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace kolvex::update {
namespace {

TEST(SemVer, ParsesReleasesAndPreReleases) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: refused
  } cases[] = {
      {"0.1.18", "0.1.18"},
      {"v0.1.19", "0.1.19"},
      {"1.0.0-rc.1", "1.0.0-rc.1"},
      {"1.0.0+build.5", "1.0.0"},
      {"1.0.0-alpha-1.x+sha", "1.0.0-alpha-1.x"},
      {"", nullptr},
      {"1.0", nullptr},
      {"1.0.0.0", nullptr},
      {"01.0.0", nullptr},
      {"1.0.0-", nullptr},
      {"1.0.0-01", nullptr},
      {"1.0.0-a..b", nullptr},
      {"1.0.0+", nullptr},
      {"1.0.x", nullptr},
      {"vv1.0.0", nullptr},
      {" 1.0.0", nullptr},
      {"99999999999999999999.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    if (!c.normal) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      // Printing drops a leading "v" and the build part, but keeps the pre-release part.
      EXPECT_EQ(v->to_string(), c.normal);
    }
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Ascending, as semver 2.0 lists them, plus numeric parts past one digit.
  const char* chain[] = {"0.1.9",        "0.1.18",      "0.1.19",      "1.0.0-alpha", "1.0.0-alpha.1",
                         "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",        "1.0.1",       "1.10.0",      "2.0.0"};
  // Neighbours are enough if the order is transitive. "0.1.9" before "0.1.18" needs 9 < 18 as
  // numbers; compared as text they would swap.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]), b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*b, *a);
  }
  // Neither the build part nor the "v" counts for equality.
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("v1.0.0+b"));
}

}  // namespace
}  // namespace kolvex::update
