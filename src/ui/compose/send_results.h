// The send, draft and outbox results the central switch hands over, and
// the overlay bodies of these screens.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// True when the message is one of the send/draft/outbox results; `out` is
// then the command that follows it.
bool handleSendResult(Model& m, const tui::Msg& msg, tui::Cmd& out);
// Registers the outbox, schedule calendar, dictionary and grammar bodies.
void installSendOverlays();

}  // namespace lp::ui
