// The routes of the send, draft and outbox results, and the overlay bodies
// of these screens.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
class MsgRoutes;
struct ClientWiring;

struct SendQueuedMsg;

// A send the user confirmed: parked behind a running draft save, protected
// first when signed or encrypted, else queued.
tui::Cmd onSendQueued(Model& m, const SendQueuedMsg& r);
void addSendRoutes(MsgRoutes& r);
// Adds the outbox, schedule calendar, dictionary and grammar bodies.
void addSendOverlays(ClientWiring& wiring);

}  // namespace lp::ui
