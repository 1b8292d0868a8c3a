/*
 * Turns strings and durations into readable text, and reads durations back. Quoting walks the
 * input one code point at a time and escapes what would not print. Durations are handled as a sign
 * and a magnitude: formatting splits off the fraction first and then puts larger units in front,
 * while parsing adds up number and unit pairs. The functions share no state.
 */
#include "base/gotext.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace lp {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  // The longest escape is "\U" with eight digits, eleven bytes with the terminating zero.
  char buf[16];
  while (i < s.size()) {
    auto [cp, len] = DecodeRune(s.substr(i));
    // The length tells a broken byte from a real kInvalidRune in the text, which takes more than
    // one byte. Only that byte is skipped, so decoding resumes at the next one.
    if (cp == kInvalidRune && len == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (!IsPrintableRune(cp)) {
          if (cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          }
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {
// Writes v/10^prec with trailing zeros of the fraction removed.
std::string Fraction(std::uint64_t v, int prec, std::uint64_t& whole) {
  std::string frac;
  bool print = false;
  // Digits come off lowest first, and zeros are skipped until the first other digit. With v
  // 1500000 and prec 6 this gives ".5" and whole 1; with v 2000000 the fraction is empty.
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  whole = v;
  if (!frac.empty()) frac.insert(frac.begin(), '.');
  return frac;
}
}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Negating the smallest int64 directly would overflow; adding one before the negation and one
  // after, in unsigned arithmetic, avoids that.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  // Below one second a single unit is used, the largest with a non-zero whole part: 1500 ns is
  // "1.5µs".
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    std::uint64_t whole;
    std::string unit;
    std::string frac;
    if (u < 1000) {
      whole = u;
      unit = "ns";
    } else if (u < 1000000) {
      frac = Fraction(u, 3, whole);
      unit = "\xC2\xB5s";
    } else {
      frac = Fraction(u, 6, whole);
      unit = "ms";
    }
    out = std::to_string(whole) + frac + unit;
  } else {
    std::uint64_t secs;
    std::string frac = Fraction(u, 9, secs);
    // Built from the right. Once a larger unit appears the smaller ones stay, even at zero: 3600
    // seconds give "1h0m0s", 90 give "1m30s".
    out = std::to_string(secs % 60) + frac + "s";
    std::uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      std::uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// One sign covers the whole text, and out is written only on success. Units may come in any order
// and repeat, as their values are simply added.
bool ParseDuration(std::string_view s, std::chrono::nanoseconds& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; "15" fails below on its empty unit.
  if (s == "0") {
    out = std::chrono::nanoseconds(0);
    return true;
  }
  if (s.empty()) return false;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      i++;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      i++;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        i++;
        digits = true;
      }
    }
    // Digits on either side of the point will do: ".5s" and "1.s" pass, ".s" does not.
    if (!digits) return false;
    size_t j = i;
    while (j < s.size() && !(s[j] >= '0' && s[j] <= '9') && s[j] != '.') j++;
    // The unit runs up to the next digit or point, so "1h30m" is read as "1h" and then "30m".
    std::string_view unit = s.substr(i, j - i);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else return false;
    total += v * mult;
    s.remove_prefix(j);
  }
  // Just under the int64 limit of about 9.22e18, which keeps the cast below in range. The cast
  // drops any part of a nanosecond.
  if (total > 9.2e18L) return false;
  out = std::chrono::nanoseconds(static_cast<std::int64_t>(neg ? -total : total));
  return true;
}

}  // namespace lp
