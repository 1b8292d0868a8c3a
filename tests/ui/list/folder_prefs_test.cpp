// Hidden folders, sibling order and moves in the hierarchy.
#include <gtest/gtest.h>

#include "store_support.h"
#include "ui/list/list_record.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui::test {
namespace {

// Sets up folders by name, reads stored orders and can replace the sidebar rows by a fixed tree,
// so that the move tests control exactly which neighbours a folder has.
struct PrefsFixture {
  StoreFixture s;
  Model& m;
  explicit PrefsFixture(std::vector<std::string> more, bool server = false) : s(server, std::move(more)), m(s.m) {
    m.focused = paneAccounts;
  }
  void select(const std::string& name) { m.restoreSidebarSelection({SidebarRowKind::kFolder, s.folder(name)}); }
  std::string selected() const {
    const db::Mailbox* mb = m.selectedMailbox();
    return mb ? mb->Name : "";
  }
  // Reads the order from the store, not from memory: -1 means the preferences couldn't be read,
  // and 0 that this folder has no entry or no order yet.
  int64_t order(const std::string& name) {
    auto prefs = s.f.store->ListMailboxPrefs();
    if (!prefs) return -1;
    auto a = prefs->find(s.account);
    if (a == prefs->end()) return 0;
    auto p = a->second.find(name);
    return p == a->second.end() ? 0 : p->second.Order;
  }
  // Replaces the pane's rows by a folder tree: (name, depth) in row order.
  void tree(const std::vector<std::pair<std::string, int>>& rows, const std::string& cursor) {
    m.sidebar->sidebarRows.clear();
    SidebarRow head;
    head.kind = SidebarRowKind::kAccount;
    head.accountID = s.account;
    // The account row takes index 0, so the first folder of the tree is at index 1.
    m.sidebar->sidebarRows.push_back(head);
    for (const auto& [name, depth] : rows) {
      SidebarRow r;
      r.kind = SidebarRowKind::kFolder;
      r.accountID = s.account;
      r.mailboxID = s.folder(name);
      r.depth = depth;
      r.label = name;
      // The cursor is set before the row is added, when the size is still that row's index. A
      // cursor name missing from `rows` leaves the old cursor in place.
      if (name == cursor) m.sidebar->sidebarCursor = static_cast<int>(m.sidebar->sidebarRows.size());
      m.sidebar->sidebarRows.push_back(r);
    }
  }
  // The rename a move asked for: (new name, orders).
  std::pair<std::string, std::map<std::string, int64_t>> renameOf(const tui::Cmd& c) {
    // Runs the command but doesn't send its result to the model, so the folder names in memory
    // stay as they were for the next move.
    auto msgs = Fixture::Run(c);
    if (msgs.size() != 1 || !msgs[0].as<FolderRenamedMsg>()) return {};
    const auto* r = msgs[0].as<FolderRenamedMsg>();
    // Missing orders and an empty set of them both come back as an empty map, so callers can't
    // tell the two apart.
    return {r->NewName, r->Orders.value_or(std::map<std::string, int64_t>{})};
  }
};

TEST(FolderPrefs, HidingIsLocalAndTheInboxStays) {
  PrefsFixture x({});
  x.select("Trash");
  x.s.f.Key("H");
  EXPECT_EQ(x.m.statusMsg,
            "folder hidden (only in LarkPost). Use \"Show hidden folders\" in the command palette to bring it back");
  EXPECT_TRUE((*x.s.f.store->ListMailboxPrefs())[x.s.account]["Trash"].Hidden);
  for (const auto& r : x.m.sidebar->sidebarRows) EXPECT_NE(r.mailboxID, x.s.trash);
  EXPECT_TRUE(x.m.list->messages.empty()) << "the list is emptied";

  (void)toggleShowHiddenFolders(x.m);
  x.select("Trash");
  EXPECT_EQ(x.selected(), "Trash") << "listed while hidden folders are shown";
  // The same key works both ways: on a folder that is already hidden it takes the hiding back.
  x.s.f.Key("H");
  EXPECT_EQ(x.m.statusMsg, "folder shown");
  EXPECT_EQ(x.selected(), "Trash");

  x.m.restoreSidebarSelection({SidebarRowKind::kFolder, x.s.inbox});
  x.s.f.Key("H");
  EXPECT_EQ(x.m.statusMsg, "the Inbox can't be hidden");
  EXPECT_TRUE(x.m.statusErr);
}

TEST(FolderPrefs, ReorderWritesOrdersInStepsOfTen) {
  PrefsFixture x({"A", "B", "C"});
  x.select("C");
  x.s.f.Key("K");
  // Every sibling gets an order, in steps of ten (the tree lists the
  // account's other folders beside A, B and C).
  EXPECT_EQ(x.order("A") % 10, 0);
  // C has moved one place up, from A, B, C to A, C, B. Only the distances are compared, because
  // the account's other folders may come before A and shift the numbers.
  EXPECT_EQ(x.order("C"), x.order("A") + 10);
  EXPECT_EQ(x.order("B"), x.order("C") + 10);
  EXPECT_EQ(x.selected(), "C");
  x.select("A");
  // The limit of ten presses ends the loop even if the top is never reported, so the check below
  // fails instead of the test hanging.
  for (int i = 0; i < 10 && x.m.statusMsg != "already at the top"; ++i) x.s.f.Key("K");
  EXPECT_EQ(x.m.statusMsg, "already at the top");
  // The first sibling gets 10, not 0, which keeps it apart from a folder without a stored order.
  EXPECT_EQ(x.order("A"), 10);
  x.select("B");
  x.s.f.Key("J");
  EXPECT_EQ(x.m.statusMsg, "already at the bottom");
}

TEST(FolderPrefs, MovesThroughTheHierarchy) {
  PrefsFixture x({"A", "B", "B/X", "C"});
  for (auto& mb : x.m.sync->mailboxes) mb.Delimiter = "/";
  // J on A with B expanded below: A becomes B's first child.
  x.tree({{"A", 0}, {"B", 0}, {"B/X", 1}, {"C", 0}}, "A");
  // The key goes straight to `Update`, which returns the command unrun, so that `renameOf` can run
  // it and inspect its result.
  auto [name, orders] = x.renameOf(x.m.Update(tui::KeyFromName("J")));
  EXPECT_EQ(name, "B/A");
  EXPECT_EQ(orders, (std::map<std::string, int64_t>{{"B/A", 10}, {"B/X", 20}}));
  // Starting the move set the busy flag, and the result that would clear it was never sent; left
  // set, it would block the next move.
  x.m.sidebar->folderOpBusy = false;

  // K on C just below the expanded B: C becomes B's last child.
  x.tree({{"A", 0}, {"B", 0}, {"B/X", 1}, {"C", 0}}, "C");
  std::tie(name, orders) = x.renameOf(x.m.Update(tui::KeyFromName("K")));
  EXPECT_EQ(name, "B/C");
  EXPECT_EQ(orders, (std::map<std::string, int64_t>{{"B/X", 10}, {"B/C", 20}}));
  x.m.sidebar->folderOpBusy = false;

  // The first child moved up leaves its parent, just before it.
  x.tree({{"A", 0}, {"B", 0}, {"B/X", 1}, {"C", 0}}, "B/X");
  std::tie(name, orders) = x.renameOf(x.m.Update(tui::KeyFromName("K")));
  EXPECT_EQ(name, "X");
  // X joins the top level, so all the folders there are numbered anew, with X directly before its
  // former parent B.
  EXPECT_EQ(orders, (std::map<std::string, int64_t>{{"A", 10}, {"X", 20}, {"B", 30}, {"C", 40}}));
  x.m.sidebar->folderOpBusy = false;

  // > on the first folder of a group, < at the top level.
  x.tree({{"A", 0}, {"B", 0}}, "A");
  x.s.f.Key(">");
  EXPECT_EQ(x.m.statusMsg, "no folder above to nest under");
  x.s.f.Key("<");
  EXPECT_EQ(x.m.statusMsg, "already at the top level");

  // > under a collapsed sibling: a rename without orders.
  x.m.sidebar->collapsedSections.insert("folder:" + std::to_string(x.s.account) + ":B");
  x.tree({{"B", 0}, {"B/X", 1}, {"C", 0}}, "C");
  // Index 2 is B/X, after the account row and B. C then moves up from index 3 to 2, so the cursor
  // has to be set again.
  x.m.sidebar->sidebarRows.erase(x.m.sidebar->sidebarRows.begin() + 2);  // B/X is hidden by the collapse
  x.m.sidebar->sidebarCursor = 2;
  std::tie(name, orders) = x.renameOf(x.m.Update(tui::KeyFromName(">")));
  EXPECT_EQ(name, "B/C");
  EXPECT_TRUE(orders.empty());
}

TEST(FolderPrefs, OutdentIntoTheInboxNamespaceAndFlatAccounts) {
  PrefsFixture x({"INBOX.Work", "INBOX.Work.Old"});
  for (auto& mb : x.m.sync->mailboxes) {
    // As long as these two lie outside INBOX the account has no "INBOX." prefix, and the outdent
    // below would have no namespace to stay in.
    if (mb.Name == "Archive" || mb.Name == "Trash") mb.Name = "INBOX." + mb.Name;
    mb.Delimiter = ".";
  }
  x.tree({{"INBOX.Work", 0}, {"INBOX.Work.Old", 1}}, "INBOX.Work.Old");
  auto [name, orders] = x.renameOf(x.m.Update(tui::KeyFromName("<")));
  // The folder leaves "INBOX.Work" but keeps the prefix, since the top level of this account lies
  // under INBOX; it doesn't become plain "Old".
  EXPECT_EQ(name, "INBOX.Old");
  EXPECT_EQ(orders, (std::map<std::string, int64_t>{{"INBOX.Work", 10}, {"INBOX.Old", 20}}));

  PrefsFixture flat({"Work", "Play"});
  // An empty delimiter marks an account that can't nest folders.
  for (auto& mb : flat.m.sync->mailboxes) mb.Delimiter = "";
  flat.select("Work");
  flat.s.f.Key(">");
  EXPECT_EQ(flat.m.statusMsg, "this account does not support nested folders");
}

TEST(FolderPrefs, AMoveOntoAnExistingNameIsRefusedBeforeTheServer) {
  PrefsFixture x({"A", "B", "B/A"});
  for (auto& mb : x.m.sync->mailboxes) mb.Delimiter = "/";
  // K on A would make it the last child of the expanded B above it, under the name "B/A", which is
  // already taken.
  x.tree({{"B", 0}, {"B/A", 1}, {"A", 0}}, "A");
  x.s.f.Key("K");
  EXPECT_EQ(x.m.statusMsg, "can't move there: a folder named \"A\" already exists");
  // The flag is still off, so the clash was found before any folder change was started.
  EXPECT_FALSE(x.m.sidebar->folderOpBusy);
}

}  // namespace
}  // namespace lp::ui::test
