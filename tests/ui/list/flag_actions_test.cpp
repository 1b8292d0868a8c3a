// Stars and mark all read: the list changes only with a successful result,
// local-only accounts touch only the store, and mark all read reserves its
// folders, stops at the first failure and ignores results it does not own.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "store_support.h"
#include "ui/list/destructive.h"
#include "ui/list/flag_actions.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui::test {
namespace {

// Counts server sessions; none must be opened for a local-only account.
struct SessionCounter {
  int calls = 0;
  // An empty text lets every session succeed; otherwise it is the error each session returns.
  std::string refuse;
  // The installed function keeps a pointer to this counter, so the counter must not move or go
  // away while commands may still run.
  void install(Model& m) {
    // The callback that would receive the IMAP client is ignored, so a session is only counted and
    // no IMAP work takes place.
    m.list->clientSession = [this](const Context&, const config::AccountConfig&,
                                  const std::function<Status(imap::Client&)>&) -> Status {
      ++calls;
      if (!refuse.empty()) return Fail(refuse);
      return {};
    };
  }
};

TEST(Star, LocalAccountChangesOnlyTheStoreAndTheListFollowsTheResult) {
  StoreFixture s;
  SessionCounter server;
  server.install(s.m);
  // This is a copy, so `one` keeps the unstarred state while the row in the list changes.
  const db::Message one = *s.byUID(1);
  tui::Cmd c = setMessageStarredCmd(s.m, true, one);
  // The command exists at this point but hasn't run.
  EXPECT_FALSE(s.byUID(1)->Starred) << "no pending state: the row keeps the old star";
  s.f.Drain(c);
  EXPECT_TRUE(s.byUID(1)->Starred);
  EXPECT_TRUE(s.f.store->GetMessage(one.ID)->Starred);
  EXPECT_EQ(server.calls, 0);
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(Star, ServerRefusalLeavesStoreAndListAlone) {
  StoreFixture s(/*server=*/true);
  SessionCounter server;
  server.refuse = "NO refused";
  server.install(s.m);
  const db::Message one = *s.byUID(1);
  s.f.Drain(setMessageStarredCmd(s.m, true, one));
  EXPECT_EQ(server.calls, 1);
  EXPECT_FALSE(s.byUID(1)->Starred);
  // The store must stay unstarred along with the list; otherwise a later reload from it would show
  // a star the server refused.
  EXPECT_FALSE(s.f.store->GetMessage(one.ID)->Starred);
  EXPECT_EQ(s.m.statusMsg, "star failed: NO refused");
  EXPECT_TRUE(s.m.statusErr);
}

TEST(Star, SelectionFlipsEachMessageAndClearsTheSelection) {
  StoreFixture s;
  auto& m = s.m;
  for (uint32_t uid : {1u, 2u}) ASSERT_TRUE(s.f.store->MarkStarred(s.byUID(uid)->ID, true).has_value());
  // The stars were written straight to the store, so the list has to be loaded again before the
  // key press can see them.
  s.show(s.inbox);
  m.focused = paneMessages;
  // Messages 1 and 2 are starred and 3 is not. The key inverts each one separately, so the mix
  // ends as unstarred, unstarred, starred instead of all three taking one common state.
  for (uint32_t uid : {1u, 2u, 3u}) m.list->selectedMessages.insert(s.byUID(uid)->ID);
  s.f.Key("*");
  EXPECT_TRUE(m.list->selectedMessages.empty());
  EXPECT_FALSE(s.byUID(1)->Starred);
  EXPECT_FALSE(s.byUID(2)->Starred);
  EXPECT_TRUE(s.byUID(3)->Starred);
}

TEST(MarkAllRead, StopsAtTheFirstFailingFolder) {
  StoreFixture s;
  auto& m = s.m;
  AddMessage(*s.f.store, s.trash, 9, "Untouched", "Ed <ed@example.test>");
  // No mailbox has the ID 999, so the run fails at its second step: the inbox is done before it
  // and trash is never reached.
  const std::vector<int64_t> ids = {s.inbox, 999, s.trash};
  tui::Cmd c = markMailboxesReadCmd(m, ids);
  ASSERT_TRUE(c);
  // The folders are reserved as soon as the command is created, before it runs, so a read change
  // for an inbox message is already turned down here.
  EXPECT_FALSE(acceptReadChanges(m, {*s.byUID(1)}, true, false)) << "read changes skip reserved folders";
  auto msgs = Fixture::Run(c);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* r = msgs[0].as<MailboxReadUpdatedMsg>();
  ASSERT_NE(r, nullptr);
  // The result names all the folders reserved, not just the ones done, so that its handler can
  // release every reservation even after a failure. Here three were reserved and one was marked.
  EXPECT_EQ(r->ReservedMailboxIDs, ids);
  EXPECT_EQ(r->MailboxIDs, (std::vector<int64_t>{s.inbox}));
  (void)m.Update(msgs[0]);
  EXPECT_TRUE(m.list->pendingBulkReads.empty());
  EXPECT_EQ(m.statusMsg, "mark read failed: mailbox not found");
  EXPECT_TRUE(s.byUID(1)->Read) << "the folder before the failure is marked in memory";
  EXPECT_TRUE(s.f.store->GetMessage(s.byUID(3)->ID)->Read);
  auto trash = s.f.store->ListMessages(s.trash);
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_FALSE(trash->front().Read) << "folders after the failure are not tried";
}

TEST(MarkAllRead, RefusedWhileAMessageActionIsPendingAndStaleResultsIgnored) {
  StoreFixture s;
  auto& m = s.m;
  (void)scheduleArchive(m, {*s.byUID(1)});
  EXPECT_TRUE(markMailboxesReadCmd(m, {s.inbox}));  // the status clear
  // The command returned above does no marking; it only clears this text later.
  EXPECT_EQ(m.statusMsg, "mark all read blocked: message operation pending; try again when it finishes");
  EXPECT_TRUE(m.list->pendingBulkReads.empty()) << "nothing reserved";
  (void)undoLatestDestructive(m);

  tui::Cmd c = markMailboxesReadCmd(m, {s.inbox});
  ASSERT_EQ(m.list->pendingBulkReads.size(), 1u);
  // The reservation maps a folder to the token of the run that holds it. A result counts only if
  // its token matches, so token + 5 below plays the part of some other run.
  const uint64_t token = m.list->pendingBulkReads[s.inbox];
  (void)m.Update(MailboxReadUpdatedMsg{token + 5, {s.inbox}, {s.inbox}, std::nullopt});
  EXPECT_FALSE(s.byUID(1)->Read) << "a result that does not own the reservation changes nothing";
  // Text left by the earlier steps is removed, so the last check really shows that success writes
  // nothing.
  m.statusMsg.clear();
  s.f.Drain(c);
  EXPECT_TRUE(m.list->pendingBulkReads.empty());
  EXPECT_TRUE(s.byUID(1)->Read);
  EXPECT_TRUE(s.byUID(3)->Read);
  // The folder's unread count in memory has to follow the rows, or the sidebar would go on showing
  // unread mail.
  EXPECT_EQ(m.mailboxByID(s.inbox)->UnreadCount, 0);
  EXPECT_TRUE(s.f.store->GetMessage(s.byUID(3)->ID)->Read);
  EXPECT_EQ(m.statusMsg, "") << "success shows no text";
}

TEST(MarkAllRead, OnlyFolderAndAccountRowsStartIt) {
  StoreFixture s;
  auto& m = s.m;
  // These rows stand for neither a single folder nor an account, so there is nothing definite for
  // the key to mark.
  for (SidebarSelection sel : {SidebarSelection{SidebarRowKind::kUnified, 0}, SidebarSelection{SidebarRowKind::kOutbox, 0},
                               SidebarSelection{SidebarRowKind::kNeedsYou, 0}}) {
    m.restoreSidebarSelection(sel);
    m.focused = paneAccounts;
    // The status is cleared in each round so that a text from an earlier row can't be mistaken for
    // this one's.
    m.statusMsg.clear();
    s.f.Key("R");
    EXPECT_TRUE(m.list->pendingBulkReads.empty());
    // The key is ignored silently on these rows, unlike the refusal during a pending action, which
    // explains itself.
    EXPECT_EQ(m.statusMsg, "");
  }
}

}  // namespace
}  // namespace lp::ui::test
