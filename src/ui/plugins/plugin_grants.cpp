#include "ui/plugins/plugin_grants.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "db/db.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {

// The record: {"version": 2, "plugins": [{"id", "dir", "folder",
// "permissions": [keys]}]}. Older clients kept {id: [keys]}.
constexpr int kRecordVersion = 2;

plugin::Permissions unite(const plugin::Permissions& a, const plugin::Permissions& b) {
  std::vector<std::string> keys = a.Keys();
  for (auto& k : b.Keys()) keys.push_back(std::move(k));
  return plugin::Permissions::FromKeys(keys);
}

plugin::Permissions permissionsOf(const nlohmann::json& keys) {
  std::vector<std::string> names;
  if (keys.is_array()) {
    for (const auto& k : keys) {
      if (k.is_string()) names.push_back(k.get<std::string>());
    }
  }
  return plugin::Permissions::FromKeys(names);
}

std::string textOf(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The record as stored; fails only when the store cannot be read.
Result<PluginGrants> readGrants(db::DB& store, bool* legacy) {
  if (legacy) *legacy = false;
  PluginGrants out;
  LP_ASSIGN(std::string text, store.GetSetting(kPluginGrantsSetting));
  if (text.empty()) return out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  if (auto v = j.find("version"); v != j.end() && v->is_number_integer()) {
    if (v->get<int>() != kRecordVersion) return out;
    auto list = j.find("plugins");
    if (list == j.end() || !list->is_array()) return out;
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      PluginGrant g{textOf(e, "id"), textOf(e, "dir"), textOf(e, "folder"), {}};
      // An acceptance names its plugin in full, or it holds for nothing.
      if (g.ID.empty() || g.Dir.empty() || g.Folder.empty()) continue;
      if (auto p = e.find("permissions"); p != e.end()) g.Accepted = permissionsOf(*p);
      out.push_back(std::move(g));
    }
    return out;
  }
  for (const auto& [id, keys] : j.items()) {
    if (!keys.is_array()) continue;
    out.push_back(PluginGrant{id, "", "", permissionsOf(keys)});
    if (legacy) *legacy = true;
  }
  return out;
}

bool grantFits(const PluginGrant& g, const plugin::Plugin& p, const std::string& folder) {
  return !g.Dir.empty() && !folder.empty() && g.ID == p.Manifest.ID && g.Dir == p.Dir && g.Folder == folder;
}

}  // namespace

plugin::Permissions pluginFreePermissions() {
  plugin::Permissions p;
  p.MessageMetadata = true;
  return p;
}

std::string pluginFolderIdentity(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

PluginGrants loadPluginGrants(db::DB& store, bool* legacy) {
  auto g = readGrants(store, legacy);
  return g ? std::move(*g) : PluginGrants{};
}

Status savePluginGrants(db::DB& store, const PluginGrants& grants) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& g : grants) {
    if (g.ID.empty() || g.Dir.empty() || g.Folder.empty()) continue;
    list.push_back({{"id", g.ID}, {"dir", g.Dir}, {"folder", g.Folder}, {"permissions", g.Accepted.Keys()}});
  }
  nlohmann::json j = {{"version", kRecordVersion}, {"plugins", std::move(list)}};
  return store.SetSetting(kPluginGrantsSetting, j.dump());
}

Status recordPluginGrant(db::DB& store, const plugin::Plugin& p) {
  const std::string folder = pluginFolderIdentity(p.Dir);
  if (folder.empty()) return Fail(fmt::format("can't read the plugin's folder {}", p.Dir));
  LP_ASSIGN(PluginGrants grants, readGrants(store, nullptr));
  // One acceptance per folder: whatever was recorded for it, under this id
  // or another, is replaced.
  std::erase_if(grants, [&](const PluginGrant& g) { return g.Dir.empty() || g.Dir == p.Dir; });
  grants.push_back(PluginGrant{p.Manifest.ID, p.Dir, folder, p.Manifest.Permissions});
  return savePluginGrants(store, grants);
}

std::set<std::string> applyPluginGrants(const std::shared_ptr<db::DB>& store, plugin::Manager& manager) {
  const std::vector<plugin::Plugin> plugins = manager.Plugins();
  std::map<std::string, std::string, std::less<>> folders;  // plugin id -> its folder's identity
  for (const auto& p : plugins) folders[p.Manifest.ID] = pluginFolderIdentity(p.Dir);

  bool legacy = false, readable = false;
  PluginGrants stored;
  if (store) {
    if (auto g = readGrants(*store, &legacy)) {
      stored = std::move(*g);
      readable = true;
    }
  }
  PluginGrants kept;
  std::set<std::string> dropped;
  for (auto& g : stored) {
    if (g.Dir.empty()) {
      // An older client's record names no folder: it holds for the plugin
      // that has the id now only when that asks for no more than it held.
      auto p = std::find_if(plugins.begin(), plugins.end(), [&](const auto& q) { return q.Manifest.ID == g.ID; });
      const std::string folder = p == plugins.end() ? "" : folders[g.ID];
      if (p != plugins.end() && !folder.empty() && p->Manifest.Permissions.Beyond(g.Accepted).empty()) {
        kept.push_back(PluginGrant{g.ID, p->Dir, folder, g.Accepted});
      } else {
        dropped.insert(g.ID);
      }
      continue;
    }
    // The folder is gone or was made anew, or it holds a plugin of another
    // id now: the plugin this was accepted of is no more.
    const bool gone = pluginFolderIdentity(g.Dir) != g.Folder ||
                      std::any_of(plugins.begin(), plugins.end(),
                                  [&](const auto& q) { return q.Dir == g.Dir && q.Manifest.ID != g.ID; });
    if (gone) {
      dropped.insert(g.ID);
    } else {
      kept.push_back(std::move(g));
    }
  }

  std::map<std::string, plugin::Permissions, std::less<>> held;
  std::set<std::string> unaccepted;
  for (const auto& p : plugins) {
    const std::string& folder = folders[p.Manifest.ID];
    auto g = std::find_if(kept.begin(), kept.end(), [&](const auto& r) { return grantFits(r, p, folder); });
    if (g == kept.end()) {
      held[p.Manifest.ID] = pluginFreePermissions();
      unaccepted.insert(p.Manifest.ID);
    } else {
      held[p.Manifest.ID] = unite(pluginFreePermissions(), g->Accepted);
    }
  }
  manager.SetGrants(std::move(held));

  if (readable && (legacy || !dropped.empty())) {
    // A record that cannot be written is made again at the next start; this
    // run holds the plugins to what is kept all the same.
    (void)savePluginGrants(*store, kept);
    // Nor does the choice of the PGP plugin pass to a later one of its id.
    const std::string choice = loadPGPChoice(*store);
    const bool stillThere =
        std::any_of(kept.begin(), kept.end(), [&](const auto& g) { return g.ID == choice; });
    if (!choice.empty() && dropped.contains(choice) && !stillThere) (void)store->SetSetting(kPGPPluginSetting, "");
  }
  return unaccepted;
}

std::vector<std::string> pluginPendingPermissions(const plugin::Plugin& p) {
  if (!p.Granted) return {};
  return p.Manifest.Permissions.Beyond(*p.Granted);
}

std::string loadPGPChoice(db::DB& store) { return store.GetSetting(kPGPPluginSetting).value_or(""); }

bool choosePGPPlugin(Model& m, const std::string& pluginID) {
  // Without a store the choice holds until the client ends.
  if (auto st = m.db ? m.db->SetSetting(kPGPPluginSetting, pluginID) : Status(Ok()); !st) {
    m.setStatus("couldn't record the choice: " + sanitizePluginLine(st.error().text()), true);
    return false;
  }
  m.plugins->pgpChoice = pluginID;
  m.setStatus("plugin " + sanitizePluginLine(pluginID) + " now does PGP for your mail", false);
  return true;
}

bool acceptPluginPermissions(Model& m, const std::string& pluginID) {
  auto& pl = *m.plugins;
  if (!pl.manager) return false;
  auto p = pl.manager->PluginByID(pluginID);
  if (!p) return false;
  if (!m.db) {
    m.setStatus("couldn't record the permissions: the mail store is not open", true);
    return false;
  }
  if (auto st = recordPluginGrant(*m.db, *p); !st) {
    m.setStatus("couldn't record the permissions: " + sanitizePluginLine(st.error().text()), true);
    return false;
  }
  pl.manager->Grant(pluginID, unite(pluginFreePermissions(), p->Manifest.Permissions));
  pl.unaccepted.erase(pluginID);
  // The reader's text says what a PGP plugin would do for the message.
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
  if (m.reader->contentMessageID != 0) m.setViewportForCurrentRow();
  m.setStatus("accepted what plugin " + sanitizePluginLine(pluginID) + " asks for", false);
  return true;
}

}  // namespace lp::ui
