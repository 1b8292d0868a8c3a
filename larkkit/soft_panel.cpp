/*
 * Draws soft panels as styled text, with all colours derived from the theme and the surface they
 * lie on. A caller builds rows and hints, pads them with RenderSoftBody and frames the result with
 * RenderSoftPanel or SoftPanelOverlay. Each step works out the same colours again from the styles,
 * so the pieces match without shared state. Widths are counted in terminal cells, and padStyled
 * brings rows to their exact width.
 */
#include "larkkit/soft_panel.h"

#include <algorithm>

#include "base/utf8.h"
#include "larkkit/background.h"
#include "larkkit/chrome.h"
#include "larkkit/internal/color.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/layout.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

namespace {

// A negative count must become 0 before the cast, or it would turn into a huge size.
std::string blanks(int n, std::string_view bg) { return paint(std::string(static_cast<size_t>(std::max(n, 0)), ' '), "", bg); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Both forms take two cells, so text does not shift when a row is selected.
std::string softRailOn(bool selected, std::string_view bg, const SoftChrome& c) {
  if (!selected) return blanks(2, bg);
  return paint(c.Plain ? "> " : "▌ ", c.Accent, bg, true);
}

}  // namespace

// The order matters: Border may fall back to Accent, Muted is derived from Text, and SelectionText
// is fitted to Selection.
SoftChrome newSoftChromeOn(const Styles& s, std::string_view surface) {
  const Theme& t = s.Theme;
  SoftChrome c;
  c.Surface = surface;
  c.Accent = !t.BorderFocus.empty() ? t.BorderFocus : !t.OverlayBorder.empty() ? t.OverlayBorder : t.Border;
  c.Border = !t.OverlayBorder.empty() ? t.OverlayBorder : !t.Border.empty() ? t.Border : c.Accent;
  c.Text = readableText(t.Fg, c.Surface, 4.5);
  c.Muted = mutedText(c.Text, c.Surface);
  c.Selection = selectionBgForRatio(c.Surface, 3);
  c.SelectionText = readableText(c.Accent, c.Selection, 4.5);
  c.Plain = s.PlainUI;
  return c;
}

SoftChrome newSoftChrome(const Styles& s) { return newSoftChromeOn(s, modalSurface(s.Theme, Flavor::kToolkit)); }

std::string padStyled(std::string_view text, int width, std::string_view bg) {
  const int w = std::max(width, 0);
  std::string out = ContinuousBackground(tui::Truncate(text, w), bg);
  // Measured in cells, since the styled string also holds escape sequences that take no room.
  int have = tui::Width(out);
  if (have < w) out += blanks(w - have, bg);
  return out;
}

Renderer NewRenderer(const StyleOptions& opts) {
  Renderer r;
  r.Styles = BuildStyles(opts);
  // A value out of range is replaced by the default and not clamped: an aspect of 9 becomes 2, not
  // 8. NaN fails the comparisons and also gives 2.
  r.CellAspect = opts.CellAspect >= 0.5 && opts.CellAspect <= 8 ? opts.CellAspect : 2;
  r.CellWidth = opts.CellWidth >= 1 && opts.CellWidth <= 40 ? opts.CellWidth : 8;
  return r;
}

std::string Renderer::keyGlyph(std::string_view key) const {
  if (Styles.PlainUI) return std::string(key);
  return keyGlyphsFor(Styles.IconStyle).glyph(key);
}

std::string Renderer::RenderSoftPanel(const SoftPanel& p) const {
  const SoftChrome c = newSoftChrome(Styles);
  const int W = p.Width < 1 ? 48 : p.Width;
  // Newlines plus one, so empty content still counts as one line.
  const int n = static_cast<int>(std::count(p.Content.begin(), p.Content.end(), '\n')) + 1;
  const std::string body = clampView(p.Content, W, n, c.Surface);
  auto frame = [&](std::string_view s) { return paint(s, c.Border, c.Surface); };

  std::string top;
  int w = 0;
  // Adds up the width from the unstyled text while the styled text is appended, so the two
  // arguments must show the same characters.
  auto add = [&](std::string_view visible, std::string styled) {
    w += tui::Width(visible);
    top += styled;
  };
  const std::string lead = c.Plain ? "+-" : "╭─ ";
  const std::string prefix = c.Plain ? " " + p.Prefix + " - " : p.Prefix + " · ";
  // Reserves the lead, the space after the title and a short stretch of border. With W = 40 and
  // the prefix "lark", the title gets 40 - 7 - 6 = 27 cells.
  const int titleRoom = std::max(W - tui::Width(prefix) - (c.Plain ? 4 : 6), 1);
  const std::string title = tui::Truncate(p.Title, titleRoom, c.Plain ? "" : "…");
  add(lead, frame(lead));
  add(prefix, paint(prefix, c.Muted, c.Surface));
  add(title, paint(title, c.Accent, c.Surface, true));
  add(" ", frame(" "));
  // The fill stops one cell short of W + 2 to leave room for the corner. With W = 40, "lark" and
  // "theme", w is 3 + 7 + 5 + 1 = 16, so 25 cells of border and the corner make 42.
  top += frame(repeat(c.Plain ? "-" : "─", std::max(0, W + 1 - w)) + (c.Plain ? "+" : "╮"));

  std::string out = top;
  const std::string side = frame(c.Plain ? "|" : "│");
  for (auto line : tui::SplitLines(body)) {
    out += '\n';
    out += side;
    out += c.Plain ? padStyled(line, W, c.Surface) : std::string(line);
    out += side;
  }
  out += '\n';
  out += c.Plain ? frame("+" + repeat("-", W) + "+") : frame("╰" + repeat("─", W) + "╯");
  return out;
}

Overlay Renderer::SoftPanelOverlay(const SoftPanel& p) const {
  Overlay o;
  o.Visible = true;
  o.Content = RenderSoftPanel(p);
  o.Width = p.Width + 2;
  o.Raw = true;
  return o;
}

// Adds a blank row above and below and two cells on each side, so the result has two rows more
// than the body. Callers that build rows beforehand should make them width - 4 cells wide, or they
// are cut here.
std::string Renderer::RenderSoftBody(int width, std::string_view body) const {
  const SoftChrome c = newSoftChrome(Styles);
  const int W = std::max(width, 1), inner = std::max(W - 4, 1);
  const std::string edge = blanks(W, c.Surface), side = blanks(2, c.Surface);
  std::string out = edge;
  if (!body.empty()) {
    for (auto line : tui::SplitLines(body)) {
      // A line without escape sequences gets the normal text colour; a styled one keeps its own
      // colours and has only its background filled in.
      std::string piece = line.find("\x1b[") == std::string_view::npos
                              ? paint(tui::Truncate(line, inner), c.Text, c.Surface)
                              : ContinuousBackground(tui::Truncate(line, inner), c.Surface);
      out += '\n';
      out += side + padStyled(piece, inner, c.Surface) + side;
    }
  }
  out += '\n';
  out += edge;
  return out;
}

std::string Renderer::RenderSoftRowOn(const SoftRow& row, int width, std::string_view surface) const {
  const SoftChrome c = newSoftChromeOn(Styles, surface);
  const std::string bg = row.Selected ? c.Selection : c.Surface;
  // Selection wins over Accent, and Accent over Muted, when several flags are set.
  const std::string fg = row.Selected ? c.SelectionText : row.Accent ? c.Accent : row.Muted ? c.Muted : c.Text;
  const std::string rail = softRailOn(row.Selected, bg, c);
  // The rail comes out of the row's width: 36 cells leave 34 for prefix, text and suffix.
  const int inner = std::max(std::max(width, 1) - tui::Width(rail), 1);
  const std::string line = alignRow(row.Prefix, row.Text, row.Suffix, inner);
  const tui::Style st = tui::Style().Foreground(fg).Background(bg).Bold(row.Selected);
  return rail + padStyled(StyleOver(line, st), inner, bg);
}

std::string Renderer::RenderSoftRow(const SoftRow& row, int width) const {
  // The same surface that newSoftChrome uses, so the row blends into the panel.
  return RenderSoftRowOn(row, width, modalSurface(Styles.Theme, Flavor::kToolkit));
}

std::string Renderer::SoftRail(bool selected, std::string_view bg) const {
  return softRailOn(selected, bg, newSoftChrome(Styles));
}

std::string Renderer::RenderSoftHints(int width, const std::vector<SoftHint>& hints) const {
  const SoftChrome c = newSoftChrome(Styles);
  std::string line = blanks(2, c.Surface);
  bool first = true;
  for (const auto& h : hints) {
    // Skipped before first is cleared, so an empty hint leaves no gap behind, even at the start.
    if (h.Key.empty() && h.Label.empty()) continue;
    if (!first) line += blanks(3, c.Surface);
    first = false;
    line += paint(keyGlyph(h.Key), c.Text, c.Surface) + blanks(1, c.Surface) +
            paint(lp::ToLowerASCII(h.Label), c.Muted, c.Surface);
  }
  // Hints that do not fit are cut at the right. In plain style, "/ search", "enter confirm" and
  // "esc revert" need 2 + 8 + 3 + 13 + 3 + 10 = 39 cells.
  return padStyled(line, std::max(width, 1), c.Surface);
}

}  // namespace larkkit
