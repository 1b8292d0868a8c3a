// The list's actions against the loopback Dovecot, seen from a second IMAP
// connection: read changes, stars and mark all read, archive and a move
// chosen in the move picker, and folders created, renamed and deleted with
// their children.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/strings.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "store_support.h"
#include "support/status.h"
#include "ui/list/destructive.h"
#include "ui/list/flag_actions.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

Context Ctx() { return Context::Background().WithTimeout(60s); }

struct ListIT : ::testing::Test {
  config::AccountConfig acct;
  std::unique_ptr<Fixture> f;
  std::unique_ptr<imap::Client> peer;
  int64_t account = 0;

  void SetUp() override {
    acct = imap::test::FreshAccount("uilist");
    acct.ID = "acct";
    acct.SyncMinutes = -1;
    peer = std::make_unique<imap::Client>(acct);
    ASSERT_OK(peer->Connect(Ctx()));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_OK(peer->AppendWithFlags(Ctx(), "INBOX", imap::test::SimpleMessage("m" + std::to_string(i)), {}, {}));
    }
    config::Config cfg;
    cfg.Accounts = {acct};
    cfg.Updates.CheckOnStartup = false;
    f = std::make_unique<Fixture>(cfg, true, 120, 40);
    ui::testing::wireClient(f->m);
    f->Send(loadAccounts(f->store.get(), 0, f->m.cfg.Accounts));
    ASSERT_FALSE(f->m.sync->accounts.empty());
    account = f->m.sync->accounts[0].ID;
    f->Drain(refreshMailboxesCmd(f->m, account), 6);
    ASSERT_NE(folder("INBOX"), 0);
    show("INBOX");
  }
  Model& m() { return f->m; }
  int64_t folder(const std::string& name) {
    for (const auto& mb : m().sync->mailboxes) {
      if (mb.Name == name) return mb.ID;
    }
    return 0;
  }
  // Syncs the folder and shows it.
  void show(const std::string& name) {
    const int64_t id = folder(name);
    m().restoreSidebarSelection({SidebarRowKind::kFolder, id});
    f->Drain(syncMailboxCmd(m(), id, true), 6);
    f->Drain(m().visibleMessagesCmd());
  }
  std::vector<imap::ServerMessage> onServer(const std::string& mailbox) {
    std::vector<imap::ServerMessage> out;
    uint32_t validity = 0;
    EXPECT_OK(peer->ServerState(Ctx(), mailbox, out, validity));
    return out;
  }
  std::vector<std::string> serverFolders() {
    std::vector<std::string> out;
    auto list = peer->ListMailboxes(Ctx());
    EXPECT_OK(list);
    if (list) {
      // Every name counts, the places in the hierarchy too: a folder deleted
      // before its children stays listed as one ("\Noselect").
      for (const auto& mb : *list) out.push_back(mb.Name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool hasFolder(const std::string& name) {
    auto all = serverFolders();
    return std::find(all.begin(), all.end(), name) != all.end();
  }
  void type(const std::string& text) {
    for (char c : text) f->Key(std::string(1, c));
  }
  // Runs a pending archive or move now instead of after the undo window.
  void commitPending() {
    ASSERT_FALSE(m().list->pendingDestructiveActions.empty());
    f->Send(CommitDestructiveActionMsg{m().list->pendingDestructiveActions.back().ID});
  }
};

TEST_F(ListIT, ReadStarAndMarkAllReadReachTheServer) {
  ASSERT_EQ(m().list->filteredMessages.size(), 3u);
  const db::Message first = db::MessageOf(m().list->filteredMessages[0]);
  m().statusMsg.clear();
  f->Drain(setMessageReadCmd(m(), true, false, first));
  f->Drain(setMessageStarredCmd(m(), true, db::MessageOf(m().list->filteredMessages[1])));
  EXPECT_EQ(m().statusMsg, "");
  int seen = 0, flagged = 0;
  for (const auto& s : onServer("INBOX")) {
    seen += s.Seen;
    flagged += s.Flagged;
    if (s.UID == first.UID) {
      EXPECT_TRUE(s.Seen);
    }
  }
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(flagged, 1);

  f->Drain(markMailboxesReadCmd(m(), {folder("INBOX")}));
  for (const auto& s : onServer("INBOX")) EXPECT_TRUE(s.Seen) << s.UID;
  EXPECT_EQ(m().mailboxByID(folder("INBOX"))->UnreadCount, 0);
}

TEST_F(ListIT, FoldersAreCreatedRenamedAndDeletedWithTheirChildren) {
  m().focused = paneAccounts;
  m().restoreSidebarSelection({SidebarRowKind::kAccount, account});
  f->Key("n");
  type("Projects");
  f->Key("enter");
  EXPECT_EQ(m().statusMsg, "folder created: Projects");
  ASSERT_TRUE(hasFolder("Projects"));
  m().restoreSidebarSelection({SidebarRowKind::kFolder, folder("Projects")});
  f->Key("n");
  type("2024");
  f->Key("enter");
  ASSERT_TRUE(hasFolder("Projects/2024")) << m().statusMsg;

  m().restoreSidebarSelection({SidebarRowKind::kFolder, folder("Projects")});
  f->Key("r");
  for (int i = 0; i < 8; ++i) f->Key("backspace");
  type("Work");
  f->Key("enter");
  EXPECT_EQ(m().statusMsg, "folder renamed: Work");
  EXPECT_TRUE(hasFolder("Work"));
  EXPECT_TRUE(hasFolder("Work/2024")) << "the child moved with it";
  EXPECT_FALSE(hasFolder("Projects"));
  EXPECT_NE(folder("Work/2024"), 0) << "the store followed";

  m().restoreSidebarSelection({SidebarRowKind::kFolder, folder("Work")});
  f->Key("d");
  ASSERT_EQ(m().overlay, Overlay::kDeleteFolderConfirm);
  EXPECT_NE(folderDeleteConfirmText(m()).find("and its 1 subfolder"), std::string::npos);
  f->Key("y");
  EXPECT_EQ(m().statusMsg, "folder deleted: Work");
  EXPECT_FALSE(hasFolder("Work"));
  EXPECT_FALSE(hasFolder("Work/2024"));
  EXPECT_EQ(folder("Work"), 0);
  EXPECT_EQ(folder("Work/2024"), 0);
}

// A subfolder the server holds and the confirmation did not name (another
// program made it) stops the delete before anything goes: a server deletes a
// folder with a subfolder left only in part and says OK. The folder list is
// read again, and the next delete names it and takes it along.
TEST_F(ListIT, AFolderDeleteStopsAtASubfolderItDidNotName) {
  ASSERT_OK(peer->CreateMailbox(Ctx(), "Work"));
  ASSERT_OK(peer->CreateMailbox(Ctx(), "Work/2024"));
  f->Drain(refreshMailboxesCmd(m(), account), 6);
  ASSERT_NE(folder("Work/2024"), 0);
  ASSERT_OK(peer->CreateMailbox(Ctx(), "Work/Other"));

  m().focused = paneAccounts;
  m().restoreSidebarSelection({SidebarRowKind::kFolder, folder("Work")});
  f->Key("d");
  EXPECT_NE(folderDeleteConfirmText(m()).find("and its 1 subfolder"), std::string::npos);
  f->Key("y");
  EXPECT_EQ(m().statusMsg,
            "delete folder failed: \"Work\" has a subfolder on the server that this delete did not name "
            "(\"Work/Other\"); nothing was deleted");
  EXPECT_TRUE(m().statusErr);
  EXPECT_EQ(serverFolders(), (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash", "Work",
                                                       "Work/2024", "Work/Other"}));
  EXPECT_NE(folder("Work"), 0) << "kept here as on the server";
  EXPECT_NE(folder("Work/Other"), 0) << "the folder list was read again";

  m().restoreSidebarSelection({SidebarRowKind::kFolder, folder("Work")});
  f->Key("d");
  EXPECT_NE(folderDeleteConfirmText(m()).find("and its 2 subfolders"), std::string::npos);
  f->Key("y");
  EXPECT_EQ(m().statusMsg, "folder deleted: Work");
  EXPECT_EQ(serverFolders(), (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"}));
  EXPECT_EQ(folder("Work"), 0);
  EXPECT_EQ(folder("Work/Other"), 0);
}

TEST_F(ListIT, ArchiveAndAMoveChosenInThePickerReachTheServer) {
  ASSERT_OK(peer->CreateMailbox(Ctx(), "Receipts"));
  f->Drain(refreshMailboxesCmd(m(), account), 6);
  ASSERT_NE(folder("Receipts"), 0);
  ASSERT_NE(folder("Archive"), 0);
  show("INBOX");
  ASSERT_EQ(m().list->filteredMessages.size(), 3u);

  m().focused = paneMessages;
  m().list->messageCursor = 0;
  f->Key("m");
  ASSERT_EQ(m().overlay, Overlay::kMovePicker);
  f->Key("r");  // jump to "Receipts"
  f->Key("enter");
  EXPECT_EQ(m().sidebar->movePicker.currentPath, "Receipts");
  f->Key("enter");  // "move here"
  EXPECT_EQ(m().overlay, Overlay::kNone);
  ASSERT_EQ(m().list->pendingDestructiveActions.size(), 1u);
  EXPECT_EQ(m().list->filteredMessages.size(), 2u) << "hidden at once";
  commitPending();
  EXPECT_EQ(onServer("Receipts").size(), 1u);
  EXPECT_EQ(onServer("INBOX").size(), 2u);

  f->Key("a");
  commitPending();
  EXPECT_EQ(onServer("Archive").size(), 1u);
  EXPECT_EQ(onServer("INBOX").size(), 1u);
  EXPECT_TRUE(m().list->pendingDestructiveActions.empty());
}

// The folder mail went to is brought up to date with it at once: its
// cache holds the moved message and its badge counts it.
TEST_F(ListIT, TheArchiveHoldsArchivedMailAtOnce) {
  m().cfg.Accounts[0].SyncMinutes = 30;
  // (no IDLE watcher: its wait for news would hold the commands run here)
  m().sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
  const int64_t archive = folder("Archive");
  ASSERT_NE(archive, 0);
  show("INBOX");
  m().focused = paneMessages;
  m().list->messageCursor = 0;
  f->Key("a");
  commitPending();
  ASSERT_EQ(onServer("Archive").size(), 1u);
  EXPECT_EQ(*f->store->CountMessages(archive), 1);
  ASSERT_NE(m().mailboxByID(archive), nullptr);
  EXPECT_EQ(m().mailboxByID(archive)->UnreadCount, 1);
  EXPECT_TRUE(m().sync->quietSyncs.empty());
}

}  // namespace
}  // namespace lp::ui::test
