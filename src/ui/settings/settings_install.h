// The settings screen's start-up: adds its functions and its drawing to the
// client's wiring.
#pragma once

namespace lp::ui {

struct ClientWiring;

void addSettingsScreen(ClientWiring& wiring);

}  // namespace lp::ui
