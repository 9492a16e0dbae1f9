/*
 * Lower-cases text, classifies characters and decodes single code points through ICU, keeping no
 * state between calls. Lower-casing takes a detour through UTF-16, because ICU's string mapping
 * works on that form.
 */
#include "parser/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "support/text.hpp"

namespace kolvex::parser {

// Pure ASCII skips ICU altogether. If any ICU step fails, the text comes back unchanged instead of
// an error.
std::string full_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  // UTF-16 never needs more units than UTF-8 has bytes: a four-byte character becomes two units.
  // The extra one leaves room for the terminator.
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can grow a string (U+0130 becomes two code points).
  std::vector<UChar> lowered(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t lowered_len =
      u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for two units.
  std::string out(static_cast<std::size_t>(lowered_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  // ICU calls do nothing when handed a failed status, so each step starts from a fresh one.
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

bool is_white_space(std::uint32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(std::uint32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c;
  // U8_NEXT reads a byte before checking the end, so `i` must be less than text.size().
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(text.data(), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : static_cast<std::uint32_t>(c);
}

}  // namespace kolvex::parser
