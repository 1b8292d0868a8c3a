// End to end: the dashboard example under tmux, in true colour and in 16
// colours: the panes, the modal, the layout modes and a clean exit.
#include <gtest/gtest.h>

#include "base/process.h"
#include "support/tmux_pane.h"

#ifdef LARKKIT_DASHBOARD_PATH

namespace {

using lp::test::TmuxPane;

// The wrapping shell outlives the dashboard: it prints the exit status and then sleeps, so the
// pane still exists when the tests look for "exit=0". The path and the colours sit inside single
// quotes, so neither may contain one.
std::string dashboard(const std::string& colors) {
  return "sh -c '" + std::string(LARKKIT_DASHBOARD_PATH) + " --colors=" + colors + "; echo exit=$?; sleep 30'";
}

std::string styledCapture(TmuxPane& pane) {
  std::string out;
  // -p prints the pane to standard output, and -e keeps the colour sequences that the callers
  // search for.
  pane.Tmux({"capture-pane", "-p", "-e"}, &out);
  return out;
}

class DashboardTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(DashboardTmux, TrueColourDashboardWithModalAndLayouts) {
  TmuxPane pane(dashboard("truecolor"), 120, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("larkkit dashboard"));
  const std::string screen = pane.Capture();
  for (const char* part : {"> Today", "Agenda & news", "Machine", "Wed Oct 28", "TODAY", "sshd", "today"})
    EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
  EXPECT_NE(styledCapture(pane).find("38;2;"), std::string::npos);

  pane.Keys({"m"});
  ASSERT_TRUE(pane.WaitForText("Sync finished"));
  EXPECT_NE(pane.Capture().find("3 new messages in Inbox."), std::string::npos);
  // The second "m" closes the modal. Its title has to be gone before Tab is sent.
  pane.Keys({"m"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("Sync finished") == std::string::npos; }));

  // Tab moves to the three-column layout: the three titles share the top row.
  pane.Keys({"Tab"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    // The inner find stops at the first newline and the outer one at the second, so top holds the
    // first two screen lines, or the whole text if it has fewer newlines.
    const std::string top = s.substr(0, s.find('\n', s.find('\n') + 1));
    return top.find("Today") != std::string::npos && top.find("Agenda") != std::string::npos &&
           top.find("Machine") != std::string::npos;
  })) << pane.Capture();
  // A resize keeps the screen whole.
  pane.Tmux({"resize-window", "-x", "60", "-y", "20"});
  // The shortened text still matches if the 60-column title is cut after "dash".
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("larkkit dash") != std::string::npos; }))
      << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("larkkit_dashboard: bye"), std::string::npos);
}

TEST_F(DashboardTmux, SixteenColours) {
  TmuxPane pane(dashboard("16"), 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("larkkit dashboard"));
  pane.Keys({"m"});
  ASSERT_TRUE(pane.WaitForText("Sync finished"));
  // Captured with the modal open, so its styles are checked too.
  const std::string styled = styledCapture(pane);
  // No 24-bit foreground, 24-bit background or 256-colour foreground may appear; the last check
  // shows that the capture holds escapes at all.
  EXPECT_EQ(styled.find("38;2;"), std::string::npos);
  EXPECT_EQ(styled.find("48;2;"), std::string::npos);
  EXPECT_EQ(styled.find("38;5;"), std::string::npos);
  EXPECT_NE(styled.find("\x1b["), std::string::npos);
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

}  // namespace

#endif
