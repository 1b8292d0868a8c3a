// The plugin registry inside the client: loading it from the plugins
// directory, replacing it (which ends every call of the old one), and
// closing it at exit.
#include <chrono>

#include "config/config.h"
#include "plugin/manager.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_grants.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_settings_source.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/settings_plugin_pane.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

namespace {
// One limit for both places that close an event manager, replacement and exit.
constexpr auto kEventGrace = std::chrono::seconds(2);
}  // namespace

// A failure still goes through SetPlugins, with no manager, so the old registry is ended and the
// error reaches the plugin list instead of stale plugins staying in place.
void LoadPlugins(Model& m) {
  auto dir = config::PluginDir();
  if (!dir) {
    SetPlugins(m, nullptr, "", dir.error());
    return;
  }
  // Discover hands back a manager beside its status, and both are installed: a failed status does
  // not discard the manager.
  auto [manager, st] = plugin::Discover(*dir);
  SetPlugins(m, std::move(manager), *dir, st ? std::nullopt : std::optional<Error>(st.error()));
}

// The cancel comes before Close so that work bound to the old context is told to stop before the
// wait for the event manager begins. `old` refers to the very state that is overwritten below, so
// whatever carries over has to be moved out of it first.
void SetPlugins(Model& m, std::shared_ptr<plugin::Manager> manager, std::string dir, std::optional<Error> err) {
  PluginUI& old = m.plugins;
  if (old.cancel) old.cancel();
  if (old.events) (void)old.events->Close(kEventGrace);

  PluginUI fresh;
  // Grants are applied while `manager` still holds the registry; a few lines down it is moved
  // away.
  if (manager) fresh.unaccepted = applyPluginGrants(m.db, *manager);
  auto [ctx, cancel] = Context::Background().WithCancel();
  fresh.manager = std::move(manager);
  fresh.dir = std::move(dir);
  fresh.discoveryErr = std::move(err);
  fresh.ctx = std::move(ctx);
  fresh.cancel = std::move(cancel);
  fresh.settingsSrc = std::make_shared<PluginSettingsSource>();
  if (m.db) fresh.pgpChoice = loadPGPChoice(*m.db);
  fresh.annotations = std::move(old.annotations);
  fresh.overrides = std::move(old.overrides);
  fresh.counts = std::move(old.counts);
  fresh.countsLoaded = old.countsLoaded;
  m.plugins = std::move(fresh);

  // The settings source is filled from the config before the manager gets it and before the events
  // start, so neither begins with an empty source.
  m.plugins->settingsSrc->update(m.cfg);
  if (m.plugins->manager) m.plugins->manager->Settings = m.plugins->settingsSrc;
  startPluginEvents(m);
}

void closePlugins(Model& m) {
  if (m.plugins->cancel) m.plugins->cancel();
  if (m.plugins->events) (void)m.plugins->events->Close(kEventGrace);
}

// A directory error counts even when there is no manager, which is the state LoadPlugins leaves
// when the directory cannot be determined.
bool pluginsVisible(const Model& m) {
  const auto& pl = *m.plugins;
  if (pl.discoveryErr) return true;
  if (!pl.manager) return false;
  return !pl.manager->Plugins().empty() || !pl.manager->Errors().empty();
}

void addPluginScreens(ClientWiring& wiring) {
  wiring.bodies.pluginOverlay = [](const Model& m) { return renderPluginOverlay(m); };
  addPluginCatalog(wiring);
  addSettingsPluginPane(wiring);
}

// The model's plugin services, as the loop reaches them.
void Services::closePlugins(Model& m) { ui::closePlugins(m); }
void Services::refreshPluginEventStatus(Model& m) { ui::refreshPluginEventStatus(m); }
tui::Cmd Services::loadPluginAnnotationCountsCmd(const Model& m) { return ui::loadPluginAnnotationCountsCmd(m.db); }

}  // namespace lp::ui
