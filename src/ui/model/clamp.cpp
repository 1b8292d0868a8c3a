/*
 * Fits rendered text blocks to a cell width and lays one block over another, row by row. The base
 * is first clamped to w by h cells so that it can be cut by column, then the shadow is blended in,
 * and last the overlay's rows replace the columns they cover. The result is clamped once more,
 * which trims an overlay that reaches past the edge.
 */
#include "ui/model/clamp.h"

#include <algorithm>
#include <vector>

#include "tui/style/color.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

std::vector<std::string_view> splitRows(std::string_view v) {
  std::vector<std::string_view> rows;
  size_t start = 0;
  while (true) {
    size_t nl = v.find('\n', start);
    rows.push_back(v.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return rows;
}

int widest(const std::vector<std::string_view>& rows) {
  int w = 0;
  for (auto r : rows) w = std::max(w, tui::Width(r));
  return w;
}
}  // namespace


std::string fillViewWidth(std::string_view view, int w, std::string_view bg) {
  if (w <= 0 || view.empty()) return std::string(view);
  int rows = static_cast<int>(std::count(view.begin(), view.end(), '\n')) + 1;
  return clampView(view, w, rows, bg);
}


std::string overlayAt(std::string_view base, std::string_view overlay, int x, int y, int w, int h, bool shadow,
                      std::string_view bg) {
  std::string clamped = clampView(base, w, h, bg);
  auto orows = splitRows(overlay);
  int ow = widest(orows), oh = static_cast<int>(orows.size());
  // The shadow goes into the base before the overlay is laid, so the overlay hides all of it but
  // the strip to the right and below.
  if (shadow) clamped = blendShadowRect(clamped, x + 1, y + 1, ow, oh, w, h, bg, shadowColor(bg));
  auto brows = splitRows(clamped);
  std::string out;
  for (int i = 0; i < h; ++i) {
    if (i > 0) out.push_back('\n');
    std::string_view row = i < static_cast<int>(brows.size()) ? brows[static_cast<size_t>(i)] : std::string_view();
    if (i >= y && i < y + oh) {
      out += tui::Cut(row, 0, x);
      out += orows[static_cast<size_t>(i - y)];
      out += tui::Cut(row, x + ow, w);
    } else {
      out += row;
    }
  }
  return clampView(out, w, h, bg);
}


}  // namespace lp::ui
