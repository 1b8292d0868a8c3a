// End to end: `larkpost --prototype-forms` in a tmux pane.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

// Gives each test its own directory tree with a configuration in it, so the program runs apart
// from the user's files.
class PrototypeFormsTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without tmux reports a
    // skip, not a failure.
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(lp::EnsureDir(dir_.Join("cfg/larkpost"), 0700).has_value());
    // The directory is made first because the file is written into it. This theme is the reason
    // the frame is looked for as "+----".
    ASSERT_TRUE(lp::WriteFileAtomic(dir_.Join("cfg/larkpost/config.toml"), "theme = \"vt52\"\n", 0600).has_value());
  }
  std::string Command() {
    // The single quotes leave $? to the inner shell, which reads it after the program ends. The
    // sleep keeps the pane alive long enough for the exit code to be read.
    return "sh -c 'XDG_CONFIG_HOME=" + dir_.Join("cfg") + " XDG_DATA_HOME=" + dir_.Join("data") +
           " XDG_STATE_HOME=" + dir_.Join("state") + " LARKPOST_DISABLE_KEYRING=1 " + LARKPOST_BINARY +
           " --prototype-forms; echo exit=$?; sleep 30'";
  }
  lp::test::TempDir dir_;
};

TEST_F(PrototypeFormsTmux, ShowsTheThreeScreensAndQuits) {
  TmuxPane pane(Command(), 100, 30);
  ASSERT_TRUE(pane.ok());
  // The program draws on its own time, so the test waits for a known text before it captures the
  // screen.
  ASSERT_TRUE(pane.WaitForText("FORM LAB"));
  std::string screen = pane.Capture();
  // The plain theme draws the frame in ASCII; the page is centred at column 3.
  EXPECT_NE(screen.find("   +----"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SETTINGS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[x] Reading density  Compact"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ENTER  SAVE"), std::string::npos) << screen;

  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitForText("MANAGE ACCOUNT"));
  EXPECT_NE(pane.Capture().find("imap.example.com:993  TLS on"), std::string::npos);
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitForText("Friday launch notes"));
  EXPECT_NE(pane.Capture().find("ENTER  SEND"), std::string::npos);

  // A narrow window shows the left part of the page; keys still work.
  ASSERT_TRUE(pane.Tmux({"resize-window", "-x", "30", "-y", "20"}));
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("| FORM LAB") != std::string::npos; }));
  // The marker on the first section shows that the key was handled at the new size.
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitForText("> Display"));

  pane.Keys({"Q"});
  // The shell prints this only after the program has ended, so it shows both that Q quits and that
  // the exit code is zero.
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

TEST_F(PrototypeFormsTmux, EscQuits) {
  TmuxPane pane(Command(), 80, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("FORM LAB"));
  // Here tmux's name for the key is sent, so the program gets a real escape from a terminal.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace
