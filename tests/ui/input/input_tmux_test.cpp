// End to end: real keys and SGR mouse reports sent to larkpost in a tmux
// pane reach the key routing, the palette and the mouse handlers.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

class InputTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    command_ = lp::test::ClientCommand(dir_.path(), LARKPOST_BINARY, "[updates]\ncheck_on_startup = false\n[display]\nmouse_support = true\n");
    ASSERT_FALSE(command_.empty());
  }
  std::string Command() const { return command_; }
  lp::test::TempDir dir_;
  std::string command_;
};

TEST_F(InputTmux, KeysMouseAndPaletteReachTheirHandlers) {
  TmuxPane pane(Command(), 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("? help"));
  // Without accounts the account manager opens first; esc closes it.
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one."));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }));

  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("> ≣ Messages"));
  pane.Literal("\x1b[<0;3;5M\x1b[<0;3;5m");  // left press and release in the accounts pane
  ASSERT_TRUE(pane.WaitForText("> ◉ Accounts"));

  // The palette filter takes every letter; enter runs the one match.
  pane.Keys({":"});
  pane.Literal("filters");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("No filters yet. Press n to create one"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No filters yet.") == std::string::npos; }));

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

// One account on a port where nothing listens: the main screen and compose
// without a server.
TEST(ClientScreenTmux, ComposeTakesTheMouseResizeKeepsOverlaysWholeAndTheTitleStaysClean) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  lp::test::ClientOptions opts;
  opts.ExtraEnv = "HOME=" + dir.path();
  const std::string command = lp::test::ClientCommand(
      dir.path(), LARKPOST_BINARY,
      "[display]\nmouse_support = true\n\n[[account]]\nid = \"acct-1\"\nname = \"Home\"\nprovider = \"Custom\"\n"
      "auth_method = \"password\"\nimap_host = \"127.0.0.1\"\nimap_port = 1\nuser = \"me@example.test\"\n"
      "password = \"x\"\n",
      opts);
  ASSERT_FALSE(command.empty());
  TmuxPane pane(command, 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("? help")) << pane.Capture();

  // The start-up probe left nothing in the pane's title.
  std::string title;
  ASSERT_TRUE(pane.Tmux({"display-message", "-p", "#{pane_title}"}, &title));
  EXPECT_EQ(title.find("Gi="), std::string::npos) << title;

  // The help opened at 100x30 and the terminal made 80x24: its hints and
  // bottom border are on screen.
  pane.Keys({"?"});
  ASSERT_TRUE(pane.WaitForText("esc/?/q close")) << pane.Capture();
  ASSERT_TRUE(pane.Tmux({"resize-window", "-x", "80", "-y", "24"}));
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    const size_t at = s.find("esc/?/q close");
    return at != std::string::npos && s.find("╰", at) != std::string::npos && s.find("\n", at) != std::string::npos;
  })) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("esc/?/q close") == std::string::npos; }));

  // A click in compose's body, then typing: the text lands in the body.
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForText("Subject")) << pane.Capture();
  std::vector<std::string> rows;
  {
    const std::string screen = pane.Capture();
    for (size_t at = 0; at <= screen.size();) {
      size_t nl = screen.find('\n', at);
      rows.push_back(screen.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  int subject = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (subject < 0 && rows[i].find("Subject") != std::string::npos) subject = static_cast<int>(i);
  ASSERT_GE(subject, 0);
  const int col = static_cast<int>(rows[static_cast<size_t>(subject)].find("Subject"));
  // Three rows under the subject row is inside the body; SGR reports count from 1.
  const std::string at = std::to_string(col + 3) + ";" + std::to_string(subject + 4);
  pane.Literal("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
  pane.Literal("zqx");
  ASSERT_TRUE(pane.WaitForText("zqx")) << pane.Capture();
  const std::string screen = pane.Capture();
  const size_t typed = screen.find("zqx");
  const size_t subjectAt = screen.find("Subject");
  EXPECT_GT(typed, subjectAt) << "typed into To instead of the body:\n" << screen;

  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"d"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("Subject") == std::string::npos; }));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
