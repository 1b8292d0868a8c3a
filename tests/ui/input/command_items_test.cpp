/*
 * Checks the helpers for command items and the context menu: filtering by a query, moving a cursor
 * through a list, and placing, stepping and hit-testing a menu. The menu tests share one path:
 * placeContextMenu turns items, a requested corner and the screen size into a menu, which the
 * stepping and click tests then work on. Positions are screen cells counted from 0.
 */
#include "ui/input/command_items.h"

#include <gtest/gtest.h>

#include "ui/input/context_menu.h"

namespace lp::ui {
namespace {

// Reduces items to their ids, so one vector comparison checks both which items remain and their
// order.
std::vector<std::string> ids(const std::vector<CommandItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.id);
  return out;
}

TEST(CommandFilter, MatchesLabelOrIdIgnoringCaseAndBlanksKeepingOrder) {
  const std::vector<CommandItem> items = {
      {"reply", "Reply to current message", true},   {"reply-all", "Reply all to current message", true},
      {"sync", "Sync current mailbox", false},      {"sync-all", "Sync all mailboxes", true},
      {"settings", "Open settings", true},
  };
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"reply", "reply-all", "sync", "sync-all", "settings"}},
      {"   ", {"reply", "reply-all", "sync", "sync-all", "settings"}},
      {" SYNC ", {"sync", "sync-all"}},   // disabled items are filtered like any other
      {"reply-all", {"reply-all"}},       // through the id alone: the label has no hyphen
      {"all", {"reply-all", "sync-all"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(filterCommandItems(items, c.query)), c.want) << "query " << c.query;
}

TEST(CommandFilter, CursorWrapsAndClamps) {
  // Arguments are cursor, step and count. With a count of 0 wrapCursor returns the cursor
  // unchanged, while clampCursor gives 0.
  EXPECT_EQ(wrapCursor(0, -1, 5), 4);
  EXPECT_EQ(wrapCursor(4, +1, 5), 0);
  EXPECT_EQ(wrapCursor(2, +1, 0), 2);
  EXPECT_EQ(clampCursor(12, 3), 2);
  EXPECT_EQ(clampCursor(-1, 3), 0);
  EXPECT_EQ(clampCursor(5, 0), 0);
}

std::vector<CommandItem> folderItems() {
  return {{"sync", "Sync folder", true},
          {"new-folder", "New folder", true},
          {"rename-folder", "Rename folder", true},
          {"hide-folder", "Hide folder", true},
          {"delete-folder", "Delete folder", true}};
}

TEST(ContextMenuPlacement, WidthFollowsTheWidestLabelWithAMinimum) {
  struct Case {
    std::vector<CommandItem> items;
    int wantWidth;
  };
  // The width is the widest label plus 4, at least 18, plus 2 for the borders: 18 + 4 + 2 = 24 in
  // the second case. The third counts the ellipsis as one cell: 15 + 4 + 2 = 21.
  const Case cases[] = {
      {folderItems(), 20},  // 13 cells + 4 < 18
      {{{"new-folder", "New folder", true}, {"sync-all", "Sync all mailboxes", false}, {"accounts", "Manage accounts", true}},
       24},
      {{{"snooze", "Snooze message…", true}}, 21},
  };
  for (const auto& c : cases) {
    auto m = placeContextMenu(c.items, 0, 0, 80, 24);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->w, c.wantWidth);
  }
  EXPECT_FALSE(placeContextMenu({}, 3, 3, 80, 24));
}

TEST(ContextMenuPlacement, StaysOnScreen) {
  // Five entries and two borders make a 20 by 7 menu, so its corner moves back to 80 - 20 = 60 and
  // 24 - 7 = 17.
  auto m = placeContextMenu(folderItems(), 79, 23, 80, 24);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 60);
  EXPECT_EQ(m->y, 17);
  // The menu is wider than this screen; 15 - 20 is negative, so x stops at 0.
  auto narrow = placeContextMenu(folderItems(), 10, 2, 15, 24);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->x, 0);
}

TEST(ContextMenuCursor, StartsOnAndStepsOverEnabledEntriesOnly) {
  auto m = placeContextMenu(
      {{"sync-all", "Sync all mailboxes", false}, {"new-folder", "New folder", true}, {"x", "X", false},
       {"accounts", "Manage accounts", true}},
      0, 0, 80, 24);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cursor, 1);
  m->cursor = stepContextMenuCursor(*m, +1);
  EXPECT_EQ(m->cursor, 3);
  m->cursor = stepContextMenuCursor(*m, +1);
  EXPECT_EQ(m->cursor, 1);  // wraps past the disabled first entry
  m->cursor = stepContextMenuCursor(*m, -1);
  EXPECT_EQ(m->cursor, 3);

  // With no enabled entry the cursor rests on 0, and stepping has to end there.
  auto none = placeContextMenu({{"sync-all", "Sync all mailboxes", false}}, 0, 0, 80, 24);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->cursor, 0);
  EXPECT_EQ(stepContextMenuCursor(*none, +1), 0);
}

TEST(ContextMenuClick, OnlyInsideTheBordersHitsAnEntry) {
  auto m = placeContextMenu(folderItems(), 10, 5, 80, 24);  // columns 10..29, rows 5..11
  ASSERT_TRUE(m);
  struct Case {
    int x, y, want;
  };
  const Case cases[] = {
      {11, 6, 0}, {28, 10, 4}, {20, 8, 2},  // entries
      {10, 6, -1}, {29, 6, -1},              // left and right borders
      {15, 5, -1}, {15, 11, -1},             // top and bottom borders
      {40, 7, -1},                           // outside
  };
  // Inside the borders the entry is y - 5 - 1, so row 8 gives 2.
  for (const auto& c : cases) EXPECT_EQ(contextMenuEntryAt(*m, c.x, c.y), c.want) << c.x << "," << c.y;
}

}  // namespace
}  // namespace lp::ui
