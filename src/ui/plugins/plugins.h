// Plugins in the client: the registry and its lifecycle, the palette's
// plugin entries and commands, the plugin list and run picker, single-
// message runs and their results, the key routing and the drawing of the
// plugin overlays (23 to 28). The state is `Model::plugins`
// (ui/plugins/plugin_ui.h); what the screens call of one another is in
// ui/plugins/plugin_screens.h.
//
//   LoadPlugins(m);                       // at start, and after a catalog change
//   auto items = pluginCommandItems(m, hasTarget);
//   tui::Cmd cmd = executePluginCommand(m, "plugin-run");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/types.h"
#include "plugin/annotations.h"
#include "plugin/manager.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/plugins/plugin_ui.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct ClientWiring;
struct PluginResultMsg;

// ---- Registry ----

// Discovers the plugins directory beside config.toml and installs it.
void LoadPlugins(Model& m);
// Cancels the calls of the old registry, closes its event manager (2 s),
// and installs a fresh plugin state for the new one: only the annotation
// and correction caches and the counts carry over.
void SetPlugins(Model& m, std::shared_ptr<plugin::Manager> manager, std::string dir, std::optional<Error> err);
// At exit: cancels the plugin context and closes the event manager.
void closePlugins(Model& m);
// A plugin, a failed plugin directory or a directory error to show.
bool pluginsVisible(const Model& m);
// Adds the plugin overlays' drawing to the client's wiring.
void addPluginScreens(ClientWiring& wiring);

// ---- Palette ----

std::vector<CommandItem> pluginCommandItems(const Model& m, bool hasTarget);
tui::Cmd executePluginCommand(Model& m, const std::string& id);
// Every message of the filtered list with a positive id, once, in list
// order; none on the Outbox row.
std::vector<db::Message> viewTargets(const Model& m);

// ---- List, picker, runs ----

tui::Cmd openPluginList(Model& m, Overlay origin);
tui::Cmd openPluginPicker(Model& m, const std::vector<db::Message>& targets, const std::string& scope, bool view);
std::string pickerTargetLine(const Model& m);
// The facts a plugin may see of a message (never its body).
plugin::MessageMetadata pluginMessageMetadata(const Model& m, const db::Message& msg);
// One plugin on one message off the loop; answers PluginResultMsg.
tui::Cmd runPluginCmd(std::shared_ptr<db::DB> store, plugin::MessageMetadata meta,
                      std::shared_ptr<plugin::Manager> manager, Context ctx, std::string pluginID,
                      std::shared_ptr<const db::Message> source);
// "classification changed", "classification unchanged" or "".
std::string changeNote(const PluginResultMsg& r);
// The loaded message with that id (a copy), or none.
std::optional<db::Message> pluginResultMessage(const Model& m, int64_t messageID);
// "✓ "/"✗ " (or "+ "/"- ") lines of what the plugin may see and do.
std::vector<std::string> permissionChecklist(bool plainText, const plugin::Permissions& p);

// ---- Keys and sizes ----

tui::Cmd handlePluginKey(Model& m, const tui::KeyMsg& k);
std::pair<int, int> pluginOverlaySize(const Model& m);
int pluginScrollHeight(int h);
int pluginMaxScroll(const Model& m);

// ---- Drawing ----

std::string renderPluginOverlay(const Model& m);
std::string renderPluginPicker(const Model& m, int w, int h);
std::string renderPluginScroll(const Model& m, const std::vector<std::string>& lines, int w, int h,
                               const std::vector<std::string>& hints);
std::pair<std::vector<std::string>, std::vector<int>> pluginListLines(const Model& m, int width);
std::vector<std::string> pluginListHintPairs(const Model& m);
std::vector<std::string> pluginResultLines(const Model& m, int width);

}  // namespace lp::ui
