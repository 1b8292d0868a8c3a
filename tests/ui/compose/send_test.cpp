// Send with undo, the outbox rows behind it and the delivery results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/db.h"
#include "mailapp/delivery.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/model/model.h"

namespace lp::ui {
namespace {

using test::Fixture;

// Sender, recipient and body are fixed; the subject alone tells one test's sends apart.
smtp::OutgoingMessage outgoing(const std::string& subject) {
  smtp::OutgoingMessage m;
  m.From = "me@example.test";
  m.To = {"you@example.test"};
  m.Subject = subject;
  m.Body = "hello";
  return m;
}

// Builds by hand the message that compose's send command yields. ScheduledAt is left unset, so
// handleSendQueued applies the configured delay; a test that wants a scheduled send sets it on the
// result.
SendQueuedMsg queued(const Fixture& f, const std::string& subject) {
  SendQueuedMsg q;
  q.Account = f.m.cfg.Accounts.front();
  q.Msg = outgoing(subject);
  return q;
}

// The delay is the undo window in seconds: with 5 the tests act while a send can still be taken
// back, with 0 there is no window at all.
config::Config delayConfig(int64_t delay) {
  auto cfg = test::OneAccountConfig();
  cfg.Display.SendDelaySeconds = delay;
  return cfg;
}

TEST(SendUndo, QueueShowsTheWindowAndUndoTakesTheNewestBack) {
  Fixture f(delayConfig(5));
  f.m.overlay = Overlay::kCompose;
  f.m.compose->statusMsg = "Sending...";
  // Compose is put in its mid-send state, so that the checks after the undo can show that neither
  // the busy flag nor the old status comes back with the session.
  f.m.compose->busy = true;
  EXPECT_TRUE(handleSendQueued(f.m, queued(f, "first")));
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_EQ(f.m.statusMsg, "sending in 5s · ctrl+z to undo · O opens Outbox");
  f.m.overlay = Overlay::kCompose;
  f.m.compose->statusMsg = "typed later";
  EXPECT_TRUE(handleSendQueued(f.m, queued(f, "second")));
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 2u);
  ASSERT_EQ(f.m.outbox->outboxItems.size(), 2u);
  // The IDs are copied now because the undo below removes an entry from pendingSends. Entries
  // stand in queueing order, so index 0 is "first".
  const int64_t firstID = f.m.outbox->pendingSends[0].ID;
  const int64_t secondID = f.m.outbox->pendingSends[1].ID;

  // With an overlay open ctrl+z never touches a send.
  f.m.overlay = Overlay::kHelp;
  EXPECT_FALSE(undoLatestPendingSend(f.m));
  f.m.overlay = Overlay::kNone;

  ASSERT_TRUE(undoLatestPendingSend(f.m));
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.statusMsg, "send canceled");
  EXPECT_FALSE(f.m.compose->busy);
  EXPECT_EQ(f.m.compose->statusMsg, "");  // the session as queued, status emptied
  EXPECT_NE(f.m.compose->draftID, 0);     // linked to the draft the row turned back into
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  EXPECT_EQ(f.m.outbox->pendingSends[0].ID, firstID);
  ASSERT_EQ(f.m.outbox->outboxItems.size(), 1u);
  // The row leaves the outbox altogether; the message lives on only as the draft that compose is
  // now linked to.
  EXPECT_FALSE(f.m.db->GetOutbox(secondID).has_value());
  // The undone send's tick does nothing.
  EXPECT_FALSE(commitPendingSend(f.m, secondID));

  // The undo itself opened compose, and an open overlay blocks the next undo, so it has to be
  // closed first.
  f.m.overlay = Overlay::kNone;
  EXPECT_TRUE(undoLatestPendingSend(f.m));
  EXPECT_TRUE(f.m.outbox->pendingSends.empty());
  // Closed again so that the refusal below comes from the empty list and not from the overlay.
  f.m.overlay = Overlay::kNone;
  EXPECT_FALSE(undoLatestPendingSend(f.m));
}

TEST(SendUndo, ScheduledAndCommittingSendsAreNotUndone) {
  Fixture f(delayConfig(5));
  auto later = queued(f, "later");
  later.ScheduledAt = Clock::now() + std::chrono::hours(3);
  ASSERT_TRUE(handleSendQueued(f.m, later));
  // Only the two ends are compared, since the text between them depends on the clock.
  EXPECT_TRUE(f.m.statusMsg.starts_with("scheduled for ")) << f.m.statusMsg;
  EXPECT_TRUE(f.m.statusMsg.ends_with(" · O opens Outbox"));
  ASSERT_TRUE(handleSendQueued(f.m, queued(f, "now")));
  const int64_t nowID = f.m.outbox->pendingSends.back().ID;
  ASSERT_TRUE(commitPendingSend(f.m, nowID));
  EXPECT_EQ(f.m.statusMsg, "sending...");
  // The scheduled row is still waiting, so this also shows that the committed row is listed ahead
  // of it.
  EXPECT_EQ(f.m.outbox->outboxItems.front().State, "sending");
  EXPECT_FALSE(commitPendingSend(f.m, nowID));  // committed once
  // Two entries are still pending, yet neither qualifies: one is scheduled, the other already
  // committing.
  EXPECT_FALSE(undoLatestPendingSend(f.m));
}

TEST(SendUndo, NoDelayCommitsAtOnceAndNoStoreKeepsCompose) {
  Fixture f(delayConfig(0));
  f.m.overlay = Overlay::kCompose;
  ASSERT_TRUE(handleSendQueued(f.m, queued(f, "x")));
  EXPECT_EQ(f.m.statusMsg, "sending...");
  // With no delay the entry is marked as committing before handleSendQueued returns, without a
  // separate tick.
  EXPECT_TRUE(f.m.outbox->pendingSends.front().Committing);

  Fixture none(delayConfig(5), false);
  none.m.overlay = Overlay::kCompose;
  none.m.compose->busy = true;
  // A send that cannot be stored must not lose the text: no command comes back, compose stays open
  // and usable, and the error goes to compose's own status line.
  EXPECT_FALSE(handleSendQueued(none.m, queued(none, "x")));
  EXPECT_EQ(none.m.overlay, Overlay::kCompose);
  EXPECT_FALSE(none.m.compose->busy);
  EXPECT_EQ(none.m.compose->statusMsg, "cannot queue mail: database unavailable");
  EXPECT_TRUE(none.m.compose->isErr);
}

TEST(SendUndo, TheRunnerDeliversOnceForEveryCaller) {
  SendRuntime rt;
  std::atomic<int> calls{0};
  rt.command = [&] {
    ++calls;
    // The pause makes it likely that the second caller arrives while the command is still running.
    // It must then get that run's result instead of starting another, which would send the mail
    // twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MessageSentMsg r;
    r.PendingID = 7;
    return r;
  };
  MessageSentMsg a, b;
  std::thread t([&] { a = rt.run(); });
  b = rt.run();
  // The thread writes a, so it has to be joined before a is read.
  t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(a.PendingID, 7);
  EXPECT_EQ(b.PendingID, 7);
}

TEST(SendUndo, FlushDeliversDueSendsAndLeavesLaterOnesQueued) {
  Fixture f(delayConfig(5));
  auto later = queued(f, "later");
  later.ScheduledAt = Clock::now() + std::chrono::hours(3);
  ASSERT_TRUE(handleSendQueued(f.m, later));
  ASSERT_TRUE(handleSendQueued(f.m, queued(f, "inside the window")));
  int laterRuns = 0, windowRuns = 0;
  // Stub commands stand in for real deliveries and count their runs. Index 0 is the scheduled
  // send, index 1 the one inside its window.
  f.m.outbox->pendingSends[0].Runtime->command = [&] { return ++laterRuns, MessageSentMsg{}; };
  f.m.outbox->pendingSends[1].Runtime->command = [&] {
    ++windowRuns;
    MessageSentMsg r;
    r.CleanupErr = Error("drafts folder gone");
    return r;
  };
  // The second send's five seconds are not over, but a flush counts it as due; only the send three
  // hours away is left alone.
  Status st = FlushPendingSends(f.m);
  EXPECT_EQ(laterRuns, 0);
  EXPECT_EQ(windowRuns, 1);
  // A false Status carries an error, so this has to hold before error() is read. The mail did go
  // out here; the error reports the clean-up alone.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "message sent, but draft cleanup failed: drafts folder gone");
}

// A file attached in compose: its draft is saved, the store opened again
// (a restart) and the draft taken up and sent. An undo gives the file back
// as it was; the session kept for undo goes once the send is under way;
// the message goes once, with the file byte for byte, and the draft goes.
TEST(SendUndo, AnAttachedFileIsSavedRestoredAndSentOnceAsItWas) {
  Fixture f(delayConfig(5));
  std::string bytes(300001, '\0');
  // The pattern starts 0, 3, 7, 11 and runs through all 256 byte values, NUL and line ends
  // included, so a text conversion or a cut at a NUL would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) >> 3);
  {
    ComposeModel c = NewCompose(f.m.cfg.Accounts, f.m.cfg.Accounts.front(), {});
    c.toInput.SetValue("you@example.test");
    c.subjectInput.SetValue("The file");
    // The picker is set up as if a read with token 9 were under way, which the result handed to
    // attachRead then answers.
    c.picker.loading = true;
    c.picker.readToken = 9;
    c.attachRead(AttachmentReadMsg{9, "blob.bin", "/tmp/blob.bin", bytes, ""});
    ASSERT_EQ(c.attachments.size(), 1u);
    DraftSaveSlot slot;
    ASSERT_OK(saveDraftInSlot(*f.m.db, slot, c.toDraftRecord(), 1));
  }
  ASSERT_OK(f.store->Close());
  auto reopened = db::OpenPath(f.dir.Join("mail.db"));
  ASSERT_OK(reopened);
  f.store = *reopened;
  // The model is rebuilt on the reopened store, because the old one still refers to the closed
  // one.
  f.m = NewModel(f.store, "1.2.3", false, delayConfig(5));
  // This refers into the new model's config, so it must be taken after f.m is replaced.
  const auto& acct = f.m.cfg.Accounts.front();
  auto drafts = f.store->ListDrafts(acct.ID, acct.Name, acct.User);
  ASSERT_OK(drafts);
  ASSERT_EQ(drafts->size(), 1u);
  const int64_t draftID = drafts->front().ID;

  f.m.compose = NewComposeFromDraft(f.m.cfg.Accounts, {}, drafts->front());
  f.m.overlay = Overlay::kCompose;
  // Runs the send as the program would: compose gives a command, the command gives a message, the
  // message is handled. An ASSERT in here leaves only the lambda, so the checks after each call
  // have to catch a failed queueing.
  auto queue = [&f] {
    tui::Cmd cmd = f.m.compose->send();
    ASSERT_TRUE(cmd) << f.m.compose->statusMsg;
    tui::Msg msg = cmd();
    const auto* q = msg.as<SendQueuedMsg>();
    ASSERT_TRUE(q);
    ASSERT_TRUE(handleSendQueued(f.m, *q));
  };
  queue();
  ASSERT_TRUE(undoLatestPendingSend(f.m));
  ASSERT_EQ(f.m.compose->attachments.size(), 1u);
  EXPECT_EQ(f.m.compose->attachments[0].Name, "blob.bin");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300001 bytes.
  EXPECT_TRUE(f.m.compose->attachments[0].Data == bytes) << "the undone session's file changed";
  queue();

  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  const int64_t row = f.m.outbox->pendingSends.front().ID;
  // The returned command is only tested, not run, so the row is still there for the Delivery below
  // to claim.
  ASSERT_TRUE(commitPendingSend(f.m, row));
  EXPECT_TRUE(f.m.outbox->pendingSends.front().Compose.attachments.empty())
      << "a send under way keeps no session for undo";

  std::vector<smtp::OutgoingMessage> submitted;
  mailapp::Delivery d;
  // Takes the place of the SMTP submission: it records each message and reports success.
  d.Submit = [&submitted](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage& m,
                          const smtp::Envelope&) {
    submitted.push_back(m);
    return Ok();
  };
  auto first = d.Deliver(Context::Background(), f.store.get(), nullptr, row, true, nullptr, acct);
  EXPECT_FALSE(first.Err);
  // Delivering the same row again is skipped, and the single recorded submission below confirms
  // it.
  EXPECT_TRUE(d.Deliver(Context::Background(), f.store.get(), nullptr, row, true, nullptr, acct).Skipped);
  ASSERT_EQ(submitted.size(), 1u);
  ASSERT_EQ(submitted[0].Attachments.size(), 1u);
  EXPECT_EQ(submitted[0].Attachments[0].Name, "blob.bin");
  EXPECT_TRUE(submitted[0].Attachments[0].Data == bytes) << "the sent file differs from the attached one";
  EXPECT_FALSE(f.store->GetDraft(draftID));
}

TEST(SendUndo, DurationsAreWrittenWithUnitLetters) {
  EXPECT_EQ(shortDuration(std::chrono::seconds(5)), "5s");
  // 90 seconds are one minute and 30 left over. Leading zero units are dropped, but units after
  // the first are written even when zero, as in 1h0m0s.
  EXPECT_EQ(shortDuration(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(shortDuration(std::chrono::seconds(3600)), "1h0m0s");
}

// ---- Delivery results ----

TEST(OutboxSent, OutcomesBecomeTheirStatuses) {
  struct Case {
    const char* name;
    MessageSentMsg msg;
    std::string status;
    bool isErr;
  };
  MessageSentMsg both;
  both.Err = Error("550 mailbox unavailable");
  both.CleanupErr = Error("draft delete failed");
  MessageSentMsg cleanup;
  cleanup.CleanupErr = Error("draft delete failed");
  MessageSentMsg copy;
  copy.SentCopyErr = Error("APPEND refused");
  MessageSentMsg skipped;
  skipped.Skipped = true;
  const std::vector<Case> cases = {
      // A failed send never reads as sent, whatever its clean-up did.
      {"failed with a clean-up error", both, "send failed · saved in Outbox (O): 550 mailbox unavailable", true},
      {"sent, clean-up failed", cleanup, "message sent, but cleanup failed: draft delete failed", true},
      {"sent without a Sent copy", copy,
       "message sent · Sent copy pending (APPEND refused); it is filed when the IMAP server answers", false},
      {"sent", MessageSentMsg{}, "message sent", false},
      {"skipped", skipped, "before", false},
  };
  for (const auto& c : cases) {
    Fixture f(delayConfig(5));
    // A known status is set first, so the skipped case can show that it leaves the line untouched.
    f.m.setStatus("before", false);
    (void)handleOutboxSent(f.m, c.msg);  // the command is the status clear and the Sent sync
    EXPECT_EQ(f.m.statusMsg, c.status) << c.name;
    EXPECT_EQ(f.m.statusErr, c.isErr) << c.name;
  }
}

TEST(OutboxSent, ARetryIsRescheduledAMinuteLater) {
  Fixture f(delayConfig(5));
  ASSERT_TRUE(handleSendQueued(f.m, queued(f, "retry me")));
  const int64_t id = f.m.outbox->pendingSends.front().ID;
  // The engine's answer to a temporary failure: claimed, then queued again.
  ASSERT_TRUE(f.m.db->ClaimOutbox(id).value_or(false));
  // The next attempt is stored in whole seconds since the epoch.
  const int64_t next = std::chrono::duration_cast<std::chrono::seconds>(
                           (Clock::now() + std::chrono::minutes(1)).time_since_epoch())
                           .count();
  ASSERT_OK(f.m.db->FinishOutbox(id, db::kOutboxQueued, "421 try later", next));
  MessageSentMsg r;
  r.PendingID = id;
  // The result names just the row and the error, so the attempt count and the new time have to
  // come from the stored row, which is why it is finished first.
  r.Err = Error("421 try later");
  EXPECT_TRUE(handleOutboxSent(f.m, r));
  // One attempt has been made, so the coming one is the second of three; Attempts below counts
  // those made and is 1.
  EXPECT_EQ(f.m.statusMsg, "send failed · retry 2/3 in 1 minute · O opens Outbox");
  // The existing entry is rescheduled, not joined by a second one for the same row.
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  const auto& p = f.m.outbox->pendingSends.front();
  EXPECT_EQ(p.Attempts, 1);
  EXPECT_TRUE(p.Scheduled);
  EXPECT_FALSE(p.Committing);
}

}  // namespace
}  // namespace lp::ui
