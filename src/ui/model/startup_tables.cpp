/*
 * Builds the client's read-only tables: text patterns, scene colours and block letters. Each table
 * accessor here keeps its table in a function-local static that is filled on the first call and
 * returned by const reference from then on. buildStartupTables calls the accessors one after
 * another so that this first call happens at start, and it compiles the patterns beforehand to
 * turn a bad one into a returned error. Colours pass through sceneHex or sceneFromColor, and the
 * word bitmap is made from the glyph map.
 */
#include "ui/model/startup_tables.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"
#include "larkkit/color.h"
#include "richmail/text_patterns.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/compose_editor.h"
#include "ui/model/keymap.h"
#include "ui/theme/themes.h"

namespace lp::ui {

// ---- Patterns ----

Result<UiPatternTable> compileUIPatterns() {
  const Regex& b = richmail::uncompiledPattern();
  // Each field starts as the uncompiled pattern and is replaced by its row below. A new field
  // needs a start value here and a row there.
  UiPatternTable t{b, b, b, b, b};
  auto st = richmail::compilePatternRows<UiPatternTable>(
      t, {
             {&UiPatternTable::imageOnlyLine,
              R"re((?i)^(!\[[^\]]*\]\([^)]*\)|\[?(image|img|photo)[^\]]{0,40}\]?|https?://\S+\.(png|jpe?g|gif|webp)(\?\S*)?)$)re"},
             {&UiPatternTable::unsubscribeLink, R"re((?i)(?:https?://|mailto:)[^\s<>"'\[]+)re"},
             {&UiPatternTable::noUsableKey, R"(^no usable key for (\S+)(?: \((.*)\))?$)"},
             {&UiPatternTable::reportSlug, R"([^a-z0-9._-]+)"},
             {&UiPatternTable::categoryChip, R"(^[a-z0-9][a-z0-9_-]{0,11}$)"},
         });
  if (!st) return Fail(st.error());
  return t;
}

const UiPatternTable& uiPatterns() {
  static const UiPatternTable table = richmail::patternTableOrExit(compileUIPatterns());
  return table;
}

// ---- Scene colours ----

SceneRGB sceneHex(std::string_view hex) {
  SceneRGB out;
  if (hex.empty() || hex[0] != '#') return out;
  // Reads two hex digits and writes the channel after both have parsed, so a half-read pair leaves
  // it at 0: 1a gives 1 * 16 + 10 = 26, while 1z changes nothing.
  auto channel = [&](size_t at, uint8_t& into) {
    if (at + 2 > hex.size()) return false;
    unsigned v = 0;
    for (size_t i = at; i < at + 2; ++i) {
      const char c = hex[i];
      int d = HexDigitValue(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    into = static_cast<uint8_t>(v);
    return true;
  };
  // Read in order; the first channel that does not parse ends the reading.
  if (channel(1, out.r) && channel(3, out.g)) channel(5, out.b);
  return out;
}

// For r = 13 the high half is 0 and the low half 13, which gives 0d; sceneHex reads the result
// back to the same channels.
std::string SceneRGB::color() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {r, g, b}) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

SceneRGB sceneFromColor(std::string_view color) {
  const auto c = larkkit::hexToRGB(color);
  if (!c.OK) return {};
  // Adding 0.5 before the cast rounds to nearest: 0.5 gives 128. The clamp comes first because
  // converting a double outside the byte's range is undefined.
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return {byte(c.R), byte(c.G), byte(c.B)};
}

const AboutSceneColors& aboutColors() {
  static const AboutSceneColors table = [] {
    static constexpr const char* texts[20] = {
        "#02040d", "#0d2048", "#eef4ff", "#f7edcb", "#1f3a78", "#4fd8ff", "#a07bff",
        "#ffffff", "#a9bde0", "#5f7398", "#8ea2c6", "#b0174f", "#ff6b8b", "#ffe3a3",
        "#3d6aa8", "#d2def5", "#4fd8ff", "#04121f", "#04121f", "#e4fbff"};
    AboutSceneColors t;
    for (size_t i = 0; i < 20; ++i) t.colors[i] = sceneHex(texts[i]);
    t.sea = {sceneHex("#0b3556"), sceneHex("#11658a"), sceneHex("#1aa0c8")};
    return t;
  }();
  return table;
}

const std::array<SceneRGB, 21>& supportColors() {
  static const std::array<SceneRGB, 21> table = [] {
    static constexpr const char* texts[20] = {
        "#090e24", "#21143d", "#555780", "#79e8f2", "#eef0ff", "#b4b9da", "#9484d6",
        "#79e8f2", "#0d122c", "#a855c7", "#ff83c8", "#c5d8ff", "#e0faff", "#e5e6ff",
        "#939bd5", "#514181", "#b7b0f4", "#7264b5", "#0d122c", "#a9a1ff"};
    std::array<SceneRGB, 21> t{};
    for (size_t i = 0; i < 20; ++i) t[i] = sceneHex(texts[i]);
    // The loop covers slots 0 to 19; the last slot is set on its own through the general colour
    // parser.
    t[20] = sceneFromColor("#f2cf45");
    return t;
  }();
  return table;
}

// ---- Block letters ----

const std::map<char32_t, std::array<std::string, 5>>& blockLetterGlyphs() {
  // All five rows of a glyph must be equally wide, since blockLetterBitmap appends each row
  // separately and the columns would drift apart otherwise. T is five cells wide, the others four.
  static const std::map<char32_t, std::array<std::string, 5>> table{
      {U'L', {"█   ", "█   ", "█   ", "█   ", "████"}},
      {U'A', {" ██ ", "█  █", "████", "█  █", "█  █"}},
      {U'R', {"███ ", "█  █", "███ ", "█ █ ", "█  █"}},
      {U'K', {"█  █", "█ █ ", "██  ", "█ █ ", "█  █"}},
      {U'P', {"███ ", "█  █", "███ ", "█   ", "█   "}},
      {U'O', {" ██ ", "█  █", "█  █", "█  █", " ██ "}},
      {U'S', {" ███", "█   ", " ██ ", "   █", "███ "}},
      {U'T', {"█████", "  █  ", "  █  ", "  █  ", "  █  "}},
  };
  return table;
}

std::array<std::vector<bool>, 5> blockLetterBitmap(std::u32string_view word) {
  std::array<std::vector<bool>, 5> rows;
  const auto& glyphs = blockLetterGlyphs();
  for (size_t i = 0; i < word.size(); ++i) {
    if (i > 0)
      for (auto& row : rows) row.push_back(false);
    auto it = glyphs.find(word[i]);
    if (it == glyphs.end()) continue;
    for (size_t r = 0; r < 5; ++r) {
      std::string_view g = it->second[r];
      while (!g.empty()) {
        auto [c, n] = DecodeRune(g);
        rows[r].push_back(c == U'\u2588');
        // A step of at least one byte keeps the loop moving even if the decoder reports length 0.
        g.remove_prefix(std::max<size_t>(n, 1));
      }
    }
  }
  return rows;
}

const std::array<std::vector<bool>, 5>& oceanWordCells() {
  static const auto cells = blockLetterBitmap(U"LARKPOST");
  return cells;
}

// Seven letters of 4 cells, one of 5 and seven gaps make 28 + 5 + 7 = 40.
int oceanWordWidth() { return static_cast<int>(oceanWordCells()[0].size()); }

// ---- The start-up step ----

Status buildStartupTables() {
  // Each accessor builds its table on the first call; calling them here, in
  // this order and on the starting thread, means no table is ever built
  // while the loop or a command runs.
  (void)providerCompany("Gmail");
  (void)presetFor("Gmail");
  (void)providerNames();
  auto text = richmail::compileTextPatterns();
  if (!text) return Fail(text.error());
  (void)richmail::textPatterns();
  // This compiled copy is dropped; it is here to report a bad pattern as a Status before
  // uiPatterns compiles its own and keeps it.
  auto own = compileUIPatterns();
  if (!own) return Fail(own.error());
  (void)uiPatterns();
  (void)spellLanguages();
  (void)defaultKeyMap();
  (void)aboutColors();
  (void)blockLetterGlyphs();
  (void)oceanWordCells();
  (void)supportColors();
  buildTagTables();
  (void)matchOmarchyTheme();
  (void)appThemes();
  return {};
}

}  // namespace lp::ui
