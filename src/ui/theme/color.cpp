/*
 * Binds the toolkit's accent, modal and focus-line helpers to the client's flavour, and shifts hue
 * or saturation by way of HSL, handing unparsable colours back unchanged.
 */
#include "ui/theme/color.h"

#include <algorithm>

#include "larkkit/color.h"

namespace lp::ui {

using larkkit::Flavor;

std::string accentReadableOn(std::string_view accent, std::string_view bg, double ratio) {
  return larkkit::AccentReadableOn(accent, bg, ratio, Flavor::kApp);
}

std::string modalSurface(const Theme& t) { return larkkit::modalSurface(t, Flavor::kApp); }
std::string focusLineBg(const Theme& t) { return larkkit::focusLineBg(t, Flavor::kApp); }

std::string greener(std::string_view c) {
  auto v = hexToRGB(c);
  if (!v.OK) return std::string(c);
  auto hsl = rgbToHSL(v.R, v.G, v.B);
  // Hues run 0..1 here, and a grey has none to move.
  if (hsl.S == 0 || hsl.H < 1.0 / 6 || hsl.H > 0.6111111111111112) return std::string(c);
  // 0.375 is 135°: a hue of 0.575 (207°) goes to 0.475 (171°).
  double h = hsl.H + 0.5 * (0.375 - hsl.H);
  auto out = hslToRGB(h, std::min(1.0, hsl.S + 0.1), hsl.L);
  return larkkit::formatRGB(out.R, out.G, out.B);
}

std::string desaturate(std::string_view c, double factor) {
  auto v = hexToRGB(c);
  if (!v.OK) return std::string(c);
  auto hsl = rgbToHSL(v.R, v.G, v.B);
  auto out = hslToRGB(hsl.H, hsl.S * clamp01(factor), hsl.L);
  return larkkit::formatRGB(out.R, out.G, out.B);
}

}  // namespace lp::ui
