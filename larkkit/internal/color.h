// Colour arithmetic on "#rrggbb" texts (relative luminance and contrast
// ratio as WCAG 2 defines them), shared by the toolkit and the client.
//
// A colour parses when, after one optional leading "#", exactly six hex
// digits remain. Computed colours are "#" and six lower-case digits; a colour
// returned unchanged keeps its own spelling. Nothing here fails.
//
// The client's screens use a second flavour of three functions (the accent
// search, the modal surface and the focus-line background); `Flavor` picks it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "larkkit/theme.h"
#include "tui/style/color.h"

namespace larkkit::internal {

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
double srgbLinearize(double v);
double luminance(std::string_view c);
double contrastRatio(std::string_view a, std::string_view b);
bool isDark(std::string_view c);
// "#ffffff" on a dark background, else "#000000".
std::string contrastFg(std::string_view bg);
double clamp01(double v);
// "#rrggbb" of channels in 0..1 (rounded half away from zero).
std::string formatRGB(double r, double g, double b);

HSL rgbToHSL(double r, double g, double b);
double hue2rgb(double p, double q, double t);
RGB hslToRGB(double h, double s, double l);

// fg when set and reaching ratio on bg, else contrastFg(bg).
std::string readableText(std::string_view fg, std::string_view bg, double ratio);
// Lightness moved by delta (clamped to 0..1); c unchanged when it does not parse.
std::string adjustLightness(std::string_view c, double delta);
std::string accentReadableOn(std::string_view accent, std::string_view bg, double ratio, Flavor f);
std::string workspaceFocusColor(std::string_view accent, std::string_view bg);
// base stepped 0.03 away (lighter on dark) until it reaches ratio against
// base; the last candidate when it never does.
std::string selectionBgForRatio(std::string_view base, double ratio);
// A darker base (contrast 1.6 against it) for drop shadows.
std::string shadowColor(std::string_view base);
std::string modalSurface(const Theme& t, Flavor f);
std::string focusLineBg(const Theme& t, Flavor f);
// fg moved 0.2 toward bg when that still reads at 3, else 0.12.
std::string mutedText(std::string_view fg, std::string_view bg);
// The blended channels (bytes) of a cell's colour toward target.
std::array<uint8_t, 3> blendBg(const std::optional<tui::Color>& cell, std::string_view fallback,
                               std::string_view target, double amount);

}  // namespace larkkit::internal
