// Where the main loop hands over to the key routing, the mouse routing, the
// overlay renderer and the open screen's forwarder. Each is one function
// value, set once by the client's start-up before the loop starts; the
// defaults answer the quit keys and draw the small confirmations.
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
