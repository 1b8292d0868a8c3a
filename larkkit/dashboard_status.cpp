// Weather, system, GPU, network, storage, updates and services widgets.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "larkkit/dashboard_models.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

// Turns the dashboard records into painted text. A public Renderer method returns an empty string
// for a width below 1, then has a helper build a vector of styled lines, which RenderLines lays
// out at the given width. The compact and detail forms of a widget share their rows: weatherTop,
// systemLines, gpuLines and networkLines give the common lines and the detail method appends more,
// while renderUpdates and renderServices take a detail flag. Text from a record passes through
// cleanLine before it is measured or painted, so column widths match what is drawn. No state is
// kept between calls.
std::string weatherGlyph(WeatherKind k, bool plain) {
  switch (k) {
    case WeatherClear: return plain ? "*" : "🌞️";
    case WeatherPartlyCloudy: return plain ? "o" : "🌤️";
    case WeatherCloudy: return plain ? "~" : "🌥️";
    case WeatherFog: return plain ? "=" : "🌫️";
    case WeatherRain: return plain ? "/" : "🌧️";
    case WeatherSnow: return plain ? "+" : "🌨️";
    case WeatherStorm: return plain ? "!" : "🌩️";
    default: return plain ? "." : "·";
  }
}

// A kind set by the caller wins; the condition text is consulted only while Kind is
// WeatherUnknown. The result is worked out on each call, so a later change to Condition needs no
// refresh.
WeatherKind WeatherData::EffectiveKind() const {
  return Kind != WeatherUnknown ? Kind : WeatherKindFromCondition(Condition);
}

namespace {

// EffectiveKind hands back a nonzero Kind just as the caller stored it, so the range is checked
// here. A value outside WeatherClear to WeatherStorm becomes WeatherUnknown, which draws the
// default dot. The test relies on those two being the first and last kinds of the enum.
WeatherKind validKind(WeatherKind k) { return k >= WeatherClear && k <= WeatherStorm ? k : WeatherUnknown; }

std::string weatherHeadline(const Renderer& r, const WeatherData& d, std::string_view bg) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  const WeatherKind k = validKind(d.EffectiveKind());
  std::string out = r.RenderStatValue({fmt::format("{}°", d.Temperature), cleanLine(d.Unit), "", ToneAccent, 0}, bg);
  out += blanksOn(1, bg) + paint(weatherGlyph(k, r.Styles.PlainUI) + " ", w.WeatherColor(k), bg, true);
  const std::string cond = cleanLine(d.Condition);
  if (!cond.empty()) out += paint(cond, w.SubtitleFg, bg);
  return out;
}

// The order of the parts is their priority, because joinFit drops from the end: on a narrow widget
// the feels-like text goes first, then the low, and the high stays.
std::string weatherRangeText(const Renderer& r, const WeatherData& d, int width) {
  std::vector<std::string> parts{fmt::format("H {}°", d.High), fmt::format("L {}°", d.Low)};
  if (d.HasFeelsLike) {
    std::string feels = fmt::format("Feels {}°", d.FeelsLike);
    if (d.FeelsLike >= 91) feels += std::string(" ") + (r.Styles.PlainUI ? "!" : "🔥");
    parts.push_back(feels);
  }
  return joinFit(parts, 3, width);
}

// Both pairs are built first and measured as drawn, glyphs and padding included. They share a row
// when their widths plus a gap of 3 fit, otherwise they come back as two rows, so callers must
// accept one or two lines.
std::vector<std::string> weatherMetricRows(const Renderer& r, const WeatherData& d, int width, std::string_view bg) {
  const bool plain = r.Styles.PlainUI;
  const std::string rain = dashPair(r, std::string(plain ? "*" : "💧") + " Rain", fmt::format("{}%", d.RainChance), 7, bg);
  const std::string wind = dashPair(r, std::string(plain ? "~" : "💨") + " Wind",
                                    fmt::format("{} {}", d.WindSpeed, cleanLine(d.WindUnit)), 7, bg);
  if (width < tui::Width(rain) + tui::Width(wind) + 3) return {rain, wind};
  return {rain + blanksOn(3, bg) + wind};
}

// Draws at most five points in one row. Cells are built in full, as many leading ones as fit are
// kept, and the spare width is then spread over the gaps between them.
std::string renderHourly(const Renderer& r, const std::vector<ForecastPoint>& points, int width, std::string_view bg) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  std::vector<std::string> cells;
  for (size_t i = 0; i < points.size() && i < 5; ++i) {
    const auto& p = points[i];
    std::string cell = paint(cleanLine(p.Label), w.BodyMutedFg, bg) + blanksOn(1, bg) +
                       paint(fmt::format("{}°", p.Temperature), w.BodyFg, bg, true);
    const WeatherKind k = WeatherKindFromCondition(p.Condition);
    // An unrecognised condition adds neither glyph nor space, so the cell ends at the temperature.
    if (k != WeatherUnknown) cell += blanksOn(1, bg) + paint(weatherGlyph(k, r.Styles.PlainUI), w.WeatherColor(k), bg);
    cells.push_back(cell);
  }
  int used = 0;
  size_t k = 0;
  for (; k < cells.size(); ++k) {
    // Cells after the first also pay for the smallest gap of 3, so used is the width of the row at
    // its tightest.
    const int cost = tui::Width(cells[k]) + (k > 0 ? 3 : 0);
    if (used + cost > width) break;
    used += cost;
  }
  // With no cell kept the row is empty, and with one there is no gap to size. Both cases must
  // return before the division by k - 1 below, which would be a division by zero for k of 1.
  if (k == 0) return "";
  if (k == 1) return cells[0];
  // The smallest gap of 3 is already counted in used, so only the leftover is shared out, rounded
  // down to stay within width. Three cells of 7 use 27: at width 30 the gap is 3 + 3 / 2 = 4 and
  // the row is 29 wide. At width 40 it would be 9 and is capped at 6.
  const int gap = std::min(3 + (width - used) / static_cast<int>(k - 1), 6);
  std::string out = cells[0];
  for (size_t i = 1; i < k; ++i) out += blanksOn(gap, bg) + cells[i];
  return out;
}

// Empty text gives a dash so the row keeps a value, and text that matches no known kind is shown
// as written, without a glyph.
std::string forecastCondition(const Renderer& r, std::string_view conditionIn) {
  const std::string cond = cleanLine(conditionIn);
  if (cond.empty()) return "—";
  const WeatherKind k = WeatherKindFromCondition(cond);
  if (k == WeatherUnknown) return cond;
  return weatherGlyph(k, r.Styles.PlainUI) + " " + cond;
}

// Two passes: the first finds the widest label, with a floor of 7, and the widest temperature, and
// the second pads to them. With 8° and 12° the temperature column is 3 wide, so the 8 is padded by
// one and the conditions start in the same column.
std::vector<std::string> forecastRows(const Renderer& r, const std::vector<ForecastPoint>& points, std::string_view bg) {
  int lw = 7, tw = 0;
  for (const auto& p : points) {
    lw = std::max(lw, tui::Width(cleanLine(p.Label)));
    tw = std::max(tw, tui::Width(fmt::format("{}°", p.Temperature)));
  }
  std::vector<std::string> rows;
  for (const auto& p : points)
    rows.push_back(dashPair(r, cleanLine(p.Label),
                            padLeft(fmt::format("{}°", p.Temperature), tw) + "  " + forecastCondition(r, p.Condition),
                            lw, bg));
  return rows;
}

// Gives three lines, or four when rain and wind do not fit side by side. Both weather widgets
// start with these.
std::vector<std::string> weatherTop(const Renderer& r, const WeatherData& d, int width) {
  const std::string& bg = r.Styles.Workspace.Bg;
  std::vector<std::string> lines{weatherHeadline(r, d, bg),
                                 paint(weatherRangeText(r, d, width), r.Styles.Workspace.BodyFg, bg)};
  for (auto& l : weatherMetricRows(r, d, width, bg)) lines.push_back(std::move(l));
  return lines;
}

}  // namespace

namespace internal {

// The first part is kept even if it is wider than width. Joining stops at the first part that does
// not fit, and later, shorter ones are not tried, so the result is a leading run of parts. With a
// gap of 3, "H 75°" and "L 60°" need 5 + 3 + 5 = 13 columns; at width 12 only the first remains.
std::string joinFit(const std::vector<std::string>& parts, int gap, int width) {
  if (parts.empty()) return "";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (tui::Width(out) + gap + tui::Width(parts[i]) > width) break;
    out += std::string(static_cast<size_t>(gap), ' ') + parts[i];
  }
  return out;
}

}  // namespace internal

std::string Renderer::RenderWeather(const WeatherData& d, int width) const {
  if (width < 1) return "";
  std::vector<std::string> lines = weatherTop(*this, d, width);
  // Below 28 columns the hourly row is left out together with the blank line that sets it apart.
  if (!d.Hourly.empty() && width >= 28) {
    lines.emplace_back();
    lines.push_back(renderHourly(*this, d.Hourly, width, Styles.Workspace.Bg));
  }
  return RenderLines(lines, width, Styles.Workspace.Bg);
}

std::string Renderer::RenderWeatherDetail(const WeatherData& d, int width) const {
  if (width < 1) return "";
  const std::string& bg = Styles.Workspace.Bg;
  std::vector<std::string> lines = weatherTop(*this, d, width);
  const std::string loc = cleanLine(d.Location);
  if (!loc.empty()) lines.push_back(dashPair(*this, "Place", loc, 7, bg));
  // The zero time means no update time was given, so the row is skipped instead of showing a clock
  // time for it. The time is drawn in 24-hour form.
  if (!d.Updated.IsZero()) lines.push_back(dashPair(*this, "Updated", clockTime(d.Updated, true), 7, bg));
  if (!d.Daily.empty()) {
    lines.push_back(RenderSectionDivider({"FORECAST", width, ToneNeutral}, bg));
    for (auto& row : forecastRows(*this, d.Daily, bg)) lines.push_back(std::move(row));
  }
  return RenderLines(lines, width, bg);
}

// ---- system, GPU, network ----

namespace {

std::string pct(double v) { return fmt::format("{:.0f}%", v); }

// The percent, on a scale of 0 to 100, sets the printed value and the load tone, while fraction,
// on a scale of 0 to 1, sets the bar. Callers pass both and must keep them in step, as in 42 and
// 0.42. Label and value columns are 5 wide, the label width that the dashPair rows around them use
// too, so the rows line up.
MetricRow metric(std::string label, double percent, double fraction, bool bar, std::vector<double> spark,
                 int width) {
  MetricRow m;
  m.Label = std::move(label);
  m.Value = pct(percent);
  m.Fraction = fraction;
  m.Bar = bar;
  m.Spark = std::move(spark);
  m.Tone = loadTone(percent);
  m.LabelWidth = 5;
  m.ValueWidth = 5;
  m.TotalWidth = width;
  return m;
}

std::vector<std::string> systemLines(const Renderer& r, const SystemMetrics& m, int width) {
  const std::string& bg = r.Styles.Workspace.Bg;
  std::vector<std::string> lines{
      r.RenderMetricRow(metric("CPU", m.CPUPercent, m.CPUPercent / 100, false, m.CPUSpark, width), bg),
      r.RenderMetricRow(metric("MEM", m.MemoryPercent, m.MemoryPercent / 100, true, {}, width), bg),
      dashPair(r, "TEMP", fmt::format("{}°C", m.TemperatureC), 5, bg)};
  // The load and uptime rows appear from 28 columns on; narrower widgets keep just CPU, memory and
  // temperature.
  if (width >= 28) {
    lines.push_back(dashPair(r, "LOAD", fmt::format("{:.1f} {:.1f} {:.1f}", m.Load[0], m.Load[1], m.Load[2]), 5, bg));
    lines.push_back(dashPair(r, "UP", formatUptime(m.UptimeNanos), 5, bg));
  }
  return lines;
}

std::vector<std::string> gpuLines(const Renderer& r, const GPUMetrics& m, int width) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  // An empty name stands for no GPU, so the remaining fields are not read and the hint is the only
  // line.
  if (m.Name.empty()) return {paint("No GPU found", w.HintFg, w.Bg)};
  std::vector<std::string> lines{
      r.RenderMetricRow(metric("GPU", m.BusyPercent, m.BusyPercent / 100, false, m.BusySpark, width), w.Bg)};
  // An empty MemoryTotal leaves out the memory row, even when MemoryFrac is set.
  if (!m.MemoryTotal.empty()) {
    const std::string label = m.MemoryLabel.empty() ? "MEM" : cleanLine(m.MemoryLabel);
    // An integrated GPU shows used and total as text and ignores MemoryFrac. Otherwise the row is
    // a bar drawn from MemoryFrac, a value of 0 to 1 that is scaled by 100 for the label, and the
    // two texts are not shown.
    if (m.Integrated) {
      lines.push_back(
          dashPair(r, label, fmt::format("{} / {}", cleanLine(m.MemoryUsed), cleanLine(m.MemoryTotal)), 5, w.Bg));
    } else {
      lines.push_back(r.RenderMetricRow(metric(label, 100 * m.MemoryFrac, m.MemoryFrac, true, {}, width), w.Bg));
    }
  }
  // The sensor rows need 30 columns. Below, a reading of 0 or less counts as not reported and its
  // row is skipped.
  if (width < 30) return lines;
  if (m.TemperatureC > 0) lines.push_back(dashPair(r, "TEMP", fmt::format("{}°C", m.TemperatureC), 5, w.Bg));
  if (m.PowerWatts > 0) lines.push_back(dashPair(r, "PWR", fmt::format("{:.1f} W", m.PowerWatts), 5, w.Bg));
  if (m.ClockMHz > 0) lines.push_back(dashPair(r, "CLK", fmt::format("{} MHz", m.ClockMHz), 5, w.Bg));
  return lines;
}

std::vector<std::string> renderTrendBlock(const Renderer& r, std::string_view label, const std::vector<double>& v,
                                          int width, Tone tone, std::string_view bg) {
  // This check has to come before v.back(), which is undefined on an empty vector.
  if (v.empty() || width <= 0) return {""};
  auto [lo, hi] = valueRange(v);
  // The last sample is taken as the current one, so callers must supply the samples oldest first.
  const double now = v.back();
  const std::string caption = width >= 30 ? fmt::format("low {:.1f}   now {:.1f}   high {:.1f}", lo, now, hi)
                                          : fmt::format("now {:.1f}", now);
  return {r.RenderSectionDivider({std::string(label), width, ToneNeutral}, bg), r.RenderSparkline({v, width, tone}, bg),
          paint(caption, r.Styles.Workspace.BodyMutedFg, bg)};
}

// The two rates come first at any width. The trend and the interface name each bring their own
// leading blank line, so a missing one leaves no gap behind.
std::vector<std::string> networkLines(const Renderer& r, const NetworkMetrics& m, int width) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  const std::string unit = m.Unit.empty() ? "Mbps" : cleanLine(m.Unit);
  std::vector<std::string> lines{
      paint("↓ ", w.BodyMutedFg, w.Bg) + paint(fmt::format("{:.0f} {}", m.Download, unit), w.FrameActive, w.Bg, true),
      paint("↑ ", w.BodyMutedFg, w.Bg) + paint(fmt::format("{:.0f} {}", m.Upload, unit), w.BodyFg, w.Bg, true)};
  if (!m.DownSpark.empty()) {
    lines.emplace_back();
    for (auto& l : renderTrendBlock(r, "DOWNLOAD", m.DownSpark, width, ToneAccent, w.Bg)) lines.push_back(std::move(l));
  }
  const std::string iface = cleanLine(m.Interface);
  if (!iface.empty()) {
    lines.emplace_back();
    lines.push_back(paint(iface, w.BodyMutedFg, w.Bg));
  }
  return lines;
}

}  // namespace

// H holds whole hours in total and is split into days and hours; minutes are whole minutes modulo
// 60. Fractions are cut off, so a positive time under a minute gives "0m". For 273,600 seconds H
// is 76, giving "3d 4h"; for 18,420 seconds the 307 minutes leave 7, giving "5h 7m". Minutes are
// dropped once there is a full day.
std::string formatUptime(std::int64_t nanos) {
  if (nanos <= 0) return "—";
  const std::int64_t H = nanos / 3'600'000'000'000LL;
  const std::int64_t d = H / 24, h = H % 24;
  const std::int64_t m = nanos / 60'000'000'000LL % 60;
  if (d > 0) return fmt::format("{}d {}h", d, h);
  if (h > 0) return fmt::format("{}h {}m", h, m);
  return fmt::format("{}m", m);
}

std::string Renderer::RenderSystem(const SystemMetrics& m, int width) const {
  if (width < 1) return "";
  auto lines = systemLines(*this, m, width);
  return RenderLines(lines, width, Styles.Workspace.Bg);
}

std::string Renderer::RenderSystemDetail(const SystemMetrics& m, int width) const {
  if (width < 1) return "";
  const std::string& bg = Styles.Workspace.Bg;
  auto lines = systemLines(*this, m, width);
  // Each core row spends 10 columns outside its bar, so the limit of 24 keeps the bar at 14
  // columns or more.
  if (!m.Cores.empty() && width >= 24) {
    lines.push_back(RenderSectionDivider({"CORES", width, ToneNeutral}, bg));
    for (size_t i = 0; i < m.Cores.size(); ++i)
      lines.push_back(dashPair(*this, fmt::format("cpu{}", i), "", 5, bg) +
                      RenderProgressBar({m.Cores[i] / 100, width - 10, loadTone(m.Cores[i])}, bg));
  }
  const std::string used = cleanLine(m.MemoryUsed), total = cleanLine(m.MemoryTotal);
  // Without a total the used amount stands alone, and if that is empty too the row is skipped.
  const std::string mem = total.empty() ? used : fmt::format("{} / {}", used, total);
  if (!mem.empty()) lines.push_back(dashPair(*this, "Mem", mem, 5, bg));
  if (m.Processes > 0) lines.push_back(dashPair(*this, "Proc", fmt::format("{}", m.Processes), 5, bg));
  return RenderLines(lines, width, bg);
}

std::string Renderer::RenderGPU(const GPUMetrics& m, int width) const {
  if (width < 1) return "";
  auto lines = gpuLines(*this, m, width);
  return RenderLines(lines, width, Styles.Workspace.Bg);
}

std::string Renderer::RenderGPUDetail(const GPUMetrics& m, int width) const {
  if (width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  auto lines = gpuLines(*this, m, width);
  // Without a GPU the hint from gpuLines is the whole widget, so no empty device section follows
  // it.
  if (!m.Name.empty()) {
    lines.push_back(RenderSectionDivider({"DEVICE", width, ToneNeutral}, w.Bg));
    lines.push_back(dashPair(*this, "Driver", cleanLine(m.Name), 7, w.Bg));
    if (m.Integrated) lines.push_back(paint("Shared with system memory", w.HintFg, w.Bg));
  }
  return RenderLines(lines, width, w.Bg);
}

std::string Renderer::RenderNetwork(const NetworkMetrics& m, int width) const {
  if (width < 1) return "";
  auto lines = networkLines(*this, m, width);
  return RenderLines(lines, width, Styles.Workspace.Bg);
}

std::string Renderer::RenderNetworkDetail(const NetworkMetrics& m, int width) const {
  if (width < 1) return "";
  const std::string& bg = Styles.Workspace.Bg;
  auto lines = networkLines(*this, m, width);
  // The upload trend belongs to the detail form; the download trend was already added by
  // networkLines.
  if (!m.UpSpark.empty()) {
    lines.emplace_back();
    for (auto& l : renderTrendBlock(*this, "UPLOAD", m.UpSpark, width, ToneGood, bg)) lines.push_back(std::move(l));
  }
  if (!m.LAN.empty()) lines.push_back(dashPair(*this, "LAN", cleanLine(m.LAN), 6, bg));
  if (!m.WAN.empty()) lines.push_back(dashPair(*this, "WAN", cleanLine(m.WAN), 6, bg));
  return RenderLines(lines, width, bg);
}

// ---- storage, updates, services ----

std::string Renderer::RenderStorage(const std::vector<StorageMount>& mounts, int width) const {
  if (width < 1 || mounts.empty()) return "";
  const std::string& bg = Styles.Workspace.Bg;
  int L = 0;
  for (const auto& m : mounts) L = std::max(L, tui::Width(cleanLine(m.Path)));
  // The path column is as wide as the longest path, but takes at most a third of the widget, with
  // a floor of 4, to leave room for the bar. At width 30 a path of 19 columns gets 10.
  L = std::min(L, std::max(width / 3, 4));
  std::vector<std::string> lines;
  for (const auto& m : mounts) {
    MetricRow row;
    row.Label = cleanLine(m.Path);
    row.Value = pct(m.UsedPercent);
    row.Fraction = m.UsedPercent / 100;
    row.Bar = true;
    // A tone set on the mount overrides the one derived from its usage; neutral means none was
    // set.
    row.Tone = m.Tone == ToneNeutral ? loadTone(m.UsedPercent) : m.Tone;
    row.LabelWidth = L;
    row.ValueWidth = 4;
    row.TotalWidth = width;
    lines.push_back(RenderMetricRow(row, bg));
  }
  return RenderLines(lines, width, bg);
}

namespace {

std::string renderUpdates(const Renderer& r, const UpdateStatus& u, int width, bool detail) {
  if (width < 1) return "";
  const WorkspaceStyles& w = r.Styles.Workspace;
  std::vector<std::string> lines;
  const std::string om = cleanLine(u.Omarchy), pending = cleanLine(u.OmarchyPending);
  if (!om.empty()) {
    const std::string version = pending.empty() ? paint(om, r.ToneColor(ToneMuted), w.Bg)
                                                : paint(om + " → " + pending, r.ToneColor(ToneAccent), w.Bg);
    lines.push_back(dashPair(r, "Omarchy", "", 7, w.Bg) + version);
  }
  const std::int64_t n = u.Pending();
  // The reason for missing data takes the place of the count, so "Up to date" is not claimed when
  // the check could not be made. Packages that are present are still listed below.
  if (!u.Unavailable.empty()) lines.push_back(paint(cleanLine(u.Unavailable), w.HintFg, w.Bg));
  else if (n > 0)
    lines.push_back(r.RenderStatValue({fmt::format("{}", n), "", n == 1 ? "update" : "updates", ToneWarning, 0}, w.Bg));
  else lines.push_back(paint("Up to date", w.HintFg, w.Bg));
  const std::int64_t limit = detail ? 14 : 4;
  std::int64_t shown = 0;
  for (const auto* list : {&u.Repo, &u.AUR})
    for (const auto& p : *list) {
      // This leaves the inner loop only. The count runs on across both lists, so once the limit is
      // reached the AUR loop stops at its first package. Repo packages therefore take the places
      // first: with 3 in Repo, 4 in AUR and a limit of 4, one AUR package is shown and the last
      // line reads "+3 more".
      if (shown >= limit) break;
      lines.push_back(dashPair(r, cleanLine(p.Name), cleanLine(p.To), 16, w.Bg));
      ++shown;
    }
  if (n > limit) lines.push_back(paint(fmt::format("+{} more", n - limit), w.HintFg, w.Bg));
  if (detail && !u.Checked.IsZero()) lines.push_back(dashPair(r, "Checked", clockTime(u.Checked, true), 7, w.Bg));
  return r.RenderLines(lines, width, w.Bg);
}

std::string renderServices(const Renderer& r, const std::vector<ServiceStatus>& services, int width, bool detail) {
  if (width < 1 || services.empty()) return "";
  const WorkspaceStyles& w = r.Styles.Workspace;
  int nameW = 0, stateW = 0, ageW = 0;
  // Column widths need a pass over all services before any is drawn. The state is measured through
  // resolved(), the same text the second pass paints, and a missing age counts as the two columns
  // of its placeholder.
  for (const auto& s : services) {
    nameW = std::max(nameW, tui::Width(cleanLine(s.Name)));
    stateW = std::max(stateW, tui::Width(cleanLine(s.resolved().State)));
    ageW = std::max(ageW, tui::Width(s.Age.empty() ? "--" : cleanLine(s.Age)));
  }
  // The caps keep one long entry from pushing the other columns out. At width 40 a name gets at
  // most 13 columns, a state 9 and an age 5.
  nameW = std::min(nameW, std::max(width / 3, 4));
  stateW = std::min(stateW, 9);
  ageW = std::min(ageW, 5);
  // Cuts first and pads second, so short and long texts both end up in a column of n.
  auto fit = [](const std::string& s, int n) { return padRight(tui::Truncate(s, n, "…"), n); };
  std::vector<std::string> lines;
  for (const auto& s : services) {
    const auto res = s.resolved();
    const std::string tone = r.ToneColor(res.Tone);
    std::string line = paint(statusKindGlyph(res.Kind, r.Styles.PlainUI), tone, w.Bg) + blanksOn(1, w.Bg) +
                       paint(fit(cleanLine(s.Name), nameW), w.BodyFg, w.Bg) + blanksOn(1, w.Bg) +
                       paint(fit(cleanLine(res.State), stateW), tone, w.Bg);
    if (width >= 32)
      line += blanksOn(2, w.Bg) + paint(fit(s.Age.empty() ? "--" : cleanLine(s.Age), ageW), w.BodyMutedFg, w.Bg);
    lines.push_back(line);
    const std::string det = cleanLine(s.Detail), up = cleanLine(s.Uptime);
    // The uptime is a suffix of the detail text and is drawn only along with it.
    if (detail && !det.empty()) lines.push_back(paint("  " + det + (up.empty() ? "" : "  ·  up " + up), w.SubtitleFg, w.Bg));
  }
  return r.RenderLines(lines, width, w.Bg);
}

}  // namespace

// State and Tone fall back to Status independently, while Kind is taken from Status as it is. A
// healthy service with the state "paused" thus keeps the healthy glyph and tone and changes only
// its word.
ServiceStatus::Resolved ServiceStatus::resolved() const {
  return {Status, State.empty() ? statusKindLabel(Status) : State,
          Tone == ToneNeutral ? statusKindTone(Status) : Tone};
}

std::string Renderer::RenderUpdates(const UpdateStatus& u, int width) const { return renderUpdates(*this, u, width, false); }
std::string Renderer::RenderUpdatesDetail(const UpdateStatus& u, int width) const {
  return renderUpdates(*this, u, width, true);
}
std::string Renderer::RenderServices(const std::vector<ServiceStatus>& s, int width) const {
  return renderServices(*this, s, width, false);
}
std::string Renderer::RenderServicesDetail(const std::vector<ServiceStatus>& s, int width) const {
  return renderServices(*this, s, width, true);
}

}  // namespace larkkit
