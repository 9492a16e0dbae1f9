/*
 * Pins the exact output of the hash, UTF-8 repair, base64 and compact JSON helpers. The tests
 * share no state and compare against literal values, so a change in a single output byte shows up.
 * Repair and JSON output meet in the last test, where an invalid byte in a string must come out as
 * U+FFFD.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/siphash.hpp"
#include "support/text.hpp"

namespace kolvex {
namespace {

TEST(SipHash, KnownIdsOverTextAndTerminator) {
  EXPECT_EQ(hash_hex(siphash13_text("abc")), "ef09e0f4895a251d");
  EXPECT_EQ(hash_hex(siphash13_text("")), "30406ea523c53def");
  EXPECT_EQ(hash_hex(siphash13_text("local-user")), "48477736b01d3ced");
  // Inputs that cross the 8-byte block boundary with the terminator.
  EXPECT_NE(siphash13_text("1234567"), siphash13_text("12345678"));
}

TEST(SipHash, HexForms) {
  EXPECT_EQ(hash_hex(0), "0");
  EXPECT_EQ(hash_hex(0xabcULL), "abc");
  EXPECT_EQ(hash_hex(UINT64_MAX), "ffffffffffffffff");
  // hash_hex16 pads to 16 digits, while hash_hex drops leading zeros.
  EXPECT_EQ(hash_hex16(0xabcULL), "0000000000000abc");
  EXPECT_EQ(hash_hex16(siphash13_text("abc")), "ef09e0f4895a251d");
}

// A truncated but so far valid prefix becomes one U+FFFD, whereas bytes that can't begin a valid
// sequence are replaced singly. F4 90 would lie above U+10FFFF, so its four bytes give four. The
// split literals stop a following letter from being read as part of the hex escape.
TEST(Utf8Repair, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
}

// FB FF BF splits into 62, 63, 62, 63, which covers both characters that differ from the URL
// alphabet.
TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::vector<std::uint8_t> in;
    const char* out;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xFB, 0xFF, 0xBF}, "+/+/"},
      {{0x00, 0x01, 0x02, 0x03}, "AAECAw=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

// Byte order puts 'Z' (5A) before '_' (5F) before 'b' (62), and the UTF-8 é (C3 A9) after all
// ASCII.
TEST(CanonicalJson, CompactWithKeysInByteOrder) {
  Json v = Json::parse(R"({"id":"x","b":{"z":1,"a":[true,null]},"created_at":"t","\u00e9":1,"Z":2,"_":3})");
  EXPECT_EQ(dump_compact(v), R"({"Z":2,"_":3,"b":{"a":[true,null],"z":1},"created_at":"t","id":"x","é":1})");
  Json s = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(dump_compact(s),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace kolvex
