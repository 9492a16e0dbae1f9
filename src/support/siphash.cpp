/*
 * Hashes a text in little-endian blocks of 8 bytes and prints the result as hex. Each block goes
 * through one mixing round, the last block also carries the length, and three more rounds finish
 * the hash. Stored ids depend on every constant, shift and step order here.
 */
#include "support/siphash.hpp"

#include <string>

namespace kolvex {
namespace {

// Needs b from 1 to 63; with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  // Keys k0 = k1 = 0, so v0..v3 are the bare initialisation constants.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13_text(std::string_view text) {
  State s;
  const std::size_t len = text.size() + 1;  // the trailing 0xFF
  auto byte_at = [&](std::size_t i) -> std::uint64_t {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0xFFu;
  };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
    s.compress(m);
  }
  // The top byte holds the length modulo 256, the lower seven the leftover bytes. For "ab" len is
  // 3 and the block is 0x0300000000FF6261. A text of 7 bytes fills a whole block with its 0xFF,
  // leaving only the length here.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t k = 0; i + k < len; ++k) last |= byte_at(i + k) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

// Hex digits of `hash`, at least `width` of them.
std::string hex_digits(std::uint64_t hash, std::size_t width) {
  // Filled from the end: 0x2F puts 'f' in buf[15] and '2' in buf[14], and the result starts at buf
  // + 14. Sixteen digits hold any 64-bit value, so width must not exceed 16.
  char buf[16];
  std::size_t n = 0;
  do {
    buf[15 - n++] = "0123456789abcdef"[hash & 0xF];
    hash >>= 4;
  } while (hash != 0);
  while (n < width) buf[15 - n++] = '0';
  return std::string(buf + 16 - n, n);
}

}  // namespace

std::string hash_hex(std::uint64_t hash) { return hex_digits(hash, 1); }

std::string hash_hex16(std::uint64_t hash) { return hex_digits(hash, 16); }

}  // namespace kolvex
