// Folder names, protected folders, the prompt, and the create, rename and
// delete commands of a local-only account with their results.
#include <gtest/gtest.h>

#include <algorithm>

#include "store_support.h"
#include "ui/model/messages.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "support/status.h"

namespace lp::ui::test {
namespace {

// Every box belongs to account 1. The defaults, "/" and no flags, let each case spell out only
// what makes it different.
db::Mailbox Box(int64_t id, std::string name, std::string delimiter = "/", std::vector<std::string> flags = {}) {
  db::Mailbox mb;
  mb.ID = id;
  mb.AccountID = 1;
  mb.Name = std::move(name);
  mb.Delimiter = std::move(delimiter);
  mb.Flags = std::move(flags);
  return mb;
}

TEST(FolderNames, Validation) {
  const std::vector<db::Mailbox> folders = {Box(1, "INBOX"), Box(2, "Projects/Work")};
  struct Case {
    std::string name, delimiter, parent;
    // The duplicate check skips the folder with this ID, so a folder can be renamed to a variant
    // of its own name. The boxes here start at 1, so 0 skips none.
    int64_t exclude;
    std::string want;
  } cases[] = {
      {"   ", "/", "", 0, "folder name can't be empty"},
      {"a.b", ".", "", 0, "folder names can't contain \".\""},
      {"a.b", "/", "", 0, ""},
      {"tab\there", "/", "", 0, "folder name has invalid characters"},
      {"x*", "/", "", 0, "folder name has invalid characters"},
      {"50%", "/", "", 0, "folder name has invalid characters"},
      {"Ünïcode 日本", "/", "", 0, ""},
      {"work", "/", "Projects", 0, "a folder named \"work\" already exists"},
      {" work ", "/", "Projects", 2, ""},  // renaming Work to work
  };
  for (const auto& c : cases) {
    // An empty answer means the name is valid. "work" under "Projects" clashes with
    // "Projects/Work" because case is ignored, while " work " passes once trimmed, as folder 2 is
    // excluded. "a.b" is refused only where the dot is the delimiter.
    EXPECT_EQ(validateFolderName(c.name, c.delimiter, folders, c.parent, c.exclude), c.want) << c.name;
  }
}

TEST(FolderNames, ProtectedFolders) {
  const std::string sys = "system folders can't be renamed or deleted";
  struct Case {
    db::Mailbox mb;
    std::string want;
  } cases[] = {
      {Box(1, "INBOX"), "the Inbox can't be renamed or deleted"},
      {Box(2, "Sent Items", "/", {"\\Sent"}), sys},
      {Box(3, "Spam", "/", {"\\junk"}), sys},
      {Box(4, "[Gmail]/All Mail"), sys},
      {Box(5, "Trash"), sys},
      {Box(6, "INBOX.Sent", "."), sys},
      {Box(7, "Work/Sent"), ""},
      {Box(8, "Work"), ""},
  };
  // A folder is protected by its flag, whatever the flag's case, or by its name. The name counts
  // at the top level or directly under INBOX, so "INBOX.Sent" is protected, while "Work/Sent" is
  // an ordinary folder.
  for (const auto& c : cases) EXPECT_EQ(protectedFolderReason(c.mb), c.want) << c.mb.Name;
  EXPECT_EQ(folderLeaf(Box(9, "a/b/c")), "c");
  EXPECT_EQ(folderParentName(Box(9, "a/b/c")), "a/b");
  // Without a delimiter the account is flat, and a slash is just part of the name.
  EXPECT_EQ(folderLeaf(Box(9, "a/b", "")), "a/b");
}

TEST(FolderNames, Namespace) {
  // The result is the prefix for top-level names together with the delimiter. Taking a vector lets
  // the cases pass braced lists, including the empty one.
  auto ns = [](std::vector<db::Mailbox> folders) { return mailboxNamespace(folders); };
  using P = std::pair<std::string, std::string>;
  // The prefix is found only when all the folders besides INBOX lie below it. In the next case a
  // single "Archive" outside is enough to lose it.
  EXPECT_EQ(ns({Box(1, "INBOX", "."), Box(2, "INBOX.Sent", "."), Box(3, "INBOX.Work", ".")}), (P{"INBOX.", "."}));
  EXPECT_EQ(ns({Box(1, "INBOX", "."), Box(2, "INBOX.Sent", "."), Box(3, "Archive", ".")}), (P{"", "."}));
  // INBOX alone doesn't show where other folders belong, so no prefix is assumed.
  EXPECT_EQ(ns({Box(1, "INBOX", ".")}), (P{"", "."}));
  EXPECT_EQ(ns({}), (P{"", "/"}));
  EXPECT_EQ(ns({Box(1, "INBOX", ""), Box(2, "Work", "")}), (P{"", ""}));
  EXPECT_EQ(qualifyFolderName("Receipts", {Box(1, "INBOX", "."), Box(2, "INBOX.Sent", ".")}),
            (P{"INBOX.Receipts", "."}));
  // A name that already starts with the prefix, compared without case, is left as typed; otherwise
  // this would become "INBOX.inbox.Old".
  EXPECT_EQ(qualifyFolderName("inbox.Old", {Box(1, "INBOX", "."), Box(2, "INBOX.Sent", ".")}),
            (P{"inbox.Old", "."}));
}

using Folders = std::vector<std::pair<std::string, std::string>>;

// A local-only account whose folders are set up in the store and memory.
struct FolderFixture {
  StoreFixture s;
  // This refers to the model inside `s`, so `s` has to be declared first in order to be
  // constructed first.
  Model& m;
  explicit FolderFixture(Folders folders) : m(s.m) {
    for (const auto& [name, delim] : folders) {
      db::Mailbox mb;
      mb.AccountID = s.account;
      mb.Name = name;
      mb.Delimiter = delim;
      mb.DisplayName = name;
      EXPECT_OK(s.f.store->UpsertMailbox(mb));
    }
    // The folders have only been written to the store so far; sending the loaded accounts brings
    // them into the model, where `select` can find them.
    s.f.Send(loadAccounts(s.f.store.get(), 0, m.cfg.Accounts));
    m.focused = paneAccounts;
  }
  void select(const std::string& name) { m.restoreSidebarSelection({SidebarRowKind::kFolder, s.folder(name)}); }
  // One key is sent per byte, so the text must be ASCII; a longer UTF-8 character would be torn
  // into several keys.
  void type(const std::string& t) {
    for (char c : t) s.f.Key(std::string(1, c));
  }
  // Replaces what the prompt holds by `text`, typed, and presses enter.
  void submit(const std::string& text) {
    // A rename prompt opens with the old leaf filled in, and typing would add to it.
    m.sidebar->folderPrompt.input.SetValue("");
    type(text);
    s.f.Key("enter");
  }
};

TEST(FolderPrompt, NewFolderUnderTheSelectedFolderAndInTheInboxNamespace) {
  FolderFixture x(Folders{{"Projects", "/"}});
  x.select("Projects");
  x.s.f.Key("n");
  ASSERT_TRUE(x.m.sidebar->folderPrompt.active);
  EXPECT_EQ(x.m.sidebar->folderPrompt.parent, "Projects");
  EXPECT_EQ(x.m.statusMsg, "new folder name: enter creates, esc cancels");
  x.submit(" 2024 ");
  EXPECT_FALSE(x.m.sidebar->folderPrompt.active);
  // Busy is off again, so the command and the handling of its result have both completed within
  // the enter key press.
  EXPECT_FALSE(x.m.sidebar->folderOpBusy);
  EXPECT_EQ(x.m.statusMsg, "folder created: Projects/2024");
  EXPECT_NE(x.s.folder("Projects/2024"), 0);
  EXPECT_OK(x.s.f.store->ListMailboxes(x.s.account));

  // An account whose folders all live under INBOX with ".": a top-level
  // name gets the prefix.
  FolderFixture y(Folders{{"INBOX.Sent", "."}, {"INBOX.Work", "."}});
  for (auto& mb : y.m.sync->mailboxes) {
    // The fixture's own Archive and Trash lie at the top level and would rule out the "INBOX."
    // prefix, so they are renamed too, in memory only.
    if (mb.Name == "Archive" || mb.Name == "Trash") mb.Name = "INBOX." + mb.Name;
    mb.Delimiter = ".";
  }
  // The account row is selected so that the new folder has no parent and only the namespace
  // decides its full name.
  y.m.restoreSidebarSelection({SidebarRowKind::kAccount, y.s.account});
  y.s.f.Key("n");
  y.submit("Receipts");
  // Created in the inbox's namespace, named as the tree shows it.
  EXPECT_EQ(y.m.statusMsg, "folder created: Receipts");
  EXPECT_TRUE(std::any_of(y.m.sync->mailboxes.begin(), y.m.sync->mailboxes.end(),
                          [](const db::Mailbox& mb) { return mb.Name == "INBOX.Receipts"; }));
}

// The prompt is drawn inside the accounts pane: a rename in place of the
// selected folder's row at its depth, a new folder just below it, one
// level deeper.
TEST(FolderPrompt, IsDrawnInTheAccountsPane) {
  FolderFixture x(Folders{{"Projects", "/"}, {"Projects/2024", "/"}});
  const auto pane = [&] { return test::Plain(x.m.renderAccountsPane()); };
  x.select("Projects");
  const std::string before = pane();
  // Neither label may be there beforehand, so that finding one later proves the prompt was drawn.
  ASSERT_EQ(before.find("Rename: "), std::string::npos);
  ASSERT_EQ(before.find("New folder: "), std::string::npos);

  x.s.f.Key("r");
  ASSERT_TRUE(x.m.sidebar->folderPrompt.active);
  const std::string renaming = pane();
  const size_t rename = renaming.find("Rename: Projects");
  ASSERT_NE(rename, std::string::npos) << renaming;
  // `npos` is the largest value, so this checks that the child is found at all. Without it the
  // next comparison would also pass if the child were missing.
  EXPECT_LT(renaming.find("2024"), std::string::npos);
  EXPECT_LT(rename, renaming.find("2024")) << "the row is replaced, the child stays below";
  // "Rename: Projects" is 16 characters long, so the search starts just after the prompt and
  // doesn't find the name inside it.
  EXPECT_EQ(renaming.find("Projects", rename + 16), std::string::npos) << "the folder's own row is not drawn too";
  x.s.f.Key("esc");

  x.s.f.Key("n");
  x.type("Q");
  const std::string adding = pane();
  const size_t row = adding.find("Projects");
  const size_t prompt = adding.find("New folder: Q");
  ASSERT_NE(prompt, std::string::npos) << adding;
  EXPECT_LT(row, prompt);
  EXPECT_LT(prompt, adding.find("2024")) << "the prompt comes right after the selected row";
  // Two spaces per level and two more: the top-level folder's prompt at
  // level 1 is indented by four, the rename at level 0 by two.
  const auto indentBefore = [](const std::string& pane, size_t at) {
    // Counts the spaces directly before `at`, walking backwards. The test `n < at` comes first so
    // that the unsigned index can't wrap below zero at the start of the text.
    size_t n = 0;
    while (n < at && pane[at - n - 1] == ' ') ++n;
    return n;
  };
  EXPECT_EQ(indentBefore(adding, prompt), 4u) << adding;
  EXPECT_EQ(indentBefore(renaming, rename), 2u) << renaming;
}

TEST(FolderPrompt, RefusalsKeepThePromptOpenAndBusyRefusesToStart) {
  FolderFixture x(Folders{{"Work", "/"}});
  x.select("Work");
  x.s.f.Key("n");
  x.submit("*");
  EXPECT_TRUE(x.m.sidebar->folderPrompt.active);
  EXPECT_EQ(x.m.statusMsg, "folder name has invalid characters");
  x.s.f.Key("esc");
  EXPECT_FALSE(x.m.sidebar->folderPrompt.active);

  x.m.restoreSidebarSelection({SidebarRowKind::kFolder, x.s.inbox});
  x.s.f.Key("r");
  EXPECT_FALSE(x.m.sidebar->folderPrompt.active);
  EXPECT_EQ(x.m.statusMsg, "the Inbox can't be renamed or deleted");

  // The flag is set by hand to imitate a running folder change, since a real one would be finished
  // by the time the key press returns.
  x.m.sidebar->folderOpBusy = true;
  for (const char* key : {"n", "r", "d"}) {
    x.select("Work");
    x.s.f.Key(key);
    EXPECT_EQ(x.m.statusMsg, "a folder change is still running; wait for it to finish") << key;
    EXPECT_FALSE(x.m.sidebar->folderPrompt.active);
    // Delete opens an overlay rather than the prompt, so both have to be checked to cover the
    // three keys.
    EXPECT_EQ(x.m.overlay, Overlay::kNone);
  }
}

TEST(FolderPrompt, RenameClashAndUnchangedLeaf) {
  FolderFixture x(Folders{{"A", "/"}, {"A/X", "/"}, {"B/X", "/"}});
  x.select("A");
  const db::Mailbox a = *x.m.selectedMailbox();
  // No folder is called "B" itself, but renaming A would carry "A/X" to "B/X", which exists. The
  // clash is reported by the child's leaf.
  EXPECT_EQ(renameClash(x.m, "B", a), "X");
  x.s.f.Key("r");
  EXPECT_EQ(x.m.sidebar->folderPrompt.input.Value(), "A");
  x.submit("B");
  EXPECT_TRUE(x.m.sidebar->folderPrompt.active);
  EXPECT_EQ(x.m.statusMsg, "a folder named \"X\" already exists at the new name");
  x.submit("A");
  EXPECT_FALSE(x.m.sidebar->folderPrompt.active) << "the unchanged leaf closes the prompt";
  EXPECT_FALSE(x.m.sidebar->folderOpBusy) << "and sends nothing";
}

TEST(FolderPrompt, RenameCarriesChildrenPreferencesAndCollapseState) {
  FolderFixture x(Folders{{"Projects", "/"}, {"Projects/2024", "/"}});
  auto& prefs = x.m.sidebar->mailboxPrefs[x.s.account];
  prefs["Projects/2024"].Hidden = true;
  // Collapsed folders are remembered by account and full name, so a rename has to rewrite this key
  // or the folder would spring open.
  x.m.sidebar->collapsedSections.insert("folder:" + std::to_string(x.s.account) + ":Projects");
  x.select("Projects");
  const int64_t id = x.s.folder("Projects");
  x.s.f.Key("r");
  x.submit("Work");
  EXPECT_EQ(x.m.statusMsg, "folder renamed: Work");
  // The same ID under the new name shows that the folder was renamed in place, not deleted and
  // created again.
  EXPECT_EQ(x.s.folder("Work"), id);
  EXPECT_NE(x.s.folder("Work/2024"), 0);
  EXPECT_TRUE(x.m.sidebar->mailboxPrefs[x.s.account]["Work/2024"].Hidden);
  // The old key has to go as well, or a later folder called "Projects/2024" would start out
  // hidden.
  EXPECT_FALSE(x.m.sidebar->mailboxPrefs[x.s.account].contains("Projects/2024"));
  EXPECT_TRUE(x.m.sidebar->collapsedSections.contains("folder:" + std::to_string(x.s.account) + ":Work"));
  EXPECT_EQ(x.m.selectedMailbox()->ID, id) << "the cursor stays on the folder";
  auto stored = x.s.f.store->GetMailbox(x.s.folder("Work/2024"));
  ASSERT_OK(stored);
  EXPECT_EQ(stored->Name, "Work/2024");
}

TEST(FolderDelete, SubtreeGoesLongestNameFirstAndSystemChildrenRefuse) {
  FolderFixture x(Folders{{"Projects", "/"}, {"Projects/2024", "/"}, {"Projects/2024/Q1", "/"}, {"Keep", "/"}});
  x.select("Projects");
  x.s.f.Key("d");
  ASSERT_EQ(x.m.overlay, Overlay::kDeleteFolderConfirm);
  EXPECT_EQ(folderDeleteConfirmText(x.m),
            "Delete \"Projects\" and its 2 subfolders from the server?\n\nEvery message in them is deleted.\nThis "
            "can't be undone.");
  // The IDs are looked up now because the names are gone after the delete. A child's full name
  // contains its parent's and is therefore longer, so going by length, here 16, 13, then 8
  // characters, removes each child before its parent.
  const std::vector<int64_t> want = {x.s.folder("Projects/2024/Q1"), x.s.folder("Projects/2024"),
                                     x.s.folder("Projects")};
  // The command is run without handing its result to the model, so the order of removal can be
  // read first; the result is sent on only after the overlay is closed.
  auto msgs = Fixture::Run(deleteFolderCmd(x.m, *x.m.selectedMailbox()));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].as<FolderDeletedMsg>()->Removed, want);
  x.s.f.Key("esc");
  EXPECT_EQ(x.m.overlay, Overlay::kNone);
  x.s.f.Send(msgs[0]);
  EXPECT_EQ(x.m.statusMsg, "folder deleted: Projects");
  EXPECT_EQ(x.s.folder("Projects/2024"), 0);
  EXPECT_NE(x.s.folder("Keep"), 0);
  EXPECT_FALSE(x.s.f.store->GetMailbox(want[0]).has_value());

  FolderFixture y(Folders{{"Old", "/"}, {"Old/Bin", "/"}});
  for (auto& mb : y.m.sync->mailboxes) {
    // "Bin" isn't a system name in itself; only this flag protects the folder, and with it the
    // parent from being deleted.
    if (mb.Name == "Old/Bin") mb.Flags = {"\\Trash"};
  }
  y.select("Old");
  y.s.f.Key("d");
  EXPECT_EQ(y.m.overlay, Overlay::kNone);
  EXPECT_EQ(y.m.statusMsg, "can't delete \"Old\": it contains the system folder \"Old/Bin\"");
}

}  // namespace
}  // namespace lp::ui::test
