// The move picker: levels of one account's folders, what may be a target,
// keys, the drawn window, and the hand-over to the undoable move.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../chrome_fixture.h"
#include "store_support.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"

namespace lp::ui::test {
namespace {

// Builds a folder record in memory only, nothing is saved. The delimiter defaults to "/", so a
// test of flat folders has to pass "" itself, and flags are given only for folders that need
// "\Noselect" or the shared mark.
db::Mailbox Box(int64_t id, int64_t account, std::string name, std::string delimiter = "/",
                std::vector<std::string> flags = {}) {
  db::Mailbox mb;
  mb.ID = id;
  mb.AccountID = account;
  mb.Name = std::move(name);
  mb.Delimiter = std::move(delimiter);
  mb.Flags = std::move(flags);
  return mb;
}

// Keeps the order of the entries, so one comparison checks both which entries a level has and how
// they are sorted.
std::vector<std::string> labels(const std::vector<MoveEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.label);
  return out;
}

// The third argument of buildMoveEntries is the level to list ("" for the top), the fourth the set
// of folder IDs the messages come from. Those sources may be browsed through but never offered as
// a target.
TEST(MovePicker, EntriesByLevel) {
  const std::vector<db::Mailbox> all = {
      Box(1, 1, "INBOX"),       Box(2, 1, "INBOX/Later"), Box(3, 1, "Lists", "/", {"\\Noselect"}),
      Box(4, 1, "Lists/Dev"),   Box(5, 1, "work"),        Box(6, 1, "Work/Q1"),
      Box(7, 1, "Sent"),        Box(8, 2, "Other account"),
  };
  using L = std::vector<std::string>;
  // From INBOX: it is listed only because it has a subfolder; work and
  // Work merge; the other account stays out.
  auto top = buildMoveEntries(all, 1, "", {1});
  // IDs 5 ("work") and 6 ("Work/Q1") differ only in case and give the single entry "Work". ID 8
  // belongs to account 2 and is left out.
  EXPECT_EQ(labels(top), (L{"INBOX", "Lists", "Sent", "Work"}));
  EXPECT_EQ(labels(buildMoveEntries(all, 1, "INBOX", {1})), (L{"..", "Later"})) << "no move into the source";
  EXPECT_EQ(labels(buildMoveEntries(all, 1, "Lists", {1})), (L{"..", "Dev"})) << "\\Noselect offers no move here";
  auto later = buildMoveEntries(all, 1, "INBOX/Later", {1});
  ASSERT_EQ(labels(later), (L{"move here", ".."}));
  // The confirming entry carries the folder's ID, here 2, while ".." carries the path of the level
  // to go back to.
  EXPECT_TRUE(later[0].isConfirm);
  EXPECT_EQ(later[0].mailboxID, 2);
  EXPECT_EQ(later[1].path, "INBOX");
  // Flat folders: each is a top-level entry.
  const std::vector<db::Mailbox> flat = {Box(1, 1, "INBOX", ""), Box(2, 1, "a/b", "")};
  // With an empty delimiter "a/b" is one name and is not split at the slash. INBOX is the source
  // and has no subfolder, so it drops out.
  EXPECT_EQ(labels(buildMoveEntries(flat, 1, "", {1})), (L{"a/b"}));
  EXPECT_EQ(labels(buildMoveEntries(flat, 1, "a/b", {1})), (L{"move here", ".."}));
  // An empty delimiter is a real answer for a flat folder and must not be replaced by the default.
  // "/" is used only when there is no folder to ask.
  EXPECT_EQ(moveDelimiter(flat, 1, "a/b"), "");
  EXPECT_EQ(moveDelimiter({}, 1, ""), "/");
  // Empty parts are dropped: the doubled and the trailing slash add no level, which leaves two
  // parts.
  EXPECT_EQ(splitMovePath("a//b/", "/"), (L{"a", "b"}));
  EXPECT_EQ(moveParentPath("a/b/c", "/"), "a/b");
}

TEST(MovePicker, OpeningNeedsOneAccountAndSomewhereToGo) {
  StoreFixture s;
  auto& m = s.m;
  db::Message stranger = *s.byUID(1);
  // No folder has this ID, so the message's account cannot be found and the picker must refuse
  // before it opens.
  stranger.MailboxID = 4242;
  EXPECT_TRUE(openMovePicker(m, {stranger}));
  EXPECT_EQ(m.statusMsg, "move failed: mailbox not found");
  // Now the folder is known but belongs to account 77, so together with message 1 the selection
  // spans two accounts.
  m.sync->mailboxes.push_back(Box(999, 77, "Elsewhere"));
  stranger.MailboxID = 999;
  (void)openMovePicker(m, {*s.byUID(1), stranger});
  EXPECT_EQ(m.statusMsg, "move failed: select messages from one account");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // Only the inbox is left. It is the source and has no subfolder, so the top level would be empty
  // and the picker stays closed.
  std::erase_if(m.sync->mailboxes, [&](const db::Mailbox& mb) { return mb.ID != s.inbox; });
  (void)openMovePicker(m, {*s.byUID(1)});
  EXPECT_EQ(m.statusMsg, "move failed: no folders available");
  EXPECT_EQ(m.overlay, Overlay::kNone);
}

TEST(MovePicker, KeysBrowseAndConfirmStartsTheUndoableMove) {
  StoreFixture s(false, {"Work", "Work/Q1"});
  auto& m = s.m;
  // The nesting depends on the delimiter: with "/" the folder "Work/Q1" sits below "Work" and does
  // not show up at the top level.
  for (auto& mb : m.sync->mailboxes) mb.Delimiter = "/";
  m.focused = paneMessages;
  m.list->selectedMessages = {s.byUID(1)->ID, s.byUID(3)->ID};
  s.f.Key("m");
  ASSERT_EQ(m.overlay, Overlay::kMovePicker);
  EXPECT_EQ(labels(m.sidebar->movePicker.entries), (std::vector<std::string>{"Archive", "Trash", "Work"}));
  // A letter jumps to the entry that starts with it: Archive is 0, Trash 1 and Work 2.
  s.f.Key("w");
  EXPECT_EQ(m.sidebar->movePicker.cursor, 2);
  s.f.Key("enter");
  EXPECT_EQ(m.sidebar->movePicker.currentPath, "Work");
  s.f.Key("h");
  EXPECT_EQ(m.sidebar->movePicker.currentPath, "") << "h goes to the parent, not to a letter";
  EXPECT_EQ(m.overlay, Overlay::kMovePicker);
  // Back at the top, "w" finds Work again, the first enter opens its level and the second confirms
  // "move here", which stands first there.
  s.f.Key("w");
  s.f.Key("enter");
  s.f.Key("enter");  // "move here"
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_TRUE(m.list->selectedMessages.empty());
  // Both selected messages share one pending action, with one entry each.
  ASSERT_EQ(m.list->pendingDestructiveActions.size(), 1u);
  const auto& a = m.list->pendingDestructiveActions[0];
  EXPECT_EQ(a.Kind, "move");
  ASSERT_EQ(a.Entries.size(), 2u);
  EXPECT_EQ(a.Entries[0].Target.Name, "Work");
  // The moved rows leave the list while the move is still pending, so only the unselected message
  // 2 remains.
  EXPECT_EQ(s.RowIDs(), (std::vector<int64_t>{s.byUID(2)->ID}));
  s.f.Key("m");
  s.f.Key("esc");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_TRUE(m.sidebar->movePicker.entries.empty()) << "reset on close";
}

TEST(MovePicker, NewFolderOpensItsLevel) {
  StoreFixture s(false, {"Work"});
  auto& m = s.m;
  for (auto& mb : m.sync->mailboxes) mb.Delimiter = "/";
  m.focused = paneMessages;
  s.f.Key("m");
  s.f.Key("w");
  s.f.Key("enter");
  // The name typed next is created inside the level that is open, so "Q2" becomes "Work/Q2".
  s.f.Key("n");
  ASSERT_TRUE(m.sidebar->movePicker.creating);
  // While a name is being typed, letters go into the name and no longer jump to an entry.
  for (char c : std::string("Q2")) s.f.Key(std::string(1, c));
  s.f.Key("enter");
  EXPECT_EQ(m.statusMsg, "folder created: Work/Q2");
  EXPECT_EQ(m.sidebar->movePicker.currentPath, "Work/Q2");
  ASSERT_FALSE(m.sidebar->movePicker.entries.empty());
  EXPECT_TRUE(m.sidebar->movePicker.entries[0].isConfirm) << "the new folder's move here is highlighted";
  EXPECT_EQ(m.sidebar->movePicker.cursor, 0);
}

TEST(MovePicker, WindowFollowsTheCursor) {
  StoreFixture s;
  auto& m = s.m;
  // The two-digit numbers make the sorted order equal the numeric order, which the entry positions
  // below rely on.
  for (int i = 0; i < 40; ++i) m.sync->mailboxes.push_back(Box(1000 + i, s.account, fmt::format("F{:02}", i)));
  ASSERT_FALSE(openMovePicker(m, {*s.byUID(1)}));
  m.sidebar->movePicker.cursor = 27;  // Archive, F00 ... F39, Trash: F26 is entry 27
  const ManagerChrome chrome = lp::ui::testing::fixtureChrome();
  const std::string body = Plain(renderMovePicker(m, 70, 26, chrome));
  // The window shows F07 to F26, entries 8 to 27, so the cursor's entry is the last row drawn and
  // its neighbours on both sides are cut off.
  EXPECT_EQ(body.find("F06/"), std::string::npos);
  EXPECT_NE(body.find("F07/"), std::string::npos);
  EXPECT_NE(body.find("F26/"), std::string::npos);
  EXPECT_EQ(body.find("F27/"), std::string::npos);
  EXPECT_NE(body.find("Home"), std::string::npos) << "the account name heads the body";
  EXPECT_NE(body.find("new folder"), std::string::npos);
}

// An account that keeps every folder under INBOX. (with a shared namespace
// beside it): the top shows the inbox's level as the tree does, not INBOX
// alone, ".." leads back to it, and the header names levels as the tree.
TEST(MovePicker, AnAccountUnderTheInboxStartsAtTheInboxLevel) {
  const std::vector<db::Mailbox> all = {
      Box(1, 1, "INBOX", "."),      Box(2, 1, "INBOX.Sent", "."),           Box(3, 1, "INBOX.Work", "."),
      Box(4, 1, "INBOX.Work.Reports", "."), Box(5, 1, "shared", ".", {"\\Noselect", kSharedFolder}),
      Box(6, 1, "shared.Team", ".", {kSharedFolder}),
  };
  using L = std::vector<std::string>;
  auto top = buildMoveEntries(all, 1, "", {2});
  EXPECT_EQ(labels(top), (L{"INBOX", "shared", "Work"})) << "Sent is the source";
  EXPECT_EQ(top[2].path, "INBOX.Work");
  auto work = buildMoveEntries(all, 1, "INBOX.Work", {2});
  ASSERT_EQ(labels(work), (L{"move here", "..", "Reports"}));
  // Cutting the last part off "INBOX.Work" would give "INBOX", but that level is already shown as
  // the top, so ".." has to lead to "".
  EXPECT_EQ(work[1].path, "") << "the inbox's level is the top";
  EXPECT_EQ(work[2].path, "INBOX.Work.Reports");
  EXPECT_EQ(buildMoveEntries(all, 1, "INBOX.Work.Reports", {2})[1].path, "INBOX.Work");
  // The inbox's subfolders are listed at the top, so its own level offers only the move and the
  // way back, without listing them twice.
  EXPECT_EQ(labels(buildMoveEntries(all, 1, "INBOX", {2})), (L{"move here", ".."}));

  StoreFixture s;
  auto& m = s.m;
  // Puts every folder but the inbox below "INBOX.", in the model's list only.
  for (auto& mb : m.sync->mailboxes) {
    mb.Delimiter = ".";
    if (mb.ID != s.inbox) mb.Name = "INBOX." + mb.Name;
  }
  m.sync->mailboxes.push_back(Box(900, s.account, "INBOX.Work", "."));
  m.sync->mailboxes.push_back(Box(901, s.account, "INBOX.Work.Reports", "."));
  ASSERT_FALSE(openMovePicker(m, {*s.byUID(1)}));
  m.sidebar->movePicker.currentPath = "INBOX.Work.Reports";
  // Setting the path by hand does not rebuild the entries, so they are refreshed before the window
  // is drawn.
  refreshMovePickerEntries(m);
  const std::string body = Plain(renderMovePicker(m, 70, 26, lp::ui::testing::fixtureChrome()));
  // The header leaves out the "INBOX" part and joins the levels with "/", although the delimiter
  // is ".".
  EXPECT_NE(body.find("Home / Work/Reports"), std::string::npos) << body;
  s.f.Key("h");
  EXPECT_EQ(m.sidebar->movePicker.currentPath, "INBOX.Work");
  s.f.Key("h");
  EXPECT_EQ(m.sidebar->movePicker.currentPath, "");
  EXPECT_EQ(m.overlay, Overlay::kMovePicker);
}

}  // namespace
}  // namespace lp::ui::test
