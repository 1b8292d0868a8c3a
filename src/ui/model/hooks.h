// Where the main loop hands over to the key routing and the overlay
// renderer, which are built beside it. Each is one function value, set
// once before the loop starts (the client's start-up installs them); the
// defaults answer the quit keys and draw the small confirmations, so a
// build without them still starts and ends cleanly.
#pragma once

#include <functional>
#include <string>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

using KeyHandler = std::function<tui::Cmd(Model&, const tui::KeyMsg&)>;
using MouseHandler = std::function<tui::Cmd(Model&, const tui::MouseMsg&)>;
using OverlayRenderer = std::function<std::string(const Model&, const std::string& base)>;
// A message of a type the switch has no case for, with an overlay open
// (the account manager, contact manager, settings and compose forwarders).
using ScreenForwarder = std::function<tui::Cmd(Model&, const tui::Msg&)>;

void setKeyHandler(KeyHandler h);
void setMouseHandler(MouseHandler h);
void setOverlayRenderer(OverlayRenderer r);
void setScreenForwarder(ScreenForwarder f);

tui::Cmd routeKey(Model& m, const tui::KeyMsg& k);
tui::Cmd routeMouse(Model& m, const tui::MouseMsg& mm);
std::string drawOverlay(const Model& m, const std::string& base);
tui::Cmd forwardToScreen(Model& m, const tui::Msg& msg);

// The defaults.
tui::Cmd basicKeyHandler(Model& m, const tui::KeyMsg& k);
std::string basicOverlayRenderer(const Model& m, const std::string& base);

}  // namespace lp::ui
