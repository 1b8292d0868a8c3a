// End to end against the loopback Dovecot: larkpost opens the client over a
// configured account, lists its folders and shows the inbox's mail.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

TEST(ClientTmuxIT, ShowsTheAccountsFoldersAndMail) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("client");
  {
    lp::imap::Client c(acct);
    auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(30));
    ASSERT_OK(c.Connect(ctx));
    ASSERT_OK(c.AppendWithFlags(ctx, "INBOX", lp::imap::test::SimpleMessage("Lunch on Friday", "see you there"), {},
                                  {}));
  }
  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-it", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 120, 32);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Loopback"));
  ASSERT_TRUE(pane.WaitForText("Inbox"));
  // The cursor starts on Unified Inbox; the first sync brings the message.
  ASSERT_TRUE(pane.WaitForText("Lunch on Friday")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("Unified Inbox"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(acct.Password), std::string::npos);

  // Into the list (its header names the view), then the reader.
  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("> Unified Inbox"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("> ▣ Content"));
  EXPECT_NE(pane.Capture().find("see you there"), std::string::npos);

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
