// Status dots and service states, statistics with a trend, labelled bar
// gauges, month calendars, and the final fitting of every widget's lines.
#include "larkkit/info_widgets.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/timefmt.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using internal::blanksOn;
using internal::cleanLine;
using internal::paint;

std::string statusKindLabel(StatusKind k) {
  switch (k) {
    case StatusHealthy: return "healthy";
    case StatusWarning: return "warning";
    case StatusError: return "error";
    case StatusStopped: return "stopped";
    case StatusActive: return "active";
    case StatusStale: return "stale";
    case StatusUpdating: return "updating";
  }
  return "unknown";
}

Tone statusKindTone(StatusKind k) {
  switch (k) {
    case StatusHealthy:
    case StatusActive: return ToneGood;
    case StatusWarning:
    case StatusUpdating: return ToneWarning;
    case StatusError: return ToneDanger;
    default: return ToneMuted;
  }
}

// The glyphs differ from each other in both sets, so a state can still be told apart when colour
// is missing.
std::string statusKindGlyph(StatusKind k, bool plain) {
  switch (k) {
    case StatusHealthy: return plain ? "o" : "●";
    case StatusWarning: return plain ? "!" : "▲";
    case StatusError: return plain ? "x" : "✕";
    case StatusStopped: return plain ? "-" : "■";
    case StatusActive: return plain ? "*" : "◉";
    case StatusStale: return plain ? "." : "◌";
    case StatusUpdating: return plain ? "~" : "◐";
  }
  return "?";
}

std::string Renderer::RenderStatusDot(const StatusDot& d, std::string_view bg) const {
  std::string out = paint(Styles.PlainUI ? "o" : "●", ToneColor(d.Tone), bg);
  // The blank before the label is part of the painted label, so a label that cleans down to
  // nothing leaves the bare dot without a trailing cell.
  const std::string label = cleanLine(d.Label);
  if (!label.empty()) out += paint(" " + label, Styles.Workspace.BodyFg, bg);
  return out;
}

std::string Renderer::RenderStatus(StatusKind k, std::string_view labelIn, std::string_view bg) const {
  std::string out = paint(statusKindGlyph(k, Styles.PlainUI), ToneColor(statusKindTone(k)), bg);
  const std::string label = cleanLine(labelIn);
  if (!label.empty()) out += paint(" " + label, Styles.Workspace.BodyFg, bg);
  return out;
}

// Direction is carried by arrow and tone, so the number is printed without its sign: -2.5 with
// unit "%" gives ▼2.5%. The sign is tested before rounding, so 0.04 still shows ▲0.0% in the good
// tone. Zero keeps the square and the muted tone.
std::string Renderer::RenderTrend(double change, std::string_view unit, std::string_view bg) const {
  const bool plain = Styles.PlainUI;
  const char* arrow = plain ? "-" : "■";
  Tone t = ToneMuted;
  if (change > 0) {
    arrow = plain ? "^" : "▲";
    t = ToneGood;
  } else if (change < 0) {
    arrow = plain ? "v" : "▼";
    t = ToneDanger;
  }
  return paint(fmt::format("{}{:.1f}{}", arrow, std::fabs(change), cleanLine(unit)), ToneColor(t), bg);
}

std::string Renderer::RenderStatValue(const StatValue& v, std::string_view bg) const {
  std::string out = paint(cleanLine(v.Value) + cleanLine(v.Unit), ToneColor(v.Tone), bg, true);
  if (v.Trend != 0) out += blanksOn(1, bg) + RenderTrend(v.Trend, "%", bg);
  const std::string label = cleanLine(v.Label);
  if (!label.empty()) out += blanksOn(2, bg) + paint(label, Styles.Workspace.SubtitleFg, bg);
  return out;
}

std::string Renderer::RenderBarGauge(const BarGauge& g, std::string_view bg) const {
  // The gauge's width is handed to the bar alone; a label and its blank come on top of it.
  std::string bar = RenderProgressBar({g.Fraction, g.Width, g.Tone}, bg);
  const std::string label = cleanLine(g.Label);
  if (label.empty()) return bar;
  return paint(label + " ", Styles.Workspace.BodyMutedFg, bg) + bar;
}

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Needs m in 1..12, because it indexes the table with m - 1; RenderMiniCalendar replaces other
// months before calling. The leap rule gives February 29 days in 2000 and 2024, but 28 in 1900.
int daysInMonth(std::int64_t y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

}  // namespace

std::string Renderer::RenderMiniCalendar(const MiniCalendar& c, std::string_view bg) const {
  const int month = c.Month >= 1 && c.Month <= 12 ? c.Month : 1;
  std::int64_t year = c.Year;
  if (year == 0) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    year = tm.tm_year + 1900;
  }
  const WorkspaceStyles& w = Styles.Workspace;
  std::vector<std::string> lines;
  lines.push_back(paint(fmt::format("{} {}", kMonths[month - 1], year), w.BodyFg, bg, true));
  lines.push_back(paint("Mo Tu We Th Fr Sa Su", w.SubtitleFg, bg));
  // Days counted from 1970-01-01, negative before it, which is why 7 is added to the remainder
  // below. For March 2024 the count is 19783, the remainder 1, and (1 + 7 + 3) % 7 = 4 puts the
  // first in the Friday column.
  const std::int64_t days = lp::DaysFromCivil(year, static_cast<unsigned>(month), 1);
  // 1970-01-01 was a Thursday: column 3 when weeks start on Monday.
  const int firstCol = static_cast<int>(((days % 7) + 7 + 3) % 7);
  const int n = daysInMonth(year, month);
  // Starts low enough that day 1 lands in firstCol: with firstCol 4 the count runs -3, -2, -1, 0
  // through four blank cells first. Each pass of the outer loop advances it by a full week.
  int day = 1 - firstCol;
  while (day <= n) {
    std::string row;
    for (int col = 0; col < 7; ++col, ++day) {
      if (col) row += ' ';
      if (day < 1 || day > n) {
        row += "  ";
        continue;
      }
      const std::string cell = fmt::format("{:>2}", day);
      // A day mapped to false counts as unmarked, and the highlight wins over a mark. Highlight 0
      // matches no cell, since printed days start at 1.
      auto marked = c.Marked.find(day);
      if (day == c.Highlight) row += paint(cell, w.SelectionFg, w.SelectionBg, true);
      else if (marked != c.Marked.end() && marked->second) row += paint(cell, w.FrameActive, bg, true);
      else row += paint(cell, w.BodyMutedFg, bg);
    }
    lines.push_back(row);
  }
  return RenderLines(lines, c.Width, bg);
}

// Works in place: the caller's vector holds the fitted lines afterwards, or empty strings when the
// width is below 1. Fitting cuts first, with an ellipsis, and then pads, so short and long lines
// end at the same column.
std::string Renderer::RenderLines(std::vector<std::string>& lines, int width, std::string_view bg) const {
  if (width < 1) {
    for (auto& l : lines) l.clear();
    return "";
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i] = padStyled(tui::Truncate(lines[i], width, "…"), width, bg);
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace internal {

std::string dashPair(const Renderer& r, std::string_view label, std::string_view value, int labelWidth,
                     std::string_view bg) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  return paint(padRight(label, labelWidth), w.BodyMutedFg, bg) + blanksOn(2, bg) + paint(value, w.BodyFg, bg);
}

}  // namespace internal

}  // namespace larkkit
