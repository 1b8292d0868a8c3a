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

tui::Cmd colorsFor(const larkkit::Theme& t, const config::Config& cfg) {
  return termColorsCmd(t.Fg, t.Bg, cfg.Display.Transparent);
}

}  // namespace

tui::Cmd omarchyWatchCmd(uint64_t generation) {
  return tui::Tick(kWatchInterval, [generation](auto) { return tui::Msg(OmarchyThemeTickMsg{generation}); });
}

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

ThemeState ThemeState::New(const config::Config& cfg) {
  ThemeState s;
  auto [theme, index] = MergedThemeFromConfig(cfg);
  s.confirmedTheme = s.activeTheme = index;
  s.styles = BuildStyles(theme, cfg.Display.Density, cfg.Display.PaneCorners);
  s.omarchySig = omarchy::CurrentSignature();
  return s;
}

tui::Cmd warmDesktopThemeCmd() {
  return [] {
    resolveOmarchyTheme();
    return tui::Msg();
  };
}

std::pair<tui::KeyMsg, bool> translateThemePickerKey(const larkkit::ThemePicker& picker, const tui::KeyMsg& key,
                                                     const ThemePickerKeys& keys) {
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
  int n = 0;
  for (auto line : tui::SplitLines(panel)) {
    if (n++ == height) break;
    if (!out.empty()) out += '\n';
    out += tui::Truncate(line, width + 2);
  }
  return out;
}

tui::Cmd ThemeState::openThemePicker() {
  pickerOpen = true;
  themePicker = newThemePicker(pickableThemeNameAt(confirmedTheme));
  return warmDesktopThemeCmd();
}

std::pair<tui::KeyMsg, bool> ThemeState::themePickerKey(const tui::KeyMsg& key, const ThemePickerKeys& keys) const {
  return translateThemePickerKey(themePicker, key, keys);
}

void ThemeState::previewTheme(int index, const config::Config& cfg) {
  activeTheme = index;
  larkkit::Theme theme = MergedBuiltinThemeAtIndex(index, cfg);
  styles = BuildStyles(theme, cfg.Display.Density, cfg.Display.PaneCorners);
}

ThemeUpdate ThemeState::handleThemePickerKey(const tui::KeyMsg& key, config::Config& cfg,
                                             const ThemePickerKeys& keys) {
  ThemeUpdate u;
  const ThemePickerStep step = stepThemePicker(themePicker, key, keys);
  if (!step.handled) return u;
  u.handled = true;
  const int before = activeTheme;
  tui::Cmd watch;
  switch (step.action) {
    case larkkit::ThemePickerConfirmed:
      confirmedTheme = step.index;
      pickerOpen = false;
      u.closed = true;
      cfg.Theme = pickableThemeNameAt(confirmedTheme);
      u.saveConfig = true;
      watch = startOmarchyWatchIfNeeded(cfg);
      break;
    case larkkit::ThemePickerReverted:
      pickerOpen = false;
      u.closed = true;
      previewTheme(confirmedTheme, cfg);
      u.stylesChanged = true;
      break;
    case larkkit::ThemePickerNone:
      if (step.index != activeTheme) {
        previewTheme(step.index, cfg);
        u.stylesChanged = true;
      }
      break;
  }
  tui::Cmd colors = activeTheme != before ? colorsFor(styles.Theme, cfg) : tui::Cmd();
  u.cmd = tui::Batch(std::move(watch), std::move(colors));
  return u;
}

std::string ThemeState::renderThemePicker(int width, int height) const {
  return drawThemePicker(themePicker, styles.Theme, width, height);
}

std::string ThemeState::View(int screenWidth, int screenHeight) const {
  if (!pickerOpen) return "";
  return renderThemePicker(std::min(screenWidth - 4, 46), std::min(screenHeight - 4, 26));
}

tui::Cmd ThemeState::Init(const config::Config& cfg) const {
  return isMatchOmarchy(cfg.Theme) ? omarchyWatchCmd(omarchyWatchGeneration) : tui::Cmd();
}

tui::Cmd ThemeState::startOmarchyWatchIfNeeded(const config::Config& cfg) {
  ++omarchyWatchGeneration;
  if (!isMatchOmarchy(cfg.Theme)) return {};
  omarchySig = omarchy::CurrentSignature();
  return omarchyWatchCmd(omarchyWatchGeneration);
}

ThemeUpdate ThemeState::handleOmarchyThemeTick(uint64_t generation, const config::Config& cfg) {
  ThemeUpdate u;
  u.handled = true;
  if (generation != omarchyWatchGeneration || !isMatchOmarchy(cfg.Theme)) return u;
  std::string sig = omarchy::CurrentSignature();
  if (sig == omarchySig) {
    u.cmd = omarchyWatchCmd(generation);
    return u;
  }
  omarchySig = sig;
  // The palette may take the desktop's resolver up to 2 s: resolve it off
  // the loop and install the result when it arrives.
  tui::Cmd resolve = [generation] {
    return tui::Msg(OmarchyThemeResolvedMsg{generation, omarchyOrFallbackTheme()});
  };
  u.cmd = tui::Batch(omarchyWatchCmd(generation), std::move(resolve));
  return u;
}

ThemeUpdate ThemeState::handleOmarchyThemeResolved(const OmarchyThemeResolvedMsg& msg, const config::Config& cfg) {
  ThemeUpdate u;
  u.handled = true;
  if (msg.Generation != omarchyWatchGeneration || !isMatchOmarchy(cfg.Theme)) return u;
  larkkit::Theme theme = ApplyDisplayOverrides(msg.Theme, cfg);
  styles = BuildStyles(theme, cfg.Display.Density, cfg.Display.PaneCorners);
  u.stylesChanged = true;
  u.cmd = colorsFor(theme, cfg);
  return u;
}

ThemeUpdate ThemeState::Update(const tui::Msg& msg, config::Config& cfg, const ThemePickerKeys& keys) {
  if (auto* t = msg.as<OmarchyThemeTickMsg>()) return handleOmarchyThemeTick(t->Generation, cfg);
  if (auto* r = msg.as<OmarchyThemeResolvedMsg>()) return handleOmarchyThemeResolved(*r, cfg);
  if (auto* k = msg.as<tui::KeyMsg>(); k && pickerOpen) return handleThemePickerKey(*k, cfg, keys);
  return {};
}

}  // namespace lp::ui
