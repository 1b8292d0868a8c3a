// The compose wizard on a real terminal against the loopback SMTP server
// and Dovecot: a message sent through the countdown arrives in the
// recipient's inbox, and the wizard shows the row's recorded state.
#include <gtest/gtest.h>

#include "base/process.h"
#include "cli_support.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/tmux_pane.h"

namespace lp::clitest {
namespace {

// Walks a send command whose recipient, subject and body are already given through all nine steps,
// then reads the delivered mail back from both mailboxes. The configuration and the two folders
// are written first, because the pane's process reads them. From there each key press is followed
// by a wait for the next screen's text, so no key reaches a screen that is not drawn yet.
TEST(WizardTmux, SendThroughTheCountdownArrives) {
  if (!LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  Home h;
  // The counts of exactly one mail at the end hold only for mailboxes used by no other run, hence
  // fresh user names.
  std::string prefix = test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "wizard-";
  std::string sender = test::UniqueMailUser(prefix), recipient = test::UniqueMailUser(prefix);
  // Two seconds keeps the test quick but leaves the countdown text on screen long enough to be
  // seen.
  h.WriteConfig("[display]\nsend_delay_seconds = 2\n\n[[account]]\nid = \"" + AccountID('w') +
                "\"\nname = \"Sender\"\nprovider = \"Custom\"\nauth_method = \"password\"\nuser = \"" + sender +
                "\"\npassword = \"" + test::RequiredSetting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Sender <" +
                sender + "@example.test>\"\nimap_host = \"127.0.0.1\"\nimap_port = " +
                test::RequiredSetting("LP_TEST_IMAPS_PORT") + "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\n" +
                "smtp_port = " + test::RequiredSetting("LP_TEST_SMTP_PORT") + "\nsmtp_tls = true\n");
  {
    auto store = h.Store();
    AddFolder(*store, AccountID('w'), "Sender", "INBOX");
    AddFolder(*store, AccountID('w'), "Sender", "Sent");
    EXPECT_OK(store->Close());
  }
  test::TmuxPane pane(h.PaneCommand({"send", "--to", recipient + "@example.test", "--subject", "Typed at a terminal",
                                     "--body", "Hello from the wizard", "--no-signature", "--interactive"},
                                    {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")}),
                      100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("1/9  Sender account"));
  for (const char* title : {"2/9", "3/9", "4/9", "5/9", "6/9"}) {
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText(title));
  }
  // Enter would add a line to the body, so Ctrl-S ends this step.
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("7/9  Signature"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("8/9"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("9/9  Review"));
  pane.Keys({"Down", "Enter"});  // Send email
  ASSERT_TRUE(pane.WaitForText("is queued. Sending in"));
  ASSERT_TRUE(pane.WaitForText("LarkPost  Delivery status"));
  std::string status = pane.Capture();
  // Passed along on failure, the captured screen shows which state was reported instead.
  EXPECT_NE(status.find(": sent"), std::string::npos) << status;
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("sent "), std::string::npos) << pane.Capture();

  auto inbox = WaitForMail(recipient, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: Typed at a terminal"), std::string::npos);
  EXPECT_NE(inbox[0].find("Hello from the wizard"), std::string::npos);
  // The sender's own copy must be filed as well, once.
  EXPECT_EQ(WaitForMail(sender, "Sent", 1).size(), 1u);
}

}  // namespace
}  // namespace lp::clitest
