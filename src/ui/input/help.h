// The help overlay's content and layout: the sections of keys built from
// the key map, the query filter, the overlay's geometry, and the two
// columns (section list, entries of the selected section).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/panels/manager_chrome.h"
#include "ui/panels/state_names.h"

namespace lp::ui {

struct KeyMap;

struct HelpEntry {
  std::string key;
  std::string desc;
  bool operator==(const HelpEntry&) const = default;
};

struct HelpSection {
  std::string name;
  std::vector<HelpEntry> entries;
  bool operator==(const HelpSection&) const = default;
};

// The seventeen sections, keys taken from the map's help keys; a new list
// on every call. A screen that is not part of the build (`screens` says
// which overlay ids are) is left out of the status-bar line and the global
// keys, as the strip and the key routing leave it out.
std::vector<HelpSection> helpSections(const KeyMap& keys, const std::function<bool(Overlay)>& screens = {});

// Sections whose name contains the query (trimmed, any case) stay whole;
// the others keep only the entries whose key or description contains it,
// and sections left empty drop out. An empty query changes nothing.
std::vector<HelpSection> filterHelpSections(const std::vector<HelpSection>& sections, std::string_view query);

// Sizes of the overlay for a screen of width × height cells.
struct HelpLayout {
  int panelWidth = 0;    // the framed panel's inner width
  int listWidth = 0;     // section list column
  int paneWidth = 0;     // entries column (the viewport)
  int columnHeight = 0;  // both columns
};
HelpLayout helpGeometry(int width, int height);

// One row per line, each exactly `width` cells: the section heading, then
// the entries with their keys in a column of width / 3 (8 … 20) cells and
// descriptions wrapped at word boundaries (or cut, without wrap).
std::vector<std::string> helpSectionLines(std::string_view name, const std::vector<HelpEntry>& entries, int width,
                                          bool wrap, const ManagerChrome& chrome);

// The entries column: the selected section's lines (the index clamped into
// the list), or a muted "No shortcuts match …" line when nothing is left.
std::string helpPaneContent(const std::vector<HelpSection>& sections, int selected, std::string_view query,
                            int width, const ManagerChrome& chrome);

// The section list: exactly `height` rows of `width` cells, scrolled so
// that the selected section is visible (on the last row once it scrolls).
std::string renderHelpCategories(const std::vector<HelpSection>& sections, int selected, bool focused, int width,
                                 int height, const ManagerChrome& chrome);

}  // namespace lp::ui
