// Text forms that the program's messages use: double-quoted strings with
// escapes (as printed by "%q") and durations such as "1m0s" or "1.5s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lp {

// Double-quoted text with backslash escapes for quotes, backslashes,
// control characters and invalid UTF-8 (\a \b \f \n \r \t \v, \xHH,
// \uHHHH, \UHHHHHHHH); printable Unicode stays as it is.
std::string Quote(std::string_view s);

// A duration as "72h3m0.5s", "1m0s", "1.5s", "250ms", "12µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
template <class Rep, class Period>
std::string FormatDuration(std::chrono::duration<Rep, Period> d) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// Parses the same notation back ("1h30m", "1.5s", "-2m"); false when malformed.
bool ParseDuration(std::string_view s, std::chrono::nanoseconds& out);

}  // namespace lp
