// The desktop theme watch's message.
#pragma once

#include <cstdint>


namespace lp::ui {

// A tick of the desktop theme watch, armed by watch generation Generation.
struct OmarchyThemeTickMsg {
  uint64_t Generation = 0;
};

}  // namespace lp::ui
