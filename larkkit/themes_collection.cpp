/*
 * Expands compact palettes into full themes and serves them from one shared list. The first call
 * to BuiltinThemes runs build, which sends each table row through collectionTheme and then appends
 * five themes written out field by field; BuiltinTheme searches that list by name. Order carries
 * meaning, since the first entry is also the answer for an unknown name. The list is const once
 * built, so the references handed out stay valid while the program runs.
 */
#include "larkkit/themes.h"

#include <string>

#include "larkkit/color.h"

namespace larkkit {

// Copies everything into the returned Theme's own strings, so the views passed in need not outlive
// the call. Digits are not checked here: a malformed slot goes into the theme as it is.
Theme collectionTheme(std::string_view name, std::string_view family, std::string_view variant,
                      const std::array<std::string_view, 14>& p) {
  // Adds the "#" that palette slots leave out, so "1e1e2e" becomes "#1e1e2e". Indexing is
  // unchecked, so slot must stay within 0 to 13. An empty slot would become "#", which is not an
  // empty colour, so fallbacks that test for emptiness, such as the one in Theme's role colours,
  // would not take over.
  auto c = [&](int slot) { return "#" + std::string(p[static_cast<size_t>(slot)]); };
  Theme t;
  t.Name = name;
  t.Family = family;
  t.Variant = variant;
  t.Bg = c(0);
  t.Fg = c(1);
  t.Border = c(2);
  // The same three fields that ThemeOverrides::Apply replaces for an accent, so an override
  // recolours everything this slot fills.
  t.BorderFocus = t.Selected = t.OverlayBorder = c(3);
  // Overlay is therefore set for palette themes, and the status bar and overlay panels start from
  // the same surface colour.
  t.StatusBar = t.Overlay = c(4);
  t.Dimmed = c(5);
  t.Error = c(6);
  // Unread also feeds the "good" badge and metric colours in buildWorkspaceStyles, so this slot
  // decides more than the unread marker.
  t.Unread = t.Success = c(7);
  t.Warning = c(8);
  t.Link = c(9);
  t.Quote = c(10);
  t.Tag = c(11);
  t.Match = c(12);
  t.Cursor = c(13);
  // Has to come after Fg and StatusBar are set, since it reads both. The contrast is measured on
  // the status bar rather than on Bg, because that is where this text is drawn.
  t.StatusFg = Legible(t.Fg, t.StatusBar, 4.5);
  return t;
}

namespace {

// Holds only views of string literals, which lets the whole table be constexpr; the owning strings
// are made later by collectionTheme.
struct CollectionEntry {
  std::string_view Name, Family, Variant;
  // The fixed length makes a fifteenth colour a compile error, but a row with too few still
  // compiles and leaves empty slots at its end.
  std::array<std::string_view, 14> Palette;
};

// Field order of the toolkit's own themes below: Name, Bg, Fg, Border,
// BorderFocus, Selected, Unread, Dimmed, StatusBar, StatusFg, Error,
// Overlay, OverlayBorder, Family, Variant, Success, Warning, Link, Quote,
// Match, Tag, Cursor.
std::vector<Theme> build() {
  // Row order becomes list order, so the first row is the default theme. The name is what the
  // configuration stores: renaming a row makes a saved choice fall back to that default, and of
  // two rows with one name only the first could be found. Where family and variant are equal, as
  // for "nord", Label shows the family alone; the first row reads "Catppuccin Mocha".
  static constexpr CollectionEntry kCollection[] = {
    {"catppuccin-mocha", "Catppuccin", "Mocha", {"1e1e2e", "cdd6f4", "6c7086", "89b4fa", "313244", "7f849c", "f38ba8", "a6e3a1", "f9e2af", "74c7ec", "94e2d5", "cba6f7", "fab387", "f5e0dc"}},
    {"catppuccin-macchiato", "Catppuccin", "Macchiato", {"24273a", "cad3f5", "6e738d", "8aadf4", "363a4f", "8087a2", "ed8796", "a6da95", "eed49f", "7dc4e4", "8bd5ca", "c6a0f6", "f5a97f", "f4dbd6"}},
    {"catppuccin-frappe", "Catppuccin", "Frappé", {"303446", "c6d0f5", "737994", "8caaee", "414559", "838ba7", "e78284", "a6d189", "e5c890", "85c1dc", "81c8be", "ca9ee6", "ef9f76", "f2d5cf"}},
    {"catppuccin-latte", "Catppuccin", "Latte", {"eff1f5", "4c4f69", "9ca0b0", "1e66f5", "ccd0da", "8c8fa1", "d20f39", "40a02b", "df8e1d", "209fb5", "179299", "8839ef", "fe640b", "dc8a78"}},
    {"one-dark", "One Dark", "Pro", {"282c34", "abb2bf", "3e4452", "61afef", "21252b", "5c6370", "e05561", "8cc265", "d19a66", "42b3c2", "4aa5f0", "c162de", "d19a66", "528bff"}},
    {"one-dark-darker", "One Dark", "Pro Darker", {"23272e", "abb2bf", "3e4452", "61afef", "1e2227", "5c6370", "e05561", "8cc265", "d19a66", "42b3c2", "4aa5f0", "c162de", "d19a66", "528bff"}},
    {"tokyo-night", "Tokyo Night", "Night", {"1a1b26", "c0caf5", "414868", "7aa2f7", "16161e", "565f89", "f7768e", "9ece6a", "e0af68", "7dcfff", "73daca", "bb9af7", "ff9e64", "c0caf5"}},
    {"tokyo-night-storm", "Tokyo Night", "Storm", {"24283b", "c0caf5", "414868", "7aa2f7", "1f2335", "565f89", "f7768e", "9ece6a", "e0af68", "7dcfff", "73daca", "bb9af7", "ff9e64", "c0caf5"}},
    {"tokyo-night-moon", "Tokyo Night", "Moon", {"222436", "c8d3f5", "444a73", "82aaff", "1e2030", "636da6", "ff757f", "c3e88d", "ffc777", "86e1fc", "4fd6be", "c099ff", "ff966c", "c8d3f5"}},
    {"tokyo-night-day", "Tokyo Night", "Day", {"e1e2e7", "3760bf", "a1a6c5", "2e7de9", "d0d5e3", "848cb5", "f52a65", "587539", "8c6c3e", "007197", "118c74", "9854f1", "b15c00", "3760bf"}},
    {"dracula", "Dracula", "Dracula", {"282a36", "f8f8f2", "6272a4", "bd93f9", "44475a", "6272a4", "ff5555", "50fa7b", "f1fa8c", "8be9fd", "6272a4", "ff79c6", "ffb86c", "f8f8f2"}},
    {"dracula-alucard", "Dracula", "Alucard", {"fffbeb", "1f1f1f", "cfcfde", "644ac9", "cfcfde", "6c664b", "cb3a2a", "14710a", "846e15", "036a96", "6c664b", "a3144d", "a34d14", "1f1f1f"}},
    {"github-dark", "GitHub", "Dark", {"0d1117", "c9d1d9", "30363d", "58a6ff", "161b22", "8b949e", "f85149", "3fb950", "d29922", "58a6ff", "8b949e", "a371f7", "d29922", "c9d1d9"}},
    {"github-dark-dimmed", "GitHub", "Dark Dimmed", {"22272e", "adbac7", "444c56", "539bf5", "2d333b", "768390", "e5534b", "57ab5a", "c69026", "539bf5", "768390", "986ee2", "c69026", "adbac7"}},
    {"github-light", "GitHub", "Light", {"ffffff", "24292f", "d0d7de", "0969da", "f6f8fa", "57606a", "cf222e", "1a7f37", "9a6700", "0969da", "57606a", "8250df", "9a6700", "24292f"}},
    {"gruvbox-dark", "Gruvbox", "Dark", {"282828", "ebdbb2", "665c54", "83a598", "3c3836", "928374", "fb4934", "b8bb26", "fabd2f", "83a598", "8ec07c", "d3869b", "fe8019", "ebdbb2"}},
    {"gruvbox-light", "Gruvbox", "Light", {"fbf1c7", "3c3836", "bdae93", "076678", "ebdbb2", "7c6f64", "9d0006", "79740e", "b57614", "076678", "427b58", "8f3f71", "af3a03", "3c3836"}},
    {"nord", "Nord", "Nord", {"2e3440", "d8dee9", "4c566a", "88c0d0", "3b4252", "4c566a", "bf616a", "a3be8c", "ebcb8b", "81a1c1", "8fbcbb", "b48ead", "d08770", "d8dee9"}},
    {"rose-pine", "Rosé Pine", "Main", {"191724", "e0def4", "403d52", "c4a7e7", "1f1d2e", "6e6a86", "eb6f92", "9ccfd8", "f6c177", "9ccfd8", "908caa", "ebbcba", "f6c177", "e0def4"}},
    {"rose-pine-moon", "Rosé Pine", "Moon", {"232136", "e0def4", "44415a", "c4a7e7", "2a273f", "6e6a86", "eb6f92", "9ccfd8", "f6c177", "9ccfd8", "908caa", "ea9a97", "f6c177", "e0def4"}},
    {"rose-pine-dawn", "Rosé Pine", "Dawn", {"faf4ed", "464261", "cecacd", "907aa9", "fffaf3", "9893a5", "b4637a", "56949f", "ea9d34", "56949f", "797593", "d7827e", "ea9d34", "464261"}},
    {"kanagawa-wave", "Kanagawa", "Wave", {"1f1f28", "dcd7ba", "54546d", "7e9cd8", "2a2a37", "727169", "e46876", "98bb6c", "e6c384", "7fb4ca", "7aa89f", "957fb8", "ffa066", "c8c093"}},
    {"kanagawa-dragon", "Kanagawa", "Dragon", {"181616", "c5c9c5", "625e5a", "8ba4b0", "282727", "737c73", "c4746e", "87a987", "c4b28a", "949fb5", "8ea4a2", "a292a3", "b6927b", "c8c093"}},
    {"kanagawa-lotus", "Kanagawa", "Lotus", {"f2ecbc", "545464", "8a8980", "4d699b", "e7dba0", "716e61", "c84053", "6f894e", "77713f", "4e8ca2", "597b75", "766b90", "cc6d00", "43436c"}},
    {"solarized-dark", "Solarized", "Dark", {"002b36", "93a1a1", "586e75", "268bd2", "073642", "586e75", "dc322f", "859900", "b58900", "268bd2", "2aa198", "6c71c4", "cb4b16", "93a1a1"}},
    {"solarized-light", "Solarized", "Light", {"fdf6e3", "586e75", "93a1a1", "268bd2", "eee8d5", "93a1a1", "dc322f", "859900", "b58900", "268bd2", "2aa198", "6c71c4", "cb4b16", "586e75"}},
    {"everforest-dark", "Everforest", "Dark", {"2d353b", "d3c6aa", "7a8478", "7fbbb3", "343f44", "859289", "e67e80", "a7c080", "dbbc7f", "7fbbb3", "83c092", "d699b6", "e69875", "d3c6aa"}},
    {"everforest-light", "Everforest", "Light", {"fdf6e3", "5c6a72", "a6b0a0", "3a94c5", "f4f0d9", "939f91", "f85552", "8da101", "dfa000", "3a94c5", "35a77c", "df69ba", "f57d26", "5c6a72"}},
    {"nightfox", "Nightfox", "Nightfox", {"192330", "cdcecf", "39506d", "719cd6", "131a24", "738091", "c94f6d", "81b29a", "dbc074", "63cdcf", "81b29a", "9d79d6", "f4a261", "cdcecf"}},
    {"dayfox", "Nightfox", "Dayfox", {"f6f2ee", "3d2b5a", "aab0ad", "2848a9", "e4dcd4", "837a72", "a5222f", "396847", "ac5402", "287980", "396847", "6e33ce", "955f61", "3d2b5a"}},
    {"dawnfox", "Nightfox", "Dawnfox", {"faf4ed", "575279", "bdbfc9", "286983", "ebe5df", "9893a5", "b4637a", "618774", "ea9d34", "56949f", "618774", "907aa9", "d7827e", "575279"}},
    {"duskfox", "Nightfox", "Duskfox", {"232136", "e0def4", "4b4673", "569fba", "191726", "817c9c", "eb6f92", "a3be8c", "f6c177", "9ccfd8", "a3be8c", "c4a7e7", "ea9a97", "e0def4"}},
    {"nordfox", "Nightfox", "Nordfox", {"2e3440", "cdcecf", "5a657d", "81a1c1", "232831", "60728a", "bf616a", "a3be8c", "ebcb8b", "88c0d0", "a3be8c", "b48ead", "c9826b", "cdcecf"}},
    {"terafox", "Nightfox", "Terafox", {"152528", "e6eaea", "2d4f56", "5a93aa", "0f1c1e", "6d7f8b", "e85c51", "7aa4a1", "fda47f", "a1cdd8", "7aa4a1", "ad5c7c", "ff8349", "e6eaea"}},
    {"carbonfox", "Nightfox", "Carbonfox", {"161616", "f2f4f8", "525253", "78a9ff", "2a2a2a", "6e6f70", "ee5396", "25be6a", "08bdba", "33b1ff", "3ddbd9", "be95ff", "ff7eb6", "f2f4f8"}},
    {"ayu-dark", "Ayu", "Dark", {"10141c", "bfbdb6", "5a6378", "e6b450", "0d1017", "5a6378", "f06b73", "70bf56", "e6b450", "4fbfff", "93e2c8", "d0a1ff", "fdb04c", "bfbdb6"}},
    {"ayu-mirage", "Ayu", "Mirage", {"242936", "cccac2", "707a8c", "ffcc66", "1f2430", "707a8c", "f28273", "87d96c", "ffcc66", "6acdff", "93e2c8", "ddbbff", "fcca60", "cccac2"}},
    {"ayu-light", "Ayu", "Light", {"fcfcfc", "5c6166", "828e9f", "f29718", "ebeef0", "828e9f", "f06b6c", "6cbf43", "e7a100", "21a1e2", "4abc96", "a176cb", "f29718", "5c6166"}},
    {"palenight", "Palenight", "Palenight", {"292d3e", "bfc7d5", "676e95", "82aaff", "282c3d", "676e95", "ff5572", "a9c77d", "ffcb6b", "89ddff", "89ddff", "c792ea", "f78c6c", "bfc7d5"}},
    {"night-owl", "Night Owl", "Night Owl", {"011627", "d6deeb", "5f7e97", "82aaff", "0b2942", "637777", "ef5350", "22da6e", "ecc48d", "82aaff", "21c7a8", "c792ea", "f78c6c", "80a4c2"}},
    {"night-owl-light", "Night Owl", "Light", {"fbfbfb", "403f53", "93a1a1", "288ed7", "f0f0f0", "989fb1", "de3d3b", "08916a", "e0af02", "288ed7", "2aa298", "d6438a", "daaa01", "403f53"}},
    {"synthwave-84", "SynthWave '84", "SynthWave '84", {"262335", "ffffff", "495495", "ff7edb", "241b2f", "848bbd", "fe4450", "72f1b8", "fede5d", "36f9f6", "03edf9", "b893ce", "f97e72", "ffffff"}},
    {"oxocarbon-dark", "Oxocarbon", "Dark", {"161616", "f2f2f2", "525252", "78a9ff", "262626", "878d96", "ee5396", "42be65", "ff7eb6", "33b1ff", "08bdba", "be95ff", "3ddbd9", "f2f2f2"}},
    {"oxocarbon-light", "Oxocarbon", "Light", {"ffffff", "525252", "90a4ae", "0f62fe", "f2f2f2", "90a4ae", "ee5396", "42be65", "ff6f00", "0f62fe", "08bdba", "673ab7", "ffab91", "525252"}},
    {"cyberdream", "Cyberdream", "Dark", {"16181a", "ffffff", "3c4048", "5ea1ff", "1e2124", "7b8496", "ff6e5e", "5eff6c", "f1ff5e", "5ef1ff", "7b8496", "ff5ef1", "ffbd5e", "ffffff"}},
    {"cyberdream-light", "Cyberdream", "Light", {"ffffff", "16181a", "acacac", "0057d1", "eaeaea", "7b8496", "d11500", "008b0c", "997b00", "008c99", "7b8496", "d100bf", "d17c00", "16181a"}},
  };
  std::vector<Theme> out;
  // 46 table rows plus the five themes appended below. The number only spares reallocations; a
  // theme added without changing it still fits.
  out.reserve(51);
  for (const auto& e : kCollection) out.push_back(collectionTheme(e.Name, e.Family, e.Variant, e.Palette));
  // Filled by position, in an order that differs from the palette slots, and with the "#" written
  // out because collectionTheme isn't involved. All fields are strings, so a swapped pair compiles
  // unnoticed. Unlike in palette themes, Unread and Success can differ: here "#f3b0dc" and
  // "#6ee7b7". The empty variant makes Label return just "Magenta Geode".
  out.push_back({"magenta-geode", "#47003c", "#f3b0dc", "#aa4d84", "#c83fa9", "#c83fa9", "#f3b0dc", "#77176e",
                 "#77176e", "#f3b0dc", "#ff7062", "#77176e", "#c83fa9", "Magenta Geode", "", "#6ee7b7", "#f9c74f",
                 "#c9a0ff", "#d98cc2", "#ffb86b", "#e07bff", "#f3b0dc"});
  // The status text is computed as in collectionTheme, but from repeated literals: "#fec9c1" is
  // this theme's Fg and "#7a637f" its StatusBar. A change to either field has to be made in the
  // Legible call too.
  out.push_back({"coral-sunset", "#444154", "#fec9c1", "#fc8b79", "#ff7062", "#ff7062", "#fec9c1", "#7a637f",
                 "#7a637f", Legible("#fec9c1", "#7a637f", 4.5), "#ff7062", "#7a637f", "#ff7062", "Coral Sunset", "",
                 "#8fd9a8", "#ffd08a", "#8fd3ff", "#e8a8a0", "#ffd08a", "#ff9eb5", "#fec9c1"});
  // Dimmed, StatusBar and Overlay share "#5c509c". Dimmed is stored as is; BuildStyles fits it to
  // Bg at ratio 3 when it makes the muted item and detail styles.
  out.push_back({"lavender-fields-forever", "#382d72", "#e5ccf4", "#b7c2c6", "#a080e1", "#a080e1", "#e5ccf4",
                 "#5c509c", "#5c509c", "#e5ccf4", "#ff7062", "#5c509c", "#a080e1", "Lavender Fields Forever", "",
                 "#9be8c0", "#f5d98a", "#c5b3ff", "#b7a8e6", "#f5d98a", "#d9a8f5", "#e5ccf4"});
  // Despite its terminal look this theme keeps the Unicode glyphs and borders, since UsesASCII
  // answers only to "vt52". StatusBar and Overlay are separate here, "#001a00" and "#001200",
  // where a palette would give both one colour.
  out.push_back({"vt100", "#000000", "#33ff33", "#145214", "#00ff00", "#00ff00", "#66ff66", "#3dcc3d", "#001a00",
                 "#33ff33", "#ff6b6b", "#001200", "#00ff00", "VT100", "", "#66ff66", "#d6ff5c", "#66ff66",
                 "#2fb82f", "#00ff00", "#99ff99", "#33ff33"});
  // The name is a switch as well as a label: UsesASCII compares it exactly, and BuildStyles then
  // picks ASCII icons, ramps and borders. Renaming this theme would bring the Unicode glyphs back.
  out.push_back({"vt52", "#14110d", "#ffcc66", "#6b4e14", "#ffb020", "#ffb020", "#ffe6a8", "#a67c2e", "#1f1810",
                 "#ffcc66", "#ff6666", "#1a140d", "#ffb020", "VT52", "", "#ffe6a8", "#ffb020", "#ffe6a8", "#a67c2e",
                 "#ffb020", "#cc9a3c", "#ffcc66"});
  return out;
}

}  // namespace

const std::vector<Theme>& BuiltinThemes() {
  // A function-local static is initialised on the first call, and just once even if several
  // threads arrive together. It also lets static initialisers in other files call this function
  // without depending on start-up order.
  static const std::vector<Theme> themes = build();
  return themes;
}

// Scans the list in order and compares exactly, so "Dracula" does not find "dracula". The result
// refers into the shared list; copy it before changing a colour, as ThemeOverrides::Apply does
// through its by-value parameter.
const Theme& BuiltinTheme(std::string_view name) {
  for (const auto& t : BuiltinThemes())
    if (t.Name == name) return t;
  // An unknown or empty name ends here without any signal; a caller that needs to notice can
  // compare the returned Name with the one it asked for. front() relies on build never returning
  // an empty list.
  return BuiltinThemes().front();
}

}  // namespace larkkit
