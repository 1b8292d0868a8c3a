// The account manager inside the client: opening it, handing it messages,
// closing it with the accounts reloaded, and drawing it in its panel.
#include "ui/accounts/account_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/sync/list_loads.h"

namespace lp::ui {

tui::Cmd openAccountManager(Model& m) {
  m.overlay = Overlay::kAccounts;
  m.accountManager = m.newAccountManager();
  return {};
}

tui::Cmd handleAccountManager(Model& m, const tui::Msg& msg) {
  AccountManager::UpdateResult r = m.accountManager->Update(msg, m.keys);
  m.accountManager = std::move(r.manager);
  if (r.closed) {
    m.overlay = Overlay::kNone;
    return reloadAccountsCmd(m);
  }
  return std::move(r.cmd);
}

void addAccountOverlay(ClientWiring& wiring) {
  wiring.bodies.accountManager = [](const Model& m, int w, int h, const Styles& styles) {
    return m.accountManager->View(w, h, styles);
  };
}

}  // namespace lp::ui
