// The pane layout engine and the modal layer: five ways to place three
// framed panes, a status line, a centred modal box with its drop shadow,
// and the pasting of boxes into a finished screen.
#include <algorithm>
#include <cmath>

#include "larkkit/background.h"
#include "larkkit/internal/color.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/layout.h"
#include "larkkit/soft_panel.h"
#include "tui/style/cellgrid.h"
#include "tui/style/text.h"

namespace larkkit {

using internal::cleanLine;

std::string padRight(std::string_view text, int width) {
  const int w = tui::Width(text);
  // Zero and negative widths leave here as well, so the count cast to size_t below is always
  // positive.
  if (w >= width) return std::string(text);
  return std::string(text) + std::string(static_cast<size_t>(width - w), ' ');
}

namespace internal {

namespace {

// The unset value 0, as well as 1, negative numbers and NaN, fails the test and yields the
// default.
double ratioOr(double r, double def) { return r > 0 && r < 1 ? r : def; }

// SplitLines returns views into s; copying them lets the rows outlive a temporary argument and be
// rewritten one by one.
std::vector<std::string> linesOf(std::string_view s) {
  std::vector<std::string> out;
  for (auto l : tui::SplitLines(s)) out.emplace_back(l);
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  out.reserve(n);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Blocks side by side, each `widths[i]` cells wide and `height` lines high
// (the renderers hand in blocks of exactly that size; short lines get
// blanks so the next column starts where it should).
std::string joinColumns(const std::vector<std::string>& blocks, const std::vector<int>& widths, int height) {
  // These are views into blocks, which must stay unchanged until the rows are built.
  std::vector<std::vector<std::string_view>> cols;
  for (const auto& b : blocks) cols.push_back(tui::SplitLines(b));
  std::vector<std::string> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::string& row = rows[static_cast<size_t>(y)];
    for (size_t c = 0; c < cols.size(); ++c) {
      // A column of no width is skipped whole; that is how the empty string renderPane returns for
      // such a pane drops out of the row.
      if (widths[c] <= 0) continue;
      std::string_view l = y < static_cast<int>(cols[c].size()) && !blocks[c].empty() ? cols[c][static_cast<size_t>(y)]
                                                                                       : std::string_view();
      row += l;
      const int w = tui::Width(l);
      if (w < widths[c]) row.append(static_cast<size_t>(widths[c] - w), ' ');
    }
  }
  return joinLines(rows);
}

// An empty half brings no line feed with it, so a lower pane of height 0 does not add a blank
// line.
std::string stack(std::string_view top, std::string_view bottom) {
  if (top.empty()) return std::string(bottom);
  if (bottom.empty()) return std::string(top);
  return std::string(top) + "\n" + std::string(bottom);
}

tui::Style paneHeaderStyle(const Renderer& r, const Pane& p) {
  // Accent matters only for a focused pane. When it replaces the background, the foreground is
  // derived anew against it, since the theme's text colour may not be legible there.
  if (!p.Focused) return r.Styles.PaneHeaderInactive;
  tui::Style s = r.Styles.PaneHeaderActive;
  if (!p.Accent.empty()) s = s.Background(p.Accent).Foreground(readableText(r.Styles.Theme.Fg, p.Accent, 4.5));
  return s;
}

std::string renderHeader(const Renderer& r, const Pane& p, int width) {
  if (width < 1) return "";
  // Both markers are two cells wide, so the title stays in its column when focus moves.
  const std::string row = alignRow(p.Focused ? "> " : "  ", cleanLine(p.Title), cleanLine(p.Hint), width);
  return StyleOver(row, paneHeaderStyle(r, p).Width(width));
}

}  // namespace

// Size of the first part; callers give the rest to the second. 80 at 0.28 gives 22 and leaves 58.
// From a total of 2 up both parts get at least 1, so 3 at 0.28 gives 1 rather than 0. A total of 1
// goes wholly to the first part and must return early, as the clamp's upper bound would fall below
// its lower one.
int splitRatio(int total, double ratio) {
  if (total <= 1) return total;
  const int first = static_cast<int>(std::trunc(ratio * static_cast<double>(total)));
  return std::clamp(first, 1, total - 1);
}

// One cell is set aside for each column and the other W - 3 are shared by ratio, rounded down; the
// last column takes the remainder, so the sum is exactly W. Width 80 with ratios 1, 2, 1 gives 1 +
// 19, 1 + 38 and 21. Widths of 2 or less fill the columns from the left and leave the rest at 0.
std::array<int, 3> columnSizes(int W, std::array<double, 3> r) {
  if (W <= 2) return {W >= 1 ? 1 : 0, W >= 2 ? 1 : 0, 0};
  // Written as a negated comparison so that NaN is replaced by 1 along with zero and negative
  // ratios.
  for (double& v : r)
    if (!(v > 0)) v = 1;
  const double S = (r[0] + r[1]) + r[2];
  const int w0 = 1 + static_cast<int>(std::trunc(r[0] * (W - 3) / S));
  const int w1 = 1 + static_cast<int>(std::trunc((W - 3) * r[1] / S));
  return {w0, w1, W - w0 - w1};
}

std::string applyScrollOffset(std::string_view text, int k) {
  if (k <= 0) return std::string(text);
  auto lines = tui::SplitLines(text);
  // The cap keeps the last line in view however large the offset is: three lines with offset 10
  // drop two.
  const size_t drop = std::min(static_cast<size_t>(k), lines.size() - 1);
  std::string out;
  for (size_t i = drop; i < lines.size(); ++i) {
    if (i > drop) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string renderPane(const Renderer& r, const Pane& p, int W, int H) {
  if (W < 1 || H < 1) return "";
  // The frame takes two cells in a direction only if more than two are there; otherwise that
  // direction is drawn without a border. A 30 x 10 pane has an inner box of 28 x 8: one header row
  // and BH = 7 body rows.
  const int IW = W > 2 ? W - 2 : W;
  const int IH = std::max(H > 2 ? H - 2 : H, 1);
  const int BH = std::max(std::min(IH, H) - 1, 0);
  std::vector<std::string> inner{renderHeader(r, p, IW)};
  if (BH > 0) {
    // The body is laid out at the inner width before it is scrolled, so the offset counts lines of
    // the laid-out body. Clamping comes last; done before the scroll, it would cut off the very
    // lines that should move into view.
    std::string body = StyleOver(p.Content, r.Styles.DetailBody.Width(IW));
    body = applyScrollOffset(body, p.ScrollOffset);
    // Kept in a named variable because the loop below reads views into it.
    const std::string fitted = clampView(body, IW, BH, r.Styles.Theme.Bg);
    for (auto l : tui::SplitLines(fitted)) inner.emplace_back(l);
  }
  // The inner box is already exactly IW x IH, so the frame is put around it
  // directly instead of laying the whole pane out a second time.
  const Theme& t = r.Styles.Theme;
  const std::string colour =
      p.Focused ? readableText(p.Accent.empty() ? t.BorderFocus : p.Accent, t.Bg, 7) : t.Border;
  // Only the border's characters are taken from the frame style; edge supplies the colours.
  const tui::Border b = r.Styles.PaneFrame(p.Focused, p.Accent).GetBorderStyle();
  const tui::Style edge = tui::Style().Foreground(colour).Background(t.Bg);
  // These tests must agree with the ones behind IW and IH, or the framed pane no longer measures W
  // x H.
  const bool sides = W > 2, ends = H > 2;
  const std::string left = sides ? edge.Render(b.Left) : "", right = sides ? edge.Render(b.Right) : "";
  std::vector<std::string> rows;
  if (ends) rows.push_back(edge.Render(sides ? b.TopLeft + repeatText(b.Top, IW) + b.TopRight : repeatText(b.Top, IW)));
  for (auto& l : inner) rows.push_back(left + l + right);
  if (ends)
    rows.push_back(edge.Render(sides ? b.BottomLeft + repeatText(b.Bottom, IW) + b.BottomRight : repeatText(b.Bottom, IW)));
  return joinLines(rows);
}

std::string renderStatus(const Renderer& r, std::string_view leftIn, std::string_view rightIn, int W) {
  auto oneLine = [](std::string_view s) {
    std::string t(s);
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  };
  const std::string left0 = oneLine(leftIn), right0 = oneLine(rightIn);
  // One blank is kept at each end. The left text is served first and the right one gets what
  // remains, less two cells of separation when both are present. At W = 20, a left of 8 and a
  // right of 5 give I = 18, room = 8 and gap = 5, so 1 + 8 + 5 + 5 + 1 = 20.
  const int I = W > 2 ? W - 2 : 0;
  const std::string left = tui::Truncate(left0, I);
  int room = I - tui::Width(left);
  if (!right0.empty() && !left.empty()) room -= 2;
  const std::string right = tui::Truncate(right0, std::max(room, 0));
  // The row is put together from several separately rendered pieces; padding in the style would be
  // added to each of them and widen the row.
  const tui::Style st = r.Styles.StatusBar.UnsetPadding();
  const int gap = std::max(I - tui::Width(left) - tui::Width(right), 0);
  return st.Render(" ") + StyleOver(left, st) + st.Render(std::string(static_cast<size_t>(gap), ' ')) +
         StyleOver(right, st) + st.Render(" ");
}

std::string renderOverlay(const Renderer& r, const Overlay& o, int W) {
  if (o.Raw) return o.Content;
  // Without a width of its own the box takes W - 6, held between 16 and 64, and is then limited to
  // W - 2: a screen of 80 gives 64, one of 20 gives 16 and one of 12 gives 10.
  int N = o.Width > 0 ? o.Width : std::clamp(W - 6, 16, 64);
  N = std::min(N, std::max(1, W - 2));
  const tui::Style& box = r.Styles.Overlay;
  // The parts are laid out at N less the whole frame, while the box itself is set to N less its
  // borders only. The two must stay in step, or the parts wrap a second time inside the box.
  const int C = std::max(N - box.GetHorizontalFrameSize(), 1);
  std::vector<std::string> parts;
  if (!o.Title.empty()) parts.push_back(r.Styles.OverlayTitle.Width(C).Render(cleanLine(o.Title)));
  if (!o.Content.empty()) parts.push_back(r.Styles.OverlayBody.Width(C).Render(o.Content));
  if (!o.Footer.empty()) parts.push_back(r.Styles.OverlayHint.Width(C).Render(o.Footer));
  return box.Width(std::max(N - box.GetHorizontalBorderSize(), 1)).Render(joinLines(parts));
}

namespace {

std::vector<std::string> fitRows(std::string_view base, int W, int H, std::string_view bg) {
  return linesOf(clampView(base, W, H, bg));
}

// Pastes the box into rows that are exactly W cells wide.
void pasteRows(std::vector<std::string>& rows, std::string_view box, int x, int y, int W) {
  const int H = static_cast<int>(rows.size());
  const int BW = tui::Width(box);
  const auto boxLines = tui::SplitLines(box);
  for (size_t i = 0; i < boxLines.size(); ++i) {
    const int ty = y + static_cast<int>(i);
    if (ty < 0 || ty >= H) continue;
    const std::string& row = rows[static_cast<size_t>(ty)];
    std::string next = x > 0 ? tui::Cut(row, 0, std::min(x, W)) : std::string();
    next += boxLines[i];
    // The row resumes after the box's widest line, whichever line is being pasted, so box lines
    // should be equally wide to keep the columns. With x = 3, BW = 4 and W = 10, cells 0 to 2 and
    // 7 to 9 of the row survive.
    const int from = std::min(x + BW, W);
    if (from < W) next += tui::Cut(row, std::max(from, 0), W);
    rows[static_cast<size_t>(ty)] = std::move(next);
  }
}

// Darkens the cells [c0, c1) of one row that is exactly W cells wide.
void shadeCells(std::string& row, int c0, int c1, int W, std::string_view bg, std::string_view shadowColor,
                tui::Profile profile) {
  c0 = std::max(c0, 0);
  c1 = std::min(c1, W);
  if (c1 <= c0) return;
  tui::CellGrid grid = tui::CellGrid::Parse(tui::Cut(row, c0, c1), c1 - c0, 1);
  auto blend = [&](const tui::CellColor& c, double f) {
    std::optional<tui::Color> cell;
    if (!c.IsDefault()) cell = c.ToColor();
    auto ch = blendBg(cell, bg, shadowColor, f);
    return tui::CellColor::From(tui::Color::RGB(ch[0], ch[1], ch[2]).ConvertTo(profile));
  };
  grid.Restyle(0, 0, c1 - c0, 1, [&](tui::CellStyle st) {
    // Text keeps its characters and attributes; only colours are blended, the background with a
    // different factor than the foreground. A default foreground has no colour to blend and stays
    // as it is.
    st.Bg = blend(st.Bg, 0.925);
    if (!st.Fg.IsDefault()) st.Fg = blend(st.Fg, 0.45);
    return st;
  });
  std::string shaded = grid.RenderLine(0);
  // A carriage return inside the row would send the cursor back to the first column and overwrite
  // what was already drawn.
  std::erase(shaded, '\r');
  row = (c0 > 0 ? tui::Cut(row, 0, c0) : std::string()) + shaded + (c1 < W ? tui::Cut(row, c1, W) : std::string());
}

// The box centred on rows of exactly W cells, over its drop shadow. Only
// the shadow that shows beside and under the box is drawn; the box covers
// the rest. Returns the rows the box touched.
std::pair<int, int> composeModal(std::vector<std::string>& rows, std::string_view box, int W, std::string_view bg,
                                 bool shadow, std::string_view shadowColor) {
  const int H = static_cast<int>(rows.size());
  const int BW = tui::Width(box), BH = tui::Height(box);
  // A box larger than the screen is pinned to the top left corner, so its excess falls off at the
  // right and bottom.
  const int x = std::max((W - BW) / 2, 0), y = std::max((H - BH) / 2, 0);
  if (shadow) {
    const tui::Profile profile = tui::ColorProfile();
    for (int r = std::max(y + 1, 0); r < std::min(H, y + BH + 1); ++r) {
      const bool under = r == y + BH;
      // Beside the box two cells are shaded, and the row under it starts two cells in. A 64 x 10
      // box on 80 x 24 sits at x = 8, y = 7: rows 8 to 16 shade cells 72 and 73, row 17 shades 10
      // to 73.
      shadeCells(rows[static_cast<size_t>(r)], under ? x + 2 : x + BW, x + BW + 2, W, bg, shadowColor, profile);
    }
  }
  // Pasting follows the shading because shadeCells counts on rows of exactly W cells, which an
  // oversized box can break.
  pasteRows(rows, box, x, y, W);
  return {y, std::min(H, y + BH + 1)};
}

}  // namespace

std::string placeBoxAt(std::string_view base, std::string_view box, int x, int y, int W, int H, std::string_view bg) {
  std::vector<std::string> rows = fitRows(base, W, H, bg);
  if (rows.empty()) return "";
  pasteRows(rows, box, x, y, W);
  return joinLines(rows);
}

std::string blendShadowRect(std::string_view base, int sx, int sy, int BW, int BH, int W, int H, std::string_view bg,
                            std::string_view shadowColor) {
  std::vector<std::string> rows = fitRows(base, W, H, bg);
  const tui::Profile profile = tui::ColorProfile();
  for (int r = std::max(0, sy); r < std::min(H, sy + BH); ++r)
    shadeCells(rows[static_cast<size_t>(r)], sx, sx + BW, W, bg, shadowColor, profile);
  return joinLines(rows);
}

std::string overlayOnBase(std::string_view base, std::string_view box, int W, int H, std::string_view bg, bool shadow,
                          std::string_view shadowColor) {
  std::vector<std::string> rows = fitRows(base, W, H, bg);
  if (rows.empty()) return "";
  // The touched range is ignored here; OverlayModal fits the whole result again instead.
  composeModal(rows, box, W, bg, shadow, shadowColor);
  return joinLines(rows);
}

}  // namespace internal

using namespace internal;

namespace {

std::string renderTabbed(const Renderer& r, const std::array<Pane, 3>& panes, int W, int P) {
  // Tabs are drawn for the panes that have something to show, in pane
  // order; the focused one among them is active (else the first).
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i)
    if (!panes[static_cast<size_t>(i)].Title.empty() || !panes[static_cast<size_t>(i)].Content.empty()) shown.push_back(i);
  // Keeps at least one tab, which the division by n below depends on.
  if (shown.empty()) shown.push_back(0);
  int active = shown[0];
  for (int i : shown)
    if (panes[static_cast<size_t>(i)].Focused) {
      active = i;
      break;
    }
  const int n = static_cast<int>(shown.size());
  const int T = W / n;
  std::vector<std::string> tabs;
  std::vector<int> widths;
  for (int k = 0; k < n; ++k) {
    // The last tab absorbs the rounding: 80 cells for three tabs become 26, 26 and 28.
    const int w = k == n - 1 ? std::max(W - T * (n - 1), 1) : T;
    widths.push_back(w);
    tabs.push_back(renderHeader(r, panes[static_cast<size_t>(shown[static_cast<size_t>(k)])], w));
  }
  std::string row = joinColumns(tabs, widths, 1);
  if (P < 2) return row;
  const Pane& a = panes[static_cast<size_t>(active)];
  std::string body = r.Styles.DetailBody.Width(W).Render(a.Content);
  body = applyScrollOffset(body, a.ScrollOffset);
  return row + "\n" + clampView(body, W, P - 1, r.Styles.Theme.Bg);
}

}  // namespace

std::string Renderer::Render(const Layout& l) const {
  if (l.Width < 1 || l.Height < 1) return "";
  const int W = l.Width;
  // At height 1 with a status line the panes still get one row; the resize further down then drops
  // the status line.
  const int P = std::max(l.Status ? l.Height - 1 : l.Height, 1);
  const std::string& bg = Styles.Theme.Bg;
  const auto& panes = l.Panes;
  std::string area;
  switch (l.Mode) {
    case LayoutThreeColumn: {
      auto w = columnSizes(W, l.ColumnRatios);
      area = joinColumns({renderPane(*this, panes[0], w[0], P), renderPane(*this, panes[1], w[1], P),
                          renderPane(*this, panes[2], w[2], P)},
                         {w[0], w[1], w[2]}, P);
      break;
    }
    case LayoutSidebarOnly: {
      const int L = splitRatio(W, ratioOr(l.SidebarRatio, 0.28));
      area = joinColumns({renderPane(*this, panes[0], L, P), renderPane(*this, panes[1], W - L, P)}, {L, W - L}, P);
      break;
    }
    case LayoutTabbed: area = renderTabbed(*this, panes, W, P); break;
    case LayoutFloating: {
      const int F = splitRatio(W, ratioOr(l.FloatWidthRatio, 0.45));
      const int G = splitRatio(P, ratioOr(l.FloatHeightRatio, 0.5));
      // With W = 80 and P = 23 the defaults give F = 36, X = 44 and G = 11, so pane 1 covers rows
      // 0 to 10 and pane 2 the twelve below it. With a single row, G takes it and pane 2 is left
      // out.
      const int X = W - F < 1 ? 0 : W - F;
      area = renderPane(*this, panes[0], W, P);
      area = placeBoxAt(area, renderPane(*this, panes[1], F, G), X, 0, W, P, bg);
      if (P - G > 0) area = placeBoxAt(area, renderPane(*this, panes[2], F, P - G), X, G, W, P, bg);
      break;
    }
    default: {
      const int L = splitRatio(W, ratioOr(l.SidebarRatio, 0.28));
      const int U = splitRatio(P, ratioOr(l.UpperRightRatio, 0.4));
      // At W = 80 and P = 23 the defaults make pane 0 22 cells wide and stack 9 and 14 rows in the
      // remaining 58. A width of 1 leaves nothing for the right side.
      std::string right = W - L > 0 ? stack(renderPane(*this, panes[1], W - L, U), renderPane(*this, panes[2], W - L, P - U))
                                    : "";
      area = joinColumns({renderPane(*this, panes[0], L, P), right}, {L, W - L}, P);
      break;
    }
  }
  std::vector<std::string> rows = linesOf(clampView(area, W, P, bg));
  if (l.Status) rows.push_back(clampView(renderStatus(*this, l.Status->Left, l.Status->Right, W), W, 1, bg));
  if (static_cast<int>(rows.size()) > l.Height) rows.resize(static_cast<size_t>(l.Height));
  // Composed after the status line has been appended, so the box is centred on the full height and
  // may cover that line.
  if (l.Modal && l.Modal->Visible) {
    auto [from, to] = composeModal(rows, renderOverlay(*this, *l.Modal, W), W, bg, Styles.ModalShadow,
                                   Styles.ModalShadowColor);
    // Only the rows under the box can have left their width.
    for (int y = from; y < to; ++y) rows[static_cast<size_t>(y)] = clampView(rows[static_cast<size_t>(y)], W, 1, bg);
  }
  return joinLines(rows);
}

// The base is fitted before the paste so that cuts land on the right cells, and the result is
// fitted again because a box wider than the screen lengthens its rows.
std::string Renderer::OverlayModal(std::string_view base, std::string_view box, int width, int height) const {
  const std::string& bg = Styles.Theme.Bg;
  return clampView(overlayOnBase(base, box, width, height, bg, Styles.ModalShadow, Styles.ModalShadowColor), width,
                   height, bg);
}

namespace {

// Selected wins over muted. The reference points into the given style table, and callers derive
// their own style from it.
const tui::Style& rowStyle(const Styles& s, bool selected, bool muted) {
  return selected ? s.ItemSelected : muted ? s.ItemMuted : s.Item;
}

}  // namespace

std::string Renderer::RenderRow(const Row& row, int width) const {
  if (width < 1) return "";
  const tui::Style st = rowStyle(Styles, row.Selected, row.Muted).Width(width);
  return StyleOver(alignRow(row.Prefix, row.Text, row.Suffix, width), st);
}

std::string Renderer::RenderBlock(const Block& b, int width) const {
  if (width < 1) return "";
  tui::Style st = rowStyle(Styles, b.Selected, b.Muted).Width(width);
  const std::string head = alignRow(b.Prefix, b.Header, b.Meta, width);
  if (b.Body.empty()) return StyleOver(head, st);
  // The bottom padding would open a gap between header and body; a block without a body has
  // already returned with it intact.
  st = st.PaddingBottom(0);
  // Indented by the prefix's width, so the body starts under the header text instead of under the
  // prefix.
  const tui::Style body = Styles.DetailBody.PaddingLeft(tui::Width(b.Prefix)).Width(width);
  return StyleOver(head, st) + "\n" + StyleOver(b.Body, body);
}

}  // namespace larkkit
