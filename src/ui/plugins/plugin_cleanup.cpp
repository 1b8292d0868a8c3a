// The plugin list's data and the clean-up of stored annotations.
#include "ui/plugins/plugin_cleanup.h"
#include "ui/plugins/plugin_grants.h"
#include "ui/reader/pgp_reader.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/db.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_annotations.h"
#include "ui/plugins/plugin_bulk.h"
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/triage/classification.h"
#include "ui/triage/needs_you.h"

namespace lp::ui {

// Counts and clears the annotations that plugins have stored, and handles the keys of the plugin
// list, the stored-annotations view and the confirmation page. A clearing key only puts a
// PluginConfirmAction in the model and switches to the confirmation; handlePluginConfirm turns it
// into a command on yes, or starts a bulk run or automatic processing for those kinds. The command
// deletes, counts again and answers with the action it carried out, from which
// handlePluginCleanupMsg patches the cache and the counts in memory. Cursors are indexes into
// lists built afresh from the model, so they are clamped after such a result.
tui::Cmd loadPluginAnnotationCountsCmd(const std::shared_ptr<db::DB>& store) {
  if (!store) return {};
  return [store]() -> tui::Msg {
    PluginAnnotationCountsMsg out;
    if (auto counts = store->PluginAnnotationCounts()) {
      out.Counts = std::move(*counts);
    } else {
      out.Err = counts.error();
    }
    return out;
  };
}

// The closure shares ownership of the store, so the database object outlives the command's run. A
// missing store is answered with an error here, so the user who confirmed hears about it, while
// the count command is simply empty in that case.
tui::Cmd clearAnnotationsCmd(std::shared_ptr<db::DB> store, PluginConfirmAction action) {
  return [store = std::move(store), action = std::move(action)]() -> tui::Msg {
    PluginAnnotationsClearedMsg out;
    // Sent back with the answer, so the handler patches the cache for what was really cleared,
    // whatever the model has moved on to since.
    out.Action = action;
    if (!store) {
      out.Err = Error("no database");
      return out;
    }
    Status st;
    switch (action.kind) {
      case confirmClearPluginOnMessage: st = store->DeletePluginAnnotations(action.pluginID, action.messageID); break;
      case confirmClearMessage: st = store->DeleteMessagePluginAnnotations(action.messageID); break;
      case confirmClearPlugin: st = store->DeletePluginAnnotationsForPlugin(action.pluginID); break;
      // Kinds that aren't a clean-up, such as a bulk run, end here as an error and delete nothing.
      default: st = Fail(fmt::format("unknown cleanup kind {}", action.kind));
    }
    if (!st) {
      out.Err = st.error();
      return out;
    }
    // A failed re-count is not the clean-up's failure: the counts stay.
    if (auto counts = store->PluginAnnotationCounts()) {
      out.Counts = std::move(*counts);
      // Tells the handler that Counts is filled. Without it a failed re-count would look like an
      // empty map and wipe the counts shown.
      out.CountsOK = true;
    }
    return out;
  };
}

namespace {

// An id without an entry counts as zero.
int64_t countOf(const Model& m, const std::string& id) {
  auto it = m.plugins->counts.find(id);
  return it == m.plugins->counts.end() ? 0 : it->second;
}

// Index 5 of 3 gives 2. For n = 0 the result is 0, which is no valid index, so callers that index
// with it check for an empty list first.
int clampIndex(int i, int n) { return std::clamp(i, 0, std::max(n - 1, 0)); }

// The entry under the list cursor; none for an empty list.
std::optional<PluginListEntry> selectedEntry(const Model& m, const std::vector<PluginListEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  return entries[static_cast<size_t>(clampIndex(m.plugins->listCursor, static_cast<int>(entries.size())))];
}

// Moves scroll so that the line `row` shows in the open plugin overlay.
void revealLine(Model& m, int row, int height) {
  const int visible = std::max(height - 3, 1);
  auto& scroll = m.plugins->scroll;
  if (row < scroll) {
    scroll = row;
  } else if (row >= scroll + visible) {
    scroll = row - visible + 1;
  }
}

void askConfirmation(Model& m, PluginConfirmAction action) {
  m.plugins->confirm = std::move(action);
  // Saved before the overlay is switched; the other way round, the confirmation would return to
  // itself.
  m.plugins->confirmOrigin = m.overlay;
  m.overlay = Overlay::kPluginConfirm;
}

const char* const kClearNote =
    "\n\nThis removes only LarkPost's stored annotation data. It does not delete or change any messages.";

}  // namespace

// ---- Entries ----

std::vector<PluginListEntry> pluginListEntries(const Model& m) {
  std::vector<PluginListEntry> out;
  std::set<std::string> seen;
  if (m.plugins->manager) {
    for (const auto& p : m.plugins->manager->Plugins()) {
      // Remembers what the registry has listed, so that the loop over the counts adds only plugins
      // that are gone.
      seen.insert(p.Manifest.ID);
      out.push_back({p.Manifest.ID, true, sanitizePluginLine(p.Manifest.Name), countOf(m, p.Manifest.ID)});
    }
  }
  // Removed plugins whose annotations are still stored; the map keeps its
  // ids in ascending byte order.
  for (const auto& [id, n] : m.plugins->counts) {
    // No manifest is left to give a name, so the id serves as the label. With counts a = 3, b = 0
    // and c = 2 and only a installed, the list is a, then plugin "c"; b has nothing to clear and
    // is left out.
    if (n > 0 && !seen.contains(id)) out.push_back({id, false, "plugin \"" + sanitizePluginLine(id) + "\"", n});
  }
  return out;
}

// Falls back to the id for a plugin that isn't installed, so a label can be given for stored
// annotations as well.
std::string pluginDisplayName(const Model& m, const std::string& pluginID) {
  if (m.plugins->manager) {
    if (auto p = m.plugins->manager->PluginByID(pluginID)) return sanitizePluginLine(p->Manifest.Name);
  }
  return sanitizePluginLine(pluginID);
}

// Lists shrink after a clean-up: a removed plugin leaves the list with its last annotation. If it
// was the last of five entries, a cursor at 4 moves to 3.
void clampPluginCursors(Model& m) {
  auto& pl = *m.plugins;
  pl.listCursor = clampIndex(pl.listCursor, static_cast<int>(pluginListEntries(m).size()));
  pl.annCursor = clampIndex(pl.annCursor, static_cast<int>(annotationGroups(m).size()));
}

void revealPluginListCursor(Model& m) {
  const int cursor = m.plugins->listCursor;
  if (cursor < 0) return;
  const auto [w, h] = pluginOverlaySize(m);
  // The cursor counts entries while scroll counts lines; `starts` translates the one into the
  // other.
  const auto starts = pluginListLines(m, w - 4).second;
  if (cursor >= static_cast<int>(starts.size())) return;
  revealLine(m, starts[static_cast<size_t>(cursor)], h);
}

// The counterpart of revealPluginListCursor for the stored-annotations view. A cursor with no
// matching line leaves the scroll position as it is.
void revealAnnotationCursor(Model& m) {
  const int cursor = m.plugins->annCursor;
  if (cursor < 0) return;
  const auto [w, h] = pluginOverlaySize(m);
  const auto chrome = newManagerChrome(std::max(w - 4, 1), m.styles.PlainUI, m.styles.Theme);
  const auto starts = annotationLines(m, w - 4, chrome).second;
  if (cursor >= static_cast<int>(starts.size())) return;
  revealLine(m, starts[static_cast<size_t>(cursor)], h);
}

// ---- Keys of the plugin list ----

tui::Cmd handlePluginListKey(Model& m, const tui::KeyMsg& k) {
  auto& pl = *m.plugins;
  const auto entries = pluginListEntries(m);
  const auto sel = selectedEntry(m, entries);
  const std::string key = k.String();
  if (sel) {
    // Event keys get the first say, but only with an entry selected; what they handle doesn't
    // reach the keys below.
    auto r = handlePluginEventKey(m, k, *sel);
    if (r.handled) return r.cmd;
  }
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = pl.listOrigin;
    pl.scroll = 0;
    return {};
  }
  // The current overlay goes along as the origin, so Esc in the catalog leads back here.
  if (key == "b") return openCatalogBrowser(m, m.overlay);
  if (key == "p" && sel && sel->installed && pl.manager) {
    auto p = pl.manager->PluginByID(sel->pluginID);
    // Evaluated from left to right: the choice is made only for a plugin that is still registered
    // and for which PGP is offered. Otherwise the key is used up without effect.
    if (p && pgpOffered(m, *p) && choosePGPPlugin(m, sel->pluginID)) {
      return m.clearStatusCmd();
    }
    return {};
  }
  if (key == "g" && sel && sel->installed && pl.manager) {
    auto p = pl.manager->PluginByID(sel->pluginID);
    // Accepts only when something is pending, so g does nothing on a plugin with no open
    // permissions.
    if (p && !pluginPendingPermissions(*p).empty() && acceptPluginPermissions(m, sel->pluginID)) {
      return m.clearStatusCmd();
    }
    return {};
  }
  if (key == "s" && sel) {
    if (sel->installed) return openPluginSettings(m, sel->pluginID);
    return {};
  }
  if (key == "enter" && sel) {
    if (!sel->installed || !pl.manager) return {};
    auto p = pl.manager->PluginByID(sel->pluginID);
    // Enter starts a report only for plugins that declare the capability; on other entries it does
    // nothing.
    if (p && p->Manifest.HasCapability(plugin::kCapReportRun)) return startPluginReport(m, sel->pluginID);
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    // On the first entry Up scrolls by a line instead, so text above that entry can still be
    // reached. Down does the same below the last entry, as far as pluginMaxScroll.
    if (pl.listCursor > 0) {
      --pl.listCursor;
      revealPluginListCursor(m);
    } else {
      pl.scroll = std::max(pl.scroll - 1, 0);
    }
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    // The size is cast before the subtraction: for an empty list this compares with -1, where the
    // unsigned size would wrap to a huge number and let the cursor run on.
    if (pl.listCursor < static_cast<int>(entries.size()) - 1) {
      ++pl.listCursor;
      revealPluginListCursor(m);
    } else {
      pl.scroll = std::min(pl.scroll + 1, pluginMaxScroll(m));
    }
    return {};
  }
  if (key == "r" && pl.result) {
    pl.scroll = 0;
    // The list can also be shown inside the settings; only then does closing the result lead back
    // there, otherwise it closes to no overlay.
    pl.resultOrigin = m.overlay == Overlay::kSettings && m.settings->activeSection == SettingsSection::kPlugins
                          ? Overlay::kSettings
                          : Overlay::kNone;
    m.overlay = Overlay::kPluginResult;
    return {};
  }
  // Looks at the count and not at `installed`, so the leftovers of a removed plugin can be cleared
  // too. The label is stored in the action for the question and for the status text afterwards.
  if (key == "c" && sel && sel->count > 0) {
    PluginConfirmAction a;
    a.kind = confirmClearPlugin;
    a.pluginID = sel->pluginID;
    a.label = sel->label;
    askConfirmation(m, std::move(a));
  }
  return {};
}

// ---- Keys of the stored-annotations view ----

tui::Cmd handleAnnotationsKey(Model& m, const tui::KeyMsg& k) {
  auto& pl = *m.plugins;
  const auto groups = annotationGroups(m);
  const int n = static_cast<int>(groups.size());
  const std::string key = k.String();
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = Overlay::kNone;
    pl.scroll = 0;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    if (pl.annCursor > 0) {
      --pl.annCursor;
      revealAnnotationCursor(m);
    }
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    if (pl.annCursor < n - 1) {
      ++pl.annCursor;
      revealAnnotationCursor(m);
    } else {
      pl.scroll = std::min(pl.scroll + 1, pluginMaxScroll(m));
    }
    return {};
  }
  if (key == "c" && n > 0) {
    PluginConfirmAction a;
    a.kind = confirmClearPluginOnMessage;
    // n > 0 has been checked, so the clamped index is valid even if the cursor has fallen behind
    // the groups.
    a.pluginID = groups[static_cast<size_t>(clampIndex(pl.annCursor, n))];
    // Fixed when the question is asked, so the answer applies to this message.
    a.messageID = pl.annotationsFor;
    a.label = pluginDisplayName(m, a.pluginID);
    askConfirmation(m, std::move(a));
    return {};
  }
  // Covers every plugin on this message. Plugin id and label stay empty, since neither the
  // deletion nor the texts for this kind use them.
  if (key == "C" && n > 0) {
    PluginConfirmAction a;
    a.kind = confirmClearMessage;
    a.messageID = pl.annotationsFor;
    askConfirmation(m, std::move(a));
    return {};
  }
  if (key == "e") return openClassificationEditorFor(m, pl.annotationsFor);
  return {};
}

// ---- The confirmation ----

tui::Cmd handlePluginConfirm(Model& m, const tui::KeyMsg& k) {
  auto& pl = *m.plugins;
  if (keyMatches(k, m.keys.Yes) || keyMatches(k, m.keys.Confirm)) {
    // Copied before the reset, which would destroy it. The page is closed first, so that whatever
    // the action starts finds the overlay the question came from.
    auto action = pl.confirm;
    pl.confirm.reset();
    m.overlay = pl.confirmOrigin;
    if (!action) return {};
    switch (action->kind) {
      case confirmAutoEvents:
        setAutoEvents(m, action->pluginID, true);
        return m.clearStatusCmd();
      case confirmBulkRun: return startBulk(m, action->pluginID);
      // All remaining kinds go to the clean-up command, which answers one it doesn't know with an
      // error.
      default: return clearAnnotationsCmd(m.db, *action);
    }
  }
  if (keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel)) {
    // Declining a bulk run also drops the messages picked for it. On yes they have to stay, as
    // startBulk is given only the plugin's id and takes the picked messages from the model.
    if (pl.confirm && pl.confirm->kind == confirmBulkRun) {
      pl.pickerMetas.clear();
      pl.pickerScope = {};
    }
    pl.confirm.reset();
    m.overlay = pl.confirmOrigin;
  }
  return {};
}

std::string renderPluginConfirm(const Model& m) {
  int w = std::min(m.width - 4, 58);
  // Keeps the width positive in a tiny window: a model width of 80 gives 58, 40 gives 36, and 3
  // gives -1, which becomes 1.
  if (w < 2) w = 1;
  const ManagerChrome chrome = newManagerChrome(w, m.styles.PlainUI, m.styles.Theme);
  // The defaults serve the clearing kinds; the other two replace title and verb. With no action
  // pending the body stays empty.
  std::string title = "clear annotations?", verb = "clear", body;
  if (const auto& a = m.plugins->confirm) {
    switch (a->kind) {
      case confirmClearPluginOnMessage:
        body = "Clear " + a->label + " annotations from this message?" + kClearNote;
        break;
      case confirmClearMessage: body = std::string("Clear all plugin annotations from this message?") + kClearNote; break;
      case confirmClearPlugin: {
        body = "Clear all stored annotations from " + a->label + "?";
        // Said only if the plugin is still registered; for the leftovers of a removed one it would
        // be untrue.
        if (m.plugins->manager && m.plugins->manager->PluginByID(a->pluginID)) body += "\n\nThe plugin stays installed.";
        body += kClearNote;
        break;
      }
      case confirmAutoEvents:
        title = "auto-process new mail?";
        verb = "enable";
        body = "Let " + a->label + " process new mail automatically?\n\n" +
               "This plugin will automatically receive metadata (sender, recipients, subject, date, flags) for "
               "newly received messages. Message bodies are not sent.\n\n"
               "You can turn this off at any time with a in the plugin list.";
        break;
      case confirmBulkRun:
        title = "run plugin?";
        verb = "run";
        // A scope text, if there is one, takes the place of the plain message count.
        body = fmt::format("Run {} on {}?\n\n", a->label,
                           a->scope.empty() ? fmt::format("{} messages", a->count) : a->scope) +
               "This will run the plugin once for each message. Existing annotations from this plugin may be "
               "replaced.\n\n"
               "Only the metadata this plugin is permitted to receive will be sent (sender, recipients, subject, "
               "date, flags), never message bodies.";
        break;
      default: break;
    }
  }
  const tui::Style surface = tui::Style().Background(chrome.baseBg).Foreground(chrome.text);
  const std::string top = surface.Padding(1, 2).Width(w).Render(body);
  const std::string hints = renderSoftHints(w, {"y/enter", verb, "esc", "cancel"}, chrome);
  const std::string block = top + "\n" + hints;
  // A block has one line more than it has newlines, so the clamp gets the exact height and cuts
  // nothing off below.
  const int h = 1 + static_cast<int>(std::count(block.begin(), block.end(), '\n'));
  return renderSoftPanelBox(clampView(block, w, h, chrome.baseBg), w, "larkpost", title, chrome);
}

// ---- Clean-up results ----

void patchAnnotationCache(Model& m, const PluginConfirmAction& action) {
  auto& cache = m.plugins->annotations;
  // Returns the position after the given one in both cases. A message left without annotations is
  // erased from the map, and erase already yields the next iterator, since the old one is invalid
  // by then.
  auto dropPlugin = [&](std::map<int64_t, std::vector<db::PluginAnnotation>>::iterator it) {
    std::erase_if(it->second, [&](const db::PluginAnnotation& a) { return a.PluginID == action.pluginID; });
    return it->second.empty() ? cache.erase(it) : std::next(it);
  };
  switch (action.kind) {
    case confirmClearPluginOnMessage:
      if (auto it = cache.find(action.messageID); it != cache.end()) dropPlugin(it);
      break;
    case confirmClearMessage: cache.erase(action.messageID); break;
    case confirmClearPlugin:
      // No increment in the header: dropPlugin moves on by itself, and a second step would skip
      // messages or run past the end.
      for (auto it = cache.begin(); it != cache.end();) it = dropPlugin(it);
      break;
    default: break;
  }
}

tui::Cmd handlePluginCleanupMsg(Model& m, const tui::Msg& msg) {
  auto& pl = *m.plugins;
  if (const auto* r = msg.as<PluginAnnotationCountsMsg>()) {
    // A failed count leaves the previous counts in place and only reports the error.
    if (r->Err) return m.statusAndClear("could not load plugin annotation counts: " + sanitizePluginLine(r->Err->text()), true);
    pl.counts = r->Counts;
    pl.countsLoaded = true;
    clampPluginCursors(m);
    return {};
  }
  const auto* r = msg.as<PluginAnnotationsClearedMsg>();
  if (!r) return {};
  // Returns before the patch, so after a failed deletion the cache keeps showing what is still
  // stored.
  if (r->Err) return m.statusAndClear("clearing annotations failed: " + sanitizePluginLine(r->Err->text()), true);
  patchAnnotationCache(m, r->Action);
  // If only the re-count failed, the old counts stay until a later count succeeds, while the cache
  // is already up to date.
  if (r->CountsOK) {
    pl.counts = r->Counts;
    pl.countsLoaded = true;
  }
  // Comes after both changes, because the two cursors depend on the counts and on the cached
  // annotations.
  clampPluginCursors(m);
  std::string text;
  switch (r->Action.kind) {
    case confirmClearPluginOnMessage: text = "cleared " + r->Action.label + " annotations from this message"; break;
    case confirmClearMessage: text = "cleared all plugin annotations from this message"; break;
    default: text = "cleared all stored annotations from " + r->Action.label;
  }
  m.setStatus(std::move(text), false);
  // Needs You is refreshed only after a successful clean-up; a mere count changes no annotations
  // and doesn't trigger it.
  return tui::Batch(m.clearStatusCmd(), needsYouRefreshCmd(m));
}

}  // namespace lp::ui
