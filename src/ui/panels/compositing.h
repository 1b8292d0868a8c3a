// Laying a panel over the screen behind it, with an optional drop shadow.
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// The canvas fitted to width x height on bg (clampView), with the cells of
// the rectangle (x, y, w, h), clipped to the canvas, darkened toward
// shadow: backgrounds blended by 0.925, foregrounds (where set) by 0.55,
// in the terminal's colour profile.
std::string blendShadowRect(std::string_view canvas, int x, int y, int w, int h, int width, int height,
                            std::string_view bg, std::string_view shadow);

// The overlay centred on the base (column (width - overlay width) / 2,
// row (height - lines) / 2, at least 0), with a shadow one cell right and
// down when shadow is set; the whole screen fitted to width x height on bg.
std::string overlayOnBase(std::string_view base, std::string_view overlay, int width, int height,
                          std::string_view bg, bool shadow);

// One screen row with a panel line laid in at column x: the row's cells
// left of x, the line, and the row's cells from x + w on (w being the
// panel's widest line).
std::string layRow(std::string_view canvasRow, std::string_view line, int x, int w, int width);

}  // namespace lp::ui
