// The theme picker as the running client sees it: the picker itself lives
// in ui/theme; here a move installs the previewed styles at once, enter
// keeps them and writes the theme to the configuration, esc puts the theme
// in force back.
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/terminal.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_picker.h"

#include "base/ignore.h"

namespace lp::ui {

tui::Cmd Model::openThemePicker() {
  overlay = Overlay::kThemePicker;
  themePicker = newThemePicker(pickableThemeNameAt(confirmedTheme));
  return warmDesktopThemeCmd();
}

tui::Cmd Model::handleThemePickerKey(const tui::KeyMsg& key) {
  const ThemePickerStep step = stepThemePicker(themePicker, key, {keys.Up, keys.Down, keys.Confirm, keys.Cancel});
  if (!step.handled) return {};
  const int before = activeTheme;
  tui::Cmd watch;
  switch (step.action) {
    case larkkit::ThemePickerConfirmed:
      // The confirmed theme is the one the preview already shows.
      confirmedTheme = step.index;
      overlay = Overlay::kNone;
      cfg.Theme = pickableThemeNameAt(confirmedTheme);
      LP_IGNORE(saveConfig(), "a failure is in the status bar; the theme stays for this run");
      watch = startOmarchyWatchIfNeeded();
      break;
    case larkkit::ThemePickerReverted:
      overlay = Overlay::kNone;
      previewTheme(confirmedTheme);
      break;
    case larkkit::ThemePickerNone:
      if (step.index != activeTheme) previewTheme(step.index);
      break;
  }
  tui::Cmd colors = activeTheme != before ? termColorsCmd(*this, styles.Theme.Fg, styles.Theme.Bg) : tui::Cmd();
  return tui::Batch(std::move(watch), std::move(colors));
}

void Model::previewTheme(int index) {
  activeTheme = index;
  setStyles(BuildStyles(MergedBuiltinThemeAtIndex(index, cfg), cfg.Display.Density, cfg.Display.PaneCorners));
  if (messageListLength() > 0) setViewportForCurrentRow();
}

std::string Model::renderThemePicker(int width, int height) const {
  return drawThemePicker(themePicker, styles.Theme, width, height);
}

tui::Cmd Model::startOmarchyWatchIfNeeded() {
  ++omarchyWatchGeneration;
  if (!isMatchOmarchy(cfg.Theme)) return {};
  // A change is what differs from the desktop as it is now.
  omarchySig = services->currentOmarchySignature();
  return omarchyWatchCmd(omarchyWatchGeneration);
}

}  // namespace lp::ui
