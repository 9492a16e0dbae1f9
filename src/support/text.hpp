// Byte-level text helpers for values read from the store or the network.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kolvex {

// Valid UTF-8 unchanged; each maximal invalid subsequence becomes U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::string repair_utf8(std::string_view bytes);

// Appends the UTF-8 form of the scalar value `cp` (no check that it is one).
void append_utf8(std::string& out, char32_t cp);

// Standard base64 alphabet with "=" padding (RFC 4648, section 4).
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
