// The history fill from the screen's side: which folder fills next (an
// account's inboxes first), what ends a folder's fill, what resumes it, and
// what the user sees meanwhile.
#include <gtest/gtest.h>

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

  FillScreen() {
    test::AddAccount(*f.store, "acct-1", "Home", {"Archive", "Drafts", "INBOX", "Work"});
    // Work was filled in an earlier run: nothing is missing there.
    auto accounts = f.store->ListAccounts();
    auto mailboxes = f.store->ListMailboxes(accounts->at(0).ID);
    for (const auto& mb : *mailboxes) {
      if (mb.Name == "INBOX") inbox = mb.ID;
      if (mb.Name == "Archive") archive = mb.ID;
      if (mb.Name == "Drafts") drafts = mb.ID;
      if (mb.Name == "Work") work = mb.ID;
    }
    EXPECT_OK(f.store->SetMailboxLastSynced(work, db::NowSeconds()));
    EXPECT_OK(f.store->SetMailboxServerCounts(work, db::ServerCounts{12, 0, 0, 0}));
    f.m.sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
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
    r.Err = std::move(err);
    f.m.sync->syncing.insert(id);
    (void)f.m.Update(r);
  }
  std::string screen() { return test::Plain(f.m.View()); }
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

}  // namespace
}  // namespace lp::ui
