// A keyboard-driven theme chooser: themes grouped by family with colour
// swatches, a "/" search filter and a sample of the theme under the
// cursor. The caller feeds it keys, previews PreviewTheme() live and draws
// it with SoftModal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkkit/overlay.h"
#include "larkkit/soft_panel.h"
#include "larkkit/theme.h"
#include "tui/runtime/key.h"

namespace larkkit {

enum ThemePickerAction {
  ThemePickerNone = 0,       // nothing to act on
  ThemePickerConfirmed = 1,  // enter took the theme under the cursor; closed
  ThemePickerReverted = 2,   // esc went back to the confirmed theme; closed
};

// One line of the list: a family heading (idx -1) or a theme.
struct PickerEntry {
  std::string Header;
  int Idx = -1;
  bool Solo = false;
  bool operator==(const PickerEntry&) const = default;
};

class ThemePicker {
 public:
  ThemePicker() = default;

  void Open(std::string_view name);
  void SetTitle(std::string_view title);
  const std::string& Filter() const { return filter_; }
  bool Filtering() const { return filtering_; }
  bool Opened() const { return opened_; }
  larkkit::Theme PreviewTheme() const;
  larkkit::Theme ConfirmedTheme() const;
  ThemePickerAction Update(const tui::KeyMsg& key);
  // The picker as a finished soft panel (Raw overlay, width + 2 cells).
  Overlay SoftModal(const Renderer& r, int width, int height, std::string_view prefix) const;
  // The older framed form for the toolkit's overlay layout.
  Overlay Modal(const Renderer& r, int width, int height) const;
  // Clamps both positions into the list.
  void ensureReadable();

  // For tests and the drawing code.
  int cursor() const { return cursor_; }
  int confirmed() const { return confirmed_; }
  std::vector<PickerEntry> entries() const;

 private:
  friend ThemePicker NewThemePicker(std::vector<larkkit::Theme>, std::string_view, std::string_view,
                                    std::function<bool(const larkkit::Theme&)>);
  void ensureInitialized();
  void updateFilter(const tui::KeyMsg& key);
  void step(int delta);
  void keepCursorVisible();
  std::vector<int> visibleThemes() const;

  std::vector<larkkit::Theme> themes_;
  std::string title_;
  int cursor_ = 0;
  int confirmed_ = 0;
  bool opened_ = false;
  std::string filter_;
  bool filtering_ = false;
  std::function<bool(const larkkit::Theme&)> hideSwatch_;
};

// A closed picker over the themes (the built-ins when empty), on the named
// theme, titled "THEME" unless a title is given.
ThemePicker NewThemePicker(std::vector<larkkit::Theme> themes, std::string_view current, std::string_view title = "",
                           std::function<bool(const larkkit::Theme&)> hideSwatch = {});

// Five one-cell colour blocks: accent, success, warning, error, tag.
std::string ThemeSwatch(bool plain, const larkkit::Theme& t);
// The first and one-past-last row of a window of `visible` rows around the cursor.
std::pair<int, int> VisibleRange(int total, int visible, int cursor);

// Grouping: runs of neighbouring themes of one family under a heading.
std::vector<PickerEntry> pickerEntries(const std::vector<larkkit::Theme>& themes, std::string_view filter);
std::string themeSearchText(const larkkit::Theme& t);
int themeIndex(const std::vector<larkkit::Theme>& themes, std::string_view name);
int entryPos(const std::vector<PickerEntry>& entries, int idx);

}  // namespace larkkit
