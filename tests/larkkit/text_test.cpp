/*
 * Pins exact output for helpers that join styled text into fixed-width terminal rows, then for key
 * glyphs and a scroll offset. Escape sequences are compared byte for byte in most of the styling
 * tests, so these run on a fixture that selects the colour profile first. Row and box helpers are
 * held to cell widths rather than string lengths, and the scroller test is one sequence in which
 * each step starts from the offset the last one left.
 */
#include <gtest/gtest.h>

#include "larkkit/background.h"
#include "larkkit/chrome.h"
#include "larkkit/layout.h"
#include "larkkit/scroller.h"
#include "larkkit/soft_panel.h"
#include "larkkit/themes.h"
#include "tui/style/text.h"

namespace larkkit {
namespace {

// The decimal channels 10, 11 and 12 are hex 0a, 0b and 0c, so this must change together with the
// colour given to outer.
const std::string kBg = "\x1b[48;2;10;11;12m";  // #0a0b0c

class StyledText : public ::testing::Test {
 protected:
  // The expected strings spell out 48;2 sequences, so true colour must be selected before anything
  // is rendered.
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  tui::Style outer = tui::Style().Background("#0a0b0c");
};

TEST_F(StyledText, ContinuousReopensAfterPlainResetsOnly) {
  // Where want differs from in, the background is put back directly after the reset. A following
  // sequence with 48, 41, 49 or 103 suppresses that, while a following bold does not, so kBg then
  // lands before the bold.
  struct {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1b[1mA\x1b[0mB", "\x1b[1mA\x1b[0m" + kBg + "B"},
      {"\x1b[1mA\x1b[mB", "\x1b[1mA\x1b[m" + kBg + "B"},
      {"\x1b[1mA\x1b[0m", "\x1b[1mA\x1b[0m"},  // a reset at the end gets nothing
      {"A\x1b[0m\x1b[48;5;17mB", "A\x1b[0m\x1b[48;5;17mB"},
      {"A\x1b[0m\x1b[41mB", "A\x1b[0m\x1b[41mB"},
      {"A\x1b[0m\x1b[49mB", "A\x1b[0m\x1b[49mB"},
      {"A\x1b[0m\x1b[103mB", "A\x1b[0m\x1b[103mB"},
      {"A\x1b[0m\x1b[38;5;48mB", "A\x1b[0m\x1b[38;5;48mB"},  // any parameter counts
      {"A\x1b[0m\x1b[1mB", "A\x1b[0m" + kBg + "\x1b[1mB"},
      {"A\x1b[0;1mB\x1b[22mC", "A\x1b[0;1mB\x1b[22mC"},  // compound and off codes are not resets
  };
  for (const auto& c : cases) EXPECT_EQ(Continuous(c.in, outer), c.want);
  EXPECT_EQ(Continuous("\x1b[1mA\x1b[0mB", tui::Style()), "\x1b[1mA\x1b[0mB");  // style shows nothing
  EXPECT_EQ(ContinuousBackground("\x1b[1mA\x1b[0mB", ""), "\x1b[1mA\x1b[0mB");
  EXPECT_EQ(ContinuousBackground("\x1b[1mA\x1b[0mB", "#0a0b0c"), "\x1b[1mA\x1b[0m" + kBg + "B");
  // The whole style is reopened, bold and foreground in one sequence, and a reset at the very
  // start of the text counts too.
  EXPECT_EQ(Continuous("\x1b[0mx", tui::Style().Bold(true).Foreground("#010203")), "\x1b[0m\x1b[1;38;2;1;2;3mx");
}

TEST_F(StyledText, StyleOverKeepsTheOuterBackgroundAfterAPiece) {
  std::string piece = tui::Style().Foreground("#ff0000").Render("red");
  std::string out = StyleOver("a" + piece + "b", outer);
  // The cell after the piece is still drawn on the outer background.
  size_t b = out.rfind('b');
  ASSERT_NE(b, std::string::npos);
  // The codes in force just before b decide how b is drawn, so only the prefix is examined.
  EXPECT_NE(tui::ActiveSGR(out.substr(0, b)).find("48;2;10;11;12"), std::string::npos) << out;
}

TEST(AlignRow, Layout) {
  struct {
    std::string l, m, r;
    int w;
    std::string want;
  } cases[] = {
      {"abc", "def", "xy", 10, "abcdef  xy"},
      {"abcdefghijkl", "m", "r", 5, "abcde"},
      {"abcd", "mm", "r", 5, "abcdm"},  // one cell left: the right part is dropped, the middle takes it
      {"ab", "", "", 4, "ab  "},
      {"", "middle", "r", 6, "midd r"},
      {"a", "b", "c", 0, ""},
      {"a", "b", "c", -3, ""},
      {"界", "", "", 1, " "},  // a wide character that cannot fit leaves a blank
  };
  // The left part is served first, then the right with a blank before it, and the middle gets the
  // rest. At width 6, r and its blank use two cells, so middle is cut to midd.
  for (const auto& c : cases) EXPECT_EQ(alignRow(c.l, c.m, c.r, c.w), c.want) << c.l << "|" << c.m << "|" << c.r;
}

TEST_F(StyledText, ClampViewFillsTheBox) {
  EXPECT_EQ(clampView("", 4, 2, "#0a0b0c"), kBg + "    \x1b[0m\n" + kBg + "    \x1b[0m");
  EXPECT_EQ(clampView("a\nb\nc\nd\ne", 1, 3, ""), "a\nb\nc");
  EXPECT_EQ(clampView("abcdef", 3, 1, ""), "abc");
  EXPECT_EQ(clampView("abc", 0, 3, "#0a0b0c"), "");
  EXPECT_EQ(clampView("abc", 3, 0, "#0a0b0c"), "");
  EXPECT_EQ(clampView("abc", 1, 1, "#0a0b0c"), "a");  // a 1x1 box draws one cell
  // The second row is cut from nine cells to five despite its escape codes, and the missing third
  // row is filled with blanks.
  std::string box = clampView("x\n\x1b[1mlong line\x1b[0m", 5, 3, "#0a0b0c");
  auto lines = tui::SplitLines(box);
  ASSERT_EQ(lines.size(), 3u);
  for (auto l : lines) EXPECT_EQ(tui::Width(l), 5);
}

TEST(KeyGlyphs, PlainSet) {
  struct {
    const char *key, *want;
  } cases[] = {
      {"Enter", "↵"},         {"return", "↵"},       {"esc", "␛"},       {"ctrl+shift+up", "⌃⇧▲"},
      {"shift+tab", "⇤"},     {"j/down", "j/▼"},     {"ctrl+C", "⌃C"},   {"del", "del"},
      {"pgup", "pgup"},       {"alt+x", "alt+x"},    {"Q", "Q"},         {"/", "/"},
      {"SHIFT+Left", "⇧◀"},   {"space", "␣"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainKeyGlyphs.glyph(c.key), c.want) << c.key;
  EXPECT_EQ(emojiKeyGlyphs.glyph("up"), "⬆️");
}

TEST(KeyGlyphs, RendererPicksTheSetAndPlainThemesKeepKeys) {
  StyleOptions o;
  o.Theme = BuiltinTheme("nord");
  EXPECT_EQ(NewRenderer(o).keyGlyph("enter"), "↩️");  // emoji by default
  o.IconStyle = "plain";
  EXPECT_EQ(NewRenderer(o).keyGlyph("enter"), "↵");
  // The icon style is still plain here, so it is the theme that keeps the key's name.
  o.Theme = BuiltinTheme("vt52");
  EXPECT_EQ(NewRenderer(o).keyGlyph("enter"), "enter");
}

TEST(PaneScroller, Moves) {
  PaneScroller s;
  s.ScrollUp(3);
  EXPECT_EQ(s.Offset(), 0);
  s.ScrollDown(7);
  EXPECT_EQ(s.Offset(), 7);
  EXPECT_TRUE(s.CanScrollDown(20, 10));
  s.ClampTo(3, 10);
  EXPECT_EQ(s.Offset(), 0);
  s.ScrollDown(4);
  EXPECT_FALSE(s.CanScrollDown(10, 10));
  s.ClampTo(12, 10);
  // Twelve rows in a window of ten leave 2 as the largest offset, so 4 is pulled back to 2.
  EXPECT_EQ(s.Offset(), 2);
  s.ScrollToTop();
  EXPECT_EQ(s.Offset(), 0);
}

}  // namespace
}  // namespace larkkit
