// The theme picker overlay and the desktop theme watch: the theme part of
// the client's model. The model holds one ThemeState, routes keys to it
// while the picker is open and the watch's messages always, and installs
// `styles` whenever an update says they changed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "config/config.h"
#include "larkkit/picker.h"
#include "larkkit/theme.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/keybinding.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_msgs.h"

namespace lp::ui {

// The key map bindings the picker reads.
struct ThemePickerKeys {
  tui::Binding Up{{"k", "up"}, {"k/↑", "up"}};
  tui::Binding Down{{"j", "down"}, {"j/↓", "down"}};
  tui::Binding Confirm{{"enter"}, {"enter", "confirm"}};
  tui::Binding Cancel{{"esc"}, {"esc", "cancel"}};
};


// What the model does after an update: install `styles` (and redraw the
// reader for the current row), save the configuration, close the overlay,
// run the command.
struct ThemeUpdate {
  bool handled = false;
  bool stylesChanged = false;
  bool saveConfig = false;
  bool closed = false;
  tui::Cmd cmd;
};

// The 2-second tick of the desktop watch.
tui::Cmd omarchyWatchCmd(uint64_t generation);
// A picker over PickableThemes() on the named theme, open; "match-omarchy"
// shows no swatch.
larkkit::ThemePicker newThemePicker(std::string_view name);
// The name of the pickable theme at index (entry 0 outside the list).
std::string pickableThemeNameAt(int index);

// Reads the desktop palette off the loop once, so that previewing
// "match-omarchy" never waits for the desktop's resolver.
tui::Cmd warmDesktopThemeCmd();

// The key as the open picker sees it, and whether the picker takes it.
std::pair<tui::KeyMsg, bool> translateThemePickerKey(const larkkit::ThemePicker& picker, const tui::KeyMsg& key,
                                                     const ThemePickerKeys& keys);

// One key given to the open picker: whether it took the key, what it did,
// and the index in PickableThemes() of the theme confirmed (Confirmed) or
// under the cursor (None).
struct ThemePickerStep {
  bool handled = false;
  larkkit::ThemePickerAction action = larkkit::ThemePickerNone;
  int index = 0;
};
ThemePickerStep stepThemePicker(larkkit::ThemePicker& picker, const tui::KeyMsg& key, const ThemePickerKeys& keys);

// The picker's finished panel in the colours of `shown`, at most width + 2
// cells wide and height rows; "" when there is no room at all.
std::string drawThemePicker(const larkkit::ThemePicker& picker, const larkkit::Theme& shown, int width, int height);

struct ThemeState {
  Styles styles;                     // installed; its Theme is the one shown
  int confirmedTheme = 0;            // index in PickableThemes() of the theme in force
  int activeTheme = 0;               // index of the theme whose styles are installed
  larkkit::ThemePicker themePicker;
  bool pickerOpen = false;           // the overlay is showing
  std::string omarchySig;            // last desktop signature seen
  uint64_t omarchyWatchGeneration = 0;

  // Resolves the configured theme and builds the first styles.
  static ThemeState New(const config::Config& cfg);

  // Opens the picker on the confirmed theme. The command warms the desktop
  // palette off the loop, so that previewing "match-omarchy" never waits
  // for the desktop's resolver.
  tui::Cmd openThemePicker();
  // The key as the picker sees it, and whether the picker takes it.
  std::pair<tui::KeyMsg, bool> themePickerKey(const tui::KeyMsg& key, const ThemePickerKeys& keys) const;
  ThemeUpdate handleThemePickerKey(const tui::KeyMsg& key, config::Config& cfg, const ThemePickerKeys& keys);
  // Installs the theme at index (with the retro overrides; the desktop theme for 51).
  void previewTheme(int index, const config::Config& cfg);
  // The finished panel; "" when there is no room at all.
  std::string renderThemePicker(int width, int height) const;

  // The start-up command: the watch's first tick when the configured theme
  // follows the desktop.
  tui::Cmd Init(const config::Config& cfg) const;
  // Bumps the watch generation (a pending tick goes stale) and, with
  // "match-omarchy" configured, starts a fresh chain of ticks.
  tui::Cmd startOmarchyWatchIfNeeded(const config::Config& cfg);
  ThemeUpdate handleOmarchyThemeTick(uint64_t generation, const config::Config& cfg);
  ThemeUpdate handleOmarchyThemeResolved(const OmarchyThemeResolvedMsg& msg, const config::Config& cfg);

  // Routes a message: keys while the picker is open, the watch's messages always.
  ThemeUpdate Update(const tui::Msg& msg, config::Config& cfg, const ThemePickerKeys& keys);
  // The picker panel sized for a screen (at most 46 x 26, 4 cells margin).
  std::string View(int screenWidth, int screenHeight) const;
};

}  // namespace lp::ui
