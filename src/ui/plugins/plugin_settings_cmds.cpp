// The plugin settings screen's background work: secret presence, secret
// save and clear, and the configuration test. Secret values stay inside
// these commands; only presence flags and errors come back.
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_secrets.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

tui::Cmd loadSecretPresenceCmd(std::shared_ptr<const plugin::Manager> registry, const std::string& pluginID) {
  if (!registry) return {};
  auto p = registry->PluginByID(pluginID);
  if (!p) return {};
  std::vector<std::string> keys;
  for (const auto& s : p->Manifest.Settings) {
    if (s.Type == "secret") keys.push_back(s.Key);
  }
  if (keys.empty()) return {};
  // The manifest has already been read, so the command captures just the id and key names and does
  // not need the registry when it runs.
  return [pluginID, keys = std::move(keys)]() -> tui::Msg {
    auto store = pluginSecrets();
    PluginSecretPresenceMsg out;
    out.PluginID = pluginID;
    // Keeps only the found flag; the value Get returns is dropped here and does not enter the
    // message.
    for (const auto& k : keys) out.Set[k] = store->Get(pluginID, k).second;
    return out;
  };
}

// The value is ignored when clearing. The answer names the key and whether it was cleared, which
// is enough for the screen to update its presence flag without reading the store again.
tui::Cmd saveSecretCmd(bool clear, std::string pluginID, std::string key, std::string value) {
  return [clear, pluginID = std::move(pluginID), key = std::move(key), value = std::move(value)]() -> tui::Msg {
    auto store = pluginSecrets();
    Status st = clear ? store->Delete(pluginID, key) : store->Set(pluginID, key, value);
    PluginSecretSavedMsg out;
    out.PluginID = pluginID;
    out.Key = key;
    out.Cleared = clear;
    if (!st) out.Err = st.error();
    return out;
  };
}

tui::Cmd testPluginCmd(std::shared_ptr<const plugin::Manager> registry, Context ctx, std::string pluginID) {
  return [registry = std::move(registry), ctx = std::move(ctx), pluginID = std::move(pluginID)]() -> tui::Msg {
    PluginTestResultMsg out;
    out.PluginID = pluginID;
    // A missing registry is answered with an error rather than an empty command, because the
    // screen has already set its testing flag and needs a PluginTestResultMsg to clear it.
    if (!registry) {
      out.Err = plugin::UnknownPlugin(pluginID);
      return out;
    }
    auto r = registry->Test(ctx, pluginID);
    if (r) out.Response = std::move(*r);
    else out.Err = r.error();
    return out;
  };
}

}  // namespace lp::ui
