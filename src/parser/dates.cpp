/*
 * Reads the loosely written dates of feeds into UTC instants, giving nothing when the text makes
 * no valid date. parse_feed_date trims the text, tries parse_iso when it opens with four digits,
 * and falls back to parse_loose, which collects tokens first and settles day, month and year at
 * the end. Both fill a Fields record, and to_instant checks its ranges and applies the offset. The
 * small readers beneath them share a position that they move past what they have read.
 */
#include "parser/dates.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "support/text.hpp"

namespace kolvex::parser {
namespace {

using namespace std::chrono;

struct Fields {
  // The defaults complete a partial date: a bare 2024 becomes midnight UTC on 1 January.
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  int offset_minutes = 0;
};

std::optional<Instant> to_instant(const Fields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 || f.second > 60)
    return std::nullopt;
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                           day{static_cast<unsigned>(f.day)}};
  // The day's upper limit depends on month and year, so 30 February is caught here.
  if (!ymd.ok()) return std::nullopt;
  // A leap second is read as the last second of its minute.
  const int second = f.second == 60 ? 59 : f.second;
  // Offsets count minutes east of UTC and are subtracted: 10:00 at +60 is 09:00 UTC.
  const sys_seconds whole =
      sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(second) - minutes(f.offset_minutes);
  // Instants are held in nanoseconds, which span the years 1678 to 2261.
  static const sys_seconds lowest = sys_days(year{1678} / January / 1);
  static const sys_seconds highest = sys_days(year{2262} / January / 1);
  // The range is tested in whole seconds, before the step to nanoseconds that could overflow. The
  // upper bound is exclusive, so a fraction added to the last second of 2261 still fits.
  if (whole < lowest || whole >= highest) return std::nullopt;
  return Instant(whole) + nanoseconds(f.nanos);
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // pos and out change only when all n digits are there.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ascii_digit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  out = v;
  return true;
}

// ".123456789..." -> nanoseconds; digits past the ninth are dropped.
bool fraction(std::string_view s, std::size_t& pos, std::int64_t& nanos) {
  // A missing fraction is a success and leaves nanos alone; a separator with no digit after it
  // fails below.
  if (pos >= s.size() || (s[pos] != '.' && s[pos] != ',')) return true;
  ++pos;
  std::size_t start = pos;
  std::int64_t v = 0;
  int used = 0;
  while (pos < s.size() && ascii_digit(s[pos])) {
    if (used < 9) {
      v = v * 10 + (s[pos] - '0');
      ++used;
    }
    ++pos;
  }
  if (pos == start) return false;
  // Scales a short fraction to nanoseconds: .5 gives v = 5 with one digit used, and eight more
  // factors of ten make 500000000.
  for (; used < 9; ++used) v *= 10;
  nanos = v;
  return true;
}

// ±hh:mm, ±hhmm or ±hh; loosely also ±h ("GMT+2").
bool numeric_offset(std::string_view s, std::size_t& pos, int& minutes_out, bool require_colon) {
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int h = 0, m = 0;
  // One digit is taken as the hour only when no second digit follows: +2 is two hours, while +0530
  // reads 05 and then 30.
  const bool one_digit = !require_colon && pos < s.size() && ascii_digit(s[pos]) &&
                         (pos + 1 == s.size() || !ascii_digit(s[pos + 1]));
  if (!digits(s, pos, one_digit ? 1 : 2, h)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, m)) return false;
  } else if (require_colon) {
    return false;
  } else if (pos + 2 <= s.size() && ascii_digit(s[pos])) {
    if (!digits(s, pos, 2, m)) return false;
  }
  if (h > 23 || m > 59) return false;
  minutes_out = sign * (h * 60 + m);
  return true;
}

struct ZoneName {
  const char* name;
  int minutes;
};
// Minutes east of UTC. An abbreviation used in several regions has one reading here: CST is -360
// and IST 330.
constexpr std::array<ZoneName, 27> kZones = {{
    {"UT", 0},     {"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"EST", -300}, {"EDT", -240},  {"CST", -360},
    {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}, {"AKST", -540}, {"AKDT", -480},
    {"HST", -600}, {"WET", 0},    {"WEST", 60},  {"BST", 60},   {"CET", 60},   {"CEST", 120},  {"MET", 60},
    {"MEST", 120}, {"EET", 120},  {"EEST", 180}, {"IST", 330},  {"JST", 540},  {"AEST", 600},
}};

std::optional<int> zone_by_name(std::string_view name) {
  for (const auto& z : kZones)
    if (ascii_iequals(name, z.name)) return z.minutes;
  if (ascii_iequals(name, "AEDT")) return 660;
  if (ascii_iequals(name, "NZST")) return 720;
  if (ascii_iequals(name, "NZDT")) return 780;
  // Military single letters are too often misused to trust their offsets.
  if (name.size() == 1 && ascii_alpha(name[0])) return 0;
  return std::nullopt;
}

// YYYY[-MM[-DD[(T| )hh:mm[:ss[.f]][zone]]]]
std::optional<Instant> parse_iso(std::string_view s, bool strict) {
  Fields f;
  std::size_t pos = 0;
  if (!digits(s, pos, 4, f.year)) return std::nullopt;
  // Strict reading accepts no short form: it demands the date, the time with seconds, and a zone
  // written as Z or as an offset with a colon.
  if (pos == s.size()) return strict ? std::nullopt : to_instant(f);
  if (s[pos] != '-') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, f.month)) return std::nullopt;
  if (pos == s.size()) return strict ? std::nullopt : to_instant(f);
  if (s[pos] != '-') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, f.day)) return std::nullopt;
  if (pos == s.size()) return strict ? std::nullopt : to_instant(f);
  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, f.hour) || pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, f.minute)) return std::nullopt;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, f.second)) return std::nullopt;
    if (!fraction(s, pos, f.nanos)) return std::nullopt;
  } else if (strict) {
    return std::nullopt;
  }
  if (pos == s.size()) return strict ? std::nullopt : to_instant(f);
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    if (!numeric_offset(s, pos, f.offset_minutes, strict)) return std::nullopt;
  } else if (!strict) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    std::size_t start = pos;
    while (pos < s.size() && ascii_alpha(s[pos])) ++pos;
    // With no letters here the name is empty and no zone is found. So 2024-01-01 10:00 +01:00,
    // with a space before its offset, fails here and is left to parse_loose.
    auto zone = zone_by_name(s.substr(start, pos - start));
    if (!zone) return std::nullopt;
    f.offset_minutes = *zone;
  }
  if (pos != s.size()) return std::nullopt;
  return to_instant(f);
}

// The index of the first of `names` (lower case) that `word` spells out or
// shortens to three letters or more, in any case; -1 for none.
int abbreviated(std::string_view word, std::span<const char* const> names) {
  // Fewer letters could not tell the names apart: "ma" begins both march and may.
  if (word.size() < 3) return -1;
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::string_view full = names[n];
    if (word.size() <= full.size() && ascii_iequals(word, full.substr(0, word.size())))
      return static_cast<int>(n);
  }
  return -1;
}

// "Sept" and the 3-letter forms are prefixes of the full name.
int month_by_name(std::string_view word) {
  static constexpr std::array<const char*, 12> names = {"january",   "february", "march",    "april",
                                                        "may",       "june",     "july",     "august",
                                                        "september", "october",  "november", "december"};
  // The index runs from 0 to 11 with -1 for no match, so adding one gives the month's number, or 0
  // for a word that is no month.
  return abbreviated(word, names) + 1;
}

bool is_weekday(std::string_view word) {
  static constexpr std::array<const char*, 7> names = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};
  return abbreviated(word, names) >= 0;
}

// Token-based reading of RFC 2822 and its relatives ("Mon, 1 Jan 24 9:05
// GMT", "January 1, 2024 10:00 PM EST", "1 Jan 2024 10:00:00 +0100").
std::optional<Instant> parse_loose(std::string_view s) {
  Fields f;
  // The digit count is kept because it decides how a year is read: 24 becomes 2024, while 0024
  // stays year 24 and falls out of range.
  struct Number {
    int value, digits;
  };
  std::vector<Number> numbers;  // the date's numbers, in their order
  bool have_month = false, have_time = false, pm = false, am = false;
  int zone_minutes = 0;  // a zone name; a numeric offset after it adds to it
  std::size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == ' ' || c == ',' || c == '\t' || c == '.' || c == '/') {
      ++pos;
      continue;
    }
    if (c == '(') {
      // A comment, such as the zone's name after its offset: "+0000 (UTC)".
      const std::size_t close = s.find(')', pos);
      if (close == std::string_view::npos) return std::nullopt;
      pos = close + 1;
      continue;
    }
    // Until the time is read, a dash separates parts of the date; after it, a dash before a digit
    // is the sign of an offset, as in 10:00 -0500.
    if (c == '-' && (pos + 1 >= s.size() || !ascii_digit(s[pos + 1]) || !have_time)) {
      ++pos;  // "01-Jan-2024"
      continue;
    }
    if ((c == '+' || c == '-') && have_time) {
      if (!numeric_offset(s, pos, f.offset_minutes, false)) return std::nullopt;
      continue;
    }
    if (ascii_alpha(c)) {
      std::size_t start = pos;
      while (pos < s.size() && ascii_alpha(s[pos])) ++pos;
      std::string_view word = s.substr(start, pos - start);
      if (int m = month_by_name(word); m && !have_month) {
        f.month = m;
        have_month = true;
      } else if (ascii_iequals(word, "pm")) {
        pm = true;
      } else if (ascii_iequals(word, "am")) {
        am = true;
      } else if (is_weekday(word) || ascii_iequals(word, "at") || ascii_iequals(word, "th") ||
                 ascii_iequals(word, "st") || ascii_iequals(word, "nd") || ascii_iequals(word, "rd")) {
        // Words that carry nothing, and are never taken for a zone.
      } else if (auto zone = zone_by_name(word)) {
        zone_minutes = *zone;
      }
      // Unknown words (an unknown zone name among them) are read as UTC.
      continue;
    }
    if (ascii_digit(c)) {
      std::size_t start = pos;
      while (pos < s.size() && ascii_digit(s[pos])) ++pos;
      // The colon tells a time from a number of the date. A second time is taken as a number, and
      // the text then fails.
      if (pos < s.size() && s[pos] == ':' && !have_time) {
        // h[h]:mm[:ss[.f]]
        std::string_view hh = s.substr(start, pos - start);
        if (hh.size() > 2) return std::nullopt;
        f.hour = std::stoi(std::string(hh));
        ++pos;
        if (!digits(s, pos, 2, f.minute)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') {
          ++pos;
          if (!digits(s, pos, 2, f.second)) return std::nullopt;
          if (!fraction(s, pos, f.nanos)) return std::nullopt;
        }
        have_time = true;
        continue;
      }
      std::string_view number = s.substr(start, pos - start);
      // At most four digits keep stoi within range and turn away run-together dates such as
      // 20240101.
      if (number.size() > 4 || numbers.size() == 3) return std::nullopt;
      numbers.push_back({std::stoi(std::string(number)), static_cast<int>(number.size())});
      continue;
    }
    return std::nullopt;
  }
  f.offset_minutes += zone_minutes;
  int day = -1, year = -1, year_digits = 0;
  if (have_month) {
    // "1 May 2024", "May 1, 2024", "2024 May 1": the day is the first small number.
    for (const Number& n : numbers) {
      // In "99 Jan 5" the 99 is too large for a day and becomes the year, leaving 5 as the day. A
      // third number finds both places taken and fails the text.
      if (day < 0 && n.digits <= 2 && n.value >= 1 && n.value <= 31) {
        day = n.value;
      } else if (year < 0) {
        year = n.value;
        year_digits = n.digits;
      } else {
        return std::nullopt;
      }
    }
  } else if (numbers.size() == 3) {
    // All numeric: year first when it has four digits, else day first
    // unless the first cannot be a month's day and the second can.
    const Number a = numbers[0], b = numbers[1], c = numbers[2];
    // 3/14/2024 is 14 March because 14 cannot be a month, while 3/4/2024 is 3 April.
    if (a.digits == 4) {
      year = a.value, year_digits = 4, f.month = b.value, day = c.value;
    } else if (a.value <= 12 && b.value > 12) {
      f.month = a.value, day = b.value, year = c.value, year_digits = c.digits;
    } else {
      day = a.value, f.month = b.value, year = c.value, year_digits = c.digits;
    }
    have_month = true;
  }
  if (!have_month || day < 0 || year < 0) return std::nullopt;
  // Short years are widened: 49 becomes 2049, 50 becomes 1950, and a three-digit 124 becomes 2024.
  if (year_digits <= 2)
    year += year < 50 ? 2000 : 1900;
  else if (year_digits == 3)
    year += 1900;
  f.year = year;
  f.day = day;
  if (f.hour == 24) f.hour = 0;
  // 9 PM becomes 21, 12 PM stays 12 and 12 AM becomes 0.
  if (pm && f.hour < 12) f.hour += 12;
  if (am && f.hour == 12) f.hour = 0;
  return to_instant(f);
}

std::string_view trim(std::string_view s) { return trim_ascii(s, " \t\r\n"); }

}  // namespace

std::optional<Instant> parse_feed_date(std::string_view text) {
  std::string_view s = trim(text);
  // The shortest form is a bare year, and the test below reads s[0] to s[3] without checking the
  // length again.
  if (s.size() < 4 || s.size() > 100) return std::nullopt;
  if (ascii_digit(s[0]) && ascii_digit(s[1]) && ascii_digit(s[2]) && ascii_digit(s[3])) {
    // A failed ISO reading is not final: 2024/01/02 and 2024-1-2 open with four digits too and are
    // read by parse_loose.
    if (auto t = parse_iso(s, false)) return t;
  }
  return parse_loose(s);
}

}  // namespace kolvex::parser
