// End to end against the loopback Dovecot: the reader shows a plain-text
// and an HTML message with their LINKS, selects a link, and the source view
// fetches the raw message from the server with its controls removed.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

std::string htmlMessage() {
  return "From: News <news@example.test>\r\n"
         "To: reader@example.test\r\n"
         "Subject: Weekly digest\r\n"
         "Date: Tue, 07 Mar 2023 09:05:33 +0000\r\n"
         "Message-ID: <digest-1@example.test>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<html><body><div style=\"display:none\">hidden preheader text</div>"
         "<h1>Release notes</h1><p>Read the <a href=\"https://track.example.test/c?url=https%3A%2F%2Fexample.test%2Fnotes\">"
         "full notes</a> today.</p><img src=\"https://pixel.example.test/o.gif\" width=\"1\" height=\"1\">"
         "<p>X-Trap: \x1b[31mred</p></body></html>\r\n";
}

TEST(ReaderTmuxIT, ShowsHTMLMailWithLinksAndTheSource) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("reader");
  {
    lp::imap::Client c(acct);
    auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(30));
    ASSERT_TRUE(c.Connect(ctx));
    ASSERT_TRUE(c.AppendWithFlags(ctx, "INBOX", htmlMessage(), {}, {}));
  }
  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY,
      "[display]\nactionable_links = true\n\n" + lp::imap::test::LoopbackAccountToml(acct, "acct-it", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 140, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Weekly digest")) << pane.Capture();
  pane.Keys({"Tab"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("Release notes")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("LINKS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("full notes (example.test)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hidden preheader"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("track.example.test"), std::string::npos) << screen;

  pane.Keys({"C-n"});  // the first link is selected
  ASSERT_TRUE(pane.WaitForText("> full notes")) << pane.Capture();

  pane.Keys({"C-o"});
  ASSERT_TRUE(pane.WaitForText("message source")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Message-ID: <digest-1@example.test>")) << pane.Capture();
  screen = pane.Capture();
  EXPECT_NE(screen.find("X-Trap: [31mred"), std::string::npos) << screen;  // the escape itself is gone
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("message source") == std::string::npos; }))
      << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
