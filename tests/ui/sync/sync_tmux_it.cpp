// End to end under tmux against the loopback Dovecot: nested folders sync
// at start, mail appended by another connection arrives through IDLE
// without a key, a recreated folder (new UIDVALIDITY) is emptied and
// refilled, and the fetch log has its lines.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

// The screen row (0-based) of the first line holding text, or -1.
int rowOf(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (line.find(text) != std::string::npos) return i;
  }
  return -1;
}

TEST(SyncTmuxIT, FoldersIdlePushAndRecreatedFolder) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("synce2e");
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  for (const char* f : {"Work", "Work/Inbox", "Work/Alpha"}) ASSERT_OK(c.CreateMailbox(Ctx(), f));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("Lunch on Friday"), {}, {}));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "Work/Alpha", SimpleMessage("Alpha before"), {}, {}));

  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY,
      "[display]\nmouse_support = true\n\n" + lp::imap::test::LoopbackAccountToml(acct, "acct-e2e", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 140, 40);
  ASSERT_TRUE(pane.ok());

  // Start-up: the inbox syncs, the folder list arrives as a tree.
  ASSERT_TRUE(pane.WaitForText("Lunch on Friday")) << pane.Capture();
  // (While the history fill takes a folder, its row shows a spinner in
  // front of the name; the tree is read from a screen that shows neither
  // spinner, as the fill may take a folder again right after.)
  std::string screen;
  ASSERT_TRUE(pane.WaitFor([&screen](const std::string& s) {
    if (s.find("      Alpha") == std::string::npos || s.find("      Inbox") == std::string::npos ||
        s.find("▾ Work") == std::string::npos)
      return false;
    screen = s;
    return true;
  })) << pane.Capture();
  int work = rowOf(screen, "▾ Work"), alpha = rowOf(screen, "      Alpha"), inner = rowOf(screen, "      Inbox");
  EXPECT_GT(work, 0) << screen;
  EXPECT_GT(alpha, work) << "Alpha sits below Work:\n" << screen;
  EXPECT_GT(inner, work) << "Work/Inbox is a folder of Work, not the inbox:\n" << screen;

  // Another connection delivers: IDLE brings it without a key.
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("Pushed by IDLE"), {}, {}));
  ASSERT_TRUE(pane.WaitForText("Pushed by IDLE")) << pane.Capture();

  // A click on Alpha opens it; its first sync fills it.
  ASSERT_TRUE(pane.WaitFor([&alpha](const std::string& s) { return (alpha = rowOf(s, "      Alpha")) > 0; }))
      << pane.Capture();
  pane.Literal("\x1b[<0;8;" + std::to_string(alpha + 1) + "M\x1b[<0;8;" + std::to_string(alpha + 1) + "m");
  ASSERT_TRUE(pane.WaitForText("Alpha before")) << pane.Capture();

  // Recreated on the server: a manual sync empties and refills it.
  {
    lp::imap::Client other(acct);
    ASSERT_OK(other.Connect(Ctx()));
    ASSERT_OK(other.DeleteMailbox(Ctx(), "Work/Alpha"));
    std::this_thread::sleep_for(1100ms);  // Dovecot's UIDVALIDITY is a time in seconds
    ASSERT_OK(other.CreateMailbox(Ctx(), "Work/Alpha"));
    ASSERT_OK(other.AppendWithFlags(Ctx(), "Work/Alpha", SimpleMessage("Alpha after"), {}, {}));
  }
  pane.Keys({"s"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    return s.find("Alpha after") != std::string::npos && s.find("Alpha before") == std::string::npos;
  })) << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");

  std::string log = lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
  EXPECT_NE(log.find("fetch\taccount=Loopback mailbox=INBOX msgs="), std::string::npos) << log;
  EXPECT_NE(log.find("fetch\taccount=Loopback mailbox=Work/Alpha msgs="), std::string::npos) << log;
  EXPECT_NE(log.find("idle\taccount=Loopback event=exists count=1->2"), std::string::npos) << log;
  EXPECT_EQ(log.find(acct.Password), std::string::npos);
}

}  // namespace
