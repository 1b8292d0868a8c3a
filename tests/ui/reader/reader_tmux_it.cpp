// End to end against the loopback Dovecot: the reader shows a plain-text
// and an HTML message with their LINKS, selects a link, and the source view
// fetches the raw message from the server with its controls removed.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "base/base64.h"
#include "larkkit/image.h"
#include "pgpmail/fake_pgp.h"
#include "plugin/plugin_fixture.h"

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

// Appends the messages to a fresh account's INBOX and returns the shell
// command that runs the client over it; `env` goes before the binary.
std::string clientOver(lp::test::TempDir& dir, const char* name, const std::vector<std::string>& messages,
                       const std::string& env = "") {
  auto acct = lp::imap::test::FreshAccount(name);
  {
    lp::imap::Client c(acct);
    auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(30));
    EXPECT_OK(c.Connect(ctx));
    for (const auto& m : messages) EXPECT_OK(c.AppendWithFlags(ctx, "INBOX", m, {}, {}));
  }
  std::string extra = "LARKPOST_EXTRA_CA_FILE=" + lp::imap::test::Need("LP_TEST_CA_FILE");
  if (!env.empty()) extra += " " + env;
  std::string cmd = lp::test::ClientCommand(
      dir.path(), LARKPOST_BINARY,
      "[display]\nactionable_links = true\n\n" + lp::imap::test::LoopbackAccountToml(acct, "acct-it", "Loopback"),
      {extra, true});
  EXPECT_FALSE(cmd.empty());
  return cmd;
}

TEST(ReaderTmuxIT, ShowsHTMLMailWithLinksAndTheSource) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string cmd = clientOver(dir, "reader", {htmlMessage()});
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

// An HTML message with an image of its own (a data: URI) and a remote one.
std::string imageMessage() {
  std::vector<std::uint8_t> px(80 * 48 * 4, 0xC0);
  const std::string png = larkkit::EncodePNG(larkkit::RGBAImage(80, 48, std::move(px)));
  return "From: Gallery <gallery@example.test>\r\n"
         "To: reader@example.test\r\n"
         "Subject: Holiday pictures\r\n"
         "Date: Tue, 07 Mar 2023 09:05:33 +0000\r\n"
         "Message-ID: <pictures-1@example.test>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<html><body><p>Here are the pictures from the trip.</p>\r\n"
         "<img alt=\"Beach\" src=\"data:image/png;base64," + lp::Base64Encode(png) + "\">\r\n"
         "<p>And one more from the hotel.</p>\r\n"
         "<img alt=\"Hotel\" src=\"http://10.1.2.3/hotel.png\"></body></html>\r\n";
}

// An encrypted message shows the decrypt callout; D fetches it from the
// server, peels it through a script PGP plugin and shows the readable text
// with its verdict. The plugin, dropped into the folder, does nothing of it
// until the user accepted it in the plugin list.
TEST(ReaderTmuxIT, DecryptsAPGPMessageThroughItsPlugin) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  if (!lp::LookPath("python3")) GTEST_SKIP() << "python3 is not installed";
  lp::test::TempDir dir;
  const std::string cmd = clientOver(
      dir, "pgptmux", {lp::pgpmail::test::EncryptedMessage("Content-Type: text/plain\n\nthe plan is secret\n")});
  lp::test::WritePlugin(dir.path() + "/cfg/larkpost/plugins", "fakepgp",
                        lp::test::ManifestText("fakepgp", "[permissions]\nmessage_raw = true"),
                        lp::pgpmail::test::FakePGPPlugin());
  TmuxPane pane(cmd, 140, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("ann@example.org")) << pane.Capture();
  pane.Keys({"Tab"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("This message is PGP-encrypted. Accept its plugin (folder \"fakepgp\", id fakepgp)"))
      << pane.Capture();
  pane.Keys({"D"});
  ASSERT_TRUE(pane.WaitForText("The PGP plugin (folder \"fakepgp\", id fakepgp) is not accepted yet")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("the plan is secret"), std::string::npos);

  pane.Keys({":"});
  ASSERT_TRUE(pane.WaitForText("larkpost · command"));
  pane.Literal("experimental");
  ASSERT_TRUE(pane.WaitForText("▌  Plugins (experimental)"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("Not run until you accept what it asks for (raw message).")) << pane.Capture();
  pane.Keys({"g"});
  ASSERT_TRUE(pane.WaitForText("accepted what plugin fakepgp asks for")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("This message is PGP-encrypted. Press D to decrypt it.")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_EQ(screen.find("the plan is secret"), std::string::npos) << screen;

  pane.Keys({"D"});
  ASSERT_TRUE(pane.WaitForText("PGP (folder \"fakepgp\", id fakepgp): decrypted · not signed")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("the plan is secret")) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("PGP-encrypted") == std::string::npos; }))
      << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

// With the kitty protocol forced on, the reader draws the message's own
// image as placeholder cells, keeps the remote one blocked until i, and
// reports the refused fetch (a private address never passes the guard).
TEST(ReaderTmuxIT, DrawsInlineImagesAndAsksBeforeRemoteOnes) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string cmd = clientOver(dir, "images", {imageMessage()}, "LARKPOST_IMAGE_PROTOCOL=kitty");
  TmuxPane pane(cmd, 140, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Holiday pictures")) << pane.Capture();
  pane.Keys({"Tab"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("from the hotel")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("[image: Hotel · remote image blocked — press i to load]")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_EQ(screen.find("[image: Beach]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\U0010EEEE"), std::string::npos) << screen;

  pane.Keys({"i"});
  ASSERT_TRUE(pane.WaitForText("1 remote image(s) could not be loaded")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("[image: Hotel · remote image blocked — press i to load]")) << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
