// Which theme the configuration asks for: by name or by picker index, with
// the retro themes' colour overrides and "match-omarchy" resolved through
// the desktop.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "larkkit/theme.h"

namespace lp::ui {

// "match-omarchy" after trimming white space, in any letter case.
bool isMatchOmarchy(std::string_view name);
// The appThemes entry of exactly that name with its index; the placeholder
// and 51 for "match-omarchy"; catppuccin-mocha and 0 otherwise.
std::pair<larkkit::Theme, int> ThemeByName(std::string_view name);
// The display table's vt52 or vt100 overrides on the theme of that exact
// name. Only "#rrggbb" values (blanks around allowed) are applied: any other
// text is ignored, so nothing unchecked from the file reaches the terminal.
larkkit::Theme ApplyDisplayOverrides(larkkit::Theme t, const config::Config& cfg);
// The desktop theme, else the default configuration's theme.
larkkit::Theme omarchyOrFallbackTheme();
std::pair<larkkit::Theme, int> MergedThemeFromConfig(const config::Config& cfg);
larkkit::Theme MergedBuiltinThemeAtIndex(int index, const config::Config& cfg);

// The text trimmed when it is "#" and six hex digits; empty otherwise.
std::string checkedHexColor(std::string_view v);

}  // namespace lp::ui
