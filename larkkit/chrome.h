// Key names in key hints drawn as key-cap glyphs.
#pragma once

#include <string>
#include <string_view>

namespace larkkit {

struct keyGlyphs {
  std::string enter, escape, tab, shiftTab, space, backspace, del, up, down, left, right, shift, ctrl;

  // "enter" → "↵", "ctrl+shift+up" → "⌃⇧▲", "j/down" → "j/▼"; unknown keys unchanged.
  std::string glyph(std::string_view key) const;
};

extern const keyGlyphs plainKeyGlyphs, emojiKeyGlyphs, nerdKeyGlyphs;

// The glyph set of an icon style ("nerd", "emoji", anything else plain).
const keyGlyphs& keyGlyphsFor(std::string_view iconStyle);

}  // namespace larkkit
