// The desktop-following theme: the Omarchy palette turned into a theme and
// contrast-corrected so that a palette of any quality reads.
#pragma once

#include <utility>

#include "larkkit/theme.h"
#include "omarchy/omarchy.h"

namespace lp::ui {

larkkit::Theme omarchyTheme(const omarchy::Palette& p);
larkkit::Theme contrastCorrectTheme(larkkit::Theme t);
// The corrected desktop theme; false when no palette can be read.
//
// The palette is cached per source signature (theme name, file times and
// sizes, resolver program), so only the first call after a change on the
// desktop can run the resolver; callers on the event loop reach that case
// through omarchyResolveCmd (theme_watch.h).
std::pair<larkkit::Theme, bool> resolveOmarchyTheme();
// The desktop palette behind it, from the same cache; false when none can
// be read.
std::pair<omarchy::Palette, bool> cachedOmarchyPalette();

}  // namespace lp::ui
