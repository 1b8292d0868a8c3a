// End to end: larkpost with no arguments opens the full-screen client in a
// tmux pane over a throw-away configuration and an empty store.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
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

}  // namespace
