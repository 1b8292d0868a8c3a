// What the client's model hands each message and each frame to, beyond its
// own routes: the key and mouse handlers, the overlay renderer and its
// bodies, the open screen's forwarder and the settings screen. One
// immutable record, built once by the entry (BuildClientWiring) and held by
// every model it makes; a model built without one gets basicWiring(): the
// quit keys, the small confirmations and every route.
#pragma once

#include <memory>

#include "base/error.h"
#include "ui/model/hooks.h"
#include "ui/model/routes.h"
#include "ui/panels/overlay_bodies.h"

namespace lp::ui {

struct SettingsScreenFns;  // ui/model/settings_screen.h

struct ClientWiring {
  KeyHandler key = basicKeyHandler;
  MouseHandler mouse;
  OverlayRenderer overlay = basicOverlayRenderer;
  // The open screen's handler (accounts, contacts, settings, compose) for a
  // message no route takes.
  ScreenForwarder forward;
  OverlayBodyFunctions bodies;
  // The settings screen; without one it is neither offered nor opened.
  std::shared_ptr<const SettingsScreenFns> settingsScreen;
  std::shared_ptr<const MsgRoutes> routes = clientRoutes();
};

// The wiring of a model built without one.
std::shared_ptr<const ClientWiring> basicWiring();

// The full-screen client's wiring, each feature adding its part (defined in
// ui/input/install.cpp). Fails when the routes do not build.
Result<std::shared_ptr<const ClientWiring>> BuildClientWiring();

}  // namespace lp::ui
