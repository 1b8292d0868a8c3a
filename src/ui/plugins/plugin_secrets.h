// Where plugin secrets live: only in the system keychain, one entry per
// plugin and setting, never in config.toml and never on screen. The
// client uses one process-wide store, replaceable (tests give their own).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/error.h"

namespace lp::ui {

// Where plugin secrets live. Called only off the event loop.
class PluginSecretStore {
 public:
  virtual ~PluginSecretStore() = default;
  // (value, found); found only when the keychain is usable and holds a
  // value of at least 6 bytes.
  virtual std::pair<std::string, bool> Get(const std::string& pluginID, const std::string& key) = 0;
  virtual Status Set(const std::string& pluginID, const std::string& key, const std::string& value) = 0;
  virtual Status Delete(const std::string& pluginID, const std::string& key) = 0;
};

// The system keychain, entry "plugin:<id>:<key>".
class KeyringPluginSecrets : public PluginSecretStore {
 public:
  std::pair<std::string, bool> Get(const std::string& pluginID, const std::string& key) override;
  Status Set(const std::string& pluginID, const std::string& key, const std::string& value) override;
  Status Delete(const std::string& pluginID, const std::string& key) override;
};

// The process-wide store (the keychain unless replaced, as tests do).
std::shared_ptr<PluginSecretStore> pluginSecrets();
void setPluginSecrets(std::shared_ptr<PluginSecretStore> store);

}  // namespace lp::ui
