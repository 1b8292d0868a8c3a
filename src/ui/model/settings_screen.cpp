/*
 * Gives the model a settings screen it can call without first testing what is there. The functions
 * come from the wiring; where the wiring has no screen, settingsScreen hands out a default set,
 * and completeSettingsScreen fills single gaps from the same set. The second half gathers the
 * model's self-update fields into one snapshot and stores it in the settings record, then lets the
 * screen adjust its remembered field.
 */
#include "ui/model/settings_screen.h"

#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui {

namespace {

// Every slot is filled because calling an empty std::function throws std::bad_function_call.
// update reports done as false, applyTo returns the configuration as it came, and make fills in
// just the theme index and the update snapshot.
SettingsScreenFns placeholderScreen() {
  SettingsScreenFns f;
  f.update = [](Settings&, const tui::Msg&, const KeyMap&) { return SettingsStep{}; };
  f.applyTo = [](const Settings&, config::Config cfg) { return cfg; };
  f.make = [](const config::Config& cfg, const SettingsUpdateSnapshot& u) {
    Settings s;
    s.themeIdx = ThemeByName(cfg.Theme).second;
    s.update = u;
    return s;
  };
  f.setActiveSection = [](Settings& s, SettingsSection section) { s.activeSection = section; };
  f.setFocusedPane = [](Settings& s, int pane) { s.focusedPane = pane; };
  f.setFocusedField = [](Settings& s, SettingsField field) { s.focusedField = field; };
  f.ensureSectionFieldVisible = [](Settings&, SettingsSection) {};
  f.supportPulse = [](const Settings&) { return tui::Cmd(); };
  return f;
}

}  // namespace

SettingsScreenFns completeSettingsScreen(SettingsScreenFns fns) {
  auto fallback = placeholderScreen();
  if (!fns.update) fns.update = fallback.update;
  if (!fns.applyTo) fns.applyTo = fallback.applyTo;
  if (!fns.make) fns.make = fallback.make;
  if (!fns.setActiveSection) fns.setActiveSection = fallback.setActiveSection;
  if (!fns.setFocusedPane) fns.setFocusedPane = fallback.setFocusedPane;
  if (!fns.setFocusedField) fns.setFocusedField = fallback.setFocusedField;
  if (!fns.ensureSectionFieldVisible) fns.ensureSectionFieldVisible = fallback.ensureSectionFieldVisible;
  if (!fns.supportPulse) fns.supportPulse = fallback.supportPulse;
  return fns;
}

const SettingsScreenFns& settingsScreen(const Model& m) {
  // The result is a reference, so the defaults must outlive the call; the static is built on first
  // use and then shared.
  static const SettingsScreenFns none = placeholderScreen();
  const auto& screen = m.wiring->settingsScreen;
  return screen ? *screen : none;
}

const std::vector<SupportLink>& supportLinks() {
  static const std::vector<SupportLink> links{
      {"GitHub Sponsors", "One-time or monthly support", "https://github.com/sponsors/larkpost", "☕"},
  };
  return links;
}

SettingsUpdateSnapshot settingsUpdateState(const Model& m) {
  SettingsUpdateSnapshot s;
  s.state = m.selfUpdate->updateState;
  s.currentVersion = m.currentVersion;
  const auto& u = *m.selfUpdate;
  s.latestVersion = u.updateInfo.Version;
  s.latestIsFresh = u.updateInfoFresh;
  s.publishedAt = u.updateInfo.PublishedAt;
  s.summary = u.updateInfo.Summary;
  // Zero and negative stored times all become 0, so a reader has one value to test for.
  s.lastChecked = m.cfg.Updates.LastCheckedUnix < 1 ? 0 : m.cfg.Updates.LastCheckedUnix;
  s.err = u.updateErr;
  s.dismissed = u.updateDismissed;
  if (manualUpdateRequired(m)) s.manualCommand = updateManualCommand(m);
  s.restartable = u.updateInstall.Restartable && !u.updateInstall.ExecutablePath.empty();
  s.installedVersion = u.updateInstall.Version;
  return s;
}

void syncSettingsUpdateState(Model& m) {
  m.settings->update = settingsUpdateState(m);
  // Runs after the snapshot is stored, because the rows it checks against depend on the new update
  // state.
  settingsScreen(m).ensureSectionFieldVisible(m.settings, SettingsSection::kUpdates);
}

}  // namespace lp::ui
