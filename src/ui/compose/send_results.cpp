/*
 * Connects the result messages of sending and drafting to their handlers, and the panels of these
 * screens to their renderers. A queued send enters through onSendQueued, which may hold it back or
 * protect it before handleSendQueued takes it. The CommitSendMsg that arrives later starts the
 * delivery, and the MessageSentMsg at its end goes to handleOutboxSent.
 */
#include "ui/compose/send_results.h"

#include "tui/runtime/frame_memory.h"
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
#include "ui/model/routes.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"

namespace lp::ui {

// The save check comes first, so a parked send has not been signed or encrypted yet.
tui::Cmd onSendQueued(Model& m, const SendQueuedMsg& r) {
  if (parkSendBehindSave(m, r)) return {};
  if (r.Sign || r.Encrypt) return protectOutgoing(m, r);
  return handleSendQueued(m, r);
}

namespace {

// Success stays silent. On failure the drafts list is loaded again, but only while a drafts
// mailbox is selected; that check also covers the dereference of selectedMailbox().
tui::Cmd onDraftDeleted(Model& m, const DraftDeletedMsg& r) {
  if (!r.Err) return {};
  tui::Cmd out = m.statusAndClear("draft delete failed: " + r.Err->text(), true);
  if (m.selectedDraftsMailbox()) out = tui::Batch(std::move(out), loadDraftsCmd(m, m.selectedMailbox()->ID));
  return out;
}

}  // namespace

void addSendRoutes(MsgRoutes& r) {
  r.on<SendQueuedMsg>(onSendQueued);
  r.on<GrammarCheckedMsg>(handleGrammarChecked);
  r.on<DraftMirroredMsg>(handleDraftMirrored);
  r.on<DraftsChangedMsg>(handleDraftsChanged);
  r.on<DraftSavedMsg>(handleDraftSaved);
  r.on<DraftSaveRetryMsg>(handleDraftSaveRetry);
  r.on<DraftsLoadedMsg>(handleDraftsLoaded);
  // The tick carries only the row id, so the pending send is looked up in the model as it stands
  // when the delay ends.
  r.on<CommitSendMsg>([](Model& m, const CommitSendMsg& c) { return commitPendingSend(m, c.ID); });
  // A send held the message a few times over (a large attachment: tens of
  // megabytes); the heap gives that back once things are quiet.
  r.on<MessageSentMsg>([](Model& m, const MessageSentMsg& sent) {
    return tui::Batch(handleOutboxSent(m, sent), tui::ReleaseFreeMemoryLater());
  });
  r.on<SentCopiesFiledMsg>(handleSentCopiesFiled);
  r.on<DraftDeletedMsg>(onDraftDeleted);
}

void addSendOverlays(ClientWiring& wiring) {
  auto& b = wiring.bodies;
  b.outbox = [](const Model& m, int w, int h, const ManagerChrome& chrome) { return renderOutbox(m, w, h, chrome); };
  b.scheduleCalendar = renderScheduleCalendar;
  b.spellDictionary = renderSpellDictionary;
  b.grammarPreview = renderGrammarPreview;
}

}  // namespace lp::ui
