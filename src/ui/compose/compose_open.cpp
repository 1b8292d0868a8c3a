// Compose inside the client: opening it from the main screen, the screen
// forwarder's call into its Update, the overlay body, and the draft saved
// when the program ends with compose open.
#include "ui/compose/compose_open.h"

#include "db/db.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_view.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/pgp_compose.h"
#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

std::vector<std::string> bookOf(const Model& m) { return m.drafting->addressBook; }

// What a draft save stores, taken around each message without copying the
// record: attachments are only ever appended or removed at the end, so
// their count and last entry tell a change.
struct ComposeSnapshot {
  std::string to, cc, bcc, subject, body;
  int account = 0;
  size_t attachments = 0;
  std::string lastPath, lastName;
  size_t lastSize = 0;
  bool operator==(const ComposeSnapshot&) const = default;
};

ComposeSnapshot snapshotOf(const ComposeModel& c) {
  ComposeSnapshot s;
  s.to = c.toInput.Value();
  s.cc = c.ccInput.Value();
  s.bcc = c.bccInput.Value();
  s.subject = c.subjectInput.Value();
  s.body = c.bodyInput.Value();
  s.account = c.accountIndex;
  s.attachments = c.attachments.size();
  if (!c.attachments.empty()) {
    s.lastPath = c.attachments.back().Path;
    s.lastName = c.attachments.back().Name;
    s.lastSize = c.attachments.back().Data.size();
  }
  return s;
}

tui::Cmd show(Model& m, ComposeModel c) {
  c.pgpAvailable = composePGPAvailable(m);
  m.compose = std::move(c);
  m.overlay = Overlay::kCompose;
  sizeComposeModal(m);
  return {};
}

}  // namespace

void sizeComposeModal(Model& m) {
  int w = 0, h = 0;
  if (!composePanelSize(m.width, m.height, m.compose->maximized, w, h)) return;
  m.compose->width = w;
  m.compose->height = h;
  m.compose->SetWidth(w);
  const auto lay = m.compose->composeLayout(w, h, m.styles);
  m.compose->bodyInput.SetSize(lay.bodyWidth, lay.bodyHeight);
}

tui::Cmd openCompose(Model& m, const std::string& kind, const db::Message* msg) {
  const auto& accounts = m.cfg.Accounts;
  if (kind == "compose" || !msg) {
    const auto def = m.cfg.DefaultAccount();
    return show(m, NewCompose(accounts, def.value_or(config::AccountConfig{}), bookOf(m)));
  }
  const auto sender = accountCfgForMailbox(m, msg->MailboxID);
  if (!sender) return m.statusAndClear(kind + " failed: " + sender.error().text(), true);
  // A list row may come without its bodies; the quote needs them.
  db::Message full = *msg;
  (void)fillMessageBodies(m, full);
  if (kind == "reply") return show(m, NewReply(accounts, bookOf(m), full, *sender));
  if (kind == "reply all") return show(m, NewReplyAll(accounts, bookOf(m), full, *sender));
  if (full.AttachmentData.empty() && full.HasAttachment && m.db) {
    // The forward goes ahead without them; the status says why.
    if (auto parts = m.db->GetAttachments(full.ID)) {
      full.AttachmentData = std::move(*parts);
    } else {
      m.setStatus("couldn't load attachments to forward: " + parts.error().text(), true);
    }
  }
  return show(m, NewForward(accounts, bookOf(m), full, *sender));
}

tui::Cmd openMailtoCompose(Model& m, const config::AccountConfig& sender, const std::string& to, const std::string& cc,
                           const std::string& bcc, const std::string& subject, const std::string& body) {
  ComposeModel c = NewCompose(m.cfg.Accounts, sender, bookOf(m));
  c.toInput.SetValue(to);
  c.ccInput.SetValue(cc);
  c.bccInput.SetValue(bcc);
  c.subjectInput.SetValue(subject);
  c.setInitialBody(body, "");
  return show(m, std::move(c));
}

tui::Cmd openDraftInCompose(Model& m, const db::Draft& d) {
  return show(m, NewComposeFromDraft(m.cfg.Accounts, bookOf(m), d));
}

int composeAttachmentCount(const Model& m) { return static_cast<int>(m.compose->attachments.size()); }
bool composeSpellChecking(const Model&) { return processSpellChecker() != nullptr; }
bool composeFindActive(const Model& m) {
  return m.overlay == Overlay::kCompose &&
         ((m.compose->focusedField == fieldBody && m.compose->bodyInput.ed.SearchActive()) ||
          (m.compose->tmplOpen && m.compose->tmplEditing && m.compose->tmplEd.ed.SearchActive()));
}

tui::Cmd composeUpdate(Model& m, const tui::Msg& msg, bool& done, bool* changed) {
  if (changed) *changed = false;
  if (const auto* mouse = msg.as<tui::MouseMsg>()) {
    done = false;
    if (m.cfg.Display.MouseSupport) handleComposeMouse(m, *mouse, std::chrono::system_clock::now());
    return {};
  }
  const ComposeSnapshot before = snapshotOf(m.compose);
  tui::Cmd cmd = m.compose->Update(msg, m.keys, done);
  if (!(snapshotOf(m.compose) == before)) {
    m.compose->dirty = true;
    if (changed) *changed = true;
  }
  sizeComposeModal(m);
  return cmd;
}

std::string composeOverlayBody(const Model& m, int w, int h, const Styles& st) { return m.compose->View(w, h, st); }

void addComposeOverlay(ClientWiring& wiring) { wiring.bodies.compose = composeOverlayBody; }

Status saveComposeDraftOnExit(const Model& m) {
  if (m.overlay != Overlay::kCompose && m.overlay != Overlay::kSaveDraftConfirm) return {};
  const ComposeModel& c = m.compose;
  if (!c.dirty || !(c.hasContent() || c.draftID != 0)) return {};
  if (!m.db) return Fail("no store to save the draft in");
  // A save of this session may still be running on a worker (the program
  // can end by a signal during the first save): the slot orders the two, so
  // the draft it makes is the one updated here, and once this newest text
  // is stored that older save writes nothing.
  Result<int64_t> id = c.saveSlot ? saveDraftInSlot(*m.db, *c.saveSlot, c.toDraftRecord(), UINT64_MAX)
                                  : m.db->SaveDraft(c.toDraftRecord());
  if (!id) return Fail(id.error());
  return {};
}

}  // namespace lp::ui
