// SipHash-1-3 with both keys zero: the hash behind feed item ids and the
// generated read-mark ids. The input is the text's UTF-8 bytes followed by one
// byte 0xFF, so the ids stay stable across runs and machines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

std::uint64_t siphash13_text(std::string_view text);

// Lower-case hexadecimal without leading zeros (1 to 16 digits): feed item ids.
std::string hash_hex(std::uint64_t hash);

// Lower-case hexadecimal, always 16 digits: generated read-mark ids.
std::string hash_hex16(std::uint64_t hash);

}  // namespace kolvex
