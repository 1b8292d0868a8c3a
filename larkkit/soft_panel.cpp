#include "larkkit/soft_panel.h"

#include <algorithm>

#include "base/utf8.h"
#include "larkkit/background.h"
#include "larkkit/chrome.h"
#include "larkkit/internal/color.h"
#include "larkkit/layout.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

namespace {

std::string paint(std::string_view text, std::string_view fg, std::string_view bg, bool bold = false) {
  return tui::Style().Foreground(fg).Background(bg).Bold(bold).Render(text);
}

std::string blanks(int n, std::string_view bg) { return paint(std::string(static_cast<size_t>(std::max(n, 0)), ' '), "", bg); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string softRailOn(bool selected, std::string_view bg, const SoftChrome& c) {
  if (!selected) return blanks(2, bg);
  return paint(c.plain ? "> " : "▌ ", c.accent, bg, true);
}

}  // namespace

SoftChrome newSoftChromeOn(const Styles& s, std::string_view surface) {
  const Theme& t = s.Theme;
  SoftChrome c;
  c.surface = surface;
  c.accent = !t.BorderFocus.empty() ? t.BorderFocus : !t.OverlayBorder.empty() ? t.OverlayBorder : t.Border;
  c.border = !t.OverlayBorder.empty() ? t.OverlayBorder : !t.Border.empty() ? t.Border : c.accent;
  c.text = readableText(t.Fg, c.surface, 4.5);
  c.muted = mutedText(c.text, c.surface);
  c.selection = selectionBgForRatio(c.surface, 3);
  c.selectionText = readableText(c.accent, c.selection, 4.5);
  c.plain = s.PlainUI;
  return c;
}

SoftChrome newSoftChrome(const Styles& s) { return newSoftChromeOn(s, modalSurface(s.Theme, Flavor::kToolkit)); }

std::string padStyled(std::string_view text, int width, std::string_view bg) {
  const int w = std::max(width, 0);
  std::string out = ContinuousBackground(tui::Truncate(text, w), bg);
  int have = tui::Width(out);
  if (have < w) out += blanks(w - have, bg);
  return out;
}

Renderer NewRenderer(const StyleOptions& opts) {
  Renderer r;
  r.Styles = BuildStyles(opts);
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
  const int n = static_cast<int>(std::count(p.Content.begin(), p.Content.end(), '\n')) + 1;
  const std::string body = clampView(p.Content, W, n, c.surface);
  auto frame = [&](std::string_view s) { return paint(s, c.border, c.surface); };

  std::string top;
  int w = 0;
  auto add = [&](std::string_view visible, std::string styled) {
    w += tui::Width(visible);
    top += styled;
  };
  const std::string lead = c.plain ? "+-" : "╭─ ";
  const std::string prefix = c.plain ? " " + p.Prefix + " - " : p.Prefix + " · ";
  const int titleRoom = std::max(W - tui::Width(prefix) - (c.plain ? 4 : 6), 1);
  const std::string title = tui::Truncate(p.Title, titleRoom, c.plain ? "" : "…");
  add(lead, frame(lead));
  add(prefix, paint(prefix, c.muted, c.surface));
  add(title, paint(title, c.accent, c.surface, true));
  add(" ", frame(" "));
  top += frame(repeat(c.plain ? "-" : "─", std::max(0, W + 1 - w)) + (c.plain ? "+" : "╮"));

  std::string out = top;
  const std::string side = frame(c.plain ? "|" : "│");
  for (auto line : tui::SplitLines(body)) {
    out += '\n';
    out += side;
    out += c.plain ? padStyled(line, W, c.surface) : std::string(line);
    out += side;
  }
  out += '\n';
  out += c.plain ? frame("+" + repeat("-", W) + "+") : frame("╰" + repeat("─", W) + "╯");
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

std::string Renderer::RenderSoftBody(int width, std::string_view body) const {
  const SoftChrome c = newSoftChrome(Styles);
  const int W = std::max(width, 1), inner = std::max(W - 4, 1);
  const std::string edge = blanks(W, c.surface), side = blanks(2, c.surface);
  std::string out = edge;
  if (!body.empty()) {
    for (auto line : tui::SplitLines(body)) {
      std::string piece = line.find("\x1b[") == std::string_view::npos
                              ? paint(tui::Truncate(line, inner), c.text, c.surface)
                              : ContinuousBackground(tui::Truncate(line, inner), c.surface);
      out += '\n';
      out += side + padStyled(piece, inner, c.surface) + side;
    }
  }
  out += '\n';
  out += edge;
  return out;
}

std::string Renderer::RenderSoftRowOn(const SoftRow& row, int width, std::string_view surface) const {
  const SoftChrome c = newSoftChromeOn(Styles, surface);
  const std::string bg = row.Selected ? c.selection : c.surface;
  const std::string fg = row.Selected ? c.selectionText : row.Accent ? c.accent : row.Muted ? c.muted : c.text;
  const std::string rail = softRailOn(row.Selected, bg, c);
  const int inner = std::max(std::max(width, 1) - tui::Width(rail), 1);
  const std::string line = alignRow(row.Prefix, row.Text, row.Suffix, inner);
  const tui::Style st = tui::Style().Foreground(fg).Background(bg).Bold(row.Selected);
  return rail + padStyled(StyleOver(line, st), inner, bg);
}

std::string Renderer::RenderSoftRow(const SoftRow& row, int width) const {
  return RenderSoftRowOn(row, width, modalSurface(Styles.Theme, Flavor::kToolkit));
}

std::string Renderer::SoftRail(bool selected, std::string_view bg) const {
  return softRailOn(selected, bg, newSoftChrome(Styles));
}

std::string Renderer::RenderSoftHints(int width, const std::vector<SoftHint>& hints) const {
  const SoftChrome c = newSoftChrome(Styles);
  std::string line = blanks(2, c.surface);
  bool first = true;
  for (const auto& h : hints) {
    if (h.Key.empty() && h.Label.empty()) continue;
    if (!first) line += blanks(3, c.surface);
    first = false;
    line += paint(keyGlyph(h.Key), c.text, c.surface) + blanks(1, c.surface) +
            paint(lp::ToLowerASCII(h.Label), c.muted, c.surface);
  }
  return padStyled(line, std::max(width, 1), c.surface);
}

}  // namespace larkkit
