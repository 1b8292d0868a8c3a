/*
 * Filters the help sections by a query, works out the overlay's sizes and draws its two columns as
 * styled text. helpGeometry fixes the widths and the height that the column functions are then
 * given. filterHelpSections yields the list both columns work from, so the selected index has to
 * refer to that filtered list and not to the full one. helpPaneContent picks the section and has
 * helpSectionLines lay out its rows. Nothing is stored between calls.
 */
#include "ui/input/help.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

// The query must already be lower case; only the text is lowered here.
bool containsFolded(std::string_view text, const std::string& loweredQuery) {
  return ToLowerUnicode(text).find(loweredQuery) != std::string::npos;
}

// The text cut to `width` cells and filled with blanks on the panel
// surface up to the width.
std::string fillOnSurface(std::string_view styled, int width, const ManagerChrome& chrome) {
  return padStyled(styled, width, chrome.baseBg);
}

// Greedy word wrap after collapsing runs of inline blanks; a word wider
// than the width is split. Width 1 or less leaves the text as it is.
std::string wrapWords(std::string_view text, int width) {
  if (text.empty() || width <= 1) return std::string(text);
  std::string squeezed;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank run is written as one space just before the next character, and dropped at the start
    // of a line or before a newline: "a  b\n c" becomes "a b\nc".
    if (blank && !squeezed.empty() && squeezed.back() != '\n' && c != '\n') squeezed += ' ';
    blank = false;
    squeezed += c;
  }
  return tui::Wrap(squeezed, width);
}

}  // namespace

std::vector<HelpSection> filterHelpSections(const std::vector<HelpSection>& sections, std::string_view query) {
  const std::string q = ToLowerUnicode(TrimSpace(query));
  if (q.empty()) return sections;
  std::vector<HelpSection> out;
  for (const auto& s : sections) {
    if (containsFolded(s.name, q)) {
      out.push_back(s);
      continue;
    }
    HelpSection kept{s.name, {}};
    for (const auto& e : s.entries) {
      if (containsFolded(e.key, q) || containsFolded(e.desc, q)) kept.entries.push_back(e);
    }
    if (!kept.entries.empty()) out.push_back(std::move(kept));
  }
  return out;
}

HelpLayout helpGeometry(int width, int height) {
  HelpLayout g;
  g.panelWidth = std::max(std::min(width - 6, 104), 30);
  g.listWidth = g.panelWidth < 70 ? 18 : 24;
  // One cell goes to the divider drawn between the columns. On a 120 × 50 screen the panel is 104
  // wide, the list 24 and the entries 79.
  g.paneWidth = std::max(g.panelWidth - g.listWidth - 1, 10);
  // Same as min(height - 4, 38) - 4, but at least 1: a height of 41 gives 33, and from 42 on it
  // stays 34.
  g.columnHeight = std::max(height - 4 > 38 ? 34 : height - 8, 1);
  return g;
}

std::vector<std::string> helpSectionLines(std::string_view name, const std::vector<HelpEntry>& entries, int width,
                                          bool wrap, const ManagerChrome& chrome) {
  std::vector<std::string> lines;
  const tui::Style surface = tui::Style().Background(chrome.baseBg);
  lines.push_back(renderSoftGroupTitle(name, width, chrome));

  // A width of 79 gives keys 20 and descriptions 59; a width of 11 gives 8 and 3.
  const int keyWidth = std::clamp(width / 3, 8, 20);
  const int descWidth = std::max(width - keyWidth, 1);
  const tui::Style keyStyle = surface.Foreground(chrome.text);
  const tui::Style descStyle = surface.Foreground(chrome.muted);
  for (const auto& e : entries) {
    std::vector<std::string> rows;
    if (wrap) {
      // Wrapping one cell short of the column leaves a blank at the right edge.
      const std::string wrapped = wrapWords(e.desc, std::max(descWidth - 1, 1));
      for (auto r : tui::SplitLines(wrapped)) rows.emplace_back(r);
    } else {
      rows.push_back(e.desc);
    }
    for (size_t k = 0; k < rows.size(); ++k) {
      // Only the first row of a wrapped entry shows the key. The text is cut one cell short of the
      // column so that a blank stays before the description.
      std::string keyText = truncate(" " + (k == 0 ? e.key : std::string()), keyWidth - 1);
      std::string keyCell = fillOnSurface(keyStyle.Render(keyText), keyWidth, chrome);
      std::string desc = descStyle.Render(rows[k]);
      if (!wrap) desc = truncateStyled(desc, descWidth, chrome.baseBg);
      lines.push_back(keyCell + fillOnSurface(desc, descWidth, chrome));
    }
  }
  return lines;
}

std::string helpPaneContent(const std::vector<HelpSection>& sections, int selected, std::string_view query,
                            int width, const ManagerChrome& chrome) {
  if (sections.empty()) {
    std::string text = "  No shortcuts match " + Quote(TrimSpace(query)) + ".";
    return fillOnSurface(tui::Style().Background(chrome.baseBg).Foreground(chrome.muted).Render(text), width, chrome);
  }
  const int idx = std::clamp(selected, 0, static_cast<int>(sections.size()) - 1);
  const auto& s = sections[idx];
  std::string out;
  for (const auto& line : helpSectionLines(s.name, s.entries, width, true, chrome)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string renderHelpCategories(const std::vector<HelpSection>& sections, int selected, bool focused, int width,
                                 int height, const ManagerChrome& chrome) {
  const tui::Style surface = tui::Style().Background(chrome.baseBg);
  // With height 10 and selection 12 the first row is 3, so section 12 lands on the last row.
  const int first = selected < height ? 0 : selected - height + 1;
  std::vector<std::string> rows;
  for (int i = first; i < static_cast<int>(sections.size()) && static_cast<int>(rows.size()) < height; ++i) {
    std::string name = truncate(sections[i].name, std::max(width - 4, 1));
    std::string row;
    if (i == selected) {
      row = surface.Foreground(focused ? chrome.accent : chrome.text).Bold(true).Render(" ▸ " + name);
    } else {
      row = surface.Foreground(chrome.muted).Render("   " + name);
    }
    rows.push_back(fillOnSurface(row, width, chrome));
  }
  while (static_cast<int>(rows.size()) < height) rows.push_back(fillOnSurface("", width, chrome));
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

}  // namespace lp::ui
