/*
 * Connects the help layout to the model: it filters the sections with the search field's text,
 * fills the viewport of entries and draws the overlay body. resetHelpVP fills helpVP and
 * renderHelpBody only reads it, so the reset has to run after a change of query, section, screen
 * size or theme and before the next draw. Both take their sizes from helpGeometry, which keeps the
 * viewport and the columns in step.
 */
#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/input/help.h"
#include "ui/input/keys.h"
#include "ui/model/hooks.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"

namespace lp::ui {

std::vector<HelpSection> helpSectionsFiltered(const Model& m) {
  return filterHelpSections(helpSections(m.keys, [&](Overlay overlay) { return screenAvailable(m, overlay); }),
                            m.helpSearchInput.Value());
}

void resetHelpVP(Model& m) {
  const auto sections = helpSectionsFiltered(m);
  const int n = static_cast<int>(sections.size());
  // A narrower query can leave the index past the end; the inner max keeps the range valid when no
  // section is left.
  m.helpCat = std::clamp(m.helpCat, 0, std::max(n - 1, 0));
  const HelpLayout g = helpGeometry(m.width, m.height);
  const ManagerChrome chrome = newManagerChrome(g.paneWidth, m.styles.PlainUI, m.styles.Theme);
  // A new viewport replaces the old one, so an earlier scroll position is lost.
  m.helpVP = tui::Viewport(g.paneWidth, g.columnHeight);
  m.helpVP.SetContent(helpPaneContent(sections, m.helpCat, m.helpSearchInput.Value(), g.paneWidth, chrome));
}

}  // namespace lp::ui

namespace lp::ui {

std::string renderHelpBody(const Model& m) {
  const HelpLayout g = helpGeometry(m.width, m.height);
  const ManagerChrome chrome = newManagerChrome(g.panelWidth, m.styles.PlainUI, m.styles.Theme);
  const auto sections = helpSectionsFiltered(m);
  const std::string listText =
      renderHelpCategories(sections, m.helpCat, !m.helpRight, g.listWidth, g.columnHeight, chrome);
  const std::string paneText = m.helpVP.View();
  const auto list = tui::SplitLines(listText);
  const auto pane = tui::SplitLines(paneText);
  const std::string divider =
      tui::Style().Background(chrome.baseBg).Foreground(chrome.muted).Render(chrome.plainUI ? "|" : "│");
  std::string out;
  for (int r = 0; r < g.columnHeight; ++r) {
    // Missing rows become blanks of full width, which keeps the divider in one column.
    const std::string left = r < static_cast<int>(list.size()) ? std::string(list[static_cast<size_t>(r)]) : "";
    const std::string right = r < static_cast<int>(pane.size()) ? std::string(pane[static_cast<size_t>(r)]) : "";
    out += padStyled(left, g.listWidth, chrome.baseBg) + divider + padStyled(right, g.paneWidth, chrome.baseBg);
    out += '\n';
  }
  out += padStyled("", g.panelWidth, chrome.baseBg) + '\n';
  if (m.helpSearchActive) {
    // The model is const here, so the prompt is changed on a copy of the field.
    tui::TextInput in = m.helpSearchInput;
    in.prompt = "/ ";
    out += padStyled(tui::Style().Background(chrome.baseBg).Render("  ") + in.View(), g.panelWidth, chrome.baseBg);
  } else if (TrimSpace(m.helpSearchInput.Value()).empty()) {
    out += renderSoftHints(g.panelWidth, {"/", "search", "esc/?/q", "close", "↑↓", "choose/scroll", "←→", "pane"},
                           chrome);
  } else {
    out += renderSoftHints(g.panelWidth, {"/", "edit search", "esc", "clear", "?/q", "close", "↑↓", "choose/scroll",
                                          "←→", "pane"},
                           chrome);
  }
  return out;
}

}  // namespace lp::ui
