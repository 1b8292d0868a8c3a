// RFC 3339 timestamps ("2006-01-02T15:04:05.999999999-07:00") as the JSON forms store them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lp {

// 0001-01-01T00:00:00Z in Unix seconds: what the JSON forms write for an unset time.
inline constexpr std::int64_t kZeroTimeUnixSeconds = -62135596800;

// A parsed timestamp: the instant, its fraction and the zone offset it was written in.
struct RFC3339Time {
  std::int64_t UnixSeconds = 0;
  std::int64_t Nanos = 0;  // 0 ..= 999999999
  int OffsetSeconds = 0;  // east of UTC
  bool operator==(const RFC3339Time&) const = default;
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);

// Writes the instant in the zone `offset_seconds` east of UTC: the fraction without trailing zeros
// (none when zero), "Z" for UTC.
std::string FormatRFC3339(std::int64_t unix_seconds, std::int64_t nanos, int offset_seconds);

// Reads "YYYY-MM-DDThh:mm:ss[.frac](Z|±hh:mm)"; "t" or a space may stand for the "T", "z" for the
// "Z"; digits of the fraction past nanoseconds are ignored.
Result<RFC3339Time> ParseRFC3339(std::string_view s);

// The instant as the system clock holds it. The clock counts nanoseconds in
// 64 bits, so only about 1678 to 2262 fit: an instant outside is an error
// rather than an overflow.
Result<std::chrono::system_clock::time_point> SystemTimeFromUnix(std::int64_t unix_seconds,
                                                                  std::int64_t nanos = 0);

}  // namespace lp
