// Helpers of the settings screens' tests.
#pragma once

#include <string_view>

#include "ui/panels/manager_chrome.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui::test {

// The panel chrome of a settings page drawn in the default theme.
inline ManagerChrome chromeFor(int width, bool plain = false) {
  return newManagerChrome(width, plain, ThemeByName("catppuccin-mocha").first);
}

inline bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace lp::ui::test
