// End to end: the theme picker overlay in a tmux pane.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

class ThemePickerTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  // The demo with a private desktop state, then its exit status.
  std::string Command(const std::string& theme) {
    return "sh -c 'XDG_STATE_HOME=" + dir_.Join("state") + " " + UI_THEME_PICKER_DEMO + " --theme " + theme +
           " --save " + dir_.Join("saved") + "; echo exit=$?; sleep 30'";
  }
  std::string Saved() {
    auto text = lp::ReadFile(dir_.Join("saved"));
    return text ? *text : "";
  }
  lp::test::TempDir dir_;
};

TEST_F(ThemePickerTmux, PreviewConfirmAndCancel) {
  TmuxPane pane(Command("catppuccin-mocha"), 80, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("shown: catppuccin-mocha  confirmed: catppuccin-mocha"));
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("larkpost · theme"));
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("Catppuccin"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Mocha ●"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/ to search"), std::string::npos) << screen;

  // Two moves down and a cancel: the confirmed theme is shown again.
  pane.Keys({"j"});
  pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitForText("▌   Frappé"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("shown: catppuccin-mocha  confirmed: catppuccin-mocha"));
  EXPECT_EQ(Saved(), "");

  // Move and confirm: shown, confirmed and saved.
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("larkpost · theme"));
  pane.Keys({"j"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("shown: catppuccin-macchiato  confirmed: catppuccin-macchiato"));
  ASSERT_TRUE(pane.WaitForText("saved theme catppuccin-macchiato"));
  EXPECT_EQ(Saved(), "catppuccin-macchiato\n");

  // Search: "/" then letters edit the filter; enter ends it, enter confirms.
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("larkpost · theme"));
  pane.Keys({"/"});
  pane.Literal("gruvbox light");
  ASSERT_TRUE(pane.WaitForText("/ gruvbox light▏"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("/ gruvbox light "));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("saved theme gruvbox-light"));
  EXPECT_EQ(Saved(), "gruvbox-light\n");

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

TEST_F(ThemePickerTmux, TinyTerminalDrawsWithoutFailing) {
  TmuxPane pane(Command("vt52"), 80, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("shown: vt52"));
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("+- larkpost - theme"));
  pane.Tmux({"resize-window", "-t", "0", "-x", "1", "-y", "1"});
  pane.Keys({"j"});
  pane.Tmux({"resize-window", "-t", "0", "-x", "80", "-y", "24"});
  // The move landed on the desktop theme, which (with no desktop palette)
  // previews the default theme: Unicode frame, no swatch on its row.
  ASSERT_TRUE(pane.WaitForText("╭─ larkpost · theme"));
  EXPECT_NE(pane.Capture().find("▌  match-omarchy    "), std::string::npos) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("shown: vt52"));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
