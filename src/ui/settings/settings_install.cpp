// The settings screen's part of the client's wiring: its message handler,
// write-back and construction, and its drawing among the overlay bodies.
#include "ui/settings/settings_install.h"

#include "ui/model/model.h"
#include "ui/model/settings_screen.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/settings_tables.h"
#include "ui/settings/settings_update.h"
#include "ui/settings/settings_view.h"

namespace lp::ui {

void addSettingsScreen(ClientWiring& wiring) {
  buildSettingsTables();
  SettingsScreenFns f;
  f.update = [](Settings& s, const tui::Msg& msg, const KeyMap& keys) { return Update(s, msg, keys); };
  f.applyTo = [](const Settings& s, config::Config cfg) { return ApplyTo(s, std::move(cfg)); };
  f.make = [](const config::Config& cfg, const SettingsUpdateSnapshot& u) { return newSettings(cfg, u); };
  f.setActiveSection = [](Settings& s, SettingsSection section) { setActiveSection(s, section); };
  f.setFocusedPane = [](Settings& s, int pane) { setFocusedPane(s, pane); };
  f.setFocusedField = [](Settings& s, SettingsField field) { setFocusedField(s, field); };
  f.ensureSectionFieldVisible = [](Settings& s, SettingsSection section) { ensureSectionFieldVisible(s, section); };
  f.supportPulse = [](const Settings& s) { return supportPulseCmd(s); };
  wiring.settingsScreen = std::make_shared<const SettingsScreenFns>(completeSettingsScreen(std::move(f)));
  wiring.bodies.settings = [](const Model& m, int w, int h, const OverlayBodyFunctions::Detail& detail,
                                const ManagerChrome& chrome) {
    // The drawing records its layout (body height, changelog page and
    // scroll) in the record the key handler keeps; the loop owns the
    // model, so the record drawn is a mutable one.
    return viewWithDetail(const_cast<Model&>(m).settings, w, h, detail, chrome);
  };
}

}  // namespace lp::ui
