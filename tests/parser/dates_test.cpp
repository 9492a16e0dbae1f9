/*
 * Runs date strings as found in feeds through the lenient parser and compares the result,
 * converted to UTC, as RFC 3339 text.
 */
#include <gtest/gtest.h>

#include "parser/dates.hpp"

namespace kolvex::parser {
namespace {

TEST(FeedDates, LenientForms) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: no date
  };
  // Offsets are subtracted: 06:30 EDT is four hours behind and becomes 10:30. Two-digit years
  // split by century, 24 giving 2024 and 99 giving 1999. Hour 24 becomes 00:00 of the same day,
  // not the next. Missing parts take the first month or day, midnight and UTC, and a fraction of
  // .5 prints as .500.
  const Case cases[] = {
      {"Wed, 01 May 2024 10:30:00 +0000", "2024-05-01T10:30:00+00:00"},
      {"Wed, 01 May 2024 10:30:00 GMT", "2024-05-01T10:30:00+00:00"},
      {"Tue, 1 May 2024 12:30:00 +0200", "2024-05-01T10:30:00+00:00"},  // wrong weekday is ignored
      {"Thursday, 01 May 2024 06:30:00 EDT", "2024-05-01T10:30:00+00:00"},
      {"01 May 2024 10:30 UT", "2024-05-01T10:30:00+00:00"},
      {"Wed, 1 may 24 9:05:00 PST", "2024-05-01T17:05:00+00:00"},
      {"Wed, 01 May 99 10:30:00 +00:00", "1999-05-01T10:30:00+00:00"},
      {"Wed, 01 May 2024 24:00:00 +0000", "2024-05-01T00:00:00+00:00"},
      {"Wed, 01 May 2024 10:30:00 XYZ", "2024-05-01T10:30:00+00:00"},   // unknown zone: UTC
      {"Wed, 01 September 2024 10:30:00 CEST", "2024-09-01T08:30:00+00:00"},
      {"May 1, 2024 10:30 PM", "2024-05-01T22:30:00+00:00"},
      {"2024-05-01T10:30:00Z", "2024-05-01T10:30:00+00:00"},
      {"2024-05-01t10:30:00.5z", "2024-05-01T10:30:00.500+00:00"},
      {"2024-05-01 12:30:00+02:00", "2024-05-01T10:30:00+00:00"},
      {"2024-05-01T12:30:00+0200", "2024-05-01T10:30:00+00:00"},
      {"2024-05-01T10:30:00", "2024-05-01T10:30:00+00:00"},
      {"2024-05-01T10:30", "2024-05-01T10:30:00+00:00"},
      {"2024-05-01", "2024-05-01T00:00:00+00:00"},
      {"2024-05", "2024-05-01T00:00:00+00:00"},
      {"  2024  ", "2024-01-01T00:00:00+00:00"},
      {"1678-01-01T00:30:00+01:00", nullptr},  // before the representable span in UTC
      {"2261-12-31T23:30:00-01:00", nullptr},  // past it
      {"0001-01-01", nullptr},
      {"2024-02-30", nullptr},
      {"2024-13-01", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
      {"Wed, 32 May 2024 10:30:00 GMT", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_feed_date(c.text);
    // The span is checked after the shift to UTC: 1678-01-01T00:30 at +01:00 is 23:30 on the last
    // day of 1677, and 2261-12-31T23:30 at -01:00 falls in 2262, so both give no date.
    if (!c.utc) {
      EXPECT_FALSE(t.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
}

}  // namespace
}  // namespace kolvex::parser
