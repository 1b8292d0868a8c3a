// Colour helpers of the toolkit, shared with the client and the rich
// content renderer. Colours are "#rrggbb" texts (relative luminance and
// contrast ratio as WCAG 2 defines them); none of these fails: an
// unparsable colour is passed through as each function says.
//
// A colour parses when, after one optional leading "#", exactly six hex
// digits remain. Computed colours are "#" and six lower-case digits; a colour
// returned unchanged keeps its own spelling.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "larkkit/theme.h"
#include "tui/style/color.h"

namespace larkkit {

// The client's screens derive three colours a little differently from the
// toolkit's widgets (the accent search, the modal surface and the
// focus-line background); `Flavor` picks whose rule applies.
enum class Flavor { kToolkit, kApp };

inline constexpr double kDarkLuminance = 0.179;

struct RGB {
  bool OK = false;
  double R = 0, G = 0, B = 0;  // 0..1
};
struct HSL {
  double H = 0, S = 0, L = 0;  // 0..1, hue as a fraction of a turn
};

RGB hexToRGB(std::string_view c);
double luminance(std::string_view c);
double contrastRatio(std::string_view a, std::string_view b);
bool isDark(std::string_view c);
// "#ffffff" on a dark background, else "#000000".
std::string contrastFg(std::string_view bg);
double clamp01(double v);
// "#rrggbb" of channels in 0..1 (rounded half away from zero).
std::string formatRGB(double r, double g, double b);

HSL rgbToHSL(double r, double g, double b);
RGB hslToRGB(double h, double s, double l);

// fg when set and reaching ratio on bg, else contrastFg(bg).
std::string readableText(std::string_view fg, std::string_view bg, double ratio);
// fg when it is empty or already reaches `ratio` on bg; else fg stepped in
// lightness (0.02 at a time, away from bg, at most 50 steps) until it does;
// else black or white, whichever reads on bg.
std::string Legible(std::string_view fg, std::string_view bg, double ratio);
// The accent stepped in lightness (0.06 at a time, at most 12 steps) until
// it reaches `ratio` on bg; empty stays empty, unparsable unchanged.
// kToolkit stops early when a step changes nothing and keeps the best
// candidate even under the ratio; kApp gives readableText(accent, bg, ratio)
// when stepping never reaches it.
std::string AccentReadableOn(std::string_view accent, std::string_view bg, double ratio,
                             Flavor f = Flavor::kToolkit);
// a·(1−amount) + b·amount per channel; a unchanged when either does not parse.
std::string MixColors(std::string_view a, std::string_view b, double amount);
// Lightness moved by delta (clamped to 0..1); c unchanged when it does not parse.
std::string adjustLightness(std::string_view c, double delta);
// base stepped 0.03 away (lighter on dark) until it reaches ratio against
// base; the last candidate when it never does.
std::string selectionBgForRatio(std::string_view base, double ratio);
// A darker base (contrast 1.6 against it) for drop shadows.
std::string shadowColor(std::string_view base);
// Bg moved 0.06 in lightness, lighter on a dark background; kToolkit takes
// the theme's Overlay first when it is set.
std::string modalSurface(const Theme& t, Flavor f);
// The focused line's background: Bg stepped 0.04 until contrast 1.5, else
// Selected when that reads. kApp gives "" for an empty Bg and stops at a
// step that changes nothing.
std::string focusLineBg(const Theme& t, Flavor f);
// fg moved 0.2 toward bg when that still reads at 3, else 0.12.
std::string mutedText(std::string_view fg, std::string_view bg);
// The blended channels (bytes) of a cell's colour toward target.
std::array<uint8_t, 3> blendBg(const std::optional<tui::Color>& cell, std::string_view fallback,
                               std::string_view target, double amount);

}  // namespace larkkit
