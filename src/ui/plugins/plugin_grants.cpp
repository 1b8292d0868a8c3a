#include "ui/plugins/plugin_grants.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "db/db.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"

namespace lp::ui {

PluginGrants loadPluginGrants(db::DB& store) {
  PluginGrants out;
  auto text = store.GetSetting(kPluginGrantsSetting);
  if (!text || text->empty()) return out;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [id, keys] : j.items()) {
    std::vector<std::string> names;
    if (keys.is_array()) {
      for (const auto& k : keys) {
        if (k.is_string()) names.push_back(k.get<std::string>());
      }
    }
    out[id] = plugin::Permissions::FromKeys(names);
  }
  return out;
}

Status savePluginGrants(db::DB& store, const PluginGrants& grants) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, p] : grants) j[id] = p.Keys();
  return store.SetSetting(kPluginGrantsSetting, j.dump());
}

void applyPluginGrants(const std::shared_ptr<db::DB>& store, plugin::Manager& manager) {
  if (!store) return;
  PluginGrants grants = loadPluginGrants(*store);
  bool added = false;
  for (const auto& p : manager.Plugins()) {
    if (grants.contains(p.Manifest.ID)) continue;
    grants[p.Manifest.ID] = p.Manifest.Permissions;
    added = true;
  }
  // A record that cannot be written still holds for this run.
  if (added) (void)savePluginGrants(*store, grants);
  manager.SetGrants(std::move(grants));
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
  if (!pl.manager || !m.db) return false;
  auto p = pl.manager->PluginByID(pluginID);
  if (!p) return false;
  PluginGrants grants = loadPluginGrants(*m.db);
  grants[pluginID] = p->Manifest.Permissions;
  if (auto st = savePluginGrants(*m.db, grants); !st) {
    m.setStatus("couldn't record the permissions: " + sanitizePluginLine(st.error().text()), true);
    return false;
  }
  pl.manager->Grant(pluginID, p->Manifest.Permissions);
  m.setStatus("accepted what plugin " + sanitizePluginLine(pluginID) + " asks for", false);
  return true;
}

}  // namespace lp::ui
