// The overlay bodies other features draw for the overlay renderer, held in
// the client's wiring (ui/model/wiring.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "ui/input/command_items.h"
#include "ui/input/help.h"
#include "ui/model/clock.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/styles.h"

namespace lp::ui {

struct Model;

// The bodies other features draw, by overlay. Framed bodies get the panel
// width, the height limit and the palette (or the ui styles); "own frame"
// panels are placed as they are.
struct OverlayBodyFunctions {
  using StyledBody = std::function<std::string(const Model&, int w, int h, const Styles&)>;
  using Body = std::function<std::string(const Model&, int w, int h, const ManagerChrome&)>;
  using WideBody = std::function<std::string(const Model&, int w, const ManagerChrome&)>;
  using Panel = std::function<std::string(const Model&)>;
  using Detail = std::function<std::string(int w, int h)>;

  std::function<std::string(const Model&, int w, int h)> themePicker;  // 3, own frame
  StyledBody accountManager;                                           // 4
  StyledBody contactManager;                                           // 5
  // 7: the settings screen; detail is set while the plugins section shows.
  std::function<std::string(const Model&, int w, int h, const Detail& detail, const ManagerChrome&)> settings;
  Body settingsPluginPane;  // the settings screen's plugins pane
  StyledBody compose;       // 11
  Body saveAttachPicker;    // 13
  Body movePicker;          // 14
  Panel grammarPreview;     // 15, own frame
  Body filterManager;       // 17
  Body outbox;              // 18 (fitted by itself)
  // 22: the month calendar of the schedule dialog.
  std::function<std::string(TimePoint day, int w, const ManagerChrome&)> scheduleCalendar;
  Panel pluginOverlay;                 // 23 to 28, own frame
  Panel SnoozePicker;                  // 29, own frame
  Panel tagColors;                     // 30, own frame
  Panel classification;                // 32, own frame
  Panel mailTags;                      // 33, own frame
  std::function<std::string(const Model&, const std::string& base)> ContextMenu;  // 36, placed by itself
  WideBody spellDictionary;            // 37
  WideBody pluginCatalog;              // 38
  Panel source;                        // 39, own frame
  // The help sections, filtered by the help search text.
  std::function<std::vector<HelpSection>(const Model&)> helpSectionsFiltered;
  // The palette's items for its context, filtered by the typed text.
  std::function<std::vector<CommandItem>(const Model&)> commandItems;
  // Texts of confirmations owned by other features.
  Panel syncAllConfirmText;       // 34
  Panel folderDeleteConfirmText;  // 35
  std::function<std::string(const db::Message&)> unsubscribeHost;          // 21
  std::function<bool(const db::Message&)> oneClickUnsubscribe;  // confirming sends the request itself
  // The mail-tag screen's colour save (the colour picker opened from 33).
  std::function<Status(Model&, const std::string& key, const std::string& hex)> saveMailTagColor;
};

}  // namespace lp::ui
