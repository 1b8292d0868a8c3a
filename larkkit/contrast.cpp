// Contrast correction: stepping colours in lightness until they read.
#include "larkkit/color.h"
#include "larkkit/internal/color.h"

namespace larkkit {

// An empty fg must be tested apart, because contrastRatio would measure it as black and could
// accept it on a light background.
std::string readableText(std::string_view fg, std::string_view bg, double ratio) {
  if (!fg.empty() && contrastRatio(fg, bg) >= ratio) return std::string(fg);
  return contrastFg(bg);
}

std::string AccentReadableOn(std::string_view accent, std::string_view bg, double ratio, Flavor f) {
  if (accent.empty()) return "";
  if (!hexToRGB(accent).OK || contrastRatio(accent, bg) >= ratio) return std::string(accent);
  // The step leads away from the background: lighter on dark, darker on light.
  const double step = isDark(bg) ? 0.06 : -0.06;
  std::string candidate(accent);
  for (int i = 0; i < 12; ++i) {
    std::string next = adjustLightness(candidate, step);
    // An unchanged text means lightness has reached its limit or the colour no longer moves, so
    // further steps would repeat it.
    if (f == Flavor::kToolkit && next == candidate) return candidate;
    candidate = std::move(next);
    if (contrastRatio(candidate, bg) >= ratio) return candidate;
  }
  if (f == Flavor::kToolkit) return candidate;
  // The accent already failed this ratio above, so the call ends in contrastFg(bg).
  return readableText(accent, bg, ratio);
}

// Aims for 5 but accepts 4.5, as 5 can be out of reach: on a background of luminance just under
// 0.179, even white gives about 1.05 / 0.229 = 4.59.
std::string internal::workspaceFocusColor(std::string_view accent, std::string_view bg) {
  std::string c = AccentReadableOn(accent, bg, 5, Flavor::kToolkit);
  if (contrastRatio(c, bg) < 4.5) return readableText(accent, bg, 4.5);
  return c;
}

namespace {

// Steps build on the previous candidate while contrast is measured against the original base. An
// unparsable base comes back from adjustLightness unchanged and so ends the loop on the first
// pass.
std::string stepUntil(std::string_view base, double step, double ratio) {
  std::string candidate(base);
  for (int i = 0; i < 30; ++i) {
    std::string next = adjustLightness(candidate, step);
    if (next == candidate) return candidate;
    if (contrastRatio(next, base) >= ratio) return next;
    candidate = std::move(next);
  }
  return candidate;
}

}  // namespace

std::string selectionBgForRatio(std::string_view base, double ratio) {
  return stepUntil(base, isDark(base) ? 0.03 : -0.03, ratio);
}

// The step is negative even on dark bases, so "#000000" cannot move and is returned as it is.
std::string shadowColor(std::string_view base) { return stepUntil(base, -0.03, 1.6); }

std::string modalSurface(const Theme& t, Flavor f) {
  if (f == Flavor::kToolkit && !t.Overlay.empty()) return t.Overlay;
  return adjustLightness(t.Bg, isDark(t.Bg) ? 0.06 : -0.06);
}

std::string focusLineBg(const Theme& t, Flavor f) {
  if (f == Flavor::kApp && t.Bg.empty()) return "";
  const double step = isDark(t.Bg) ? 0.04 : -0.04;
  std::string candidate = t.Bg;
  for (int i = 0; i < 16; ++i) {
    std::string next = adjustLightness(candidate, step);
    if (f == Flavor::kApp && next == candidate) break;
    candidate = std::move(next);
    if (contrastRatio(candidate, t.Bg) >= 1.5) return candidate;
  }
  if (contrastRatio(t.Selected, t.Bg) >= 1.5) return t.Selected;
  // Sixteen steps in a single move, 0.64 of lightness from Bg, so rounding to bytes happens once
  // instead of at each step.
  if (f == Flavor::kApp) return adjustLightness(t.Bg, 16 * step);
  return candidate;
}

std::string mutedText(std::string_view fg, std::string_view bg) {
  const double delta = isDark(bg) ? -0.2 : 0.2;
  std::string c = adjustLightness(fg, delta);
  if (contrastRatio(c, bg) >= 3) return c;
  // 0.6 of 0.2 is the 0.12 move; its contrast is not measured again.
  return adjustLightness(fg, 0.6 * delta);
}

std::string Legible(std::string_view fg, std::string_view bg, double ratio) {
  if (fg.empty() || contrastRatio(fg, bg) >= ratio) return std::string(fg);
  const double step = isDark(bg) ? 0.02 : -0.02;
  std::string candidate(fg);
  // Fifty steps of 0.02 span the whole lightness range, so a parsable fg has come to about white
  // or black before the fallback is used.
  for (int i = 0; i < 50; ++i) {
    candidate = adjustLightness(candidate, step);
    if (contrastRatio(candidate, bg) >= ratio) return candidate;
  }
  return contrastFg(bg);
}

}  // namespace larkkit
