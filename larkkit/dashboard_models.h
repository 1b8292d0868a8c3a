// The records the dashboard widgets draw. Callers fill them from whatever
// sources they have; the widgets fetch and measure nothing themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "larkkit/chrome.h"
#include "larkkit/info_widgets.h"
#include "larkkit/styles.h"

namespace larkkit {

// A point in time with the zone offset it is read in. The default value is
// the zero time ("no time given").
struct ZonedTime {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t Unix = kZeroUnix;
  int Offset = 0;  // seconds east of UTC

  // The civil time y-m-d h:m:s at the given offset.
  static ZonedTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int offset = 0);
  bool IsZero() const { return Unix == kZeroUnix; }

  struct Civil {
    std::int64_t Year = 1;
    int Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    int Weekday = 0;  // 0 Sunday .. 6 Saturday
  };
  Civil civil() const;
  // The same clock time on the next calendar date.
  ZonedTime NextDay() const { return ZonedTime{Unix + 86400, Offset}; }
  // "2026-10-28T09:30:00+01:00" ("Z" for UTC).
  std::string RFC3339() const;
  bool operator==(const ZonedTime&) const = default;
};

// The glyph of a weather kind (its ASCII twin when plain).
std::string weatherGlyph(WeatherKind k, bool plain);

struct ForecastPoint {
  std::string Label;
  std::int64_t Temperature = 0;
  std::string Condition;
  std::int64_t RainChance = 0;  // carried, not drawn
};

struct WeatherData {
  std::string Location;
  std::int64_t Temperature = 0;
  std::string Unit;
  std::string Condition;
  WeatherKind Kind = WeatherUnknown;  // 0: derived from Condition
  std::int64_t FeelsLike = 0;
  bool HasFeelsLike = false;
  std::int64_t High = 0, Low = 0;
  std::int64_t RainChance = 0;
  std::int64_t WindSpeed = 0;
  std::string WindUnit;
  std::vector<ForecastPoint> Hourly;
  std::vector<ForecastPoint> Daily;
  ZonedTime Updated;

  WeatherKind EffectiveKind() const;
};

struct AgendaItem {
  std::string Title;
  ZonedTime Start;
  ZonedTime End;  // zero: no end given
  std::string Location;
  std::string Category;
  larkkit::Tone Tone = ToneNeutral;
  bool Done = false;
  bool AllDay = false;
};

struct WorldClock {
  std::string City;
  ZonedTime Time;
  std::string Offset;  // shown after the city; may be empty
};

struct ClockData {
  ZonedTime Local;
  std::string Location;
  bool Hour24 = false;
  std::vector<WorldClock> Zones;
};

struct SystemMetrics {
  double CPUPercent = 0;
  std::vector<double> CPUSpark;
  std::vector<double> Cores;
  double MemoryPercent = 0;
  std::string MemoryUsed, MemoryTotal;
  std::int64_t TemperatureC = 0;
  std::array<double, 3> Load{};
  std::int64_t UptimeNanos = 0;
  std::int64_t Processes = 0;
};

struct GPUMetrics {
  std::string Name;  // empty: no GPU
  double BusyPercent = 0;
  std::vector<double> BusySpark;
  std::string MemoryUsed, MemoryTotal;
  std::string MemoryLabel;  // empty: "MEM"
  double MemoryFrac = 0;
  std::int64_t TemperatureC = 0;  // 0 or less: not reported
  double PowerWatts = 0;
  std::int64_t ClockMHz = 0;
  bool Integrated = false;
};

struct NetworkMetrics {
  std::string Interface;
  double Download = 0, Upload = 0;
  std::string Unit;  // empty: "Mbps"
  std::vector<double> DownSpark, UpSpark;
  std::string LAN, WAN;
};

// "—" for 0 or less, else "3d 4h", "5h 7m" or "12m".
std::string formatUptime(std::int64_t nanos);

struct StorageMount {
  std::string Path;
  double UsedPercent = 0;
  std::string Used, Total;  // carried, not drawn
  larkkit::Tone Tone = ToneNeutral;  // neutral: from UsedPercent
};

struct UpdatePackage {
  std::string Name, From, To;
};

struct UpdateStatus {
  std::string Omarchy;
  std::string OmarchyPending;
  std::vector<UpdatePackage> Repo;
  std::vector<UpdatePackage> AUR;
  ZonedTime Checked;
  std::string Unavailable;

  std::int64_t Pending() const { return static_cast<std::int64_t>(Repo.size() + AUR.size()); }
};

struct ServiceStatus {
  std::string Name;
  StatusKind Status = StatusHealthy;
  std::string Age;  // empty shows "--"
  std::string Detail;
  std::string Uptime;
  std::string State;  // empty: the label of Status
  larkkit::Tone Tone = ToneNeutral;  // neutral: the tone of Status

  struct Resolved {
    StatusKind Kind;
    std::string State;
    larkkit::Tone Tone;
  };
  Resolved resolved() const;
};

struct Headline {
  std::string Title;
  std::string Source;  // empty shows "news"
  std::string Age;
  std::string Link;  // carried, not drawn
  bool Selected = false;
  bool Unread = false;
  larkkit::Tone Tone = ToneNeutral;  // carried, not drawn
};

struct Task {
  std::string Title;
  bool Done = false;
  std::string Due;
  std::vector<std::string> Tags;
  larkkit::Tone Tone = ToneNeutral;  // neutral: muted
};

struct Note {
  std::string Title;
  std::string Body;
  bool Pinned = false;
};

struct RepoActivity {
  std::string Name;
  std::string Branch;  // empty: no branch known
  std::string Summary;
  std::int64_t Commits = 0;
  std::int64_t Changes = 0;
  std::int64_t Ahead = 0, Behind = 0;
  std::int64_t Stashes = 0;
  bool NoUpstream = false;
  std::string State;
  larkkit::Tone Tone = ToneNeutral;

  bool Clean() const {
    return !Branch.empty() && Changes == 0 && Ahead == 0 && Stashes == 0 && State.empty() && !NoUpstream;
  }
};

struct MarketQuote {
  std::string Symbol;
  double Price = 0;
  double High = 0, Low = 0;  // 0: no value
  double ChangePct = 0;
  std::string Currency;
};

}  // namespace larkkit
