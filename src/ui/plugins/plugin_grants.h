// What the user accepted of each plugin, kept in the mail store where no
// plugin can write: the permissions a plugin had when it first appeared (or
// when the user installed it from the catalog, having seen them), and again
// whenever the user accepts what a changed manifest asks for. A plugin
// whose manifest asks for more is not run until then.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/manager.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// The store's setting that holds the record (JSON: id -> permission keys).
inline constexpr std::string_view kPluginGrantsSetting = "plugin_grants";

using PluginGrants = std::map<std::string, plugin::Permissions, std::less<>>;

// The record as stored (empty when there is none or it cannot be read).
PluginGrants loadPluginGrants(db::DB& store);
Status savePluginGrants(db::DB& store, const PluginGrants& grants);

// Hands the record to a freshly discovered registry, first recording what
// each plugin seen for the first time asks for. Without a store nothing is
// recorded and nothing refused.
void applyPluginGrants(const std::shared_ptr<db::DB>& store, plugin::Manager& manager);

// The labels of what the plugin asks for beyond what the user accepted
// (empty when nothing is pending).
std::vector<std::string> pluginPendingPermissions(const plugin::Plugin& p);

// The store's setting that names the plugin the user chose to do PGP.
inline constexpr std::string_view kPGPPluginSetting = "pgp_plugin";
std::string loadPGPChoice(db::DB& store);
// Makes the plugin the one that does PGP; false (with the status saying
// why) when it cannot be recorded.
bool choosePGPPlugin(Model& m, const std::string& pluginID);

// Accepts what the plugin's manifest asks for now; false (with the status
// saying why) when it cannot be recorded.
bool acceptPluginPermissions(Model& m, const std::string& pluginID);

}  // namespace lp::ui
