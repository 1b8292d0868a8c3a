// Archive, move and delete: hidden at once, undone within the window,
// carried out in batches per folder pair, failures restored, the watchdog
// and the exit flush.
#include <gtest/gtest.h>

#include <thread>

#include "db/db.h"
#include "store_support.h"
#include "support/status.h"
#include "ui/list/destructive.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/list_state.h"
#include "ui/model/sync_cmds.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using IDs = std::vector<int64_t>;

TEST(Destructive, ArchiveHidesAtOnceAndUndoRestores) {
  StoreFixture s;
  auto& m = s.m;
  ASSERT_EQ(m.list->filteredMessages.size(), 3u);
  // The IDs are kept in row order, so the comparison after the undo checks the order of the rows
  // as well as their presence.
  const IDs before = s.RowIDs();
  // The cursor starts off row 0, so the 0 expected after the undo can't simply be the value it had
  // from the beginning.
  m.list->messageCursor = 1;
  (void)scheduleArchive(m, m.list->filteredMessages.copies());
  EXPECT_TRUE(m.list->filteredMessages.empty());
  EXPECT_EQ(destructiveUndoPrompt(m), "archived 3 · ctrl+z undo");
  // Busy messages are not taken again.
  auto act = m.list->pendingDestructiveActions;
  (void)scheduleDelete(m, {act[0].Entries[0].Message});
  EXPECT_EQ(m.list->pendingDestructiveActions.size(), 1u);

  (void)undoLatestDestructive(m);
  EXPECT_EQ(s.RowIDs(), before);
  EXPECT_EQ(m.list->messageCursor, 0) << "the cursor goes to the first restored message";
  EXPECT_EQ(m.statusMsg, "restored 3");
  EXPECT_FALSE(undoLatestDestructive(m)) << "nothing left to undo";
  // The late tick of the undone action finds nothing.
  tui::Cmd none;
  // `act` is a copy taken before the undo, so its ID can still be read after the model has dropped
  // the action. The route reports the message as handled, yet leaves `none` empty, so no commit
  // starts for an undone action.
  EXPECT_TRUE(clientRoutes()->route(m, CommitDestructiveActionMsg{act[0].ID}, none));
  EXPECT_FALSE(none);
}

TEST(Destructive, PromptsByKindAndCount) {
  PendingDestructiveAction a;
  a.Entries.resize(1);
  // The folder's stored name is "INBOX", while the move prompts below expect it to be shown as
  // "Inbox".
  a.Entries[0].Target.Name = "INBOX";
  struct Case {
    std::string kind;
    size_t n;
    bool working;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"archive", 1, false, "archived"},
                                         {"archive", 3, true, "archiving 3"},
                                         {"delete", 1, false, "delete pending"},
                                         {"delete", 2, true, "deleting 2"},
                                         {"move", 2, false, "moved 2 to Inbox"},
                                         {"move", 1, true, "moving to Inbox"}}) {
    a.Kind = c.kind;
    // Entry 0 is the template: growing copies it, shrinking keeps it, and since no case has n = 0
    // it survives the whole loop. The wanted texts give a count only above one, as in "archiving
    // 3" against "archived".
    a.Entries.resize(c.n, a.Entries[0]);
    EXPECT_EQ(destructiveVerb(c.working, a), c.want);
  }
}

TEST(Destructive, LocalAccountCommitMovesInTheStoreAndReports) {
  StoreFixture s;
  auto& m = s.m;
  auto msgs = m.list->filteredMessages.copies();
  (void)scheduleArchive(m, {msgs[0], msgs[1]});
  const uint64_t id = m.list->pendingDestructiveActions[0].ID;
  // The command is run by hand further down instead of being drained, so the test can look at the
  // states between the start of the commit, its end and the handling of its result.
  tui::Cmd commit = beginDestructiveCommit(m, id);
  ASSERT_TRUE(commit);
  // `rfind` with position 0 only matches at the start, so this pins the beginning of the prompt
  // and leaves whatever follows it open.
  EXPECT_EQ(destructiveWorkingPrompt(m).rfind("archiving 2", 0), 0u);
  tui::Msg res = commit();
  const auto* r = res.as<DestructiveActionResultMsg>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Succeeded.size(), 2u);
  // The finished command has set `done`, but the action stays listed until its result is handled;
  // only then is the list expected to be empty.
  EXPECT_TRUE(m.list->pendingDestructiveActions[0].Runtime->done);
  (void)handleDestructiveResult(m, *r);
  EXPECT_EQ(m.statusMsg, "archived 2");
  EXPECT_TRUE(m.list->pendingDestructiveActions.empty());
  EXPECT_EQ(s.RowIDs(), (IDs{msgs[2].ID}));
  EXPECT_EQ(s.f.store->ListMessages(s.archive)->size(), 2u);
  EXPECT_EQ(s.f.store->ListMessages(s.inbox)->size(), 1u);
}

TEST(Destructive, RefusedBatchIsRestoredAndReported) {
  StoreFixture s;
  auto& m = s.m;
  auto msgs = m.list->filteredMessages.copies();
  (void)scheduleArchive(m, msgs);
  auto& a = m.list->pendingDestructiveActions[0];
  // Pretend the third message lies in another folder, all on a server.
  a.Entries[2].Source.ID = s.trash;
  // A host makes the entries server-backed, so the batches go through the function passed in
  // below.
  for (auto& e : a.Entries) e.Account.IMAPHost = "imap.example.test";
  std::vector<int64_t> calls;
  auto r = executeDestructiveBatches(
      s.f.store.get(),
      [&](const std::vector<PendingDestructiveEntry>& batch) -> Status {
        // Entries of one batch share their folder pair, so the first entry's source is enough to
        // identify the batch.
        calls.push_back(batch.front().Source.ID);
        if (batch.front().Source.ID == s.trash) return Fail("NO refused");
        return {};
      },
      a);
  EXPECT_EQ(calls, (IDs{s.inbox, s.trash})) << "one request per folder pair, in first-seen order";
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_EQ(r.Failed[0].ID, msgs[2].ID);
  EXPECT_EQ(r.Succeeded.size(), 2u);
  EXPECT_EQ(r.RemoteErr->text(), "NO refused");
  (void)handleDestructiveResult(m, r);
  EXPECT_EQ(m.statusMsg, "archived 2; 1 failed and restored: NO refused");
  EXPECT_TRUE(m.statusErr);
  EXPECT_EQ(s.RowIDs(), (IDs{msgs[2].ID})) << "the refused message is listed again";
  EXPECT_TRUE(s.f.store->GetMessage(msgs[2].ID).has_value()) << "and kept in the store";
}

TEST(Destructive, WatchdogRestoresAndStaysAboveTheCommitDeadline) {
  // If the watchdog came first, it could restore messages and report a failure while the commit
  // still had time to succeed.
  static_assert(kDestructiveCommitDeadline < kDestructiveWatchdog);
  StoreFixture s;
  auto& m = s.m;
  auto msgs = m.list->filteredMessages.copies();
  (void)scheduleArchive(m, {msgs[0]});
  const uint64_t id = m.list->pendingDestructiveActions[0].ID;
  // The command is only checked for being there and is never run, so the action stays in its
  // committing state, as if no answer had come.
  ASSERT_TRUE(beginDestructiveCommit(m, id));
  (void)failStuckDestructive(m, id);
  EXPECT_EQ(m.statusMsg,
            "archive failed: timed out waiting for the server; the next sync will show the real state");
  EXPECT_EQ(s.RowIDs().size(), 3u);
  bool logged = false;
  for (const auto& l : m.logBuffer) logged = logged || l.Message == "archive: no answer after 1m30s; restoring the message(s)";
  EXPECT_TRUE(logged);
  // A late result finds no action and changes nothing.
  DestructiveActionResultMsg late;
  late.ID = id;
  // This result claims success for a message the watchdog has already put back. If it were
  // applied, the restored row would vanish again, so the row count is checked once more below.
  late.Succeeded = {{msgs[0].ID, s.inbox}};
  EXPECT_FALSE(handleDestructiveResult(m, late));
  EXPECT_EQ(s.RowIDs().size(), 3u);

  // Every batch of one commit ends by the commit's overall deadline.
  PendingDestructiveEntry e;
  e.Message.UID = 7;
  e.Account.IMAPHost = "imap.example.test";
  // Five seconds is well below the default batch limit, which is 45 seconds going by the range
  // test below, so the overall deadline has to be the one that cuts in.
  const auto overall = Context::Clock::now() + std::chrono::seconds(5);
  Context::Clock::time_point seen{};
  ClientSessionFunc session = [&](const Context& ctx, const config::AccountConfig&,
                                  const std::function<Status(imap::Client&)>&) -> Status {
    // The fake session never calls its callback; it only records the deadline it was given. A
    // context without a deadline is recorded as the clock's epoch.
    seen = ctx.Deadline().value_or(Context::Clock::time_point{});
    return {};
  };
  ASSERT_OK(executeDestructiveRemote("archive", nullptr, session, {e}, kDestructiveBatchDeadline, overall));
  EXPECT_LE(seen, overall);
  // `seen` also starts at the epoch, so being later than it proves that the session ran and that
  // its context had a deadline. Without this, the upper bound above would pass for a session that
  // was never opened.
  EXPECT_GT(seen, Context::Clock::time_point{});
  // A shorter limit of its own comes first.
  const auto before = Context::Clock::now();
  // Here the overall limit is as far off as possible, so the two-second batch limit decides. The
  // deadline is set somewhere between `before` and the call's return, hence the range checked
  // below rather than one exact value.
  ASSERT_OK(executeDestructiveRemote("archive", nullptr, session, {e}, std::chrono::seconds(2),
                                     Context::Clock::time_point::max()));
  EXPECT_LE(seen, Context::Clock::now() + std::chrono::seconds(2));
  EXPECT_GE(seen, before + std::chrono::seconds(2));
}

// A shorter batch limit from the start-up: whole seconds, never zero and
// never above the default, so the commit's limit and the watchdog stay above.
TEST(Destructive, ShorterBatchLimitIsTakenOnlyInItsRange) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> want;
  };
  // Spaces around the number are accepted, and 45 is the highest value taken: 46 is refused rather
  // than lowered to it. A unit as in "3s" makes the text invalid, and the twenty-digit number, too
  // large for 64 bits, gives no value instead of a wrapped one.
  for (const auto& c : std::vector<Case>{{"3", std::chrono::seconds(3)},
                                         {" 45 ", kDestructiveBatchDeadline},
                                         {"1", std::chrono::seconds(1)},
                                         {"0", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"46", std::nullopt},
                                         {"3s", std::nullopt},
                                         {"", std::nullopt},
                                         {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parseDestructiveBatchDeadline(c.text), c.want) << c.text;
  }
}

TEST(Destructive, ExitFlushRunsPendingAndWaitsForCommitting) {
  StoreFixture s;
  auto& m = s.m;
  auto msgs = m.list->filteredMessages.copies();
  (void)scheduleDelete(m, {msgs[0]});
  (void)scheduleArchive(m, {msgs[1]});
  // Actions are listed in the order they were scheduled, so index 1 is the archive; the delete at
  // index 0 is still in its undo window.
  const uint64_t second = m.list->pendingDestructiveActions[1].ID;
  tui::Cmd commit = beginDestructiveCommit(m, second);
  ASSERT_TRUE(commit);
  // The flush waits for an action that is already committing, so that commit has to run on another
  // thread. Started on this thread after the flush, it would be work the flush waits for before it
  // has begun.
  std::thread worker([&] { (void)commit(); });
  ASSERT_OK(FlushPendingDestructiveActions(m));
  // The thread uses `commit` by reference, so it must be joined before the test's locals go away.
  worker.join();
  EXPECT_FALSE(s.f.store->GetMessage(msgs[0].ID).has_value()) << "the delete in its window was carried out";
  EXPECT_EQ(s.f.store->ListMessages(s.archive)->size(), 1u) << "the committing archive finished";
}

}  // namespace
}  // namespace lp::ui::test
