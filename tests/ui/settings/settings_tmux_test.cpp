// End to end: the settings screen in the built client under tmux opens
// with S, moves between sections and rows, toggles an option and saves it
// into config.toml with ctrl+s; the built-in release notes show, the
// SUPPORT and ABOUT pages animate and the About heart starts its reveal.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "support/status.h"

namespace {

using lp::test::TmuxPane;

// Without accounts the account manager opens first; esc closes it, then S
// opens the settings screen.
bool openSettings(TmuxPane& pane) {
  if (!pane.ok() || !pane.WaitForText("No accounts. Press a to add one.")) return false;
  pane.Keys({"Escape"});
  if (!pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }))
    return false;
  pane.Keys({"S"});
  return pane.WaitForText("▌ DISPLAY");
}

TEST(SettingsTmux, ToggleAndSaveWritesTheConfiguration) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, "");
  ASSERT_FALSE(command.empty());
  const std::string configFile = dir.path() + "/cfg/larkpost/config.toml";
  auto before = lp::ReadFile(configFile);
  ASSERT_OK(before);
  ASSERT_EQ(before->find("cli_skip_review = true"), std::string::npos);

  TmuxPane pane(command, 110, 40);
  ASSERT_TRUE(openSettings(pane));
  ASSERT_TRUE(pane.WaitForText("↑↓ section"));
  pane.Keys({"Down", "Down"});
  ASSERT_TRUE(pane.WaitForText("▌ CLI"));
  ASSERT_TRUE(pane.WaitForText("Interactive CLI"));
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitForText("▌ ← Back to sections"));
  pane.Keys({"Down", "Down"});
  ASSERT_TRUE(pane.WaitForText("▌ Skip review step"));
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    const auto row = s.find("▌ Skip review step");
    return row != std::string::npos && s.find("● on", row) < s.find('\n', row);
  }));
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("Interactive CLI") == std::string::npos; }));

  auto after = lp::ReadFile(configFile);
  ASSERT_OK(after);
  EXPECT_NE(after->find("cli_skip_review = true"), std::string::npos) << *after;

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

// Two captures of a moving page.
bool screensDiffer(const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; }

TEST(SettingsTmux, SupportAndAboutPagesAnimate) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, "");
  ASSERT_FALSE(command.empty());
  TmuxPane pane(command, 120, 44);
  ASSERT_TRUE(openSettings(pane));
  // The release notes built into the executable.
  for (int i = 0; i < 4; ++i) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitForText("▌ CHANGELOG"));
  ASSERT_TRUE(pane.WaitForText("Unreleased"));
  ASSERT_TRUE(pane.WaitForText("• Start-up and configuration."));
  for (int i = 0; i < 4; ++i) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitForText("▌ SUPPORT"));
  ASSERT_TRUE(pane.WaitForText("☕ GitHub Sponsors"));
  ASSERT_TRUE(pane.WaitForText("Buy me a coffee"));
  ASSERT_TRUE(pane.WaitForText("Thank you for supporting Larkpost"));
  // The runner moves along the strip at the bottom: the screen keeps changing.
  const std::string before = pane.Capture();
  ASSERT_TRUE(pane.WaitFor([&](const std::string& s) { return screensDiffer(before, s); }));
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitForText("copy link"));  // the page's own key hints

  pane.Keys({"Left"});
  ASSERT_TRUE(pane.WaitForText("↑↓ section"));
  pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitForText("▌ ABOUT"));
  ASSERT_TRUE(pane.WaitForText("your mail, your rules"));
  ASSERT_TRUE(pane.WaitForText("local archive reading kit"));
  ASSERT_TRUE(pane.WaitForText("Repository"));
  pane.Keys({"Right", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("✦ ♥ ✦"));
  ASSERT_TRUE(pane.WaitForText("LOVE IS LOVE"));
  ASSERT_TRUE(pane.WaitForText("your mail, your rules")) << "the reveal ends";

  pane.Keys({"Left"});
  ASSERT_TRUE(pane.WaitForText("↑↓ section"));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("▌ ABOUT") == std::string::npos; }));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
