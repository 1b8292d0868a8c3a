/*
 * Resolves the configured theme choice, given as a name or an index, to a concrete theme. The
 * match-omarchy choice goes through the desktop palette with a fallback, other choices are looked
 * up in appThemes, and the display overrides are applied last to whichever theme came out.
 */
#include "ui/theme/theme_merge.h"

#include "base/utf8.h"
#include "ui/theme/color.h"
#include "ui/theme/theme_omarchy.h"
#include "ui/theme/themes.h"

namespace lp::ui {

bool isMatchOmarchy(std::string_view name) { return ToLowerASCII(TrimSpace(name)) == "match-omarchy"; }

// For match-omarchy this returns the placeholder without consulting the desktop, which is why
// MergedThemeFromConfig tests for that name before calling here.
std::pair<larkkit::Theme, int> ThemeByName(std::string_view name) {
  if (isMatchOmarchy(name)) return {matchOmarchyTheme(), matchOmarchyIndex};
  const auto& themes = appThemes();
  for (size_t i = 0; i < themes.size(); ++i)
    if (themes[i].Name == name) return {themes[i], static_cast<int>(i)};
  return {themes.front(), 0};
}

std::string checkedHexColor(std::string_view v) {
  std::string t = TrimSpace(v);
  // " #A0B1C2 " yields "#A0B1C2", while "#abc" and "A0B1C2" yield an empty string.
  if (t.size() != 7 || t[0] != '#' || !hexToRGB(t).OK) return "";
  return t;
}

larkkit::Theme ApplyDisplayOverrides(larkkit::Theme t, const config::Config& cfg) {
  const config::RetroTerminalTweak* tweak = nullptr;
  if (t.Name == "vt52") tweak = &cfg.Display.VT52;
  if (t.Name == "vt100") tweak = &cfg.Display.VT100;
  if (!tweak) return t;
  larkkit::ThemeOverrides o{checkedHexColor(tweak->Bg), checkedHexColor(tweak->Fg), checkedHexColor(tweak->Accent)};
  return o.Apply(std::move(t));
}

larkkit::Theme omarchyOrFallbackTheme() {
  auto [theme, ok] = resolveOmarchyTheme();
  if (ok) return theme;
  return ThemeByName(config::DefaultConfig().Theme).first;
}

std::pair<larkkit::Theme, int> MergedThemeFromConfig(const config::Config& cfg) {
  std::pair<larkkit::Theme, int> out;
  if (isMatchOmarchy(cfg.Theme)) {
    // The index stays matchOmarchyIndex even when the fallback theme is used, so the user's choice
    // is kept although the theme carries another name.
    out = {omarchyOrFallbackTheme(), matchOmarchyIndex};
  } else {
    out = ThemeByName(cfg.Theme);
  }
  out.first = ApplyDisplayOverrides(std::move(out.first), cfg);
  return out;
}

larkkit::Theme MergedBuiltinThemeAtIndex(int index, const config::Config& cfg) {
  larkkit::Theme t;
  // Tested before the range check, which would otherwise turn an index beyond the table into the
  // first theme.
  if (index == matchOmarchyIndex) {
    t = omarchyOrFallbackTheme();
  } else {
    const auto& themes = appThemes();
    if (index < 0 || index >= static_cast<int>(themes.size())) index = 0;
    t = themes[static_cast<size_t>(index)];
  }
  return ApplyDisplayOverrides(std::move(t), cfg);
}

}  // namespace lp::ui
