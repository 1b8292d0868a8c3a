/*
 * Builds the theme lists from the toolkit's built-ins, each once on first use; PickableThemes
 * alone hands out a fresh copy.
 */
#include "ui/theme/themes.h"

#include "larkkit/themes.h"
#include "ui/theme/color.h"

namespace lp::ui {

larkkit::Theme withAlertColors(larkkit::Theme t) {
  // The retro themes come back unchanged, so their error, warning and success colours stay the
  // toolkit's.
  if (t.Name == "vt52" || t.Name == "vt100") return t;
  if (isDark(t.Bg)) {
    t.Error = "#DD6A6A", t.Warning = "#FCD05F", t.Success = "#70C68E";
  } else {
    t.Error = "#8C1A22", t.Warning = "#AA7B18", t.Success = "#1A5E33";
  }
  return t;
}

const std::vector<larkkit::Theme>& appThemes() {
  static const std::vector<larkkit::Theme> themes = [] {
    std::vector<larkkit::Theme> out = larkkit::BuiltinThemes();
    for (auto& t : out) {
      if (t.Name == "vt52") {
        t.BorderFocus = t.Selected = t.OverlayBorder = "#664400";
        t.Bg = "#000000";
      } else if (t.Name == "vt100") {
        t.BorderFocus = t.Selected = t.OverlayBorder = "#116611";
      } else {
        t = withAlertColors(std::move(t));
      }
    }
    return out;
  }();
  return themes;
}

const larkkit::Theme& matchOmarchyTheme() {
  static const larkkit::Theme theme = [] {
    larkkit::Theme t = larkkit::BuiltinTheme("catppuccin-mocha");
    t.Name = "match-omarchy";
    t.Family.clear();
    t.Variant.clear();
    return t;
  }();
  return theme;
}

std::vector<larkkit::Theme> PickableThemes() {
  std::vector<larkkit::Theme> out = appThemes();
  // matchOmarchyIndex depends on this entry being last: the 51 built-ins take 0 to 50, so it lands
  // on 51.
  out.push_back(matchOmarchyTheme());
  return out;
}

}  // namespace lp::ui
