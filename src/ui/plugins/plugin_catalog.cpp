// The catalog browser: rows, confirmation texts and the background work.
#include "ui/plugins/plugin_catalog.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "plugin/manager.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/sanitize.h"
#include "update/update.h"

namespace lp::ui {

namespace {
constexpr auto kCatalogFetchLimit = std::chrono::seconds(30);
constexpr auto kCatalogInstallLimit = std::chrono::seconds(300);
}  // namespace

std::string catalogActionWord(catalogAction a) {
  switch (a) {
    case catalogUpdate: return "update";
    case catalogRemove: return "remove";
    case catalogInstall: break;
  }
  return "install";
}

std::optional<catalogAction> catalogActionFromWord(const std::string& word) {
  for (catalogAction a : {catalogInstall, catalogUpdate, catalogRemove})
    if (catalogActionWord(a) == word) return a;
  return std::nullopt;
}

std::vector<catalogRow> catalogRows(const std::vector<plugincatalog::Entry>& entries, const plugin::Manager* registry) {
  std::vector<catalogRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    catalogRow r;
    r.entry = e;
    if (registry) {
      if (auto p = registry->PluginByID(e.ID)) {
        r.installed = true;
        r.installedVer = p->Manifest.Version;
        r.installedDir = p->Dir;
        r.updateOffered = e.Available() && update::IsNewerVersion(e.Version, r.installedVer);
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string catalogConfirmTitle(catalogAction a, const plugincatalog::Entry& e) {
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
    auto cat = client.Fetch(Context::Background().WithTimeout(kCatalogFetchLimit));
    if (cat) {
      out.Entries = std::move(cat->Plugins);
    } else {
      out.Err = cat.error();
    }
    return out;
  };
}

tui::Cmd catalogChangeCmd(plugincatalog::Entry entry, catalogAction action, std::string installedDir,
                          std::string pluginsDir, plugincatalog::Client client) {
  return [entry = std::move(entry), action, installedDir = std::move(installedDir), pluginsDir = std::move(pluginsDir),
          client = std::move(client)]() -> tui::Msg {
    CatalogChangedMsg out;
    out.ID = entry.ID;
    out.Name = entry.Name;
    out.Action = catalogActionWord(action);
    if (action == catalogRemove) {
      if (auto st = plugincatalog::Remove(installedDir, pluginsDir); !st) out.Err = st.error();
      return out;
    }
    auto ctx = Context::Background().WithTimeout(kCatalogInstallLimit);
    if (auto p = client.Install(ctx, entry, pluginsDir, installedDir); !p) out.Err = p.error();
    return out;
  };
}

tui::Cmd handleCatalogLoaded(Model& m, const std::vector<plugincatalog::Entry>& entries,
                             const std::optional<Error>& err) {
  auto& c = m.catalog;
  c.loading = false;
  if (err) {
    c.err = sanitizePluginLine(err->text());
    return {};
  }
  c.loaded = true;
  c.err.clear();
  c.entries = entries;
  c.cursor = std::clamp(c.cursor, 0, std::max(static_cast<int>(c.entries.size()) - 1, 0));
  return {};
}

}  // namespace lp::ui
