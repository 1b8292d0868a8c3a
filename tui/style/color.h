// Terminal colours and colour profiles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tui {

// What the terminal can show. Lower profiles get colours converted down;
// kAscii emits no escape sequences at all (plain text, as NO_COLOR asks).
enum class Profile { kAscii, kANSI, kANSI256, kTrueColor };

// Profile from the environment: NO_COLOR (set, any value) gives kAscii;
// COLORTERM "truecolor"/"24bit" gives kTrueColor; TERM "dumb" or empty gives
// kAscii, a TERM naming "256color" kANSI256, "truecolor"/"direct"/"kitty"/
// "alacritty"/"wezterm"/"foot"/"ghostty" kTrueColor, any other kANSI.
Profile DetectProfile();
// The process-wide profile that Style uses: detected on first use, or as
// set by SetColorProfile (tests and the headless command line set it).
Profile ColorProfile();
void SetColorProfile(Profile p);

// A colour: none, one of the 16 ANSI colours, a 256-palette index, or RGB.
class Color {
 public:
  enum class Kind : uint8_t { kNone, kANSI, kANSI256, kRGB };

  Color() = default;
  // "#rrggbb", "#rgb", or a decimal palette index ("0".."15" ANSI,
  // "16".."255" palette). Anything else (including "") is no colour.
  Color(std::string_view text);  // NOLINT: implicit like a literal
  Color(const char* text) : Color(std::string_view(text)) {}
  Color(const std::string& text) : Color(std::string_view(text)) {}

  static Color RGB(uint8_t r, uint8_t g, uint8_t b);
  static Color Index(int index);  // 0..15 ANSI, 16..255 palette

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::kNone; }
  uint8_t r() const { return r_; }
  uint8_t g() const { return g_; }
  uint8_t b() const { return b_; }
  int index() const { return idx_; }

  // The colour converted for a profile (kNone for kAscii).
  Color ConvertTo(Profile p) const;
  // RGB value of any colour (palette entries by the xterm palette).
  void ToRGB(uint8_t& r, uint8_t& g, uint8_t& b) const;
  // "#rrggbb" for RGB colours, the index for others, "" for none.
  std::string String() const;

  // SGR parameters ("38;2;1;2;3", "31", "48;5;17", ...), after conversion
  // to the profile; "" when nothing is shown.
  std::string SGRParams(bool background, Profile p) const;

  bool operator==(const Color&) const = default;

 private:
  Kind kind_ = Kind::kNone;
  uint8_t r_ = 0, g_ = 0, b_ = 0;
  int idx_ = 0;
};

}  // namespace tui
