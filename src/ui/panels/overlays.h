// The overlay renderer: turns the open overlay (the model's `overlay`) into
// a framed panel and lays it over the base view.
//
// Most overlays share one recipe: a panel width from the screen width, the
// palette for that width, a body drawn by the feature that owns the
// overlay, fitted to the width and framed "larkpost · <title>". The six
// confirmations, help, schedule send, the palette, the AI summary, the
// status log, the self-update views and the colour picker are drawn here;
// the other bodies come from their features through the model's wiring
// (ClientWiring::bodies), which each feature fills in when the client's
// wiring is built. An overlay whose body function is not set draws nothing,
// so the base view shows unchanged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/input/context_menu.h"
#include "ui/input/help.h"
#include "ui/model/records.h"
#include "ui/panels/overlay_bodies.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlay_views.h"
#include "ui/panels/update_views.h"
#include "ui/theme/styles.h"

namespace lp::ui {

struct Model;

// The finished screen: the base view fitted to the screen with the open
// overlay on top (the maximised compose panel alone; for the context menu
// its own composition).
std::string renderOverlay(const Model& m, const std::string& base);
struct ClientWiring;
// Sets renderOverlay as the overlay renderer, with the bodies this package
// and the input package draw.
void addOverlayRenderer(ClientWiring& wiring);

std::string updateOverlayTitle(const Model& m);
// The effective command for updating by hand ("" when none is needed).
bool manualUpdateRequired(const Model& m);
std::string updateManualCommand(const Model& m);

// What the panels' own views read of the model.
CommandPaletteView commandPaletteViewOf(const Model& m);
SummaryView summaryViewOf(const Model& m);
LogViewerView logViewerViewOf(const Model& m);
UpdateView updateViewOf(const Model& m);

// The colour picker in the model: its panel, and its keys (closing returns
// to the overlay that opened it).
std::string renderColorPicker(const Model& m);
tui::Cmd handleColorPickerKey(Model& m, const tui::KeyMsg& key);
// Stores a tag colour ("fg" or "bg") in the display configuration and saves it.
Status setTagColor(Model& m, const std::string& key, const std::string& field, const std::string& hex);

}  // namespace lp::ui
