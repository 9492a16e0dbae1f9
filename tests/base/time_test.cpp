/*
 * Checks the RFC 3339 writer and reader against each other and against literal texts. Instants are
 * built by a small helper from seconds and nanoseconds, written out, and compared as text; parsed
 * input is mostly checked by writing it again in the UTC form. The last test covers the two ends
 * of the nanosecond range, where the reader clamps instead of failing.
 */
#include <gtest/gtest.h>

#include "support/time.hpp"

namespace kolvex {
namespace {

// The nanoseconds always count forward, also before the epoch: at(-1, 500'000'000) is half a
// second before 1970, not one and a half.
SysTime at(std::int64_t secs, std::int64_t nanos) {
  return SysTime(std::chrono::nanoseconds(secs * 1'000'000'000 + nanos));
}

// The fraction has 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 120 ms is ".120"
// and not ".12", and 1 µs needs six digits.
TEST(Rfc3339, WritesOffsetAndShortestExactFraction) {
  const std::int64_t base = 1735787045;  // 2025-01-02T03:04:05Z
  struct Case {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-01-02T03:04:05+00:00"},
      {120'000'000, "2025-01-02T03:04:05.120+00:00"},
      {1'000'000, "2025-01-02T03:04:05.001+00:00"},
      {123'456'000, "2025-01-02T03:04:05.123456+00:00"},
      {1'000, "2025-01-02T03:04:05.000001+00:00"},
      {123'456'789, "2025-01-02T03:04:05.123456789+00:00"},
      {1, "2025-01-02T03:04:05.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(at(base, c.nanos)), c.text);
  EXPECT_EQ(format_rfc3339(at(0, 0)), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339(at(951782400, 0)), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339(at(-1, 500'000'000)), "1969-12-31T23:59:59.500+00:00");
}

// This holds with fractions of different lengths because '+' sorts before '.' and before the
// digits, so a whole second comes ahead of any fraction of it.
TEST(Rfc3339, TextOrderIsTimeOrder) {
  // The queue orders entries by the text of created_at.
  const SysTime times[] = {at(100, 0), at(100, 1), at(100, 1'000), at(100, 120'000'000), at(100, 999'999'999),
                           at(101, 0)};
  for (std::size_t i = 0; i + 1 < std::size(times); ++i) {
    EXPECT_LT(format_rfc3339(times[i]), format_rfc3339(times[i + 1])) << i;
  }
}

TEST(Rfc3339, NowIsWrittenInTheOneForm) {
  const std::string now = now_rfc3339();
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  auto back = parse_rfc3339(now);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(format_rfc3339(*back), now);
}

// An offset is subtracted to reach UTC, which can change the day: 22:34:05-04:30 on the 1st is
// 03:04:05 on the 2nd. Digits past the ninth are cut, not rounded. An offset is required and needs
// its colon, and trailing characters are refused.
TEST(Rfc3339, ReadsOffsetsFractionsAndRejectsGarbage) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: rejected
  } cases[] = {
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05+00:00"},
      {"2025-01-02t03:04:05z", "2025-01-02T03:04:05+00:00"},
      {"2025-01-02 03:04:05+00:00", "2025-01-02T03:04:05+00:00"},
      {"2025-01-02T05:04:05+02:00", "2025-01-02T03:04:05+00:00"},
      {"2025-01-01T22:34:05-04:30", "2025-01-02T03:04:05+00:00"},
      {"2025-01-02T03:04:05.5Z", "2025-01-02T03:04:05.500+00:00"},
      {"2025-01-02T03:04:05.1234567891Z", "2025-01-02T03:04:05.123456789+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {"2025-02-29T00:00:00Z", nullptr},
      {"2025-13-01T00:00:00Z", nullptr},
      {"2025-01-02T03:04:05", nullptr},
      {"2025-01-02T03:04:05.Z", nullptr},
      {"2025-01-02T03:04:05+0200", nullptr},
      {"2025-01-02T03:04:05Z ", nullptr},
      {"Thu, 02 Jan 2025 03:04:05 GMT", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    if (c.utc) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(format_rfc3339(*r), c.utc) << c.text;
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
    }
  }
}

// Outside the span of a nanosecond instant a time reads as the nearest end
// of it: later than every representable item, or earlier.
TEST(Rfc3339, TimesOutsideTheSpanReadAsItsEnds) {
  // These two texts are the exact ends, so they must parse without clamping; the loops below go
  // beyond them.
  const SysTime latest = *parse_rfc3339("2262-04-11T23:47:16.854775807Z");
  const SysTime earliest = *parse_rfc3339("1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(latest, SysTime::max());
  EXPECT_EQ(earliest, SysTime::min());
  const SysTime item = *parse_rfc3339("2024-05-01T10:30:00+00:00");
  for (const char* text : {"2300-01-01T00:00:00Z", "2262-04-12T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.ok()) << text;
    EXPECT_EQ(*t, SysTime::max()) << text;
    EXPECT_GT(*t, item) << text;
  }
  // The middle text falls in the same second as the earliest instant but about 0.145 s before it,
  // so a range check on whole seconds alone would miss it.
  for (const char* text : {"1600-01-01T00:00:00Z", "1677-09-21T00:12:43Z", "0000-01-01T00:00:00Z"}) {
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.ok()) << text;
    EXPECT_EQ(*t, SysTime::min()) << text;
    EXPECT_LT(*t, item) << text;
  }
}

}  // namespace
}  // namespace kolvex
