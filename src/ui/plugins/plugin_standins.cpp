// Stand-ins for plugin-screen functions whose screens are not built yet:
// each does the least that keeps the other screens working (a plain name,
// no lines, a key that only closes its overlay). A screen deletes its
// stand-ins here when it defines the real functions.
#include <algorithm>
#include <set>

#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_bulk.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugins.h"

namespace lp::ui {

// ---- Plugin settings and automatic processing ----

tui::Cmd openPluginSettings(Model&, const std::string&) { return {}; }

tui::Cmd handlePluginSettingsKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel)) m.overlay = static_cast<overlayMode>(m.plugins.settings.origin);
  return {};
}

std::string renderPluginSettings(const Model&) { return ""; }

bool hasPluginSettingsPage(const Model&, const std::string&) { return false; }

void startPluginEvents(Model&) {}

pluginEventKeyResult handlePluginEventKey(Model&, const tui::KeyMsg&, const pluginListEntry&) { return {}; }

tui::Cmd pluginEventListenCmd(const Model&) { return {}; }

void setAutoEvents(Model&, const std::string&, bool) {}

void refreshPluginEventStatus(Model& m) {
  m.plugins.eventStatus = m.plugins.events ? m.plugins.events->Status() : std::map<std::string, plugin::RuntimeStatus>{};
}

std::vector<std::string> pluginEventLines(const Model&, const std::string&) { return {}; }

std::vector<std::string> pluginEventHints(const Model&, const pluginListEntry&) { return {}; }

}  // namespace lp::ui
