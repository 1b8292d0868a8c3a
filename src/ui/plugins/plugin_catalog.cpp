// The catalog browser: rows, confirmation texts and the background work.
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_grants.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "config/config.h"
#include "plugin/manager.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/wiring.h"
#include "ui/panels/form_render.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/settings_state.h"
#include "update/update.h"

namespace lp::ui {

namespace {
// Fetches the published plugin list, joins it with the installed plugins into rows, and takes a
// chosen row through a confirmation page to an install, update or removal. Key handlers only
// change the catalog state in the model and hand back a command; the command does the slow work on
// its own copies, and handleCatalogLoaded or handleCatalogChanged applies the outcome. `loading`
// and `busy` are set when a command is handed out and cleared by those two handlers, which is what
// keeps a second one from starting meanwhile. Rows are derived again for each key and each
// drawing, so they follow a reloaded registry without being updated.
constexpr auto kCatalogFetchLimit = std::chrono::seconds(30);
// Covers installs and updates alike; a removal gets no deadline.
constexpr auto kCatalogInstallLimit = std::chrono::seconds(300);
}  // namespace

// Install breaks out of the switch so that the final return also serves a value outside the enum.
// The word travels in CatalogChangedMsg and is turned back by catalogActionFromWord.
std::string catalogActionWord(CatalogAction a) {
  switch (a) {
    case catalogUpdate: return "update";
    case catalogRemove: return "remove";
    case catalogInstall: break;
  }
  return "install";
}

// Searches through catalogActionWord itself, so the two directions can't drift apart. The match is
// exact; any other word gives nullopt.
std::optional<CatalogAction> catalogActionFromWord(const std::string& word) {
  for (CatalogAction a : {catalogInstall, catalogUpdate, catalogRemove})
    if (catalogActionWord(a) == word) return a;
  return std::nullopt;
}

// Gives one row per entry in the same order, so a cursor clamped to the entries also fits the
// rows. Without a registry every row counts as not installed.
std::vector<CatalogRow> catalogRows(const std::vector<plugincatalog::Entry>& entries, const plugin::Manager* registry) {
  std::vector<CatalogRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    CatalogRow r;
    r.entry = e;
    if (registry) {
      if (auto p = registry->PluginByID(e.ID)) {
        r.installed = true;
        r.installedVer = p->Manifest.Version;
        r.installedDir = p->Dir;
        // The catalog's version goes first and the installed one second; swapped, older versions
        // would be offered. An entry with no build for this platform is never offered, however new
        // it is.
        r.updateOffered = e.Available() && update::IsNewerVersion(e.Version, r.installedVer);
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string catalogConfirmTitle(CatalogAction a, const plugincatalog::Entry& e) {
  const std::string name = sanitizePluginLine(e.Name);
  switch (a) {
    case catalogUpdate: return fmt::format("Update {} to {}?", name, e.Version);
    case catalogRemove: return "Remove " + name + "?";
    case catalogInstall: break;
  }
  return fmt::format("Install {} {}?", name, e.Version);
}

tui::Cmd fetchCatalogCmd(plugincatalog::Client client) {
  return [client = std::move(client)]() -> tui::Msg {
    CatalogLoadedMsg out;
    // The deadline is made inside the command, so the 30 seconds start when it runs and not when
    // it is built.
    auto cat = client.Fetch(Context::Background().WithTimeout(kCatalogFetchLimit));
    if (cat) {
      out.Entries = std::move(cat->Plugins);
    } else {
      out.Err = cat.error();
    }
    return out;
  };
}

tui::Cmd catalogChangeCmd(plugincatalog::Entry entry, CatalogAction action, std::string installedDir,
                          std::string pluginsDir, plugincatalog::Client client) {
  return [entry = std::move(entry), action, installedDir = std::move(installedDir), pluginsDir = std::move(pluginsDir),
          client = std::move(client)]() -> tui::Msg {
    CatalogChangedMsg out;
    // Filled in before the work, so that a failure can still be reported with the plugin's name
    // and the action.
    out.ID = entry.ID;
    out.Name = entry.Name;
    out.Action = catalogActionWord(action);
    if (action == catalogRemove) {
      if (auto st = plugincatalog::Remove(installedDir, pluginsDir); !st) out.Err = st.error();
      return out;
    }
    auto ctx = Context::Background().WithTimeout(kCatalogInstallLimit);
    // Install and update share this call; they differ in installedDir, which runCatalogChange
    // leaves empty for a plugin the registry doesn't know.
    if (auto p = client.Install(ctx, entry, pluginsDir, installedDir); !p) out.Err = p.error();
    return out;
  };
}

tui::Cmd handleCatalogLoaded(Model& m, const std::vector<plugincatalog::Entry>& entries,
                             const std::optional<Error>& err) {
  auto& c = *m.catalog;
  c.loading = false;
  if (err) {
    // A failed fetch leaves entries and `loaded` alone: after an earlier success the old list
    // stays on screen with a note below it, and only a failure before any success fills the page
    // with the error.
    c.err = sanitizePluginLine(err->text());
    return {};
  }
  c.loaded = true;
  c.err.clear();
  c.entries = entries;
  // The new list may be shorter: cursor 7 with 5 entries becomes 4. For an empty list the upper
  // bound would be -1, below the lower one, which std::clamp doesn't allow, so it is raised to 0.
  c.cursor = std::clamp(c.cursor, 0, std::max(static_cast<int>(c.entries.size()) - 1, 0));
  return {};
}

// ---- The browser in the model ----

namespace {

// Returns a copy, so the result doesn't depend on the life of `rows`. The empty check has to come
// first, since n - 1 would be -1 in the clamp.
std::optional<CatalogRow> selectedRow(const Model& m, const std::vector<CatalogRow>& rows) {
  if (rows.empty()) return std::nullopt;
  const int n = static_cast<int>(rows.size());
  return rows[static_cast<size_t>(std::clamp(m.catalog->cursor, 0, n - 1))];
}

tui::Cmd startFetch(Model& m) {
  auto& c = *m.catalog;
  // One fetch at a time: pressing r again or reopening the browser while one runs relies on that
  // one's answer.
  if (c.loading) return {};
  c.loading = true;
  c.err.clear();
  return fetchCatalogCmd(c.client);
}

}  // namespace

// The overlay is passed by value, so the origin keeps the old one when openCatalogBrowser
// overwrites m.overlay.
tui::Cmd openPluginCatalog(Model& m) { return openCatalogBrowser(m, m.overlay); }

void addPluginCatalog(ClientWiring& wiring) { wiring.bodies.pluginCatalog = renderPluginCatalog; }

std::vector<CatalogRow> catalogRowsList(const Model& m) { return catalogRows(m.catalog->entries, m.plugins->manager.get()); }

// Entries and cursor are kept, so a list fetched earlier shows at once while the refresh runs. A
// confirmation left open is dropped, so reopening starts on the list.
tui::Cmd openCatalogBrowser(Model& m, Overlay origin) {
  auto& c = *m.catalog;
  c.origin = origin;
  c.confirm.reset();
  c.message.clear();
  m.overlay = Overlay::kCatalog;
  return startFetch(m);
}

tui::Cmd handleCatalogKey(Model& m, const tui::KeyMsg& k) {
  auto& c = *m.catalog;
  // Even Esc is swallowed here until handleCatalogChanged clears `busy`.
  if (!c.busy.empty()) return {};
  if (c.confirm) {
    // The confirmation is passed by value because runCatalogChange resets c.confirm at once; a
    // reference to it would dangle.
    if (keyMatches(k, m.keys.Confirm) || keyMatches(k, m.keys.Yes)) return runCatalogChange(m, *c.confirm);
    if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Back)) c.confirm.reset();
    return {};
  }
  const auto rows = catalogRowsList(m);
  const int n = static_cast<int>(rows.size());
  const auto sel = selectedRow(m, rows);
  const std::string key = k.String();
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = c.origin;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    // Wraps at the top; adding n keeps the left side of % from going negative. With n = 5, cursor
    // 0 gives (0 + 5 - 1) % 5 = 4 and cursor 3 gives 7 % 5 = 2.
    if (n > 0) c.cursor = (std::clamp(c.cursor, 0, n - 1) + n - 1) % n;
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    if (n > 0) c.cursor = (std::clamp(c.cursor, 0, n - 1) + 1) % n;
    return {};
  }
  if (key == "r") return startFetch(m);
  if ((key == "i" || key == "enter") && sel) {
    // The order decides: a missing build is reported even for an installed plugin, and Enter on an
    // updatable row asks for the update before the "already installed" case is reached.
    if (!sel->entry.Available()) {
      c.message = fmt::format("{} has no build for {} yet", sel->entry.Name, plugincatalog::PlatformKey());
    } else if (sel->updateOffered) {
      c.confirm = CatalogConfirm{catalogUpdate, sel->entry};
    } else if (sel->installed) {
      c.message = sel->entry.Name + " is already installed";
    } else {
      c.confirm = CatalogConfirm{catalogInstall, sel->entry};
    }
    return {};
  }
  if (key == "u" && sel && sel->updateOffered) c.confirm = CatalogConfirm{catalogUpdate, sel->entry};
  // Asks only whether the plugin is installed, so one without a build for this platform can still
  // be removed.
  if (key == "x" && sel && sel->installed) c.confirm = CatalogConfirm{catalogRemove, sel->entry};
  return {};
}

tui::Cmd runCatalogChange(Model& m, CatalogConfirm confirm) {
  auto& c = *m.catalog;
  // Closed before the checks, because the confirmation page doesn't draw c.message; a refusal
  // shows only on the list.
  c.confirm.reset();
  // The change touches a plugin's directory and ends in a reload of the plugins, so it waits until
  // no single or bulk run is active.
  if (!m.plugins->running.empty() || m.plugins->bulk) {
    c.message = "A plugin is running; try again when it finishes";
    return {};
  }
  auto dir = config::PluginDir();
  if (!dir) {
    c.message = "Can't find the plugins directory: " + sanitizePluginLine(dir.error().text());
    return {};
  }
  std::string installedDir;
  if (m.plugins->manager) {
    // Looked up by ID at the moment of the change, so the directory comes from the current
    // registry and not from the row the user saw.
    if (auto p = m.plugins->manager->PluginByID(confirm.entry.ID)) installedDir = p->Dir;
  }
  const char* verb = confirm.action == catalogUpdate   ? "Updating "
                     : confirm.action == catalogRemove ? "Removing "
                                                       : "Installing ";
  // Set only once no refusal can follow: an early return hands out no command, so no answer would
  // come to clear it and the keys would stay blocked.
  c.busy = verb + confirm.entry.Name + "…";
  return catalogChangeCmd(std::move(confirm.entry), confirm.action, std::move(installedDir), *dir, c.client);
}

tui::Cmd handleCatalogChanged(Model& m, const std::string& id, const std::string& name, const std::string& actionWord,
                              const std::optional<Error>& err) {
  auto& c = *m.catalog;
  c.busy.clear();
  // An unknown word falls back to install, so the messages below still have a verb. On an error
  // nothing is reloaded and the caches stay.
  const CatalogAction action = catalogActionFromWord(actionWord).value_or(catalogInstall);
  if (err) {
    c.message = fmt::format("Couldn't {} {}: {}", catalogActionWord(action), name, sanitizePluginLine(err->text()));
    return {};
  }
  // Reloaded first, because the steps below have to see the plugins as they are after the change.
  LoadPlugins(m);
  // The user confirmed the catalog's permission list, which the download
  // had to match.
  if (action != catalogRemove) (void)acceptPluginPermissions(m, id);
  // Bodies and viewports cached so far date from the previous set of plugins. Either cache may be
  // absent.
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
  m.settings->pluginsAvailable = pluginsVisible(m);
  m.settings->pluginDataLoaded = false;
  switch (action) {
    case catalogUpdate: c.message = name + " updated"; break;
    case catalogRemove: c.message = name + " removed. Its settings and stored tags are kept."; break;
    case catalogInstall:
      c.message = name + " installed. Turn on automatic processing from the plugin list if it offers it.";
      break;
  }
  // The new registry's automatic processing gets its one listener.
  return pluginEventListenCmd(m);
}

// A flat list of key and label in turn. It follows the conditions in handleCatalogKey: an
// updatable row shows u and x, an up-to-date one only x, and one that isn't installed shows i if
// it has a build.
std::vector<std::string> catalogHintPairs(const Model& m) {
  std::vector<std::string> out = {"↑↓", "select"};
  const auto rows = catalogRowsList(m);
  if (const auto sel = selectedRow(m, rows)) {
    if (sel->updateOffered) {
      out.insert(out.end(), {"u", "update"});
    } else if (!sel->installed && sel->entry.Available()) {
      out.insert(out.end(), {"i", "install"});
    }
    if (sel->installed) out.insert(out.end(), {"x", "remove"});
  }
  out.insert(out.end(), {"r", "refresh", "esc", "back"});
  return out;
}

std::string catalogRowLine(bool selected, int width, const CatalogRow& row, const ManagerChrome& chrome) {
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  std::string state;
  if (!row.entry.Available()) {
    state = "not available for " + std::string(plugincatalog::PlatformKey());
  } else if (row.updateOffered) {
    state = "update from " + sanitizePluginLine(row.installedVer);
  } else if (row.installed) {
    state = "installed";
  }
  std::string text = base.Foreground(chrome.text).Render(
      fmt::format(" {}  {}", sanitizePluginLine(row.entry.Name), sanitizePluginLine(row.entry.Version)));
  if (!state.empty()) text += base.Foreground(chrome.muted).Render("  " + state);
  // Cut first and then padded, so the background fills the width for short and long names alike.
  // The rail comes on top of `width`, which is why the caller passes less than its wrapping width.
  return softRail(selected, chrome.baseBg, chrome) + padStyled(truncateStyled(text, width, chrome.baseBg), width, chrome.baseBg);
}

std::string renderPluginCatalog(const Model& m, int w, const ManagerChrome& chrome) {
  const auto& c = *m.catalog;
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  const tui::Style text = base.Foreground(chrome.text);
  const tui::Style muted = base.Foreground(chrome.muted);
  const tui::Style error = base.Foreground(chrome.errorFg.empty() ? chrome.accent : chrome.errorFg);
  // Leaves room for the two columns of padding on each side, and stays at least 1 in a very narrow
  // window.
  const int wrapAt = std::max(w - 4, 1);
  std::vector<std::string> lines;
  // Each wrapped line is rendered on its own and becomes its own element. For "ab\ncd" the first
  // newline is at 2, giving "ab"; start moves to 3, no further newline is found, and "cd" ends the
  // loop.
  auto add = [&](std::string_view s, const tui::Style& st) {
    const std::string wrapped = tui::Wrap(s, wrapAt);
    size_t start = 0;
    for (;;) {
      const size_t nl = wrapped.find('\n', start);
      lines.push_back(st.Render(wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start)));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  };
  auto blank = [&] { lines.push_back(base.Render("")); };
  std::vector<std::string> hints;
  if (c.confirm) {
    const auto& e = c.confirm->entry;
    add(catalogConfirmTitle(c.confirm->action, e), text.Bold(true));
    blank();
    add(sanitizePluginLine(e.Description), muted);
    if (c.confirm->action == catalogRemove) {
      blank();
      add("Your mail is untouched. The plugin's settings and the tags it stored are kept.", muted);
    } else {
      blank();
      add("It will be able to:", text);
      // These are the permissions of the catalog's entry, not of the installed copy; the
      // comparison below tells the user when the two differ.
      for (const auto& l : permissionChecklist(m.styles.PlainUI, e.Permissions)) add("  " + l, text);
      blank();
      add("Downloaded from GitHub and checked against the release's checksum. Plugins run with your user's "
          "privileges and are not sandboxed, so only install ones you trust.",
          muted);
      if (m.plugins->manager) {
        if (auto p = m.plugins->manager->PluginByID(e.ID)) {
          blank();
          if (p->Manifest.Permissions != e.Permissions)
            add("This version asks for different permissions than the one you have.", error);
          add("It replaces the copy in " + p->Dir + ".", muted);
        }
      }
    }
    hints = {"enter", "confirm", "esc", "cancel"};
  } else {
    const auto rows = catalogRowsList(m);
    // `loaded` separates the first load from a refresh: once a list has arrived, neither a running
    // fetch nor a failed one hides it.
    if (c.loading && !c.loaded) {
      add("Loading the plugin list from GitHub…", muted);
    } else if (!c.err.empty() && !c.loaded) {
      add("Couldn't load the plugin list: " + c.err, error);
      add("Press r to try again.", muted);
    } else if (rows.empty()) {
      add("No plugins are published yet.", muted);
    } else {
      const int n = static_cast<int>(rows.size());
      const int cursor = std::clamp(c.cursor, 0, n - 1);
      const int visible = std::min(n, 9);
      // Keeps the cursor in the middle of at most nine rows, except near the ends. With 20 rows,
      // cursor 10 starts at 6, cursor 1 gives -3 and is raised to 0, and cursor 19 gives 15 and is
      // lowered to 11, showing 11 to 19.
      const int start = std::clamp(cursor - visible / 2, 0, n - visible);
      for (int i = start; i < start + visible; ++i)
        lines.push_back(catalogRowLine(i == cursor, std::max(w - 6, 1), rows[static_cast<size_t>(i)], chrome));
      const auto& sel = rows[static_cast<size_t>(cursor)].entry;
      blank();
      add(sanitizePluginLine(sel.Description), muted);
      if (!sel.Homepage.empty()) add(sel.Homepage, muted);
    }
    // One place for three notes: a running change hides the last message, and a message hides a
    // failed refresh.
    if (!c.busy.empty()) {
      blank();
      add(c.busy, text);
    } else if (!c.message.empty()) {
      blank();
      add(c.message, muted);
    } else if (!c.err.empty() && c.loaded) {
      blank();
      add("Couldn't refresh: " + c.err, error);
    }
    hints = catalogHintPairs(m);
  }
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  return base.Padding(1, 2).Width(w).Render(body) + "\n" + renderSoftHints(w, hints, chrome);
}

}  // namespace lp::ui
