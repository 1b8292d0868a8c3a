// End to end: the settings screen in the built client under tmux opens
// with S, moves between sections and rows, toggles an option and saves it
// into config.toml with ctrl+s.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

TEST(SettingsTmux, ToggleAndSaveWritesTheConfiguration) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, "");
  ASSERT_FALSE(command.empty());
  const std::string configFile = dir.path() + "/cfg/larkpost/config.toml";
  auto before = lp::ReadFile(configFile);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->find("cli_skip_review = true"), std::string::npos);

  TmuxPane pane(command, 110, 40);
  ASSERT_TRUE(pane.ok());
  // Without accounts the account manager opens first; esc closes it.
  ASSERT_TRUE(pane.WaitForText("No accounts. Press a to add one."));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("No accounts. Press a") == std::string::npos; }));

  pane.Keys({"S"});
  ASSERT_TRUE(pane.WaitForText("▌ DISPLAY"));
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
  ASSERT_TRUE(after);
  EXPECT_NE(after->find("cli_skip_review = true"), std::string::npos) << *after;

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
