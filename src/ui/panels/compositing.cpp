/*
 * Centres a panel over a rendered screen, working on strings of styled terminal lines.
 * overlayOnBase fits the base to the screen, has blendShadowRect darken the shadow's cells, then
 * splices the panel in row by row with layRow and fits the result again. The shadow has to come
 * before the panel, which covers most of it.
 */
#include "ui/panels/compositing.h"

#include <algorithm>
#include <vector>

#include "larkkit/color.h"
#include "tui/style/cellgrid.h"
#include "tui/style/text.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

// A cell without a colour of its own is blended from fallback. The result is converted to the
// terminal's profile, so it matches what the terminal can show.
tui::CellColor blended(const tui::CellColor& c, std::string_view fallback, std::string_view target,
                       double amount) {
  std::optional<tui::Color> cell;
  if (!c.IsDefault()) cell = c.ToColor();
  auto rgb = larkkit::blendBg(cell, fallback, target, amount);
  return tui::CellColor::From(tui::Color::RGB(rgb[0], rgb[1], rgb[2]).ConvertTo(tui::ColorProfile()));
}

}  // namespace

std::string blendShadowRect(std::string_view canvas, int x, int y, int w, int h, int width, int height,
                            std::string_view bg, std::string_view shadow) {
  std::string fitted = clampView(canvas, width, height, bg);
  if (fitted.empty() || w <= 0 || h <= 0) return fitted;
  // The ASCII profile has no colours to darken, so the canvas stays as fitted.
  if (tui::ColorProfile() == tui::Profile::kAscii) return fitted;
  auto lines = tui::SplitLines(fitted);
  std::string out;
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    if (row > 0) out += '\n';
    if (row < y || row >= y + h) {
      out += lines[static_cast<size_t>(row)];
      continue;
    }
    auto grid = tui::CellGrid::Parse(lines[static_cast<size_t>(row)], width, 1);
    grid.Restyle(x, 0, w, 1, [&](tui::CellStyle s) {
      s.Bg = blended(s.Bg, bg, shadow, 0.925);
      if (!s.Fg.IsDefault()) s.Fg = blended(s.Fg, bg, shadow, 0.55);
      return s;
    });
    std::string redrawn = grid.RenderLine(0);
    // If redrawing changed the row's width, the row is kept without its shadow, as a wrong width
    // would shift the layout.
    out += tui::Width(redrawn) == width ? redrawn : std::string(lines[static_cast<size_t>(row)]);
  }
  return out;
}

// The line goes in as it is: with w 20, a line of 18 cells moves the rest of the row two cells
// left, so lines should be padded to w.
std::string layRow(std::string_view canvasRow, std::string_view line, int x, int w, int width) {
  std::string row = tui::Cut(canvasRow, 0, x);
  row += line;
  row += tui::Cut(canvasRow, x + w, width);
  return row;
}

std::string overlayOnBase(std::string_view base, std::string_view overlay, int width, int height,
                          std::string_view bg, bool shadow) {
  if (width < 1 || height < 1) return "";
  auto modal = tui::SplitLines(overlay);
  const int h = static_cast<int>(modal.size());
  const int w = tui::Width(overlay);
  const int x = std::max((width - w) / 2, 0);
  const int y = std::max((height - h) / 2, 0);
  std::string canvas = clampView(base, width, height, bg);
  if (shadow) {
    // With a width of 80 and a panel of 40, the panel covers columns 20 to 59 and the shadow 21 to
    // 60, so one column shows at the right.
    canvas = blendShadowRect(canvas, x + 1, y + 1, w, h, width, height, bg,
                             larkkit::shadowColor(bg));
  }
  auto rows = tui::SplitLines(canvas);
  std::string out;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (i > 0) out += '\n';
    if (i >= y && i < y + h)
      out += layRow(rows[static_cast<size_t>(i)], modal[static_cast<size_t>(i - y)], x, w, width);
    else
      out += rows[static_cast<size_t>(i)];
  }
  return clampView(out, width, height, bg);
}

}  // namespace lp::ui
