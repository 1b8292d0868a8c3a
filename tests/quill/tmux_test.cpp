// End to end: the example editor runs in a tmux pane; keys and mouse
// reports go in with send-keys, the screen comes out with capture-pane.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

// The shell prints the editor's exit status into the pane, and the sleep keeps the pane open long
// enough to capture it. The command sits in single quotes, so args must not contain one.
std::string Demo(const std::string& args) {
  return "sh -c '" + std::string(QUILL_DEMO_PATH) + " " + args + "; echo exit=$?; sleep 30'";
}

class QuillTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  lp::test::TempDir dir_;
};

TEST_F(QuillTmux, EditFindUndoAndMouse) {
  std::string file = dir_.Join("draft.txt");
  ASSERT_TRUE(lp::WriteFileAtomic(file, "first line\nsecond line\nthird line\n").has_value());
  TmuxPane pane(Demo("--word-wrap " + file), 60, 12);
  ASSERT_TRUE(pane.ok());
  // The three lines take 11 + 12 + 11 = 34 bytes, and the cursor starts at the end of the text.
  ASSERT_TRUE(pane.WaitForText("EDIT · 34 bytes · cursor 34"));
  pane.Literal("Done é");
  ASSERT_TRUE(pane.WaitForText("Done é"));
  // Six characters were typed, so 34 + 6 = 40: é moves the cursor by one although it takes more
  // than one byte.
  ASSERT_TRUE(pane.WaitForText("cursor 40"));
  pane.Keys({"C-f"});
  pane.Literal("line");
  ASSERT_TRUE(pane.WaitForText("1 of 3"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("2 of 3"));
  pane.Keys({"Escape"});
  // The second line starts at 11 and "line" is 7 characters into it, which gives 18. Closing the
  // bar leaves the cursor at the match.
  ASSERT_TRUE(pane.WaitForText("cursor 18"));
  // A click on the third text row (screen row 4), column 2.
  pane.Literal("\x1b[<0;3;4M\x1b[<0;3;4m");
  // The third line starts at 11 + 12 = 23, and column 2 makes 25. Mouse reports count from 1,
  // hence the 3 in the report.
  ASSERT_TRUE(pane.WaitForText("cursor 25"));
  pane.Keys({"C-z", "C-z", "C-z"});  // the accent, the space, the word
  ASSERT_TRUE(pane.WaitForText("EDIT · 34 bytes"));
  pane.Keys({"C-q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_TRUE(pane.WaitForText("left without accepting"));
}

TEST_F(QuillTmux, VimModeAcceptsWithWq) {
  std::string file = dir_.Join("note.txt");
  ASSERT_TRUE(lp::WriteFileAtomic(file, "alpha beta\n").has_value());
  TmuxPane pane(Demo("--vim " + file), 60, 12);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("NORMAL"));
  // Go to the top, delete "alpha ", then append at the line's end.
  pane.Literal("ggdwA");
  ASSERT_TRUE(pane.WaitForText("INSERT"));
  pane.Literal(" gamma");
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("NORMAL"));
  pane.Literal(":wq");
  ASSERT_TRUE(pane.WaitForText(":wq"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  std::string screen = pane.Capture();
  // "beta gamma" and its line feed make 11.
  EXPECT_NE(screen.find("accepted 11 characters"), std::string::npos) << screen;
  EXPECT_NE(screen.find("beta gamma"), std::string::npos) << screen;
}

}  // namespace
