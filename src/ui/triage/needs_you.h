// Needs You: the inbox messages that wait for the user.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// The count load, and the list load while the Needs You row is selected
// outside search.
tui::Cmd needsYouRefreshCmd(const Model& m);

}  // namespace lp::ui
