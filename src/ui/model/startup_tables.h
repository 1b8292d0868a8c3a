// The client's fixed tables, built once by buildStartupTables before the
// first model and before any other thread exists, and only read afterwards
// (by the loop and by commands, without locks).
//
//   if (auto st = ui::buildStartupTables(); !st) { /* print, exit 1 */ }
//
// Tables that belong to one feature stay with that feature (the key map,
// the themes, the tag colours, the spelling languages, the account
// presets, the renderers' patterns); the start-up step builds each of them
// in turn. The tables below have no other home.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/regex.h"

namespace lp::ui {

// Patterns read by compose, triage and the plugin screens.
struct UiPatternTable {
  Regex imageOnlyLine;    // a trimmed line that is nothing but an image reference
  Regex unsubscribeLink;  // a web or mailto: target
  Regex noUsableKey;      // "no usable key for X (detail)" from a signing plugin
  Regex reportSlug;       // a run of characters a report file name may not hold
  Regex categoryChip;     // a category name that may be shown as a chip
};
Result<UiPatternTable> compileUIPatterns();
const UiPatternTable& uiPatterns();

// ---- The About and Support pages' scenes ----

struct SceneRGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const SceneRGB&) const = default;
  // "#rrggbb", two lower-case digits per channel.
  std::string color() const;
};
// "#rrggbb" read channel by channel; a channel that does not parse stays 0.
SceneRGB sceneHex(std::string_view hex);
// Any colour text the colour parser reads, each channel rounded; a colour
// that does not parse gives black.
SceneRGB sceneFromColor(std::string_view color);

struct AboutSceneColors {
  std::array<SceneRGB, 20> colors;  // entries 1..20 at 0..19
  std::array<SceneRGB, 3> sea;      // the sea painter's three bands
};
const AboutSceneColors& aboutColors();
const std::array<SceneRGB, 21>& supportColors();

// Five rows of text per letter, "█" marking a filled cell.
const std::map<char32_t, std::array<std::string, 5>>& blockLetterGlyphs();
// "LARKPOST" in block letters: 5 rows of cells, a blank column between
// letters; oceanWordWidth() is the length of the first row.
const std::array<std::vector<bool>, 5>& oceanWordCells();
int oceanWordWidth();
// The same construction for any word (a letter without a glyph adds only
// its separating column).
std::array<std::vector<bool>, 5> blockLetterBitmap(std::u32string_view word);

// The tag chips' tables (default and retro colours, category glyphs);
// defined with the chips in ui/triage/tags.cpp.
void buildTagTables();

// Builds every fixed table of the client, in a fixed order. A pattern
// that does not compile is the error.
Status buildStartupTables();

}  // namespace lp::ui
