// Plugin secrets in the keychain.
#include <mutex>

#include "config/keychain.h"
#include "ui/plugins/plugin_secrets.h"

namespace lp::ui {

std::pair<std::string, bool> KeyringPluginSecrets::Get(const std::string& pluginID, const std::string& key) {
  return config::GetPluginSecret(pluginID, key);
}

Status KeyringPluginSecrets::Set(const std::string& pluginID, const std::string& key, const std::string& value) {
  return config::StorePluginSecret(pluginID, key, value);
}

Status KeyringPluginSecrets::Delete(const std::string& pluginID, const std::string& key) {
  return config::DeletePluginSecret(pluginID, key);
}

namespace {
std::mutex secretsMu;  // guards secretsStore
// Hands out a reference to the one shared pointer, built as a keychain store on first use; callers
// hold secretsMu for as long as they read or assign it.
std::shared_ptr<PluginSecretStore>& secretsStore() {
  static std::shared_ptr<PluginSecretStore> s = std::make_shared<KeyringPluginSecrets>();
  return s;
}
}  // namespace

// Returns its own shared pointer, so a caller's store stays alive even if setPluginSecrets swaps
// it during a call.
std::shared_ptr<PluginSecretStore> pluginSecrets() {
  std::lock_guard lock(secretsMu);
  return secretsStore();
}

// A null store puts the keychain store back, so pluginSecrets does not return null.
void setPluginSecrets(std::shared_ptr<PluginSecretStore> store) {
  std::lock_guard lock(secretsMu);
  secretsStore() = store ? std::move(store) : std::make_shared<KeyringPluginSecrets>();
}

}  // namespace lp::ui
