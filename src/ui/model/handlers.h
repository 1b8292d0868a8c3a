// The cases of the central switch for the results of background work.
#pragma once

#include <vector>

#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/list/list_model.h"

namespace lp::ui {

struct Model;

// Handles msg when it is a result this package knows; the case's command
// goes to out. False for any other message.
bool handleResult(Model& m, const tui::Msg& msg, tui::Cmd& out);

}  // namespace lp::ui
