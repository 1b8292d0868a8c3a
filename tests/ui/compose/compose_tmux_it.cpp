// End to end against the loopback Dovecot: once the inbox has synced, the
// sender of its mail completes in compose's To field; the body, the
// attachment browser and closing compose work in the running client.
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

// Runs the client binary in a tmux pane against a Dovecot server and judges it by the text on the
// screen. The message is placed on the server and the configuration written before the client
// starts, because completion needs the synced mail. The client draws in its own time, so the main
// steps wait for their text before more keys are sent. Without tmux the test is skipped.
TEST(ComposeTmuxIT, CompletesAddressesAndEdits) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("compose");
  {
    lp::imap::Client c(acct);
    // The 30 seconds are shared by connecting and appending.
    auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(30));
    ASSERT_OK(c.Connect(ctx));
    ASSERT_OK(
        c.AppendWithFlags(ctx, "INBOX", lp::imap::test::SimpleMessage("Lunch on Friday", "see you there"), {}, {}));
  }
  lp::test::TempDir dir;
  ASSERT_TRUE(lp::EnsureDir(dir.Join("cfg/larkpost"), 0700).has_value());
  std::string toml = "[updates]\ncheck_on_startup = false\n\n[[account]]\nid = \"acct-it\"\nname = \"Loopback\"\n"
                     "provider = \"Custom\"\nauth_method = \"password\"\nimap_host = \"" +
                     acct.IMAPHost + "\"\nimap_port = " + std::to_string(acct.IMAPPort) +
                     "\nimap_tls = true\nuser = \"" + acct.User + "\"\npassword = \"" + acct.Password + "\"\n";
  ASSERT_TRUE(lp::WriteFileAtomic(dir.Join("cfg/larkpost/config.toml"), toml, 0600).has_value());
  // Home and the XDG folders point into the temporary directory, so the user's own profile is not
  // used. The shell prints the exit status and then sleeps, which keeps the pane readable after
  // the client ends; stderr goes to a file so that it does not mix with the screen.
  std::string cmd = "sh -c 'HOME=" + dir.path() + " XDG_CONFIG_HOME=" + dir.Join("cfg") +
                    " XDG_DATA_HOME=" + dir.Join("data") + " XDG_STATE_HOME=" + dir.Join("state") +
                    " LARKPOST_DISABLE_KEYRING=1 LARKPOST_EXTRA_CA_FILE=" + lp::imap::test::Need("LP_TEST_CA_FILE") +
                    " " + LARKPOST_BINARY + " 2>" + dir.Join("stderr") + "; echo exit=$?; sleep 30'";
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Lunch on Friday")) << pane.Capture();

  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForText("Subject")) << pane.Capture();
  pane.Literal("ali");
  ASSERT_TRUE(pane.WaitForText("Alice Example <alice@example.test>")) << pane.Capture();
  pane.Keys({"Tab"});  // takes the suggestion, moves to CC
  // Two more tabs lead from CC over BCC to the subject.
  pane.Keys({"Tab", "Tab"});
  pane.Literal("Re: lunch");
  pane.Keys({"Tab"});
  pane.Literal("Friday works.");
  ASSERT_TRUE(pane.WaitForText("Friday works.")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("alice@example.test"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Re: lunch"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Alice Example <alice@example.test>\n"), std::string::npos);

  // The attachment browser opens at the home folder and closes on esc.
  pane.Keys({"M-f"});
  ASSERT_TRUE(pane.WaitForText("open/attach")) << pane.Capture();
  EXPECT_NE(pane.Capture().find(dir.path()), std::string::npos);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Friday works.")) << pane.Capture();

  // Compose now has content, so esc asks about the draft before it closes.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"d"});
  // After "d" the test waits for the subject row to vanish, which shows that compose has closed
  // before "q" is sent.
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("Subject") == std::string::npos; }))
      << pane.Capture();
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
