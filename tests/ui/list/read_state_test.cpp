// Read changes: one batch per folder and state, the server before the
// store, busy messages skipped, results applied only by their owner, the
// held read of unread-first lists, list loads that started too early, and
// a folder's unread recount.
#include <gtest/gtest.h>

#include "store_support.h"
#include "support/status.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/list_state.h"
#include "ui/model/messages.h"

namespace lp::ui::test {
namespace {

using IDs = std::vector<int64_t>;

// The server side of read changes, scripted: records every STORE and
// answers `refuse` when it is set.
struct ReadServer {
  // One recorded STORE: the folder, the UIDs sent in one set and the state asked for.
  struct Call {
    std::string mailbox;
    std::vector<uint32_t> uids;
    bool seen;
  };
  std::vector<Call> calls;
  // While set, each STORE is still recorded and then fails with this text.
  std::optional<std::string> refuse;
  // Replaces the session function of the model. The function keeps a pointer to this object, so
  // the object must stay alive and in place while read commands can still run.
  void install(Model& m) {
    m.list->readSession = [this](const Context&, const config::AccountConfig&,
                                const std::function<Status(const ReadStoreFunc&)>& fn) -> Status {
      // Runs the caller's work with the scripted STORE and passes its status back, so a refusal
      // takes the path of a failed session.
      return fn([this](const Context&, const std::string& mb, const std::vector<uint32_t>& uids, bool seen) -> Status {
        calls.push_back({mb, uids, seen});
        if (refuse) return Fail(*refuse);
        return {};
      });
    };
  }
};

// Asks the store, where byUID shows the copy in the list. The two differ while a change is under
// way, so tests check both. The message must exist, since the result is used without a check.
bool storedRead(StoreFixture& s, int64_t id) { return s.f.store->GetMessage(id)->Read; }

TEST(ReadState, ToggleSendsOneSetPerStateAndSkipsAGroupWithoutUIDs) {
  StoreFixture s(/*server=*/true);
  ReadServer server;
  server.install(s.m);
  db::Message one = *s.byUID(1), two = *s.byUID(2), three = *s.byUID(3);
  one.UID = 0;  // never synced to the server: nothing to send for it
  // Without a given state each message is turned to the opposite of its own: 1 and 3 are unread
  // and become read, 2 is read and becomes unread.
  tui::Cmd c = acceptReadChanges(s.m, {one, two, three}, std::nullopt, false);
  ASSERT_TRUE(c);
  // The messages are marked busy when the change is accepted, before the command runs.
  EXPECT_EQ(s.m.list->pendingReads.size(), 3u);
  EXPECT_FALSE(s.m.list->messages[0].Read) << "memory changes only with the result";
  s.f.Drain(c);
  // 1 and 3 become read (only 3 has a UID), 2 becomes unread.
  ASSERT_EQ(server.calls.size(), 2u);
  EXPECT_EQ(server.calls[0].uids, (std::vector<uint32_t>{3}));
  EXPECT_TRUE(server.calls[0].seen);
  EXPECT_EQ(server.calls[1].uids, (std::vector<uint32_t>{2}));
  EXPECT_FALSE(server.calls[1].seen);
  for (const auto& call : server.calls) EXPECT_FALSE(call.uids.empty()) << "no STORE with an empty UID set";
  // Message 1 has no UID and was not sent, yet its new state is saved like the others.
  EXPECT_TRUE(storedRead(s, one.ID));
  EXPECT_FALSE(storedRead(s, two.ID));
  EXPECT_TRUE(storedRead(s, three.ID));
  EXPECT_TRUE(s.m.list->pendingReads.empty());
  EXPECT_TRUE(s.byUID(1)->Read);
  EXPECT_FALSE(s.byUID(2)->Read);
  // Only message 2 is unread now, so the count is 1.
  EXPECT_EQ(s.m.mailboxByID(s.inbox)->UnreadCount, 1) << "the folder is recounted from the store";
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(ReadState, SelectionOverTwoFoldersMakesTwoBatches) {
  StoreFixture s(true);
  ReadServer server;
  server.install(s.m);
  db::Message other = AddMessage(*s.f.store, s.archive, 7, "Elsewhere", "Di <di@example.test>");
  other = *s.f.store->GetMessage(s.f.store->ListMessages(s.archive)->front().ID);
  // The archive's message stands between the two from the inbox: the batches are formed by folder,
  // not by neighbouring messages.
  tui::Cmd c = acceptReadChanges(s.m, {*s.byUID(1), other, *s.byUID(3)}, true, false);
  const auto& p = s.m.list->pendingReads;
  ASSERT_EQ(p.size(), 3u);
  // Each batch has its own token, shared by its messages. A result is matched to the messages by
  // this token.
  EXPECT_EQ(p.at(s.byUID(1)->ID).Token, p.at(s.byUID(3)->ID).Token);
  EXPECT_NE(p.at(s.byUID(1)->ID).Token, p.at(other.ID).Token);
  s.f.Drain(c);
  ASSERT_EQ(server.calls.size(), 2u);
  EXPECT_EQ(server.calls[0].mailbox, "INBOX");
  EXPECT_EQ(server.calls[0].uids, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(server.calls[1].mailbox, "Archive");
  // Messages 1 and 3 were the unread ones and 2 was read before, so nothing is left to count.
  EXPECT_EQ(s.m.mailboxByID(s.inbox)->UnreadCount, 0);
  EXPECT_EQ(s.m.mailboxByID(s.archive)->UnreadCount, 0);
}

TEST(ReadState, RefusedSeenKeepsTheOldStateAndSaysSo) {
  StoreFixture s(true);
  ReadServer server;
  server.refuse = "NO [CANNOT] refused";
  server.install(s.m);
  const int64_t id = s.byUID(1)->ID;
  s.f.Drain(setMessageReadCmd(s.m, true, false, *s.byUID(1)));
  EXPECT_FALSE(s.byUID(1)->Read);
  EXPECT_FALSE(storedRead(s, id)) << "the store is not touched when the server refused";
  // A failure must free the message too, otherwise it would stay busy and later read changes would
  // skip it.
  EXPECT_TRUE(s.m.list->pendingReads.empty());
  EXPECT_EQ(s.m.statusMsg, "mark read failed: NO [CANNOT] refused");
  EXPECT_TRUE(s.m.statusErr);
}

TEST(ReadState, BusyMessagesAreSkippedAndForeignResultsIgnored) {
  StoreFixture s;
  const db::Message one = *s.byUID(1);
  tui::Cmd first = acceptReadChanges(s.m, {one}, true, false);
  ASSERT_TRUE(first);
  // The first command has not run yet; accepting it is enough to make the message busy, even for a
  // change to the other state.
  EXPECT_FALSE(acceptReadChanges(s.m, {one}, false, false)) << "a read change is in flight";
  // Message 3 has no pending change of its own. The entry for its folder alone blocks it.
  s.m.list->pendingBulkReads[s.inbox] = 99;
  EXPECT_FALSE(acceptReadChanges(s.m, {*s.byUID(3)}, true, false)) << "mark all read holds the folder";
  s.m.list->pendingBulkReads.clear();
  // A result whose token no longer owns the message changes nothing.
  ReadRemoteCompletedMsg stale{s.m.list->pendingReads.at(one.ID).Token + 7, {one.ID}, {{one.ID, s.inbox, false, true}},
                               Error("late")};
  // The token is not the one held for message 1, so neither the state nor the error "late" is
  // taken over, and the real result still applies afterwards.
  EXPECT_FALSE(finishReadChanges(s.m, stale));
  EXPECT_FALSE(s.byUID(1)->Read);
  EXPECT_EQ(s.m.statusMsg, "");
  s.f.Drain(first);
  EXPECT_TRUE(s.byUID(1)->Read);
}

TEST(ReadState, MarkingReadAdvancesTheCursorUnlessOnTheLastRow) {
  StoreFixture s;
  auto& L = *s.m.list;
  const IDs rows = s.RowIDs();
  ASSERT_EQ(rows.size(), 3u);
  L.messageCursor = 0;
  // The last argument asks for the cursor to move on. From row 0 it goes to row 1; on row 2, the
  // last of three, it has nowhere to go.
  s.f.Drain(acceptReadChanges(s.m, {db::MessageOf(*rowMessage(s.m, 0))}, true, true));
  EXPECT_EQ(L.messageCursor, 1);
  L.messageCursor = 2;
  s.f.Drain(acceptReadChanges(s.m, {db::MessageOf(*rowMessage(s.m, 2))}, true, true));
  EXPECT_EQ(L.messageCursor, 2);
  L.messageCursor = 0;
  s.f.Drain(acceptReadChanges(s.m, {db::MessageOf(*rowMessage(s.m, 0))}, false, false));
  EXPECT_EQ(L.messageCursor, 0) << "marking unread stays";
}

TEST(ReadState, OpenedMessageIsHeldInPlaceUntilTheListHasFocusAgain) {
  StoreFixture s;
  auto& m = s.m;
  m.cfg.Display.UnreadFirst = true;
  m.cfg.Display.MarkReadOnOpen = true;
  m.cfg.Display.MarkReadOnFocus = true;
  // The list is loaded again because the new order comes into effect with a load.
  s.f.Drain(m.visibleMessagesCmd());
  // Unread first, newest first: 1, 3, then the read 2.
  const IDs order = s.RowIDs();
  ASSERT_EQ(order, (IDs{s.byUID(1)->ID, s.byUID(3)->ID, s.byUID(2)->ID}));
  m.focused = paneMessages;
  m.list->messageCursor = 0;
  s.f.Key("enter");
  EXPECT_EQ(m.focused, paneReader);
  EXPECT_EQ(m.list->heldReadID, order[0]);
  EXPECT_TRUE(s.byUID(1)->Read) << "the change went through";
  EXPECT_EQ(s.RowIDs(), order) << "the held message keeps its place among the unread";
  // The count drops from 2 to 1 at once, although the held row still stands among the unread.
  EXPECT_EQ(m.mailboxByID(s.inbox)->UnreadCount, 1);

  // Update is called directly, so the returned command has not run yet and the pending read of the
  // next message can be seen below.
  tui::Cmd back = m.Update(tui::KeyFromName("left"));
  EXPECT_EQ(m.focused, paneMessages);
  EXPECT_EQ(m.list->heldReadID, 0);
  // Message 3 is the only unread one and comes first. Message 1 joins the read part ahead of 2
  // because it is newer.
  EXPECT_EQ(s.RowIDs(), (IDs{order[1], order[0], order[2]})) << "released into the read part";
  EXPECT_EQ(m.list->messageCursor, 0) << "the cursor keeps its row";
  EXPECT_TRUE(m.list->pendingReads.contains(order[1])) << "the message moved under the cursor counts as focused";
  s.f.Drain(back);
  EXPECT_TRUE(s.byUID(3)->Read);
}

TEST(ReadState, UnreadOnlyListKeepsTheOpenedMessageWhileShown) {
  StoreFixture s;
  auto& m = s.m;
  m.list->showUnreadOnly = true;
  applyFilter(m);
  // Messages 1 and 3 are unread, 2 is filtered out.
  ASSERT_EQ(s.RowIDs().size(), 2u);
  m.focused = paneMessages;
  m.list->messageCursor = 0;
  s.f.Key("enter");
  EXPECT_EQ(s.RowIDs().size(), 2u) << "read, but still listed while the reader shows it";
  s.f.Key("left");
  EXPECT_EQ(m.focused, paneMessages);
  EXPECT_EQ(m.list->heldReadID, 0);
  // With the hold released message 1 no longer passes the filter, so only 3 is left.
  EXPECT_EQ(s.RowIDs(), (IDs{s.byUID(3)->ID}));
}

TEST(ReadState, ListLoadsStartedBeforeAChangeAreReplacedByATaggedReload) {
  StoreFixture s;
  auto& m = s.m;
  // The load takes the read version when it is created, not when it runs. Running it after the
  // change below therefore still gives a result with the older version.
  tui::Cmd early = m.visibleMessagesCmd();
  s.f.Drain(acceptReadChanges(m, {*s.byUID(1)}, true, false), 1);
  auto loads = Fixture::Run(early);
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_LT(loads[0].as<MessagesLoadedMsg>()->ReadVersion, m.list->readVersion);
  MessagesLoadedMsg stale = *loads[0].as<MessagesLoadedMsg>();
  // The tag has to survive: the reload that replaces this result must carry the same IDs.
  stale.ReadReloadIDs = {s.byUID(1)->ID};
  for (auto& x : stale.Messages) x.Read = false;  // the state before the change
  auto again = Fixture::Run(m.Update(stale));
  ASSERT_EQ(again.size(), 1u);
  const auto* reload = again[0].as<MessagesLoadedMsg>();
  ASSERT_NE(reload, nullptr);
  EXPECT_EQ(reload->ReadReloadIDs, stale.ReadReloadIDs);
  // The reload has the current version, so it is not taken for an early one in its turn.
  EXPECT_EQ(reload->ReadVersion, m.list->readVersion);
  EXPECT_TRUE(s.byUID(1)->Read) << "the stale list was not applied";
}

TEST(ReadState, ConfirmedDeletesStayOutOfLoadedLists) {
  StoreFixture s;
  auto& m = s.m;
  const db::Message gone = *s.byUID(3);
  // Message 3 is marked as deleted while the store still holds its record. A load would bring it
  // back if it did not check this cache.
  m.list->confirmedDeleteCache[gone.ID] = {gone.ID, gone.MailboxID};
  s.f.Drain(m.visibleMessagesCmd());
  for (int64_t id : s.RowIDs()) EXPECT_NE(id, gone.ID);
  EXPECT_TRUE(m.list->confirmedDeleteCache.empty()) << "the local delete was retried and succeeded";
  EXPECT_FALSE(s.f.store->GetMessage(gone.ID).has_value());
}

// Inbox: 1 and 3 unread, 2 read; 4 unread is deleted here and not yet on
// the server. 1 and 2 wait in a pending move, both shown unread; the store
// no longer counts 2.
TEST(ReadState, RecountTakesOffConfirmedDeletesAndNotesPendingMessagesTheStoreCountsRead) {
  StoreFixture s;
  auto& m = s.m;
  AddMessage(*s.f.store, s.inbox, 4, "Four", "Di <di@example.test>");
  // Shows the inbox again so that byUID finds message 4, added after the fixture filled the list.
  s.show(s.inbox);
  const db::Message one = *s.byUID(1), two = *s.byUID(2), four = *s.byUID(4);
  m.list->confirmedDeleteCache[four.ID] = {four.ID, s.inbox};
  m.list->confirmedDeleteCache[two.ID] = {two.ID, s.inbox};  // read: nothing to take off
  m.list->confirmedDeleteCache[one.ID + 100] = {one.ID + 100, s.archive};  // another folder's
  PendingDestructiveAction move;
  move.Kind = "move";
  for (db::Message x : {one, two}) {
    // Changes the copy kept in the action. The store still has message 1 as unread and 2 as read.
    x.Read = false;
    move.Entries.push_back({x, {}, {}, {}});
  }
  m.list->pendingDestructiveActions.push_back(move);
  // Starts with the wrong message on purpose: the recount has to replace the set, not add to it.
  m.list->pendingUnreadExcluded = {one.ID};

  ASSERT_OK(recountMailboxUnread(m, s.inbox));
  // The store has 3 unread. Message 4 is taken off, 2 is read and takes nothing off, and the third
  // cached delete belongs to the archive.
  EXPECT_EQ(s.f.store->GetMailbox(s.inbox)->UnreadCount, 2) << "1, 3 and 4 unread, 4 deleted";
  EXPECT_EQ(m.mailboxByID(s.inbox)->UnreadCount, 2);
  // Message 2 is shown unread in the move but is not in the store's count, so it is noted here.
  // Message 1 is counted and leaves the set.
  EXPECT_EQ(m.list->pendingUnreadExcluded, (std::set<int64_t>{two.ID}));
  // From 2 the pending message 1 is taken off, which gives 1. Message 2 is excluded, otherwise the
  // count would fall to 0 while 3 is still unread.
  EXPECT_EQ(adjustedUnreadCount(m, *m.mailboxByID(s.inbox)), 1) << "1 is on its way out";
  EXPECT_OK(recountMailboxUnread(m, s.archive));
  // The cached delete of the archive matches no unread message there, so it must not push the
  // count below zero.
  EXPECT_EQ(s.f.store->GetMailbox(s.archive)->UnreadCount, 0);
}

TEST(ReadState, AnimationRunsWhilePendingAndStopsByItself) {
  StoreFixture s;
  auto& m = s.m;
  tui::Cmd c = acceptReadChanges(m, {*s.byUID(1)}, true, false);
  // The animation starts when the change is accepted, before its command has run.
  ASSERT_TRUE(m.list->readAnimationRunning);
  // Ticks carry the generation of the run they belong to.
  const uint64_t gen = m.list->readAnimationGeneration;
  for (int i = 0; i < 10; ++i) (void)m.Update(ReadAnimationTickMsg{gen});
  EXPECT_EQ(m.list->readAnimationFrame, 0) << "ten frames, then the first again";
  (void)m.Update(ReadAnimationTickMsg{gen});
  // The eleventh tick leads from frame 0 to frame 1, whose sign this is.
  EXPECT_EQ(readAnimationFrameText(m), "⠙");
  s.f.Drain(c);
  // Once the last pending change is done the animation ends without a separate call.
  EXPECT_FALSE(m.list->readAnimationRunning);
  (void)m.Update(ReadAnimationTickMsg{gen});
  EXPECT_EQ(readAnimationFrameText(m), "⠙") << "a tick of the stopped run changes nothing";
}

}  // namespace
}  // namespace lp::ui::test
