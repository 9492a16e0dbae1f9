// The Unicode services the feed pipeline compares and cuts text with (ICU
// behind a narrow seam). Inputs are valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex::parser {

// Full lower-case mapping (root locale, Final_Sigma included): "İ" -> "i̇".
std::string full_lower(std::string_view text);

// The White_Space property (NBSP and U+3000 included, U+200B not).
bool is_white_space(std::uint32_t cp);

// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(std::uint32_t cp);

// Decodes the code point at `i` and advances `i`; U+FFFD for a bad byte.
std::uint32_t next_code_point(std::string_view text, std::size_t& i);

}  // namespace kolvex::parser
