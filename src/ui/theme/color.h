// The client's colour helpers. Most are the toolkit's own; the accent
// search gives black or white when stepping fails, the modal surface is
// always derived from the background, and the focus line stops early (see
// larkkit/color.h).
#pragma once

#include <string>
#include <string_view>

#include "larkkit/color.h"
#include "larkkit/theme.h"

namespace lp::ui {

using larkkit::Theme;
using larkkit::adjustLightness;
using larkkit::blendBg;
using larkkit::clamp01;
using larkkit::contrastFg;
using larkkit::contrastRatio;
using larkkit::hexToRGB;
using larkkit::hslToRGB;
using larkkit::isDark;
using larkkit::luminance;
using larkkit::mutedText;
using larkkit::readableText;
using larkkit::rgbToHSL;
using larkkit::selectionBgForRatio;
using larkkit::shadowColor;

// Stepped 0.06 at a time (12 steps) until it reaches ratio on bg; black or
// white when it never does. Empty stays empty, unparsable unchanged.
std::string accentReadableOn(std::string_view accent, std::string_view bg, double ratio);
// Bg moved 0.06 in lightness, lighter on a dark background.
std::string modalSurface(const Theme& t);
// The focused line's background: Bg stepped 0.04 until contrast 1.5 (empty
// for an empty Bg).
std::string focusLineBg(const Theme& t);
// Hues between 60° and 220° moved halfway toward 135° and a little more saturated.
std::string greener(std::string_view c);
// Saturation multiplied by factor (clamped to 0..1).
std::string desaturate(std::string_view c, double factor);

}  // namespace lp::ui
