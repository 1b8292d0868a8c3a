// Result cases: account saves and deletes with their roll-back, the
// update check, summaries, clipboard and browser answers.
#include <gtest/gtest.h>

#include "imap/watcher.h"
#include "model_support.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/filters/ai_state.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/handlers.h"
#include "ui/model/messages.h"
#include "ui/model/results.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;

// Replaces the configuration saver for the length of a test, so saves are recorded in memory and
// can be made to fail. The previous saver is fetched by the member initialiser, before the
// constructor body installs the new one. That one holds a pointer to this object, so a spy must
// stay where it was created.
struct SaverSpy {
  std::vector<config::Config> saved;
  std::vector<Status> answers;  // consumed in order; ok when empty
  std::function<Status(config::Config&)> old = configSaver();
  SaverSpy() {
    configSaver() = [this](config::Config& c) -> Status {
      // Recorded before the answer is chosen, so a save that is made to fail counts as well and
      // its content can be checked.
      saved.push_back(c);
      if (answers.empty()) return {};
      Status st = answers.front();
      answers.erase(answers.begin());
      return st;
    };
  }
  ~SaverSpy() { configSaver() = old; }
};

// The running client over a desktop whose theme is switched under it.
TEST(Results, DesktopThemeSwitchRecoloursTheRunningClient) {
  lp::test::TempDir desk;
  lp::test::ScopedEnv state("XDG_STATE_HOME", desk.Join("state"));
  lp::test::ScopedEnv path("PATH", desk.Join("bin") + ":/usr/bin:/bin");  // no resolver
  // Writes the two files that describe the current theme: the palette and the name. The name is
  // also the first part of the signature the model watches, as in "two@".
  const auto switchTo = [&](const std::string& name, const std::string& bg, const std::string& fg) {
    lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme/colors.toml"),
                            "background = \"" + bg + "\"\nforeground = \"" + fg + "\"\n");
    lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme.name"), name);
  };
  switchTo("one", "#101010", "#eeeeee");
  // Full colour keeps the theme's hex values apart in the drawn lines; the comparison of the
  // reader before and after the switch depends on that.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  config::Config cfg = test::OneAccountConfig();
  cfg.Theme = "match-omarchy";
  Fixture f(cfg);
  EXPECT_EQ(f.m.styles.Theme.Bg, "#101010");
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  auto boxes = f.store->ListMailboxes(acct);
  ASSERT_TRUE(boxes && !boxes->empty());
  test::AddMessage(*f.store, (*boxes)[0].ID, 1, "Lunch", "Ann <ann@example.test>");
  f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_GT(f.m.messageListLength(), 0);
  f.m.setViewportForCurrentRow();
  const auto drawn = f.m.reader->viewport.Lines();
  ASSERT_FALSE(drawn.empty());

  // Confirming the theme again records the desktop as it is now.
  switchTo("two", "#fafafa", "#111111");
  // Starting the watch records theme two as the known state without applying it. The next tick
  // therefore sees no change, and the background is still that of theme one.
  ASSERT_TRUE(f.m.startOmarchyWatchIfNeeded());
  EXPECT_EQ(f.m.omarchySig.substr(0, 4), "two@");
  const uint64_t gen = f.m.omarchyWatchGeneration;
  EXPECT_TRUE(f.m.Update(OmarchyThemeTickMsg{gen})) << "no change: the next tick";
  EXPECT_EQ(f.m.styles.Theme.Bg, "#101010");

  switchTo("three", "#f5f5f0", "#202020");
  // The stale tick must come first: the valid one takes up the new signature, and after it there
  // would be no change left for a stale tick to miss. Getting no command back is what ends the old
  // chain, so two chains never run side by side.
  EXPECT_FALSE(f.m.Update(OmarchyThemeTickMsg{gen - 1})) << "a stale tick ends its chain";
  EXPECT_TRUE(f.m.Update(OmarchyThemeTickMsg{gen}));
  EXPECT_EQ(f.m.omarchySig.substr(0, 6), "three@");
  EXPECT_EQ(f.m.styles.Theme.Bg, "#f5f5f0");
  EXPECT_NE(f.m.reader->viewport.Lines(), drawn) << "the reader is drawn again in the new colours";

  // A palette that cannot be read falls back to the default theme.
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme/colors.toml"), "nothing here\n");
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme.name"), "broken");
  // The new name alone changes the signature, so the tick tries to load the palette and fails. It
  // still returns a command, so the watch goes on and can pick up a later, readable theme.
  EXPECT_TRUE(f.m.Update(OmarchyThemeTickMsg{gen}));
  EXPECT_EQ(f.m.styles.Theme.Name, config::DefaultConfig().Theme);
}

TEST(Results, AccountStoreFailureRollsTheConfigurationBack) {
  SaverSpy spy;
  Fixture f(test::OneAccountConfig());
  config::Config before = f.m.cfg;
  AccountSavedMsg saved;
  saved.EditID = 7;  // an edit of the existing account
  saved.AccountCfg = f.m.cfg.Accounts[0];
  saved.AccountCfg.Name = "Renamed";
  saved.AccountCfg.Password = "new-password-123";
  // The save has two stages: Update writes the configuration file at once and returns a command
  // that writes the store. Closing the store between the two lets the first succeed and the second
  // fail.
  tui::Cmd c = f.m.Update(saved);
  EXPECT_TRUE(f.m.accountManager->busy);
  EXPECT_EQ(f.m.accountManager->busyMsg, "SAVING...");
  ASSERT_EQ(spy.saved.size(), 1u);
  EXPECT_EQ(spy.saved[0].Accounts[0].Name, "Renamed");
  ASSERT_OK(f.store->Close());  // the store write fails
  auto msgs = Fixture::Run(c);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* dbSaved = msgs[0].as<AccountDatabaseSavedMsg>();
  ASSERT_NE(dbSaved, nullptr);
  ASSERT_TRUE(dbSaved->Err.has_value());
  EXPECT_FALSE(dbSaved->WasNew);
  // The roll-back has to write the file a second time, and this answer makes that fail too. Its
  // text quotes the new password, which belongs to the rejected settings and not to the restored
  // ones, so masking by the restored configuration alone would let it through.
  spy.answers = {Fail("read-only file system new-password-123")};
  f.m.Update(msgs[0]);
  ASSERT_EQ(spy.saved.size(), 2u);
  EXPECT_EQ(spy.saved[1].Accounts[0].Name, "Home") << "the previous configuration is written back";
  // The configuration in memory goes back to the old one even though the file could not be
  // written, and the status names both failures.
  EXPECT_EQ(f.m.cfg.Accounts[0].Name, "Home");
  EXPECT_FALSE(f.m.accountManager->busy);
  EXPECT_TRUE(f.m.statusMsg.starts_with("save failed: save account database")) << f.m.statusMsg;
  EXPECT_NE(f.m.statusMsg.find("; config rollback failed: read-only file system"), std::string::npos);
  EXPECT_EQ(f.m.statusMsg.find("new-password-123"), std::string::npos) << f.m.statusMsg;
}

TEST(Results, AccountSaveWritesTheStoreAndSelectsItsFolder) {
  SaverSpy spy;
  Fixture f;
  AccountSavedMsg saved;
  // EditID keeps its default here, which makes this a new account, in contrast to the edit in the
  // test above.
  saved.AccountCfg = test::OneAccountConfig().Accounts[0];
  // Listed as Dovecot lists them: Drafts before INBOX.
  db::Mailbox drafts, inbox;
  drafts.Name = "Drafts";
  drafts.Delimiter = "/";
  drafts.Flags = {"\\Drafts"};
  inbox.Name = "INBOX";
  inbox.Delimiter = "/";
  saved.MailboxInfo = {drafts, inbox};
  // Running the returned command writes the store and yields the second message; applying that
  // message starts the loads, which Drain carries through until the folders are in the model.
  auto msgs = Fixture::Run(f.m.Update(saved));
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].is<AccountDatabaseSavedMsg>());
  EXPECT_TRUE(msgs[0].as<AccountDatabaseSavedMsg>()->WasNew);
  f.Drain(f.m.Update(msgs[0]));
  EXPECT_EQ(f.m.cfg.Accounts.size(), 1u);
  EXPECT_EQ(f.m.accountManager->statusMsg, "SAVED: HOME");
  ASSERT_EQ(f.m.sync->mailboxes.size(), 2u);
  // Drafts comes first in the server's list, so picking the first folder would be wrong: the
  // selection has to look for the inbox.
  const db::Mailbox* sel = f.m.selectedMailbox();
  ASSERT_NE(sel, nullptr) << "the sidebar moves to the new account's inbox";
  EXPECT_EQ(sel->Name, "INBOX");
}

TEST(Results, AccountOrderFailureKeepsTheOldOrder) {
  SaverSpy spy;
  config::Config cfg = test::OneAccountConfig();
  // A copy of the first account with a new ID and name, so nothing else differs between the two.
  cfg.Accounts.push_back(cfg.Accounts[0]);
  cfg.Accounts[1].ID = "acct-2";
  cfg.Accounts[1].Name = "Work";
  Fixture f(cfg);
  // One failure is queued, so the first attempt fails and the identical second attempt below
  // succeeds. The order in memory may change only after the file has been written.
  spy.answers = {Fail("disk full")};
  f.m.Update(AccountOrderChangedMsg{{"acct-2", "acct-1"}, "acct-2"});
  EXPECT_EQ(f.m.cfg.Accounts[0].ID, "acct-1");
  EXPECT_EQ(f.m.accountManager->statusMsg, "SAVE FAILED: disk full");
  EXPECT_EQ(f.m.statusMsg, "couldn't save accounts: disk full");
  f.m.Update(AccountOrderChangedMsg{{"acct-2", "acct-1"}, "acct-2"});
  EXPECT_EQ(f.m.cfg.Accounts[0].ID, "acct-2");
  EXPECT_EQ(f.m.statusMsg, "account order saved");
}

TEST(Results, AccountDeleteFailureHidesTheAccountsSecrets) {
  SaverSpy spy;
  config::Config cfg = test::OneAccountConfig();
  cfg.Accounts[0].Password = "hunter2-secret";
  Fixture f(cfg);
  // The configuration write fails with a text that quotes the secret.
  spy.answers = {Fail("cannot write password = hunter2-secret")};
  // The configuration is written before any store row is removed, so this failure stops the
  // deletion at its first step and the account stays. The error text reaches two status lines, the
  // main one and the account manager's, and both have to be masked.
  f.m.Update(AccountDeletedMsg{7, "acct-1", "Home", std::nullopt});
  EXPECT_EQ(f.m.cfg.Accounts.size(), 1u) << "nothing is deleted when the file could not be written";
  EXPECT_TRUE(f.m.statusMsg.starts_with("delete failed: cannot write")) << f.m.statusMsg;
  EXPECT_EQ(f.m.statusMsg.find("hunter2-secret"), std::string::npos) << f.m.statusMsg;
  EXPECT_EQ(f.m.accountManager->statusMsg.find("hunter2-secret"), std::string::npos);
  EXPECT_TRUE(f.m.accountManager->statusMsg.starts_with("DELETE FAILED: "));
  EXPECT_FALSE(f.m.accountManager->busy);
}

// Accounts loads built before and during a deletion: whether they run before
// the store rows go or after, none brings the account back, and its IDLE
// watcher ends with it.
TEST(Results, DeletedAccountStaysDeleted) {
  SaverSpy spy;
  lp::test::ScopedEnv noKeyring("LARKPOST_DISABLE_KEYRING", "1");
  config::Config cfg = test::OneAccountConfig();
  cfg.Accounts[0].SyncMinutes = 5;
  Fixture f(cfg);
  // The factory is replaced so that the load below creates a watcher object without a connection
  // to a server.
  f.m.sync->newWatcher = [](const config::AccountConfig& c, const std::string& mb) {
    return std::make_shared<imap::Watcher>(c, mb, nullptr, false);  // never connects
  };
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Drafts"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_EQ(f.m.sync->idleWatchers.count(acct), 1u);
  // A shared pointer of the test's own, because the map entry goes with the account and the
  // watcher must still be asked whether it has stopped.
  auto watcher = f.m.sync->idleWatchers.at(acct).watcher;

  // Three loads cover the possible timings: this one is built now and run after the deletion, the
  // next is run now and delivered at the end, and the third is built while the deletion is under
  // way.
  tui::Cmd builtBefore = reloadAccountsCmd(f.m);     // e.g. after the account's first sync
  tui::Cmd ranBefore = reloadAccountsCmd(f.m);       // runs before the rows go, answers after
  auto ranBeforeMsgs = Fixture::Run(ranBefore);
  // Update only starts the deletion; the store rows go when the returned command runs. That gap,
  // with busy set, is where the third load is built.
  tui::Cmd deleteRows = f.m.Update(AccountDeletedMsg{acct, "acct-1", "Home", std::nullopt});
  ASSERT_TRUE(f.m.accountManager->busy);
  tui::Cmd builtDuring = reloadAccountsCmd(f.m);     // e.g. a sync result while the rows go
  auto deleted = Fixture::Run(deleteRows);
  ASSERT_EQ(deleted.size(), 1u);
  ASSERT_TRUE(deleted[0].is<AccountDatabaseDeletedMsg>());
  f.m.Update(deleted[0]);
  EXPECT_EQ(f.m.accountManager->statusMsg, "DELETED ACCOUNT");
  EXPECT_TRUE(f.m.cfg.Accounts.empty());
  EXPECT_TRUE(watcher->Stopped()) << "the deleted account's watcher ends";
  EXPECT_TRUE(f.m.sync->idleWatchers.empty());

  // A load is handed the configured accounts and can write them to the store, so one built before
  // the deletion may still carry the deleted account. The store is checked right after the command
  // runs, before its message is applied, to tell a row written back from a mere display error.
  for (tui::Cmd* late : {&builtBefore, &builtDuring}) {
    auto msgs = Fixture::Run(*late);
    ASSERT_EQ(msgs.size(), 1u);
    auto rows = f.store->ListAccounts();
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty()) << "a late load wrote the account back";
    f.Drain(f.m.Update(msgs[0]));
    EXPECT_TRUE(f.m.sync->accounts.empty());
  }
  ASSERT_EQ(ranBeforeMsgs.size(), 1u);
  // This load did read the account while its rows existed, so its message is complete and correct
  // for its time. It is delivered last and must be dropped, or the account, its folders and its
  // watcher would return on screen with nothing behind them in the store.
  ASSERT_EQ(ranBeforeMsgs[0].as<AccountsLoadedMsg>()->Accounts.size(), 1u);
  f.Drain(f.m.Update(ranBeforeMsgs[0]));
  EXPECT_TRUE(f.m.sync->accounts.empty()) << "a load read before the deletion is not applied after it";
  EXPECT_TRUE(f.m.sync->mailboxes.empty());
  EXPECT_TRUE(f.m.sync->idleWatchers.empty());
  EXPECT_EQ(test::Plain(f.m.View()).find("Home"), std::string::npos) << test::Plain(f.m.View());
}

// A failed store deletion puts the account back in the loads.
TEST(Results, FailedAccountDeletionLoadsTheAccountAgain) {
  SaverSpy spy;
  Fixture f(test::OneAccountConfig());
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  (void)f.m.Update(AccountDeletedMsg{acct, "acct-1", "Home", std::nullopt});
  // The deletion started above had its command thrown away, so the store rows are still there. The
  // failure is then made up by hand, with the configurations before and after the deletion, as the
  // roll-back needs them.
  AccountDatabaseDeletedMsg failed;
  failed.AccountID = acct;
  failed.ConfigID = "acct-1";
  failed.AccountName = "Home";
  failed.PreviousCfg = f.m.cfg;
  failed.NextCfg = f.m.cfg;
  failed.NextCfg.Accounts.clear();
  failed.Err = Error("delete account database: disk I/O error");
  f.m.Update(failed);
  EXPECT_TRUE(f.m.accountManager->statusMsg.starts_with("DELETE FAILED: ")) << f.m.accountManager->statusMsg;
  // While this ID is set the account is kept out of the loads, so it has to be cleared on failure
  // too; otherwise the reload below would not bring the account back.
  EXPECT_TRUE(f.m.sync->deletingConfigID.empty());
  f.Drain(reloadAccountsCmd(f.m));
  ASSERT_EQ(f.m.sync->accounts.size(), 1u);
  EXPECT_EQ(f.m.sync->accounts[0].ConfigID, "acct-1");
}

TEST(Results, SummaryStoreFailureGoesToTheLogNotTheTerminal) {
  Fixture f;
  ASSERT_OK(f.store->Close());
  ::testing::internal::CaptureStderr();
  // The store is closed, so saving the summary fails. A write to stderr would land in the middle
  // of the drawn screen, which is why the failure may show in the log and the status line but
  // nowhere else.
  f.m.Update(AISummaryFetchedMsg{42, "short summary", std::nullopt});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  ASSERT_GE(f.m.logBuffer.size(), 1u);
  EXPECT_TRUE(f.m.logBuffer[0].Message.starts_with("save summary failed (message 42): ")) << f.m.logBuffer[0].Message;
  EXPECT_TRUE(f.m.statusMsg.starts_with("summary not saved: "));
  // The flag ends with the answer, whether or not the summary could be saved, so the model does
  // not look busy for good.
  EXPECT_FALSE(f.m.ai->summaryGenerating);
}

TEST(Results, UpdateCheck) {
  SaverSpy spy;
  Fixture f;
  UpdateCheckedMsg msg;
  msg.Manual = true;
  f.m.Update(msg);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kIdle);
  EXPECT_EQ(f.m.statusMsg, "Lark is up to date");
  // The same message is reused and its fields add up: here it reports a new version, and in the
  // last step it still does while also carrying an error. The error has to win over the result.
  msg.Result.Available = true;
  msg.Result.Latest.Version = "v2.0.0";
  f.m.Update(msg);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kAvailable);
  EXPECT_EQ(f.m.selfUpdate->updateInfo.Version, "v2.0.0");
  msg.Err = Error("feed unreachable");
  f.m.Update(msg);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kFailed);
  EXPECT_EQ(f.m.statusMsg, "update check failed: feed unreachable");
  EXPECT_GT(f.m.cfg.Updates.LastCheckedUnix, 0);
}

TEST(Results, ClipboardAndBrowser) {
  Fixture f;
  f.m.Update(ClipboardCopiedMsg{});
  EXPECT_EQ(f.m.statusMsg, "copied to clipboard");
  f.m.Update(ClipboardCopiedMsg{Error("no clipboard tool")});
  EXPECT_EQ(f.m.statusMsg, "copy failed: no clipboard tool");
  // The status shows the address instead of the error, so the user can still open the page by
  // hand.
  f.m.Update(BrowserOpenedMsg{"https://example.test/", Error("no browser")});
  EXPECT_EQ(f.m.statusMsg, "Could not open your browser — https://example.test/");
  f.m.Update(BrowserOpenedMsg{"https://example.test/", std::nullopt});
  EXPECT_EQ(f.m.statusMsg, "opened in browser");
}

TEST(Results, StaleAccountsLoadAsksAgain) {
  Fixture f(test::OneAccountConfig());
  // The load was made at version 4 and the list has since moved to 5, so its accounts are out of
  // date. They are dropped, and Update returns a command for a fresh load that carries the current
  // version.
  f.m.list->readVersion = 5;
  AccountsLoadedMsg stale;
  stale.ReadVersion = 4;
  stale.Accounts = {db::Account{1, "acct-1", "Home", 0, ""}};
  auto msgs = Fixture::Run(f.m.Update(stale));
  EXPECT_TRUE(f.m.sync->accounts.empty());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].as<AccountsLoadedMsg>()->ReadVersion, 5u);
}

TEST(Results, FailedLoadWithNothingEmptiesThePane) {
  Fixture f(test::OneAccountConfig());
  AccountsLoadedMsg failed;
  failed.Err = Error("database is locked");
  // The failed load brings no accounts, so no rows remain and the error goes to the status line.
  // The initial loading has to end here as well, or the model would keep waiting for a first load
  // that has already answered.
  f.m.Update(failed);
  EXPECT_TRUE(f.m.sidebar->sidebarRows.empty());
  EXPECT_EQ(f.m.statusMsg, "database is locked");
  EXPECT_FALSE(f.m.sync->initialLoading);
}

TEST(Results, ViewLoadForAnotherFolderChangesNothing) {
  Fixture f(test::OneAccountConfig());
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Projects"});
  auto boxes = f.store->ListMailboxes(acct);
  f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  MessagesLoadedMsg other;
  // The answer names a folder that is not the one on show, as happens when the cursor moves on
  // before a load returns.
  other.MailboxID = (*boxes)[1].ID;  // the cursor is on Unified Inbox
  db::Message x;
  x.ID = 99;
  other.Messages = {x};
  f.m.Update(other);
  // The store holds no messages in this test, so an empty list proves that the foreign message was
  // not taken in.
  EXPECT_TRUE(f.m.list->messages.empty());
}

}  // namespace
}  // namespace lp::ui
