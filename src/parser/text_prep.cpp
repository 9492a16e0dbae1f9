#include "parser/text_prep.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/text.hpp"

namespace kolvex::parser {
namespace {

struct Entity {
  const char* name;
  std::uint32_t code;
};
constexpr Entity kHtmlEntities[] = {
#include "parser/html_entities.inc"
};

constexpr std::string_view kReplacement = kReplacementCharacter;

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  std::uint32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The encoding label of an XML declaration at the start of `s`, if any.
std::string declared_encoding(std::string_view s) {
  if (s.substr(0, 5) != "<?xml") return {};
  const std::size_t end = s.find("?>");
  std::string_view decl = s.substr(0, std::min(end, std::size_t{1024}));
  std::size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = decl.find_first_of("\"'", pos);
  if (pos == std::string_view::npos) return {};
  const std::size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  std::string_view label = decl.substr(pos + 1, close - pos - 1);
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return lower_ascii(label);
}

bool is_utf8_label(const std::string& label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Converter name for a label; windows-1252 stands in for its subsets, as
// browsers do, because Latin-1 declared over cp1252 bytes is common.
std::string converter_name(const std::string& label) {
  static const char* const cp1252_labels[] = {"iso-8859-1", "iso8859-1", "latin1",   "l1",      "iso_8859-1",
                                              "us-ascii",   "ascii",     "cp1252",   "cp819",   "ibm819",
                                              "iso-ir-100", "x-cp1252",  "windows-1252"};
  for (const char* l : cp1252_labels)
    if (label == l) return "windows-1252";
  return label;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts with ICU, substituting U+FFFD; empty optional when the converter
// does not exist.
bool convert_with_icu(const char* name, std::string_view bytes, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &status));
  if (U_FAILURE(status)) return false;
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    wide.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  wide.resize(static_cast<std::size_t>(n));
  std::string utf8(wide.size() * 3 + 1, '\0');
  int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &len, wide.data(),
                     static_cast<int32_t>(wide.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  utf8.resize(static_cast<std::size_t>(len));
  out.clear();
  out.reserve(utf8.size());
  append_valid_utf8(out, utf8);  // NUL from the source becomes U+FFFD as well
  return true;
}

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Copies the reference that starts with "&" at `i` (repaired) and returns the
// index after it.
std::size_t copy_reference(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    std::uint64_t value = 0;
    std::size_t start = j;
    while (j < s.size() && j - start < 10) {
      const char c = s[j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
      ++j;
    }
    if (j > start && j < s.size() && s[j] == ';') {
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) out += kReplacement;
      else append_code_point(out, static_cast<std::uint32_t>(value));
      return j + 1;
    }
    out += "&amp;";
    return i + 1;
  }
  while (j < s.size() && j - i <= 32 &&
         ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= '0' && s[j] <= '9')))
    ++j;
  if (j == i + 1 || j >= s.size() || s[j] != ';') {
    out += "&amp;";
    return i + 1;
  }
  const std::string_view name = s.substr(i + 1, j - i - 1);
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
    out.append(s.substr(i, j + 1 - i));
    return j + 1;
  }
  const auto* end = std::end(kHtmlEntities);
  const auto* hit = std::lower_bound(std::begin(kHtmlEntities), end, name,
                                     [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (hit != end && std::string_view(hit->name) == name) {
    append_code_point(out, hit->code);
  } else {
    out += "&amp;";  // unknown: keep the reference as literal text
    out.append(name);
    out += ';';
  }
  return j + 1;
}

// Copies one character of text at `i`; returns the index after it.
std::size_t copy_char(std::string_view s, std::size_t i, std::string& out) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 0) {
    out += kReplacement;
    return i + 1;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return i + 1;
  }
  const std::size_t n = utf8_sequence(s, i);
  if (n == 0) {
    out += kReplacement;
    return i + 1;
  }
  out.append(s.substr(i, n));
  return i + n;
}

// Copies s[i..] through `terminator` unchanged (or to the end).
std::size_t copy_through(std::string_view s, std::size_t i, std::string_view terminator, std::string& out) {
  std::size_t end = s.find(terminator, i);
  end = end == std::string_view::npos ? s.size() : end + terminator.size();
  out.append(s.substr(i, end - i));
  return end;
}

std::size_t copy_doctype(std::string_view s, std::size_t i, std::string& out) {
  int depth = 0;
  std::size_t j = i;
  for (; j < s.size(); ++j) {
    if (s[j] == '[') ++depth;
    else if (s[j] == ']') --depth;
    else if (s[j] == '>' && depth <= 0) {
      ++j;
      break;
    }
  }
  out.append(s.substr(i, j - i));
  return j;
}

// Copies a start or end tag, repairing references in attribute values.
std::size_t copy_tag(std::string_view s, std::size_t i, std::string& out) {
  char quote = 0;
  std::size_t j = i;
  while (j < s.size()) {
    const char c = s[j];
    if (quote) {
      if (c == quote) {
        quote = 0;
        out += c;
        ++j;
      } else if (c == '&') {
        j = copy_reference(s, j, out);
      } else if (c == '<') {
        out += "&lt;";
        ++j;
      } else {
        j = copy_char(s, j, out);
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
      ++j;
      continue;
    }
    if (c == '=' && j + 1 < s.size() && s[j + 1] != '"' && s[j + 1] != '\'' && s[j + 1] != ' ') {
      // An unquoted value (HTML habit) gets quotes.
      out += "=\"";
      ++j;
      while (j < s.size() && s[j] != ' ' && s[j] != '>' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n' &&
             !(s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>')) {
        if (s[j] == '&') j = copy_reference(s, j, out);
        else if (s[j] == '"') out += "&quot;", ++j;
        else if (s[j] == '<') out += "&lt;", ++j;
        else j = copy_char(s, j, out);
      }
      out += '"';
      continue;
    }
    if (c == '>') {
      out += c;
      return j + 1;
    }
    j = copy_char(s, j, out);
  }
  // Cut short inside an attribute value: end the value. Left open, the XML
  // parser fails inside it and keeps a half-unescaped value, characters split
  // included. The tag stays unfinished, so the document still fails there.
  if (quote) out += quote;
  return j;
}

struct OpenElement {
  std::string_view name;
  bool has_children = false;
};

// Same first letter and a length within two: a typing slip, not another tag.
bool misspelt(std::string_view open, std::string_view close) {
  if (open.empty() || close.empty()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(open[0]) != lower(close[0])) return false;
  const std::size_t a = open.size(), b = close.size();
  return (a > b ? a - b : b - a) <= 2;
}

std::string_view tag_name(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && s[end] != '>' && s[end] != '/' && s[end] != ' ' && s[end] != '\t' && s[end] != '\r' &&
         s[end] != '\n')
    ++end;
  return s.substr(i, end - i);
}

// An end tag that closes an element left open (raw HTML such as <br> in a
// description) closes the elements inside it first; one that closes nothing
// is dropped. Either way no text is lost, where the parser would stop.
std::size_t balance_end_tag(std::string_view s, std::size_t i, std::string& out, std::vector<OpenElement>& open) {
  const std::string_view name = tag_name(s, i + 2);
  auto match = std::find_if(open.rbegin(), open.rend(), [&](const OpenElement& e) { return e.name == name; });
  if (match == open.rend()) {
    const std::size_t close = s.find('>', i);
    const std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
    if (!open.empty() && !open.back().has_children && misspelt(open.back().name, name)) {
      // "<language>en</langauge>": the leaf's own end tag, misspelt.
      out += "</";
      out += open.back().name;
      out += '>';
      open.pop_back();
    } else {
      // Closes nothing: keep it as text.
      out += "&lt;";
      out.append(s.substr(i + 1, end - i - 1));
    }
    return end;
  }
  while (open.back().name != name) {
    out += "</";
    out += open.back().name;
    out += '>';
    open.pop_back();
  }
  open.pop_back();
  return copy_tag(s, i, out);
}

}  // namespace

void append_valid_utf8(std::string& out, std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    // Fast path over plain ASCII runs.
    std::size_t run = i;
    while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80 && in[run] != 0) ++run;
    out.append(in.substr(i, run - i));
    i = run;
    if (i < in.size()) i = copy_char(in, i, out);
  }
}

std::string decode_feed_bytes(std::string_view bytes) {
  std::string out;
  const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  const char* utf16 = nullptr;
  if (starts("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (starts(std::string_view("\xFF\xFE\x00\x00", 4))) {
    bytes.remove_prefix(4);
    utf16 = "UTF-32LE";
  } else if (starts("\xFF\xFE")) {
    bytes.remove_prefix(2);
    utf16 = "UTF-16LE";
  } else if (starts("\xFE\xFF")) {
    bytes.remove_prefix(2);
    utf16 = "UTF-16BE";
  } else if (starts(std::string_view("<\0?\0", 4))) {
    utf16 = "UTF-16LE";
  } else if (starts(std::string_view("\0<\0?", 4))) {
    utf16 = "UTF-16BE";
  } else {
    std::string_view head = bytes;
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
      head.remove_prefix(1);
    const std::string label = declared_encoding(head);
    if (!is_utf8_label(label) && label != "utf-16" &&
        convert_with_icu(converter_name(label).c_str(), bytes, out))
      return out;
  }
  if (utf16 && convert_with_icu(utf16, bytes, out)) return out;
  out.reserve(bytes.size());
  append_valid_utf8(out, bytes);
  return out;
}

std::string repair_xml(std::string_view s) {
  std::vector<OpenElement> open;  // elements not yet closed, outermost first
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain text runs need no attention.
    std::size_t run = i;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c == '<' || c == '&' || c == 0 || c >= 0x80) break;
      ++run;
    }
    out.append(s.substr(i, run - i));
    i = run;
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == '&') {
      i = copy_reference(s, i, out);
    } else if (c == '<') {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with("<!--")) i = copy_through(s, i, "-->", out);
      else if (rest.starts_with("<![CDATA[")) i = copy_through(s, i, "]]>", out);
      else if (rest.starts_with("<!")) i = copy_doctype(s, i, out);
      else if (rest.starts_with("<?")) i = copy_through(s, i, "?>", out);
      else if (rest.size() > 1 && rest[1] == '/')
        i = balance_end_tag(s, i, out, open);
      else if (rest.size() > 1 && is_name_start(static_cast<unsigned char>(rest[1]))) {
        const std::string_view name = tag_name(s, i + 1);
        i = copy_tag(s, i, out);
        if (!open.empty()) open.back().has_children = true;
        if (out.back() == '>' && out[out.size() - 2] != '/') open.push_back({name, false});
      } else {
        out += "&lt;";
        ++i;
      }
    } else {
      i = copy_char(s, i, out);
    }
  }
  // A document cut short keeps what it had.
  while (!open.empty()) {
    out += "</";
    out += open.back().name;
    out += '>';
    open.pop_back();
  }
  return out;
}

}  // namespace kolvex::parser
