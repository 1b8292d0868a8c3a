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
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugins.h"

namespace lp::ui {

// ---- Plugin list, clean-up and stored annotations ----

std::vector<pluginListEntry> pluginListEntries(const Model& m) {
  std::vector<pluginListEntry> out;
  std::set<std::string> seen;
  if (m.plugins.manager) {
    for (const auto& p : m.plugins.manager->Plugins()) {
      seen.insert(p.Manifest.ID);
      auto c = m.plugins.counts.find(p.Manifest.ID);
      out.push_back({p.Manifest.ID, true, p.Manifest.Name, c == m.plugins.counts.end() ? 0 : c->second});
    }
  }
  for (const auto& [id, n] : m.plugins.counts) {
    if (n > 0 && !seen.contains(id)) out.push_back({id, false, "plugin \"" + id + "\"", n});
  }
  return out;
}

tui::Cmd handlePluginListKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = static_cast<overlayMode>(m.plugins.listOrigin);
    m.plugins.scroll = 0;
    return {};
  }
  int n = static_cast<int>(pluginListEntries(m).size());
  if (keyMatches(k, m.keys.Up) && m.plugins.listCursor > 0) m.plugins.listCursor--;
  if (keyMatches(k, m.keys.Down) && m.plugins.listCursor < n - 1) m.plugins.listCursor++;
  if (k.String() == "r" && m.plugins.result) {
    m.plugins.scroll = 0;
    m.plugins.resultOrigin = overlayNone;
    m.overlay = overlayPluginResult;
  }
  return {};
}

void revealPluginListCursor(Model&) {}

std::string pluginDisplayName(const Model& m, const std::string& pluginID) {
  if (m.plugins.manager) {
    if (auto p = m.plugins.manager->PluginByID(pluginID)) return p->Manifest.Name;
  }
  return pluginID;
}

tui::Cmd handleAnnotationsKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = overlayNone;
    m.plugins.scroll = 0;
  }
  return {};
}

std::pair<std::vector<std::string>, std::vector<int>> annotationLines(const Model&, int, const managerChrome&) {
  return {};
}

bool hasAnnotationGroups(const Model& m) {
  auto it = m.plugins.annotations.find(m.plugins.annotationsFor);
  return it != m.plugins.annotations.end() && !it->second.empty();
}

std::string annotationNote(const plugin::MessageMetadataResult&) { return ""; }

tui::Cmd handlePluginConfirm(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel) || k.String() == "n") {
    m.plugins.confirm.reset();
    m.overlay = static_cast<overlayMode>(m.plugins.confirmOrigin);
  }
  return {};
}

std::string renderPluginConfirm(const Model&) { return ""; }

// ---- Runs over the selection or the view ----

std::vector<db::Message> pluginTargets(const Model& m) {
  if (!m.list.selectedMessages.empty()) return selectedActionMessages(m);
  if (const db::Message* msg = commandMessage(m)) return {*msg};
  return {};
}

std::string contextScope(const Model& m, int n) {
  if (n > 1) return std::to_string(n) + " selected messages";
  if (n == 1 && !m.list.selectedMessages.empty()) return "selected message";
  return "current message";
}

std::string pluginRunLabel(const Model& m) {
  return "Run plugin on " + contextScope(m, static_cast<int>(pluginTargets(m).size())) + "…";
}

std::string viewScopeLabel(const Model&, int n) {
  return std::to_string(n) + (n == 1 ? " message" : " messages") + " in this view";
}

tui::Cmd startPluginRun(Model& m, const plugin::Plugin& p) {
  auto& pl = m.plugins;
  pl.last = p.Manifest.ID;
  pl.picker.clear();
  m.overlay = overlayNone;
  if (pl.pickerMetas.size() != 1) {
    pl.pickerMetas.clear();
    pl.pickerScope = {};
    return m.statusAndClear("runs over several messages are not available in this build", false);
  }
  plugin::MessageMetadata meta = pl.pickerMetas.front();
  std::shared_ptr<const db::Message> source;
  if (auto msg = pluginResultMessage(m, meta.ID)) source = std::make_shared<const db::Message>(std::move(*msg));
  pl.pickerMetas.clear();
  pl.running = p.Manifest.ID;
  m.setStatus("Running " + pluginDisplayName(m, p.Manifest.ID) + " on " + pl.pickerScope.label + "…", false);
  pl.pickerScope = {};
  return runPluginCmd(m.db, std::move(meta), pl.manager, pl.ctx, p.Manifest.ID, std::move(source));
}

tui::Cmd cancelBulk(Model&) { return {}; }

std::string bulkProgressLine(const Model& m) { return "running: " + m.plugins.running; }

bool annotationSetChanged(const std::vector<db::PluginAnnotation>& before,
                          const std::vector<db::PluginAnnotation>& after, const std::string& pluginID) {
  return annotationSet(before, pluginID) != annotationSet(after, pluginID);
}


// ---- Plugin settings and automatic processing ----

tui::Cmd openPluginSettings(Model&, const std::string&) { return {}; }

tui::Cmd handlePluginSettingsKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel)) m.overlay = static_cast<overlayMode>(m.plugins.settings.origin);
  return {};
}

std::string renderPluginSettings(const Model&) { return ""; }

bool hasPluginSettingsPage(const Model&, const std::string&) { return false; }

void startPluginEvents(Model&) {}

void refreshPluginEventStatus(Model& m) {
  m.plugins.eventStatus = m.plugins.events ? m.plugins.events->Status() : std::map<std::string, plugin::RuntimeStatus>{};
}

std::vector<std::string> pluginEventLines(const Model&, const std::string&) { return {}; }

std::vector<std::string> pluginEventHints(const Model&, const pluginListEntry&) { return {}; }

}  // namespace lp::ui
