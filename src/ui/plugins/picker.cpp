// The plugin list's and run picker's openings, the key routing of the six
// plugin overlays, and their sizes and scroll bounds.
#include <algorithm>

#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/triage/unsubscribe.h"

namespace lp::ui {

// Resets the scroll offset, which the plugin overlays share, before showing the list, and keeps
// the origin in listOrigin. Without a database the list still opens, but no annotation counts are
// loaded.
tui::Cmd openPluginList(Model& m, Overlay origin) {
  auto& pl = *m.plugins;
  pl.scroll = 0;
  pl.listCursor = 0;
  pl.listOrigin = origin;
  m.overlay = Overlay::kPlugins;
  refreshPluginEventStatus(m);
  return m.db ? loadPluginAnnotationCountsCmd(m.db) : tui::Cmd{};
}

// Refuses with a status message while a run is active, when there are no targets, or when no
// plugin may read metadata. These checks come before any picker state is written, so a refusal
// leaves the overlay and the earlier picker data as they were.
tui::Cmd openPluginPicker(Model& m, const std::vector<db::Message>& targets, const std::string& scope, bool view) {
  auto& pl = *m.plugins;
  if (!pl.running.empty()) return m.statusAndClear("plugin " + pl.running + " is still running", false);
  if (targets.empty()) return m.statusAndClear("no message selected", false);
  std::vector<plugin::Plugin> eligible;
  if (pl.manager) {
    for (auto& p : pl.manager->Plugins()) {
      if (p.Manifest.Permissions.MessageMetadata) eligible.push_back(std::move(p));
    }
  }
  if (eligible.empty()) return m.statusAndClear("no plugins have permission to read message metadata", false);
  pl.picker = std::move(eligible);
  pl.pickerCursor = 0;
  pl.pickerScope = {scope, view};
  pl.pickerMetas.clear();
  // The metadata is captured now, so the run works on the messages chosen when the picker opened,
  // even if the selection changes later. The number of entries also decides in startPluginRun
  // between a single and a bulk run.
  for (const auto& msg : targets) pl.pickerMetas.push_back(pluginMessageMetadata(m, msg));
  m.overlay = Overlay::kRunPlugin;
  return {};
}

// Names the subject only for a single message outside a view run. Otherwise it uses the scope
// label, as in "Run plugin on 3 selected messages", and falls back to a plain count when the label
// is empty.
std::string pickerTargetLine(const Model& m) {
  const auto& pl = *m.plugins;
  if (pl.pickerMetas.empty()) return "";
  if (pl.pickerMetas.size() == 1 && !pl.pickerScope.view) {
    return "Run plugin on message: " + sanitizePluginLine(pl.pickerMetas.front().Subject);
  }
  if (!pl.pickerScope.label.empty()) return "Run plugin on " + pl.pickerScope.label;
  return "Run plugin on " + std::to_string(pl.pickerMetas.size()) + " messages";
}

namespace {

// Moves within the eligible plugins or hands the chosen one to startPluginRun. Cancelling drops
// the captured metadata and scope along with the list, so nothing is left for a later run to pick
// up.
tui::Cmd pickerKey(Model& m, const tui::KeyMsg& k) {
  auto& pl = *m.plugins;
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    pl.picker.clear();
    pl.pickerMetas.clear();
    pl.pickerScope = {};
    m.overlay = Overlay::kNone;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    if (pl.pickerCursor > 0) pl.pickerCursor--;
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    if (pl.pickerCursor < static_cast<int>(pl.picker.size()) - 1) pl.pickerCursor++;
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) {
    if (pl.picker.empty()) return {};
    // The empty check above must come first, since std::clamp requires that its upper bound, here
    // size - 1, is not below 0.
    int c = std::clamp(pl.pickerCursor, 0, static_cast<int>(pl.picker.size()) - 1);
    // A copy is needed: startPluginRun clears pl.picker and still reads the plugin's name
    // afterwards, so a reference into the list would dangle.
    plugin::Plugin p = pl.picker[static_cast<size_t>(c)];
    return startPluginRun(m, p);
  }
  return {};
}

// The order of the tests decides which action wins. The letters u, c, s and p are taken before the
// key bindings, so a Cancel, Back or Confirm bound to one of them has no effect here, while such a
// binding on d closes the overlay instead of toggling the details.
tui::Cmd resultKey(Model& m, const tui::KeyMsg& k) {
  auto& pl = *m.plugins;
  const std::string key = k.String();
  if (key == "u") {
    if (pl.result && pl.result->message && !messageUnsubscribeTarget(*pl.result->message).empty()) {
      return handleUnsubscribe(m, *pl.result->message);
    }
    return {};
  }
  if (key == "c" || key == "s" || key == "p") {
    if (auto cmd = handleReportExportKey(m, k)) return *cmd;
    return {};
  }
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back) || keyMatches(k, m.keys.Confirm)) {
    // The origin is used before it is reset. Resetting it means that a later result which sets no
    // origin closes to no overlay.
    m.overlay = pl.resultOrigin;
    pl.resultOrigin = Overlay::kNone;
    pl.scroll = 0;
    return {};
  }
  if (key == "d") {
    if (pl.result && !pl.result->details.empty()) {
      pl.result->showDetails = !pl.result->showDetails;
      // Toggling the details changes the number of lines, so the old offset could lie past the new
      // end.
      pl.scroll = 0;
    }
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    pl.scroll = std::max(pl.scroll - 1, 0);
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    pl.scroll = std::min(pl.scroll + 1, pluginMaxScroll(m));
    return {};
  }
  return {};
}

}  // namespace

// Routes by the open overlay alone; with any overlay other than these six the key is ignored.
tui::Cmd handlePluginKey(Model& m, const tui::KeyMsg& k) {
  switch (m.overlay) {
    case Overlay::kPlugins: return handlePluginListKey(m, k);
    case Overlay::kRunPlugin: return pickerKey(m, k);
    case Overlay::kPluginResult: return resultKey(m, k);
    case Overlay::kAnnotations: return handleAnnotationsKey(m, k);
    case Overlay::kPluginConfirm: return handlePluginConfirm(m, k);
    case Overlay::kPluginSettings: return handlePluginSettingsKey(m, k);
    default: return {};
  }
}

// Leaves four cells around the overlay and then applies the caps, where an hCap of 0 means no
// height cap. On a 120 by 50 terminal the annotations get 80 by 28, and a result with a view gets
// 110 by 46.
std::pair<int, int> pluginOverlaySize(const Model& m) {
  int wCap = 74, hCap = 32;
  switch (m.overlay) {
    case Overlay::kRunPlugin: wCap = 64, hCap = 20; break;
    case Overlay::kPluginResult:
      if (m.plugins->result && m.plugins->result->view) wCap = 110, hCap = 0;
      else wCap = 84, hCap = 32;
      break;
    case Overlay::kAnnotations: wCap = 80, hCap = 28; break;
    default: break;
  }
  int w = std::min(m.width - 4, wCap);
  int h = m.height - 4;
  if (hCap > 0) h = std::min(h, hCap);
  // Terminals of four cells or fewer would otherwise give a zero or negative size.
  return {std::max(w, 1), std::max(h, 1)};
}

// Three rows of the overlay are not scrollable, so a height of 28 shows 25 lines.
int pluginScrollHeight(int h) { return std::max(h - 3, 1); }

// Builds the body's lines at the current width and subtracts the visible rows: 60 lines in an
// overlay 28 high give 60 - 25 = 35, and a body that fits gives 0. An overlay other than the
// result or the annotations is measured as the plugin list.
int pluginMaxScroll(const Model& m) {
  auto [w, h] = pluginOverlaySize(m);
  size_t lines = 0;
  if (m.overlay == Overlay::kPluginResult) {
    lines = pluginResultLines(m, w - 4).size();
  } else if (m.overlay == Overlay::kAnnotations) {
    ManagerChrome chrome = newManagerChrome(w, m.styles.PlainUI, m.styles.Theme);
    lines = annotationLines(m, w - 4, chrome).first.size();
  } else {
    lines = pluginListLines(m, w - 4).first.size();
  }
  return std::max(static_cast<int>(lines) - pluginScrollHeight(h), 0);
}

}  // namespace lp::ui
