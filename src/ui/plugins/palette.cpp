// The plugin entries of the command palette and the commands behind them.
#include <set>

#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/triage/classification.h"

namespace lp::ui {

namespace {

// The last plugin started from the picker, when the registry still has it.
std::optional<plugin::Plugin> lastPlugin(const Model& m) {
  // startPluginRun records this id before it opens any confirmation, so a run that was never
  // confirmed can still be the last one. The plugin is looked up again on each call, which keeps
  // an outdated manifest out of the palette.
  if (m.plugins->last.empty() || !m.plugins->manager) return std::nullopt;
  return m.plugins->manager->PluginByID(m.plugins->last);
}

// The cursor is checked against both ends before it indexes the rows, so an empty sidebar or a
// cursor past the end counts as not being on the outbox.
bool onOutboxRow(const Model& m) {
  const auto& rows = m.sidebar->sidebarRows;
  int c = m.sidebar->sidebarCursor;
  return c >= 0 && c < static_cast<int>(rows.size()) && rows[static_cast<size_t>(c)].kind == SidebarRowKind::kOutbox;
}

}  // namespace

// Walks the filtered list in its own order and keeps the first message of each positive id. On the
// outbox row the result is empty, which also keeps the "Run plugin on all" entry out of
// pluginCommandItems.
std::vector<db::Message> viewTargets(const Model& m) {
  std::vector<db::Message> out;
  if (onOutboxRow(m)) return out;
  std::set<int64_t> seen;
  for (const auto& msg : m.list->filteredMessages) {
    // insert().second is true only the first time an id is seen, so ids 7, 0, 7, 9 yield messages
    // 7 and 9.
    if (msg.ID > 0 && seen.insert(msg.ID).second) out.push_back(db::MessageOf(msg));
  }
  return out;
}

// Builds two independent groups: the run entries need pluginsVisible, while the classification and
// annotation entries need only a command message and so appear with plugins hidden too. Each id
// pushed here must match a branch of executePluginCommand, which returns an empty command for an
// id it doesn't know.
std::vector<CommandItem> pluginCommandItems(const Model& m, bool hasTarget) {
  std::vector<CommandItem> items;
  const ListMessage* cmdMsg = commandMessage(m);
  if (pluginsVisible(m)) {
    bool runEnabled = hasTarget || m.reader->contentMessageID != 0;
    std::string runLabel = pluginRunLabel(m);
    items.push_back({"plugins", "Plugins (experimental)", true});
    items.push_back({"plugin-run", runLabel, runEnabled});
    // The metadata permission is required here because openPluginPicker, which the command goes
    // through, lists no plugin without it.
    if (auto last = lastPlugin(m); last && last->Manifest.Permissions.MessageMetadata) {
      std::string tail = runLabel;
      // Cutting the shared prefix turns "Run plugin on current message…" into " on current
      // message…", so the entry reads "Run X again on current message…".
      if (tail.starts_with("Run plugin")) tail.erase(0, std::string("Run plugin").size());
      items.push_back({"plugin-run-last", "Run " + sanitizePluginLine(last->Manifest.Name) + " again" + tail,
                       runEnabled});
    }
    if (auto n = viewTargets(m).size(); n > 0) {
      items.push_back({"plugin-reclassify-view",
                       "Run plugin on all " + viewScopeLabel(m, static_cast<int>(n)) + "…", true});
    }
    // A cancelled run stays in bulk until its last step reports, but cancelBulk would ignore a
    // second call, so the entry is dropped at once.
    if (const auto& b = m.plugins->bulk; b && !b->cancelled) {
      items.push_back({"plugin-cancel",
                       "Cancel plugin run (" + std::to_string(b->done) + " / " + std::to_string(b->total) + ")", true});
    }
  }
  if (cmdMsg) {
    items.push_back({"classification-correct", "Edit tags / Correct classification", true});
    if (auto it = m.plugins->overrides.find(cmdMsg->ID); it != m.plugins->overrides.end() && !it->second.empty()) {
      items.push_back({"classification-reset", "Reset all corrections", true});
    }
    if (auto it = m.plugins->annotations.find(cmdMsg->ID); it != m.plugins->annotations.end() && !it->second.empty()) {
      items.push_back({"plugin-annotations", "Message annotations", true});
    }
  }
  return items;
}

tui::Cmd executePluginCommand(Model& m, const std::string& id) {
  auto& pl = *m.plugins;
  if (id == "plugins") return openPluginList(m, Overlay::kNone);
  if (id == "plugin-run") {
    auto targets = pluginTargets(m);
    return openPluginPicker(m, targets, contextScope(m, static_cast<int>(targets.size())), false);
  }
  if (id == "plugin-run-last") {
    auto last = lastPlugin(m);
    if (!last) return {};
    auto targets = pluginTargets(m);
    // The picker is opened even though the plugin is already known, because it makes the checks
    // and fills pickerMetas and pickerScope, which startPluginRun reads.
    tui::Cmd cmd = openPluginPicker(m, targets, contextScope(m, static_cast<int>(targets.size())), false);
    // Any other overlay means the picker refused to open, and its command carries the status
    // message that says why.
    if (m.overlay != Overlay::kRunPlugin) return cmd;
    return startPluginRun(m, *last);
  }
  if (id == "plugin-cancel") return cancelBulk(m);
  if (id == "plugin-annotations") {
    if (const ListMessage* msg = commandMessage(m)) {
      pl.annotationsFor = msg->ID;
      pl.scroll = 0;
      pl.annCursor = 0;
      m.overlay = Overlay::kAnnotations;
    }
    return {};
  }
  if (id == "classification-reset") {
    const ListMessage* msg = commandMessage(m);
    return msg ? classificationOverrideCmd(m.db, true, msg->ID, "", "") : tui::Cmd{};
  }
  if (id == "classification-correct") return openClassificationEditor(m);
  if (id == "plugin-reclassify-view") {
    // The targets are collected again when the command runs, so they follow the view as it is now.
    // The final true marks a view run, which startPluginRun confirms whatever its size.
    auto targets = viewTargets(m);
    return openPluginPicker(m, targets, viewScopeLabel(m, static_cast<int>(targets.size())), true);
  }
  return {};
}

}  // namespace lp::ui
