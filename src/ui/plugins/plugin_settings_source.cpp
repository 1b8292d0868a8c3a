/*
 * Serves plugin calls from two places: plain values come from the copy under a shared lock, while
 * secrets are fetched from the current secret store on each request.
 */
#include "ui/plugins/plugin_settings_source.h"

#include <mutex>

#include "ui/plugins/plugin_secrets.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

std::map<std::string, plugin::SettingValue> PluginSettingsSource::StoredSettings(const std::string& plugin_id) {
  std::shared_lock lock(mu_);
  auto it = stored_.find(plugin_id);
  if (it == stored_.end()) return {};
  return it->second;
}

Result<std::optional<std::string>> PluginSettingsSource::Secret(const std::string& plugin_id, const std::string& key) {
  auto [value, found] = pluginSecrets()->Get(plugin_id, key);
  // Not found is a successful result without a value.
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

void PluginSettingsSource::update(const config::Config& cfg) {
  std::map<std::string, std::map<std::string, plugin::SettingValue>> copy;
  for (const auto& [id, p] : cfg.Plugins) {
    if (p.Settings && !p.Settings->empty()) copy[id] = *p.Settings;
  }
  // The new map is built before locking, so readers wait only while it is moved in.
  std::unique_lock lock(mu_);
  stored_ = std::move(copy);
}

}  // namespace lp::ui
