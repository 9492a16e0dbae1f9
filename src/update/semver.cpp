/*
 * Turns version text into three numbers and a list of pre-release identifiers, prints them back,
 * and orders two such values. Parsing drops the build part, cuts off the pre-release, then
 * requires exactly three numeric fields. Comparison relies on what parsing enforces: numeric
 * identifiers carry no leading zeros, so they can be ordered as text.
 */
#include "update/semver.hpp"

#include <charconv>

namespace kolvex::update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

// Takes "0" but not "01". A value past 64 bits, such as 18446744073709551616, makes from_chars set
// ec, so overflow gives no result instead of a wrapped number.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and empty input gives one empty piece, so the
// callers' checks reject stray dots. The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numbers are not converted: 9 precedes 10 by length, and equal lengths compare digit by digit. A
// number ranks below a name, so rc.1 precedes rc.x.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so length orders
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; std::is_neq(c)) return c;
  if (auto c = minor <=> o.minor; std::is_neq(c)) return c;
  if (auto c = patch <=> o.patch; std::is_neq(c)) return c;
  // A pre-release precedes its release.
  if (prerelease.empty() || o.prerelease.empty()) return prerelease.empty() <=> o.prerelease.empty();
  for (std::size_t i = 0; i < prerelease.size() && i < o.prerelease.size(); ++i)
    if (auto c = compare_identifier(prerelease[i], o.prerelease[i]); std::is_neq(c)) return c;
  // The shared identifiers are all equal here, so the shorter list comes first: 1.0.0-rc precedes
  // 1.0.0-rc.1.
  return prerelease.size() <=> o.prerelease.size();
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part has to go first, since it may hold a '-' that the search below would take for a
  // pre-release, as in 1.2.3+a-b.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!is_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto a = parse_number(core[0]), b = parse_number(core[1]), c = parse_number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (!is_identifier(id) || (is_digits(id) && !parse_number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

}  // namespace kolvex::update
