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

}  // namespace
