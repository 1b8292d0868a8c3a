/*
 * Translates a key name from a hint into key-cap glyphs of one of three fixed sets. keyGlyphsFor
 * picks the set by icon style, and KeyGlyphs::glyph looks the name up, calling itself on what
 * follows a modifier or stands between slashes until single names remain.
 */
#include "larkkit/chrome.h"

#include <vector>

#include "base/utf8.h"

namespace larkkit {

// The values fill KeyGlyphs by position, so they must keep the order of its fields.
const KeyGlyphs plainKeyGlyphs{"↵", "␛", "↹", "⇤", "␣", "⌫", "⌦", "▲", "▼", "◀", "▶", "⇧", "⌃"};
const KeyGlyphs emojiKeyGlyphs{"↩️", "␛", "↹", "⇤", "␣", "⌫", "⌦", "⬆️", "⬇️", "⬅️", "➡️", "⇧", "⌃"};
const KeyGlyphs nerdKeyGlyphs{"\uF031" "1", "\uF12B" "7", "\uF031" "2", "\uF032" "5", "\uF105" "0",
                              "\uF030" "d", "\uF01B" "4", "\uF005" "e", "\uF004" "6", "\uF004" "e",
                              "\uF005" "5", "\uF063" "6", "\uF063" "4"};

const KeyGlyphs& keyGlyphsFor(std::string_view iconStyle) {
  if (iconStyle == "nerd") return nerdKeyGlyphs;
  if (iconStyle == "emoji") return emojiKeyGlyphs;
  return plainKeyGlyphs;
}

std::string KeyGlyphs::glyph(std::string_view key) const {
  const std::string lower = lp::ToLowerASCII(key);
  struct Named {
    const char* Name;
    const std::string* Glyph;
  };
  // Full names are tried before the prefixes below, so "shift+tab" gets ShiftTab and not Shift
  // followed by Tab.
  const Named names[] = {{"enter", &Enter}, {"return", &Enter},   {"esc", &Escape},    {"escape", &Escape},
                         {"tab", &Tab},     {"shift+tab", &ShiftTab}, {"space", &Space}, {"backspace", &Backspace},
                         {"delete", &Del},  {"up", &Up},          {"down", &Down},     {"left", &Left},
                         {"right", &Right}};
  for (const auto& n : names)
    if (lower == n.Name) return *n.Glyph;
  // The rest is cut from key and not from lower, so an unknown name keeps its case: "Ctrl+X" gives
  // the Ctrl glyph and "X".
  if (lower.starts_with("shift+")) return Shift + glyph(key.substr(6));
  if (lower.starts_with("ctrl+")) return Ctrl + glyph(key.substr(5));
  if (key.find('/') != std::string_view::npos) {
    std::string out;
    size_t from = 0;
    while (true) {
      size_t slash = key.find('/', from);
      out += glyph(key.substr(from, slash - from));
      if (slash == std::string_view::npos) break;
      out += '/';
      from = slash + 1;
    }
    return out;
  }
  return std::string(key);
}

}  // namespace larkkit
