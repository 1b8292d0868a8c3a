/*
 * Fits styled text to an exact number of terminal cells, as a single row or as a whole box. Sizes
 * are measured with tui::Width rather than in bytes, and whatever a cut or a short line leaves
 * open is filled with blanks, so callers can put results side by side.
 */
#include "larkkit/layout.h"

#include <algorithm>
#include <vector>

#include "larkkit/background.h"
#include "tui/style/text.h"

namespace larkkit {

std::string alignRow(std::string_view left, std::string_view middle, std::string_view right, int width) {
  if (width <= 0) return "";
  std::string l = tui::Truncate(left, width);
  int avail = std::max(width - tui::Width(l), 0);
  std::string r = right.empty() ? "" : tui::Truncate(right, std::max(avail - 1, 0));
  // A right part cut to nothing takes no separator either.
  if (tui::Width(r) == 0) r.clear();
  // The middle gets what is left: at width 10, a left part of 2 and a right part of 4 leave 8 - 4
  // - 1 = 3 cells.
  avail = std::max(avail - tui::Width(r) - (r.empty() ? 0 : 1), 0);
  std::string m = tui::Truncate(middle, avail);
  int fill = std::max(avail - tui::Width(m), 0);
  std::string row = l + m + std::string(static_cast<size_t>(fill), ' ');
  if (!r.empty()) row += " " + r;
  int w = tui::Width(row);
  if (w < width) row.append(static_cast<size_t>(width - w), ' ');
  return row;
}

std::string clampView(std::string_view view, int width, int height, std::string_view bg) {
  if (width <= 0 || height <= 0) return "";
  std::vector<std::string> lines;
  if (!view.empty()) {
    for (auto l : tui::SplitLines(view)) {
      if (static_cast<int>(lines.size()) >= height) break;
      lines.emplace_back(l);
    }
  }
  const tui::Style fill = tui::Style().Background(bg);
  auto blanks = [&](int n) { return fill.Render(std::string(static_cast<size_t>(n), ' ')); };
  for (auto& l : lines) {
    int w = tui::Width(l);
    if (w > width) {
      l = tui::Truncate(l, width);
      // Measured again because a cut in front of a double-width character can end one cell short,
      // which the padding below then fills.
      w = tui::Width(l);
    }
    l = ContinuousBackground(l, bg);
    if (w < width) l += blanks(width - w);
  }
  while (static_cast<int>(lines.size()) < height) lines.push_back(blanks(width));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace larkkit
