// Fixed-width rows and boxes of styled text.
#pragma once

#include <string>
#include <string_view>

namespace larkkit {

// One row exactly `width` cells wide: left first, then right (after one
// blank), then as much of middle as fits, blanks between middle and right.
// "" for a width of 0 or less.
std::string alignRow(std::string_view left, std::string_view middle, std::string_view right, int width);

// The view cut and padded to exactly width x height on the background
// (lines past the height dropped); "" when either size is 0 or less.
std::string clampView(std::string_view view, int width, int height, std::string_view bg);

}  // namespace larkkit
