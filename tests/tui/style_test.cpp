/*
 * Checks how styles, colours and block layout turn into terminal text, mostly by comparing the
 * rendered bytes exactly. Tests on the StyleTest fixture start from the true-colour profile, so
 * the terminal they run in does not affect the sequences; single styles override it with
 * WithProfile. The Color tests do without the fixture: they check parsing and how a profile is
 * picked from the environment. The last test covers text that already holds styles and is rendered
 * inside an outer one.
 */
#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace tui {
namespace {

class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetColorProfile(Profile::kTrueColor); }
};

TEST_F(StyleTest, SGROrderAndReset) {
  EXPECT_EQ(Style().Bold(true).Render("hi"), "\x1b[1mhi\x1b[0m");
  EXPECT_EQ(Style().Bold(true).Foreground("#ff0000").Background("#000080").Render("hi"),
            "\x1b[1;38;2;255;0;0;48;2;0;0;128mhi\x1b[0m");
  EXPECT_EQ(Style().Italic(true).Underline(true).Reverse(true).Faint(true).Strikethrough(true).Render("x"),
            "\x1b[3;4;7;2;9mx\x1b[0m");
  EXPECT_EQ(Style().Render("plain"), "plain");
  // The attribute prefix can be read off a rendered NUL.
  std::string nul = Style().Background("#1e1e2e").Render(std::string(1, '\0'));
  // What stands before the NUL is the opening sequence alone, without text or reset.
  EXPECT_EQ(nul.substr(0, nul.find('\0')), "\x1b[48;2;30;30;46m");
  // Every line is opened and closed on its own.
  EXPECT_EQ(Style().Bold(true).Render("a\nb"), "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m");
}

TEST_F(StyleTest, ColourProfilesConvertDown) {
  auto s = Style().Foreground("#ff0000").Background("#000080");
  // Colours go to a close palette entry: 196 is the pure red of the colour cube, and 18 is its
  // blue of level 135, the nearest to 128.
  EXPECT_EQ(s.WithProfile(Profile::kANSI256).Render("x"), "\x1b[38;5;196;48;5;18mx\x1b[0m");
  EXPECT_EQ(s.WithProfile(Profile::kANSI).Render("x"), "\x1b[91;44mx\x1b[0m");
  // The plain profile drops attributes such as bold along with the colours.
  EXPECT_EQ(s.Bold(true).WithProfile(Profile::kAscii).Render("x"), "x");
  EXPECT_EQ(Style().Foreground("12").WithProfile(Profile::kANSI).Render("x"), "\x1b[94mx\x1b[0m");
  EXPECT_EQ(Style().Background("200").WithProfile(Profile::kANSI256).Render("x"), "\x1b[48;5;200mx\x1b[0m");
  // Greys can use the grey ramp, where entry 244 is 8 + 10 * 12 = 128, an exact match for 0x80.
  EXPECT_EQ(Style().Foreground("#808080").WithProfile(Profile::kANSI256).Render("x"), "\x1b[38;5;244mx\x1b[0m");
}

TEST(Color, Parse) {
  Color c("#abc");
  EXPECT_EQ(c.kind(), Color::Kind::kRGB);
  // In the short form each digit is doubled.
  EXPECT_EQ(c.String(), "#aabbcc");
  EXPECT_EQ(Color("#A0B1C2").String(), "#a0b1c2");
  EXPECT_EQ(Color("12").kind(), Color::Kind::kANSI);
  EXPECT_EQ(Color("123").kind(), Color::Kind::kANSI256);
  // Bad input gives a colour that is none instead of an exception: numbers above 255, wrong
  // lengths, names and signs.
  for (const char* bad : {"", "300", "#12345", "blue", "#ggg", "-1", "1234"}) EXPECT_TRUE(Color(bad).IsNone()) << bad;
}

TEST(Color, ProfileDetection) {
  struct C {
    // A null pointer means the variable is not set, which differs from an empty string: NO_COLOR
    // counts even when empty.
    const char *noColor, *colorterm, *term;
    Profile want;
  } cases[] = {
      {"1", "truecolor", "xterm-256color", Profile::kAscii},
      {"", "truecolor", "xterm", Profile::kAscii},  // NO_COLOR set, even empty
      {nullptr, "truecolor", "xterm", Profile::kTrueColor},
      {nullptr, "24bit", "screen", Profile::kTrueColor},
      {nullptr, nullptr, "xterm-256color", Profile::kANSI256},
      {nullptr, nullptr, "xterm-kitty", Profile::kTrueColor},
      {nullptr, nullptr, "linux", Profile::kANSI},
      {nullptr, nullptr, "dumb", Profile::kAscii},
      {nullptr, nullptr, nullptr, Profile::kAscii},
  };
  for (const auto& c : cases) {
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // All three variables are set or removed for each case, so the environment of the test run
    // cannot decide the result. NO_COLOR wins over COLORTERM, and COLORTERM over TERM.
    lp::test::ScopedEnv a("NO_COLOR", opt(c.noColor)), b("COLORTERM", opt(c.colorterm)), t("TERM", opt(c.term));
    EXPECT_EQ(DetectProfile(), c.want) << (c.term ? c.term : "(no TERM)");
  }
}

TEST_F(StyleTest, PaddingWidthAlignment) {
  auto bg = Style().Background("#000080");
  std::string blank = "\x1b[48;2;0;0;128m \x1b[0m";
  // Padding takes the background too, as pieces that are opened and closed apart from the text.
  EXPECT_EQ(bg.Padding(0, 1).Render("hi"), blank + "\x1b[48;2;0;0;128mhi\x1b[0m" + blank);
  EXPECT_EQ(Style().Width(6).Align(Center).Render("hi"), "  hi  ");
  EXPECT_EQ(Style().Width(6).Align(Right).Render("hi"), "    hi");
  EXPECT_EQ(Style().Width(4).Render("a\nabc"), "a   \nabc ");
  // Added rows are filled to the width of the block, here one blank, so the result stays
  // rectangular.
  EXPECT_EQ(Style().Height(3).Render("a"), "a\n \n ");
  EXPECT_EQ(Style().Height(3).AlignVertical(Bottom).Render("a"), " \n \na");
  EXPECT_EQ(Style().Padding(1, 2).Render("x"), "     \n  x  \n     ");
  EXPECT_EQ(Style().Width(5).Render("aaa bbb"), "aaa  \nbbb  ");
  // The width includes the padding: of 6 cells 2 go to the left, so the text wraps at 4.
  EXPECT_EQ(Style().Width(6).PaddingLeft(2).Render("aaa bbb"), "  aaa \n  bbb ");
  EXPECT_EQ(Style().Render("a\tb"), "a    b");
  // Inline rendering joins the lines and ignores the padding.
  EXPECT_EQ(Style().Inline(true).Padding(1).Render("a\nb"), "ab");
  EXPECT_EQ(Style().MaxWidth(3).Render("abcdef"), "abc");
  EXPECT_EQ(Style().MaxHeight(1).Render("a\nb"), "a");
  EXPECT_EQ(Style().Margin(1, 2).Render("x"), "     \n  x  \n     ");
  // Sizes in cells, not bytes.
  EXPECT_EQ(Width(Style().Width(10).Render("日本語")), 10);
}

TEST_F(StyleTest, Borders) {
  EXPECT_EQ(Style().Border(NormalBorder()).Render("ab"), "┌──┐\n│ab│\n└──┘");
  EXPECT_EQ(Style().Border(RoundedBorder()).Render("a\nbcd"), "╭───╮\n│a  │\n│bcd│\n╰───╯");
  EXPECT_EQ(Style().Border(ASCIIBorder()).Render("x"), "+-+\n|x|\n+-+");
  EXPECT_EQ(Style().Border(HiddenBorder()).Render("x"), "   \n x \n   ");
  // The flags go top, right, bottom, left. Without side borders there are no corners either.
  EXPECT_EQ(Style().Border(DoubleBorder(), true, false, true, false).Render("ab"), "══\nab\n══");
  EXPECT_EQ(Style().Border(ThickBorder(), false, true, false, true).Render("ab"), "┃ab┃");
  auto coloured = Style().Border(NormalBorder()).BorderForeground("#ff0000").Render("x");
  EXPECT_NE(coloured.find("\x1b[38;2;255;0;0m┌\x1b[0m"), std::string::npos);
  EXPECT_EQ(Width(coloured), 3);
  auto s = Style().Border(NormalBorder()).Padding(1, 2).Margin(1);
  // Both sides count: a border of 1, a padding of 2 and a margin of 1 on each make 8 columns.
  EXPECT_EQ(s.GetHorizontalFrameSize(), 2 + 4 + 2);
  EXPECT_EQ(s.GetVerticalFrameSize(), 2 + 2 + 2);
  EXPECT_EQ(Width(s.Render("x")), 1 + 8);
  EXPECT_EQ(Height(s.Render("x")), 1 + 6);
}

TEST_F(StyleTest, JoinAndPlace) {
  EXPECT_EQ(JoinHorizontal(Top, {"a\nb", "c"}), "ac\nb ");
  // The shorter block is filled up with blank rows, here above it, so that columns further right
  // stay aligned.
  EXPECT_EQ(JoinHorizontal(Bottom, {"a\nb", "c"}), "a \nbc");
  EXPECT_EQ(JoinHorizontal(Center, {"a\nb\nc", "x"}), "a \nbx\nc ");
  EXPECT_EQ(JoinHorizontal(Top, {"ab\nc", "\x1b[1mX\x1b[0m"}), "ab\x1b[1mX\x1b[0m\nc  ");
  EXPECT_EQ(JoinVertical(Left, {"abc", "d"}), "abc\nd  ");
  EXPECT_EQ(JoinVertical(Right, {"abc", "d"}), "abc\n  d");
  EXPECT_EQ(JoinVertical(Center, {"abcde", "d"}), "abcde\n  d  ");
  EXPECT_EQ(Place(5, 3, Center, Center, "x"), "     \n  x  \n     ");
  EXPECT_EQ(Place(3, 2, Right, Bottom, "x"), "   \n  x");
  // Content larger than the box is returned as it is, not cut.
  EXPECT_EQ(Place(2, 1, Center, Center, "wide"), "wide");
  EXPECT_EQ(PlaceHorizontal(4, Left, "a\nbb"), "a   \nbb  ");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST_F(StyleTest, StyledPiecesKeepTheOuterStyleAfterThem) {
  const std::string bold = Style().Bold(true).Render("B");
  const auto bg = Style().Background("#000080");
  // The reset after the inner piece also reopens the outer background in the same sequence; a bare
  // reset would leave " c" without it.
  EXPECT_EQ(bg.Render("a " + bold + " c"),
            "\x1b[48;2;0;0;128ma \x1b[1mB\x1b[0;48;2;0;0;128m c\x1b[0m");
  // Inner "off" codes return to the outer colours, not the terminal's.
  const auto outer = Style().Foreground("#ff0000").Bold(true);
  // Code 39 goes back to the outer red. Code 22 would end bold, but the outer style is bold
  // itself, so nothing is written between z and w.
  EXPECT_EQ(outer.Render("x\x1b[34my\x1b[39mz\x1b[22mw"),
            "\x1b[1;38;2;255;0;0mx\x1b[34my\x1b[38;2;255;0;0mzw\x1b[0m");
  // Padding and wrapped lines keep the outer background too.
  std::string wrapped = bg.Width(4).Render(bold + " c d");
  for (auto line : SplitLines(wrapped)) EXPECT_TRUE(line.starts_with("\x1b[48;2;0;0;128m")) << line;
}

}  // namespace
}  // namespace tui
