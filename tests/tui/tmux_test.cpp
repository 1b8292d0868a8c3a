// End to end: the demo program runs in a tmux pane; keys go in with
// send-keys, the screen comes out with capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;

using lp::test::TmuxPane;

// The demo, then the terminal settings it left behind written to a file.
std::string DemoThenStty(const std::string& stty) {
  return "sh -c '" + std::string(TUI_DEMO_PATH) + "; echo exit=$?; stty -a > " + stty + "; echo recorded; sleep 30'";
}

bool SttyRestored(const std::string& path) {
  auto text = lp::ReadFile(path);
  if (!text) return false;
  // Canonical mode, echo and signals are back on.
  return text->find("-icanon") == std::string::npos && text->find(" icanon") != std::string::npos &&
         text->find("-isig") == std::string::npos && text->find("-echo ") == std::string::npos &&
         text->find("-ixon") == std::string::npos;
}

std::vector<std::string> SplitRows(const std::string& screen) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < screen.size()) {
    size_t nl = screen.find('\n', start);
    if (nl == std::string::npos) nl = screen.size();
    rows.push_back(screen.substr(start, nl - start));
    start = nl + 1;
  }
  return rows;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  lp::test::TempDir dir_;
};

TEST_F(TmuxTest, KeysMouseResizeAndCleanExit) {
  std::string stty = dir_.Join("stty");
  TmuxPane pane(DemoThenStty(stty));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("size 80x24"));
  pane.Literal("héllo");
  ASSERT_TRUE(pane.WaitForText("> héllo"));
  pane.Keys({"C-a", "x"});
  ASSERT_TRUE(pane.WaitForText("> xhéllo"));
  // Keys the terminal driver would otherwise eat arrive as keys.
  for (const char* k : {"C-s", "C-q", "C-z", "C-v", "C-o"}) {
    pane.Keys({k});
    std::string name = std::string("key [ctrl+") + k[2] + "]";
    ASSERT_TRUE(pane.WaitForText(name)) << k;
  }
  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("focus: viewport"));
  pane.Keys({"j", "j", "j"});
  ASSERT_TRUE(pane.WaitForText("offset 3"));
  pane.Keys({"BTab"});
  ASSERT_TRUE(pane.WaitForText("key [shift+tab]"));
  pane.Keys({"M-f"});
  ASSERT_TRUE(pane.WaitForText("key [alt+f]"));
  pane.Keys({"F7"});
  ASSERT_TRUE(pane.WaitForText("key [f7]"));
  // A mouse click and the wheel, as SGR reports.
  pane.Literal("\x1b[<0;5;3M");
  ASSERT_TRUE(pane.WaitForText("mouse [left press at 4,2]"));
  pane.Literal("\x1b[<64;5;10M");
  ASSERT_TRUE(pane.WaitForText("offset 0"));
  pane.Tmux({"resize-window", "-t", "0", "-x", "100", "-y", "30"});
  ASSERT_TRUE(pane.WaitForText("size 100x30"));
  // Only one screen of the alternate buffer, no scrolled-in garbage.
  std::string screen = pane.Capture();
  EXPECT_TRUE(screen.starts_with("tui demo")) << screen;
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("recorded"));
  std::string after = pane.Capture();
  EXPECT_NE(after.find("exit=0"), std::string::npos) << after;
  EXPECT_NE(after.find("tui_demo: bye"), std::string::npos) << after;
  EXPECT_EQ(after.find("tui demo"), std::string::npos) << "the alternate screen was left";
  EXPECT_TRUE(SttyRestored(stty));
}

TEST_F(TmuxTest, TerminalRestoredAfterCrashAndError) {
  for (const char* key : {"!", "x"}) {
    std::string stty = dir_.Join(std::string("stty") + (key[0] == '!' ? "-crash" : "-error"));
    TmuxPane pane(DemoThenStty(stty));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForText("size 80x24"));
    pane.Keys({"Tab"});
    ASSERT_TRUE(pane.WaitForText("focus: viewport"));
    pane.Keys({key});
    ASSERT_TRUE(pane.WaitForText("recorded"));
    std::string after = pane.Capture();
    EXPECT_EQ(after.find("tui demo"), std::string::npos) << key << ": the alternate screen was left";
    if (key[0] == '!') {
      EXPECT_NE(after.find("exit=134"), std::string::npos) << after;  // SIGABRT, re-raised
    } else {
      EXPECT_NE(after.find("tui_demo: tui: demo failure"), std::string::npos) << after;
      EXPECT_NE(after.find("exit=1"), std::string::npos) << after;
    }
    std::string mode;
    pane.Tmux({"display", "-p", "-t", "0", "#{alternate_on} #{mouse_any_flag} #{cursor_flag}"}, &mode);
    EXPECT_EQ(mode, "0 0 1\n") << key;
    EXPECT_TRUE(SttyRestored(stty)) << key;
  }
}

// A small screen with wide text, emoji the terminal draws wider or
// narrower than measured, and a modal with a shadow: rows stay aligned and
// the screen never scrolls.
TEST_F(TmuxTest, WideTextEmojiAndModalAtSixtyByTen) {
  TmuxPane pane(std::string(TUI_DEMO_PATH), 60, 10);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("size 60x10"));
  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitForText("focus: viewport"));
  std::string plain = pane.Capture();
  // tmux draws the skin-tone emoji in four cells; the row goes on at the measured column.
  EXPECT_NE(plain.find("line 001 日本語 😀 👍 text"), std::string::npos) << plain;
  pane.Keys({"o"});
  ASSERT_TRUE(pane.WaitForText("Modal box"));
  std::string screen = pane.Capture();
  auto rows = SplitRows(screen);
  ASSERT_EQ(rows.size(), 10u) << screen;
  EXPECT_TRUE(rows[0].starts_with("tui demo")) << screen;  // nothing scrolled
  int framed = 0;
  for (const auto& r : rows)
    if (r.find("│") != std::string::npos) ++framed;
  EXPECT_GE(framed, 4) << screen;
  EXPECT_NE(screen.find("日本語 wide text"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╰"), std::string::npos) << screen;
  pane.Keys({"q"});
}

}  // namespace