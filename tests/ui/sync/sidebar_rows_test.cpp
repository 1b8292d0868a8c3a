// The accounts pane's rows: sections, folder trees, the inbox, hidden
// folders, manual order and the cursor across rebuilds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model_support.h"
#include "tui/style/text.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/hooks.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sidebar/sidebar_rows.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"
#include "support/status.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

// Tests how the flat list of mailboxes becomes the accounts pane, and how folding changes it. The
// first tests call buildSidebarRows directly and compare its rows as short strings made by
// describe(). The later ones load a model from a store, set the cursor, call an action and look
// the rows up again, because every fold rebuilds them. Fold states are kept in the model under
// string keys and written to the store as JSON, so they can be read back there or through a second
// model.
db::Mailbox accountBox(int64_t id, const std::string& name, const std::string& delim = "/",
                std::vector<std::string> flags = {}) {
  db::Mailbox mb;
  mb.ID = id;
  mb.AccountID = 1;
  mb.Name = name;
  mb.DisplayName = name;
  mb.Delimiter = delim;
  mb.Flags = std::move(flags);
  return mb;
}

// The id 1 must match the AccountID that accountBox() gives its folders, or they would belong to
// no account.
const std::vector<db::Account> kOne = {db::Account{1, "a", "Home", 0, ""}};

// The rows after the top ones, each as "name@depth" for a folder (with
// "+" when it has children and its label in brackets), "Section(count)"
// for a section and "#" for the account header.
std::vector<std::string> describe(const std::vector<SidebarRow>& rows, const std::vector<db::Mailbox>& boxes) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    switch (r.kind) {
      case SidebarRowKind::kAccount: out.push_back("#"); break;
      case SidebarRowKind::kSystemSection:
      case SidebarRowKind::kLabelSection: out.push_back(r.label + "(" + std::to_string(r.count) + ")"); break;
      case SidebarRowKind::kFolder: {
        std::string s;
        // Rows carry an id and not a name. An id that is missing from boxes would show up as a
        // bare "@depth" and fail the comparison.
        for (const auto& b : boxes) {
          if (b.ID == r.mailboxID) s = b.Name;
        }
        s += "@" + std::to_string(r.depth);
        if (r.hasChildren) s += "+";
        if (!r.label.empty()) s += "[" + r.label + "]";
        if (r.hidden) s += " hidden";
        out.push_back(s);
        break;
      }
      // Rows of other kinds are left out, so these tests do not depend on what stands above the
      // accounts.
      default: break;  // the top rows
    }
  }
  return out;
}

// Folds sections and folders through their keys; folding an account is a separate argument of
// buildSidebarRows and stays empty here.
std::vector<std::string> rowsOf(const std::vector<db::Mailbox>& boxes, const FolderView& view = {},
                                const std::set<std::string>& collapsed = {}) {
  return describe(buildSidebarRows(kOne, boxes, {}, collapsed, view), boxes);
}

using Rows = std::vector<std::string>;

// A section's count takes in nested folders and listed parents that cannot be opened: Lists,
// Lists/dev and Lists/ops make Labels(3). The bare [Gmail] container has no row and is not
// counted, hence System(2). One folder gives "Label", more give "Labels". A nested row's label is
// its path below the nearest listed parent, so Work/A/B without a Work/A is "A/B" at depth 1.
TEST(SidebarRows, SectionsAndTrees) {
  struct Case {
    const char* name;
    std::vector<db::Mailbox> boxes;
    Rows want;
  } cases[] = {
      {"gmail",
       {accountBox(1, "INBOX"), accountBox(2, "[Gmail]", "/", {"\\Noselect"}), accountBox(3, "[Gmail]/All Mail"),
        accountBox(4, "[Gmail]/Sent Mail"), accountBox(5, "Work"), accountBox(6, "Work/Alpha")},
       {"#", "INBOX@0", "System(2)", "[Gmail]/Sent Mail@0", "[Gmail]/All Mail@0", "Labels(2)", "Work@0+",
        "Work/Alpha@1[Alpha]"}},
      // A folder called Inbox elsewhere in the tree never replaces the real
      // one, and stays listed where it belongs.
      {"work inbox",
       {accountBox(1, "Work"), accountBox(2, "Work/Inbox"), accountBox(3, "INBOX"), accountBox(4, "Archive/Inbox")},
       {"#", "INBOX@0", "Labels(3)", "Archive/Inbox@0", "Work@0+", "Work/Inbox@1[Inbox]"}},
      {"inbox by special use",
       {accountBox(1, "Posteingang", "/", {"\\Inbox"}), accountBox(2, "Work/Inbox")},
       {"#", "Posteingang@0", "Label(1)", "Work/Inbox@0"}},
      {"folders below INBOX",
       {accountBox(1, "INBOX", "."), accountBox(2, "INBOX.Work", "."), accountBox(3, "INBOX.Work.Tax", "."), accountBox(4, "INBOX.Sent", ".")},
       {"#", "INBOX@0", "Labels(3)", "INBOX.Sent@0", "INBOX.Work@0+", "INBOX.Work.Tax@1[Tax]"}},
      // A folder that cannot be opened is a parent row while some folder
      // below it can be opened, and is left out otherwise.
      {"unopenable parents",
       {accountBox(1, "INBOX"), accountBox(2, "Lists", "/", {"\\Noselect"}), accountBox(3, "Lists/dev"), accountBox(4, "Lists/ops"),
        accountBox(5, "Empty", "/", {"\\Noselect"}), accountBox(6, "Deep", "/", {"\\NonExistent"}),
        accountBox(7, "Deep/Er", "/", {"\\Noselect"})},
       {"#", "INBOX@0", "Labels(3)", "Lists@0+", "Lists/dev@1[dev]", "Lists/ops@1[ops]"}},
      {"missing level",
       {accountBox(1, "INBOX"), accountBox(2, "Work"), accountBox(3, "Work/A/B")},
       {"#", "INBOX@0", "Labels(2)", "Work@0+", "Work/A/B@1[A/B]"}},
      // Other users' and shared folders in sections of their own; another
      // user's INBOX is not the account's.
      {"namespaces",
       {accountBox(1, "INBOX", "."), accountBox(2, "INBOX.Work", "."),
        accountBox(3, "shared", ".", {"\\Noselect", kSharedFolder}), accountBox(4, "shared.Team", ".", {kSharedFolder}),
        accountBox(5, "user.bob.INBOX", ".", {kOtherUsersFolder}), accountBox(6, "Archive", "/")},
       {"#", "INBOX@0", "Labels(2)", "Archive@0", "INBOX.Work@0", "Other users(1)", "user.bob.INBOX@0", "Shared(2)",
        "shared@0+", "shared.Team@1[Team]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.boxes), c.want) << c.name;
}

TEST(SidebarRows, HiddenFoldersAndManualOrder) {
  std::vector<db::Mailbox> boxes = {accountBox(1, "INBOX"), accountBox(2, "Old"), accountBox(3, "Old/Tax"), accountBox(4, "Beta"),
                                    accountBox(5, "Alpha"), accountBox(6, "Gamma")};
  // Keyed by account id, then by the folder's full name. Each entry holds whether the folder is
  // hidden and its manual position, where 0 means none was set.
  MailboxPrefMap prefs;
  prefs[1]["Old"] = db::MailboxPref{true, 0};
  prefs[1]["Beta"] = db::MailboxPref{false, 2};
  prefs[1]["Gamma"] = db::MailboxPref{false, 1};
  // Positions come first in rising order, Gamma 1 and Beta 2, then the folders without one by
  // name. Hiding Old takes Old/Tax with it, which leaves 3 of the 5 labels.
  EXPECT_EQ(rowsOf(boxes, FolderView{&prefs}), (Rows{"#", "INBOX@0", "Labels(3)", "Gamma@0", "Beta@0", "Alpha@0"}));
  // With hidden folders shown, both return to the count. Only Old carries the mark, since Old/Tax
  // has no setting of its own. The view holds a pointer, so prefs must outlive the call.
  EXPECT_EQ(rowsOf(boxes, FolderView{&prefs, true}),
            (Rows{"#", "INBOX@0", "Labels(5)", "Gamma@0", "Beta@0", "Alpha@0", "Old@0+ hidden", "Old/Tax@1[Tax]"}));
}

TEST(SidebarRows, CollapsedAccountsSectionsAndFolders) {
  std::vector<db::Mailbox> boxes = {accountBox(1, "INBOX"), accountBox(2, "Work"), accountBox(3, "Work/A"), accountBox(4, "[Gmail]/Trash")};
  EXPECT_EQ(describe(buildSidebarRows(kOne, boxes, {1}, {}), boxes), (Rows{"#"}));
  // Folding drops the rows but not the counts: System(1) and Labels(2) still include the folders
  // that are out of sight.
  EXPECT_EQ(rowsOf(boxes, {}, {"system:1", "folder:1:Work"}),
            (Rows{"#", "INBOX@0", "System(1)", "Labels(2)", "Work@0+"}));
  EXPECT_TRUE(buildSidebarRows({}, boxes, {}, {}).empty()) << "no account, no rows at all";
}

TEST(SidebarRows, NamespaceOfAListedFolder) {
  const std::vector<std::string> others = {"user."}, shared = {"shared.", ""};
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {{"user.bob.Work", kOtherUsersFolder}, {"user", kOtherUsersFolder}, {"shared.Team", kSharedFolder},
               {"shared", kSharedFolder}, {"INBOX.shared", ""}, {"sharedish", ""}, {"INBOX", ""}};
  // A prefix has to match from the start and with its delimiter, so "INBOX.shared" and "sharedish"
  // stay personal. The namespace's root, named without the delimiter ("user", "shared"), belongs
  // to it too.
  for (const auto& c : cases) EXPECT_EQ(namespaceAttribute(c.name, ".", others, shared), c.want) << c.name;
  EXPECT_EQ(folderNamespace(accountBox(1, "shared.Team", ".", {kSharedFolder})), NamespaceKind::kShared);
  // Flags that name no namespace leave the folder personal.
  EXPECT_EQ(folderNamespace(accountBox(1, "Team", ".", {"\\HasNoChildren"})), NamespaceKind::kPersonal);
}

TEST(SidebarRows, Paths) {
  // A leading INBOX is not a level of its own, so such folders stand beside the inbox and not
  // below it.
  EXPECT_EQ(mailboxPath(accountBox(1, "INBOX.Projects.Alpha", ".")), (std::vector<std::string>{"Projects", "Alpha"}));
  // Empty parts are dropped: doubled and trailing delimiters add no levels.
  EXPECT_EQ(mailboxPath(accountBox(1, "a//b/", "/")), (std::vector<std::string>{"a", "b"}));
  // Without a delimiter the server has no hierarchy, so the slash is part of the name.
  EXPECT_EQ(mailboxPath(accountBox(1, "a/b", "")), (std::vector<std::string>{"a/b"}));
  EXPECT_TRUE(mailboxPath(accountBox(1, "", "/")).empty());
  // The comparison ignores case and takes whole path parts, which is why Workshop below does not
  // count as lying under Work.
  EXPECT_TRUE(mailboxIsDescendant(accountBox(1, "Work"), accountBox(2, "work/A/B")));
  EXPECT_FALSE(mailboxIsDescendant(accountBox(1, "Work"), accountBox(1, "Work/A"))) << "same id";
  EXPECT_FALSE(mailboxIsDescendant(accountBox(1, "Work"), accountBox(2, "Workshop")));
}

using test::Fixture;

// A loaded model over Home: INBOX, Work, Work/A, Work/A/B unless other
// folders are named.
struct Tree {
  Fixture f{test::OneAccountConfig()};
  explicit Tree(const std::vector<std::string>& folders = {"INBOX", "Work", "Work/A", "Work/A/B"}) {
    test::AddAccount(*f.store, "acct-1", "Home", folders);
    (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  }
  // Searches afresh on each call, since folding changes the indexes. A folder inside a folded
  // parent has no row and gives -1, which the tests use to see that it is hidden.
  int rowOf(const std::string& name) const {
    for (size_t i = 0; i < f.m.sidebar->sidebarRows.size(); ++i) {
      const auto& r = f.m.sidebar->sidebarRows[i];
      const db::Mailbox* mb = r.kind == SidebarRowKind::kFolder ? f.m.mailboxByID(r.mailboxID) : nullptr;
      if (mb && mb->Name == name) return static_cast<int>(i);
    }
    return -1;
  }
  // Empty when the cursor is not on a folder that can be opened, so a header and an unopenable
  // parent look alike here.
  std::string cursorName() const {
    const db::Mailbox* mb = f.m.selectedMailbox();
    return mb ? mb->Name : "";
  }
};

TEST(SidebarActions, LeftWalksUpTheTreeAndFoldsParents) {
  Tree t;
  t.f.m.sidebar->sidebarCursor = t.rowOf("Work/A/B");
  ASSERT_TRUE(collapseOrJumpToParentFolder(t.f.m));
  EXPECT_EQ(t.cursorName(), "Work/A");
  ASSERT_TRUE(collapseOrJumpToParentFolder(t.f.m));  // folds Work/A, stays
  EXPECT_EQ(t.cursorName(), "Work/A");
  EXPECT_EQ(t.rowOf("Work/A/B"), -1);
  EXPECT_TRUE(t.f.m.sidebar->collapsedSections.contains("folder:" + std::to_string(t.f.m.sync->accounts[0].ID) +
                                                       ":Work/A"));
  // The same key does two things: on an open parent it folds, and on a folded one or a leaf it
  // moves to the parent. Work/A was folded a step earlier, so this call climbs to Work.
  ASSERT_TRUE(collapseOrJumpToParentFolder(t.f.m));
  EXPECT_EQ(t.cursorName(), "Work");
  t.f.m.sidebar->sidebarCursor = t.rowOf("INBOX");
  EXPECT_FALSE(collapseOrJumpToParentFolder(t.f.m)) << "top level, no children";

  // Right unfolds; the state survives a new model over the same store.
  t.f.m.sidebar->sidebarCursor = t.rowOf("Work/A");
  EXPECT_TRUE(setSelectedFolderCollapsed(t.f.m, false));
  EXPECT_NE(t.rowOf("Work/A/B"), -1);
  // The store keeps the entry, flipped: a toggle writes the value it gives.
  const std::string workA = "folder:" + std::to_string(t.f.m.sync->accounts[0].ID) + ":Work/A";
  // The fallback is true, so a missing entry would fail: unfolding must store an explicit false
  // and not erase the key.
  EXPECT_EQ(nlohmann::json::parse(t.f.store->GetSetting("collapsed_sections").value_or("{}")).value(workA, true),
            false);
  // Without a value the call toggles. It leaves the folder folded, which is the state that the
  // second model has to find.
  EXPECT_TRUE(setSelectedFolderCollapsed(t.f.m, std::nullopt));
  EXPECT_EQ(t.rowOf("Work/A/B"), -1);
  Model again = NewModel(t.f.store, "1", false, t.f.m.cfg);
  (void)again.Update(loadAccounts(t.f.store.get(), 0, again.cfg.Accounts));
  bool folded = false;
  // The second model has ids and rows of its own making, so any parent row that is folded will do
  // as proof.
  for (const auto& r : again.sidebar->sidebarRows) folded = folded || (r.hasChildren && r.collapsed);
  EXPECT_TRUE(folded);
}

TEST(SidebarActions, AccountAndSectionHeadersFold) {
  Tree t;
  // A reference to the model's own rows and not a copy, so find() and the checks see each rebuild.
  auto& rows = t.f.m.sidebar->sidebarRows;
  auto find = [&](SidebarRowKind k) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == k) return static_cast<int>(i);
    }
    return -1;
  };
  // A placeholder message, so that the emptied list further down proves that folding the account
  // cleared it.
  t.f.m.list->messages.push_back(db::Message{});
  t.f.m.sidebar->sidebarCursor = find(SidebarRowKind::kAccount);
  ASSERT_TRUE(toggleSelectedAccount(t.f.m));
  EXPECT_EQ(rows.back().kind, SidebarRowKind::kAccount) << "only the header is left";
  EXPECT_EQ(t.f.m.sidebar->sidebarCursor, find(SidebarRowKind::kAccount));
  EXPECT_TRUE(t.f.m.list->messages.empty());
  ASSERT_TRUE(toggleSelectedAccount(t.f.m));
  EXPECT_NE(t.rowOf("Work"), -1);
  // After folding and unfolding, the account's entry remains with the value false. The text is
  // compared whole, so no other account may have been written.
  EXPECT_EQ(t.f.store->GetSetting("collapsed_accounts").value_or(""),
            "{\"" + std::to_string(t.f.m.sync->accounts[0].ID) + "\":false}");

  t.f.m.sidebar->sidebarCursor = find(SidebarRowKind::kLabelSection);
  // On a section header the account toggle refuses and changes nothing, which lets a caller go on
  // to the section toggle.
  EXPECT_FALSE(toggleSelectedAccount(t.f.m));
  ASSERT_TRUE(toggleSelectedSection(t.f.m));
  EXPECT_EQ(t.rowOf("Work"), -1);
  EXPECT_EQ(t.f.m.sidebar->sidebarCursor, find(SidebarRowKind::kLabelSection));
  ASSERT_TRUE(toggleSelectedSection(t.f.m));
  EXPECT_NE(t.rowOf("Work"), -1);
  // The label section is stored under "personal:" and the account's id, although its row kind is
  // kLabelSection.
  const std::string personal = "personal:" + std::to_string(t.f.m.sync->accounts[0].ID);
  EXPECT_EQ(nlohmann::json::parse(t.f.store->GetSetting("collapsed_sections").value_or("{}")).value(personal, true),
            false);
}

TEST(SidebarActions, CursorKeepsItsIndexWhenLabelBecomesLabels) {
  Fixture f{test::OneAccountConfig()};
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Work"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  auto& rows = f.m.sidebar->sidebarRows;
  int section = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == SidebarRowKind::kLabelSection) section = static_cast<int>(i);
  }
  ASSERT_GE(section, 0);
  ASSERT_EQ(rows[static_cast<size_t>(section)].label, "Label");
  f.m.sidebar->sidebarCursor = section;
  db::Mailbox more;
  more.ID = 999;
  // The new folder must belong to the loaded account to be counted in its section.
  more.AccountID = f.m.sync->accounts[0].ID;
  more.Name = "Alpha";
  f.m.sync->mailboxes.push_back(more);
  f.m.rebuildSidebar();
  // The section's label changes from "Label" to "Labels" in this rebuild, so a cursor restored by
  // label text would lose its row.
  EXPECT_EQ(f.m.sidebar->sidebarCursor, section);
  EXPECT_EQ(rows[static_cast<size_t>(section)].label, "Labels");
}

// "Lists" cannot be opened: Enter folds and unfolds it, sync and the list
// never take it for a folder, and its row shows only its children's count
// while folded.
TEST(SidebarActions, UnopenableParentOnlyFolds) {
  Tree t({"INBOX", "Lists", "Lists/dev", "Lists/ops"});
  Model& m = t.f.m;
  // Connects the client side to the model before keys that can ask for a sync are pressed.
  ui::testing::wireClient(m);
  int64_t lists = 0;
  for (auto& mb : m.sync->mailboxes) {
    if (mb.Name == "Lists") {
      // The flag is set on the loaded mailbox, since the helper adds plain folders. The counts are
      // picked to be told apart: 7 on the parent must never show, 3 on a child may, and 10 would
      // mean that the two were added up.
      mb.Flags = {"\\Noselect"};
      mb.UnreadCount = 7;
      lists = mb.ID;
    }
    if (mb.Name == "Lists/dev") mb.UnreadCount = 3;
  }
  // The rows were built before the flag and the counts were changed, so they have to be built
  // again.
  m.rebuildSidebar();
  auto listsLine = [&] {
    // Kept in a named string because the lines are views into it; over a temporary they would
    // dangle.
    std::string pane = test::Plain(m.renderAccountsPane());
    for (std::string_view line : tui::SplitLines(pane)) {
      // The parent's row comes before its children, and theirs are labelled "dev" and "ops", so
      // the first hit is the parent.
      if (line.find("Lists") != std::string_view::npos) return std::string(line);
    }
    return std::string();
  };
  ASSERT_NE(t.rowOf("Lists"), -1);
  ASSERT_NE(t.rowOf("Lists/dev"), -1);
  // Keys go to the focused pane; without this, the ones below would not reach the folder tree.
  m.focused = paneAccounts;
  m.sidebar->sidebarCursor = t.rowOf("Lists");
  EXPECT_EQ(t.cursorName(), "") << "the parent is never the folder in view";
  EXPECT_EQ(listsLine().find('7'), std::string::npos) << listsLine();

  (void)m.Update(tui::KeyFromName("s"));
  // The sync key, pressed on the parent, must not pick it as a folder to sync.
  EXPECT_FALSE(m.sync->syncing.contains(lists));
  m.list->messages.push_back(db::Message{});
  (void)loadSelectedFolderCmd(m);
  EXPECT_TRUE(m.list->messages.empty()) << "nothing of the parent is listed";

  t.f.Key("enter");
  EXPECT_EQ(t.rowOf("Lists/dev"), -1);
  EXPECT_FALSE(m.sync->syncing.contains(lists));
  std::string folded = listsLine();
  // While folded, the parent stands in for its children and shows their 3 unread, still without
  // its own 7.
  EXPECT_NE(folded.find('3'), std::string::npos) << folded;
  EXPECT_EQ(folded.find("10"), std::string::npos) << folded;
  t.f.Key("l");
  EXPECT_NE(t.rowOf("Lists/ops"), -1) << "right unfolds it";
  // Right on a folded parent is spent on unfolding, so the focus must not move on to the message
  // list as well.
  EXPECT_EQ(m.focused, paneAccounts);
  t.f.Key("enter");
  EXPECT_EQ(t.rowOf("Lists/ops"), -1);
}

TEST(SidebarLookups, AccountSettingsAndColours) {
  Fixture f{test::OneAccountConfig()};
  int64_t acct = *f.store->AddAccount("acct-1", "Home", "#336699");
  db::Mailbox in;
  in.AccountID = acct;
  in.Name = "INBOX";
  // The store's own AddAccount is used here to give a colour, so the inbox has to be added by
  // hand.
  ASSERT_OK(f.store->UpsertMailbox(in));
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  int64_t inbox = f.m.sync->mailboxes.at(0).ID;
  // The lookup goes from mailbox to account to configuration entry, and must end at the settings
  // with the ID that the stored account carries.
  EXPECT_EQ(accountCfgForMailbox(f.m, inbox)->ID, "acct-1");
  auto missing = accountCfgForMailbox(f.m, 424242);
  ASSERT_FALSE(missing);
  // The message is checked word for word because it tells the user what to do; the id at its end
  // shows which lookup failed.
  EXPECT_EQ(missing.error().text(),
            "no account settings found for this account — open Accounts and re-enter its server details "
            "(mailbox 424242)");
  EXPECT_EQ(accountColor(f.m, acct), "#336699");
  // An unknown account gives an empty colour and no error, so callers can treat it like an account
  // without one.
  EXPECT_EQ(accountColor(f.m, 0), "");
  // Under this theme the stored colour is withheld, although the account still has it.
  f.m.styles.Theme.Name = "vt100";
  EXPECT_EQ(accountColor(f.m, acct), "");
}

}  // namespace
}  // namespace lp::ui
