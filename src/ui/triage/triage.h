// Triage's hooks into the client: the keys of its overlays, its results in
// the central switch, and the bodies it draws for the overlay renderer.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// The results of triage commands; false for any other message.
bool handleTriageResult(Model& m, const tui::Msg& msg, tui::Cmd& out);
// Fills the overlay renderer's triage bodies and the colour picker's tag save.
void installTriageOverlays();

}  // namespace lp::ui
