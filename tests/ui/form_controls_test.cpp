/*
 * Checks the text helpers behind forms and panels against exact output: the visible characters
 * once escapes are stripped, the width in terminal cells, and the colour sequences in the raw
 * bytes. The fixture sets the colour profile before each test and supplies the chrome that the
 * renderers take their colours from. The tests share no other state and can run in any order. Much
 * of what they pin down is that a control fills its given width exactly, whether its text is
 * short, long or styled.
 */
#include <gtest/gtest.h>

#include "chrome_fixture.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/compositing.h"
#include "ui/panels/form_render.h"
#include "ui/panels/shell_command.h"
#include "ui/panels/text.h"

namespace lp::ui {
namespace {

using testing::fixtureChrome;
using testing::lineWidths;
using testing::visibleLines;

// The tests search for sequences that spell out red, green and blue, such as 38;2;255;0;0. Under a
// profile with fewer colours these would not be written and the byte checks would fail.
class FormControls : public ::testing::Test {
 protected:
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  ManagerChrome chrome = fixtureChrome();
};

TEST_F(FormControls, ClampViewGivesExactlyTheBox) {
  const std::string red = tui::Style().Foreground("#ff0000").Render("abcdefgh");
  std::string v = clampView(red + "\nxy\nthird\nfourth", 5, 3, "#101010");
  // The eight letters are cut to five, "xy" gains three blanks, and the fourth line is dropped.
  // Escapes take no cells, so the cut falls after "e".
  EXPECT_EQ(visibleLines(v), (std::vector<std::string>{"abcde", "xy   ", "third"}));
  EXPECT_EQ(lineWidths(v), (std::vector<int>{5, 5, 5}));
  EXPECT_TRUE(tui::SplitLines(v)[0].starts_with("\x1b[38;2;255;0;0m"));
  // Missing lines are blanks on the background.
  EXPECT_EQ(visibleLines(clampView("a", 2, 2, "#101010")), (std::vector<std::string>{"a ", "  "}));
  EXPECT_EQ(clampView("a", 0, 3, "#101010"), "");
  EXPECT_EQ(clampView("a", 3, 0, "#101010"), "");
  EXPECT_EQ(padRight("ab", 4), "ab  ");
  // Text that is too long is left whole here, so a caller that needs an exact width has to cut it
  // first. Width 0 is different and gives an empty string.
  EXPECT_EQ(padRight("abcdef", 4), "abcdef");
  EXPECT_EQ(padRight("ab", 0), "");
  EXPECT_EQ(padLeft("7", 3), "  7");
}

// Only the control characters go. The printable rest of a sequence, such as ]52;c;aGk=, stays as
// ordinary text. The literal is split after its hex escapes because C++ would read a following b,
// c or 3 as another hex digit.
TEST_F(FormControls, OutsideTextLosesControls) {
  // ESC, BEL, DEL and a C1 CSI (U+009B) are dropped; a tab and a line break
  // become blanks, or the break stays where lines are kept.
  const std::string evil = "a\x1b]52;c;aGk=\x07" "b\x7f" "c\xc2\x9b" "31md\te\nf";
  EXPECT_EQ(outsideText(evil), "a]52;c;aGk=bc31md e f");
  EXPECT_EQ(outsideText(evil, true), "a]52;c;aGk=bc31md e\nf");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, three bytes long, and is not dropped.
  EXPECT_EQ(outsideText("\xff ok"), "\xef\xbf\xbd ok");
}

TEST_F(FormControls, StyledTruncateAndPad) {
  const std::string coloured = tui::Style().Foreground("#ff0000").Render("hello");
  EXPECT_EQ(truncateStyled(coloured, 5, chrome.baseBg), coloured);  // fits: byte for byte
  std::string cut = truncateStyled(coloured, 3, chrome.baseBg);
  EXPECT_EQ(tui::Strip(cut), "hel");
  EXPECT_NE(cut.find("38;2;255;0;0"), std::string::npos);
  EXPECT_EQ(tui::Width(cut), 3);

  // The blanks carry the base background themselves; plain spaces would show the terminal's own
  // colour as a gap in the panel.
  std::string pad = padStyled("", 3, chrome.baseBg);
  EXPECT_EQ(tui::Strip(pad), "   ");
  EXPECT_NE(pad.find(testing::kOnBase), std::string::npos);
  EXPECT_EQ(padStyled("x", 0, chrome.baseBg), "");
  // Unlike padRight, this one also cuts: six letters at width 4 come out as four cells.
  EXPECT_EQ(tui::Width(padStyled("abcdef", 4, chrome.baseBg)), 4);
}

// A reset inside a line also ends the background, so the fill has to be opened again after each
// one. Otherwise the text behind it would stand on the terminal's colour.
TEST_F(FormControls, FillLineBgCarriesTheBackgroundThroughResets) {
  const tui::Style fill = tui::Style().Background("#123456");
  const std::string line = "a\x1b[0mb\x1b[0mc";
  std::string out = fillLineBg(line, 6, fill);
  EXPECT_EQ(tui::Width(out), 6);
  EXPECT_EQ(tui::Strip(out), "abc   ");
  // Three pieces, each opened with the fill, two resets between them.
  const std::string open = "\x1b[48;2;18;52;86m";
  // The fill #123456 is 18;52;86 in decimal. Exactly three openings also means that the three
  // padding blanks share the one before "c" and get none of their own.
  size_t count = 0;
  for (size_t at = out.find(open); at != std::string::npos; at = out.find(open, at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out.find(open), 0u);
}

TEST_F(FormControls, InsetAndMarkerRows) {
  // The inset stands on both sides and is limited by maxInset and by the room left. Width 10 is 4
  // + 2 + 4, so "abc" is cut to "ab"; width 9 is 2 + 5 + 2, so it gains two blanks.
  struct Case {
    int width, maxInset;
    std::string visible;
  } cases[] = {
      {10, 8, "    ab    "},  // inset 4, middle 2
      {1, 8, "a"},            // inset 0, middle 1
      {9, 2, "  abc    "},    // a narrow control stays at the left of the middle
  };
  for (const auto& c : cases) {
    std::string out = renderInsetControl("abc", c.width, c.maxInset, chrome);
    EXPECT_EQ(tui::Strip(out), c.visible) << c.width;
    EXPECT_EQ(tui::Width(out), c.width);
  }
  EXPECT_EQ(renderInsetControl("abc", 0, 3, chrome), "");

  // The marker and the blanks that replace it both take two cells, so a label does not shift when
  // its row becomes active.
  EXPECT_EQ(tui::Strip(renderFormControlRow("name", 10, true, chrome)), " >name    ");
  EXPECT_EQ(tui::Strip(renderFormControlRow("name", 10, false, chrome)), "  name    ");
  EXPECT_NE(renderFormControlRow("name", 10, true, chrome).find(testing::kAccentFg), std::string::npos);
}

// The two flags after the width are focus and masking. The prompt is emptied so that the cursor
// cell or the text starts at the first column.
TEST_F(FormControls, TextInputField) {
  tui::TextInput in;
  in.prompt = "";
  in.placeholder = "type here";
  (void)in.Focus();
  // Focused and empty: a cursor block in the accent in front of the muted
  // placeholder, on the field background, padded to the width.
  std::string f = renderTextInput(16, true, false, in, chrome);
  EXPECT_EQ(tui::Width(f), 16);
  // One cursor cell, nine letters of placeholder and six blanks make the 16 cells.
  EXPECT_EQ(tui::Strip(f), " type here      ");
  EXPECT_TRUE(f.find("48;2;255;136;0m ") != std::string::npos) << f;  // the cursor cell
  EXPECT_NE(f.find("38;2;153;153;153;48;2;48;48;48"), std::string::npos);  // placeholder on fieldBg

  // Masked: echo characters; blurred: no cursor cell, surface background.
  in.SetValue("secret");
  std::string m = renderTextInput(16, true, true, in, chrome);
  // Six letters give six asterisks. The next check makes sure the value itself does not show
  // through as well.
  EXPECT_NE(tui::Strip(m).find("******"), std::string::npos);
  EXPECT_EQ(tui::Strip(m).find("secret"), std::string::npos);
  std::string idle = renderTextInput(16, false, false, in, chrome);
  EXPECT_EQ(idle.find("48;2;255;136;0"), std::string::npos);
  EXPECT_NE(idle.find("48;2;32;32;32"), std::string::npos);
  EXPECT_EQ(tui::Width(idle), 16);
  EXPECT_EQ(renderTextInput(0, true, false, in, chrome), "");
}

TEST_F(FormControls, HintLinesWrapUnderTheirLead) {
  // The hint's three leading blanks are kept on top of a margin of two, and the dot and its blank
  // bring the lead to seven cells. Seven of the 14 remain: "one two" just fits, while "three four"
  // needs ten and breaks.
  auto lines = renderFormHintLines("   one two three four", 14, chrome);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(tui::Strip(lines[0]), "     · one two");
  EXPECT_EQ(tui::Strip(lines[1]), "       three  ");
  EXPECT_EQ(tui::Strip(lines[2]), "       four   ");
  for (const auto& l : lines) EXPECT_EQ(tui::Width(l), 14);

  // A hint of nothing but blanks still gives one row, so it keeps its place in the form.
  auto blank = renderFormHintLines(" \t ", 6, chrome);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(tui::Strip(blank[0]), "      ");

  // Plain UI leaves out the dot, and the text starts right after the margin.
  auto plain = renderFormHintLines("hint", 8, fixtureChrome(true));
  EXPECT_EQ(tui::Strip(plain[0]), "  hint  ");

  auto marked = renderFormHintLinesColored("ok now", 12, "✓", "#00ff00", chrome);
  EXPECT_EQ(tui::Strip(marked[0]), "  ✓ ok now  ");
  EXPECT_NE(marked[0].find("38;2;0;255;0"), std::string::npos);
}

TEST_F(FormControls, StatusAndBadges) {
  // The text is trimmed before it is cut, and the ellipsis counts towards the width: nine
  // characters and the mark make ten.
  EXPECT_EQ(tui::Strip(renderFormInlineStatus("  saving everything now ", 10, chrome)), "saving ev…");
  EXPECT_EQ(tui::Strip(renderFormInlineStatus("  ", 4, chrome)), "    ");
  EXPECT_EQ(tui::Strip(renderFormBadge(" enter ", false, chrome)), " ENTER ");
  // A long label gets one blank on each side, 9 + 2 = 11. A short one is centred in seven cells,
  // with the odd blank on the right: "ok" leaves five, two before and three after.
  EXPECT_EQ(tui::Width(renderFormBadge("abcdefghi", true, chrome)), 11);
  EXPECT_EQ(tui::Strip(renderFormBadge("ok", false, chrome)), "  OK   ");
  EXPECT_NE(renderFormBadge("ok", true, chrome).find("\x1b[1;"), std::string::npos);  // selected is bold
}

TEST_F(FormControls, ShellCommandWrapping) {
  EXPECT_EQ(wrapShellCommand("  rm   -f /a/b  ", 20), (std::vector<std::string>{"rm -f /a/b"}));
  EXPECT_EQ(wrapShellCommand("aa bb cc", 5), (std::vector<std::string>{"aa bb", "cc"}));
  // A word longer than the width is sliced into rows of its own. Its last piece does not take in
  // the next word, although "g y" would fit in three cells.
  EXPECT_EQ(wrapShellCommand("x abcdefg y", 3), (std::vector<std::string>{"x", "abc", "def", "g", "y"}));
  EXPECT_EQ(wrapShellCommand("   ", 3), (std::vector<std::string>{""}));
  std::string box = renderShellCommandBox(20, "rm -f /tmp/x", false, chrome);
  // The given width is the inside of the frame, so the borders make it 22. The five rows are two
  // borders, two blank rows and the text between them.
  EXPECT_EQ(lineWidths(box), (std::vector<int>(5, 22)));
  EXPECT_EQ(visibleLines(box)[2], "│  rm -f /tmp/x      │");
}

TEST_F(FormControls, ShellCommandWordsAndBox) {
  // The colour depends on the word, not on its place: "curl" and "sudo" are commands, "ls" is not.
  // Quotes and case are ignored, so 'SUDO' counts as sudo, and a pair of quotes with nothing
  // inside falls to the default.
  const ShellColors& c = shellCommandColors();
  const std::pair<const char*, std::string> tokens[] = {
      {"curl", c.command},          {"-fsSL", c.flag},   {"https://example.org/i.sh", c.url}, {"|", c.pipe},
      {"sh", c.command},            {"&&", c.other},     {"/usr/local/bin", c.other},         {"'SUDO'", c.command},
      {"-v", c.flag},               {"0755", c.flag},    {"3.1", c.other},                    {"\"HTTP://x\"", c.url},
      {"'ftp://mirror'", c.url},    {"ls", c.other},     {"\"\"", c.other},
  };
  for (const auto& [word, want] : tokens) EXPECT_EQ(shellTokenForeground(word, c), want) << word;
  EXPECT_EQ(c.command, "#a6e3a1");
  EXPECT_EQ(c.pipe, "#89dceb");

  // Runs of blanks and tabs come out as one blank, each word in its colour.
  const std::string line = styleShellCommandLine(" sudo \t  rm  ", "#000000", c);
  EXPECT_EQ(tui::Strip(line), "sudo rm");
  // Each word opens with its own colour and the background together; #a6e3a1 is 166;227;161.
  EXPECT_NE(line.find("\x1b[38;2;166;227;161;48;2;0;0;0msudo"), std::string::npos) << line;
  EXPECT_EQ(tui::Width(padStyledCodeLine(line, "#000000", 12)), 12);
  // The line is seven cells wide and comes back unchanged at width 3, so this padding does not
  // cut.
  EXPECT_EQ(padStyledCodeLine(line, "#000000", 3), line);

  // An empty command still has one black text row; the frame is grey, or
  // the dimmed accent when focused, or ASCII in plain UI.
  const std::string empty = renderShellCommandBox(12, "  ", false, chrome);
  EXPECT_EQ(lineWidths(empty), (std::vector<int>(5, 14)));
  EXPECT_NE(empty.find("38;2;42;42;42"), std::string::npos);
  EXPECT_NE(renderShellCommandBox(12, "ls", true, chrome).find("38;2;170;85;0"), std::string::npos);
  EXPECT_EQ(visibleLines(renderShellCommandBox(12, "ls", false, testing::fixtureChrome(true)))[0], "+------------+");
  // Below width 8 the text is one cell wide.
  EXPECT_EQ(visibleLines(renderShellCommandBox(7, "ab", false, chrome)),
            (std::vector<std::string>{"┌───────┐", "│       │", "│  a    │", "│  b    │", "│       │", "└───────┘"}));

  // Each of these characters takes two cells and cannot fit in one. It still gets a row to itself,
  // so wrapping moves on instead of stalling.
  EXPECT_EQ(hardWrapString("日本", 1), (std::vector<std::string>{"日", "本"}));
  EXPECT_EQ(hardWrapString("abcde", 2), (std::vector<std::string>{"ab", "cd", "e"}));
  EXPECT_EQ(hardWrapString("", 4), (std::vector<std::string>{""}));
  // Width 0 is handled as 1. The case below shows that a long word at the start leaves no empty
  // row before it.
  EXPECT_EQ(wrapShellCommand("a b", 0), wrapShellCommand("a b", 1));
  EXPECT_EQ(wrapShellCommand("abcdefg y", 3), (std::vector<std::string>{"abc", "def", "g", "y"}));
}

TEST_F(FormControls, OverlayOnBaseCentresAndShadows) {
  std::string base;
  // The line break goes before every row but the first, because a trailing one would add a sixth
  // row.
  for (int i = 0; i < 5; ++i) base += std::string(i ? "\n" : "") + "..........";
  std::string out = overlayOnBase(base, "AB\nCD", 10, 5, "#101010", false);
  // The panel is 2 by 2 on a screen of 10 by 5: (10 - 2) / 2 = 4 columns from the left, and (5 -
  // 2) / 2 = 1 row from the top after rounding down.
  EXPECT_EQ(visibleLines(out), (std::vector<std::string>{"..........", "....AB....", "....CD....", "..........",
                                                         ".........."}));
  std::string shadowed = overlayOnBase(base, "AB\nCD", 10, 5, "#101010", true);
  // The shadow changes colours only; the characters under it stay readable. Row 3 is the first
  // below the panel, which covers rows 1 and 2.
  EXPECT_EQ(visibleLines(shadowed), visibleLines(out));
  auto rows = tui::SplitLines(shadowed);
  EXPECT_EQ(rows[0], tui::SplitLines(out)[0]);  // above the shadow: untouched
  EXPECT_NE(rows[3], tui::SplitLines(out)[3]);  // the strip under the panel is darkened
  EXPECT_EQ(lineWidths(shadowed), (std::vector<int>(5, 10)));
  // A panel wider than the screen sits at column 0 and is cut.
  EXPECT_EQ(visibleLines(overlayOnBase("", "0123456789AB", 6, 1, "#101010", false))[0], "012345");
}

}  // namespace
}  // namespace lp::ui
