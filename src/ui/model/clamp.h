// Fitting rendered blocks to the screen and laying overlays over it.
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// Exactly h rows of exactly w cells; every row ends in the reset sequence,
// followed where needed by blanks in the background colour bg ("#rrggbb";
// "" for none). Empty for a width or height of 0 or less.
std::string clampView(std::string_view view, int w, int h, std::string_view bg);
// Every row fitted to w; the row count unchanged. An empty view stays empty.
std::string fillViewWidth(std::string_view view, int w, std::string_view bg);
// The base (w x h) with the overlay centred on it.
std::string overlayOnBase(std::string_view base, std::string_view overlay, int w, int h, std::string_view bg,
                          bool shadow);
// The base with the overlay's top-left cell at (x, y).
std::string overlayAt(std::string_view base, std::string_view overlay, int x, int y, int w, int h, bool shadow,
                      std::string_view bg);
// The view with the rectangle's cells darkened towards the shadow colour.
std::string blendShadowRect(std::string_view view, int x, int y, int rw, int rh, int w, int h, std::string_view bg,
                            std::string_view shadow);

}  // namespace lp::ui
