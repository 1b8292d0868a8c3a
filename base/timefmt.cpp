/*
 * Converts between RFC 3339 text, Unix seconds with nanoseconds, and the system clock's time
 * point. Formatting adds the zone offset before splitting the seconds into date and time; parsing
 * counts the days with DaysFromCivil and subtracts the offset, so the seconds held are always UTC.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

#include "base/gotext.h"

namespace lp {

// Years are counted from March, which puts the leap day last, in eras of 400 years or 146097 days.
// For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
// 719468, which the last term takes away to give 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string FormatRFC3339(std::int64_t unix_seconds, std::int64_t nanos, int offset_seconds) {
  std::time_t local = static_cast<std::time_t>(unix_seconds + offset_seconds);
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Padding to nine digits keeps the leading zeros; 500000000 ends as ".5". The test for zero also
  // keeps the loop from emptying the string.
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  int off = offset_seconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

Result<RFC3339Time> ParseRFC3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(fmt::format("parsing time {}: not RFC 3339 ({})", Quote(s), why));
  };
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The size test comes before the fixed positions are indexed; digits checks its own bounds.
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s[13] != ':' ||
      !digits(14, 2, m) || s[16] != ':' || !digits(17, 2, sec) || M < 1 || M > 12 || D < 1 || D > 31 ||
      h > 23 || m > 59 || sec > 60) {
    return bad("date and time");
  }
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad("fraction");
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with count 1, and eight
    // multiplications make it 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) {
      return bad("zone");
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("missing zone");
  }
  if (pos != s.size()) return bad("extra text");
  std::int64_t days = DaysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  return RFC3339Time{days * 86400 + h * 3600 + m * 60 + sec - offset, nanos, offset};
}

Result<std::chrono::system_clock::time_point> SystemTimeFromUnix(std::int64_t unix_seconds, std::int64_t nanos) {
  using Duration = std::chrono::system_clock::duration;
  constexpr std::int64_t per_second = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
  std::int64_t ticks = 0;
  // Both steps are checked, since a product that fits can still overflow when the fraction is
  // added.
  if (__builtin_mul_overflow(unix_seconds, per_second, &ticks) ||
      __builtin_add_overflow(ticks, std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanos)).count(),
                             &ticks)) {
    return Fail("outside the years the clock can hold (1678 to 2261)");
  }
  return std::chrono::system_clock::time_point(Duration(ticks));
}

}  // namespace lp
