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
    ASSERT_TRUE(lp::EnsureDir(dir_.Join("cfg/larkpost"), 0700).has_value());
    ASSERT_TRUE(lp::WriteFileAtomic(dir_.Join("cfg/larkpost/config.toml"),
                                    "[updates]\ncheck_on_startup = false\n[display]\nmouse_support = true\n", 0600)
                    .has_value());
  }
  std::string Command() {
    return "sh -c 'XDG_CONFIG_HOME=" + dir_.Join("cfg") + " XDG_DATA_HOME=" + dir_.Join("data") +
           " XDG_STATE_HOME=" + dir_.Join("state") + " LARKPOST_DISABLE_KEYRING=1 " + LARKPOST_BINARY +
           "; echo exit=$?; sleep 30'";
  }
  lp::test::TempDir dir_;
};

TEST_F(InputTmux, KeysMouseAndPaletteReachTheirHandlers) {
  TmuxPane pane(Command(), 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("? help"));

  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("> Messages"));
  pane.Literal("\x1b[<0;3;5M\x1b[<0;3;5m");  // left press and release in the accounts pane
  ASSERT_TRUE(pane.WaitForText("> Accounts"));

  // The palette filter takes every letter; enter runs the one match.
  pane.Keys({":"});
  pane.Literal("support");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("settings is not available in this build"));

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
