// Account timers, the start-up inbox syncs and the folder settle.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "model_support.h"
#include "ui/model/display_text.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using namespace std::chrono;
using test::Fixture;

// Tests when folders sync without being asked: on an account's timer, at start-up, when the cursor
// rests on a folder, and after a check of all folders. Each path has two halves, a command that
// gives a timer message and an Update that acts on what the timer's Fn returns. Fixture::Run
// collects the messages and the tests call Fn by hand, so no delay is waited out. What was started
// is read from the model's syncing set, which also blocks further syncs while it holds an entry;
// for that reason ScheduledAccount empties it after loading.
config::Config syncingConfig(int minutes) {
  auto cfg = test::OneAccountConfig();
  cfg.Accounts[0].SyncMinutes = minutes;
  return cfg;
}

// The first timer among the messages; with a delay given, the first with
// that delay (the status clear is a timer too).
std::optional<tui::StartTimerMsg> timerIn(const std::vector<tui::Msg>& msgs, std::optional<milliseconds> delay = {}) {
  for (const auto& m : msgs) {
    auto t = m.as<tui::StartTimerMsg>();
    // The timer is copied out, so the result stays valid when the message list is a temporary, as
    // in most calls here.
    if (t && (!delay || t->Delay == *delay)) return *t;
  }
  return std::nullopt;
}

// The settle is told from the other timers by its delay alone.
std::optional<tui::StartTimerMsg> settleTimerIn(const std::vector<tui::Msg>& msgs) {
  return timerIn(msgs, kFolderSettleDelay);
}

// Gives -1 for a folder without a row. The index holds until the sidebar is rebuilt, so look it up
// right before use.
int rowOf(const Model& m, int64_t mailboxID) {
  const auto& rows = m.sidebar->sidebarRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == SidebarRowKind::kFolder && rows[i].mailboxID == mailboxID) return static_cast<int>(i);
  }
  return -1;
}

// An unknown name gives 0, which folderSettlePending also uses for no folder.
int64_t idOf(const Model& m, const std::string& name) {
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.Name == name) return mb.ID;
  }
  return 0;
}

// A model with one account holding INBOX, Work and Old, loaded, with
// nothing in flight and no watcher started.
struct ScheduledAccount {
  Fixture f;
  lp::test::ScopedEnv config{"XDG_CONFIG_HOME", f.dir.Join("cfg")};
  explicit ScheduledAccount(int minutes) : f(syncingConfig(minutes)) {
    // A factory that returns null leaves the account without a watcher, so whatever enters syncing
    // comes from the schedule.
    f.m.sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
    test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Work", "Old"});
    f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
    f.m.sync->syncing.clear();
    f.m.sync->syncVisible.clear();
  }
  int64_t id(const std::string& name) const { return idOf(f.m, name); }
  // Puts the cursor on the folder and arms its settle; returns the
  // settle's message as the timer would deliver it.
  tui::Msg settleOn(const std::string& name) {
    f.m.sidebar->sidebarCursor = rowOf(f.m, id(name));
    auto t = settleTimerIn(Fixture::Run(scheduleFolderSettle(f.m)));
    // The message is empty when no settle timer was armed. Fn runs at once, so a later settle
    // finds this message already made and cannot hold it back.
    return t ? t->Fn(Clock::now()) : tui::Msg{};
  }
};

TEST(SyncTimer, FiresOnWholeMultiplesCountedFromYearOne) {
  const auto epoch = system_clock::time_point{};
  struct Case {
    system_clock::time_point now;
    minutes every;
    milliseconds want;
  } cases[] = {
      {epoch + minutes(10), minutes(30), minutes(20)},
      {epoch + minutes(30), minutes(30), minutes(30)},  // on the mark: the next one
      {epoch + minutes(29) + seconds(59), minutes(30), seconds(1)},
      // Year one is 60 s past a 7-minute mark of the Unix epoch.
      {epoch, minutes(7), minutes(6)},
  };
  // Marks are counted from year one. The Unix epoch lies 719162 days later, that is 1035593280
  // minutes, which leaves 1 when divided by 7, so the next 7-minute mark is 6 minutes away. A day
  // divides evenly by 30 minutes, so for that interval both ways of counting agree.
  for (const auto& c : cases) EXPECT_EQ(delayToNextMultiple(c.now, c.every), c.want) << c.every.count();
}

TEST(SyncTimer, IntervalsAndAccountsWithoutTimers) {
  // 0 stands for the default interval of 30 minutes and a negative number for no timer at all. The
  // delay depends on the clock at the time of the run, so a range is checked and not a value.
  struct Case {
    int minutes;
    bool timer;
    milliseconds atMost;
  } cases[] = {{0, true, minutes(30)}, {5, true, minutes(5)}, {-1, false, {}}};
  for (const auto& c : cases) {
    ScheduledAccount l(c.minutes);
    int64_t acct = l.f.m.sync->accounts.at(0).ID;
    auto t = timerIn(Fixture::Run(scheduleNextSync(l.f.m, acct)));
    ASSERT_EQ(t.has_value(), c.timer) << c.minutes;
    if (t) {
      EXPECT_LE(t->Delay, c.atMost);
      // Zero is excluded because a tick landing on a mark would otherwise fire again at once.
      EXPECT_GT(t->Delay, milliseconds(0));
      EXPECT_EQ(t->Fn(Clock::now()).as<AutoSyncMsg>()->AccountID, acct);
    }
    EXPECT_FALSE(scheduleNextSync(l.f.m, acct + 100)) << "unknown account";
  }
}

TEST(SyncTimer, StartUpSyncsOnlyAutomaticInboxes) {
  for (int minutes : {5, -1}) {
    ScheduledAccount l(minutes);
    auto msgs = Fixture::Run(startSyncTimers(l.f.m));
    EXPECT_EQ(timerIn(msgs).has_value(), minutes >= 0);
    // The whole set is compared, so a start-up sync of Work or Old would fail too.
    EXPECT_EQ(l.f.m.sync->syncing, (minutes >= 0 ? std::set<int64_t>{l.id("INBOX")} : std::set<int64_t>{}));
    // Already in flight: the second start-up pass adds nothing.
    EXPECT_FALSE(syncInboxesNowCmd(l.f.m));
  }
}

TEST(SyncTimer, TickSyncsInboxesAndStopsWhenTheAccountNoLongerSyncs) {
  ScheduledAccount l(5);
  int64_t acct = l.f.m.sync->accounts.at(0).ID;
  // Without this stamp the tick could also find the folder list due for a refresh.
  l.f.m.sync->lastFolderRefresh[acct] = Clock::now();
  auto msgs = Fixture::Run(l.f.m.Update(AutoSyncMsg{acct}));
  EXPECT_TRUE(l.f.m.sync->syncing.contains(l.id("INBOX")));
  EXPECT_FALSE(l.f.m.sync->syncing.contains(l.id("Work")));
  // Each tick arms the next one, so a tick that returned no timer would end the account's
  // schedule.
  EXPECT_NE(timerIn(msgs), std::nullopt);

  l.f.m.sync->syncing.clear();
  l.f.m.cfg.Accounts[0].SyncMinutes = -1;
  // The setting is read when the tick arrives: a timer armed under the old setting still fires,
  // but it syncs nothing and its chain ends there.
  EXPECT_FALSE(l.f.m.Update(AutoSyncMsg{acct}));
  EXPECT_TRUE(l.f.m.sync->syncing.empty());
}

TEST(SyncTimer, AccountWithoutConfigurationSyncsItsInboxButArmsNoTimer) {
  ScheduledAccount l(5);
  int64_t acct = l.f.m.sync->accounts.at(0).ID;
  l.f.m.cfg.Accounts.clear();
  // An account missing from the configuration counts as automatic. It has no interval to compute a
  // delay from, though, so the tick below syncs once and arms nothing.
  EXPECT_TRUE(syncsAutomatically(l.f.m, acct));
  auto msgs = Fixture::Run(l.f.m.Update(AutoSyncMsg{acct}));
  EXPECT_EQ(timerIn(msgs), std::nullopt);
  EXPECT_TRUE(l.f.m.sync->syncing.contains(l.id("INBOX")));
}

TEST(FolderSettle, SyncsStaleFoldersPassivelyAndNeverTheInbox) {
  struct Case {
    std::string folder;
    std::optional<minutes> syncedAgo;  // none: never synced
    bool syncs;
  } cases[] = {
      {"Work", std::nullopt, true},
      {"Work", minutes(15), true},
      {"Work", minutes(14), false},
      {"INBOX", std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScheduledAccount l(5);
    for (auto& mb : l.f.m.sync->mailboxes) {
      // Cutting to whole seconds moves the time back by less than a second, so the 15-minute row
      // is at least 15 minutes old and counts as stale, while the 14-minute row stays well inside
      // the limit.
      if (c.syncedAgo) mb.LastSynced = time_point_cast<seconds>(system_clock::now() - *c.syncedAgo);
    }
    tui::Msg settled = l.settleOn(c.folder);
    // The inbox settles like any other folder; it is the handling in Update that refuses to sync
    // it.
    ASSERT_TRUE(settled.is<FolderSettledMsg>()) << c.folder;
    (void)l.f.m.Update(settled);
    EXPECT_EQ(l.f.m.sync->syncing.contains(l.id(c.folder)), c.syncs) << c.folder;
    EXPECT_FALSE(l.f.m.sync->syncVisible.contains(l.id(c.folder))) << "a passive sync shows no spinner";
  }
}

// The three messages are made one after the other and delivered afterwards, as if late. Update
// must drop those that a newer settle has overtaken and act on the last.
TEST(FolderSettle, OnlyTheFolderWhereTheCursorStopsSyncs) {
  ScheduledAccount l(5);
  tui::Msg first = l.settleOn("INBOX");
  tui::Msg second = l.settleOn("Old");
  tui::Msg last = l.settleOn("Work");
  // An empty message is accepted here as well, since either way the inbox must start nothing.
  EXPECT_TRUE(first.empty() || !l.f.m.Update(first));
  EXPECT_FALSE(l.f.m.Update(second));
  EXPECT_TRUE(l.f.m.sync->syncing.empty());
  (void)l.f.m.Update(last);
  EXPECT_EQ(l.f.m.sync->syncing, (std::set<int64_t>{l.id("Work")}));

  // A cancelled settle fires into nothing.
  l.f.m.sync->syncing.clear();
  l.f.m.sidebar->sidebarCursor = rowOf(l.f.m, l.id("Old"));
  auto msgs = Fixture::Run(scheduleFolderSettle(l.f.m));
  // Cancelled after the timer message was handed out, so the timer cannot be recalled; its Fn has
  // to notice and return an empty message.
  cancelFolderSettle(l.f.m);
  ASSERT_NE(settleTimerIn(msgs), std::nullopt);
  EXPECT_TRUE(settleTimerIn(msgs)->Fn(Clock::now()).empty());
}

TEST(FolderSettle, NoPassiveSyncForAnAccountThatDoesNotSyncOnItsOwn) {
  ScheduledAccount l(-1);
  (void)l.f.m.Update(l.settleOn("Work"));
  EXPECT_TRUE(l.f.m.sync->syncing.empty());
}

TEST(FolderSettle, WaitsForTheAccountsOtherSyncAndRetriesWhenItEnds) {
  ScheduledAccount l(5);
  int64_t inbox = l.id("INBOX"), work = l.id("Work");
  // One account runs one passive sync at a time: with its inbox in flight, Work is remembered in
  // folderSettlePending and not started.
  l.f.m.sync->syncing.insert(inbox);
  EXPECT_FALSE(l.f.m.Update(l.settleOn("Work")));
  EXPECT_EQ(l.f.m.sync->folderSettlePending, work);
  EXPECT_FALSE(l.f.m.sync->syncing.contains(work));

  // The inbox sync ends: a fresh settle is armed for the parked folder.
  MailboxSyncedMsg done;
  done.MailboxID = inbox;
  // The sync ends with an error on purpose: a failed one must release the parked folder as well.
  done.Err = Error("offline");
  auto t = settleTimerIn(Fixture::Run(l.f.m.Update(done)));
  ASSERT_NE(t, std::nullopt);
  (void)l.f.m.Update(t->Fn(Clock::now()));
  EXPECT_TRUE(l.f.m.sync->syncing.contains(work));

  // The cursor left the parked folder: its retry is dropped.
  l.f.m.sync->syncing = {inbox};
  EXPECT_FALSE(l.f.m.Update(l.settleOn("Old")));
  EXPECT_EQ(l.f.m.sync->folderSettlePending, l.id("Old"));
  // The cursor moves without a new settle, so the retry itself must compare the parked folder with
  // the cursor.
  l.f.m.sidebar->sidebarCursor = rowOf(l.f.m, work);
  EXPECT_EQ(settleTimerIn(Fixture::Run(l.f.m.Update(done))), std::nullopt);
  EXPECT_EQ(l.f.m.sync->folderSettlePending, 0);
}

// ---- Every folder current ----

TEST(FolderCheck, AFolderIsUnchangedOnlyWhileTheServerShowsItsMark) {
  // The last number of a mark is its modseq, 0 where the server gave none. With one, it decides
  // alone about flags: the first row is unchanged although unseen is 9 against a stored 3. Without
  // one, the unseen counts must agree, so 3 against 2 is a change, and a stored -1, never read,
  // cannot confirm anything.
  const db::FolderServerMark withModseq{7, 120, 40, 900};
  const db::FolderServerMark without{7, 120, 40, 0};
  struct Case {
    const char* what;
    db::FolderServerMark mark;
    int64_t storedUnseen;
    imap::FolderStatus now;
    bool unchanged;
  } cases[] = {
      {"condstore, same mark", withModseq, 3, {7, 120, 40, 9, 900}, true},
      {"condstore: flags changed", withModseq, 3, {7, 120, 40, 3, 901}, false},
      {"new mail", withModseq, 3, {7, 121, 41, 3, 902}, false},
      {"a message gone", withModseq, 3, {7, 120, 39, 3, 900}, false},
      {"renumbered", withModseq, 3, {8, 120, 40, 3, 900}, false},
      {"a local change cleared the mark", {7, 0, 40, 0}, 3, {7, 120, 40, 3, 900}, false},
      {"no mark yet", {}, -1, {7, 120, 40, 3, 900}, false},
      {"no condstore, same counts", without, 3, {7, 120, 40, 3, 0}, true},
      {"no condstore, read elsewhere", without, 3, {7, 120, 40, 2, 0}, false},
      {"no condstore, unseen never read", without, -1, {7, 120, 40, 3, 0}, false},
      {"no condstore now, a condstore mark", withModseq, 3, {7, 120, 40, 3, 0}, false},
      {"no UIDVALIDITY in the answer", {0, 120, 40, 0}, 3, {0, 120, 40, 3, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderUnchangedSince(db::StoredFolderMark{c.mark, 0}, c.storedUnseen, c.now), c.unchanged) << c.what;
  }
}

TEST(FolderCheck, ChangedFoldersSyncAndUnchangedOnesCountAsSyncedNow) {
  ScheduledAccount l(5);
  const int64_t acct = l.f.m.sync->accounts.at(0).ID;
  FoldersCheckedMsg msg;
  msg.AccountID = acct;
  msg.Changed = {l.id("Work")};
  msg.Unchanged = {l.id("Old")};
  msg.CheckedAt = db::NowSeconds();
  (void)l.f.m.Update(msg);
  EXPECT_EQ(l.f.m.sync->syncing, std::set<int64_t>{l.id("Work")});
  // An unchanged folder takes the time of the check as its LastSynced, which is what keeps the
  // next settle from syncing it.
  EXPECT_EQ(l.f.m.mailboxByID(l.id("Old"))->LastSynced, msg.CheckedAt);
  EXPECT_FALSE(shouldAutoSyncFolder(l.f.m, *l.f.m.mailboxByID(l.id("Old")))) << "no settle sync right after";

  // A failed check syncs nothing: the inbox's own sync reports the server.
  l.f.m.sync->syncing.clear();
  // The message still lists Work as changed, so this shows that the error is looked at before the
  // lists.
  msg.Err = Error("imap: connection refused");
  EXPECT_FALSE(l.f.m.Update(msg));
  EXPECT_TRUE(l.f.m.sync->syncing.empty());
}

TEST(FolderCheck, MailMovedIntoASyncingFolderSyncsItAgainWhenThatSyncEnds) {
  ScheduledAccount l(5);
  const int64_t work = l.id("Work");
  l.f.m.sync->syncing.insert(work);
  // No command comes back, but the request is remembered; the running sync may have read the
  // folder before the mail arrived.
  EXPECT_FALSE(syncMovedIntoCmd(l.f.m, work));
  MailboxSyncedMsg done;
  done.MailboxID = work;
  (void)l.f.m.Update(done);
  EXPECT_TRUE(l.f.m.sync->syncing.contains(work)) << "the sync after the move";
  EXPECT_TRUE(l.f.m.sync->quietSyncs.contains(work));
  (void)l.f.m.Update(done);
  // The same end is delivered a second time. The request was used up by the first, otherwise the
  // folder would sync in a loop.
  EXPECT_FALSE(l.f.m.sync->syncing.contains(work)) << "and no more";
  EXPECT_FALSE(l.f.m.sync->quietSyncs.contains(work));

  // An account that does not sync on its own is left alone.
  l.f.m.cfg.Accounts[0].SyncMinutes = -1;
  EXPECT_FALSE(syncMovedIntoCmd(l.f.m, work));
  EXPECT_FALSE(l.f.m.sync->syncing.contains(work));
}

}  // namespace
}  // namespace lp::ui
