// What the user accepted of each plugin, kept in the mail store where no
// plugin can write. A plugin may always be run on a message's metadata;
// anything beyond that it asks for only once the user accepted it in the
// plugin list (or installed it from the catalog, having seen the list of
// permissions the download had to match). A plugin whose manifest asks for
// more than was accepted is not run until the user accepts again.
//
// An acceptance belongs to one plugin: its id in its folder, the folder as
// it was then (a folder made anew, or a plugin given another id, is a new
// plugin). It goes when the plugin goes: a folder that is gone, made anew or
// holding a plugin of another id drops the records made for it, so a later
// plugin reusing the id inherits nothing.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/manager.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// The store's setting that holds the record.
inline constexpr std::string_view kPluginGrantsSetting = "plugin_grants";

// One acceptance. Dir is the plugin's absolute folder and Folder that
// folder's identity when the user accepted (device and inode).
struct PluginGrant {
  std::string ID;
  std::string Dir;
  std::string Folder;
  plugin::Permissions Accepted;
};
using PluginGrants = std::vector<PluginGrant>;

// What every plugin may have without the user's word: message metadata.
plugin::Permissions pluginFreePermissions();

// The record as stored (empty when there is none or it cannot be read).
// A record of an older client (plugin id -> permission keys, with no
// folder) comes back with empty Dir and Folder, and `legacy` set.
PluginGrants loadPluginGrants(db::DB& store, bool* legacy = nullptr);
Status savePluginGrants(db::DB& store, const PluginGrants& grants);

// The identity of a plugin folder ("" when it cannot be read).
std::string pluginFolderIdentity(const std::string& dir);

// Records that the user accepted what the plugin asks for now, replacing
// what was recorded for it or for its folder.
Status recordPluginGrant(db::DB& store, const plugin::Plugin& p);

// Hands the record to a freshly discovered registry: each plugin is held
// to what was accepted of it in its folder (message metadata when nothing
// was). Records of plugins that are gone are dropped, and an older client's
// record is kept only for a plugin that asks for no more than it held.
// Without a store nothing can be accepted, and every plugin is held to
// message metadata. Gives the ids of the plugins nothing was accepted of.
std::set<std::string> applyPluginGrants(const std::shared_ptr<db::DB>& store, plugin::Manager& manager);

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
