/*
 * Drives the theme picker: creates it, feeds it keys, draws it and supplies the commands that keep
 * the desktop theme up to date. A key is first translated from the user's bindings to the fixed
 * keys the picker understands, then passed to its Update, and the resulting action is reported
 * with a theme index. That index refers to appThemes or is the match-omarchy one, not a position
 * in the picker's own list.
 */
#include "ui/theme/theme_picker.h"

#include <algorithm>
#include <chrono>

#include "larkkit/soft_panel.h"
#include "omarchy/omarchy.h"
#include "tui/style/text.h"
#include "ui/theme/term_colors.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_omarchy.h"
#include "ui/theme/themes.h"

namespace lp::ui {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(2000);

}  // namespace

// The message carries the generation it was armed with, so its receiver can tell a tick of an
// earlier watch from one of the current watch.
tui::Cmd omarchyWatchCmd(uint64_t generation) {
  return tui::Tick(kWatchInterval, [generation](auto) { return tui::Msg(OmarchyThemeTickMsg{generation}); });
}

// The index here is a position in PickableThemes, unlike the one stepThemePicker reports; one out
// of range selects the first entry.
std::string pickableThemeNameAt(int index) {
  auto themes = PickableThemes();
  if (index < 0 || index >= static_cast<int>(themes.size())) index = 0;
  return themes[static_cast<size_t>(index)].Name;
}

larkkit::ThemePicker newThemePicker(std::string_view name) {
  larkkit::ThemePicker p = larkkit::NewThemePicker(PickableThemes(), name, "",
                                                   [](const larkkit::Theme& t) { return isMatchOmarchy(t.Name); });
  p.Open(name);
  return p;
}

// The theme itself is discarded: the call is made to fill the palette cache, so that a later
// resolveOmarchyTheme with an unchanged source finds it ready.
tui::Cmd warmDesktopThemeCmd() {
  return [] {
    resolveOmarchyTheme();
    return tui::Msg();
  };
}

std::pair<tui::KeyMsg, bool> translateThemePickerKey(const larkkit::ThemePicker& picker, const tui::KeyMsg& key,
                                                     const ThemePickerKeys& keys) {
  // While a filter is being typed, keys pass through untranslated, so a letter bound to movement,
  // such as "k", is entered as text. The slash passes through the same way.
  if (picker.Filtering() || key.String() == "/") return {key, true};
  auto bare = [](tui::KeyType t) {
    tui::KeyMsg k;
    k.Type = t;
    return k;
  };
  if (keys.Up.Matches(key)) return {bare(tui::KeyType::kUp), true};
  if (keys.Down.Matches(key)) return {bare(tui::KeyType::kDown), true};
  if (keys.Confirm.Matches(key)) return {bare(tui::KeyType::kEnter), true};
  if (keys.Cancel.Matches(key)) return {bare(tui::KeyType::kEscape), true};
  return {key, false};
}

// A key that matches no binding outside filtering returns with handled false and never reaches the
// picker. Otherwise the index follows the confirmed theme on confirmation and the previewed theme
// when no action resulted; for other actions it keeps its default.
ThemePickerStep stepThemePicker(larkkit::ThemePicker& picker, const tui::KeyMsg& key, const ThemePickerKeys& keys) {
  ThemePickerStep step;
  auto [translated, handled] = translateThemePickerKey(picker, key, keys);
  if (!handled) return step;
  step.handled = true;
  step.action = picker.Update(translated);
  if (step.action == larkkit::ThemePickerConfirmed) step.index = ThemeByName(picker.ConfirmedTheme().Name).second;
  if (step.action == larkkit::ThemePickerNone) step.index = ThemeByName(picker.PreviewTheme().Name).second;
  return step;
}

std::string drawThemePicker(const larkkit::ThemePicker& picker, const larkkit::Theme& shown, int width, int height) {
  if (width < 1 || height < 1) return "";
  larkkit::StyleOptions opts;
  opts.Theme = shown;
  larkkit::Renderer r = larkkit::NewRenderer(opts);
  std::string panel = picker.SoftModal(r, width, height, "larkpost").Content;
  // The panel is width + 2 cells wide and fills the height once there is
  // room for its frame and one row; in less room it is clipped, never
  // drawn larger than asked.
  std::string out;
  // Counts the lines already taken, so the loop stops after height lines.
  int n = 0;
  for (auto line : tui::SplitLines(panel)) {
    if (n++ == height) break;
    if (!out.empty()) out += '\n';
    out += tui::Truncate(line, width + 2);
  }
  return out;
}

}  // namespace lp::ui
