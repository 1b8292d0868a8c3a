// The outbox screen and the delivery results.
#include "ui/compose/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "db/db.h"
#include "mailapp/delivery.h"
#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/drafts.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/model/display_text.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

// Null for an empty list or a cursor outside it. The pointer goes into the listed rows, so it must
// not be used after refreshOutbox has replaced them.
const db::OutboxItem* selectedRow(const Model& m) {
  const auto& rows = m.outbox->outboxItems;
  const int c = m.outbox->outboxCursor;
  if (c < 0 || c >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(c)];
}

// Looks at the pending sends, not at the listed rows, which show the state of the last refresh and
// may lag behind a delivery that has just begun.
bool committing(const Model& m, int64_t id) {
  return std::any_of(m.outbox->pendingSends.begin(), m.outbox->pendingSends.end(),
                     [id](const PendingSend& p) { return p.ID == id && p.Committing; });
}

void removePending(Model& m, int64_t id) {
  std::erase_if(m.outbox->pendingSends, [id](const PendingSend& p) { return p.ID == id; });
}

// Marks a queued row failed; a store error replaces the status line.
void failRow(Model& m, int64_t id, const std::string& text) {
  // The refresh comes after the store call, so the list shows the row's new state.
  if (auto st = m.db->FailQueuedOutbox(id, text); !st) m.outbox->outboxStatus = st.error().text();
  refreshOutbox(m);
}

// The row taken back into compose: its draft reopened, with the PGP
// switches of the stored message so that a protected message is never sent
// in clear after an edit. The row is a copy: callers pass rows of the
// listed outbox, which the refresh below replaces.
tui::Cmd takeBackIntoCompose(Model& m, const db::OutboxItem row) {
  auto& o = *m.outbox;
  // Checked before the row is touched: a message whose account is gone stays in the outbox.
  if (!outboxSender(m, row)) {
    o.outboxStatus = "Restore the sender account before editing.";
    return {};
  }
  // The listed rows carry no payload; read it before the row goes.
  std::optional<smtp::OutgoingMessage> stored;
  if (auto full = m.db->GetOutbox(row.ID); full && !full->MessageJSON.empty()) {
    if (auto msg = smtp::UnmarshalOutgoing(full->MessageJSON)) stored = std::move(*msg);
  }
  auto draft = m.db->EditOutbox(row.ID);
  if (!draft) {
    o.outboxStatus = draft.error().text();
    return {};
  }
  // Done once the store has handed over the draft. If that failed, the row and its pending send
  // both stay as they were.
  removePending(m, row.ID);
  refreshOutbox(m);
  m.compose = composeRestored(m, *draft, stored ? &*stored : nullptr);
  // The store left out those already reached; the draft says who they are.
  if (!row.DeliveredTo.empty()) m.compose->setStatus(mailapp::DeliveredNote(row.DeliveredTo), false);
  m.overlay = Overlay::kCompose;
  ++m.composeDisplayRevision;
  return {};
}

// Deletes a sent row; a store error goes to the status line.
tui::Cmd clearSentRow(Model& m, int64_t id) {
  if (!m.db) return {};
  // The list is reloaded after a successful delete; on an error the old rows stay next to the
  // message.
  if (auto st = m.db->DeleteOutbox(id); !st) {
    m.outbox->outboxStatus = st.error().text();
    return {};
  }
  refreshOutbox(m);
  return {};
}

}  // namespace

// Empty when the row's account is not found in the configuration; callers then refuse to send or
// edit the row.
std::optional<config::AccountConfig> outboxSender(const Model& m, const db::OutboxItem& row) {
  return mailapp::OutboxAccount(m.cfg, row);
}

void restorePGPSwitches(ComposeModel& c, const smtp::OutgoingMessage& msg) {
  // A message without protection data leaves the switches as the draft set them.
  if (!msg.Protected) return;
  c.pgpEncrypt = !msg.Protected->Encrypted.empty();
  // Either a signature or the Signed flag turns signing on.
  c.pgpSign = !msg.Protected->Signature.empty() || msg.Protected->Signed;
}

void refreshOutbox(Model& m) {
  // Raised even when the load below fails, since the status line changes then.
  ++m.composeDisplayRevision;
  if (!m.db) return;
  auto rows = m.db->ListOutbox();
  if (!rows) {
    // The old rows and the cursor are kept when the load fails, so the screen does not go empty.
    m.outbox->outboxStatus = "load failed: " + rows.error().text();
    return;
  }
  m.outbox->outboxItems = std::move(*rows);
  auto& c = m.outbox->outboxCursor;
  const int n = static_cast<int>(m.outbox->outboxItems.size());
  // Keeps the cursor on a row after the list shrinks: cursor 4 with 3 rows left becomes 2, and
  // with none it becomes 0.
  c = c < 0 ? 0 : std::min(c, std::max(n - 1, 0));
}

OutboxSummary summarizeOutbox(const Model& m) {
  OutboxSummary s;
  int64_t latest = 0;
  for (const auto& it : m.outbox->outboxItems) {
    // Checked first and skipped past the time below: a message that was sent but lacks its Sent
    // copy is counted, yet does not move the latest problem time.
    if (it.State == db::kOutboxSent && !it.SentCopy.empty()) {
      ++s.sentCopyPending;
      continue;
    }
    if (it.State == db::kOutboxFailed) {
      ++s.failed;
    } else if (it.State == db::kOutboxUncertain) {
      ++s.uncertain;
    } else if (it.State == db::kOutboxQueued && it.Attempts >= 1) {
      // A queued row counts here once an attempt has been made; a new one that waits for its first
      // attempt is left out.
      ++s.retrying;
    } else {
      continue;
    }
    latest = std::max(latest, it.UpdatedAt);
  }
  // Without a failed, uncertain or retrying row the time keeps its default value.
  if (latest > 0) s.latest = Clock::from_time_t(static_cast<std::time_t>(latest));
  return s;
}

tui::Cmd openOutbox(Model& m) {
  m.outbox->outboxStatus.clear();
  // Open questions are dropped, so a "y" typed now cannot answer one left from an earlier visit.
  m.outbox->outboxConfirmID = 0;
  m.outbox->outboxConfirmEdit = false;
  m.outbox->outboxClearConfirmID = 0;
  // A send whose process has ended since (another client, a headless
  // command) shows as uncertain, not as sending.
  if (m.db) {
    if (auto st = mailapp::RecoverInterruptedSends(*m.db, m.cfg); !st)
      m.outbox->outboxStatus = "outbox recovery failed: " + st.error().text();
  }
  // After the recovery, so that the list shows the states it has just changed.
  refreshOutbox(m);
  m.overlay = Overlay::kOutbox;
  return {};
}

tui::Cmd scheduleOutbox(Model& m, int64_t id) {
  auto& o = *m.outbox;
  // One pending send per row: a second call for the same id does nothing, which keeps a row from
  // being delivered by two timers.
  if (std::any_of(o.pendingSends.begin(), o.pendingSends.end(), [id](const PendingSend& p) { return p.ID == id; }))
    return {};
  if (!m.db) return {};
  // Read from the store, because the listed rows carry no message payload and may be out of date.
  auto row = m.db->GetOutbox(id);
  if (!row) {
    o.outboxStatus = row.error().text();
    return {};
  }
  // Rows that are sending, sent, failed or uncertain are left alone; a failed one has to be queued
  // again by retryOutbox first.
  if (row->State != db::kOutboxQueued) return {};
  const std::optional<config::AccountConfig> acct = outboxSender(m, *row);
  if (!acct) {
    // Set before failRow, which replaces it if the store reports an error. The same text is stored
    // as the row's failure.
    o.outboxStatus = "Sender account unavailable; add or restore it before retrying.";
    failRow(m, id, o.outboxStatus);
    return {};
  }
  auto msg = mailapp::OutboxMessage(*row, *acct);
  // An unreadable message is passed on as the draft's error, so the one check below covers both
  // parts of the row.
  Result<db::Draft> draft = msg ? db::DraftFromJSON(row->DraftJSON) : Result<db::Draft>(Fail(msg.error()));
  if (!draft) {
    failRow(m, id, "Cannot read saved message: " + draft.error().text());
    return {};
  }
  PendingSend p;
  p.ID = id;
  p.Account = *acct;
  p.DraftID = row->DraftID;
  p.Compose = composeRestored(m, *draft, &*msg);
  p.Attempts = row->Attempts;
  p.DueAt = row->NextAttempt;
  // A due time that ends the undo window stays undoable after a restart; a
  // schedule and a retry's wait are not.
  p.Scheduled = row->Scheduled || row->Attempts > 0;
  // deleteDraftCmd looks up the draft's folder and UID during this call, so the clean-up after the
  // send uses them as they are now.
  p.Runtime = newOutboxRuntime(deleteDraftCmd(m, row->DraftID), m.db, m.sessions, m.tokenCaches, id, *acct);
  o.pendingSends.push_back(std::move(p));
  // A next attempt at 1000 with the clock at 970 waits 30 seconds; one that is due or overdue is
  // sent at once. The entry is already in the list by then, where commitPendingSend is given just
  // its id.
  const int64_t wait = row->NextAttempt - db::NowUnix();
  if (wait <= 0) return commitPendingSend(m, id);
  return outboxTick(id, std::chrono::seconds(wait));
}

tui::Cmd resumeOutbox(Model& m) {
  if (!m.db) return {};
  // Must succeed before anything is queued: with interrupted sends unresolved, no row is
  // scheduled.
  if (auto st = mailapp::RecoverInterruptedSends(*m.db, m.cfg); !st) {
    m.setStatus("outbox recovery failed: " + st.error().text(), true);
    return {};
  }
  refreshOutbox(m);
  // The ids are collected first because scheduleOutbox can reach refreshOutbox through failRow,
  // and that replaces the list this loop walks over.
  std::vector<int64_t> queued;
  for (const auto& it : m.outbox->outboxItems)
    if (it.State == db::kOutboxQueued) queued.push_back(it.ID);
  std::vector<tui::Cmd> cmds;
  for (int64_t id : queued)
    if (auto c = scheduleOutbox(m, id)) cmds.push_back(std::move(c));
  // The empty account id asks for the copies of all accounts.
  if (auto c = fileSentCopiesCmd(m, "")) cmds.push_back(std::move(c));
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return cmds.front();
  return tui::Batch(std::move(cmds));
}

tui::Cmd handleOutboxSent(Model& m, const MessageSentMsg& r) {
  auto& ps = m.outbox->pendingSends;
  // Taken before the entry is erased below; the Sent folder sync at the end needs it.
  std::string accountID;
  for (const auto& p : ps)
    if (p.ID == r.PendingID) accountID = p.Account.ID;
  // The entry has to go before scheduleOutbox is called for a retry, which does nothing while the
  // id is still pending.
  if (auto it = std::find_if(ps.begin(), ps.end(), [&](const PendingSend& p) { return p.ID == r.PendingID; });
      it != ps.end())
    ps.erase(it);
  refreshOutbox(m);
  // A skipped send has no outcome to report; removing the entry and reloading the list is enough.
  if (r.Skipped) return {};
  // A failed send is reported as failed, whatever its clean-up did.
  if (r.Err) {
    // Schedules the next attempt if the store still has the row queued, and does nothing if it is
    // now failed or uncertain.
    tui::Cmd again = scheduleOutbox(m, r.PendingID);
    // Read after scheduling, which may itself have marked the row failed; the status then says it
    // is saved instead of promising a retry.
    auto row = m.db ? m.db->GetOutbox(r.PendingID) : Result<db::OutboxItem>(Fail("database unavailable"));
    if (!row || row->State != db::kOutboxQueued) {
      m.setStatus("send failed · saved in Outbox (O): " + r.Err->text(), true);
    } else {
      // Attempts holds those already made, so after 1 of 5 the text says "retry 2/5".
      m.setStatus(fmt::format("send failed · retry {}/{} {} · O opens Outbox", row->Attempts + 1, row->MaxAttempts,
                              mailapp::RetryWaitText(row->NextAttempt - db::NowUnix())),
                  true);
    }
    return tui::Batch(again, m.clearStatusCmd());
  }
  if (r.CleanupErr) return m.statusAndClear("message sent, but cleanup failed: " + r.CleanupErr->text(), true);
  if (r.SentCopyErr) {
    // Reported as information, not as an error: the message went out and the copy is still in the
    // outbox row.
    m.setStatus("message sent · Sent copy pending (" + r.SentCopyErr->text() +
                    "); it is filed when the IMAP server answers",
                false);
  } else {
    m.setStatus("message sent", false);
  }
  return tui::Batch(m.clearStatusCmd(), syncSentAfterSendCmd(m, accountID));
}

tui::Cmd fileSentCopiesCmd(Model& m, const std::string& accountConfigID) {
  if (!m.db) return {};
  // Decided from the listed rows, so the outbox must have been refreshed for a new pending copy to
  // be seen. With nothing pending no command is started.
  const bool pending = std::any_of(m.outbox->outboxItems.begin(), m.outbox->outboxItems.end(), [&](const auto& it) {
    return it.State == db::kOutboxSent && !it.SentCopy.empty() &&
           (accountConfigID.empty() || it.AccountConfigID == accountConfigID);
  });
  if (!pending) return {};
  // Holds its own configuration copy and shares in the store and the session pool, so both outlive
  // the command whatever happens to the model.
  return [store = m.db, pool = m.sessions, cfg = m.cfg, accountConfigID]() -> tui::Msg {
    mailapp::SentCopyPass pass = mailapp::Delivery{}.FilePendingSentCopies(*store, pool.get(), cfg, accountConfigID);
    return SentCopiesFiledMsg{pass.Filed, pass.Pending, accountConfigID};
  };
}

tui::Cmd handleSentCopiesFiled(Model& m, const SentCopiesFiledMsg& r) {
  refreshOutbox(m);
  // With nothing filed, the reloaded list is the whole effect: no status and no sync.
  if (r.Filed == 0) return {};
  std::vector<tui::Cmd> cmds;
  cmds.push_back(m.statusAndClear(r.Filed == 1 ? "Sent copy filed" : fmt::format("{} Sent copies filed", r.Filed),
                                  false));
  // The copies' accounts: their Sent folders show them at once.
  std::vector<std::string> accounts;
  // An empty id stood for all accounts in the pass, so all configured ones are synced then.
  for (const auto& a : m.cfg.Accounts)
    if (r.AccountConfigID.empty() || a.ID == r.AccountConfigID) accounts.push_back(a.ID);
  for (const auto& id : accounts)
    if (auto c = syncSentAfterSendCmd(m, id)) cmds.push_back(std::move(c));
  return tui::Batch(std::move(cmds));
}

tui::Cmd retryOutbox(Model& m, int64_t id) {
  auto& o = *m.outbox;
  if (!m.db) return {};
  auto row = m.db->GetOutbox(id);
  if (!row) {
    o.outboxStatus = row.error().text();
    return {};
  }
  // Checked before the store queues the row again, as scheduleOutbox would at once mark it failed
  // without a sender.
  if (!outboxSender(m, *row)) {
    o.outboxStatus = "Restore the sender account before retrying.";
    return {};
  }
  // The configured limit is held between 1 and 10: 0 becomes 1 and 50 becomes 10.
  const int64_t maxAttempts = std::clamp<int64_t>(m.cfg.Display.SendMaxAttempts, 1, 10);
  if (auto st = m.db->RetryOutbox(id, maxAttempts); !st) {
    o.outboxStatus = st.error().text();
    return {};
  }
  // Set before the two calls below, so that an error from either one replaces it.
  o.outboxStatus = "Retrying with the current attempt limit.";
  refreshOutbox(m);
  return scheduleOutbox(m, id);
}

tui::Cmd handleOutboxKey(Model& m, const tui::KeyMsg& k) {
  auto& o = *m.outbox;
  const std::string key = k.String();
  // An open question takes the next key before anything else: "y" confirms, and any other key, esc
  // included, cancels the question and leaves the screen open.
  if (o.outboxConfirmID != 0) {
    // Both fields are reset before acting, so the question is asked once and its answer cannot
    // leak into the next one.
    const int64_t id = std::exchange(o.outboxConfirmID, 0);
    const bool edit = std::exchange(o.outboxConfirmEdit, false);
    if (key != "y") {
      o.outboxStatus = edit ? "Edit canceled." : "Retry canceled.";
      return {};
    }
    if (!edit) return retryOutbox(m, id);
    // Found again by id, since the list may have been reloaded or the cursor may stand elsewhere
    // since the question was asked.
    const auto it = std::find_if(o.outboxItems.begin(), o.outboxItems.end(),
                                 [id](const db::OutboxItem& r) { return r.ID == id; });
    if (it == o.outboxItems.end() || !m.db) return {};
    return takeBackIntoCompose(m, *it);
  }
  if (o.outboxClearConfirmID != 0) {
    // The same pattern for clearing a row whose Sent copy is still pending; here the id alone is
    // enough.
    const int64_t id = std::exchange(o.outboxClearConfirmID, 0);
    if (key == "y") return clearSentRow(m, id);
    o.outboxStatus = "Clear canceled.";
    return {};
  }
  if (keyMatches(k, m.keys.Cancel) || key == "q") {
    m.overlay = Overlay::kNone;
    return {};
  }
  const int n = static_cast<int>(o.outboxItems.size());
  if (keyMatches(k, m.keys.Up)) {
    o.outboxCursor = std::max(o.outboxCursor - 1, 0);
    o.outboxStatus.clear();
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    o.outboxCursor = std::min(o.outboxCursor + 1, std::max(n - 1, 0));
    o.outboxStatus.clear();
    return {};
  }
  const db::OutboxItem* sel = selectedRow(m);
  if (!sel) return {};
  // A copy, because the actions below reload the list and would leave the pointer dangling.
  const db::OutboxItem row = *sel;
  const bool isAction = key == "d" || key == "r" || key == "e" || key == "enter";
  if (!isAction) return {};
  // Guards all the actions: editing, retrying or clearing a row in the middle of a delivery would
  // pull it away from the running send.
  if (row.State == db::kOutboxSending || committing(m, row.ID)) {
    o.outboxStatus = "Wait for this delivery attempt to finish.";
    return {};
  }
  if (key == "d") {
    // Clearing is for sent rows; others still hold a message that has not been delivered for
    // certain.
    if (row.State != db::kOutboxSent) {
      o.outboxStatus = "Use e to cancel delivery and move this message to Drafts.";
      return {};
    }
    // Its message is all there is of a Sent copy still to be filed.
    if (!row.SentCopy.empty()) {
      o.outboxClearConfirmID = row.ID;
      o.outboxStatus = "The Sent copy has not been filed yet; clearing loses it. Clear anyway? y / n";
      return {};
    }
    return clearSentRow(m, row.ID);
  }
  if (key == "r") {
    // An uncertain row may already have reached its recipients, so a retry needs a "y" first; a
    // failed one is retried directly.
    if (row.State == db::kOutboxUncertain) {
      o.outboxConfirmID = row.ID;
      o.outboxStatus = "Delivery may have succeeded. Retry anyway? y / n";
      return {};
    }
    if (row.State == db::kOutboxFailed) return retryOutbox(m, row.ID);
    o.outboxStatus = "Only failed messages need retrying.";
    return {};
  }
  // From here on the key is "e" or enter, as "d" and "r" have returned above.
  if (row.State == db::kOutboxSent) {
    o.outboxStatus = "This message has already been sent.";
    return {};
  }
  if (row.State == db::kOutboxUncertain) {
    // Sending it again from compose could deliver it twice.
    o.outboxConfirmID = row.ID;
    o.outboxConfirmEdit = true;
    o.outboxStatus = "Delivery may have succeeded. Edit and send again? y / n";
    return {};
  }
  if (!m.db) return {};
  return takeBackIntoCompose(m, row);
}

std::string renderOutbox(const Model& m, int width, int height, const ManagerChrome& chrome) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const auto& o = *m.outbox;
  // The third detail line (the last error or the advice) is wrapped whole;
  // its extra lines come out of the list.
  std::vector<std::string> third;
  if (const db::OutboxItem* r = selectedRow(m)) {
    // The last error is the default, and stands for failed rows; queued and uncertain ones replace
    // it with more useful text.
    std::string text = unescapeDisplayText(r->LastError);
    if (r->State == db::kOutboxQueued) {
      text = "Next attempt: " + shortLocalTime(Clock::from_time_t(static_cast<std::time_t>(r->NextAttempt)), true);
      if (!r->LastError.empty()) text += " · " + unescapeDisplayText(r->LastError);
    } else if (r->State == db::kOutboxUncertain) {
      text = mailapp::UncertainAdvice(mailapp::OutboxAccount(m.cfg, *r));
    } else if (r->State == db::kOutboxSent && !r->SentCopy.empty()) {
      text += " · filed when the IMAP server answers";
    }
    const std::string wrapped = tui::Wrap(text, width);
    for (const auto l : tui::SplitLines(wrapped)) third.emplace_back(l);
    // With a height of 20 the limit is 13 / 2 + 1 = 7 lines. Six of them are extra, which leaves
    // 20 - 7 - 6 = 7 rows for the list.
    const size_t room = static_cast<size_t>(std::max(height - 7, 1) / 2 + 1);  // the list keeps half
    if (third.size() > room) third.resize(room);
  }
  // The first of these lines has its place in the layout already, so just the ones after it are
  // taken from the list.
  const int extra = third.empty() ? 0 : static_cast<int>(third.size()) - 1;
  const int listRows = std::max(height - 7 - extra, 1);
  const tui::Style lineStyle = tui::Style().Background(chrome.baseBg).Foreground(chrome.text).Width(width);
  const tui::Style selStyle = tui::Style().Background(chrome.highlight).Foreground(chrome.highlightFg).Width(width);
  auto line = [&](std::string_view text, const tui::Style& st) {
    // The background is chosen by the address of the style, so callers must pass selStyle itself;
    // a copy would be clamped on the base colour.
    const std::string& bg = &st == &selStyle ? chrome.highlight : chrome.baseBg;
    return st.Render(clampView(text, width, 1, bg));
  };
  // Texts from the row (subject, addresses, server errors) are cleaned one
  // by one, so the blanks of the columns stay as laid out.
  auto clean = [](std::string_view s) { return unescapeDisplayText(s); };
  const auto& rows = o.outboxItems;
  std::vector<std::string> list;
  if (rows.empty()) {
    list.push_back(line("No queued or sent messages yet.", lineStyle));
  } else {
    // Scrolls just far enough to keep the cursor on the last visible row: cursor 9 with 7 rows
    // starts at 3 and shows 3 to 9.
    const int first = o.outboxCursor >= listRows ? o.outboxCursor - listRows + 1 : 0;
    for (int i = first; i < first + listRows && i < static_cast<int>(rows.size()); ++i) {
      const auto& r = rows[static_cast<size_t>(i)];
      const bool sel = i == o.outboxCursor;
      // The state is padded to nine columns, so the attempt counts line up below each other.
      std::string text = fmt::format("{:<9} {}/{}  {}{}", r.State, r.Attempts, r.MaxAttempts,
                                     r.SentCopy.empty() ? "" : "(Sent copy pending) ",
                                     r.Subject.empty() ? "(no subject)" : clean(r.Subject));
      list.push_back(line((sel ? "> " : "  ") + text, sel ? selStyle : lineStyle));
    }
  }
  while (static_cast<int>(list.size()) < listRows) list.push_back(line("", lineStyle));
  std::vector<std::string> detail;
  if (const db::OutboxItem* r = selectedRow(m)) {
    // The message's From: the sender address the account gives it (a
    // row of an account no longer configured shows the user it was sent as).
    const auto sender = mailapp::OutboxAccount(m.cfg, *r);
    // Without a configured account there is no sender address to build, so the user name stored in
    // the row is shown.
    detail.push_back(line("From: " + clean(sender ? smtp::AccountSender(*sender) : r->AccountUser), lineStyle));
    detail.push_back(line("To: " + clean(r->Recipients), lineStyle));
    for (const auto& l : third) detail.push_back(line(l, lineStyle));
  }
  while (detail.size() < 3) detail.push_back(line("", lineStyle));
  std::vector<std::string> out;
  out.push_back(line("State     Tries  Subject", lineStyle));
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), detail.begin(), detail.end());
  out.push_back(line(clean(o.outboxStatus), lineStyle));
  out.push_back(line("r retry · e/enter edit · d clear sent · esc close", lineStyle));
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\n" : "") + out[i];
  // On a very small screen the fixed lines alone exceed the height; this final clamp cuts the
  // result to the given size.
  return clampView(joined, width, height, chrome.baseBg);
}

}  // namespace lp::ui
