// The screen's side of accounts loads and folder syncs.
#include <gtest/gtest.h>

#include "db/db.h"
#include "model_support.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send_state.h"
#include "imap/watcher.h"
#include "ui/sidebar/collapse.h"
#include "ui/sync/idle.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/triage_state.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using test::Fixture;

config::Config keychainAccount() {
  auto cfg = test::OneAccountConfig();
  cfg.Accounts[0].Password.clear();
  cfg.Accounts[0].SyncMinutes = 5;
  return cfg;
}

MailboxSyncedMsg synced(int64_t id, int newCount, bool manual, OptError err = std::nullopt,
                        std::chrono::milliseconds total = {}, bool passive = false) {
  MailboxSyncedMsg m;
  m.MailboxID = id;
  m.NewCount = newCount;
  m.Manual = manual;
  m.Err = std::move(err);
  m.Total = total;
  m.Passive = passive;
  return m;
}

bool hasTimer(const std::vector<tui::Msg>& msgs) {
  for (const auto& m : msgs) {
    if (m.is<tui::StartTimerMsg>()) return true;
  }
  return false;
}

TEST(AccountsLoaded, LockedKeychainDefersStartUpUntilALoadCanReadIt) {
  Fixture f(keychainAccount());
  f.m.sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
  bool usable = false;
  f.m.sync->keyringStatus = [&] { return std::pair<bool, std::string>{usable, "locked"}; };
  auto first = loadAccounts(f.store.get(), 0, f.m.cfg.Accounts);
  ASSERT_FALSE(first.Err);
  auto msgs = Fixture::Run(f.m.Update(first));
  EXPECT_TRUE(f.m.sync->startupDeferred);
  EXPECT_TRUE(f.m.statusMsg.starts_with("system keychain unavailable: locked"));
  EXPECT_TRUE(f.m.sync->syncing.empty());
  EXPECT_FALSE(hasTimer(msgs));

  usable = true;
  msgs = Fixture::Run(f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts)));
  EXPECT_FALSE(f.m.sync->startupDeferred);
  EXPECT_TRUE(hasTimer(msgs));
  EXPECT_FALSE(f.m.sync->syncing.empty());  // the inbox sync was started
}

TEST(MailboxSync, InFlightFolderGetsNoSecondSync) {
  Fixture f(test::OneAccountConfig());
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.sync->mailboxes.empty());
  int64_t inbox = f.m.sync->mailboxes[0].ID;
  (void)acct;
  f.m.sync->syncing.insert(inbox);
  EXPECT_FALSE(syncMailboxCmd(f.m, inbox, false));
  auto msgs = Fixture::Run(syncMailboxCmd(f.m, inbox, true));
  EXPECT_EQ(f.m.statusMsg, "sync already in progress");
  EXPECT_FALSE(f.m.statusErr);
}

// A Sent copy waiting for the IMAP server is filed as soon as a sync of its
// account comes through (the server answers again), not at the next timer
// tick; a failed sync files nothing, and a copy is not asked for again with
// every page that follows.
TEST(MailboxSync, ASyncThatComesThroughFilesTheSentCopiesWaitingForTheServer) {
  Fixture f(test::OneAccountConfig());
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.sync->mailboxes.empty());
  const int64_t inbox = f.m.sync->mailboxes[0].ID;
  db::OutboxItem it;
  it.AccountConfigID = "acct-1";
  it.AccountName = "Home";
  it.AccountUser = f.m.cfg.Accounts[0].User;
  it.Subject = "sent while the server was away";
  it.MessageJSON = "{}";
  it.DraftJSON = "{}";
  auto id = f.store->EnqueueOutbox(it);
  ASSERT_OK(id);
  ASSERT_TRUE(*f.store->ClaimOutbox(*id));
  ASSERT_OK(f.store->FinishOutboxSent(*id, true));
  refreshOutbox(f.m);
  auto filings = [&](const MailboxSyncedMsg& page) {
    f.m.sync->syncing.insert(page.MailboxID);
    int n = 0;
    for (const auto& msg : Fixture::Run(f.m.Update(page))) n += msg.is<SentCopiesFiledMsg>();
    return n;
  };
  EXPECT_EQ(filings(synced(inbox, 0, false, Error("dial 127.0.0.1:993: connection refused"))), 0);
  EXPECT_EQ(filings(synced(inbox, 1, false)), 1);
  EXPECT_EQ(filings(synced(inbox, 0, false)), 0) << "asked again right away";
}

// The sync a watcher's signal asked for failed (on a connection that died
// since, say): it is tried again after a short wait, a few times, rather
// than left to the next timer tick; a signal that came while it ran brings
// one more sync once it comes through.
TEST(MailboxSync, ASyncTheWatcherAskedForIsTriedAgainAfterAFailure) {
  Fixture f(test::OneAccountConfig());
  const int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.sync->mailboxes.empty());
  const int64_t inbox = f.m.sync->mailboxes[0].ID;
  auto watcher = std::make_shared<imap::Watcher>(f.m.cfg.Accounts[0], "INBOX", nullptr, false);
  f.m.sync->idleWatchers[acct] = IdleWatcherEntry{watcher, f.m.cfg.Accounts[0], inbox, "INBOX"};
  // What a message's commands bring back (the watcher's wait ends at once:
  // it was never started and is closed).
  auto after = [&](const tui::Msg& msg) {
    tui::Cmd cmd = f.m.Update(msg);
    watcher->Close();
    return Fixture::Run(cmd);
  };
  auto find = [](const std::vector<tui::Msg>& msgs, auto* type) -> const std::remove_pointer_t<decltype(type)>* {
    for (const auto& m : msgs)
      if (const auto* t = m.as<std::remove_pointer_t<decltype(type)>>()) return t;
    return nullptr;
  };
  // The retry among the timers a result armed (the fill has its own).
  auto retryOf = [](const std::vector<tui::Msg>& msgs) -> std::optional<tui::Msg> {
    for (const auto& m : msgs) {
      const auto* t = m.as<tui::StartTimerMsg>();
      if (!t) continue;
      tui::Msg fired = t->Fn(std::chrono::system_clock::now());
      if (fired.is<IdleSyncRetryMsg>()) return fired;
    }
    return std::nullopt;
  };
  auto out = after(IdleEventMsg{acct, inbox, watcher});
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto* failed = find(out, static_cast<MailboxSyncedMsg*>(nullptr));
    ASSERT_NE(failed, nullptr) << "attempt " << attempt;
    ASSERT_TRUE(failed->Err);
    auto retry = retryOf(after(*failed));
    ASSERT_TRUE(retry) << "no retry after attempt " << attempt;
    out = after(*retry);
  }
  const auto* last = find(out, static_cast<MailboxSyncedMsg*>(nullptr));
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(retryOf(after(*last))) << "retried without end";

  // A signal while the sync runs: one more sync once it has come through.
  f.m.sync->syncing.insert(inbox);
  (void)after(IdleEventMsg{acct, inbox, watcher});
  auto done = after(synced(inbox, 1, false));
  EXPECT_TRUE(f.m.sync->syncing.contains(inbox)) << "the second sync did not start";
  (void)done;
}

TEST(MailboxSync, ResultsReachTheStatusBar) {
  Fixture f(test::OneAccountConfig());
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  int64_t inbox = f.m.sync->mailboxes[0].ID;
  struct Case {
    MailboxSyncedMsg msg;
    std::string status;
    bool err;
  } cases[] = {
      {synced(inbox, 3, true), "synced: 3 new", false},
      {synced(inbox, 0, true), "up to date", false},
      {synced(inbox, 0, false, Error("connection reset"), std::chrono::milliseconds(1500)),
       "sync failed: connection reset (1.5s)", true},
      {synced(inbox, 0, false, Error("server said hunter2-secret-pw")), "sync failed: server said [redacted] (0s)",
       true},
  };
  for (const auto& c : cases) {
    f.m.sync->syncing.insert(inbox);
    f.m.Update(c.msg);
    EXPECT_EQ(f.m.statusMsg, c.status);
    EXPECT_EQ(f.m.statusErr, c.err) << c.status;
    EXPECT_FALSE(f.m.sync->syncing.contains(inbox));
  }
  // A passive sync of a folder the user left fails silently.
  f.m.setStatus("before", false);
  f.m.Update(synced(inbox + 100, 0, false, Error("gone"), {}, true));
  EXPECT_EQ(f.m.statusMsg, "before");
  // An automatic sync only logs.
  f.m.Update(synced(inbox, 2, false, std::nullopt, std::chrono::milliseconds(12)));
  EXPECT_EQ(f.m.statusMsg, "before");
  ASSERT_FALSE(f.m.logBuffer.empty());
  EXPECT_EQ(f.m.logBuffer.back().Message, "auto-synced 2 new (12ms)");
}

// What a folder sync's result has read again: the list, the address book,
// Waiting on Them and the Needs You count (each answer delivered, so the
// refreshes' in-flight marks clear), and whether the accounts load it asked
// for read a list in turn.
struct Reloads {
  int list = 0, book = 0, waiting = 0, needsYou = 0, afterAccounts = 0, accounts = 0;
};

Reloads reloadsOf(Fixture& f, const MailboxSyncedMsg& page) {
  Reloads r;
  f.m.sync->syncing.insert(page.MailboxID);
  for (const auto& msg : Fixture::Run(f.m.Update(page))) {
    r.list += msg.is<MessagesLoadedMsg>();
    r.book += msg.is<AddressBookLoadedMsg>();
    r.needsYou += msg.is<NeedsYouCountMsg>();
    r.accounts += msg.is<AccountsLoadedMsg>();
    if (msg.is<WaitingLoadedMsg>()) {
      ++r.waiting;
      (void)f.m.Update(msg);
    }
    if (const auto* a = msg.as<AccountsLoadedMsg>()) {
      EXPECT_TRUE(a->AfterSync);
      for (const auto& next : Fixture::Run(f.m.Update(msg)))
        r.afterAccounts += next.is<MessagesLoadedMsg>() || next.is<WaitingLoadedMsg>();
    }
  }
  return r;
}

TEST(MailboxSync, AChainOfPagesReadsTheViewsOnItsFirstAndLastPageOnly) {
  Fixture f(test::OneAccountConfig());
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  int64_t inbox = f.m.sync->mailboxes[0].ID;
  f.m.sidebar->sidebarCursor = -1;
  for (size_t i = 0; i < f.m.sidebar->sidebarRows.size(); ++i) {
    if (f.m.sidebar->sidebarRows[i].kind == SidebarRowKind::kFolder && f.m.sidebar->sidebarRows[i].mailboxID == inbox)
      f.m.sidebar->sidebarCursor = static_cast<int>(i);
  }
  ASSERT_NE(f.m.selectedMailbox(), nullptr);
  f.m.triage->waiting.inFlight = false;  // the first load's refresh is not run here
  auto page = [&](bool more, bool changed, OptError err = std::nullopt) {
    MailboxSyncedMsg p = synced(inbox, changed ? 5 : 0, false, std::move(err));
    p.More = more;
    p.Changed = changed;
    return p;
  };
  // A cold folder's newest page, taken before the folder's state was read.
  auto beforeState = [&] {
    MailboxSyncedMsg p = page(false, true);
    p.Cold = p.StateDue = true;
    return p;
  };
  struct Case {
    const char* what;
    MailboxSyncedMsg page;
    int list, book, waiting, needsYou;
  } cases[] = {
      {"first page of a chain", page(true, true), 1, 0, 0, 1},
      {"a page between", page(true, true), 0, 0, 0, 0},
      {"a page between, nothing new", page(true, false), 0, 0, 0, 0},
      {"the last page, after pages that stored mail", page(false, false), 1, 1, 1, 1},
      {"a sync of one page that changed nothing", page(false, false), 1, 0, 1, 1},
      {"first page of a second chain", page(true, false), 1, 0, 0, 1},
      {"the chain breaks off", page(false, false, Error("connection reset")), 1, 1, 1, 0},
      {"a sync of one page with new mail", page(false, true), 1, 1, 1, 1},
      {"a cold page before its folder's state", beforeState(), 1, 0, 0, 1},
      {"the page that read the state", page(false, false), 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    Reloads r = reloadsOf(f, c.page);
    EXPECT_EQ(r.list, c.list) << c.what;
    EXPECT_EQ(r.book, c.book) << c.what;
    EXPECT_EQ(r.waiting, c.waiting) << c.what;
    EXPECT_EQ(r.needsYou, c.needsYou) << c.what;
    EXPECT_EQ(r.afterAccounts, 0) << c.what;
  }
  EXPECT_TRUE(f.m.sync->pageRuns.empty());

  // The page before the state asks for the chain's next page at once, as
  // a sync of its own rather than the history fill's.
  f.m.sync->syncing.insert(inbox);
  (void)f.m.Update(beforeState());
  EXPECT_TRUE(f.m.sync->syncing.contains(inbox));
  EXPECT_FALSE(f.m.sync->filling.contains(inbox));
}

// A sync that found the folder as its last complete sync left it reads
// nothing again: no accounts load, list, Needs You, Waiting on Them or
// address book. A sync-all reads Needs You (and a view over every folder)
// once, when its last folder is back, and each folder's own list at once.
TEST(MailboxSync, NothingChangedReadsNothingAndASyncAllReadsTheSharedViewsOnce) {
  Fixture f(test::OneAccountConfig());
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Work", "Lists"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  std::vector<int64_t> ids;
  for (const auto& mb : f.m.sync->mailboxes) ids.push_back(mb.ID);
  ASSERT_EQ(ids.size(), 3u);
  f.m.restoreSidebarSelection({SidebarRowKind::kFolder, ids[0]});
  ASSERT_NE(f.m.selectedMailbox(), nullptr);
  f.m.triage->waiting.inFlight = false;

  MailboxSyncedMsg quiet = synced(ids[0], 0, true);
  quiet.Unchanged = true;
  quiet.ServerMark = FolderServerMark{7, 12, 11, 99};
  Reloads r = reloadsOf(f, quiet);
  EXPECT_EQ(r.accounts + r.list + r.needsYou + r.waiting + r.book, 0);
  EXPECT_EQ(f.m.statusMsg, "up to date");

  // A sync-all of the three folders, each of which stored mail.
  for (int64_t id : ids) f.m.sync->syncVisible.insert(id);
  std::vector<Reloads> got;
  for (int64_t id : ids) {
    MailboxSyncedMsg page = synced(id, 1, true);
    page.Changed = true;
    got.push_back(reloadsOf(f, page));
  }
  EXPECT_EQ(got[0].needsYou + got[1].needsYou, 0);
  EXPECT_EQ(got[2].needsYou, 1) << "once, with the last folder";
  EXPECT_EQ(got[0].list, 1) << "the selected folder's own list at once";
  EXPECT_EQ(got[1].list + got[2].list, 0);
  for (const auto& g : got) EXPECT_EQ(g.accounts, 1);
}

// A burst of syncs that store mail (a sync-all, the history fill going from
// folder to folder) reads Waiting on Them and the address book, which read
// the whole store, when its first folder is back and again when its last
// is, not once per folder. The Unified Inbox is read again only for a sync
// of an inbox.
TEST(MailboxSync, ABurstReadsTheStoreWideViewsAtItsStartAndEndOnly) {
  Fixture f(test::OneAccountConfig());
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Work", "Lists", "Later"});
  f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  std::vector<int64_t> ids;
  for (const auto& mb : f.m.sync->mailboxes) ids.push_back(mb.ID);
  ASSERT_EQ(ids.size(), 4u);
  f.m.restoreSidebarSelection({SidebarRowKind::kUnified, 0});
  ASSERT_TRUE(f.m.selectedUnifiedInbox());
  f.m.triage->waiting.inFlight = false;

  // Automatic syncs of the three folders that are not an inbox, all in
  // flight at once.
  for (size_t i = 1; i < ids.size(); ++i) f.m.sync->syncing.insert(ids[i]);
  std::vector<Reloads> got;
  for (size_t i = 1; i < ids.size(); ++i) {
    MailboxSyncedMsg page = synced(ids[i], 1, false);
    page.Changed = true;
    got.push_back(reloadsOf(f, page));
  }
  EXPECT_EQ(got[0].waiting, 1);
  EXPECT_EQ(got[0].book, 1);
  EXPECT_EQ(got[1].waiting + got[1].book, 0) << "a folder in the middle of the burst";
  EXPECT_EQ(got[2].waiting, 1) << "the burst's last folder";
  EXPECT_EQ(got[2].book, 1);
  for (const auto& g : got) EXPECT_EQ(g.list, 0) << "no inbox changed";

  MailboxSyncedMsg inbox = synced(ids[0], 1, false);
  inbox.Changed = true;
  Reloads r = reloadsOf(f, inbox);
  EXPECT_EQ(r.list, 1);
  EXPECT_EQ(r.waiting, 1);
  EXPECT_EQ(r.book, 1);
}

TEST(Collapse, StateSurvivesTheStoreAndBadJSONChangesNothing) {
  Fixture f(test::OneAccountConfig());
  f.m.sidebar->collapsedAccounts = {3, 9};
  f.m.sidebar->collapsedSections = {"system:3", "folder:3:Work/A"};
  saveCollapseState(f.m);
  f.m.sidebar->collapsedAccounts.clear();
  f.m.sidebar->collapsedSections.clear();
  loadCollapseState(f.m);
  EXPECT_EQ(f.m.sidebar->collapsedAccounts, (std::set<int64_t>{3, 9}));
  EXPECT_EQ(f.m.sidebar->collapsedSections, (std::set<std::string>{"folder:3:Work/A", "system:3"}));

  ASSERT_OK(f.store->SetSetting("collapsed_sections", "{not json"));
  ASSERT_OK(f.store->SetSetting("collapsed_accounts", R"({"3": false, "x": true, "4": true})"));
  loadCollapseState(f.m);
  EXPECT_EQ(f.m.sidebar->collapsedAccounts, (std::set<int64_t>{4, 9}));
  EXPECT_EQ(f.m.sidebar->collapsedSections.size(), 2u);
}

}  // namespace
}  // namespace lp::ui
