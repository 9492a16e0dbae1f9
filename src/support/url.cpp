/*
 * Parses, resolves and prints URLs the way browsers do, as a state machine over the bytes of the
 * input. The text is first stripped and repaired, then read one position at a time; a state may
 * hand the same position on to the next state. Hosts take a path of their own: brackets lead to
 * the IPv6 parser, other hosts of special schemes go through percent-decoding and IDNA and, if
 * they end in a number, the IPv4 parser. Parts are stored already percent-encoded, so printing
 * only joins them.
 */
#include "support/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "support/text.hpp"

namespace kolvex {

namespace {

// Lies outside 0 to 255, so no input byte can be taken for the end.
constexpr int kEof = -1;

// "file" is special too but has no default port, so it gets none here.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets; every byte outside 0x20..0x7E is always encoded.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through unchanged: "%41" stays
// "%41" and is not turned into "%2541".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    append_percent_byte(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

}  // namespace

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it stays as it is. The result can be any bytes, not just valid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii_hex_digit(s[i + 1]) && ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

// Control bytes other than these pass this test; in an opaque host they are then percent-encoded,
// so 0x01 becomes "%01".
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding, so a '%' found here was either malformed or escaped twice, and the host
// is refused.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 ---------------------------------------------------------------

// A part of a dotted address: decimal, 0x-hex or 0-octal. Absent when it is
// not a number; values are capped just above 32 bits.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and counts as 0. A lone "0" takes neither prefix branch and is
  // read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && ascii_hex_digit(c))
      d = hex_digit_value(c);
    else if (ascii_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    value = value * radix + d;
    // Keeps long digit strings from overflowing. The cap is above every limit parse_ipv4() tests
    // against, so a capped value is always refused there.
    if (value > (1ull << 33)) value = (1ull << 33);
  }
  return value;
}

// The labels between dots, empty ones included; never none.
std::vector<std::string_view> split_at_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address, looking at the last label only and ignoring one
// final dot. "a.1" therefore counts as an address and then fails to parse, rather than passing as
// a name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), ascii_hex_digit);
  return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last number fills all the bytes the earlier ones leave. In "1.2.3" it may use 16 bits, so
  // the limit is 65536 and the address becomes 1.2.0.3.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// --- IPv6 ---------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  // `piece` is the index of the next 16-bit group to fill, and `compress` the index just after the
  // "::", or -1 while none was seen.
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  const auto bad = [] { return fail("invalid IPv6 address"); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad();
    p += 2;
    // The "::" takes up one group, which stays zero, so it stands for at least one. The same holds
    // for a "::" further in.
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return bad();
    if (c(p) == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && ascii_hex_digit(c(p))) {
      value = value * 16 + hex_digit_value(c(p));
      ++p;
      ++length;
    }
    // The digits just read were the start of a dotted IPv4 tail, so they are read again as
    // decimal. The tail fills two groups, hence at most 6 before it.
    if (c(p) == '.') {
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad();
        }
        if (!ascii_digit(c(p))) return bad();
        while (ascii_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return bad();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        // Two decimal numbers share one group: 1 and then 2 give 0x0102.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails.
      if (c(p) == kEof) return bad();
    } else if (c(p) != kEof) {
      return bad();
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the groups read after "::" to the end. For "::1", piece is 2 and compress 1, so one swap
  // puts the 1 from a[1] into a[7] and the zeros fill the gap.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero group is never shortened, and the strict comparison keeps
  // the first of two equal runs.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // A group before the run has already written its own colon, so only a run at the very start
      // needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Hosts --------------------------------------------------------------

// The longest name DNS can carry, without its final dot.
constexpr std::size_t kMaxDomainBytes = 253;

Result<std::string> domain_to_ascii(const std::string& domain) {
  // Refused before IDNA, whose work grows with the square of the labels: such
  // a host can never be looked up anyway.
  const std::size_t length = domain.ends_with('.') ? domain.size() - 1 : domain.size();
  if (length > kMaxDomainBytes) return fail("host is longer than 253 bytes");
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (!idna) return fail("international domain names are unavailable");
  // Only a first guess at the size. If it is too small, ICU reports the length it needs and the
  // conversion runs a second time.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(n);
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports failures in two places: `status` for the call itself and info.errors for what is
  // wrong with the name. Both have to be looked at.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail("invalid international domain name");
  out.resize(n);
  if (out.empty()) return fail("empty host");
  return out;
}

// `is_opaque` is set for schemes that are not special: their hosts are only checked and encoded,
// with no decoding, IDNA or IPv4 reading. Brackets mean IPv6 in either case.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (unsigned char c : input)
      if (is_forbidden_host_char(c)) return fail("invalid host character");
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before IDNA so that an escaped name equals the plain one, and the repair is
  // needed because decoded bytes need not be valid UTF-8.
  std::string domain = repair_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked on the result, not the input, because IDNA mapping can itself produce ASCII characters
  // that are forbidden.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_char(c)) return fail("invalid domain character");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Paths --------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
// Escaped dots count as dots, since the path keeps its escapes and "%2e%2e" would otherwise
// survive as an ordinary segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
// The two characters must end the text or be followed by a delimiter: "C:/x" matches, "C:x" does
// not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops the last segment, or does nothing on an empty path, so ".." cannot climb above the root. A
// file path that is just "C:" keeps its drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// What the parser expects at the current position. SchemeStart is the first; the parse succeeds in
// whichever state handles the end of input without asking to read it again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

std::string prepare(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out += raw[i];
  return repair_utf8(out);
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, the segments "" and "x" would print as "//x" and read back with x as the
    // host. "/." in front prevents that.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Reads `raw` as an absolute URL or, with a base, as a reference relative to it. `base` may be
// null; then text without a scheme fails. The first error ends the parse, and no partial URL is
// returned.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  const std::string input = prepare(raw);
  const std::size_t n = input.size();
  Url url;
  State state = State::SchemeStart;
  // Holds the bytes of the part being read. Most states empty it before moving on; where one does
  // not, the next state relies on its contents.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::size_t pointer = 0;  // advanced at the end of each round; "pointer -= 1" is written as `again`

  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };
  auto remaining_starts = [&](char ch) { return pointer + 1 < n && input[pointer + 1] == ch; };
  // A backslash counts as a slash in special schemes only, so url.scheme must be set before this
  // is called.
  auto ends_authority = [&](int ch) {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (url.special() && ch == '\\');
  };
  // With the base's path and query taken over: the input's own query or
  // fragment starts here, or a path relative to the base's, whose path
  // `trim_path` shortens first. Answers whether `ch` is read again.
  auto after_base = [&](int ch, const auto& trim_path) {
    // An empty value is not the same as none: "a?" prints its question mark again, while a reset
    // query prints nothing. A fragment alone keeps the base's query.
    if (ch == '?') {
      url.query = "";
      state = State::Query;
    } else if (ch == '#') {
      url.fragment = "";
      state = State::Fragment;
    } else if (ch != kEof) {
      url.query.reset();
      trim_path();
      state = State::Path;
      return true;
    }
    return false;
  };

  // The end of input is a round of its own, so that each state can store what it has buffered. A
  // state that sets `again` there gets the next one to run on the end too.
  for (;; ++pointer) {
    const int c = at(pointer);
    bool again = false;  // reprocess the same position in the new state
    switch (state) {
      case State::SchemeStart:
        if (ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          again = true;
        }
        break;

      case State::Scheme:
        if (c != kEof && (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          // "file" has to be tested first, as it is special as well and would otherwise be treated
          // like http.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          // What was read is no scheme after all, as in "a/b". The text is read again from its
          // start as a relative reference; stepping back from 0 wraps around and the loop's
          // increment restores 0.
          buffer.clear();
          url.scheme.clear();
          state = State::NoScheme;
          pointer = 0;
          again = true;
        }
        break;

      case State::NoScheme:
        // A base such as "mailto:x" has no segments to resolve against, so only a fragment can be
        // added to it.
        if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a base");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          again = true;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          again = true;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          again = true;
        }
        break;

      case State::Relative:
        // Set first, as url.special() in the test below depends on it.
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // The base's last segment goes before the new path is added: "x" against "/a/b" gives
          // "/a/x".
          again = after_base(c, [&] { shorten_path(url); });
        }
        break;

      // One slash was read. A second starts a new authority; otherwise the base's authority is
      // kept while its path and query are dropped.
      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          again = true;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts('/'))
          ++pointer;
        else
          again = true;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          again = true;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials: "a@b@c" has the user "a%40b"
          // and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name and password; later ones are encoded into the
            // password as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer.empty()) return fail("host missing after credentials");
          // No further '@' came, so the buffered bytes were the host and port. The position moves
          // back to their start: for "u@h:8/" it goes from the slash to the h.
          pointer -= buffer.size();
          buffer.clear();
          state = State::Host;
          again = true;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("host missing");
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::move(host).take_error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (ends_authority(c)) {
          if (url.special() && buffer.empty()) return fail("host missing");
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::move(host).take_error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
          again = true;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            // The cap keeps any number of digits from overflowing and still lies above 65535, so
            // it is refused on the next line.
            for (char d : buffer) port = std::min(port * 10 + (d - '0'), 100000ul);
            if (port > 65535) return fail("invalid port number");
            if (default_port(url.scheme) == static_cast<int>(port))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          again = true;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          again = after_base(c, [&] {
            if (!starts_with_drive_letter(std::string_view(input).substr(pointer)))
              shorten_path(url);
            else
              url.path.clear();
          });
        } else {
          state = State::Path;
          again = true;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(std::string_view(input).substr(pointer)) && !base->path.empty() &&
                is_normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          again = true;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          again = true;
          if (is_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::move(host).take_error();
            // "localhost" and no host mean the same in file URLs, so both are stored as empty.
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') again = true;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') again = true;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          // A dot segment at the end leaves an empty segment for the trailing slash: "/a/b/.."
          // gives "/a/" and "/a/." gives "/a/". Before another slash it leaves nothing.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment can be a drive, and it is stored with a colon, the form
            // shorten_path() looks for.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // No segments or dots are interpreted here, and a space stays a space: "mailto:a b" is
          // kept as it is.
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        break;

      case State::Query:
        // Encoded in one go at the end of the query. Special schemes also encode the apostrophe.
        if (c == '#' || c == kEof) {
          *url.query += encode(buffer, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    if (again) {
      --pointer;  // the loop's ++ brings the new state back to this position
      continue;
    }
    if (c == kEof) break;
  }
  return url;
}

// Fails if either text does, and the base is parsed first, so it must be an absolute URL even when
// the reference is one too.
Result<std::string> resolve_url(std::string_view reference, std::string_view base) {
  auto b = parse_url(base);
  if (!b) return std::move(b).take_error();
  auto r = parse_url(reference, &*b);
  if (!r) return std::move(r).take_error();
  return r->href();
}

// Copies just the scheme, host, port and path into a new Url, so user name, password, query and
// fragment do not appear. Text that does not parse, or has no host such as "mailto:x", is replaced
// as a whole and never echoed.
std::string redact_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->host) return "<invalid URL>";
  Url shown;
  shown.scheme = url->scheme;
  shown.host = url->host;
  shown.port = url->port;
  shown.path = url->path;
  return shown.href();
}

}  // namespace kolvex
