// The user's time zone, as report runs use it: the TZ environment
// variable when it names a zone, else the system's zone, else UTC.
#include <date/tz.h>

#include <cstdlib>
#include <string>

#include "base/utf8_trim.h"
#include "pluginquery/executor.h"

namespace lp::pluginquery {

namespace {

const date::time_zone* Locate(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone* ZoneFromTZ(std::string_view tz) {
  std::string_view name = TrimSpaceView(tz);
  if (name.starts_with(":")) name.remove_prefix(1);
  // A set but empty TZ is UTC, as the C library reads it.
  if (name.empty()) return Locate("UTC");
  // A file of the zone database: its name is the path below "zoneinfo/".
  if (name.starts_with("/")) {
    const size_t at = name.rfind("/zoneinfo/");
    if (at == std::string_view::npos) return nullptr;
    name.remove_prefix(at + std::string_view("/zoneinfo/").size());
  }
  return Locate(name);
}

const date::time_zone* UserZone() {
  if (const char* tz = std::getenv("TZ")) {
    if (const date::time_zone* z = ZoneFromTZ(tz)) return z;
  }
  try {
    return date::current_zone();
  } catch (...) {
    return Locate("UTC");
  }
}

std::string UserZoneName() {
  const date::time_zone* z = UserZone();
  return z ? std::string(z->name()) : "Local";
}

}  // namespace lp::pluginquery
