/*
 * Pins down how the framed panel and its parts are drawn: rows, toggles, pickers, dropdowns, group
 * titles and key hints. Each helper returns a styled string for a given width and chrome. Layout
 * is checked on the text with its escape codes stripped, while colours are checked by searching
 * the raw string for the code directly before a word. The raw searches need true colour, so the
 * fixture selects that profile before each test. A second chrome, made on the spot, covers the
 * ASCII look.
 */
#include <gtest/gtest.h>

#include "chrome_fixture.h"
#include "tui/style/text.h"
#include "ui/panels/soft_panel.h"

namespace lp::ui {
namespace {

using testing::fixtureChrome;
using testing::lineWidths;
using testing::visibleLines;

class SoftPanel : public ::testing::Test {
 protected:
  // Runs after the chrome member has been built, and sets a profile that lives outside the
  // fixture.
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  ManagerChrome chrome = fixtureChrome();
};

TEST_F(SoftPanel, FrameTopLineAndBorder) {
  // The width is that of the inside: the borders add two cells, so 24 gives lines of 26.
  std::string box = renderSoftPanelBox("body\nrow 2", 24, "larkpost", "help", chrome);
  EXPECT_EQ(visibleLines(box), (std::vector<std::string>{"╭─ larkpost · help ──────╮", "│body                    │",
                                                         "│row 2                   │", "╰────────────────────────╯"}));
  EXPECT_EQ(lineWidths(box), (std::vector<int>(4, 26)));
  // The title is bold in the accent, the prefix muted.
  EXPECT_NE(box.find("\x1b[1;38;2;255;136;0;48;2;16;16;16mhelp"), std::string::npos) << box;
  EXPECT_NE(box.find("\x1b[38;2;153;153;153;48;2;16;16;16mlarkpost · "), std::string::npos);

  // A long title is cut with "…" and leaves three rule glyphs.
  std::string top = visibleLines(renderSoftPanelBox("", 24, "larkpost", "a very long title here", chrome))[0];
  // Between the corners: 2 cells of lead, 11 of prefix, 7 of cut title, a space and 3 rules,
  // together 24.
  EXPECT_EQ(top, "╭─ larkpost · a very… ───╮");
  EXPECT_EQ(tui::Width(top), 26);
  // A prefix that leaves no room: the title is the ellipsis and the line grows.
  std::string grown = visibleLines(renderSoftPanelBox("", 10, "larkpost-long", "x y", chrome))[0];
  // The prefix is never shortened here, so 20 cells stand between the corners although 10 were
  // asked for.
  EXPECT_EQ(grown, "╭─ larkpost-long · … ╮");

  std::string plain = renderSoftPanelBox("b", 12, "larkpost", "q", fixtureChrome(true));
  EXPECT_EQ(visibleLines(plain), (std::vector<std::string>{"+- larkpost · q +", "|b           |", "+------------+"}));
}

TEST_F(SoftPanel, RowsAreExactlyTheirWidth) {
  // The 20 cells split into 2 for the rail, 8 for the label column and 10 for the value with its
  // padding.
  std::string row = renderSoftRow("Theme", true, "mocha", 20, 8, chrome);
  EXPECT_EQ(tui::Strip(row), "▌ Theme   mocha     ");
  EXPECT_EQ(tui::Width(row), 20);
  EXPECT_EQ(tui::Strip(renderSoftRow("Theme", false, "", 12, 8, chrome)), "  Theme     ");
  // A label column wider than the row shrinks to width - 3; the value keeps 1 cell.
  std::string squeezed = renderSoftRow("Very long label", false, "value", 10, 40, chrome);
  // The label column becomes 10 - 3 = 7 cells. With a single cell left, the value shows its first
  // letter instead of an ellipsis.
  EXPECT_EQ(tui::Strip(squeezed), "  Very … v");
  EXPECT_EQ(tui::Width(squeezed), 10);
}

TEST_F(SoftPanel, ToggleColours) {
  // Focus changes the colours only when the toggle is off: the word goes from muted to plain text
  // colour. The glyph depends on the state alone.
  struct Case {
    bool on, focused;
    const char* visible;
    const char* glyphFg;
    const char* wordFg;
  } cases[] = {
      {true, false, "● on", testing::kAccentFg, testing::kTextFg},
      {true, true, "● on", testing::kAccentFg, testing::kTextFg},
      {false, true, "○ off", testing::kMutedFg, testing::kTextFg},
      {false, false, "○ off", testing::kMutedFg, testing::kMutedFg},
  };
  for (const auto& c : cases) {
    std::string t = renderSoftToggle(c.on, c.focused, chrome);
    EXPECT_EQ(tui::Strip(t), c.visible);
    const std::string word = c.on ? "on" : "off";
    const std::string glyph = c.on ? "●" : "○";
    // Matching the colour codes and the glyph as one string proves that the colour belongs to this
    // glyph and not to a neighbour.
    EXPECT_NE(t.find(std::string(c.glyphFg) + ";" + testing::kOnBase + "m" + glyph), std::string::npos) << t;
    EXPECT_NE(t.find(std::string(c.wordFg) + ";" + testing::kOnBase + "m" + word), std::string::npos) << t;
  }
  EXPECT_EQ(tui::Strip(renderSoftToggle(true, false, fixtureChrome(true))), "(x) on");
  EXPECT_EQ(tui::Strip(renderSoftToggle(false, false, fixtureChrome(true))), "( ) off");
}

TEST_F(SoftPanel, PickerAndDropdownKeepTheirMarksAtTheEdge) {
  EXPECT_EQ(tui::Strip(renderSoftPicker(14, "dark", false, chrome)), " dark      ‹› ");
  std::string wide = renderSoftPicker(12, "a value far too wide", true, chrome);
  // At 12 cells the marks and padding take 6, which leaves 6 for the value including its ellipsis.
  EXPECT_EQ(tui::Strip(wide), " a val…  ‹› ");
  EXPECT_EQ(tui::Strip(renderSoftPicker(12, "x", false, fixtureChrome(true))), " x       <> ");
  EXPECT_EQ(tui::Strip(renderSoftDropdown(10, "mocha", false, false, chrome)), "mocha    ▾");
  EXPECT_EQ(tui::Strip(renderSoftDropdown(10, "mocha", true, true, fixtureChrome(true))), "mocha    ^");
  EXPECT_EQ(tui::Width(renderSoftDropdown(6, "a long value", false, false, chrome)), 6);
  EXPECT_EQ(tui::Strip(renderSoftGroupTitle("  Reading \n", 12, chrome)), "  Reading   ");
}

TEST_F(SoftPanel, HintsLowerCaseAndDropATrailingKey) {
  // The list is read as pairs of key and label, so the fifth item has no partner and is not drawn.
  std::string h = renderSoftHints(30, {"enter", "install", "ESC", "Cancel", "C"}, chrome);
  EXPECT_EQ(tui::Strip(h), "  enter install   esc cancel  ");
  EXPECT_NE(h.find(std::string(testing::kTextFg) + ";" + testing::kOnBase + "menter"), std::string::npos);
  EXPECT_NE(h.find(std::string(testing::kMutedFg) + ";" + testing::kOnBase + "minstall"), std::string::npos);
  EXPECT_EQ(tui::Strip(renderSoftHints(5, {}, chrome)), "     ");
  // A line that is too long is cut at the width without an ellipsis.
  EXPECT_EQ(tui::Strip(renderSoftHints(8, {"enter", "install"}, chrome)), "  enter ");
}

}  // namespace
}  // namespace lp::ui
