// End to end against the loopback Dovecot and SMTP server in a real
// terminal: a send taken back inside its undo window never arrives and
// comes back as a draft; a send left alone arrives in the recipient's
// INBOX with its Sent copy; a scheduled send waits in the outbox, from
// where it is taken back into compose; quitting sends nothing twice.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "support/mail_servers.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

// The folder's messages once there are at least n (or after about 20 s).
std::vector<std::string> waitForMail(const std::string& user, const std::string& folder, size_t n) {
  std::vector<std::string> got;
  for (int i = 0; i < 200; ++i) {
    got = lp::test::MaildirTexts(user, folder);
    if (got.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

// Waits longer than one WaitForText for slow deliveries on a loaded machine.
bool waitLong(TmuxPane& pane, const std::string& text) {
  for (int i = 0; i < 5; ++i)
    if (pane.WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; })) return true;
  return false;
}

void typeMessage(TmuxPane& pane, const std::string& to, const std::string& subject, const std::string& body) {
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForText("larkpost · compose")) << pane.Capture();
  pane.Literal(to);  // a fresh account has no addresses to suggest
  pane.Keys({"Tab", "Tab", "Tab"});
  pane.Literal(subject);
  pane.Keys({"Tab"});
  pane.Literal(body);
  ASSERT_TRUE(pane.WaitForText(body)) << pane.Capture();
}

TEST(SendTmuxIT, UndoSendScheduleAndOutbox) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string prefix = lp::test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "undo-";
  const std::string sender = lp::test::UniqueMailUser(prefix), recipient = lp::test::UniqueMailUser(prefix);
  lp::test::TempDir dir;
  const std::string toml =
      "[display]\nsend_delay_seconds = 4\n\n[[account]]\nid = \"acct-send\"\nname = \"Sender\"\n"
      "provider = \"Custom\"\nauth_method = \"password\"\nuser = \"" +
      sender + "\"\npassword = \"" + lp::test::RequiredSetting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Sender <" +
      sender + "@example.test>\"\nimap_host = \"127.0.0.1\"\nimap_port = " +
      lp::test::RequiredSetting("LP_TEST_IMAPS_PORT") + "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = " +
      lp::test::RequiredSetting("LP_TEST_SMTP_PORT") + "\nsmtp_tls = true\n";
  std::string cmd = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml);
  ASSERT_FALSE(cmd.empty());
  cmd = "LARKPOST_EXTRA_CA_FILE=" + lp::test::RequiredSetting("LP_TEST_CA_FILE") + " " + cmd;
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  // Keys count once the folders of the account are listed.
  ASSERT_TRUE(waitLong(pane, "Drafts")) << pane.Capture();
  const std::string to = recipient + "@example.test";

  // Taken back inside the window: compose comes back with the text, and
  // the message is kept as a draft.
  typeMessage(pane, to, "Undo me", "Not this one.");
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("ctrl+z to undo")) << pane.Capture();
  pane.Keys({"C-z"});
  ASSERT_TRUE(pane.WaitForText("send canceled")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Not this one.")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("draft saved")) << pane.Capture();

  // Left alone, it is delivered once the window is over.
  typeMessage(pane, to, "Really send", "This one goes out.");
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("ctrl+z to undo")) << pane.Capture();
  ASSERT_TRUE(waitLong(pane, "message sent")) << pane.Capture();
  auto inbox = waitForMail(recipient, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: Really send"), std::string::npos) << inbox[0];
  EXPECT_NE(inbox[0].find("This one goes out."), std::string::npos);
  EXPECT_EQ(waitForMail(sender, "Sent", 1).size(), 1u);

  // Scheduled for later: it waits in the outbox and comes back into compose.
  typeMessage(pane, to, "Tomorrow perhaps", "Scheduled text.");
  pane.Keys({"C-p"});
  ASSERT_TRUE(pane.WaitForText("Schedule send")) << pane.Capture();
  pane.Literal("Schedule send");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("In one hour")) << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("scheduled for ")) << pane.Capture();
  pane.Keys({"O"});
  ASSERT_TRUE(pane.WaitForText("Tomorrow perhaps")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("queued"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sent      1/3  Really send"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Undo me"), std::string::npos) << screen;
  pane.Keys({"k"});  // the queued row is listed first
  pane.Keys({"e"});
  ASSERT_TRUE(pane.WaitForText("Scheduled text.")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("draft saved")) << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(waitLong(pane, "exit=0")) << pane.Capture();

  // Nothing else arrived: the undone and the scheduled messages stayed.
  EXPECT_EQ(lp::test::MaildirTexts(recipient, "").size(), 1u);
  EXPECT_EQ(lp::test::MaildirTexts(sender, "Sent").size(), 1u);
}

}  // namespace
