// Fitting rendered blocks to the screen and laying overlays at a position
// (the centred form and the shadow are in ui/panels/compositing.h).
#pragma once

#include <string>
#include <string_view>

#include "ui/panels/compositing.h"
#include "ui/panels/text.h"

namespace lp::ui {

// Every row fitted to w; the row count unchanged. An empty view stays empty.
std::string fillViewWidth(std::string_view view, int w, std::string_view bg);
// The base (w x h) with the overlay's top-left cell at (x, y), a drop shadow
// one cell right and down when shadow is set.
std::string overlayAt(std::string_view base, std::string_view overlay, int x, int y, int w, int h, bool shadow,
                      std::string_view bg);

}  // namespace lp::ui
