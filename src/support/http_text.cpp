/*
 * Turns the bytes of an HTTP body into UTF-8 and words HTTP status codes. A caller takes the label
 * from a Content-Type value with charset_of() and passes it to decode_text(), which picks the
 * encoding from a byte order mark first, then from the label, and falls back to UTF-8. Other
 * encodings go through ICU in convert_to_utf8(), where bad input becomes U+FFFD rather than an
 * error. The status functions at the end share one table of phrases and differ in how they treat
 * codes without one.
 */
#include "support/http_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "support/text.hpp"

namespace kolvex {

namespace {

std::string_view trim(std::string_view s) { return trim_ascii(s); }

enum class Charset { Utf8, Utf16Le, Utf16Be, Other };

// Where browser labels and ICU's converter names part ways.
const char* icu_name_for(const std::string& label) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"ascii", "windows-1252"},        {"us-ascii", "windows-1252"},     {"iso-8859-1", "windows-1252"},
      {"iso8859-1", "windows-1252"},    {"iso_8859-1", "windows-1252"},   {"latin1", "windows-1252"},
      {"l1", "windows-1252"},           {"cp1252", "windows-1252"},       {"x-cp1252", "windows-1252"},
      {"cp819", "windows-1252"},        {"ibm819", "windows-1252"},       {"iso-ir-100", "windows-1252"},
      {"iso-8859-9", "windows-1254"},   {"latin5", "windows-1254"},       {"iso-8859-11", "windows-874"},
      {"tis-620", "windows-874"},       {"gb2312", "GBK"},                {"x-gbk", "GBK"},
      {"euc-kr", "windows-949"},        {"ks_c_5601-1987", "windows-949"}, {"shift_jis", "windows-31j"},
      {"sjis", "windows-31j"},          {"x-sjis", "windows-31j"},        {"ms_kanji", "windows-31j"},
      {"utf-16", "UTF-16LE"},
  };
  // Matches exactly, so the label must already be trimmed and in lower case, as decode_text()
  // does. "latin1" gives windows-1252; null means the label itself is tried as an ICU name.
  for (const auto& [from, to] : kMap)
    if (label == from) return to;
  return nullptr;
}

bool is_utf8_label(const std::string& label) {
  return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8" || label == "unicode11utf8" ||
         label == "unicode20utf8" || label == "x-unicode20utf8";
}

std::string convert_with_icu(std::string_view bytes, const char* name) {
  // Conversion gives nothing only when ICU cannot open or run the converter. The bytes are then
  // read as UTF-8, so the caller still gets text.
  if (auto text = convert_to_utf8(bytes, name)) return std::move(*text);
  return repair_utf8(bytes);
}

// Every undecodable sequence becomes U+FFFD. ICU's own substitution writes
// the charset's substitute character instead, U+001A for Shift_JIS and others.
void to_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                              UConverterCallbackReason reason, UErrorCode* error) {
  // The reasons up to UCNV_IRREGULAR report bad input; the later ones are life-cycle calls that
  // must not write any output.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  // Clearing the error below marks the sequence as handled; left set, it would stop the conversion
  // at the first bad byte.
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter, &status), ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  ucnv_setToUCallBack(conv.get(), to_replacement_character, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Converted a slice at a time, so a large body never exists as UTF-16 whole.
  std::string out;
  // A first guess, 1250 bytes for 1000 of input. Text that grows more, such as two-byte characters
  // that need three in UTF-8, makes the string reallocate.
  out.reserve(bytes.size() + bytes.size() / 4);
  UChar buffer[8192];
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  UChar pending_high = 0;  // a high surrogate whose partner is in the next slice
  for (;;) {
    UChar* target = buffer;
    // ICU does nothing when called with a failure status, so the overflow of the previous round
    // has to be cleared.
    status = U_ZERO_ERROR;
    // ICU advances source itself, so each round resumes where the last one stopped. A full buffer
    // is reported as U_BUFFER_OVERFLOW_ERROR, which here only means that another round is needed.
    ucnv_toUnicode(conv.get(), &target, buffer + std::size(buffer), &source, source_end, nullptr, true, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
    for (const UChar* u = buffer; u != target; ++u) {
      const UChar c = *u;
      if (pending_high) {
        const UChar high = pending_high;
        pending_high = 0;
        if (c >= 0xDC00 && c <= 0xDFFF) {
          // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (c - 0xDC00));
          continue;
        }
        // The high surrogate had no partner and is replaced. The current unit is not consumed by
        // that and is handled below like any other.
        append_utf8(out, 0xFFFD);
      }
      if (c >= 0xD800 && c <= 0xDBFF) pending_high = c;
      else if (c >= 0xDC00 && c <= 0xDFFF) append_utf8(out, 0xFFFD);
      else append_utf8(out, c);
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // Input that ends in a high surrogate has no next unit to reveal the missing partner.
  if (pending_high) append_utf8(out, 0xFFFD);
  return out;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  // Starts at the first semicolon, so the media type itself is never read as a parameter.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // The size test keeps a lone quote character from being taken as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      value = trim(value);
      // An empty charset is passed over, and a later charset parameter can still supply the value.
      // The case of the value is kept; decode_text() lowers it.
      if (!value.empty()) return std::string(value);
    }
    // next counts from the character after pos. In "a/b;x=1;charset=z" pos is 3 and next is 3, so
    // the search moves to 3 + 1 + 3 = 7, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::optional<std::string_view> label) {
  // A byte order mark overrides any label and is cut off, so it does not appear in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return repair_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return convert_with_icu(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return convert_with_icu(bytes.substr(2), "UTF-16BE");
  if (!label) return repair_utf8(bytes);
  std::string name = ascii_lower(trim(*label));
  if (name.empty() || is_utf8_label(name)) return repair_utf8(bytes);
  if (const char* mapped = icu_name_for(name)) return convert_with_icu(bytes, mapped);
  UErrorCode status = U_ZERO_ERROR;
  // Opened only to learn whether ICU knows the label; the conversion opens a converter of its own.
  UConverter* probe = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || !probe) return repair_utf8(bytes);  // unknown label: UTF-8
  ucnv_close(probe);
  return convert_with_icu(bytes, name.c_str());
}

// Gives an empty view for a code that is not listed, which http_status_text() relies on to put in
// the caller's substitute.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string http_status_text(long status, std::string_view unknown) {
  std::string out = std::to_string(status);
  std::string_view phrase = http_reason_phrase(status);
  // For a code outside the table, such as 299, an empty substitute leaves just "299" with no
  // trailing space.
  if (phrase.empty()) phrase = unknown;
  if (!phrase.empty()) out += " " + std::string(phrase);
  return out;
}

std::string rest_status_text(long status) {
  constexpr std::string_view kUnknown = "<unknown status code>";
  // These codes depart from the shared table on purpose of this format: 103 and 425 are worded as
  // unknown although the table has phrases for them, and 203 is written without its hyphen.
  if (status == 103 || status == 425) return std::to_string(status) + " " + std::string(kUnknown);
  if (status == 203) return "203 Non Authoritative Information";
  return http_status_text(status, kUnknown);
}

}  // namespace kolvex
