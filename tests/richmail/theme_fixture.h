// The dark theme the richmail tests render with.
#pragma once

#include "larkkit/theme.h"

namespace lp::richmail {

inline larkkit::Theme testTheme() {
  larkkit::Theme t;
  t.Name = "test";
  t.Bg = "#1e1e2e";
  t.Fg = "#cdd6f4";
  t.Border = "#45475a";
  t.BorderFocus = "#89b4fa";
  t.Dimmed = "#6c7086";
  return t;
}

}  // namespace lp::richmail
