#include "ui/compose/send_results.h"

#include "ui/compose/dictionary.h"
#include "ui/compose/draft_mirror.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/drafts.h"
#include "ui/compose/grammar.h"
#include "ui/compose/outbox.h"
#include "ui/compose/pgp_compose.h"
#include "ui/compose/schedule.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"

namespace lp::ui {

bool handleSendResult(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<SendQueuedMsg>()) {
    out = {};
    if (parkSendBehindSave(m, *r)) return true;
    if (r->Sign || r->Encrypt) {
      out = protectOutgoing(m, *r);
      return true;
    }
    out = handleSendQueued(m, *r);
    return true;
  }
  if (const auto* r = msg.as<GrammarCheckedMsg>()) return out = handleGrammarChecked(m, *r), true;
  if (const auto* r = msg.as<DraftMirroredMsg>()) return out = handleDraftMirrored(m, *r), true;
  if (const auto* r = msg.as<DraftsChangedMsg>()) return out = handleDraftsChanged(m, *r), true;
  if (const auto* r = msg.as<DraftSavedMsg>()) return out = handleDraftSaved(m, *r), true;
  if (const auto* r = msg.as<DraftsLoadedMsg>()) return out = handleDraftsLoaded(m, *r), true;
  if (const auto* r = msg.as<CommitSendMsg>()) return out = commitPendingSend(m, r->ID), true;
  if (const auto* r = msg.as<MessageSentMsg>()) return out = handleOutboxSent(m, *r), true;
  if (const auto* r = msg.as<DraftDeletedMsg>()) {
    out = {};
    if (!r->Err) return true;
    out = m.statusAndClear("draft delete failed: " + r->Err->text(), true);
    if (m.selectedDraftsMailbox()) out = tui::Batch(std::move(out), loadDraftsCmd(m, m.selectedMailbox()->ID));
    return true;
  }
  return false;
}

void installSendOverlays() {
  auto& b = overlayBodies();
  b.outbox = [](const Model& m, int w, int h, const ManagerChrome& chrome) { return renderOutbox(m, w, h, chrome); };
  b.scheduleCalendar = renderScheduleCalendar;
  b.spellDictionary = renderSpellDictionary;
  b.grammarPreview = renderGrammarPreview;
}

}  // namespace lp::ui
