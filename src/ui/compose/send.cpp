/*
 * Carries a send from compose to delivery. handleSendQueued stores the message as an outbox row,
 * empties compose and keeps a PendingSend whose tick carries the row's id. Until commitPendingSend
 * sets Committing, undoLatestPendingSend can bring an unscheduled first attempt back into compose.
 * FlushPendingSends runs deliveries directly and uses the same SendRuntime as a command already
 * under way, so the two cannot deliver twice.
 */
#include "ui/compose/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "auth/token_cache.h"
#include "db/db.h"
#include "mailapp/delivery.h"
#include "smtp/smtp.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/drafts.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send_state.h"
#include "ui/model/model.h"

namespace lp::ui {

MessageSentMsg SendRuntime::run() {
  // A second caller blocks until the first run has finished and then reads the same result. A
  // flush that meets a running delivery therefore waits for it.
  std::call_once(once_, [this] {
    if (command) result_ = command();
  });
  return result_;
}

std::string shortDuration(std::chrono::seconds d) {
  int64_t s = std::max<int64_t>(d.count(), 0);
  // 3725 s gives 1h2m5s and 120 s gives 2m0s: smaller units are kept even when zero.
  const int64_t h = s / 3600, mi = s / 60 % 60, se = s % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, mi, se);
  if (mi > 0) return fmt::format("{}m{}s", mi, se);
  return fmt::format("{}s", se);
}

std::string shortLocalTime(TimePoint t, bool seconds) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char mon[8];
  std::strftime(mon, sizeof mon, "%b", &tm);
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  const char* ampm = tm.tm_hour < 12 ? "AM" : "PM";
  if (seconds) return fmt::format("{} {} {}:{:02}:{:02} {}", mon, tm.tm_mday, h12, tm.tm_min, tm.tm_sec, ampm);
  return fmt::format("{} {} {}:{:02} {}", mon, tm.tm_mday, h12, tm.tm_min, ampm);
}

// The tick carries only the id, so a send that was undone in the meantime is simply not found by
// commitPendingSend.
tui::Cmd outboxTick(int64_t id, std::chrono::milliseconds d) {
  return tui::Tick(std::max(d, std::chrono::milliseconds(0)), [id](TimePoint) -> tui::Msg { return CommitSendMsg{id}; });
}

// The command owns its shared pointers and its own copy of the account, so it does not depend on
// the PendingSend, which may be moved or erased while it runs.
std::shared_ptr<SendRuntime> newOutboxRuntime(tui::Cmd cleanupDraft, std::shared_ptr<db::DB> store,
                                              std::shared_ptr<imap::SessionPool> pool,
                                              std::shared_ptr<auth::TokenCaches> tokens, int64_t id,
                                              config::AccountConfig account) {
  auto rt = std::make_shared<SendRuntime>();
  rt->command = [cleanupDraft = std::move(cleanupDraft), store = std::move(store), pool = std::move(pool),
                 tokens = std::move(tokens), id, account = std::move(account)]() {
    MessageSentMsg out;
    out.PendingID = id;
    // Runs the draft deletion in place and turns its message into a Status. Only a DraftDeletedMsg
    // with an error counts as failure; an empty command counts as success.
    auto cleanup = [&cleanupDraft]() -> Status {
      if (!cleanupDraft) return {};
      tui::Msg msg = cleanupDraft();
      if (const auto* d = msg.as<DraftDeletedMsg>(); d && d->Err) return Fail(*d->Err);
      return {};
    };
    if (!store) {
      out.Err = Error("database unavailable");
      return out;
    }
    mailapp::Delivery delivery;
    // The reference points into the enclosing command, so the delivery must not be used after this
    // call returns.
    delivery.Submit = [&tokens](const Context& ctx, const config::AccountConfig& a, const smtp::OutgoingMessage& m,
                                const smtp::Envelope& env) {
      smtp::Options opts;
      opts.AccessToken = [&tokens](const Context& c, const config::AccountConfig& acct) {
        return auth::TokenSource{tokens, {}}.AccessToken(c, acct);
      };
      return smtp::Send(ctx, a, m, opts, env);
    };
    mailapp::DeliveryResult r =
        delivery.Deliver(Context::Background(), store.get(), pool.get(), id, true, cleanup, account);
    out.Skipped = r.Skipped;
    out.Err = r.Err;
    out.CleanupErr = r.CleanupErr;
    out.SentCopyErr = r.SentCopyErr;
    return out;
  };
  return rt;
}

namespace {

// Each attempt dials with the account as it is configured now: a send that
// waited while the user mended the account's settings is given a runtime
// with the new ones before it starts.
void useCurrentAccount(Model& m, PendingSend& p) {
  // A started runtime may already be delivering. A replacement would have a fresh once flag and
  // could send the message a second time.
  if (p.Committing) return;
  db::OutboxItem row;
  row.AccountConfigID = p.Account.ID;
  row.AccountName = p.Account.Name;
  row.AccountUser = p.Account.User;
  std::optional<config::AccountConfig> now = mailapp::OutboxAccount(m.cfg, row);
  // An account no longer found in the configuration leaves the send with the settings it was
  // queued with.
  if (!now || *now == p.Account) return;
  p.Account = std::move(*now);
  // Changing p.Account alone is not enough, since the old runtime captured its own copy.
  p.Runtime = newOutboxRuntime(deleteDraftCmd(m, p.DraftID), m.db, m.sessions, m.tokenCaches, p.ID, p.Account);
}

}  // namespace

tui::Cmd commitPendingSend(Model& m, int64_t id) {
  auto& ps = m.outbox->pendingSends;
  // Sends that were undone or have already started do not match, so a late or repeated tick does
  // nothing.
  auto it = std::find_if(ps.begin(), ps.end(), [id](const PendingSend& p) { return p.ID == id && !p.Committing; });
  if (it == ps.end()) return {};
  useCurrentAccount(m, *it);
  // Set before the command is handed out: from here on undo, a second commit and useCurrentAccount
  // all pass this send by.
  it->Committing = true;
  // A send under way is never undone: the session kept for that goes now,
  // and its attachments with it, rather than stay beside the delivery's own
  // copy of the message.
  it->Compose = ComposeModel{};
  m.setStatus("sending...", false);
  // Updates the rows held in memory, so the outbox shows the attempt at once. Attempts counts the
  // one now starting.
  for (auto& row : m.outbox->outboxItems) {
    if (row.ID != id) continue;
    row.State = db::kOutboxSending;
    row.Attempts = it->Attempts + 1;
  }
  // Captures the runtime and not the PendingSend, whose place in the vector can change before the
  // command runs.
  return [rt = it->Runtime]() -> tui::Msg { return rt->run(); };
}

tui::Cmd handleSendQueued(Model& m, const SendQueuedMsg& msg) {
  // Taken over rather than copied (its attachments can weigh tens of
  // megabytes): every path below either puts it back or clears compose.
  ComposeModel copy = std::move(*m.compose);
  copy.busy = false;
  copy.statusMsg.clear();
  copy.isErr = false;
  db::Draft record = composeDraftRecord(m, copy);
  if (!m.db) {
    m.compose = std::move(copy);
    m.compose->statusMsg = "cannot queue mail: database unavailable";
    m.compose->isErr = true;
    return {};
  }
  const TimePoint now = Clock::now();
  const bool scheduled = msg.ScheduledAt != TimePoint{};
  const TimePoint due = scheduled ? msg.ScheduledAt : now + std::chrono::seconds(m.cfg.Display.SendDelaySeconds);
  // Read now because the record is moved into Enqueue below.
  const int64_t draftID = record.ID;
  // The record is handed over: with large attachments a copy is tens of megabytes.
  auto id = mailapp::Enqueue(*m.db, m.cfg, msg.Account, msg.Msg, std::move(record), due, scheduled);
  if (!id) {
    m.compose = std::move(copy);
    m.compose->statusMsg = "cannot queue mail: " + id.error().text();
    m.compose->isErr = true;
    return {};
  }
  // The message now lives in the outbox, so its draft leaves the list in memory.
  auto& drafts = m.drafting->drafts;
  if (auto it = std::find_if(drafts.begin(), drafts.end(), [&](const db::Draft& d) { return d.ID == draftID; });
      it != drafts.end())
    drafts.erase(it);
  m.compose = ComposeModel{};
  m.overlay = Overlay::kNone;
  PendingSend p;
  p.ID = *id;
  p.Account = msg.Account;
  p.DraftID = draftID;
  p.Compose = std::move(copy);
  p.DueAt = std::chrono::duration_cast<std::chrono::seconds>(due.time_since_epoch()).count();
  p.Scheduled = scheduled;
  p.Runtime = newOutboxRuntime(deleteDraftCmd(m, draftID), m.db, m.sessions, m.tokenCaches, *id, msg.Account);
  m.outbox->pendingSends.push_back(std::move(p));
  refreshOutbox(m);
  // The store's cache and map hold pages of what was written: they go off
  // the loop (giving back the heap takes a while).
  tui::Cmd release = [store = m.db]() -> tui::Msg {
    store->ReleaseMemory();
    return {};
  };
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
  // No delay, or a scheduled moment that has already passed, starts the send at once.
  // commitPendingSend looks the send up by id, so it must already be in pendingSends.
  if (remaining.count() <= 0) return tui::Batch(std::move(release), commitPendingSend(m, *id));
  if (scheduled) {
    // No undo hint here, because undoLatestPendingSend skips scheduled sends.
    m.setStatus("scheduled for " + shortLocalTime(due) + " · O opens Outbox", false);
  } else {
    const auto secs = std::chrono::seconds((remaining.count() + 500) / 1000);
    m.setStatus("sending in " + shortDuration(secs) + " · ctrl+z to undo · O opens Outbox", false);
  }
  return tui::Batch(std::move(release), outboxTick(*id, remaining));
}

bool undoLatestPendingSend(Model& m) {
  // Undo replaces the compose session, so it is refused while any overlay, compose included, is
  // open.
  if (m.overlay != Overlay::kNone) return false;
  auto& ps = m.outbox->pendingSends;
  // Searches from the newest send back, passing over those that have started, are scheduled or
  // have been tried before.
  auto it = std::find_if(ps.rbegin(), ps.rend(),
                         [](const PendingSend& p) { return !p.Committing && !p.Scheduled && p.Attempts <= 0; });
  if (it == ps.rend() || !m.db) return false;
  // The store goes first: if it refuses, the pending send is still complete and its tick still
  // finds it.
  auto draft = m.db->EditOutbox(it->ID);
  if (!draft) {
    m.setStatus("cancel send failed: " + draft.error().text(), true);
    return false;
  }
  ComposeModel restored = std::move(it->Compose);
  // A reverse iterator's base() points one past its element, so the step with next is needed to
  // erase the right one. The session was moved out above because erase destroys it.
  ps.erase(std::next(it).base());
  restored.draftID = draft->ID;
  m.compose = std::move(restored);
  m.overlay = Overlay::kCompose;
  refreshOutbox(m);
  m.setStatus("send canceled", false);
  return true;
}

// Blocks until the deliveries it runs are finished. An ordinary send still inside its undo delay
// goes out now.
Status FlushPendingSends(Model& m) {
  std::optional<Error> kept;
  const int64_t now = db::NowUnix();
  for (auto& p : m.outbox->pendingSends) {
    // Scheduled sends not yet due are left alone.
    if (p.Scheduled && !p.Committing && p.DueAt > now) continue;
    // A send that was tried before and is waiting for another attempt is skipped; one under way is
    // waited for.
    if (!(p.Attempts <= 0 || p.Committing) || !p.Runtime) continue;
    useCurrentAccount(m, p);
    MessageSentMsg r = p.Runtime->run();
    // Only the first error is reported, but the loop goes on so that one failure does not hold
    // back the remaining sends.
    if (kept) continue;
    if (r.Err) {
      kept = *r.Err;
    } else if (r.CleanupErr) {
      kept = Error::Wrap("message sent, but draft cleanup failed", *r.CleanupErr);
    }
  }
  if (kept) return Fail(*kept);
  return {};
}

}  // namespace lp::ui
