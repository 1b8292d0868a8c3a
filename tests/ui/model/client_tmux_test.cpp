// End to end: larkpost with no arguments opens the full-screen client in a
// tmux pane over a throw-away configuration and an empty store.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

class ClientTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    command_ = lp::test::ClientCommand(dir_.path(), LARKPOST_BINARY, "[updates]\ncheck_on_startup = false\n");
    ASSERT_FALSE(command_.empty());
  }
  std::string Command() const { return command_; }
  lp::test::TempDir dir_;
  std::string command_;
};

TEST_F(ClientTmux, OpensThePanesAndQuitsThroughTheQuestion) {
  TmuxPane pane(Command(), 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("? help"));
  // Without accounts the account manager opens first; esc closes it.
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one."));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }));
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("> ◉ Accounts"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Messages"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Content"), std::string::npos) << screen;
  EXPECT_NE(screen.find("press M to add"), std::string::npos) << screen;
  EXPECT_NE(screen.find(":/ctrl+p command"), std::string::npos) << screen;

  // Focus moves to the messages pane: its header takes the marker.
  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("> ≣ Messages"));

  // The screen follows a resize.
  ASSERT_TRUE(pane.Tmux({"resize-window", "-x", "80", "-y", "24"}));
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    auto first = s.substr(0, s.find('\n'));
    return first.find("┐┌") != std::string::npos && first.size() < 300 && s.find("? help") != std::string::npos;
  }));

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"n"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("quit lark?") == std::string::npos; }));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  screen = pane.Capture();
  EXPECT_EQ(screen.find("Accounts"), std::string::npos) << "the alternate screen is gone:\n" << screen;
}

TEST_F(ClientTmux, CtrlCNeverQuits) {
  TmuxPane pane(Command(), 80, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("? help"));
  // Without accounts the account manager opens first; esc closes it.
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one."));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }));
  pane.Keys({"C-c"});
  pane.Keys({"q"});  // still running: the quit question comes up
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

// Pages of the message table rot after a clean close, size and time kept,
// so the opening's check is skipped: once the client meets the damage it
// says which file is damaged and what to do, never shows an empty client
// (no accounts, no messages) over a store that holds mail, and leaves no
// mark at quit that would vouch for the file at the next start.
TEST(ClientDamagedStoreTmux, DamageMetWhileRunningIsShownNotAnEmptyClient) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string id(32, 'a');
  const std::string toml = "[[account]]\nid = \"" + id +
                           "\"\nname = \"Work\"\nuser = \"alice\"\nfrom = \"alice@example.test\"\n"
                           "imap_host = \"127.0.0.1\"\nimap_port = " +
                           std::to_string(lp::test::UnusedLoopbackPort()) +
                           "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = 465\nsmtp_tls = true\n";
  const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml, {"", true});
  ASSERT_FALSE(command.empty());
  ASSERT_OK(lp::EnsureDir(dir.Join("data/larkpost"), 0700));
  const std::string path = dir.Join("data/larkpost/mail.db");
  std::vector<int64_t> spoil;
  int64_t pageSize = 0;
  {
    auto store = lp::db::OpenPath(path);
    ASSERT_OK(store);
    auto account = (*store)->AddAccount(id, "Work", "");
    ASSERT_OK(account);
    lp::db::Mailbox inbox;
    inbox.AccountID = *account;
    inbox.Name = inbox.DisplayName = "INBOX";
    auto box = (*store)->UpsertMailbox(inbox);
    ASSERT_OK(box);
    for (uint32_t uid = 1; uid <= 200; ++uid) {
      lp::db::Message m;
      m.MailboxID = *box;
      m.UID = uid;
      m.MessageID = "<m" + std::to_string(uid) + "@example.test>";
      m.Subject = "Report " + std::to_string(uid);
      m.From = "Sender <sender@example.test>";
      m.Date = lp::db::TimeFromUnix(1767225600 + uid);
      m.BodyText = lp::test::Repeat("a line of the body of a message of some length\n", 60);
      ASSERT_OK((*store)->UpsertMessage(m));
    }
    auto leaves = (*store)->Query("SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf'");
    ASSERT_OK(leaves);
    for (const auto& row : *leaves) spoil.push_back(std::get<int64_t>(row[0]));
    pageSize = std::get<int64_t>((*(*store)->QueryRow("PRAGMA page_size"))[0]);
    ASSERT_OK((*store)->Close());
  }
  ASSERT_TRUE(lp::ReadFile(path + "-checked"));
  ASSERT_TRUE(lp::test::SpoilPages(path, spoil, pageSize));

  TmuxPane pane(command, 120, 32);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("is damaged")) << pane.Capture();
  std::string screen = pane.Capture();
  for (const char* part : {"The mail cache cannot be used", "built from the server", "q quits"})
    EXPECT_NE(screen.find(part), std::string::npos) << part << " in\n" << screen;
  EXPECT_NE(screen.find("mail.db"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("press M to add"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("no messages"), std::string::npos) << screen;
  EXPECT_FALSE(lp::ReadFile(path + "-checked")) << "the mark outlived damage the client saw";
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
  EXPECT_FALSE(lp::ReadFile(path + "-checked")) << "the quit vouched for a damaged file";
}

}  // namespace
