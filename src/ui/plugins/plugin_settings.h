// The plugin settings screen: one plugin's declared settings (switches,
// choices and keychain secrets), its automatic processing of new mail and
// its configuration test. It shows as overlay 28 (opened from the plugin
// list) or inside the Settings screen's PLUGINS pane; both share the state
// `settings` of the model's `plugins`, the rows, the keys and the lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "plugin/manager.h"
#include "plugin/manifest.h"
#include "plugin/protocol.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

enum SettingsRowKind : int { settingsRowAuto = 0, settingsRowSetting = 1, settingsRowTest = 2 };

// One row of the screen; `spec` is set for settingsRowSetting only.
struct SettingsRow {
  SettingsRowKind kind = settingsRowAuto;
  plugin::SettingSpec spec;
};

// ---- Commands (off the loop; values never leave them) ----

// Asks the secret store whether each secret setting of the plugin holds a
// value; none when the plugin is unknown or declares no secret. Answers
// PluginSecretPresenceMsg.
tui::Cmd loadSecretPresenceCmd(std::shared_ptr<const plugin::Manager> registry, const std::string& pluginID);
// Stores (clear false) or clears (clear true) one secret. Answers
// PluginSecretSavedMsg.
tui::Cmd saveSecretCmd(bool clear, std::string pluginID, std::string key, std::string value);
// Runs the plugin's configuration test under ctx. Answers PluginTestResultMsg.
tui::Cmd testPluginCmd(std::shared_ptr<const plugin::Manager> registry, Context ctx, std::string pluginID);

// The reply's "message" text as one safe line of at most 160 cells, or
// "test completed".
std::string pluginTestSummary(const plugin::Response& reply);

// ---- The screen ----

// Automatic row (event-capable plugin and an event manager), one row per
// declared setting, the test row ("plugin.test"); empty for an unknown
// plugin.
std::vector<SettingsRow> pluginSettingsRows(const Model& m, const std::string& pluginID);
bool hasPluginSettingsPage(const Model& m, const std::string& pluginID);
// Opens the screen for the plugin (nothing for one without rows).
tui::Cmd openPluginSettings(Model& m, const std::string& pluginID);
tui::Cmd handlePluginSettingsKey(Model& m, const tui::KeyMsg& key);
// PluginSecretPresenceMsg, PluginSecretSavedMsg and PluginTestResultMsg.
tui::Cmd handlePluginSettingsMsg(Model& m, const tui::Msg& msg);

// The effective value of a declared setting from the configuration.
std::optional<plugin::SettingValue> pluginSettingValue(const Model& m, const std::string& pluginID,
                                                       const plugin::SettingSpec& spec);
// Stores a value in the configuration and saves it; on failure the
// configuration is restored and the save's error status stays.
void savePluginSetting(Model& m, const std::string& pluginID, const std::string& key, plugin::SettingValue value);

// (label, value) of a row.
std::pair<std::string, std::string> settingsRowText(const Model& m, const std::string& pluginID,
                                                    const SettingsRow& row);

struct PluginSettingsBody {
  std::vector<std::string> lines;
  std::vector<std::string> hints;  // key, label, key, label ...
  int cursorLine = 0;
};
// The screen's body at a content width.
PluginSettingsBody pluginSettingsContent(const Model& m, const ManagerChrome& chrome, int width);
// Overlay 28, framed.
std::string renderPluginSettings(const Model& m);

}  // namespace lp::ui
