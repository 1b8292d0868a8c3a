// The Settings screen's PLUGINS section: its body pane shows the plugin
// list (the keys and lines of the plugin list overlay) and, after "s" on a
// plugin, that plugin's settings screen in place of the list. The Settings
// overlay's messages go to this pane while the section body has the focus.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;
struct ClientWiring;

// Prepares the section the first time it shows after the Settings screen
// opened: list cursor and scroll at the top, a fresh automatic-processing
// status, the stored-annotation counts (the answer).
tui::Cmd prepareSettingsPlugins(Model& m);
tui::Cmd handleSettingsPluginPane(Model& m, const tui::Msg& msg);
// (width, height) of the pane for the screen size.
std::pair<int, int> settingsPluginPaneSize(const Model& m);

struct SettingsPluginPaneContent {
  std::vector<std::string> lines;
  std::vector<std::string> hints;  // key, label, key, label ...
  int cursorLine = 0;
};
SettingsPluginPaneContent settingsPluginContent(const Model& m, const ManagerChrome& chrome, int width);
int settingsPluginBodyHeight(int width, int height, const std::vector<std::string>& hints,
                             const ManagerChrome& chrome);
void revealSettingsPluginCursor(Model& m);
// Exactly height lines of width cells.
std::string renderSettingsPluginPane(const Model& m, const ManagerChrome& chrome, int width, int height);
// The hint pairs packed into rows no wider than width.
std::string renderSettingsPluginHints(int width, const std::vector<std::string>& hints, const ManagerChrome& chrome);

// Adds the pane's drawing to the Settings screen's bodies.
void addSettingsPluginPane(ClientWiring& wiring);

}  // namespace lp::ui
