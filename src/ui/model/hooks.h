// Where the main loop hands over to the key routing, the mouse routing, the
// overlay renderer and the open screen's forwarder: the model's wiring
// (ui/model/wiring.h) holds one function value of each; the defaults answer
// the quit keys and draw the small confirmations.
#pragma once

#include <functional>
#include <string>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {

struct Model;

using KeyHandler = std::function<tui::Cmd(Model&, const tui::KeyMsg&)>;
using MouseHandler = std::function<tui::Cmd(Model&, const tui::MouseMsg&)>;
using OverlayRenderer = std::function<std::string(const Model&, const std::string& base)>;
// A message of a type no route takes, with an overlay open (the account
// manager, contact manager, settings and compose forwarders).
using ScreenForwarder = std::function<tui::Cmd(Model&, const tui::Msg&)>;

// What the model's wiring does with each.
tui::Cmd routeKey(Model& m, const tui::KeyMsg& k);
tui::Cmd routeMouse(Model& m, const tui::MouseMsg& mm);
std::string drawOverlay(const Model& m, const std::string& base);
tui::Cmd forwardToScreen(Model& m, const tui::Msg& msg);
// Whether the screen behind an overlay id is part of the model's wiring.
// Hints and start-up steps never lead the user to a screen that is not.
bool screenAvailable(const Model& m, Overlay overlay);

// The defaults.
tui::Cmd basicKeyHandler(Model& m, const tui::KeyMsg& k);
std::string basicOverlayRenderer(const Model& m, const std::string& base);

}  // namespace lp::ui
