/*
 * Converts between nanosecond instants and RFC 3339 text. Formatting splits the count into days,
 * second of the day and nanoseconds, then the days into a date. Parsing walks the text once with a
 * cursor, checks the ranges, builds the day number and subtracts the offset. The two day-count
 * conversions must stay exact inverses, or text would not read back as the instant it was written
 * from.
 */
#include "support/time.hpp"

#include <cstdint>

namespace kolvex {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-date algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so January and February count to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Rounds down for negative years too: y = -1 gives era -1, where plain division would give 0 and
  // a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from 1 March: April has month index 1, so 1 April is (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01, which itself gives 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. On the last day of an era (146096 - 100 + 4 - 1) /
  // 365 is 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor that never reads past the end. A failed lit() leaves the position alone, but a failed
// digits() may have consumed some, so the caller has to give up then.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool digits(int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  bool lit(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  char next() { return pos_ < s_.size() ? s_[pos_++] : '\0'; }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// `value` in exactly `width` decimal digits, zero-padded.
void put_digits(std::string& out, std::uint64_t value, std::size_t width) {
  const std::size_t at = out.size();
  out.append(width, '0');
  for (std::size_t k = width; k-- > 0 && value != 0; value /= 10)
    out[at + k] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string format_rfc3339(SysTime t) {
  using namespace std::chrono;
  const std::int64_t ns_total = t.time_since_epoch().count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t nanos = ns_total % 1'000'000'000;
  // Division rounds toward zero, so instants before 1970 need a borrow: -1 ns becomes second -1
  // with 999999999 ns. The day split below does the same.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);

  // Nanoseconds since 1970 in 64 bits span the years 1677 to 2262: always
  // four digits. Written by hand, as feed items each carry a date.
  std::string out;
  out.reserve(35);
  put_digits(out, static_cast<std::uint64_t>(y), 4);
  out += '-';
  put_digits(out, m, 2);
  out += '-';
  put_digits(out, d, 2);
  out += 'T';
  put_digits(out, static_cast<std::uint64_t>(sod / 3600), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(sod / 60 % 60), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(sod % 60), 2);
  if (nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0)
      put_digits(out, static_cast<std::uint64_t>(nanos / 1'000'000), 3);
    else if (nanos % 1'000 == 0)
      put_digits(out, static_cast<std::uint64_t>(nanos / 1'000), 6);
    else
      put_digits(out, static_cast<std::uint64_t>(nanos), 9);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  return format_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Result<SysTime> parse_rfc3339(std::string_view text) {
  auto bad = [&] { return fail("invalid RFC 3339 time: " + std::string(text)); };
  Reader r(text);
  int y, mo, d, h, mi, s;
  if (!r.digits(4, y) || !r.lit('-') || !r.digits(2, mo) || !r.lit('-') || !r.digits(2, d)) return bad();
  char sep = r.next();
  if (sep != 'T' && sep != 't' && sep != ' ') return bad();
  if (!r.digits(2, h) || !r.lit(':') || !r.digits(2, mi) || !r.lit(':') || !r.digits(2, s)) return bad();
  // The month is tested first, since days_in_month() relies on it.
  if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(days_in_month(y, static_cast<unsigned>(mo))) ||
      h > 23 || mi > 59 || s > 60) {
    return bad();
  }
  std::int64_t nanos = 0;
  if (r.lit('.')) {
    if (!r.peek_digit()) return bad();
    // The weight of the next digit in nanoseconds. After nine digits it reaches 0, so further ones
    // are read but add nothing: the fraction is cut, not rounded.
    int scale = 100'000'000;
    while (r.peek_digit()) {
      int digit;
      r.digits(1, digit);
      nanos += static_cast<std::int64_t>(digit) * scale;
      scale /= 10;
    }
  }
  std::int64_t offset = 0;
  char z = r.next();
  if (z == 'Z' || z == 'z') {
    offset = 0;
  } else if (z == '+' || z == '-') {
    int oh, om;
    if (!r.digits(2, oh) || !r.lit(':') || !r.digits(2, om) || oh > 23 || om > 59) return bad();
    // Subtracted below to reach UTC: 12:00:00+02:00 has offset 7200 and becomes 10:00:00.
    offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
  } else {
    return bad();
  }
  if (!r.done()) return bad();
  // A leap second is read as the last second of its minute.
  if (s == 60) s = 59;
  const std::int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                            h * 3600 + mi * 60 + s - offset;
  // Instants are nanoseconds from 1970 in 64 bits (the years 1677 to 2262);
  // a time outside stands for the nearest one that is representable.
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, nanos, &total))
    return secs < 0 ? SysTime::min() : SysTime::max();
  return SysTime(std::chrono::nanoseconds(total));
}

}  // namespace kolvex
