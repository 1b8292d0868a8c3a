// Triage's part of the client's wiring: its results' routes and the bodies
// it draws for the overlay renderer.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

class MsgRoutes;

// The results of triage commands.
void addTriageRoutes(MsgRoutes& r);
struct ClientWiring;

// Fills the overlay renderer's triage bodies and the colour picker's tag save.
void addTriageOverlays(ClientWiring& wiring);

}  // namespace lp::ui
