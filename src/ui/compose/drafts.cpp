/*
 * Deletes a draft on the server and locally, rebuilds compose sessions from stored drafts, and
 * picks the Sent folder to sync after a send. The delete works in two stages: the call itself
 * reads the draft row, its folder and its account from the model and store, and the returned
 * command does the slow mail and store work on copies of them. Its outcome comes back as a
 * DraftDeletedMsg.
 */
#include "ui/compose/drafts.h"

#include <chrono>

#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/outbox.h"
#include "ui/compose/pgp_compose.h"
#include "ui/compose/send_state.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/model/sync.h"
#include "ui/panels/overlays.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

// Matches the whole name or its last path part, with "/" or "." before it: "INBOX.Drafts" matches,
// "My Drafts" does not.
bool isCommonDraftsName(std::string_view name) {
  const std::string n = ToLowerUnicode(TrimSpace(name));
  return n == "drafts" || n.ends_with("/drafts") || n.ends_with(".drafts");
}

tui::Cmd deleteDraftCmd(Model& m, int64_t draftID) {
  auto store = m.db;
  // Nothing to delete still answers with a message and no error, so callers get a result in each
  // case.
  if (draftID == 0 || !store) return [draftID]() -> tui::Msg { return DraftDeletedMsg{draftID, std::nullopt}; };
  auto d = store->GetDraftRow(draftID);  // its folder and UID; the attachments are not needed
  if (!d) {
    std::optional<Error> err;
    if (!d.error().Is(db::kDraftNotFound)) err = d.error();
    return [draftID, err]() -> tui::Msg { return DraftDeletedMsg{draftID, err}; };
  }
  // Copies, since the command runs later, when the model's lists may have changed.
  std::optional<db::Mailbox> mailbox;
  std::optional<config::AccountConfig> account;
  // Both a folder and a UID are needed to find a server copy. Without them, or with a folder the
  // model does not list, the command deletes just the local row.
  if (d->MailboxID != 0 && d->RemoteUID != 0) {
    if (const db::Mailbox* mb = m.mailboxByID(d->MailboxID)) {
      mailbox = *mb;
      const db::Account* acct = nullptr;
      for (const auto& a : m.sync->accounts)
        if (a.ID == mb->AccountID) acct = &a;
      auto cfg = acct ? accountConfigFor(m.cfg.Accounts, *acct)
                      : Result<config::AccountConfig>(Fail("account of the draft's folder not found"));
      if (!cfg) return [draftID, err = cfg.error()]() -> tui::Msg { return DraftDeletedMsg{draftID, err}; };
      account = *cfg;
    }
  }
  const uint32_t uid = d->RemoteUID;
  return [draftID, store, pool = m.sessions, mailbox, account, uid]() -> tui::Msg {
    DraftDeletedMsg out{draftID, std::nullopt};
    if (mailbox && account && !account->IMAPHost.empty()) {
      if (!pool) {
        out.Err = Error("no mail session available");
        return out;
      }
      // One 45 s deadline covers the session pool call and the delete inside it.
      const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(45));
      Status st = pool->Do(ctx, *account, [&](imap::Client& c) { return c.DeleteMessages(ctx, mailbox->Name, {uid}); });
      if (!st) {
        out.Err = st.error();
        return out;
      }
      // The server copy is gone by now, so the stored message row for that UID goes too, before
      // the draft itself.
      if (auto del = store->DeleteMessageByUID(mailbox->ID, uid); !del) {
        out.Err = del.error();
        return out;
      }
    }
    if (auto st = store->DeleteDraft(draftID); !st) out.Err = st.error();
    return out;
  };
}

ComposeModel composeRestored(const Model& m, const db::Draft& d, const smtp::OutgoingMessage* queued) {
  ComposeModel c = NewComposeFromDraft(m.cfg.Accounts, m.drafting->addressBook, d);
  c.pgpAvailable = composePGPAvailable(m);
  if (queued) restorePGPSwitches(c, *queued);
  return c;
}

db::Draft composeDraftRecord(const Model&, const ComposeModel& c) { return c.toDraftRecord(); }

tui::Cmd syncSentAfterSendCmd(Model& m, const std::string& accountConfigID) {
  if (accountConfigID.empty()) return {};
  for (const auto& a : m.sync->accounts) {
    if (a.ConfigID != accountConfigID) continue;
    for (const auto& mb : m.sync->mailboxes) {
      // Rank 1 is the Sent folder here; the first one of the account is synced.
      if (mb.AccountID == a.ID && mailboxRank(mb.Name, mb.Delimiter, mb.Flags) == 1)
        return syncMailboxCmdWithMode(m, mb.ID, false, true);
    }
  }
  return {};
}

}  // namespace lp::ui
