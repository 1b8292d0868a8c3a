/*
 * Derives the overlay palette from the theme and paints the shared strips and frames with it. The
 * order inside the derivation matters: the base background comes first, the accent and fills
 * follow, and text colours are then fitted to the fills they stand on. The render functions just
 * read a finished palette, so a colour changed here reaches them all.
 */
#include "ui/panels/manager_chrome.h"

#include <algorithm>

#include "tui/style/text.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// Gives back a reference to one of its arguments, so copy the result before they go. The last one
// is returned even when it is empty.
const std::string& firstSet(const std::string& a, const std::string& b, const std::string& c) {
  return !a.empty() ? a : !b.empty() ? b : c;
}

}  // namespace

ManagerChrome newManagerChrome(int width, bool plainUI, const larkkit::Theme& T) {
  ManagerChrome c;
  c.baseBg = modalSurface(T);
  const bool dark = isDark(c.baseBg);
  // Raised surfaces get lighter on a dark base and darker on a light one. An idle input moves by
  // 0.04 and a focused one by 0.08, so focus shows in the background as well.
  const double step = dark ? 0.04 : -0.04;
  c.surfaceBg = adjustLightness(c.baseBg, step);
  c.fieldBg = adjustLightness(c.baseBg, 2 * step);
  c.statusBg = desaturate(adjustLightness(c.baseBg, -0.05), 0.35);
  c.accent = firstSet(T.BorderFocus, T.OverlayBorder, T.Border);
  c.accentFg = accentReadableOn(T.Fg, c.accent, 4.5);
  c.text = readableText(T.Fg, c.baseBg, 4.5);
  c.muted = mutedText(c.text, c.baseBg);
  c.highlight = adjustLightness(c.accent, dark ? -0.16 : 0.12);
  c.highlightFg = accentReadableOn(T.Fg, c.highlight, 4.5);
  c.border = firstSet(T.OverlayBorder, T.Border, c.accent);
  c.errorFg = T.Error.empty() ? c.accent : T.Error;
  std::string s = firstSet(T.Success, T.Unread, c.accent);
  // The built-in alert greens are already tuned; anything else is pulled
  // toward green first.
  if (s != "#70C68E" && s != "#1A5E33") s = greener(s);
  // Success text appears on two backgrounds. The panel pass runs first and its result feeds the
  // status band pass, so the band has the last word on the colour.
  s = accentReadableOn(s, c.baseBg, 4.5);
  c.successFg = accentReadableOn(s, c.statusBg, 4.5);
  c.cursor = accentReadableOn(T.Cursor.empty() ? c.accent : T.Cursor, c.baseBg, 3);
  c.pendingFg = T.BorderFocus.empty() ? c.accent : T.BorderFocus;

  const tui::Style base;
  c.header = base.Width(std::max(width, 0)).Background(c.accent).Foreground(c.accentFg).Bold(true).Padding(0, 1);
  c.sectionLabel = base.Background(c.baseBg).Foreground(c.muted).Padding(0, 1).Bold(true);
  c.sectionLabelActive = base.Background(c.highlight).Foreground(c.highlightFg).Padding(0, 1).Bold(true);
  c.body = base.Background(c.baseBg).Foreground(c.text);
  c.key = base.Background(c.accent).Foreground(c.accentFg).Bold(true).Padding(0, 1);
  c.keyLabel = base.Background(c.baseBg).Foreground(c.muted);
  c.plainUI = plainUI;
  return c;
}

std::string statusBand(int width, std::string_view fg, std::string_view text, const ManagerChrome& chrome) {
  width = std::max(width, 0);
  if (width == 0) return "";
  tui::Style st = tui::Style()
                      .Background(chrome.statusBg)
                      .Foreground(fg)
                      .Width(width)
                      .Padding(0, 1)
                      .AlignHorizontal(tui::Center);
  // The side padding takes two cells: a band 10 wide keeps 8 cells of text. The floor of 1 keeps a
  // cell of text at widths 1 and 2.
  std::string cut = truncate(text, std::max(width - 2, 1));
  if (width < 3) {
    // No room for the side padding: the cut text alone, filled to the width.
    return tui::Style().Background(chrome.statusBg).Foreground(fg).Width(width).Render(cut);
  }
  return st.Render(cut);
}

}  // namespace lp::ui

namespace lp::ui {

namespace {

// Changes ASCII letters alone, so the bytes of multi-byte characters such as arrows pass through
// unharmed.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string renderManagerActions(int width, const std::vector<std::string>& pairs, const ManagerChrome& chrome) {
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  std::vector<std::string> actions;
  // Stepping by two and testing i + 1 drops a key without a label: five strings give two actions.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    actions.push_back(tui::JoinHorizontal(tui::Top, {chrome.key.Render(upperASCII(pairs[i])), base.Render(" "),
                                                     chrome.keyLabel.Render(upperASCII(pairs[i + 1]))}));
  std::string row;
  if (!actions.empty()) {
    std::string joined;
    // Stops before the last action, which is placed after the gap. With a single action nothing is
    // joined and the gap pushes it to the right edge.
    for (size_t i = 0; i + 1 < actions.size(); ++i) {
      if (i > 0) joined += base.Render("  ");
      joined += actions[i];
    }
    // At least one blank parts the last action from the others, even if the row then grows wider
    // than the panel; the clamp below cuts it back.
    const int gap = std::max(width - tui::Width(joined) - tui::Width(actions.back()), 1);
    row = joined + base.Render(std::string(static_cast<size_t>(gap), ' ')) + actions.back();
  }
  row = clampView(row, width, 1, chrome.baseBg);
  if (const int w = tui::Width(row); w < width) row += base.Render(std::string(static_cast<size_t>(width - w), ' '));
  return base.Width(std::max(width, 0))
      .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::NormalBorder(), true, false, false, false)
      .BorderForeground(chrome.border)
      .Render(row);
}

std::string renderChromeOverlayBox(std::string_view content, int width, std::string_view border,
                                   const ManagerChrome& chrome) {
  return tui::Style()
      .Width(std::max(width, 0))
      .Background(chrome.baseBg)
      .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::NormalBorder())
      .BorderForeground(border)
      .BorderBackground(chrome.baseBg)
      .Render(content);
}

}  // namespace lp::ui
