// UTC timestamps as RFC 3339 text. Every time the core writes uses one form:
// "+00:00" as the offset and a fraction only when it is non-zero, as 3, 6 or
// 9 digits (the shortest that holds the value exactly). With one form for all
// writers, text order equals time order.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kolvex {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2025-01-02T03:04:05.120+00:00" for the given instant.
std::string format_rfc3339(SysTime t);

// The current time in the form above.
std::string now_rfc3339();

// Reads RFC 3339 text: "T" or "t" or a space between date and time, any
// number of fraction digits (kept to the nanosecond), "Z"/"z" or a numeric
// offset. Fails with a short English text on anything else. A time before
// 1677-09-21 or after 2262-04-11 (outside a 64-bit nanosecond instant) reads
// as the earliest or latest instant there is.
Result<SysTime> parse_rfc3339(std::string_view text);

}  // namespace kolvex
