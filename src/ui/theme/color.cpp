#include "ui/theme/color.h"

#include <algorithm>

#include "larkkit/color.h"

namespace lp::ui {

using larkkit::internal::Flavor;

std::string accentReadableOn(std::string_view accent, std::string_view bg, double ratio) {
  return larkkit::internal::accentReadableOn(accent, bg, ratio, Flavor::kApp);
}

std::string modalSurface(const Theme& t) { return larkkit::internal::modalSurface(t, Flavor::kApp); }
std::string focusLineBg(const Theme& t) { return larkkit::internal::focusLineBg(t, Flavor::kApp); }
std::string mixColors(std::string_view a, std::string_view b, double amount) {
  return larkkit::MixColors(a, b, amount);
}

std::string greener(std::string_view c) {
  auto v = hexToRGB(c);
  if (!v.ok) return std::string(c);
  auto hsl = rgbToHSL(v.r, v.g, v.b);
  if (hsl.s == 0 || hsl.h < 1.0 / 6 || hsl.h > 0.6111111111111112) return std::string(c);
  double h = hsl.h + 0.5 * (0.375 - hsl.h);
  auto out = hslToRGB(h, std::min(1.0, hsl.s + 0.1), hsl.l);
  return larkkit::internal::formatRGB(out.r, out.g, out.b);
}

std::string desaturate(std::string_view c, double factor) {
  auto v = hexToRGB(c);
  if (!v.ok) return std::string(c);
  auto hsl = rgbToHSL(v.r, v.g, v.b);
  auto out = hslToRGB(hsl.h, hsl.s * clamp01(factor), hsl.l);
  return larkkit::internal::formatRGB(out.r, out.g, out.b);
}

}  // namespace lp::ui
