// The contact manager inside the client: opening it, and acting on what it
// answers (a new message to the chosen contacts, or closing with the
// address book reloaded for completion).
#include "base/strings.h"
#include "ui/compose/compose_model.h"
#include "ui/contacts/contact_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/sync/list_loads.h"

namespace lp::ui {

tui::Cmd openContactManager(Model& m) {
  m.overlay = Overlay::kContacts;
  m.contactManager = NewContactManager(m.db);
  return {};
}

tui::Cmd handleContactManager(Model& m, const tui::Msg& msg) {
  ContactUpdate r = Update(msg, std::move(m.contactManager), m.keys);
  m.contactManager = std::move(r.manager);
  if (!m.contactManager->composeTo.empty()) {
    std::string to = Join(m.contactManager->composeTo, ", ");
    m.contactManager->composeTo.clear();
    m.contactManager->marked.clear();
    (void)openCompose(m, "compose", nullptr);
    m.compose->toInput.SetValue(to);
    return {};
  }
  if (r.closed) {
    m.overlay = Overlay::kNone;
    return loadAddressBookCmd(m.db);
  }
  return std::move(r.cmd);
}

}  // namespace lp::ui
