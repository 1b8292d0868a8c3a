// The full-screen client's wiring, built once by the entry: every feature
// adds its key handling, drawing and screens here and nowhere else.
#include <stdexcept>

#include "ui/accounts/account_manager.h"
#include "ui/compose/compose_open.h"
#include "ui/compose/send_results.h"
#include "ui/contacts/contact_manager.h"
#include "ui/filters/filter_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/hooks.h"
#include "ui/model/model.h"
#include "ui/model/settings_screen.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_install.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/triage/triage.h"

namespace lp::ui {

void addInputHandlers(ClientWiring& wiring) {
  wiring.key = [](Model& m, const tui::KeyMsg& k) { return handleKey(m, k); };
  wiring.mouse = [](Model& m, const tui::MouseMsg& e) { return handleMouse(m, e); };
  wiring.forward = [](Model& m, const tui::Msg& msg) -> tui::Cmd {
    switch (m.overlay) {
      case Overlay::kAccounts: return handleAccountManager(m, msg);
      case Overlay::kContacts: return handleContactManager(m, msg);
      case Overlay::kSettings: return handleSettings(m, msg);
      case Overlay::kCompose: return handleCompose(m, msg);
      default: return {};
    }
  };
}

void addSettingsRoutes(MsgRoutes& r) {
  // The key test's answer belongs to the open settings screen; one that
  // arrives after the screen closed has no one to tell.
  r.onMsg<AIValidateDoneMsg>(
      [](Model& m, const tui::Msg& msg) { return m.overlay == Overlay::kSettings ? handleSettings(m, msg) : tui::Cmd(); });
}

Result<std::shared_ptr<const ClientWiring>> BuildClientWiring() {
  try {
    auto w = std::make_shared<ClientWiring>();
    addInputHandlers(*w);
    addOverlayRenderer(*w);
    addComposeOverlay(*w);
    addSendOverlays(*w);
    addContactOverlay(*w);
    addTriageOverlays(*w);
    addFilterOverlay(*w);
    addAccountOverlay(*w);
    addFolderOverlays(*w);
    addSettingsScreen(*w);
    addPluginScreens(*w);
    return std::shared_ptr<const ClientWiring>(std::move(w));
  } catch (const std::logic_error& e) {
    return Fail(e.what());
  }
}

}  // namespace lp::ui
