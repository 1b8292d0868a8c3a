// End to end: the client's theme picker in a tmux pane.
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
  // The client over a throw-away configuration with the theme.
  std::string Command(const std::string& theme) {
    return lp::test::ClientCommand(dir_.path(), LARKPOST_BINARY,
                                   "theme = \"" + theme + "\"\n\n[updates]\ncheck_on_startup = false\n");
  }
  // The theme line of the configuration file as the client wrote it.
  std::string Saved() {
    auto text = lp::ReadFile(dir_.Join("cfg/larkpost/config.toml"));
    if (!text) return "";
    const size_t at = text->find("\ntheme = ") == std::string::npos ? text->find("theme = ") : text->find("\ntheme = ") + 1;
    if (at == std::string::npos) return "";
    return text->substr(at, text->find('\n', at) - at);
  }
  // Past the account manager that opens without accounts.
  static void ToMainScreen(TmuxPane& pane) {
    ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one."));
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }));
  }
  lp::test::TempDir dir_;
};

TEST_F(ThemePickerTmux, PreviewConfirmAndCancel) {
  TmuxPane pane(Command("catppuccin-mocha"), 100, 30);
  ASSERT_TRUE(pane.ok());
  ToMainScreen(pane);
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("larkpost · theme"));
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("Catppuccin"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Mocha ●"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/ to search"), std::string::npos) << screen;
  auto closed = [](const std::string& s) { return s.find("larkpost · theme") == std::string::npos; };

  // Two moves down and a cancel: nothing is written.
  pane.Keys({"j"});
  pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitForText("▌   Frappé"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor(closed));
  EXPECT_EQ(Saved(), "theme = \"catppuccin-mocha\"");

  // Move and confirm: written, and the picker opens on it next time.
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("larkpost · theme"));
  pane.Keys({"j"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor([&](const std::string& s) {
    return closed(s) && Saved() == "theme = \"catppuccin-macchiato\"";
  })) << Saved();
  pane.Keys({"T"});
  ASSERT_TRUE(pane.WaitForText("Macchiato ●"));

  // Search: "/" then letters edit the filter; enter ends it, enter confirms.
  pane.Keys({"/"});
  pane.Literal("gruvbox light");
  ASSERT_TRUE(pane.WaitForText("/ gruvbox light▏"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("/ gruvbox light "));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor([&](const std::string& s) { return closed(s) && Saved() == "theme = \"gruvbox-light\""; }))
      << Saved();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

TEST_F(ThemePickerTmux, TinyTerminalDrawsWithoutFailing) {
  TmuxPane pane(Command("vt52"), 80, 24);
  ASSERT_TRUE(pane.ok());
  ToMainScreen(pane);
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
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("larkpost · theme") == std::string::npos; }));
  EXPECT_EQ(Saved(), "theme = \"vt52\"");
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
