// The panels that live inside compose (spell check, templates): their
// entry points as compose's key handler and hint block call them.
#pragma once

#include <string>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct ComposeModel;
struct KeyMap;

tui::Cmd openSpell(ComposeModel& c);
tui::Cmd updateSpell(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km);
std::string spellPanel(const ComposeModel& c, int w, const managerChrome& ch);
tui::Cmd openTemplates(ComposeModel& c);
tui::Cmd updateTemplates(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km);
std::string templatesPanel(const ComposeModel& c, int w, const managerChrome& ch);

}  // namespace lp::ui
