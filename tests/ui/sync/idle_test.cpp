// IDLE watchers kept in step with the accounts, and their events.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/watcher.h"
#include "model_support.h"
#include "ui/model/messages.h"
#include "ui/sync/accounts.h"
#include "ui/sync/idle.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;

// Tests how IDLE watchers follow the account configuration, using a whole model but no network.
// Watched swaps the model's watcher factory for one that counts its calls, load() passes a fresh
// account load through Update, and watcherOf() reads the entry that the load left in idleWatchers.
// A test then makes a watcher report something, takes the message from waitIdleCmd and hands it to
// Update, watching which mailboxes enter syncing. That set is shared with the load itself, so it
// is cleared before the step being measured.
struct Watched {
  Fixture f;
  lp::test::ScopedEnv config{"XDG_CONFIG_HOME", f.dir.Join("cfg")};
  int started = 0;
  explicit Watched(config::Config cfg) : f(std::move(cfg)) {
    // Watchers that never connect: the test drives their events.
    f.m.sync->newWatcher = [this](const config::AccountConfig& c, const std::string& mb) {
      // The factory captures this, so a Watched has to stay at its address for as long as its
      // model can load.
      ++started;
      return std::make_shared<imap::Watcher>(c, mb, nullptr, false);
    };
  }
  // The command Update answers with is dropped unrun, so a test that needs a wait makes its own
  // with waitIdleCmd.
  void load() { (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts)); }
  // Null means the account has no entry. The returned pointer shares ownership, so a test can
  // still question a watcher after its entry was replaced or removed.
  std::shared_ptr<imap::Watcher> watcherOf(int64_t accountID) {
    auto it = f.m.sync->idleWatchers.find(accountID);
    return it == f.m.sync->idleWatchers.end() ? nullptr : it->second.watcher;
  }
};

config::Config withMinutes(int minutes) {
  auto cfg = test::OneAccountConfig();
  cfg.Accounts[0].SyncMinutes = minutes;
  return cfg;
}

TEST(IdleWatchers, FollowTheConfigurationAcrossLoads) {
  Watched w(withMinutes(-1));
  int64_t acct = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX", "Work"});
  w.load();
  EXPECT_TRUE(w.f.m.sync->idleWatchers.empty()) << "automatic sync is off";

  // The configuration is edited in place and the same account loaded again, so the start comes
  // from the reload and not from a new model.
  w.f.m.cfg.Accounts[0].SyncMinutes = 5;
  w.load();
  auto first = w.watcherOf(acct);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(w.f.m.sync->idleWatchers.at(acct).mailboxName, "INBOX");

  w.load();  // nothing changed: the same watcher runs on
  EXPECT_EQ(w.watcherOf(acct), first);
  // The equal pointer shows which watcher is kept; the count also rules out a second one that was
  // built and thrown away.
  EXPECT_EQ(w.started, 1);

  w.f.m.cfg.Accounts[0].Password = "changed";  // any field replaces it
  w.load();
  auto second = w.watcherOf(acct);
  ASSERT_NE(second, nullptr);
  // The test still holds first, so its address cannot be reused and the inequality really means a
  // new object.
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->Stopped()) << "the replaced watcher was stopped";

  // With no IMAP host the entry must go and its watcher must stop, although automatic sync is
  // still on at 5 minutes.
  w.f.m.cfg.Accounts[0].IMAPHost.clear();
  w.load();
  EXPECT_TRUE(w.f.m.sync->idleWatchers.empty());
  EXPECT_TRUE(second->Stopped());
}

TEST(IdleWatchers, NoWatcherWithoutThePassword) {
  // A keychain that could not be read leaves the password empty.
  auto cfg = withMinutes(5);
  cfg.Accounts[0].Password.clear();
  Watched w(cfg);
  int64_t acct = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX"});
  // Counts the error entries that begin with this text: find() == 0 accepts a match at the start
  // only, so the entry may carry more after it.
  auto told = [&] {
    return std::count_if(w.f.m.logBuffer.begin(), w.f.m.logBuffer.end(), [](const auto& e) {
      return e.IsError && e.Message.find("Home: new mail is not watched (IDLE) until its password can be read") == 0;
    });
  };
  w.load();
  w.load();
  EXPECT_EQ(w.started, 0);
  EXPECT_TRUE(w.f.m.sync->idleWatchers.empty());
  EXPECT_EQ(told(), 1) << "said once, not on every load";

  // The skipped account is not given up: the first load that sees a password builds its watcher,
  // which takes started from 0 to 1.
  w.f.m.cfg.Accounts[0].Password = "unlocked-at-last";
  w.load();
  EXPECT_NE(w.watcherOf(acct), nullptr);
  EXPECT_EQ(w.started, 1);
  stopIdleWatchers(w.f.m);
}

// The two configurations differ in nothing but the ID, so a lookup by settings would let the
// accounts share a watcher. Entries must be kept by account.
TEST(IdleWatchers, TwoAccountsWithOneConfigurationGetTwoWatchers) {
  auto cfg = withMinutes(5);
  cfg.Accounts.push_back(cfg.Accounts[0]);
  cfg.Accounts[1].ID = "acct-2";
  Watched w(cfg);
  int64_t a = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX"});
  int64_t b = test::AddAccount(*w.f.store, "acct-2", "Home", {"INBOX"});
  w.load();
  EXPECT_NE(w.watcherOf(a), nullptr);
  EXPECT_NE(w.watcherOf(b), nullptr);
  EXPECT_NE(w.watcherOf(a), w.watcherOf(b));
  stopIdleWatchers(w.f.m);
  EXPECT_TRUE(w.f.m.sync->idleWatchers.empty());
}

TEST(IdleWatchers, EventsOfTheRunningWatcherSyncTheInbox) {
  Watched w(withMinutes(5));
  int64_t acct = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX"});
  w.load();
  w.f.m.sync->syncing.clear();
  auto watcher = w.watcherOf(acct);
  ASSERT_NE(watcher, nullptr);
  int64_t inbox = w.f.m.sync->idleWatchers.at(acct).mailboxID;

  // The wait command answers a pushed change, then the watcher's end.
  watcher->handleUpdate(imap::MailboxUpdate{std::nullopt, true});
  // Calling the command runs the wait right here. It returns because the update was handed to the
  // watcher beforehand.
  tui::Msg event = waitIdleCmd(watcher, acct, inbox)();
  ASSERT_TRUE(event.is<IdleEventMsg>());
  EXPECT_FALSE(event.as<IdleEventMsg>()->Stopped);

  EXPECT_TRUE(w.f.m.Update(event)) << "a new wait and the inbox sync";
  EXPECT_TRUE(w.f.m.sync->syncing.contains(inbox));

  // An event of a watcher that was replaced meanwhile does nothing.
  w.f.m.sync->syncing.clear();
  // A copy that differs in its Watcher alone: account and mailbox still match the entry, so the
  // watcher's identity is what must reject it.
  IdleEventMsg stale = *event.as<IdleEventMsg>();
  stale.Watcher = std::make_shared<imap::Watcher>(w.f.m.cfg.Accounts[0], "INBOX", nullptr, false);
  EXPECT_FALSE(w.f.m.Update(stale));
  EXPECT_TRUE(w.f.m.sync->syncing.empty());

  watcher->Close();
  tui::Msg ended = waitIdleCmd(watcher, acct, inbox)();
  ASSERT_TRUE(ended.is<IdleEventMsg>());
  EXPECT_TRUE(ended.as<IdleEventMsg>()->Stopped);
  EXPECT_FALSE(w.f.m.Update(ended)) << "an ended watcher, still the entry's, starts nothing";
  EXPECT_TRUE(w.f.m.sync->syncing.empty());
}

// A watcher that lost its connection says so once through its wait
// command; the accounts pane shows the account's push reconnecting, and
// no sync is started for it.
TEST(IdleWatchers, AReconnectingWatcherShowsWithItsAccount) {
  Watched w(withMinutes(5));
  int64_t acct = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX"});
  // Takes the place of the counting factory, so started stays 0 in this test. It must be set
  // before load(), which calls it.
  w.f.m.sync->newWatcher = [](const config::AccountConfig& c, const std::string& mb) {
    auto watcher = std::make_shared<imap::Watcher>(c, mb, nullptr, false);
    // The retry delay has to outlast the test; with a short one, further attempts could add events
    // while the checks run.
    watcher->BaseDelay = std::chrono::hours(1);
    watcher->probe = [](const Context&) { return false; };
    watcher->watchOnce = [](const Context&) -> Status { return Fail("read: connection reset by peer"); };
    return watcher;
  };
  w.load();
  auto watcher = w.watcherOf(acct);
  ASSERT_NE(watcher, nullptr);
  int64_t inbox = w.f.m.sync->idleWatchers.at(acct).mailboxID;
  auto homeRow = [&] {
    std::string screen = test::Plain(w.f.m.View());
    // Walks the screen line by line. For "a\nHome\n" the first pass has at 0 and nl 1 and gives
    // "a"; the next starts at 2, finds nl 6 and returns "Home". A last line without a newline is
    // still examined before the loop ends.
    for (size_t at = 0; at < screen.size();) {
      size_t nl = screen.find('\n', at);
      std::string line = screen.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (line.find("Home") != std::string::npos) return line;
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return std::string();
  };
  // The baseline: without it, a mark that is always drawn would pass the later check.
  EXPECT_EQ(homeRow().find("reconnecting"), std::string::npos);

  tui::Cmd wait = waitIdleCmd(watcher, acct, inbox);
  watcher->Start();  // fails at once and waits out its hour
  tui::Msg changed = wait();
  ASSERT_TRUE(changed.is<IdleEventMsg>());
  EXPECT_TRUE(changed.as<IdleEventMsg>()->StateChanged);
  EXPECT_TRUE(changed.as<IdleEventMsg>()->Reconnecting);
  w.f.m.sync->syncing.clear();
  // A command must come back here, or nobody would wait for the watcher's next event and its
  // recovery would go unseen.
  EXPECT_TRUE(w.f.m.Update(changed)) << "the wait goes on";
  EXPECT_TRUE(w.f.m.sync->syncing.empty()) << "nothing is synced for a state change";
  EXPECT_TRUE(pushReconnecting(w.f.m, acct));
  std::string row = homeRow();
  EXPECT_TRUE(row.find("reconnecting") != std::string::npos || row.find("⟳") != std::string::npos) << row;

  // Its end takes the mark away.
  watcher->Close();
  tui::Msg ended = waitIdleCmd(watcher, acct, inbox)();
  (void)w.f.m.Update(ended);
  EXPECT_FALSE(pushReconnecting(w.f.m, acct));
}

TEST(IdleWatchers, AServerWithoutIdleLeavesTheInboxToTheTimer) {
  Watched w(withMinutes(5));
  int64_t acct = test::AddAccount(*w.f.store, "acct-1", "Home", {"INBOX"});
  std::vector<std::string> logged;
  w.f.m.sync->newWatcher = [&](const config::AccountConfig& c, const std::string& mb) {
    auto watcher = std::make_shared<imap::Watcher>(c, mb, [&](const std::string& l) { logged.push_back(l); }, false);
    // Failing with kNoIdle ends the watcher for good, where the connection error of the test above
    // leads to a retry.
    watcher->watchOnce = [](const Context&) -> Status { return Fail(imap::kNoIdle); };
    watcher->Start();
    return watcher;
  };
  w.load();
  w.f.m.sync->syncing.clear();
  auto watcher = w.watcherOf(acct);
  ASSERT_NE(watcher, nullptr);
  int64_t inbox = w.f.m.sync->idleWatchers.at(acct).mailboxID;
  tui::Msg ended = waitIdleCmd(watcher, acct, inbox)();
  ASSERT_TRUE(ended.is<IdleEventMsg>());
  EXPECT_TRUE(ended.as<IdleEventMsg>()->Stopped);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "idle\taccount=Home mailbox=INBOX server lacks IDLE; falling back to interval polling");
  EXPECT_FALSE(w.f.m.Update(ended));

  // The entry stays, so the next load starts no second watcher; the timer
  // keeps syncing the inbox.
  w.load();
  // The watcher has ended but its entry is kept; removing it would make every load start another
  // one against a server that cannot serve it.
  EXPECT_EQ(w.watcherOf(acct), watcher);
  w.f.m.sync->syncing.clear();
  // Marks the folder list as just refreshed, so that no refresh is due when the tick arrives and
  // the inbox sync is what remains to be seen.
  w.f.m.sync->lastFolderRefresh[acct] = Clock::now();
  (void)w.f.m.Update(AutoSyncMsg{acct});
  EXPECT_TRUE(w.f.m.sync->syncing.contains(inbox));
}

}  // namespace
}  // namespace lp::ui
