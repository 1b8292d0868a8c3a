// The chart blocks of a report view: sparklines, bars and the heatmap.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/panels/text.h"
#include "ui/plugins/report_view.h"
#include "ui/plugins/sanitize.h"
#include "ui/theme/color.h"
#include "ui/triage/tags.h"

namespace lp::ui {

namespace {

// Index 0 stands for zero or negative values and is still a visible mark, so an empty day keeps
// its place in the line.
constexpr const char* kLevels[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
// Indexed by the eighths left over after the full cells, from 1 to 7.
constexpr const char* kEighths[8] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};

std::string repeatGlyph(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

int widest(const std::vector<std::string>& texts) {
  int w = 0;
  for (const auto& t : texts) w = std::max(w, tui::Width(t));
  return w;
}

// "1234567" → "1,234,567" (a leading sign stays in front).
std::string groupThousands(std::string digits) {
  // Works from the right so that earlier positions stay valid after each insertion. "-123456" gets
  // a comma at 4, giving "-123,456", and stops at 1, right behind the sign. The position is a
  // signed int because it starts below zero for one or two digits.
  const size_t lead = !digits.empty() && digits[0] == '-' ? 1 : 0;
  for (int at = static_cast<int>(digits.size()) - 3; at > static_cast<int>(lead); at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

}  // namespace

// Returns exactly `width` columns, so whatever follows the bar lines up. Width 10, value 3 and max
// 8 give 30 eighths: 3 full cells, one cell of 6 eighths and 6 spaces. A positive value gets at
// least one eighth, so it can be told from zero, and a value above `max` fills the bar without
// overrunning it.
std::string barCells(int width, double value, double max) {
  if (width < 1) return "";
  if (max <= 0 || value <= 0) return std::string(static_cast<size_t>(width), ' ');
  const int cells8 = width * 8;
  const int eighths = std::clamp(static_cast<int>(value / max * cells8), 1, cells8);
  std::string out = repeatGlyph("█", eighths / 8);
  int used = eighths / 8;
  if (eighths % 8 != 0) {
    out += kEighths[eighths % 8];
    ++used;
  }
  return out + std::string(static_cast<size_t>(width - used), ' ');
}

// Fractions get one decimal and no grouping: 1234.5 stays "1234.5", while 1234567 becomes
// "1,234,567".
std::string formatCount(double n) {
  if (!std::isfinite(n)) return fmt::format("{}", n);
  if (n != std::trunc(n)) return fmt::format("{:.1f}", n);
  // Whole numbers are printed from their decimal digits, so counts beyond
  // the 64-bit range keep their digits too.
  return groupThousands(fmt::format("{:.0f}", n));
}

// Adds up neighbouring values, so the total is kept while the single points grow. The bucket size
// is rounded up, which can leave fewer than `width` results: 25 values at width 8 use buckets of 4
// and give 7 sums, the last made of one value.
std::vector<double> downsampleValues(const std::vector<double>& values, int width) {
  const size_t n = values.size();
  if (width < 1 || n <= static_cast<size_t>(width)) return values;
  const size_t bucket = (n + static_cast<size_t>(width) - 1) / static_cast<size_t>(width);
  std::vector<double> out;
  for (size_t i = 0; i < n; i += bucket) {
    double sum = 0;
    for (size_t j = i; j < std::min(n, i + bucket); ++j) sum += values[j];
    out.push_back(sum);
  }
  return out;
}

// Repeats each value a whole number of times so that all stay equally wide. 5 values at width 12
// become 10 cells; at width 8 they are returned unchanged.
std::vector<double> stretchValues(const std::vector<double>& values, int width) {
  const size_t n = values.size();
  if (n == 0 || width < 0 || static_cast<size_t>(width) < 2 * n) return values;
  const size_t times = static_cast<size_t>(width) / n;
  std::vector<double> out;
  out.reserve(n * times);
  for (double v : values) out.insert(out.end(), times, v);
  return out;
}

// All series share one maximum, so their heights can be compared. It is taken after downsampling,
// because the bucket sums can be larger than any single value.
std::vector<std::string> ViewPainter::sparklines(const pluginquery::Block& b) const {
  std::vector<std::string> labels;
  for (const auto& s : b.Series) labels.push_back(sanitizePluginLine(s.Label));
  const int labelW = widest(labels);
  const int plotW = std::max(8, width - labelW - 2);
  std::vector<std::vector<double>> cells;
  double max = 0;
  for (const auto& s : b.Series) {
    cells.push_back(stretchValues(downsampleValues(s.Values, plotW), plotW));
    for (double v : cells.back()) max = std::max(max, v);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string colour = seriesColor(static_cast<int>(i));
    std::string line = style(muted()).Render(padRight(labels[i], labelW) + "  ");
    // Neighbouring cells of one level share one styled run.
    int runLevel = -1;
    std::string run;
    auto flush = [&] {
      // The level is -1 until the first cell has been read, so the flush at the first change of
      // level adds nothing.
      if (runLevel >= 0) line += style(ramp(colour, runLevel / 7.0)).Render(run);
      run.clear();
    };
    for (double v : cells[i]) {
      int level = 0;
      // A positive value gets at least level 1, since rounding alone would turn 1 of 100 into
      // level 0, the mark for zero.
      if (max > 0 && v > 0) level = std::max(1, static_cast<int>(std::round(v / max * 7)));
      if (level != runLevel) {
        flush();
        runLevel = level;
      }
      run += kLevels[level];
    }
    flush();
    out.push_back(std::move(line));
  }
  const std::string start = sanitizePluginLine(b.Start), end = sanitizePluginLine(b.End);
  if (!start.empty() || !end.empty()) {
    const int first = cells.empty() ? 0 : static_cast<int>(cells[0].size());
    // Places the end label under the last cell of the first series. With 20 cells and two labels
    // of 3 columns the gap is 14; it stays at least 1 so the labels do not touch.
    const int gap = std::max(1, first - tui::Width(start) - tui::Width(end));
    out.push_back(style(muted()).Render(std::string(static_cast<size_t>(labelW + 2), ' ') + start +
                                        std::string(static_cast<size_t>(gap), ' ') + end));
  }
  return out;
}

std::vector<std::string> ViewPainter::bars(const pluginquery::Block& b) const {
  std::vector<std::string> labels, notes, counts;
  double max = 0;
  for (const auto& it : b.Items) {
    labels.push_back(sanitizePluginLine(it.Label));
    notes.push_back(sanitizePluginLine(it.Note));
    counts.push_back(formatCount(it.Count));
    max = std::max(max, it.Count);
  }
  const int noteW = widest(notes), countW = widest(counts);
  const int lw = std::min(widest(labels), 18);
  // The 4 columns taken off are the three single spaces between the parts and one spare. At width
  // 60 with a label of 10, notes of 5 and counts of 4, the bar gets 37 cells and the row is 59
  // wide.
  const int barW = std::max(4, width - lw - noteW - countW - 4);
  const size_t n = b.Items.size();
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string colour;
    if (b.Kind == "category") {
      // The tag colour is looked up by the lower-case label, so "News" and "news" get the same
      // one.
      colour = accentReadableOn(tagColorFor(m, "category." + ToLowerUnicode(labels[i])).bg, chrome.baseBg, 2.0);
    } else if (i == 0) {
      colour = accent();
    } else {
      // Fades from the accent down to half strength at the last bar: with 5 items, the third gets
      // 0.75 and the fifth 0.5.
      colour = ramp(accent(), 1 - 0.5 * static_cast<double>(i) / static_cast<double>(std::max<size_t>(n - 1, 1)));
    }
    out.push_back(style(text()).Render(padRight(truncateText(labels[i], lw), lw) + " ") +
                  style(colour).Render(barCells(barW, b.Items[i].Count, max)) +
                  style(muted()).Render(" " + padLeft(notes[i], noteW) + " ") +
                  style(text()).Render(padLeft(counts[i], countW)));
  }
  return out;
}

// One maximum covers all rows, so a shade means the same amount anywhere in the map.
std::vector<std::string> ViewPainter::heatmap(const pluginquery::Block& b) const {
  std::vector<std::string> labels;
  size_t maxCols = 0;
  double max = 0;
  for (const auto& r : b.Rows) {
    labels.push_back(sanitizePluginLine(r.Label));
    maxCols = std::max(maxCols, r.Values.size());
    for (double v : r.Values) max = std::max(max, v);
  }
  const int labelW = widest(labels);
  // Shares the width among the columns of the longest row. 80 columns with labels of 3 and 24
  // values give cells of 3; with 7 values the result of 10 is cut to 6. The minimum of 2 leaves
  // room for one glyph and the space behind it. The inner max prevents a division by zero when the
  // rows are empty.
  const int cellW = std::clamp((width - labelW - 1) / std::max(static_cast<int>(maxCols), 1), 2, 6);
  std::vector<std::string> out;
  if (!b.Columns.empty()) {
    std::string header(static_cast<size_t>(labelW + 1), ' ');
    // Column names beyond the longest row are dropped. Each name is cut one column short of its
    // cell, so neighbours stay apart.
    for (size_t c = 0; c < std::min(maxCols, b.Columns.size()); ++c) {
      header += padRight(truncateText(sanitizePluginLine(b.Columns[c]), cellW - 1), cellW);
    }
    out.push_back(style(muted()).Render(header));
  }
  const std::string hot = toneColor("attention");
  const std::string shaded = repeatGlyph("▆", cellW - 1) + " ";
  for (size_t i = 0; i < b.Rows.size(); ++i) {
    std::string line = style(muted()).Render(padRight(labels[i], labelW) + " ");
    for (double v : b.Rows[i].Values) {
      if (v == 0 || max <= 0) {
        line += style(muted()).Render(padRight(" ·", cellW));
        continue;
      }
      const double e = v / max;
      // Squaring the share keeps the hot tone faint until the top of the range: half the maximum
      // mixes in 0.175 of it, the maximum itself 0.7.
      line += style(larkkit::MixColors(ramp(accent(), e), hot, 0.7 * e * e)).Render(shaded);
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace lp::ui
