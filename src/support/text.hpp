// Byte-level text helpers for values read from the store or the network.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kolvex {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whitespace as HTTP headers and HTML attributes know it: space, tab, LF, FF, CR.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";

// ASCII classes of a byte, no locale; -1 (an end marker) is in none.
constexpr bool ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_hex_digit(int c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hex digit; -1 for any other byte.
constexpr int hex_digit_value(int c) {
  if (ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A-Z to a-z; every other byte unchanged (no locale, UTF-8 safe).
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Equal but for the case of A-Z.
bool ascii_iequals(std::string_view a, std::string_view b);

// `s` without leading and trailing bytes of `whitespace`.
std::string_view trim_ascii(std::string_view s, std::string_view whitespace = kAsciiWhitespace);

// Two hex digits per byte, lower case ("0a1b").
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Appends "%XY" (upper case) for one byte.
void append_percent_byte(std::string& out, unsigned char byte);
// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XY: one path
// segment or query value.
std::string percent_encode_unreserved(std::string_view text);

// Valid UTF-8 unchanged; each maximal invalid subsequence becomes U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::string repair_utf8(std::string_view bytes);

// Appends the UTF-8 form of the scalar value `cp` (no check that it is one).
void append_utf8(std::string& out, char32_t cp);

// Standard base64 alphabet with "=" padding (RFC 4648, section 4).
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
