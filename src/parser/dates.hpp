// The lenient reader of the dates found in feeds. Item dates are written, and
// anchors read, by support/time.
#pragma once

#include <optional>
#include <string_view>

#include "support/time.hpp"

namespace kolvex::parser {

using Instant = SysTime;

// Reads the date forms found in real feeds: RFC 3339 / W3CDTF (partial dates
// are midnight UTC; no zone means UTC) and RFC 2822 with its usual deviations
// (any weekday, 2-digit years, missing seconds, zone names). Absent when the
// text is no date or lies outside the years 1678-2261 in UTC (the span of
// a nanosecond instant).
std::optional<Instant> parse_feed_date(std::string_view text);

}  // namespace kolvex::parser
