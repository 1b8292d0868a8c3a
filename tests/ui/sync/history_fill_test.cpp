// The history fill from the screen's side: which folder fills next (an
// account's inboxes first), what ends a folder's fill, what resumes it, and
// what the user sees meanwhile.
#include <gtest/gtest.h>

#include <sstream>

#include "imap/protocol.h"
#include "model_support.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fill.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using test::Fixture;

config::Config syncingAccount() {
  auto cfg = test::OneAccountConfig();
  cfg.Accounts[0].SyncMinutes = 30;
  return cfg;
}

struct FillScreen {
  Fixture f{syncingAccount(), true, 120, 30};
  int64_t inbox = 0, archive = 0, drafts = 0, work = 0;
  // With the server's tree: "Lists" only holds "Lists/dev".
  int64_t lists = 0, listsDev = 0;

  explicit FillScreen(bool withLists = false, int lanes = 1) {
    test::AddAccount(*f.store, "acct-1", "Home", {"Archive", "Drafts", "INBOX", "Work"});
    // Work was filled in an earlier run: nothing is missing there.
    auto accounts = f.store->ListAccounts();
    if (withLists) {
      db::Mailbox parent;
      parent.AccountID = accounts->at(0).ID;
      parent.Name = "Lists";
      parent.Delimiter = "/";
      parent.Flags = {"\\Noselect", "\\HasChildren"};
      EXPECT_OK(f.store->UpsertMailbox(parent));
      db::Mailbox child = parent;
      child.Name = "Lists/dev";
      child.Flags = {"\\HasNoChildren"};
      EXPECT_OK(f.store->UpsertMailbox(child));
    }
    auto mailboxes = f.store->ListMailboxes(accounts->at(0).ID);
    for (const auto& mb : *mailboxes) {
      if (mb.Name == "INBOX") inbox = mb.ID;
      if (mb.Name == "Archive") archive = mb.ID;
      if (mb.Name == "Drafts") drafts = mb.ID;
      if (mb.Name == "Work") work = mb.ID;
      if (mb.Name == "Lists") lists = mb.ID;
      if (mb.Name == "Lists/dev") listsDev = mb.ID;
    }
    EXPECT_OK(f.store->SetMailboxLastSynced(work, db::NowSeconds()));
    EXPECT_OK(f.store->SetMailboxServerCounts(work, db::ServerCounts{12, 0, 0, 0}));
    f.m.sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
    // One folder after the other: the order is the same on every lane.
    f.m.sync->fillLaneCount = lanes;
    (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
    f.m.sync->syncing.clear();  // the start-up syncs are not run here
  }

  // The result of a page of `id` that was in flight.
  void page(int64_t id, bool fill, int took, int64_t uncached, int64_t server, OptError err = std::nullopt) {
    MailboxSyncedMsg r;
    r.MailboxID = id;
    r.Fill = fill;
    r.FillTook = took;
    r.Uncached = uncached;
    r.ServerMessages = server;
    if (!err) r.SyncedAt = db::NowSeconds();
    r.Err = std::move(err);
    f.m.sync->syncing.insert(id);
    (void)f.m.Update(r);
  }
  std::string screen() { return test::Plain(f.m.View()); }
  // The screen line of the folder's row in the accounts pane.
  std::string row(const std::string& name) {
    f.m.cfg.Display.Icons = false;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) {
      std::string pane = line.substr(0, line.find("│", 3));
      if (pane.find("  " + name + " ") != std::string::npos) return pane;
    }
    return "";
  }
  // The account's fill wakes up after its wait, as if the wait were over.
  void waitEnds() {
    for (auto& [id, w] : f.m.sync->fillFolderWaits) w.until = {};
    for (auto& [id, w] : f.m.sync->fillAccountWaits) w.until = {};
    (void)f.m.Update(FillRetryMsg{f.m.sync->accounts.at(0).ID});
  }
  std::chrono::milliseconds waitLeft(const FillWait& w) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(w.until - std::chrono::steady_clock::now());
  }
};

TEST(HistoryFill, InboxFirstThenTheRestPageByPageUntilNothingIsMissing) {
  FillScreen s;
  // The start-up inbox sync took the newest 100 of 250.
  s.page(s.inbox, false, 0, 150, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox}));
  EXPECT_TRUE(s.f.m.sync->filling.contains(s.inbox));
  EXPECT_NE(s.screen().find("Inbox: 100 of 250 messages cached"), std::string::npos) << s.screen();

  s.page(s.inbox, true, 100, 50, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox})) << "the same folder goes on";
  EXPECT_NE(s.screen().find("Inbox: 200 of 250 messages cached"), std::string::npos) << s.screen();

  s.page(s.inbox, true, 50, 0, 250);
  EXPECT_FALSE(s.f.m.sync->filling.contains(s.inbox));
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive})) << "then the other folders, in order";

  // New mail still chains first, as a fill page.
  MailboxSyncedMsg more;
  more.MailboxID = s.archive;
  more.Fill = true;
  more.More = true;
  s.f.m.sync->syncing.insert(s.archive);
  (void)s.f.m.Update(more);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));

  s.page(s.archive, true, 25, 0, 25);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.drafts}));
  s.page(s.drafts, true, 40, 0, 40);
  // Work lacks nothing: no page for it, and the fill is over.
  EXPECT_TRUE(s.f.m.sync->syncing.empty());
  EXPECT_TRUE(s.f.m.sync->filling.empty());
  EXPECT_EQ(s.screen().find("messages cached"), std::string::npos) << s.screen();
}

// Two lanes: two folders fill side by side, each chain of pages staying on
// its lane, and a lane a folder leaves takes the next folder in line.
TEST(HistoryFill, TwoFoldersFillSideBySideEachOnALaneOfItsOwn) {
  FillScreen s(false, 2);
  s.page(s.inbox, false, 0, 150, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox, s.archive}));
  EXPECT_EQ(s.f.m.sync->fillLanes, (std::map<int64_t, int>{{s.inbox, 0}, {s.archive, 1}}));

  s.page(s.archive, true, 25, 10, 35);
  EXPECT_EQ(s.f.m.sync->fillLanes, (std::map<int64_t, int>{{s.inbox, 0}, {s.archive, 1}})) << "the same lane goes on";
  s.page(s.inbox, true, 150, 0, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive, s.drafts}));
  EXPECT_EQ(s.f.m.sync->fillLanes, (std::map<int64_t, int>{{s.archive, 1}, {s.drafts, 0}}));

  // A lane's failure for the account's sake pauses what is not under way,
  // until a page of the other lane shows the link working again.
  s.page(s.drafts, true, 0, -1, -1, Error("connection reset"));
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
  EXPECT_TRUE(s.f.m.sync->fillAccountWaits.contains(s.f.m.sync->accounts.at(0).ID));
  s.page(s.archive, true, 10, 0, 35);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.drafts}));
  s.page(s.drafts, true, 40, 0, 40);
  EXPECT_TRUE(s.f.m.sync->filling.empty());
  EXPECT_TRUE(s.f.m.sync->fillLanes.empty());
}

TEST(HistoryFill, AFailedOrStuckPageEndsTheFolderUntilTheNextSyncResumes) {
  FillScreen s;
  s.page(s.inbox, false, 0, 150, 250);
  ASSERT_TRUE(s.f.m.sync->syncing.contains(s.inbox));
  // A cut: the folder waits, and so does the rest of the account.
  s.page(s.inbox, true, 0, -1, -1, Error("connection reset"));
  EXPECT_TRUE(s.f.m.sync->syncing.empty());
  EXPECT_TRUE(s.f.m.sync->filling.empty());
  // The next sync of the account (a timer's) takes the fill up again
  // where it stopped.
  s.page(s.inbox, false, 0, 150, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox}));
  EXPECT_TRUE(s.f.m.sync->filling.contains(s.inbox));
  // A page that took nothing of what is missing does not ask again.
  s.page(s.inbox, true, 0, 3, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
}

// The end-of-list load ("j" on a folder's last row) of a folder whose
// history is still coming in says how far the fill has come instead of
// nothing; once the folder is filled it loads older mail as ever.
TEST(HistoryFill, TheEndOfAFillingFoldersListSaysHowFarTheFillHasCome) {
  FillScreen s;
  s.page(s.inbox, false, 0, 150, 250);
  ASSERT_TRUE(s.f.m.sync->filling.contains(s.inbox));
  s.f.m.setStatus("", false);
  EXPECT_TRUE(loadOlderMessagesCmd(s.f.m, s.inbox)) << "the status's clear";
  EXPECT_EQ(s.f.m.statusMsg, "Inbox: 100 of 250 messages cached");
  EXPECT_FALSE(s.f.m.statusErr);

  s.page(s.inbox, true, 150, 0, 250);
  ASSERT_FALSE(s.f.m.sync->filling.contains(s.inbox));
  s.f.Drain(loadOlderMessagesCmd(s.f.m, s.inbox));
  EXPECT_EQ(s.f.m.statusMsg, "no older mail on the server") << "an empty cache has nothing older";
}

TEST(HistoryFill, WaitsForTheAccountsOtherSyncsAndSkipsAccountsThatDoNotSync) {
  FillScreen s;
  s.f.m.sync->syncing.insert(s.work);  // the user's own sync of Work runs
  s.page(s.inbox, false, 0, 150, 250);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.work}));
  s.page(s.work, false, 0, 0, 12);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox})) << "once it ended";

  FillScreen off;
  off.f.m.cfg.Accounts[0].SyncMinutes = -1;
  off.page(off.inbox, false, 0, 150, 250);
  EXPECT_TRUE(off.f.m.sync->syncing.empty());
}

// Folders that cannot be opened are never asked for, and a folder the
// server refuses waits its turn, growing, while the fill passes it by and
// goes on; the status bar names it once.
TEST(HistoryFill, NoFolderThatCannotBeOpenedOrThatFailsStopsTheFill) {
  FillScreen s(true);
  const Error refused(imap::kServerNo, "select Archive: imap: NO Mailbox doesn't exist: Archive");
  s.page(s.inbox, false, 0, 150, 250);
  s.page(s.inbox, true, 150, 0, 250);
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
  s.page(s.archive, true, 0, -1, -1, refused);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.drafts})) << "the next folder at once";
  EXPECT_TRUE(s.f.m.statusErr);
  EXPECT_NE(s.f.m.statusMsg.find("folder \"Archive\" can't be opened on the server"), std::string::npos)
      << s.f.m.statusMsg;
  EXPECT_NE(s.f.m.statusMsg.find("tried again later"), std::string::npos) << s.f.m.statusMsg;
  s.page(s.drafts, true, 40, 0, 40);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.listsDev})) << "Lists only holds folders";
  s.page(s.listsDev, true, 5, 0, 5);
  EXPECT_TRUE(s.f.m.sync->syncing.empty()) << "Work lacks nothing, Archive waits";

  // Nothing else asks for Lists on its own accord either; sync all passes it.
  (void)syncMailboxCmd(s.f.m, s.lists, false);
  (void)syncPassiveFolderCmd(s.f.m, s.lists);
  EXPECT_TRUE(s.f.m.sync->syncing.empty());
  s.f.m.sync->syncing.clear();

  // A wake-up before Archive's wait is over starts nothing.
  (void)s.f.m.Update(FillRetryMsg{s.f.m.sync->accounts.at(0).ID});
  EXPECT_TRUE(s.f.m.sync->syncing.empty());
  s.waitEnds();
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
  s.f.m.setStatus("", false);
  s.page(s.archive, true, 0, -1, -1, refused);
  EXPECT_EQ(s.f.m.statusMsg, "") << "the same failure again stays in the status log";
  ASSERT_TRUE(s.f.m.sync->fillFolderWaits.contains(s.archive));
  EXPECT_EQ(s.f.m.sync->fillFolderWaits[s.archive].failures, 2);
  EXPECT_GT(s.waitLeft(s.f.m.sync->fillFolderWaits[s.archive]), std::chrono::milliseconds(1500)) << "a longer wait";
  s.waitEnds();
  s.page(s.archive, true, 25, 0, 25);
  EXPECT_FALSE(s.f.m.sync->fillFolderWaits.contains(s.archive)) << "a success ends the wait";
  EXPECT_TRUE(s.f.m.sync->syncing.empty());
  EXPECT_TRUE(s.f.m.sync->filling.empty());
}

TEST(HistoryFill, TheWaitAfterAFailureDoublesUpToFiveMinutes) {
  using std::chrono::milliseconds;
  const std::pair<int, milliseconds> table[] = {
      {1, milliseconds(1000)}, {2, milliseconds(2000)}, {3, milliseconds(4000)}, {9, milliseconds(256000)},
      {10, milliseconds(300000)}, {40, milliseconds(300000)}};
  for (auto [failures, wait] : table) EXPECT_EQ(fillRetryDelay(failures), wait) << failures;
}

// A failure of the whole account (a full disk, a cut) pauses the fill,
// which goes on by itself once its wait is over or as soon as any sync of
// the account works again; the status bar says so once.
TEST(HistoryFill, AStoppedFillResumesByItself) {
  FillScreen s;
  s.page(s.inbox, false, 0, 150, 250);
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox}));
  s.page(s.inbox, true, 0, -1, -1, Error("store page: database or disk is full"));
  EXPECT_TRUE(s.f.m.sync->syncing.empty()) << "the folder is not to blame: the rest waits too";
  EXPECT_EQ(s.f.m.statusMsg, "fetching all mail paused: store page: database or disk is full — it resumes by itself");
  EXPECT_TRUE(s.f.m.sync->fillFolderWaits.empty());

  s.waitEnds();
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox})) << "the same folder first";
  s.f.m.setStatus("", false);
  s.page(s.inbox, true, 0, -1, -1, Error("store page: database or disk is full"));
  EXPECT_EQ(s.f.m.statusMsg, "");
  EXPECT_EQ(s.f.m.sync->fillAccountWaits.begin()->second.failures, 2);

  // The disk has room again and a timer's sync of Work came through: the
  // fill does not wait out the rest.
  s.page(s.work, false, 0, 0, 12);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.inbox}));
  s.page(s.inbox, true, 150, 0, 250);
  EXPECT_TRUE(s.f.m.sync->fillAccountWaits.empty());
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
}

// An automatic sync that fails for the account's sake before the fill has
// begun (the start-up inbox sync on a link that is down, the folder list)
// wakes the fill later all the same; a refused sign-in is not tried again
// on a timer, the user signs in again.
TEST(HistoryFill, AFailedStartUpWakesTheFillLaterUnlessTheSignInWasRefused) {
  struct Case {
    const char* what;
    Error err;
    bool wakes;
  };
  const Case cases[] = {
      {"a cut", Error("select INBOX: 127.0.0.1:993: connection reset by peer"), true},
      {"a full disk", Error("store page: database or disk is full"), true},
      {"a refused sign-in", Error(imap::kServerNo, "login: imap: NO [AUTHENTICATIONFAILED] Authentication failed."),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FillScreen s;
    s.page(s.inbox, false, 0, -1, -1, c.err);
    EXPECT_EQ(s.f.m.sync->fillAccountWaits.size(), c.wakes ? 1u : 0u) << "a wait, and its timer";
    EXPECT_TRUE(s.f.m.sync->syncing.empty());
    if (!c.wakes) continue;
    s.waitEnds();
    EXPECT_EQ(s.f.m.sync->syncing, std::set<int64_t>{s.inbox});
    EXPECT_TRUE(s.f.m.sync->filling.contains(s.inbox));
  }

  FillScreen s;
  MailboxesRefreshedMsg failed;
  failed.AccountID = s.f.m.sync->accounts.at(0).ID;
  failed.Err = Error("LIST: EOF");
  (void)s.f.m.Update(failed);
  ASSERT_EQ(s.f.m.sync->fillAccountWaits.size(), 1u) << "the folder list failed";
  s.waitEnds();
  EXPECT_EQ(s.f.m.sync->syncing, std::set<int64_t>{s.inbox});
}

// Sync all ends every wait of the fill; mail arriving in a folder the fill
// finished (more than a sync's page takes) has the fill take it up again.
TEST(HistoryFill, SyncAllAndNewMailTakeFinishedOrWaitingFoldersUpAgain) {
  FillScreen s;
  s.page(s.inbox, false, 0, 0, 100);
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
  s.page(s.archive, true, 0, 0, 0);  // empty for now
  ASSERT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.drafts}));
  s.page(s.drafts, true, 0, -1, -1, Error(imap::kServerNo, "select Drafts: imap: NO [SERVERBUG] Internal error"));
  EXPECT_TRUE(s.f.m.sync->syncing.empty());

  // 60 arrive in Archive; its next sync takes the newest 25.
  s.page(s.archive, false, 0, 35, 60);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.archive}));
  EXPECT_TRUE(s.f.m.sync->filling.contains(s.archive));
  s.page(s.archive, true, 35, 0, 60);
  EXPECT_TRUE(s.f.m.sync->syncing.empty()) << "Drafts still waits";

  (void)syncAllCmd(s.f.m);
  std::set<int64_t> all = s.f.m.sync->syncing;
  EXPECT_EQ(all, (std::set<int64_t>{s.inbox, s.archive, s.drafts, s.work}));
  s.page(s.inbox, false, 0, 0, 100);
  s.page(s.archive, false, 0, 0, 60);
  s.page(s.work, false, 0, 0, 12);
  s.page(s.drafts, false, 0, 30, 40);
  EXPECT_EQ(s.f.m.sync->syncing, (std::set<int64_t>{s.drafts})) << "the fill goes on with Drafts at once";
}

// The accounts pane marks a folder whose local copy lacks server mail,
// quietly, beside its badge: not a level that only holds folders, not the
// folder being filled (its spinner shows), not a complete one.
TEST(HistoryFill, TheAccountsPaneMarksFoldersWhoseCopyIsIncomplete) {
  FillScreen s(true);
  EXPECT_NE(s.row("Archive").find("~"), std::string::npos) << s.screen();
  EXPECT_EQ(s.row("Work").find("~"), std::string::npos) << s.row("Work");
  EXPECT_EQ(s.row("Lists").find("~"), std::string::npos) << s.row("Lists");
  s.page(s.inbox, false, 0, 150, 250);
  EXPECT_EQ(s.row("Inbox").find("~"), std::string::npos) << "filling: " << s.row("Inbox");
  s.page(s.inbox, true, 150, 0, 250);
  EXPECT_EQ(s.row("Inbox").find("~"), std::string::npos) << s.row("Inbox");
  s.page(s.archive, true, 0, -1, -1, Error("connection reset by peer"));
  EXPECT_NE(s.row("Archive").find("~"), std::string::npos) << "waiting: " << s.row("Archive");
}

}  // namespace
}  // namespace lp::ui
