// Helpers the input files share with each other and their tests.
#pragma once

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// A key that moves between matches in a text filter (find in message, the
// palette): only keys that type nothing — the Up and Down bindings' arrow
// keys, ctrl+p and ctrl+n — so that every letter can be typed into the
// filter. `step` is -1 or +1.
bool isFilterStepKey(const Model& m, const tui::KeyMsg& k, int& step);

// Compose's body or template editor has its find bar open (it then takes
// every key).
bool composeFindActive(const Model& m);

// Ends the program, unless quitting was asked from compose while a draft
// save runs: then compose stays open and the program ends when the save is
// done (`quitAfterDraftSave`).
tui::Cmd quitProgram(Model& m);

}  // namespace lp::ui
