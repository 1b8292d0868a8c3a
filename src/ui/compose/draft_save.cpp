/*
 * Saves the open compose as a local draft in the background, and loads, imports and counts the
 * drafts of a Drafts folder. An edit raises the compose's revision and starts a save unless one is
 * running; the result comes back to handleDraftSaved, which starts another save if edits came
 * meanwhile. Closing, sending, discarding and quitting wait for that result through flags on the
 * compose and the model. Commands work on captured copies and the shared save slot, not on the
 * model, and the session and revision numbers tell a handler whether a result is still wanted.
 */
#include "ui/compose/draft_save.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "base/utf8.h"
#include "db/db.h"
#include "richmail/dom.h"
#include "richmail/markdown_convert.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/draft_mirror.h"
#include "ui/compose/drafts.h"
#include "ui/compose/send_results.h"
#include "ui/compose/send_state.h"
#include "ui/input/internal.h"
#include "ui/list/list_record.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

std::atomic<uint64_t> draftSessions{0};

// The waits before a failed draft save is tried again: doubling from the
// first to the longest.
constexpr std::chrono::milliseconds kDraftRetryFirst{2000};
constexpr std::chrono::milliseconds kDraftRetryLongest{60000};

// The open compose back to the empty value and the overlay closed.
void resetCompose(Model& m) {
  // The new value also drops the session number, so the result of a save begun by the closed
  // compose no longer matches and is ignored. Anything still needed, such as draftID, must be read
  // before this.
  m.compose = ComposeModel{};
  m.overlay = Overlay::kNone;
  ++m.composeDisplayRevision;
}

// The Drafts folder under the accounts pane's cursor, if any.
const db::Mailbox* selectedDraftsFolder(const Model& m) {
  return m.selectedDraftsMailbox() ? m.selectedMailbox() : nullptr;
}

// A quit asked for while the save ran goes on now that it is done.
tui::Cmd quitIfWaiting(Model& m, tui::Cmd cmd) {
  if (!m.quitAfterDraftSave) return cmd;
  m.quitAfterDraftSave = false;
  m.quitActivated = true;
  return tui::Batch(std::move(cmd), tui::QuitCmd());
}

}  // namespace

Result<int64_t> saveDraftInSlot(db::DB& store, DraftSaveSlot& slot, db::Draft record, uint64_t revision) {
  // Held across the store write, so two saves sharing a slot run one after the other and the
  // second sees the id and revision the first left.
  std::lock_guard lock(slot.mu);
  // A save that arrives late must not overwrite newer text: with revision 5 stored, one carrying 4
  // writes nothing and just returns the draft's id.
  if (revision <= slot.revision) return slot.id;
  // A record made before the first save finished has no id yet; the slot's id ties it to the row
  // already written.
  if (record.ID == 0) record.ID = slot.id;
  record.UpdatedAt = db::NowSeconds();
  auto id = store.SaveDraft(record);
  // A save replaces the draft's attachments, whose old pages the store read
  // through its map to let them go, and its cache holds the new ones: both
  // go from the resident set now.
  if (!record.Attachments.empty()) store.ReleaseMemory();
  if (!id) return id;
  // Reached only on success. A failed write leaves the slot as it was, so the same revision can be
  // tried again without being taken for an old one.
  slot.id = *id;
  slot.revision = revision;
  return id;
}

// fetch_add returns the value before the addition, so the first session is 1 and 0 stays free to
// mean no session. Relaxed order is enough because only uniqueness matters.
uint64_t nextDraftSession() { return draftSessions.fetch_add(1, std::memory_order_relaxed) + 1; }

tui::Cmd saveDraftCmd(Model& m) {
  auto& c = *m.compose;
  if (c.saveSession == 0) c.saveSession = nextDraftSession();
  ++c.saveRevision;
  c.dirty = true;
  // The revision is already raised, so the running save's handler will see it is behind. Edits 5
  // and 6 made while 4 is being saved thus lead to one more save, of 6.
  if (c.saving) return {};
  return startDraftSave(m);
}

tui::Cmd startDraftSave(Model& m) {
  auto& c = *m.compose;
  // The record is a snapshot taken here, before the command runs, so later edits cannot change
  // what is being written. The handler recognises this save by savingRevision.
  auto record = std::make_shared<db::Draft>(c.toDraftRecord());
  c.saving = true;
  c.savingRevision = c.saveRevision;
  if (!c.saveSlot) c.saveSlot = std::make_shared<DraftSaveSlot>();
  return [session = c.saveSession, revision = c.saveRevision, record, slot = c.saveSlot,
          store = m.db]() -> tui::Msg {
    DraftSavedMsg out{session, revision, record->ID, std::nullopt};
    if (!store) {
      out.Err = Error("database unavailable");
      return out;
    }
    auto id = saveDraftInSlot(*store, *slot, std::move(*record), revision);
    if (!id) {
      out.Err = id.error();
    } else {
      out.DraftID = *id;
    }
    return out;
  };
}

tui::Cmd handleDraftSaved(Model& m, const DraftSavedMsg& r) {
  auto& c = *m.compose;
  // Accepts only the result of the save now running for this compose; one from a closed session
  // changes nothing.
  if (r.Session == 0 || r.Session != c.saveSession || !c.saving || r.Revision != c.savingRevision) return {};
  c.saving = false;
  // Must come before the discard below: if this was the draft's first save, its id is what lets
  // the discard delete the new row.
  if (!r.Err) c.draftID = r.DraftID;
  // Checked before the error, since a draft being thrown away need not have been saved. With
  // saving now false, discardComposeDraft goes through instead of waiting again.
  if (c.discardAfterSave) return quitIfWaiting(m, discardComposeDraft(m));
  // A failure calls off a pending close or send and brings the form back, so the text stays in
  // front of the user.
  if (r.Err) {
    if (c.closeAfterSave) c.setStatus("", false);
    c.closeAfterSave = false;
    c.sendAfterSave.reset();
    c.busy = false;
    c.dirty = true;
    m.overlay = Overlay::kCompose;
    // The program stays: quitting now would lose the edits.
    m.quitAfterDraftSave = false;
    m.setComposeStatus("draft save failed: " + r.Err->text() + " — tried again shortly", true);
    // The cause may go by itself (room on the disk again): the edits are
    // saved again after a wait, not only at the next key.
    const int failures = ++c.saveFailures;
    // Failures 1, 2 and 3 wait 2, 4 and 8 seconds; the sixth would wait 64 and is held at 60.
    // Limiting the shift to 6 keeps the factor from overflowing however many failures follow.
    const auto wait = std::min(kDraftRetryFirst * (1 << std::min(failures - 1, 6)), kDraftRetryLongest);
    return tui::Tick(wait, [session = c.saveSession, failures](std::chrono::system_clock::time_point) -> tui::Msg {
      return DraftSaveRetryMsg{session, failures};
    });
  }
  // The close and send flags stay set while the newer revision is saved, so neither goes ahead
  // with older text stored.
  if (r.Revision < c.saveRevision) return startDraftSave(m);
  c.dirty = false;
  c.lastAutosaved = std::chrono::system_clock::now();
  // The success is announced only after an earlier failure, replacing its message; ordinary
  // autosaves stay silent.
  if (std::exchange(c.saveFailures, 0) > 0) m.setComposeStatus("draft saved", false);
  if (c.sendAfterSave) {
    // Taken out and cleared first, so onSendQueued runs with no parked send or busy mark left on
    // the compose.
    SendQueuedMsg parked = std::move(*c.sendAfterSave);
    c.sendAfterSave.reset();
    c.busy = false;
    return quitIfWaiting(m, onSendQueued(m, parked));
  }
  tui::Cmd mirror;
  if (c.closeAfterSave) {
    // The kept draft goes to the server's Drafts folder too; a quit leaves
    // that to the next start, which copies every changed draft.
    if (!m.quitAfterDraftSave) mirror = mirrorDraftCmd(m, c.draftID);
    // Comes after mirrorDraftCmd, which needs the draftID this clears. The notice that follows
    // goes to the main status line because the compose is gone.
    resetCompose(m);
    m.setStatus("draft saved", false);
  }
  tui::Cmd out;
  if (const db::Mailbox* mb = selectedDraftsFolder(m)) out = loadDraftsCmd(m, mb->ID);
  if (mirror) out = tui::Batch(std::move(out), std::move(mirror));
  return quitIfWaiting(m, std::move(out));
}

tui::Cmd handleDraftSaveRetry(Model& m, const DraftSaveRetryMsg& r) {
  auto& c = *m.compose;
  // A session since closed or saved, a newer failure's own wait, or a save
  // already running (an edit came first) need nothing of this one.
  if (r.Session == 0 || r.Session != c.saveSession || r.Failures != c.saveFailures || c.saving || !c.dirty) return {};
  // Saves under the current revision without raising it, as the text has not changed since the
  // failed attempt.
  return startDraftSave(m);
}

tui::Cmd closeComposeSavingDraft(Model& m) {
  auto& c = *m.compose;
  // An emptied form is discarded rather than saved, which also deletes the draft if it had been
  // stored before.
  if (!c.hasContent()) return discardComposeDraft(m);
  c.closeAfterSave = true;
  m.overlay = Overlay::kCompose;
  c.setStatus("saving draft…", false);
  c.busy = true;
  // Also right while a save is running: the raised revision makes the handler save once more, and
  // only that result closes the form.
  return saveDraftCmd(m);
}

tui::Cmd discardComposeDraft(Model& m) {
  auto& c = *m.compose;
  // Discarding during a first save would find draftID still 0 and delete nothing, and the save
  // would then leave a draft behind. The flag makes handleDraftSaved finish the discard instead.
  if (c.saving) {
    c.discardAfterSave = true;
    c.busy = true;
    m.overlay = Overlay::kCompose;
    c.setStatus("finishing draft save…", false);
    return {};
  }
  const int64_t id = c.draftID;
  resetCompose(m);
  if (id == 0) return {};
  m.setStatus("draft discarded", false);
  return tui::Batch(deleteDraftCmd(m, id), m.clearStatusCmd());
}

// Returns true when the message was kept for handleDraftSaved to send on; false means no save is
// running and the caller must go on with the send itself.
bool parkSendBehindSave(Model& m, const SendQueuedMsg& msg) {
  auto& c = *m.compose;
  if (!c.saving) return false;
  c.sendAfterSave = msg;
  c.busy = true;
  return true;
}

// ---- Drafts folders ----

std::tuple<std::string, std::string, std::string> draftIdentity(const Model& m, int64_t mailboxID) {
  // Gives the config id, name and user that the draft queries are keyed by. An unknown folder
  // gives three empty strings, and an account without settings falls back to its stored id and
  // name with no user.
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return {"", "", ""};
  const db::Account* acct = nullptr;
  for (const auto& a : m.sync->accounts)
    if (a.ID == mb->AccountID) acct = &a;
  if (!acct) return {"", "Account", ""};
  if (auto cfg = accountConfigFor(m.cfg.Accounts, *acct)) return {cfg->ID, cfg->Name, cfg->User};
  return {acct->ConfigID, acct->Name, ""};
}

int64_t draftsSidebarCount(const Model& m, const db::Mailbox& mb) {
  if (!m.db) return 0;
  const auto [id, name, user] = draftIdentity(m, mb.ID);
  int64_t n = 0;
  // A count that fails adds nothing, so the sidebar shows a lower number rather than an error.
  if (auto local = m.db->DraftCount(id, name, user)) n += *local;
  if (auto remote = m.db->UnmirroredDraftMessageCount(mb.ID)) n += *remote;
  return n;
}

tui::Cmd loadDraftsCmd(Model& m, int64_t mailboxID) {
  // Resolved before the command is built, because the command must not read the model while it
  // runs.
  auto [id, name, user] = draftIdentity(m, mailboxID);
  return [store = m.db, mailboxID, id, name, user]() -> tui::Msg {
    DraftsLoadedMsg out;
    out.MailboxID = mailboxID;
    if (!store) return out;
    auto list = store->ListDrafts(id, name, user);
    if (!list) {
      out.Err = list.error();
    } else {
      out.Drafts = std::move(*list);
    }
    return out;
  };
}

std::string draftBodyText(const db::Message& msg) {
  // Plain text wins unless it is blank, and is returned untrimmed. Otherwise the HTML becomes
  // Markdown, taken from the body element or from the root when there is none.
  if (!TrimSpace(msg.BodyText).empty()) return msg.BodyText;
  if (msg.BodyHTML.empty()) return "";
  auto doc = richmail::ParseHTML(msg.BodyHTML);
  if (!doc || !doc->Root) return "";
  const richmail::Node* body = doc->body();
  return richmail::convertToMarkdown(body ? *body : *doc->Root, richmail::ConvertOptions{});
}

tui::Cmd importRemoteDraftsCmd(Model& m, int64_t mailboxID) {
  auto [id, name, user] = draftIdentity(m, mailboxID);
  int64_t accountIndex = -1;
  // An account without a config id never matches and leaves the index at -1; the command then
  // skips the import and only lists the local drafts.
  for (size_t i = 0; !id.empty() && i < m.cfg.Accounts.size(); ++i)
    if (m.cfg.Accounts[i].ID == id) accountIndex = static_cast<int64_t>(i);
  return [store = m.db, mailboxID, id, name, user, accountIndex]() -> tui::Msg {
    DraftsLoadedMsg out;
    out.MailboxID = mailboxID;
    if (!store) return out;
    if (!name.empty() && accountIndex >= 0) {
      auto msgs = store->ListMessages(mailboxID);
      if (!msgs) {
        out.Err = msgs.error();
        return out;
      }
      const db::Time now = db::NowSeconds();
      for (const auto& msg : *msgs) {
        // A message without a server UID cannot be linked to a server copy, so it is not imported.
        if (msg.UID == 0) continue;
        db::Draft d;
        d.AccountConfigID = id;
        d.AccountName = name;
        d.AccountUser = user;
        d.AccountIndex = accountIndex;
        d.MailboxID = mailboxID;
        d.RemoteUID = msg.UID;
        d.RemoteMessageID = msg.MessageID;
        d.To = msg.To;
        d.CC = msg.CC;
        d.Subject = msg.Subject;
        d.BodyText = draftBodyText(msg);
        d.CreatedAt = msg.Date;
        d.UpdatedAt = msg.Date;
        d.LastRemoteSync = now;
        // The text is what the server already holds; marked changed, it would be copied back there
        // by the next pass over changed drafts.
        d.Dirty = false;
        auto parts = store->GetAttachments(msg.ID);
        // Attachments are read before the draft is stored, so a failure here never leaves it
        // imported without its files. Drafts imported earlier in the loop stay.
        if (!parts) {
          out.Err = parts.error();
          return out;
        }
        for (size_t i = 0; i < parts->size(); ++i) {
          const auto& p = (*parts)[i];
          db::DraftAttachment a;
          a.Filename = p.Filename;
          a.ContentType = p.ContentType;
          a.Data = p.Data;
          a.Size = p.Size;
          a.Position = static_cast<int64_t>(i);
          d.Attachments.push_back(std::move(a));
        }
        if (auto st = store->ImportRemoteDraft(d); !st) {
          out.Err = st.error();
          return out;
        }
      }
    }
    // Read after the import so the list includes the drafts just brought in.
    auto list = store->ListDrafts(id, name, user);
    if (!list) {
      out.Err = list.error();
    } else {
      out.Drafts = std::move(*list);
    }
    return out;
  };
}

tui::Cmd handleDraftsLoaded(Model& m, const DraftsLoadedMsg& r) {
  if (r.Err) return m.statusAndClear("load drafts failed: " + r.Err->text(), true);
  m.refreshDraftCounts();
  const db::Mailbox* mb = m.selectedMailbox();
  // The user may have moved to another folder during the load. The counts above are still
  // refreshed, but the list on screen is left alone.
  if (!mb || mb->ID != r.MailboxID || !m.selectedDraftsMailbox()) return {};
  m.drafting->drafts = r.Drafts;
  const int n = static_cast<int>(m.drafting->drafts.size());
  // The new list may be shorter: with 3 drafts left, a cursor at 5 moves to 2, and an empty list
  // gives 0.
  m.list->messageCursor = std::clamp(m.list->messageCursor, 0, std::max(n - 1, 0));
  m.list->listOffset = std::clamp(m.list->listOffset, 0, std::max(n - 1, 0));
  ++m.composeDisplayRevision;
  if (n > 0) {
    m.setViewportForCurrentRow();
  } else {
    m.clearViewportMessage();
  }
  return {};
}

}  // namespace lp::ui
