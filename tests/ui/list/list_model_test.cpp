// The list model: what is hidden, the modes, the conversation order and
// expansion, and where the cursor ends up.
#include <gtest/gtest.h>

#include "list_support.h"
#include "store_support.h"
#include "ui/compose/compose_model.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_state.h"
#include "support/status.h"

namespace lp::ui::test {
namespace {

using IDs = std::vector<int64_t>;

// Builds an action with one entry per message, taking the source folder from the message's own
// MailboxID. ID is fixed at 1 and neither Target nor Account is filled in, so a test that depends
// on those sets them on the entries afterwards.
PendingDestructiveAction actionOf(const std::string& kind, std::vector<db::Message> msgs) {
  PendingDestructiveAction a;
  a.ID = 1;
  a.Kind = kind;
  for (auto& msg : msgs) {
    PendingDestructiveEntry e;
    e.Message = std::move(msg);
    e.Source.ID = e.Message.MailboxID;
    e.Source.AccountID = 1;
    a.Entries.push_back(std::move(e));
  }
  return a;
}

TEST(ListFilter, HidesPendingAndConfirmedDeletesAndAppliesModes) {
  ListFixture lf;
  auto& m = lf.m;
  // Newest first as the load delivers it: 5 starred read, 4 unread, 3 read, 2 unread starred, 1 read.
  std::vector<db::Message> all = {Msg(5, 10, 5, true, true), Msg(4, 10, 4), Msg(3, 10, 3, true), Msg(2, 10, 2, false, true),
                                  Msg(1, 10, 1, true)};
  lf.Load(all);
  EXPECT_EQ(lf.RowIDs(), (IDs{5, 4, 3, 2, 1}));

  // all[1] is message 4, so the pending action hides 4 and the confirmed cache, keyed by message
  // ID, hides 1. Out of 5, 4, 3, 2, 1 that leaves 5, 3, 2.
  m.list->pendingDestructiveActions.push_back(actionOf("delete", {all[1]}));
  m.list->confirmedDeleteCache[1] = {1, 10};
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{5, 3, 2}));

  m.list->starredFirst = true;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{5, 2, 3})) << "starred first keeps the order inside both groups";

  m.list->showUnreadOnly = true;
  // Starred first is still on here. Unread-only would leave just 2, since 5 and 3 are read and 4
  // and 1 are hidden; holding 3 brings it back, below the starred 2.
  m.list->heldReadID = 3;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{2, 3})) << "the held message stays although it is read";
  m.list->heldReadID = 0;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{2}));
  // With the pending delete gone, message 4 returns and passes the unread filter. It is newer than
  // 2 but not starred, so it comes second.
  m.list->pendingDestructiveActions.clear();
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{2, 4}));
}

TEST(ListFilter, CursorStaysOnItsMessageAndIsClamped) {
  ListFixture lf;
  auto& m = lf.m;
  lf.Load({Msg(3, 10, 3), Msg(2, 10, 2), Msg(1, 10, 1)});
  m.list->messageCursor = 1;  // message 2
  // Swaps the loaded messages without touching the cursor, as a reload would. Message 4 arrives on
  // top and pushes message 2 from row 1 to row 2, and the cursor has to follow the message instead
  // of keeping its number.
  m.list->messages = {Msg(4, 10, 4), Msg(3, 10, 3), Msg(2, 10, 2), Msg(1, 10, 1)};
  applyFilter(m);
  EXPECT_EQ(m.list->messageCursor, 2);
  m.list->messageCursor = 2;  // a message no longer loaded
  // An offset past the end of the coming one-row list: with the cursor's message gone as well,
  // both must fall back to 0, or the pane would start below its last row.
  m.list->listOffset = 7;
  m.list->messages = {Msg(4, 10, 4)};
  applyFilter(m);
  EXPECT_EQ(m.list->messageCursor, 0);
  EXPECT_EQ(m.list->listOffset, 0);
  // An empty list puts the cursor at 0, not -1, so code that reads a row must check the row count
  // first.
  lf.Load({});
  EXPECT_EQ(m.list->messageCursor, 0);
  EXPECT_TRUE(m.list->filteredMessages.empty());
}

TEST(ListFilter, HeldUnreadPositionWithUnreadFirst) {
  ListFixture lf;
  auto& m = lf.m;
  m.cfg.Display.UnreadFirst = true;
  // The store's unread-first order after 2 was read: unread 4, 1; read 3, 2.
  m.list->heldReadID = 2;
  // The hold must be set before this call, because Load filters at once. Message 2 is read and
  // arrives last, yet it is shown at its date among the unread ones, between 4 and 1. Once the
  // hold is cleared, the loaded order 4, 1, 3, 2 stands.
  lf.Load({Msg(4, 10, 4), Msg(1, 10, 1), Msg(3, 10, 3, true), Msg(2, 10, 2, true)});
  EXPECT_EQ(lf.RowIDs(), (IDs{4, 2, 1, 3}));
  m.list->heldReadID = 0;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{4, 1, 3, 2}));
}

// Two conversations: A = 1 <- 2 <- 3 (3 newest), B = 4 alone (day 2, between).
std::vector<db::Message> conversations() {
  // The days are 5, 2, 3 and 1 for messages 3, 4, 2 and 1. A conversation is placed by its newest
  // message, so A (day 5) comes before B (day 2) although message 1 is older than 4.
  return {Msg(3, 10, 5, true, false, "<c@x>", "<b@x>"), Msg(4, 10, 2, false, false, "<d@x>"),
          Msg(2, 10, 3, true, false, "<b@x>", "<a@x>"), Msg(1, 10, 1, false, false, "<a@x>")};
}

TEST(ListThreads, OrderExpandCollapseAndCursor) {
  config::Config cfg;
  cfg.Display.ThreadedConversations = true;
  ListFixture lf(cfg);
  auto& m = lf.m;
  lf.Load(conversations());
  ASSERT_EQ(m.list->messageThreads.size(), 2u);
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 4})) << "the parent row shows the newest message";
  EXPECT_TRUE(currentConversationCollapsed(m));
  ASSERT_TRUE(toggleCurrentConversation(m));
  // The opened conversation lists its messages newest first and stays together: 2 and 1 come
  // before 4, whatever their dates.
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 2, 1, 4}));
  EXPECT_EQ(m.list->messageCursor, 0);
  m.list->messageCursor = 3;
  EXPECT_FALSE(toggleCurrentConversation(m)) << "a conversation of one has no toggle";
  m.list->messageCursor = 0;
  ASSERT_TRUE(toggleCurrentConversation(m));
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 4}));

  // Selecting a message inside a collapsed conversation expands it...
  EXPECT_EQ(m.indexOfFilteredMessage(1), 2);
  // The lookup above is not a plain query: it opened the conversation to give message 1 a row, so
  // row indexes taken before such a call may be out of date.
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 2, 1, 4}));
  // ...unless the caller keeps the collapsed conversation.
  m.list->messageCursor = 0;
  ASSERT_TRUE(toggleCurrentConversation(m));
  // With true as the last argument the answer is the collapsed parent row, 0, and the rows stay as
  // they were.
  EXPECT_EQ(indexOfMessageSelection(m, 1, true), 0);
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 4}));

  // A new message joining an expanded conversation is shown too.
  m.list->messageCursor = 0;
  ASSERT_TRUE(toggleCurrentConversation(m));
  // Message 9 answers message 1 and is dated day 0, so it belongs to A and sorts last inside it.
  // Its place at the end of the loaded messages does not matter.
  m.list->messages.push_back(Msg(9, 10, 0, false, false, "<z@x>", "<a@x>"));
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 2, 1, 9, 4}));
  // Another view drops the expansions.
  m.restoreSidebarSelection({SidebarRowKind::kFolder, 11});
  // The loaded messages are the same as before; the changed sidebar selection alone closes the
  // conversation.
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{3, 4}));
}

TEST(ListThreads, EqualDatesOrderByHigherIDAndStarredThreadsFirst) {
  config::Config cfg;
  cfg.Display.ThreadedConversations = true;
  ListFixture lf(cfg);
  auto& m = lf.m;
  // Three conversations of one message. 7 and 8 have the very same date, so the higher ID decides
  // and 8 comes first although 7 was loaded first. Message 6 is a day older and moves up only
  // through its star.
  lf.Load({Msg(7, 10, 1), Msg(8, 10, 1), Msg(6, 10, 0, false, true)});
  EXPECT_EQ(lf.RowIDs(), (IDs{8, 7, 6}));
  m.list->starredFirst = true;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{6, 8, 7}));
}

TEST(ListThreads, CollapsingInUnreadOnlyAlsoCollapsesHiddenReadMessages) {
  config::Config cfg;
  cfg.Display.ThreadedConversations = true;
  ListFixture lf(cfg);
  auto& m = lf.m;
  // Conversation 1 <- 2 <- 5: 1 and 5 unread, 2 read.
  db::Message last = Msg(5, 10, 5, false, false, "<e@x>", "<b@x>");
  // Msg fills in just InReplyTo, which names message 2. References also names message 1, so 5 and
  // 1 are tied directly even while the read message 2 is filtered out.
  last.References = "<a@x> <b@x>";
  lf.Load({last, Msg(2, 10, 3, true, false, "<b@x>", "<a@x>"), Msg(1, 10, 1, false, false, "<a@x>")});
  ASSERT_TRUE(toggleCurrentConversation(m));
  m.list->showUnreadOnly = true;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{5, 1}));
  m.list->messageCursor = 0;
  // Collapses while message 2 has no row. If this closed just the visible 5 and 1, message 2 would
  // show up again as soon as unread-only is switched off.
  ASSERT_TRUE(toggleCurrentConversation(m));
  m.list->showUnreadOnly = false;
  applyFilter(m);
  EXPECT_EQ(lf.RowIDs(), (IDs{5})) << "the read message hidden by the mode was collapsed too";
}

TEST(ListSelection, ActionsTakeVisibleSelectedElseCursorRow) {
  ListFixture lf;
  auto& m = lf.m;
  lf.Load({Msg(3, 10, 3), Msg(2, 10, 2, true), Msg(1, 10, 1)});
  m.list->messageCursor = 1;
  // Nothing is selected yet, so the cursor row, message 2, is what an action would take.
  ASSERT_EQ(selectedActionMessages(m).size(), 1u);
  EXPECT_EQ(selectedActionMessages(m)[0].ID, 2);
  toggleCurrentRowSelection(m);
  m.list->selectedMessages.insert(3);
  auto sel = selectedActionMessages(m);
  ASSERT_EQ(sel.size(), 2u);
  // Message 2 was selected first, but the result follows the rows from top to bottom, so 3 leads.
  EXPECT_EQ(sel[0].ID, 3);
  m.list->showUnreadOnly = true;
  // Message 2 is read, so unread-only hides it. The cursor row must not step in for it: an action
  // would then hit a message the user did not pick.
  m.list->selectedMessages = {2};
  applyFilter(m);
  EXPECT_TRUE(selectedActionMessages(m).empty()) << "a selection hidden by unread-only acts on nothing";
}

TEST(ListFilter, GmailDeleteHidesOtherCopiesButNotTheTrashCopy) {
  ListFixture lf;
  auto& m = lf.m;
  db::Mailbox trash;
  trash.ID = 12;
  trash.AccountID = 1;
  trash.Name = "[Gmail]/Trash";
  // The fixture has just INBOX (10) and Archive (11), so the trash folder is added by hand as 12.
  m.sync->mailboxes.push_back(trash);
  db::Message inInbox = Msg(1, 10, 1, false, false, "<same@x>");
  db::Message inArchive = Msg(2, 11, 1, false, false, "<same@x>");
  db::Message inTrash = Msg(3, 12, 1, false, false, "<same@x>");
  db::Message other = Msg(4, 11, 1, false, false, "<other@x>");
  // The pending entry is the inbox copy. Other copies are matched by Message-ID: the one in folder
  // 11 shares it and is hidden, the one in folder 12 sits in the target itself and stays, and
  // message 4 has a different ID.
  auto act = actionOf("delete", {inInbox});
  act.Entries[0].Target = trash;
  act.Entries[0].Account.Provider = "Gmail";
  m.list->pendingDestructiveActions.push_back(act);
  EXPECT_TRUE(gmailCopyPendingDelete(m, inArchive));
  EXPECT_FALSE(gmailCopyPendingDelete(m, inTrash));
  EXPECT_FALSE(gmailCopyPendingDelete(m, other));
  m.list->pendingDestructiveActions[0].Entries[0].Account.Provider = "";
  // Without a provider name the IMAP host decides, compared without regard to case or surrounding
  // spaces.
  m.list->pendingDestructiveActions[0].Entries[0].Account.IMAPHost = " IMAP.gmail.com ";
  EXPECT_TRUE(gmailCopyPendingDelete(m, inArchive));
  // Archiving leaves the other copies visible; hiding them belongs to a delete.
  m.list->pendingDestructiveActions[0].Kind = "archive";
  EXPECT_FALSE(gmailCopyPendingDelete(m, inArchive));
}

TEST(ListTitle, SearchAppendsAccountAndFolder) {
  ListFixture lf;
  auto& m = lf.m;
  db::Message msg = Msg(1, 10, 1);
  // Covers three cleanups at once: the double space and the tab each become one space, and the
  // HTML entity is decoded.
  msg.Subject = "Re:  lunch &amp;\tmore";
  msg.AccountName = " Home ";
  msg.MailboxName = "INBOX";
  EXPECT_EQ(messageRowTitle(m, msg), "Re: lunch & more");
  m.searchMode = true;
  EXPECT_EQ(messageRowTitle(m, msg), "Re: lunch & more [Home / INBOX]");
  msg.AccountName = "";
  EXPECT_EQ(messageRowTitle(m, msg), "Re: lunch & more [INBOX]");
  // With neither an account nor a folder name the brackets are dropped too, even in search mode.
  msg.MailboxName = "";
  EXPECT_EQ(messageRowTitle(m, msg), "Re: lunch & more");
}

// The list loads its rows without bodies: showing a row reads it whole into
// the row its views share, and a reply from a row never shown quotes the
// stored body.
TEST(ListBodies, ShownRowIsReadWholeAndRepliesQuoteTheStoredBody) {
  StoreFixture s;
  auto& m = s.m;
  m.cfg.Display.ThreadedConversations = true;
  s.f.Drain(loadMailboxMessagesCmd(s.f.store, s.inbox, false, m.list->readVersion));
  ASSERT_EQ(s.RowIDs().size(), 3u);
  // The load showed the cursor row, and only that one was read whole.
  ASSERT_TRUE(m.reader->shown);
  EXPECT_EQ(m.reader->shown->ID, rowMessage(m, 0)->ID);
  EXPECT_FALSE(rowMessage(m, 1)->Whole);
  EXPECT_EQ(m.reader->shown->BodyText, "Body of One\n\nsecond paragraph");
  ASSERT_TRUE(m.list->filteredMessages[0].Whole);
  EXPECT_EQ(m.list->filteredMessages[0].Whole->BodyText, m.reader->shown->BodyText);
  // Compares the Whole handles, not their text: the conversation and the visible row must hold the
  // same loaded message.
  EXPECT_EQ(m.list->messageThreads[0].Representative().Whole, m.list->filteredMessages[0].Whole);
  ASSERT_FALSE(rowMessage(m, 2)->Whole);
  // This copy comes from a row without a body, so the quoted text checked below can come only from
  // the store.
  const db::Message third = db::MessageOf(*rowMessage(m, 2));
  (void)openCompose(m, "reply", &third);
  EXPECT_NE(m.compose->bodyInput.Value().find("Body of Three"), std::string::npos) << m.compose->bodyInput.Value();
}

// A list load that lands while a tag change is in flight takes each row's
// stored flags again; the rows that shared the loaded flags keep them.
TEST(ListBodies, LoadDuringATagChangeRereadsEachRowsFlags) {
  StoreFixture s;
  auto& m = s.m;
  // The trailing call runs the command here and keeps its message undelivered, so the load holds
  // the flags from before the change below.
  const tui::Msg loaded = loadMailboxMessagesCmd(s.f.store, s.inbox, false, m.list->readVersion)();
  const std::vector<std::string> before = s.byUID(3)->Flags;
  ASSERT_EQ(s.byUID(1)->Flags, before);
  ASSERT_OK(s.f.store->ApplyServerFlags(s.inbox, {{1, {"$label1"}}}));
  // A nonzero operation marks a tag change as in flight. It must be set before the load is sent,
  // since that is when the flags are read again.
  m.triage->mailTags.operation = 1;
  s.f.Send(loaded);
  EXPECT_EQ(s.byUID(1)->Flags, std::vector<std::string>{"$label1"});
  EXPECT_EQ(s.byUID(3)->Flags, before);
}

}  // namespace
}  // namespace lp::ui::test
