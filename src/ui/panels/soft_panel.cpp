/*
 * Draws a titled, framed panel and the one-line controls that go in it, as strings of styled
 * cells. Each function takes its text, a state or a width, and the chrome's colours, and returns a
 * string; nothing is kept between calls. A toggle, picker or dropdown makes a value string that
 * renderSoftRow can set after the rail and label, cut to the cells left over. Gaps are filled with
 * painted blanks, so the arithmetic in each function has to make its parts add up to the width.
 */
#include "ui/panels/soft_panel.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

tui::Style on(const ManagerChrome& c) { return tui::Style().Background(c.baseBg); }

// Appends whole strings because a line glyph takes several bytes in UTF-8 and cannot be repeated
// as a single char. A count of zero or less gives an empty string.
std::string repeatGlyph(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

}  // namespace

std::string softRail(bool selected, std::string_view bg, const ManagerChrome& chrome) {
  // The fixed width pads the result, so an unselected rail still takes two cells and the labels
  // stay in line.
  const tui::Style s = tui::Style().Background(bg).Width(2);
  if (!selected) return s.Render("");
  return s.Foreground(chrome.accent).Bold(true).Render(chrome.plainUI ? ">" : "▌");
}

std::string renderSoftPanelBox(std::string_view body, int width, std::string_view prefix, std::string_view title,
                               const ManagerChrome& chrome) {
  const std::string_view leftPiece = chrome.plainUI ? "+- " : "╭─ ";
  const std::string_view rule = chrome.plainUI ? "-" : "─";
  const std::string_view corner = chrome.plainUI ? "+" : "╮";
  const tui::Style border = on(chrome).Foreground(chrome.border);
  const std::string lead = std::string(prefix) + " · ";
  // The 6 pays for the left piece, the blank after the title and some rule. Width 40 with the lead
  // "mail · " (7 cells) leaves 27 cells for the title, and a title that fills them still has 3
  // cells of rule after it.
  const int room = std::max(width - tui::Width(lead) - 6, 1);
  std::string cutTitle = tui::Width(title) > room ? tui::Truncate(title, room, "…") : std::string(title);
  std::string top = border.Render(leftPiece) + on(chrome).Foreground(chrome.muted).Render(lead) +
                    on(chrome).Foreground(chrome.accent).Bold(true).Render(cutTitle) + border.Render(" ");
  // The top line has to come out at width + 2 cells to meet the side borders. At width 40, "mail ·
  // " and the title "Inbox" draw 3 + 7 + 5 + 1 = 16 cells, so n is 25 and the corner makes 42.
  const int n = std::max(width - tui::Width(top) + 1, 0);
  top += border.Render(repeatGlyph(rule, n) + std::string(corner));
  // The one false switches off the top edge, since the line built above takes its place.
  std::string framed = on(chrome)
                           .Width(std::max(width, 0))
                           .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::RoundedBorder(), false, true, true, true)
                           .BorderForeground(chrome.border)
                           .BorderBackground(chrome.baseBg)
                           .Render(body);
  return top + "\n" + framed;
}

std::string renderSoftRow(std::string_view label, bool selected, std::string_view value, int width, int labelWidth,
                          const ManagerChrome& chrome) {
  std::string rail = softRail(selected, chrome.baseBg, chrome);
  const int r = tui::Width(rail);
  // One cell is held back for the value. Width 40 with labelWidth 16 gives a label column of 16
  // and a value of 22; width 10 gives 7 and 1.
  const int c = std::min(labelWidth, std::max(width - r - 1, 1));
  // The text is cut one cell short of its column, so a blank parts it from the value; only a
  // one-cell column has no room for that.
  std::string lab = on(chrome)
                        .Width(std::max(c, 0))
                        .Foreground(selected ? chrome.text : chrome.muted)
                        .Render(truncate(label, std::max(c - 1, 1)));
  const int v = std::max(width - r - c, 1);
  // The value can arrive already styled, as a toggle does, so it goes through the style-aware
  // helpers and not the plain truncate used for the label.
  return rail + lab + padStyled(truncateStyled(value, v, chrome.baseBg), v, chrome.baseBg);
}

// The parameter is on_ because the name on would hide the helper called in the first line.
std::string renderSoftToggle(bool on_, bool focused, const ManagerChrome& chrome) {
  const tui::Style bg = on(chrome);
  std::string glyph = on_ ? (chrome.plainUI ? "(x)" : "●") : (chrome.plainUI ? "( )" : "○");
  std::string out = bg.Foreground(on_ ? chrome.accent : chrome.muted).Render(glyph) + bg.Render(" ");
  // The word "on" keeps the text colour with or without focus, while "off" is muted until the row
  // has focus.
  if (on_)
    out += bg.Foreground(chrome.text).Render("on");
  else
    out += bg.Foreground(focused ? chrome.text : chrome.muted).Render("off");
  return out;
}

std::string renderSoftPicker(int width, std::string_view value, bool focused, const ManagerChrome& chrome) {
  const std::string arrows = chrome.plainUI ? "<>" : "‹›";
  const int aw = tui::Width(arrows);
  tui::Style valueStyle = focused ? tui::Style().Foreground(chrome.text).Background(chrome.fieldBg)
                                  : on(chrome).Foreground(chrome.muted);
  tui::Style arrowStyle = focused ? on(chrome).Foreground(chrome.accent).Bold(true) : on(chrome).Foreground(chrome.muted);
  // The 4 covers the two blanks of the chip, one cell of gap and the blank at the end. At width 20
  // the value can take 14 cells: 16 + 1 + 2 + 1 = 20.
  std::string chip = valueStyle.Render(" " + truncate(value, std::max(width - aw - 4, 1)) + " ");
  // With "Dark" at width 20 the chip is 6 cells and the gap 20 - 6 - 2 - 1 = 11.
  const int gap = std::max(width - tui::Width(chip) - aw - 1, 1);
  return chip + on(chrome).Render(std::string(static_cast<size_t>(gap), ' ')) + arrowStyle.Render(arrows) +
         on(chrome).Render(" ");
}

std::string renderSoftDropdown(int width, std::string_view value, bool focused, bool open,
                               const ManagerChrome& chrome) {
  std::string marker = open ? (chrome.plainUI ? "^" : "▴") : (chrome.plainUI ? "v" : "▾");
  const int mw = tui::Width(marker);
  tui::Style valueStyle = focused ? tui::Style().Foreground(chrome.text).Background(chrome.fieldBg)
                                  : on(chrome).Foreground(chrome.muted);
  tui::Style markStyle = focused ? on(chrome).Foreground(chrome.accent).Bold(true) : on(chrome).Foreground(chrome.muted);
  // Only the marker and one cell of gap are held back, so at width 20 the value can take 18 cells.
  std::string v = truncate(value, std::max(width - mw - 1, 1));
  const int gap = std::max(width - tui::Width(v) - mw, 1);
  return valueStyle.Render(v) + on(chrome).Render(std::string(static_cast<size_t>(gap), ' ')) +
         markStyle.Render(marker);
}

std::string renderSoftGroupTitle(std::string_view title, int width, const ManagerChrome& chrome) {
  // The 2 is the indent put before the title on the next line.
  std::string t = truncate(TrimSpace(title), std::max(width - 2, 1));
  return padStyled(on(chrome).Foreground(chrome.accent).Render("  " + t), width, chrome.baseBg);
}

std::string renderSoftHints(int width, const std::vector<std::string>& pairs, const ManagerChrome& chrome) {
  const tui::Style bg = on(chrome);
  std::string line = bg.Render("  ");
  // Testing i + 1 keeps pairs[i + 1] in range: three strings draw one hint, and an empty list
  // draws a blank row.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (i > 0) line += bg.Render("   ");
    line += bg.Foreground(chrome.text).Render(ToLowerUnicode(pairs[i])) + bg.Render(" ") +
            bg.Foreground(chrome.muted).Render(ToLowerUnicode(pairs[i + 1]));
  }
  return padStyled(line, width, chrome.baseBg);
}

}  // namespace lp::ui
