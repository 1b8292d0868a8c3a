// Mouse on the main screen through Update: hit rows, double clicks, the
// wheel and the right-click menu; nothing at all with mouse support off.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/input/context_menu.h"
#include "ui/list/list_record.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {
namespace {

using testing::Screen;
using tui::MouseButton;

struct MouseScreen : Screen {
  MouseScreen() {
    m.cfg.Display.MouseSupport = true;
    m.cfg.Display.ShowPaneHeaders = false;
    m.styles.Density = "compact";
  }
  int rowOf(SidebarRowKind kind, int64_t mailboxID = 0) {
    cursorOn(kind, mailboxID);
    return m.sidebar->sidebarCursor + 1;  // below the top border
  }
};

TEST(Mouse, NothingHappensWithMouseSupportOff) {
  MouseScreen s;
  s.m.cfg.Display.MouseSupport = false;
  s.m.focused = paneMessages;
  s.mouse(2, 3, MouseButton::kLeft);
  s.mouse(2, 3, MouseButton::kRight);
  EXPECT_EQ(s.m.focused, paneMessages);
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}

TEST(Mouse, ClicksSelectRowsAndTheStatusLineIsNoPane) {
  MouseScreen s;
  const int x = s.m.feedsPaneWidth() + 3;
  s.mouse(x, 2, MouseButton::kLeft);  // second list row
  EXPECT_EQ(s.m.focused, paneMessages);
  EXPECT_EQ(s.m.list->messageCursor, 1);
  s.mouse(x, s.m.height - 1, MouseButton::kLeft);  // status line
  EXPECT_EQ(s.m.list->messageCursor, 1);
  s.m.overlay = Overlay::kHelp;  // any overlay but the menu ignores clicks
  s.mouse(x, 3, MouseButton::kLeft);
  EXPECT_EQ(s.m.list->messageCursor, 1);
}

TEST(Mouse, DoubleClickOnAFolderSelectsItThenActsAsEnter) {
  MouseScreen s;
  // A parent folder: Enter on it folds it, which a click alone never does.
  s.m.sync->mailboxes.push_back(Screen::mailbox(13, "Projects/Q1"));
  s.m.rebuildSidebar();
  const int y = s.rowOf(SidebarRowKind::kFolder, 12);
  s.m.sidebar->sidebarCursor = 0;
  const auto cursorRow = [&] { return s.m.sidebar->sidebarRows[static_cast<size_t>(s.m.sidebar->sidebarCursor)]; };
  s.mouse(1, y, MouseButton::kLeft);
  ASSERT_EQ(s.m.selectedMailbox()->ID, 12);
  ASSERT_TRUE(cursorRow().hasChildren);
  EXPECT_FALSE(cursorRow().collapsed) << "one click only selects";
  s.mouse(1, y, MouseButton::kLeft);
  EXPECT_EQ(s.m.selectedMailbox()->ID, 12);
  EXPECT_TRUE(cursorRow().collapsed) << "the second click of a double click acts as Enter";
}

TEST(Mouse, WheelMovesThreeRowsAndKeepsTheFocus) {
  MouseScreen s;
  s.m.list->messages.clear();
  for (int i = 0; i < 10; ++i) s.m.list->messages.push_back(testing::testMessage(200 + i));
  applyFilter(s.m);
  s.m.focused = paneAccounts;
  const int x = s.m.feedsPaneWidth() + 3;
  s.mouse(x, 3, MouseButton::kWheelDown);
  EXPECT_EQ(s.m.list->messageCursor, 3);
  EXPECT_EQ(s.m.focused, paneAccounts);
  s.mouse(x, 3, MouseButton::kWheelUp);
  s.mouse(x, 3, MouseButton::kWheelUp);
  EXPECT_EQ(s.m.list->messageCursor, 0);
}

TEST(ContextMenu, RightClickOnAFolderListsItsActionsAndRunsThem) {
  MouseScreen s;
  const int y = s.rowOf(SidebarRowKind::kFolder, 11);
  s.m.sidebar->sidebarCursor = 0;
  s.mouse(2, y, MouseButton::kRight);
  ASSERT_EQ(s.m.overlay, Overlay::kContextMenu);
  EXPECT_EQ(s.m.selectedMailbox()->ID, 11);  // the clicked row was selected first
  std::vector<std::string> labels;
  for (const auto& it : s.m.ctxMenu->items) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Sync folder", "New folder", "Rename folder", "Hide folder",
                                              "Delete folder"}));
  EXPECT_EQ(s.m.ctxMenu->w, 20);
  const std::string drawn = renderContextMenu(s.m, std::string());
  EXPECT_NE(tui::Strip(drawn).find("Rename folder"), std::string::npos);

  s.key("j");
  s.key("enter");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "new folder name: enter creates, esc cancels");
  EXPECT_TRUE(s.m.sidebar->folderPrompt.active);
  EXPECT_EQ(s.m.focused, paneAccounts);
  s.key("esc");

  // A click on the border closes the menu and runs nothing.
  s.mouse(2, y, MouseButton::kRight);
  s.m.statusMsg.clear();
  s.mouse(s.m.ctxMenu->x, s.m.ctxMenu->y + 1, MouseButton::kLeft);
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(ContextMenu, MessagesAndTheReaderHaveTheirOwnLists) {
  MouseScreen s;
  const int x = s.m.feedsPaneWidth() + 3;
  s.mouse(x, 2, MouseButton::kRight);  // message 102, read
  ASSERT_EQ(s.m.overlay, Overlay::kContextMenu);
  ASSERT_GE(s.m.ctxMenu->items.size(), 2u);
  EXPECT_EQ(s.m.ctxMenu->items.back().label, "Snooze message…");  // the snooze items close the list
  EXPECT_EQ(s.m.ctxMenu->items[s.m.ctxMenu->items.size() - 2].label, "Mark as unread");
  s.key("esc");

  // The reader's message is not in the list: no menu opens.
  s.m.reader->contentMessageID = 999;
  s.mouse(x, s.m.articlesPaneOuterHeight() + 2, MouseButton::kRight);
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.focused, paneReader);
}

}  // namespace
}  // namespace lp::ui
