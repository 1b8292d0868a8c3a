// Plugin secrets in the keychain.
#include <mutex>

#include "config/keychain.h"
#include "ui/plugins/plugin_secrets.h"

namespace lp::ui {

std::pair<std::string, bool> keyringPluginSecrets::Get(const std::string& pluginID, const std::string& key) {
  return config::GetPluginSecret(pluginID, key);
}

Status keyringPluginSecrets::Set(const std::string& pluginID, const std::string& key, const std::string& value) {
  return config::StorePluginSecret(pluginID, key, value);
}

Status keyringPluginSecrets::Delete(const std::string& pluginID, const std::string& key) {
  return config::DeletePluginSecret(pluginID, key);
}

namespace {
std::mutex secretsMu;  // guards secretsStore
std::shared_ptr<pluginSecretStore>& secretsStore() {
  static std::shared_ptr<pluginSecretStore> s = std::make_shared<keyringPluginSecrets>();
  return s;
}
}  // namespace

std::shared_ptr<pluginSecretStore> pluginSecrets() {
  std::lock_guard lock(secretsMu);
  return secretsStore();
}

void setPluginSecrets(std::shared_ptr<pluginSecretStore> store) {
  std::lock_guard lock(secretsMu);
  secretsStore() = store ? std::move(store) : std::make_shared<keyringPluginSecrets>();
}

}  // namespace lp::ui
