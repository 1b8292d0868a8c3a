// End to end under tmux against the loopback Dovecot: the client starts
// without accounts, the account manager opens, an account is typed into
// the form, tested, saved and its inbox syncs; then it is opened for
// editing, made the default and deleted again.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "support/status.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::Need;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

TEST(AccountsTmuxIT, AddTestSaveSyncEditAndDelete) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("acctse2e");
  {
    lp::imap::Client c(acct);
    ASSERT_OK(c.Connect(lp::Context::Background().WithTimeout(30s)));
    ASSERT_OK(c.AppendWithFlags(lp::Context::Background().WithTimeout(30s), "INBOX",
                                  SimpleMessage("Hello from the form"), {}, {}));
    (void)c.Close();
  }
  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(dir.path(), LARKPOST_BINARY, "");
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 120, 44);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one.")) << pane.Capture();

  pane.Keys({"a"});
  ASSERT_TRUE(pane.WaitForText("add account")) << pane.Capture();
  pane.Literal(acct.User);
  pane.Keys({"Tab", "Tab"});
  pane.Literal("Loopback");
  pane.Keys({"Tab", "Tab"});
  pane.Literal(acct.IMAPHost);
  pane.Keys({"Tab", "C-u"});
  pane.Literal(std::to_string(acct.IMAPPort));
  pane.Keys({"Tab", "Tab"});
  pane.Literal(Need("LP_TEST_SMTP_HOST"));
  pane.Keys({"Tab", "C-u"});
  pane.Literal(Need("LP_TEST_SMTP_PORT"));
  pane.Keys({"Tab", "Tab"});
  pane.Literal(acct.Password);
  pane.Keys({"Tab"});
  pane.Literal("Loopback <loop@example.test>");

  pane.Keys({"C-t"});
  ASSERT_TRUE(pane.WaitForText("CONNECTED: ")) << pane.Capture();
  // The typed password never shows: the unfocused row is masked.
  EXPECT_EQ(pane.Capture().find(acct.Password), std::string::npos);

  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("SAVED: LOOPBACK")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText(" mailboxes")) << pane.Capture();
  pane.Keys({"Escape"});
  // The saved account's inbox is selected (Dovecot lists Drafts first), and
  // it synced: its message is listed and its unread count shows in the pane.
  ASSERT_TRUE(pane.WaitForText("Hello from the form")) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    size_t at = s.find("    Inbox ");
    return at != std::string::npos && s.substr(at, s.find('\n', at) - at).find("(1)") != std::string::npos;
  })) << pane.Capture();
  auto saved = lp::ReadFile(dir.Join("cfg/larkpost/config.toml"));
  ASSERT_OK(saved);
  EXPECT_NE(saved->find("name = \"Loopback\""), std::string::npos) << *saved;

  // Edit shows the stored values; esc goes back to the list.
  pane.Keys({"M"});
  ASSERT_TRUE(pane.WaitForText("a add")) << pane.Capture();
  pane.Keys({"e"});
  ASSERT_TRUE(pane.WaitForText("edit account")) << pane.Capture();
  EXPECT_NE(pane.Capture().find(acct.User), std::string::npos);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("edit account") == std::string::npos; }));
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitForText("★ [default]")) << pane.Capture();

  pane.Keys({"d"});
  ASSERT_TRUE(pane.WaitForText("Delete \"Loopback\"?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("DELETED ACCOUNT")) << pane.Capture();
  saved = lp::ReadFile(dir.Join("cfg/larkpost/config.toml"));
  ASSERT_OK(saved);
  EXPECT_EQ(saved->find("Loopback"), std::string::npos) << *saved;

  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one.")) << pane.Capture();

  // Closing reloads the accounts; the deleted one stays deleted, also when
  // the manager is opened again.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("DELETED ACCOUNT") == std::string::npos; }));
  pane.Keys({"M"});
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one.")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("not configured"), std::string::npos) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts.") == std::string::npos; }));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  auto store = lp::db::OpenPath(dir.Join("data/larkpost/mail.db"));
  ASSERT_OK(store);
  auto rows = (*store)->ListAccounts();
  ASSERT_OK(rows);
  EXPECT_TRUE(rows->empty()) << "the store holds the deleted account again";
}

}  // namespace
