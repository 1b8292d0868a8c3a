// The toolkit's built-in themes: 46 named schemes expanded from 14-colour
// palettes, then magenta-geode, coral-sunset, lavender-fields-forever and
// the two retro terminals vt100 and vt52. Built once, read-only afterwards.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"

namespace larkkit {

// The 51 built-in themes in their fixed order (catppuccin-mocha first, vt52 last).
const std::vector<Theme>& BuiltinThemes();

// One of the built-in themes by exact name; catppuccin-mocha when none matches.
const Theme& BuiltinTheme(std::string_view name);

// A theme from a 14-colour palette (six hex digits each, no "#"), slot by
// slot: bg, fg, border, accent, surface, dimmed, error, green, warning,
// link, quote, tag, match, cursor. The status text is fg made legible on
// the surface.
Theme collectionTheme(std::string_view name, std::string_view family, std::string_view variant,
                      const std::array<std::string_view, 14>& palette);

}  // namespace larkkit
