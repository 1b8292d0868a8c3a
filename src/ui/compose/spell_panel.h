// The compose spell panel (f7): a pass over the misspelt words of the
// user's own text, one at a time, with up to five suggestions each;
// replace, skip, accept for this run of the program, or add to the
// personal dictionary.
#pragma once

#include <string>

#include "larklex/larklex.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_model.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct ComposeModel;
struct KeyMap;
struct Model;

tui::Cmd openSpell(ComposeModel& c);
void closeSpell(ComposeModel& c, bool report);
void loadSpellWord(ComposeModel& c);
tui::Cmd updateSpell(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km);
tui::Cmd replaceSpell(ComposeModel& c, const larklex::Span& typo);
std::string spellPanel(const ComposeModel& c, int w, const ManagerChrome& ch);
// Stores the words added with "a" in the personal dictionary.
void persistSpellWords(Model& m);

}  // namespace lp::ui
