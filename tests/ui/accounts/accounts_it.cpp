// The account form against the loopback Dovecot: a connection test, a
// wrong password with its secret kept off the screen, and an account added
// through the form's keys that is saved and then syncs its inbox.
#include <gtest/gtest.h>

#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/accounts/account_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/messages.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;
using imap::test::FreshAccount;
using imap::test::Need;
using imap::test::SimpleMessage;
using test::Fixture;

struct AccountsIT : ::testing::Test {
  config::AccountConfig server = FreshAccount("uiacct");
  Fixture f{[] {
    config::Config c;
    c.Updates.CheckOnStartup = false;
    return c;
  }()};
  lp::test::ScopedEnv cfgHome{"XDG_CONFIG_HOME", f.dir.Join("cfg")};
  lp::test::ScopedEnv noKeyring{"LARKPOST_DISABLE_KEYRING", "1"};

  void SetUp() override {
    (void)openAccountManager(f.m);
    key("a");
    ASSERT_EQ(f.m.accountManager->mode, amModeAdd);
  }
  tui::Cmd key(const std::string& name) { return handleAccountManager(f.m, tui::KeyFromName(name)); }
  void type(const std::string& text) {
    for (char c : text) (void)key(std::string(1, c));
  }
  // Fills the Custom form row by row with the keyboard.
  void fill(const std::string& password, const std::string& smtpPort = Need("LP_TEST_SMTP_PORT")) {
    type(server.User);
    (void)key("tab");  // provider
    (void)key("tab");
    type("Loopback");
    (void)key("tab");  // colour
    (void)key("right");
    (void)key("tab");
    type(server.IMAPHost);
    (void)key("tab");
    (void)key("ctrl+u");
    type(std::to_string(server.IMAPPort));
    (void)key("tab");  // IMAP TLS stays on
    (void)key("tab");
    type(Need("LP_TEST_SMTP_HOST"));
    (void)key("tab");
    (void)key("ctrl+u");
    type(smtpPort);
    (void)key("tab");
    (void)key("tab");
    ASSERT_EQ(f.m.accountManager->focusedField, amFieldPassword);
    type(password);
    (void)key("tab");
    ASSERT_EQ(f.m.accountManager->focusedField, amFieldFrom);
    type("Loopback <loop@example.test>");  // the login is a plain user name
    f.m.accountManager->focusField(amFieldRefresh);
    (void)key("ctrl+u");
    type("-1");  // manual: no timers in a test
  }
  // Runs a command and hands every message back to the model, as the loop would.
  void drain(tui::Cmd c) { f.Drain(std::move(c), 6); }
};

TEST_F(AccountsIT, ConnectionTestCountsTheFolders) {
  fill(server.Password);
  tui::Cmd c = key("ctrl+t");
  EXPECT_EQ(f.m.accountManager->busyMsg, "TESTING ACCOUNT...");
  drain(c);
  EXPECT_FALSE(f.m.accountManager->busy);
  EXPECT_TRUE(f.m.accountManager->statusMsg.starts_with("CONNECTED: ")) << f.m.accountManager->statusMsg;
  EXPECT_TRUE(f.m.accountManager->statusMsg.ends_with(" MAILBOXES")) << f.m.accountManager->statusMsg;
}

// The test reaches the submission server too: a port where nothing
// listens fails the test on the SMTP side although IMAP answered.
TEST_F(AccountsIT, ConnectionTestNamesTheSMTPSideWhenItFails) {
  fill(server.Password, "1");
  drain(key("ctrl+t"));
  const std::string& status = f.m.accountManager->statusMsg;
  EXPECT_TRUE(status.starts_with("TEST FAILED: SMTP connect failed: ")) << status;
}

TEST_F(AccountsIT, WrongPasswordFailsTheSaveAndStoresNothing) {
  fill("wrong-password-9");
  drain(key("ctrl+s"));
  const AccountManager& am = f.m.accountManager;
  EXPECT_FALSE(am.busy);
  EXPECT_EQ(am.mode, amModeAdd);
  EXPECT_TRUE(am.statusMsg.starts_with("SAVE FAILED: IMAP connect failed: ")) << am.statusMsg;
  EXPECT_EQ(am.statusMsg.find("wrong-password-9"), std::string::npos);
  EXPECT_TRUE(f.m.cfg.Accounts.empty());
  EXPECT_TRUE(f.store->ListAccounts()->empty());
}

TEST_F(AccountsIT, AnAccountAddedInTheFormSyncs) {
  {
    imap::Client c(server);
    ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
    ASSERT_OK(c.AppendWithFlags(Context::Background().WithTimeout(30s), "INBOX", SimpleMessage("hello-form"), {}, {}));
    (void)c.Close();
  }
  fill(server.Password);
  drain(key("ctrl+s"));
  ASSERT_EQ(f.m.accountManager->mode, amModeList) << f.m.accountManager->statusMsg;
  // The keychain is off here: the password is in config.toml, and the
  // save says so at once.
  const std::string& saved = f.m.accountManager->statusMsg;
  EXPECT_TRUE(saved.starts_with("SAVED: LOOPBACK — NOTE: ")) << saved;
  EXPECT_NE(saved.find("config.toml"), std::string::npos) << saved;
  EXPECT_TRUE(f.m.statusErr) << f.m.statusMsg;
  ASSERT_EQ(f.m.cfg.Accounts.size(), 1u);
  EXPECT_EQ(f.m.cfg.Accounts[0].User, server.User);
  EXPECT_EQ(f.m.cfg.Accounts[0].SyncMinutes, -1);
  // The stored account carries the configuration id and the chosen colour.
  auto accounts = f.store->ListAccounts();
  ASSERT_TRUE(accounts && accounts->size() == 1);
  EXPECT_EQ((*accounts)[0].ConfigID, f.m.cfg.Accounts[0].ID);
  EXPECT_EQ((*accounts)[0].Color, "#89b4fa");

  int64_t inbox = 0;
  for (const auto& mb : f.m.sync->mailboxes) {
    if (mb.Name == "INBOX") inbox = mb.ID;
  }
  ASSERT_NE(inbox, 0);
  drain(syncMailboxCmdWithMode(f.m, inbox, true, false));
  auto msgs = f.store->ListMessages(inbox);
  ASSERT_OK(msgs);
  ASSERT_EQ(msgs->size(), 1u);
  EXPECT_EQ((*msgs)[0].Subject, "hello-form");
}

}  // namespace
}  // namespace lp::ui
