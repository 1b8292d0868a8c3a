// The registry's view of the plugin settings: a copy of the stored plain
// values of the configuration's [plugins] table, read by plugin calls from
// any task, and the plugin secrets from the keychain. One source belongs to
// one registry (SetPlugins makes a fresh one); update refreshes its copy
// when the configuration changes.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config/config.h"
#include "plugin/manager.h"

namespace lp::ui {

class PluginSettingsSource : public plugin::SettingsSource {
 public:
  // A copy of the plugin's stored values (empty when it has none).
  std::map<std::string, plugin::SettingValue> StoredSettings(const std::string& plugin_id) override;
  // The secret store's value (pluginSecrets()) for the plugin's secret
  // setting; never an error.
  Result<std::optional<std::string>> Secret(const std::string& plugin_id, const std::string& key) override;
  // Replaces the copy with the configuration's stored values.
  void update(const config::Config& cfg);

 private:
  std::shared_mutex mu_;  // guards stored_
  std::map<std::string, std::map<std::string, plugin::SettingValue>> stored_;
};

}  // namespace lp::ui
