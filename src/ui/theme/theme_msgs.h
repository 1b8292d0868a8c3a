// The desktop theme watch's messages, shared by the theme state and the
// client's model.
#pragma once

#include <cstdint>

#include "larkkit/theme.h"

namespace lp::ui {

// A tick of the desktop theme watch, armed by watch generation Generation.
struct OmarchyThemeTickMsg {
  uint64_t Generation = 0;
};
// The desktop theme, resolved off the loop after its signature changed.
struct OmarchyThemeResolvedMsg {
  uint64_t Generation = 0;
  larkkit::Theme Theme;
};

}  // namespace lp::ui
