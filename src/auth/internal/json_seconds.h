// Seconds as a token or device-code answer gives them, fit for the clock.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lp::auth {

// The longest lifetime taken from an answer (an access token, a device
// code): a server's larger figure is cut to it, so that no figure can
// overflow the time arithmetic; a token then only refreshes sooner.
inline constexpr int64_t kMaxAnswerSeconds = 24 * 60 * 60;

// A count of seconds from an answer: a JSON number, or a number written in
// a string (its leading number, as servers that quote it write it). Whole
// seconds, at most `max`; nullopt for a negative, non-finite or unreadable
// value.
inline std::optional<int64_t> JSONSeconds(const nlohmann::json& v, int64_t max = kMaxAnswerSeconds) {
  double d = 0;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(max) ? max : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return i > max ? max : i;
  }
  if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  if (d >= static_cast<double>(max)) return max;
  return static_cast<int64_t>(d);
}

}  // namespace lp::auth
