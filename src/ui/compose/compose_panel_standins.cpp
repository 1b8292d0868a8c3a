// Stand-ins for the spell and templates panels until they are built: the
// keys say so on the compose status line and nothing opens.
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_panels.h"

namespace lp::ui {

tui::Cmd openSpell(ComposeModel& c) {
  c.setStatus("spell check is not available in this build", true);
  return {};
}
tui::Cmd updateSpell(ComposeModel& c, const tui::KeyMsg&, const KeyMap&) {
  c.spellOpen = false;
  return {};
}
std::string spellPanel(const ComposeModel&, int, const managerChrome&) { return ""; }
tui::Cmd openTemplates(ComposeModel& c) {
  c.setStatus("templates are not available in this build", true);
  return {};
}
tui::Cmd updateTemplates(ComposeModel& c, const tui::KeyMsg&, const KeyMap&) {
  c.tmplOpen = false;
  return {};
}
std::string templatesPanel(const ComposeModel&, int, const managerChrome&) { return ""; }

}  // namespace lp::ui
