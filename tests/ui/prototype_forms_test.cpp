/*
 * Tests the static form pages by sending keys and window sizes to the model and reading the page
 * it draws. Digits choose among three screens, and the quitting keys are recognised by the command
 * Update returns. The drawing tests set a size first, then strip the styling to compare frame,
 * padding and labels. The row builders are also called directly, to check widths too narrow for
 * their usual layout.
 */
#include <gtest/gtest.h>

#include "chrome_fixture.h"
#include "tui/runtime/key.h"
#include "tui/style/text.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/prototype_forms.h"

namespace lp::ui {
namespace {

using testing::lineWidths;
using testing::visibleLines;

// The test framework builds a new fixture for each test, so a size or screen chosen in one does
// not reach the next.
class PrototypeForms : public ::testing::Test {
 protected:
  // The colour profile is shared by the whole process, so it is set before each test rather than
  // left to whichever ran earlier.
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  PrototypeFormsModel model = newPrototypeFormsModel(config::Config{});
  ManagerChrome chrome = testing::fixtureChrome();

  void resize(int w, int h) { (void)model.Update(tui::Msg(tui::WindowSizeMsg{w, h})); }
  // True means that Update returned a command. Switching screens returns none, so here a command
  // is the sign of quitting.
  bool press(std::string_view k) { return static_cast<bool>(model.Update(tui::Msg(tui::KeyFromName(k)))); }
};

TEST_F(PrototypeForms, KeysSwitchScreensAndQuit) {
  // These are the sizes the model starts with, before any window size arrives.
  EXPECT_EQ(model.width, 96);
  EXPECT_EQ(model.height, 28);
  EXPECT_FALSE(press("2"));
  // Keys count from one and screens from zero, so "2" gives screen 1.
  EXPECT_EQ(model.screen, 1);
  EXPECT_FALSE(press("3"));
  EXPECT_EQ(model.screen, 2);
  for (const char* k : {"4", "0", "x", "enter"}) EXPECT_FALSE(press(k)) << k;
  EXPECT_EQ(model.screen, 2);
  EXPECT_FALSE(press("1"));
  EXPECT_EQ(model.screen, 0);
  for (const char* k : {"q", "Q", "esc", "ctrl+c"}) EXPECT_TRUE(press(k)) << k;
  // Either dimension being zero gives an empty page, so both are tried separately.
  resize(0, 10);
  EXPECT_EQ(model.View(), "");
  resize(10, 0);
  EXPECT_EQ(model.View(), "");
}

TEST_F(PrototypeForms, PageIsFramedAndCentred) {
  resize(100, 30);
  std::string view = model.View();
  auto lines = visibleLines(view);
  ASSERT_EQ(lines.size(), 30u);
  // Blank margins are drawn as well: all 30 rows are exactly 100 cells wide.
  EXPECT_EQ(lineWidths(view), (std::vector<int>(30, 100)));
  // 92 wide and 28 high inside the frame: the box is 94 by 30 from column 3.
  EXPECT_EQ(lines[0], "   ┌" + [] { std::string s; for (int i = 0; i < 92; ++i) s += "─"; return s; }() + "┐   ");
  EXPECT_TRUE(lines[29].starts_with("   └─"));
  EXPECT_TRUE(lines[1].starts_with("   │ FORM LAB")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("SETTINGS │   ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("   │ static terminal prototypes"));
  std::string all = tui::Strip(view);
  for (const char* s : {"Sections", "> Display", "[x] Reading density  Compact", "[x] Actionable links  On",
                        "Browser command", "xdg-open", "Reading width  ", ">", "OK  Saved locally - No restart required",
                        "F1  SAVE", "F3  PREVIEW", "ENTER  SAVE", "1  SETTINGS", "3  COMPOSE", "Q  QUIT", "ESC  CANCEL"})
    EXPECT_NE(all.find(s), std::string::npos) << s;
  // The single main action stands at the right edge of the page.
  bool found = false;
  for (const auto& l : lines)
    if (l.find("ENTER") != std::string::npos) {
      // The action ends directly at the frame, without the blank that the title row has there.
      EXPECT_TRUE(l.ends_with(" ENTER  SAVE│   ")) << l;
      found = true;
    }
  // Without this flag the loop would also pass if no row held the action.
  EXPECT_TRUE(found);

  press("2");
  all = tui::Strip(model.View());
  for (const char* s : {"MANAGE ACCOUNT", "Connection first.", "imap.example.com:993  TLS on",
                        "smtp.example.com:587  STARTTLS on", "OK  Connected - 10 mailboxes discovered", "HR",
                        "5 mailboxes discovered", "ENTER  TEST"})
    EXPECT_NE(all.find(s), std::string::npos) << s;
  press("3");
  all = tui::Strip(model.View());
  for (const char* s : {"COMPOSE", "Friday launch notes", "Hey team,", "F2  SAVE DRAFT", "ENTER  SEND"})
    EXPECT_NE(all.find(s), std::string::npos) << s;
}

TEST_F(PrototypeForms, NarrowScreenShowsTheLeftOfAWiderPage) {
  resize(30, 20);
  auto lines = visibleLines(model.View());
  ASSERT_EQ(lines.size(), 20u);
  // The wider page is cut at the right so that each row still fits the 30 columns.
  EXPECT_EQ(lineWidths(model.View()), (std::vector<int>(20, 30)));
  EXPECT_TRUE(lines[1].starts_with("│ FORM LAB")) << lines[1];  // the 38-cell box at column 0, cut
}

TEST_F(PrototypeForms, RowBuilders) {
  struct Case {
    int width;
    const char* bar;
  } sliders[] = {{22, "  ===>--  "}, {21, "  ==>--  "}, {20, "  ==>-  "}, {10, "==>-"}};  // n = 6, 5, 4, raised to 4
  for (const auto& c : sliders) {
    // The bar has width - 16 cells: 22 gives 6, while 10 would give -6 and is raised to 4. Half of
    // them, rounded down, are "=", then come ">" and the rest as "-": 6 gives 3, 1 and 2.
    std::string s = tui::Strip(model.prototypeSliderRow(c.width, "ab", "cdefgh", chrome));
    EXPECT_NE(s.find(c.bar), std::string::npos) << s;
  }
  // The box follows the value's text, not the false flag passed after it. "ON" is ticked like "On"
  // on the page, and "Off" is not.
  EXPECT_NE(tui::Strip(model.prototypeToggleRow(30, "Mode", "ON", false, chrome)).find("[x]"), std::string::npos);
  EXPECT_NE(tui::Strip(model.prototypeToggleRow(30, "Mode", "Off", false, chrome)).find("[ ]"), std::string::npos);

  std::string rail = renderManagerActions(40, {"q", "quit", "esc", "cancel"}, chrome);
  auto lines = visibleLines(rail);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], [] { std::string s; for (int i = 0; i < 40; ++i) s += "─"; return s; }());
  EXPECT_TRUE(lines[1].starts_with("Q QUIT ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" ESC CANCEL")) << lines[1];
  // The first action stands at the left and the last at the right, with the gap between them
  // filled up to the full width.
  EXPECT_EQ(tui::Width(lines[1]), 40);
  auto empty = visibleLines(renderManagerActions(12, {}, chrome));
  // With no actions the rule is still drawn, followed by a blank row of the same width.
  EXPECT_EQ(empty[1], std::string(12, ' '));
  // A key without a label is accepted too. The other fixture chrome draws the rule in ASCII.
  EXPECT_EQ(visibleLines(renderManagerActions(6, {"a"}, testing::fixtureChrome(true)))[0], "------");
}

}  // namespace
}  // namespace lp::ui
