// The main screen's keys, driven through Update: the order of tests, which
// keys fall through, and the branches this screen answers itself.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using testing::Screen;
using testing::quits;

TEST(MainKeys, TheSamePaneKeyMeansFolderOrMessageByFocus) {
  struct Case {
    int pane;
    bool onFolder;
    std::string key;
    std::string status;  // what the reached branch says ("" for nothing)
    Overlay overlay = Overlay::kNone;
  };
  const Case cases[] = {
      {paneAccounts, true, "d", "system folders can't be renamed or deleted"},  // folder 11 is the archive
      {paneMessages, true, "d", ""},  // scheduled: the status bar shows the undo prompt
      {paneMessages, true, "r", "", Overlay::kCompose},  // reply
      {paneAccounts, true, "r", "system folders can't be renamed or deleted"},
      {paneAccounts, true, "n", "new folder name: enter creates, esc cancels"},
      {paneMessages, true, "n", ""},   // "n" matches nothing after the sidebar rows
      {paneMessages, true, "H", ""},
      {paneAccounts, false, "K", ""},  // folder order only on a folder row
      {paneAccounts, true, "K", "already at the top"},
      {paneAccounts, true, "Z", ""},   // triage keys do nothing in the sidebar
      {paneMessages, true, "Z", "", Overlay::kSnooze},  // the snooze picker for the row's message
      {paneAccounts, true, "e", ""},
      {paneMessages, true, "X", ""},   // X needs the Needs You or Waiting row
      {paneMessages, true, "p", ""},   // no plugins
  };
  for (const auto& c : cases) {
    Screen s;
    if (c.onFolder) {
      s.cursorOn(SidebarRowKind::kFolder, 11);
    } else {
      s.cursorOn(SidebarRowKind::kAccount);
    }
    s.m.focused = c.pane;
    s.key(c.key);
    EXPECT_EQ(s.m.statusMsg, c.status) << "pane " << c.pane << " key " << c.key;
    EXPECT_EQ(s.m.overlay, c.overlay) << c.key;
  }
}

TEST(MainKeys, DeleteWithSeveralSelectedAsksFirstAndKeepsTheSelection) {
  Screen s;
  s.cursorOn(SidebarRowKind::kFolder, 10);
  s.m.focused = paneMessages;
  s.m.list->selectedMessages = {101, 103};
  s.key("d");
  EXPECT_EQ(s.m.overlay, Overlay::kDeleteMessagesConfirm);
  ASSERT_EQ(s.m.pendingBulkDelete.size(), 2u);
  s.key("n");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_TRUE(s.m.pendingBulkDelete.empty());
  EXPECT_EQ(s.m.list->selectedMessages.size(), 2u);

  s.key("d");
  const uint64_t rev = s.m.composeDisplayRevision;
  s.key("y");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_TRUE(s.m.list->selectedMessages.empty());
  EXPECT_GT(s.m.composeDisplayRevision, rev);
  ASSERT_EQ(s.m.list->pendingDestructiveActions.size(), 1u);
  EXPECT_EQ(s.m.list->pendingDestructiveActions[0].Kind, "delete");
  EXPECT_EQ(s.m.list->pendingDestructiveActions[0].Entries.size(), 2u);

  // An empty pending list: the dialog closes and nothing runs.
  s.m.overlay = Overlay::kDeleteMessagesConfirm;
  s.m.statusMsg.clear();
  EXPECT_FALSE(s.key("enter"));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(MainKeys, QuitAsksOrQuitsAndCtrlCNeverQuits) {
  Screen ask(true);
  EXPECT_FALSE(quits(ask.key("ctrl+c")));
  EXPECT_FALSE(quits(ask.key("q")));
  EXPECT_EQ(ask.m.overlay, Overlay::kQuitConfirm);
  EXPECT_FALSE(quits(ask.key("q")));  // "q" does not answer the question
  EXPECT_EQ(ask.m.overlay, Overlay::kQuitConfirm);
  ask.key("esc");
  EXPECT_EQ(ask.m.overlay, Overlay::kNone);
  ask.key("q");
  EXPECT_TRUE(quits(ask.key("y")));
  EXPECT_TRUE(ask.m.quitActivated);

  Screen direct(false);
  EXPECT_TRUE(quits(direct.key("q")));
}

TEST(MainKeys, OverlaysTakeEveryKey) {
  Screen s;
  s.key("?");
  ASSERT_EQ(s.m.overlay, Overlay::kHelp);
  EXPECT_FALSE(quits(s.key("ctrl+z")));
  s.key("/");  // help's own search
  EXPECT_TRUE(s.m.helpSearchActive);
  EXPECT_EQ(s.m.overlay, Overlay::kHelp);
}

TEST(MainKeys, PanesCycleAndLeftRightMoveFocus) {
  Screen s;
  s.m.focused = paneReader;
  s.key("tab");
  EXPECT_EQ(s.m.focused, paneAccounts);
  s.key("shift+tab");
  EXPECT_EQ(s.m.focused, paneReader);
  s.m.focused = paneMessages;
  s.key("h");
  EXPECT_EQ(s.m.focused, paneAccounts);
  s.key("l");
  EXPECT_EQ(s.m.focused, paneMessages);
  s.key("right");
  EXPECT_EQ(s.m.focused, paneReader);
  s.key("right");
  EXPECT_EQ(s.m.focused, paneReader);
}

TEST(MainKeys, RightUnfoldsACollapsedParentAndLeavesAnExpandedOneForTheList) {
  Screen s;
  db::Mailbox child = Screen::mailbox(13, "Projects/Q1");
  child.Delimiter = "/";
  s.m.sync->mailboxes[2].Delimiter = "/";
  s.m.sync->mailboxes.push_back(child);
  s.m.rebuildSidebar();
  s.m.focused = paneAccounts;
  s.cursorOn(SidebarRowKind::kFolder, 12);
  ASSERT_TRUE(s.m.sidebar->sidebarRows[static_cast<size_t>(s.m.sidebar->sidebarCursor)].hasChildren);
  s.key("h");  // folds the parent, stays
  ASSERT_EQ(s.m.focused, paneAccounts);
  ASSERT_TRUE(s.m.sidebar->sidebarRows[static_cast<size_t>(s.m.sidebar->sidebarCursor)].collapsed);
  s.key("l");  // unfolds it, stays
  EXPECT_EQ(s.m.focused, paneAccounts);
  EXPECT_FALSE(s.m.sidebar->sidebarRows[static_cast<size_t>(s.m.sidebar->sidebarCursor)].collapsed);
  s.key("right");  // already open: on to the list
  EXPECT_EQ(s.m.focused, paneMessages);
}

TEST(MainKeys, UnreadOnlyActsOutsideTheSidebarAndKeepsTheCursorsMessage) {
  Screen s;
  s.cursorOn(SidebarRowKind::kFolder, 10);
  s.m.focused = paneAccounts;
  s.key("u");
  EXPECT_FALSE(s.m.list->showUnreadOnly);
  EXPECT_EQ(s.m.statusMsg, "");

  s.m.focused = paneMessages;
  s.m.list->messageCursor = 2;  // message 103, unread
  s.key("u");
  EXPECT_TRUE(s.m.list->showUnreadOnly);
  EXPECT_EQ(s.m.statusMsg, "showing unread only");
  ASSERT_EQ(s.m.list->filteredMessages.size(), 2u);
  EXPECT_EQ(rowMessage(s.m, s.m.list->messageCursor)->ID, 103);
}

TEST(MainKeys, SearchRowTypesEverythingWhileEditing) {
  Screen s;
  s.m.focused = paneMessages;
  s.key("/");
  ASSERT_TRUE(s.m.searchMode);
  ASSERT_TRUE(s.m.searchEditing);
  s.type("qd");
  EXPECT_EQ(s.m.searchInput.Value(), "qd");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);  // "q" did not ask to quit
  s.key("backspace");
  EXPECT_EQ(s.m.searchInput.Value(), "q");
  s.key("enter");
  EXPECT_TRUE(s.m.searchMode);
  EXPECT_FALSE(s.m.searchEditing);
  s.m.list->selectedMessages = {101};
  s.key("esc");  // leaves search, and the results' selection with it
  EXPECT_FALSE(s.m.searchMode);
  EXPECT_TRUE(s.m.list->selectedMessages.empty());
  EXPECT_EQ(tui::Strip(s.m.View()).find("selected"), std::string::npos);
}

TEST(MainKeys, ReaderKeysCopyAndSelect) {
  Screen s;
  s.m.focused = paneReader;
  s.m.reader->contentMessageID = 101;
  s.m.reader->contentLines = {"first line  ", "see https://example.com/x", "third"};
  s.m.reader->contentLineLinks = {"", "https://example.com/x", ""};
  s.m.reader->contentLineCount = 3;
  s.m.reader->contentFocusLine = 1;

  s.key("y");
  EXPECT_EQ(s.m.statusMsg, "nothing to copy");
  s.m.statusMsg.clear();
  EXPECT_TRUE(s.key("ctrl+c"));  // the focused line's only link
  EXPECT_EQ(s.m.statusMsg, "");

  s.key("V");
  EXPECT_TRUE(s.m.reader->contentSelectionAll);
  EXPECT_EQ(contentSelectionText(s.m, false), "first line\nsee https://example.com/x\nthird");
  s.key("v");  // a whole-message selection becomes a line selection
  EXPECT_TRUE(s.m.reader->contentSelectionActive);
  EXPECT_FALSE(s.m.reader->contentSelectionAll);
  EXPECT_EQ(s.m.reader->contentSelectionAnchor, 1);
  s.key("v");
  EXPECT_FALSE(s.m.reader->contentSelectionActive);

  // The space bar is taken by its own row and never scrolls the reader.
  s.m.reader->viewport = tui::Viewport(40, 2);
  s.m.reader->viewport.SetLines({"a", "b", "c", "d", "e"});
  s.key(" ");
  EXPECT_EQ(s.m.reader->viewport.YOffset(), 0);
  s.key("pgdown");  // no row takes it: the viewport scrolls
  EXPECT_GT(s.m.reader->viewport.YOffset(), 0);
}

TEST(MainKeys, TheOfferToLoadImagesHoldsUntilTheNextExport) {
  Screen s;
  s.m.browserReopen = 101;
  s.key("j");
  s.m.overlay = Overlay::kHelp;  // overlay keys neither
  s.key("j");
  s.m.overlay = Overlay::kNone;
  s.m.Update(StatusClearMsg{s.m.statusGeneration});  // nor the status clearing
  EXPECT_EQ(s.m.browserReopen, 101);
  // The next export takes it, whatever message it is for.
  s.m.focused = paneMessages;
  s.m.list->messageCursor = 1;
  s.key("ctrl+b");
  EXPECT_EQ(s.m.browserReopen, 0);
}

TEST(MainKeys, SyncOnAViewWithoutFoldersExplainsTheSyncAllKey) {
  Screen s;
  s.cursorOn(SidebarRowKind::kOutbox);
  s.key("s");
  EXPECT_EQ(s.m.statusMsg, "no folder selected — pick one in the sidebar, or F/ctrl+s syncs every folder");
}

// Past the last row the Unified Inbox asks its inboxes for older mail, as
// a folder's list asks its folder.
TEST(MainKeys, DownPastTheUnifiedInboxsLastRowLoadsOlderMailOfEachInbox) {
  Screen s;
  s.cursorOn(SidebarRowKind::kUnified);
  s.m.focused = paneMessages;
  s.m.list->messageCursor = 2;
  tui::Cmd cmd = s.key("j");
  ASSERT_TRUE(cmd);
  tui::Msg msg = cmd();
  const auto* older = msg.as<OlderMessagesLoadedMsg>();
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->MailboxID, 10);  // the account's inbox, not its other folders
}

TEST(MainKeys, DraftsRefuseListActions) {
  Screen s;
  s.m.sync->mailboxes.push_back(Screen::mailbox(13, "Drafts"));
  s.m.rebuildSidebar();
  s.cursorOn(SidebarRowKind::kFolder, 13);
  s.m.focused = paneMessages;
  for (const char* k : {"x", "*", "A", "a", "m", " "}) {
    s.m.statusMsg.clear();
    s.key(k);
    EXPECT_EQ(s.m.statusMsg, "this action is unavailable for drafts") << k;
  }
  s.m.statusMsg.clear();
  s.key("g");  // the threads toggle does nothing there
  EXPECT_EQ(s.m.statusMsg, "");
}

}  // namespace
}  // namespace lp::ui
