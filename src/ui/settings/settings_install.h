// The settings screen's start-up: installs its functions into the model
// (setSettingsScreen) and its drawing into the overlay renderer. Called
// once before the loop starts.
#pragma once

namespace lp::ui {

void installSettingsScreen();

}  // namespace lp::ui
