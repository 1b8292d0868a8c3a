// Records of the small dashboard building blocks: status dots and service
// states, statistics with a trend, labelled bar gauges and month calendars.
#pragma once

#include <map>
#include <string>

#include "larkkit/chrome.h"

namespace larkkit {

struct StatusDot {
  std::string Label;
  larkkit::Tone Tone = ToneNeutral;
};

struct StatValue {
  std::string Value;
  std::string Unit;
  std::string Label;
  larkkit::Tone Tone = ToneNeutral;
  double Trend = 0;  // change in percent; 0 for none
};

struct BarGauge {
  double Fraction = 0;
  int Width = 0;
  larkkit::Tone Tone = ToneNeutral;
  std::string Label;
};

struct MiniCalendar {
  int Year = 0;   // 0: the current year
  int Month = 1;  // 1..12; anything else is January
  int Highlight = 0;
  int Width = 0;
  std::map<int, bool> Marked;
};

// The state of a service.
enum StatusKind : int { StatusHealthy, StatusWarning, StatusError, StatusStopped, StatusActive, StatusStale,
                        StatusUpdating };

// "healthy" … "updating"; "unknown" for any other value.
std::string statusKindLabel(StatusKind k);
larkkit::Tone statusKindTone(StatusKind k);
std::string statusKindGlyph(StatusKind k, bool plain);

}  // namespace larkkit
