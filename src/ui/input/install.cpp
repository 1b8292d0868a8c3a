#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/hooks.h"
#include "ui/model/model.h"

namespace lp::ui {

void installInputHandlers() {
  setKeyHandler([](Model& m, const tui::KeyMsg& k) { return handleKey(m, k); });
  setMouseHandler([](Model& m, const tui::MouseMsg& e) { return handleMouse(m, e); });
  setScreenForwarder([](Model& m, const tui::Msg& msg) -> tui::Cmd {
    switch (m.overlay) {
      case overlayAccounts: return handleAccountManager(m, msg);
      case overlayContacts: return handleContactManager(m, msg);
      case overlaySettings: return handleSettings(m, msg);
      case overlayCompose: return handleCompose(m, msg);
      default: return {};
    }
  });
}

}  // namespace lp::ui
