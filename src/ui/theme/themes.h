// The client's theme lists: the toolkit's 51 built-ins with the client's
// alert colours and retro accents, and the pickers' list, which adds the
// desktop-following "match-omarchy" last (index 51).
#pragma once

#include <vector>

#include "larkkit/theme.h"

namespace lp::ui {

// The 51 built-in themes as the client draws them.
const std::vector<larkkit::Theme>& appThemes();
// A placeholder whose colours are the toolkit's catppuccin-mocha; applying
// "match-omarchy" always asks the desktop instead.
const larkkit::Theme& matchOmarchyTheme();
// A copy of appThemes() followed by matchOmarchyTheme(): 52 entries.
std::vector<larkkit::Theme> PickableThemes();
inline constexpr int matchOmarchyIndex = 51;

// The same alert colours for every theme but the two retro ones, chosen
// only by whether the background is dark.
larkkit::Theme withAlertColors(larkkit::Theme t);

}  // namespace lp::ui
