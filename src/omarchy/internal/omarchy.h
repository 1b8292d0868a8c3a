// Pieces of the desktop theme reader, for its tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "omarchy/omarchy.h"

namespace lp::omarchy::internal {

using KeyMap = std::map<std::string, std::string, std::less<>>;

std::string stateDir();
std::string currentThemeDir();
std::string themeNamePath();
std::string currentThemeName();

// `omarchy-theme-color --all`: lines of key, tab, value.
std::optional<KeyMap> runResolver();
KeyMap parseResolverOutput(std::string_view out);
// A flat reading of TOML (sections ignored) with the palette aliases.
KeyMap parseFlatTOML(std::string_view text);
std::pair<Palette, bool> parsePalette(const KeyMap& keys);
std::pair<Palette, bool> parseAlacritty(std::string_view text);
// "light" when the colour parses and its channels sum above 382, else "dark".
std::string inferMode(std::string_view colour);
// "#rgb", "rgb", "#rrggbb" or "rrggbb" (either case).
std::optional<std::array<uint8_t, 3>> hexBytes(std::string_view text);
bool isHex(std::string_view text);

}  // namespace lp::omarchy::internal
