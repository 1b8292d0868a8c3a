// The central switch's cases for the accounts load, folder syncs, the sync
// timers and folder-list refreshes.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// Handles msg when it is one of those results; the case's command goes to
// out. False for any other message.
bool handleSyncResult(Model& m, const tui::Msg& msg, tui::Cmd& out);

}  // namespace lp::ui
