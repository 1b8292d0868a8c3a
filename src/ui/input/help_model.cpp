#include "ui/input/help.h"
#include "ui/input/keys.h"
#include "ui/model/model.h"

namespace lp::ui {

std::vector<helpSection> helpSectionsFiltered(const Model& m) {
  return filterHelpSections(helpSections(m.keys), m.helpSearchInput.Value());
}

void resetHelpVP(Model& m) {
  const auto sections = helpSectionsFiltered(m);
  const int n = static_cast<int>(sections.size());
  m.helpCat = std::clamp(m.helpCat, 0, std::max(n - 1, 0));
  const helpLayout g = helpGeometry(m.width, m.height);
  const managerChrome chrome = newManagerChrome(g.paneWidth, m.styles.PlainUI, m.styles.Theme);
  m.helpVP = tui::Viewport(g.paneWidth, g.columnHeight);
  m.helpVP.SetContent(helpPaneContent(sections, m.helpCat, m.helpSearchInput.Value(), g.paneWidth, chrome));
}

}  // namespace lp::ui
