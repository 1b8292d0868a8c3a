// The settings screen (overlay 7) as the client's model sees it: the
// screen's own step, its write-back into the configuration, a new screen,
// and the update snapshot it shows. The screen adds its functions to the
// client's wiring (ClientWiring::settingsScreen); a model whose wiring has
// none gets steps that change nothing, and the screen cannot be opened.
//
//   SettingsStep step = settingsScreen(m).update(m.settings, msg, m.keys);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "tui/runtime/msg.h"
#include "ui/model/keymap.h"
#include "ui/model/records.h"
#include "ui/panels/state_names.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

struct Model;

// The answer of the AI provider key test the screen started.
struct AIValidateDoneMsg {
  std::optional<Error> Err;
};

// What one message did on the screen: its command and whether the user
// left it (Settings::shouldSave tells whether with save).
struct SettingsStep {
  tui::Cmd cmd;
  bool done = false;
};

struct SettingsScreenFns {
  // Handles one message; also records an AIValidateDoneMsg's outcome.
  std::function<SettingsStep(Settings&, const tui::Msg&, const KeyMap&)> update;
  // The configuration with every edited setting written back.
  std::function<config::Config(const Settings&, config::Config)> applyTo;
  // A new screen on its first section, every field from the configuration.
  std::function<Settings(const config::Config&, const SettingsUpdateSnapshot&)> make;
  // Shows a section and restores its remembered field; focuses a pane
  // (0 section list, 1 section body); focuses a field of the section.
  std::function<void(Settings&, SettingsSection)> setActiveSection;
  std::function<void(Settings&, int)> setFocusedPane;
  std::function<void(Settings&, SettingsField)> setFocusedField;
  // Keeps a section's remembered field among the rows it shows now.
  std::function<void(Settings&, SettingsSection)> ensureSectionFieldVisible;
  // The SUPPORT section's next animation tick, or none.
  std::function<tui::Cmd(const Settings&)> supportPulse;
};

// fns with each function it lacks taken from the screen-less defaults.
SettingsScreenFns completeSettingsScreen(SettingsScreenFns fns);
// The model's settings screen, or the screen-less defaults.
const SettingsScreenFns& settingsScreen(const Model& m);

// The settings screen's request codes (Settings::action).
enum class SettingsRequest : int {
  kNone = 0,
  kCheckUpdates = 1,
  kInstallUpdate = 2,
  kIgnoreUpdate = 3,
  kRestartIntoUpdate = 4,
  kOpenRepository = 5,
  kOpenIssues = 6,
  kShowLog = 7,
  kOpenDictionary = 8,
  kCopyManualCommand = 9,
  kEditTagColors = 10,
  kEditTagNames = 11,
  kOpenSupportLink = 12,
  kCopySupportLink = 13,
};

inline constexpr const char* kRepositoryURL = "https://github.com/larkpost/larkpost";
inline constexpr const char* kIssuesURL = "https://github.com/larkpost/larkpost/issues";

struct SupportLink {
  std::string label, description, address, icon;
};
// The support links the SUPPORT section lists.
const std::vector<SupportLink>& supportLinks();

// The update status for the screen's UPDATES section.
SettingsUpdateSnapshot settingsUpdateState(const Model& m);
// Copies it into the settings record (the UPDATES rows follow it).
void syncSettingsUpdateState(Model& m);

}  // namespace lp::ui
