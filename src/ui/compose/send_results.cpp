#include "ui/compose/send_results.h"

#include "ui/compose/dictionary.h"
#include "ui/compose/drafts.h"
#include "ui/compose/outbox.h"
#include "ui/compose/schedule.h"
#include "ui/compose/send.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"

namespace lp::ui {

bool handleSendResult(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<SendQueuedMsg>()) return out = handleSendQueued(m, *r), true;
  if (const auto* r = msg.as<CommitSendMsg>()) return out = commitPendingSend(m, r->ID), true;
  if (const auto* r = msg.as<MessageSentMsg>()) return out = handleOutboxSent(m, *r), true;
  if (const auto* r = msg.as<DraftDeletedMsg>()) {
    out = {};
    if (r->Err) out = m.statusAndClear("draft delete failed: " + r->Err->text(), true);
    return true;
  }
  return false;
}

void installSendOverlays() {
  auto& b = overlayBodies();
  b.outbox = [](const Model& m, int w, int h, const managerChrome& chrome) { return renderOutbox(m, w, h, chrome); };
  b.scheduleCalendar = renderScheduleCalendar;
  b.spellDictionary = renderSpellDictionary;
}

}  // namespace lp::ui
