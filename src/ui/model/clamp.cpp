#include "ui/model/clamp.h"

#include <algorithm>
#include <vector>

#include "tui/style/cellgrid.h"
#include "tui/style/color.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {
constexpr std::string_view kReset = "\x1b[m";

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

std::string clampView(std::string_view view, int w, int h, std::string_view bg) {
  if (w <= 0 || h <= 0) return "";
  tui::Style fill;
  if (!bg.empty()) fill = fill.Background(tui::Color(bg));
  auto rows = splitRows(view);
  if (static_cast<int>(rows.size()) > h) rows.resize(static_cast<size_t>(h));
  std::string out;
  std::string blankRow;
  for (int i = 0; i < h; ++i) {
    if (i > 0) out.push_back('\n');
    if (i >= static_cast<int>(rows.size())) {
      if (blankRow.empty()) blankRow = fill.Render(std::string(static_cast<size_t>(w), ' '));
      out += blankRow;
      continue;
    }
    std::string row = tui::Truncate(rows[static_cast<size_t>(i)], w);
    if (!row.ends_with(kReset)) row += kReset;
    int rw = tui::Width(row);
    if (rw < w) row += fill.Render(std::string(static_cast<size_t>(w - rw), ' '));
    out += row;
  }
  return out;
}

std::string fillViewWidth(std::string_view view, int w, std::string_view bg) {
  if (w <= 0 || view.empty()) return std::string(view);
  int rows = static_cast<int>(std::count(view.begin(), view.end(), '\n')) + 1;
  return clampView(view, w, rows, bg);
}

std::string overlayOnBase(std::string_view base, std::string_view overlay, int w, int h, std::string_view bg,
                          bool shadow) {
  auto rows = splitRows(overlay);
  int ow = widest(rows), oh = static_cast<int>(rows.size());
  int x = std::max((w - ow) / 2, 0), y = std::max((h - oh) / 2, 0);
  return overlayAt(base, overlay, x, y, w, h, shadow, bg);
}

std::string overlayAt(std::string_view base, std::string_view overlay, int x, int y, int w, int h, bool shadow,
                      std::string_view bg) {
  std::string clamped = clampView(base, w, h, bg);
  auto orows = splitRows(overlay);
  int ow = widest(orows), oh = static_cast<int>(orows.size());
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

std::string blendShadowRect(std::string_view view, int x, int y, int rw, int rh, int w, int h, std::string_view bg,
                            std::string_view shadow) {
  std::string clamped = clampView(view, w, h, bg);
  int y0 = std::max(y, 0), y1 = std::min(y + rh, h);
  if (y1 <= y0) return clamped;
  auto rows = splitRows(clamped);
  std::string band;
  for (int i = y0; i < y1; ++i) {
    if (i > y0) band.push_back('\n');
    band += rows[static_cast<size_t>(i)];
  }
  tui::CellGrid grid = tui::CellGrid::Parse(band, w, y1 - y0);
  tui::Profile profile = tui::ColorProfile();
  auto convert = [&](std::array<uint8_t, 3> c) {
    if (profile == tui::Profile::kAscii) return tui::CellColor();
    return tui::CellColor::From(tui::Color::RGB(c[0], c[1], c[2]).ConvertTo(profile));
  };
  grid.Restyle(x, 0, rw, y1 - y0, [&](tui::CellStyle st) {
    std::optional<tui::Color> cellBg;
    if (!st.bg.IsDefault()) cellBg = st.bg.ToColor();
    st.bg = convert(blendBg(cellBg, bg, shadow, 0.925));
    if (!st.fg.IsDefault()) st.fg = convert(blendBg(st.fg.ToColor(), bg, shadow, 0.55));
    return st;
  });
  std::string rendered = grid.Render();
  std::string fixed;
  for (size_t i = 0; i < rendered.size(); ++i) {
    if (rendered[i] == '\r' && i + 1 < rendered.size() && rendered[i + 1] == '\n') continue;
    fixed.push_back(rendered[i]);
  }
  auto shadowed = splitRows(fixed);
  if (static_cast<int>(shadowed.size()) != y1 - y0) return clamped;
  std::string out;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (i > 0) out.push_back('\n');
    if (i >= y0 && i < y1 && tui::Width(shadowed[static_cast<size_t>(i - y0)]) == w) {
      out += shadowed[static_cast<size_t>(i - y0)];
    } else {
      out += rows[static_cast<size_t>(i)];
    }
  }
  return out;
}

}  // namespace lp::ui
