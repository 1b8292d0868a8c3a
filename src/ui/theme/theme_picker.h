// The theme picker overlay and the desktop theme watch's tick: the pieces
// the client's model drives (ui/model/theme_picker.cpp) while the picker is
// open, and the watch's messages always.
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

}  // namespace lp::ui
