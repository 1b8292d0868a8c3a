/*
 * Converts colours between hex text, RGB and HSL channels in 0..1 and bytes, and compares them by
 * luminance. Text enters through hexToRGB, whose OK flag tells a parsed colour from the zeroed
 * default. adjustLightness takes the full path: parse, rgbToHSL, shift L, hslToRGB, formatRGB. Its
 * result is rounded to bytes, so repeated small steps accumulate rounding. The functions share no
 * state and need no order of calls.
 */
#include "larkkit/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/strings.h"
#include "larkkit/internal/color.h"

namespace larkkit {

namespace {

uint8_t toByte(double v) { return static_cast<uint8_t>(std::round(clamp01(v) * 255.0)); }

}  // namespace

RGB hexToRGB(std::string_view c) {
  if (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // The length is tested after one "#" is gone, so "#abc" and "##aabbcc" are both refused.
  if (c.size() != 6) return {};
  RGB out{true, 0, 0, 0};
  double* ch[3] = {&out.R, &out.G, &out.B};
  for (int i = 0; i < 3; ++i) {
    int hi = lp::HexDigitValue(c[2 * i]), lo = lp::HexDigitValue(c[2 * i + 1]);
    // One bad digit discards channels already stored, since a fresh RGB with OK false is returned.
    if (hi < 0 || lo < 0) return {};
    *ch[i] = (hi * 16 + lo) / 255.0;
  }
  return out;
}

double internal::srgbLinearize(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

double luminance(std::string_view c) {
  RGB v = hexToRGB(c);
  // An unparsable colour counts as black here, so isDark is true for it and contrastFg gives
  // white.
  if (!v.OK) return 0;
  return 0.2126 * internal::srgbLinearize(v.R) + 0.7152 * internal::srgbLinearize(v.G) +
         0.0722 * internal::srgbLinearize(v.B);
}

double contrastRatio(std::string_view a, std::string_view b) {
  double la = luminance(a), lb = luminance(b);
  // Taking max over min makes the order of a and b irrelevant; white against black gives 1.05 /
  // 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(std::string_view c) { return luminance(c) < kDarkLuminance; }

std::string contrastFg(std::string_view bg) { return isDark(bg) ? "#ffffff" : "#000000"; }

double clamp01(double v) { return std::max(0.0, std::min(1.0, v)); }

std::string formatRGB(double r, double g, double b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", toByte(r), toByte(g), toByte(b));
  return buf;
}

HSL rgbToHSL(double r, double g, double b) {
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double l = (mx + mn) / 2;
  // Greys leave here because d would be 0 and the divisions below need it nonzero.
  if (mx == mn) return {0, 0, l};
  double d = mx - mn;
  double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  if (mx == r) {
    // Adding 6 keeps hues just below red positive: r=1, g=0, b=0.5 gives -0.5 + 6 = 5.5, so H is
    // about 0.917.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h / 6, s, l};
}

// One channel of the hue ramp: rises from p to q, holds q, falls back, holds p. t is wrapped by a
// single turn, so the caller's hue must lie in 0..1.
double internal::hue2rgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

RGB hslToRGB(double h, double s, double l) {
  if (s == 0) return {true, l, l, l};
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  double p = 2 * l - q;
  using internal::hue2rgb;
  return {true, hue2rgb(p, q, h + 1.0 / 3), hue2rgb(p, q, h), hue2rgb(p, q, h - 1.0 / 3)};
}

std::string adjustLightness(std::string_view c, double delta) {
  RGB v = hexToRGB(c);
  if (!v.OK) return std::string(c);
  HSL hsl = rgbToHSL(v.R, v.G, v.B);
  RGB out = hslToRGB(hsl.H, hsl.S, clamp01(hsl.L + delta));
  return formatRGB(out.R, out.G, out.B);
}

std::array<uint8_t, 3> blendBg(const std::optional<tui::Color>& cell, std::string_view fallback,
                               std::string_view target, double amount) {
  double base[3];
  if (cell) {
    uint8_t r, g, b;
    cell->ToRGB(r, g, b);
    base[0] = r / 255.0, base[1] = g / 255.0, base[2] = b / 255.0;
  } else {
    RGB f = hexToRGB(fallback);
    base[0] = f.R, base[1] = f.G, base[2] = f.B;
  }
  RGB t = hexToRGB(target);
  double to[3] = {t.R, t.G, t.B};
  std::array<uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    double v = clamp01(base[i] + (to[i] - base[i]) * amount);
    // Adding 0.5 before the truncating cast rounds to nearest; the clamp above keeps the largest
    // value at 255.5, which still becomes 255.
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v * 255 + 0.5);
  }
  return out;
}

std::string MixColors(std::string_view a, std::string_view b, double amount) {
  RGB x = hexToRGB(a), y = hexToRGB(b);
  if (!x.OK || !y.OK) return std::string(a);
  amount = clamp01(amount);
  return formatRGB(x.R * (1 - amount) + y.R * amount, x.G * (1 - amount) + y.G * amount,
                   x.B * (1 - amount) + y.B * amount);
}

}  // namespace larkkit
