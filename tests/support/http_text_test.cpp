/*
 * Checks three text helpers for HTTP replies: finding the charset in a Content-Type value, turning
 * a body into UTF-8, and wording a status code. The first two run over tables of input and
 * expected result; a mismatch prints the row's input and lets the later rows run.
 */
#include "support/http_text.hpp"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

TEST(HttpText, CharsetOfContentType) {
  struct Case {
    const char* type;
    std::optional<std::string> charset;
  };
  // The parameter name matches in any letter case, quotes and outer spaces are dropped from the
  // value, and an empty value counts as no charset.
  const Case cases[] = {
      {"text/html; charset=UTF-8", "UTF-8"},
      {"text/html;charset=\"iso-8859-1\"", "iso-8859-1"},
      {"text/html; foo=bar; CHARSET = windows-1251 ", "windows-1251"},
      {"text/html", std::nullopt},
      {"text/html; charset=", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(charset_of(c.type), c.charset) << c.type;
}

TEST(HttpText, DecodesByLabelAndByteOrderMark) {
  struct Case {
    std::string bytes;
    std::optional<std::string> label;
    std::string text;
  };
  // A byte order mark outranks the label, and a missing or unknown label means UTF-8. Literals are
  // split as in "a\xA0" "b" because the hex escape would take the b as another digit. In the last
  // row 2 mark bytes and 8191 two-byte units put the surrogate pair at byte 16384.
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"\x93quoted\x94", "latin1", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},  // browsers read latin1 as windows-1252
      {"\xCF\xF0\xE8", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"caf\xC3\xA9 \xFF", std::nullopt, "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"caf\xC3\xA9", "no-such-charset", "caf\xC3\xA9"},
      {"\xEF\xBB\xBFhi", "iso-8859-1", "hi"},
      {std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "utf-8", "hi"},
      // Every undecodable byte is U+FFFD, never the charset's own substitute.
      {"\x93\xFA" "a\xA0" "b\x85\x40", "shift_jis", "\xE6\x97\xA5" "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"a\xA0" "b", "Shift_JIS ", "a\xEF\xBF\xBD" "b"},
      {"x\xFF" "y", "euc-jp", "x\xEF\xBF\xBD" "y"},
      {"x\x81" "y", "windows-1251", "x\xD0\x83" "y"},
      // A character split between two slices of the conversion.
      {std::string(8191, 'a') + "\xF0\x9F\x98\x80", "utf-8", std::string(8191, 'a') + "\xF0\x9F\x98\x80"},
      {"\xFF\xFE" + std::string(8191 * 2, '\0').replace(0, 1, "a") + std::string("\x3D\xD8\x00\xDE", 4), std::nullopt,
       "a" + std::string(8190, '\0') + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.bytes;
}

TEST(HttpText, StatusTexts) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  // A code without a phrase comes back as the bare number.
  EXPECT_EQ(http_status_text(599), "599");
}

}  // namespace
}  // namespace kolvex
