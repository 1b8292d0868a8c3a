// The functions the plugin screens call of one another, grouped by the
// screen that defines them. A screen may keep its declarations in its own
// header, which this one then includes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/annotations.h"
#include "db/types.h"
#include "plugin/manager.h"
#include "plugin/metadata.h"
#include "pluginquery/view.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"
#include "ui/plugins/cards.h"
#include "ui/plugins/plugin_cleanup.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/report_export.h"
#include "ui/plugins/report_view.h"
#include "ui/plugins/reports.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct PluginResultMsg;

// ---- Plugin list, clean-up and stored annotations ----

// One row of the plugin list: an installed plugin, or a removed one whose
// annotations are still stored.
struct PluginListEntry {
  std::string pluginID;
  bool installed = false;
  std::string label;
  int64_t count = 0;
};
std::vector<PluginListEntry> pluginListEntries(const Model& m);
// Keys of the plugin list (overlay 23 and the Settings screen's Plugins pane).
tui::Cmd handlePluginListKey(Model& m, const tui::KeyMsg& k);
void revealPluginListCursor(Model& m);
// The registry's name of the plugin as one safe line, else the id as one.
std::string pluginDisplayName(const Model& m, const std::string& pluginID);
// Overlay 26: its keys, its lines at a width (with the first line of each
// plugin group), and whether the message has stored annotations.
tui::Cmd handleAnnotationsKey(Model& m, const tui::KeyMsg& k);
std::pair<std::vector<std::string>, std::vector<int>> annotationLines(const Model& m, int width,
                                                                      const ManagerChrome& chrome);
bool hasAnnotationGroups(const Model& m);
// What happened to a run's annotations, for the status line and the card.
std::string annotationNote(const plugin::MessageMetadataResult& r);
// Overlay 27: its keys and its whole framed drawing.
tui::Cmd handlePluginConfirm(Model& m, const tui::KeyMsg& k);
std::string renderPluginConfirm(const Model& m);

// ---- Runs over the selection or the view ----

// The selection's messages, else the command message, else none.
std::vector<db::Message> pluginTargets(const Model& m);
// "current message", "selected message" or "%d selected messages".
std::string contextScope(const Model& m, int n);
// "Run plugin on " + contextScope(number of targets) + "…".
std::string pluginRunLabel(const Model& m);
// "%d message(s) in <view name>".
std::string viewScopeLabel(const Model& m, int n);
// The picker's Enter: a single run, a bulk run or its confirmation.
tui::Cmd startPluginRun(Model& m, const plugin::Plugin& p);
tui::Cmd cancelBulk(Model& m);
// The plugin list's last line while a run is in flight.
std::string bulkProgressLine(const Model& m);
// Whether the plugin's own annotations (key=value, values trimmed and
// lower-cased, sorted) differ between the two lists.
bool annotationSetChanged(const std::vector<db::PluginAnnotation>& before,
                          const std::vector<db::PluginAnnotation>& after, const std::string& pluginID);

// ---- Result cards, reports and export ----
// ui/plugins/cards.h, ui/plugins/reports.h, ui/plugins/report_view.h and
// ui/plugins/report_export.h.

// ---- Plugin settings and automatic processing ----
// ui/plugins/plugin_settings.h and ui/plugins/plugin_events.h.

}  // namespace lp::ui
