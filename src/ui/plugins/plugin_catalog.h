// The catalog browser (overlay 38, "available plugins"): the plugins the
// catalog publishes, whether each is installed, updatable and built for
// this platform, and the install, update or removal of the selected one
// after a confirmation page. Fetch and change run in the background; keys
// are ignored while a change runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugincatalog/catalog.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlay_ids.h"

namespace lp::plugin {
class Manager;
}

namespace lp::ui {

struct Model;
struct ClientWiring;

enum CatalogAction : int { catalogInstall = 0, catalogUpdate = 1, catalogRemove = 2 };
// "install", "update", "remove".
std::string catalogActionWord(CatalogAction a);
std::optional<CatalogAction> catalogActionFromWord(const std::string& word);

struct CatalogConfirm {
  CatalogAction action = catalogInstall;
  plugincatalog::Entry entry;
};

// The `catalog` field of the model.
struct CatalogUI {
  plugincatalog::Client client;
  std::vector<plugincatalog::Entry> entries;  // the last fetch, in the catalog's order
  bool loading = false;  // a fetch runs
  bool loaded = false;   // a fetch has succeeded once
  std::string err;       // the last fetch error as one line
  int cursor = 0;
  std::optional<CatalogConfirm> confirm;  // the confirmation page
  std::string busy;     // the running change; keys are ignored while set
  std::string message;  // the last outcome or refusal
  Overlay origin = Overlay::kPlugins;  // where Esc returns
};

// One row of the browser, derived from an entry and the registry.
struct CatalogRow {
  plugincatalog::Entry entry;
  bool installed = false;
  std::string installedVer, installedDir;
  bool updateOffered = false;
};

std::vector<CatalogRow> catalogRows(const std::vector<plugincatalog::Entry>& entries, const plugin::Manager* registry);

// "Install %s %s?", "Update %s to %s?", "Remove %s?".
std::string catalogConfirmTitle(CatalogAction a, const plugincatalog::Entry& e);

// The catalog download (30 s, not under the plugin context): CatalogLoadedMsg.
tui::Cmd fetchCatalogCmd(plugincatalog::Client client);
// An install or update (300 s) through the checked installer, or a
// removal of the installed directory: CatalogChangedMsg.
tui::Cmd catalogChangeCmd(plugincatalog::Entry entry, CatalogAction action, std::string installedDir,
                          std::string pluginsDir, plugincatalog::Client client);

// ---- In the model (`catalog`) ----

std::vector<CatalogRow> catalogRowsList(const Model& m);
// Sets the overlay renderer's body of the browser.
void addPluginCatalog(ClientWiring& wiring);
// Opens the browser over `origin` (where Esc returns) and refreshes it.
tui::Cmd openCatalogBrowser(Model& m, Overlay origin);
tui::Cmd handleCatalogKey(Model& m, const tui::KeyMsg& k);
// Starts the confirmed change, unless a plugin run is active or the
// plugins directory is unknown.
tui::Cmd runCatalogChange(Model& m, CatalogConfirm confirm);
std::vector<std::string> catalogHintPairs(const Model& m);
std::string catalogRowLine(bool selected, int width, const CatalogRow& row, const ManagerChrome& chrome);
// The body and hint footer at width w (framed by the overlay renderer).
std::string renderPluginCatalog(const Model& m, int w, const ManagerChrome& chrome);

}  // namespace lp::ui
