#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "tui/style/cellgrid.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace tui {
namespace {

struct WidthCase {
  const char* name;
  std::string text;
  int width;
};

TEST(Width, HardCases) {
  const WidthCase cases[] = {
      {"ascii", "abc", 3},
      {"empty", "", 0},
      {"cjk", "日本語", 6},
      {"hangul", "한국어", 6},
      {"hangul jamo cluster", "\u1100\u1161", 2},
      {"halfwidth katakana", "ｱｲ", 2},
      {"precomposed", "é", 1},
      {"combining acute", "e\u0301", 1},
      {"stacked combining", "a\u0301\u0316\u0327", 1},
      {"emoji", "😀", 2},
      {"emoji skin tone", "👍🏽", 2},
      {"zwj family", "👨‍👩‍👧", 2},
      {"zwj then text", "👩‍💻ab", 4},
      {"flag", "🇩🇪", 2},
      {"two flags", "🇩🇪🇫🇷", 4},
      {"lone regional indicator", "🇩", 1},
      {"heart text presentation", "❤", 1},
      {"heart emoji presentation", "❤️", 2},
      {"keycap", "1️⃣", 2},
      {"zero width space", "a\u200bb", 2},
      {"tab is four cells", "a\tb", 6},
      {"cr, esc and c1 controls take no cell", "a\rb\x1b\x01" "c\u0085d", 4},
      {"mark after an escape joins its letter", "e\x1b[1m\u0301x", 2},
      {"zwj family with a colour inside", "👨\u200d\x1b[7m👩\u200d👧\x1b[0m", 2},
      {"controls", "a\x01\x7f" "b", 2},
      {"sgr inside", "\x1b[1;38;2;1;2;3mred\x1b[0m!", 4},
      {"osc 8 hyperlink", "\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\", 4},
      {"apc graphics", "\x1b_Gf=100;AAAA\x1b\\x", 1},
      {"multi-line takes widest", "ab\nabcd\n", 4},
      {"invalid utf8 byte", "a\xff" "b", 3},
      {"cr lf", "ab\r\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.text), c.width) << c.name;
}

// The table NextGrapheme takes for common code points gives the clusters
// the full rules give: every code point it covers, before the end, ASCII,
// an escape, joiners and marks, emoji, Hangul and a sample of the others.
TEST(Width, TheCodePointTableAgreesWithTheClusterRules) {
  auto utf8 = [](char32_t cp) { return lp::EncodeRune(cp); };
  std::vector<std::string> tails = {"", "a", "\x1b[m", "\n", "\xff", "\x80"};
  for (char32_t cp : {0x0301u, 0x200Du, 0x200Cu, 0xFE0Fu, 0x20E3u, 0x1F600u, 0x1F3FDu, 0x1F1E6u, 0x1100u, 0x1161u,
                      0xAC00u, 0x0903u, 0x0600u, 0x00ADu, 0x2028u})
    tails.push_back(utf8(cp));
  for (char32_t cp = 0x80; cp < 0x3000; cp += 37) tails.push_back(utf8(cp));
  for (char32_t cp = 0x80; cp < 0x3000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const std::string head = utf8(cp);
    for (const auto& tail : tails) {
      const std::string s = head + tail;
      ASSERT_EQ(detail::NextGrapheme(s), detail::NextGraphemeSlow(s)) << std::hex << "U+" << static_cast<uint32_t>(cp)
                                                                      << " before " << tail;
    }
  }
}

TEST(Width, StripRemovesEverySequence) {
  EXPECT_EQ(Strip("\x1b[1m\x1b]8;;u\x07x\x1b]8;;\x07\x1b[0m y\x1b[K"), "x y");
  EXPECT_EQ(Strip("plain"), "plain");
  EXPECT_EQ(Strip("cut\x1b["), "cut");
}

TEST(Truncate, Cases) {
  struct C {
    std::string in;
    int w;
    std::string tail, want;
  } cases[] = {
      {"hello world", 5, "", "hello"},
      {"hello world", 5, "…", "hell…"},
      {"abc", 5, "…", "abc"},
      {"abc", 3, "…", "abc"},
      {"abcdef", 0, "…", ""},
      {"abcdef", 0, "", ""},
      {"日本語", 3, "", "日"},
      {"日本語", 4, "…", "日…"},
      {"\x1b[1mhello\x1b[0m", 3, "", "\x1b[1mhel\x1b[0m"},
      {"\x1b[1mhello\x1b[0m world", 6, "…", "\x1b[1mhello\x1b[0m…"},
      {"e\u0301e\u0301e\u0301", 2, "", "e\u0301e\u0301"},
      {"👍🏽👍🏽", 3, "", "👍🏽"},
  };
  for (const auto& c : cases) EXPECT_EQ(Truncate(c.in, c.w, c.tail), c.want) << c.in << " " << c.w;
}

TEST(Cut, KeepsStyleInForceAndPadsSplitWideCells) {
  EXPECT_EQ(Cut("\x1b[31mabc\x1b[0mdef", 2, 5), "\x1b[31mc\x1b[0mde");
  EXPECT_EQ(Cut("日本語", 1, 4), " 本");
  EXPECT_EQ(Cut("日本語", 1, 5), " 本 ");
  EXPECT_EQ(Cut("abc", 5, 8), "");
  EXPECT_EQ(Cut("abc", 2, 1), "");
  EXPECT_EQ(TruncateLeft("\x1b[1mabcd", 2), "\x1b[1mcd");
  EXPECT_EQ(Width(Cut("ab😀cd日x", 1, 7)), 6);
}

TEST(Cut, NeverSplitsAClusterAtAnEscape) {
  // A cursor's colour inside a ZWJ emoji: the escapes move behind the cluster.
  const std::string zwj = "a👨\u200d\x1b[7m👩\u200d👧\x1b[0mb";
  EXPECT_EQ(Cut(zwj, 1, 3), "👨\u200d👩\u200d👧");
  EXPECT_EQ(Truncate(zwj, 3), "a👨\u200d👩\u200d👧");
  EXPECT_EQ(Cut("e\x1b[1m\u0301x\x1b[0m", 0, 1), "e\u0301");
  // Tabs are blanks and controls are gone in whatever is cut or wrapped.
  EXPECT_EQ(Cut("a\tb\rc", 0, 7), "a    bc");
  EXPECT_EQ(Wrap("one\ttwo", 5), "one\ntwo");
}

TEST(Wrap, Words) {
  EXPECT_EQ(Wrap("the quick brown fox", 10), "the quick\nbrown fox");
  EXPECT_EQ(Wrap("abcdefghij", 4), "abcd\nefgh\nij");
  EXPECT_EQ(Wrap("ab cdefgh", 5), "ab\ncdefg\nh");
  EXPECT_EQ(Wrap("one\n\ntwo", 10), "one\n\ntwo");
  EXPECT_EQ(Wrap("  indented", 20), "  indented");
  EXPECT_EQ(Wrap("日本語日本語", 5), "日本\n語日\n本語");
  EXPECT_EQ(Wrap("anything", 0), "anything");
}

// A wide character cannot be shown in one cell: it is a stand-in there, so
// no line is ever wider than asked.
TEST(Wrap, AWideCharacterInAWidthOfOne) {
  EXPECT_EQ(Wrap("日本", 1), "?\n?");
  EXPECT_EQ(Wrap("a日 b", 1), "a\n?\nb");
  EXPECT_EQ(HardWrap("\x1b[1m日x", 1), "\x1b[1m?\x1b[0m\n\x1b[1mx");
  EXPECT_EQ(Wrap("日本", 2), "日\n本") << "a width that holds it keeps it";
}

TEST(Wrap, ClosesAndReopensStylesAtBreaks) {
  EXPECT_EQ(Wrap("\x1b[1mone two\x1b[0m", 3), "\x1b[1mone\x1b[0m\n\x1b[1mtwo\x1b[0m");
  // Every line of a wrapped styled text fits and carries its own style.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "\x1b[38;5;" + std::to_string(i) + "mword" + std::to_string(i) + " ";
  const std::string wrapped = Wrap(text, 17);
  for (auto line : SplitLines(wrapped)) {
    EXPECT_LE(Width(line), 17) << line;
    if (!Strip(line).empty()) {
      EXPECT_TRUE(line.starts_with("\x1b[")) << line;
    }
  }
  EXPECT_EQ(HardWrap("\x1b[4mabcdef", 4), "\x1b[4mabcd\x1b[0m\n\x1b[4mef");
}

TEST(SGRState, ResetsAndCompoundSequences) {
  EXPECT_EQ(ActiveSGR("\x1b[1mA\x1b[0mB\x1b[31mC"), "\x1b[31m");
  EXPECT_EQ(ActiveSGR("\x1b[1mA\x1b[mB"), "");
  EXPECT_EQ(ActiveSGR("\x1b[1m\x1b[0;4mx"), "\x1b[4m");
  EXPECT_EQ(ActiveSGR("\x1b[1m\x1b[22mx"), "");
  EXPECT_EQ(ActiveSGR("\x1b[1;31m\x1b[38;5;12;48;2;1;2;3m\x1b[4:3m"), "\x1b[1;4:3;38;5;12;48;2;1;2;3m");
  EXPECT_EQ(ActiveSGR("\x1b[41m\x1b[49;7m"), "\x1b[7m");
  EXPECT_EQ(ActiveSGR("\x1b]8;;u\x07x"), "");
}

TEST(CellGrid, RoundTripAndOverlay) {
  const std::string styled = "\x1b[31mab\x1b[0mc\n日本";
  auto g = CellGrid::Parse(styled);
  EXPECT_EQ(g.width(), 4);
  EXPECT_EQ(g.height(), 2);
  EXPECT_EQ(g.Render(), "\x1b[31mab\x1b[0mc \n日本");

  auto base = CellGrid::Parse("abcdef");
  base.Draw(2, 0, "\x1b[1mXY\x1b[0m");
  EXPECT_EQ(base.Render(), "ab\x1b[1mXY\x1b[0mef");

  // Writing into half of a wide cell blanks the other half.
  auto wide = CellGrid::Parse("日本");
  wide.Set(1, 0, "x", "");
  EXPECT_EQ(wide.Render(), " x本");
  wide.Set(2, 0, "y", "\x1b[4m");
  EXPECT_EQ(wide.Render(), " x\x1b[4my\x1b[0m ");
  // A wide character does not fit in the last column.
  wide.Set(3, 0, "語", "");
  EXPECT_EQ(Width(wide.RenderLine(0)), 4);

  // Drawing clipped at the edges, and off-grid writes ignored.
  auto g2 = CellGrid(3, 1);
  g2.Draw(-1, 0, "abcd");
  EXPECT_EQ(g2.Render(), "bcd");
  g2.Set(5, 5, "z", "");
  EXPECT_EQ(g2.Render(), "bcd");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// Broken escape sequences and bytes: what the fuzzer found.
TEST(BrokenInput, NeverSwallowsTextOrChangesWidths) {
  // A lone ESC before a control or at the end is dropped, not joined with what follows.
  EXPECT_EQ(Cut("\x10@\x1b\x10@\x1b", 1, 2), "@");
  EXPECT_EQ(Width(Style().Width(7).Padding(0, 1).Render(" 0M*\x1b")), 7);
  EXPECT_EQ(Style().Render("ab\x1b]8;;http://x"), "ab");
  // An OSC string ends at a line break.
  EXPECT_EQ(Width("\x1b]8;;x\nabc"), 3);
  // Invalid bytes become the replacement character they show as.
  EXPECT_EQ(Cut("\xc9\x1b\xa4", 0, 2), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(CellGrid::Parse("\xc2\x01\x80").Render(), "\xef\xbf\xbd\xef\xbf\xbd");
  // A wide character in a one-cell column keeps the block exact.
  EXPECT_EQ(Width(Style().Width(3).Padding(0, 1).Render("卍")), 3);
  // An ESC before another ESC stands alone, and so does a broken UTF-8
  // byte: the reset after them and the text that follows keep their cells
  // inside a bordered box.
  for (const char* text : {"\x1b\x1b[mw", "\x1b\x1b[md", "\x9b  \x01\xc2\x1b\x9b\x9b  \x1b[mw", "\xc2\x1b[m\x9bw",
                           "plain \x1b[1\x1b[m;31mred\x1b[0m wide"}) {
    auto box = Style().Bold(true).Foreground("#ff8800").Background("#001122").Padding(0, 1)
                   .Border(RoundedBorder()).WithProfile(Profile::kTrueColor);
    std::string boxed = box.Width(40).Render(text);
    EXPECT_EQ(Width(boxed), 42) << boxed;
    EXPECT_NE(Strip(boxed).find(Strip(text)), std::string::npos) << boxed;
  }
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// The left and right of a base row around an overlay row, as an overlay
// compositor builds it.
std::string OverlayRow(const std::string& base, const std::string& overlay, int x, int width) {
  return Cut(base, 0, x) + overlay + Cut(base, x + Width(overlay), width);
}

TEST(Cut, StackedOverlaysDoNotGrowTheRow) {
  std::string row;
  for (int i = 0; i < 60; ++i) row += "\x1b[38;5;" + std::to_string(i) + ";48;5;" + std::to_string(200 - i) + "mab" + "\x1b[1mcd\x1b[0m";
  ASSERT_EQ(Width(row), 240);
  const std::string overlay = "\x1b[7m" + std::string(100, '#') + "\x1b[0m";
  std::string once = OverlayRow(row, overlay, 70, 240);
  std::string stacked = once;
  for (int pass = 1; pass < 4; ++pass) stacked = OverlayRow(stacked, overlay, 70 - pass * 10, 240);
  EXPECT_EQ(Width(stacked), 240);
  EXPECT_LE(stacked.size(), once.size() + 64) << "four passes grew the row from " << once.size() << " to " << stacked.size();
  EXPECT_LE(stacked.size(), row.size());
}

TEST(Cut, OpensWithTheStateInForceAndClosesWhatTheLineCloses) {
  struct C {
    const char* name;
    std::string in;
    int left, right;
    std::string want;
  } cases[] = {
      {"folded escapes before the cut", "\x1b[1m\x1b[31ma\x1b[22mbcd\x1b[0m", 2, 3, "\x1b[31mc\x1b[0m"},
      {"dropped tail closes", "\x1b[41mabcdef\x1b[0m", 0, 2, "\x1b[41mab\x1b[0m"},
      {"state set by the tail is kept", "ab\x1b[31mc", 0, 2, "ab\x1b[31m"},
      {"link cut on the left", "\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\ rest", 2, 6,
       "\x1b]8;;http://a\x1b\\nk\x1b]8;;\x1b\\ r"},
      {"link cut on the right", "\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\ rest", 0, 2,
       "\x1b]8;;http://a\x1b\\li\x1b]8;;\x1b\\"},
      {"added attribute only", "\x1b[31mab\x1b[1mcd", 1, 4, "\x1b[31mb\x1b[1mcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cut(c.in, c.left, c.right), c.want) << c.name;
  EXPECT_EQ(Truncate("\x1b]8;;u\x1b\\abcdef\x1b]8;;\x1b\\", 3, "…"), "\x1b]8;;u\x1b\\ab…\x1b]8;;\x1b\\");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(CellGrid, CellsCarryParsedColoursAttributesAndLinks) {
  auto g = CellGrid::Parse("\x1b[1;31;48;5;200ma\x1b[0;4:3;38;2;1;2;3;58:2::9:8:7mb\x1b[0;94;103mc\x1b[0m"
                           "\x1b]8;id=1;http://x\x1b\\d\x1b]8;;\x1b\\");
  const CellStyle& a = g.At(0, 0).Style;
  EXPECT_TRUE(a.Has(kAttrBold));
  EXPECT_EQ(a.Fg, CellColor::Index(1));
  EXPECT_EQ(a.Bg, CellColor::Index(200));
  const CellStyle& b = g.At(1, 0).Style;
  EXPECT_FALSE(b.Has(kAttrBold));
  EXPECT_TRUE(b.Has(kAttrUnderline));
  EXPECT_EQ(b.UnderlineShape, 3);
  EXPECT_EQ(b.Fg, CellColor::RGB(1, 2, 3));
  EXPECT_EQ(b.UnderlineColor, CellColor::RGB(9, 8, 7));
  EXPECT_EQ(g.At(2, 0).Style.Fg, CellColor::Index(12));
  EXPECT_EQ(g.At(2, 0).Style.Bg, CellColor::Index(11));
  EXPECT_TRUE(g.At(3, 0).Style.IsDefault());
  EXPECT_EQ(g.Link(g.At(3, 0).Link), "id=1;http://x");
  EXPECT_EQ(g.At(2, 0).Link, 0);
  // Rendered back, the same cells come out.
  auto again = CellGrid::Parse(g.Render());
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(again.At(x, 0).Style, g.At(x, 0).Style) << x;
    EXPECT_EQ(again.Link(again.At(x, 0).Link), g.Link(g.At(x, 0).Link)) << x;
  }
  // A shadow-like change of one cell's colours keeps its text and the rest.
  CellStyle dark = g.At(0, 0).Style;
  dark.Bg = CellColor::From(Color("#101010"));
  g.SetStyle(0, 0, dark);
  EXPECT_EQ(g.RenderLine(0).substr(0, 26), "\x1b[1;31;48;2;16;16;16ma\x1b[0;");
}

TEST(CellGrid, DrawingOverALinkNeverLeavesItOpen) {
  const std::string base = "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ and more text";
  // A box over the end of the link: the link ends where its last cell does.
  auto g = CellGrid::Parse(base);
  g.Draw(2, 0, "\x1b[7m[box]\x1b[0m");
  EXPECT_EQ(g.Render(), "\x1b]8;;http://x\x1b\\li\x1b[7m\x1b]8;;\x1b\\[box]\x1b[0md more text");
  // A box inside the link: the link goes on after it.
  auto h = CellGrid::Parse(base);
  h.Draw(1, 0, "#");
  EXPECT_EQ(h.Render(), "\x1b]8;;http://x\x1b\\l\x1b]8;;\x1b\\#\x1b]8;;http://x\x1b\\nk\x1b]8;;\x1b\\ and more text");
  // A link running off the end of a row is closed at the row's end.
  EXPECT_EQ(CellGrid::Parse("\x1b]8;;u\x07" "ab\ncd").Render(), "\x1b]8;;u\x1b\\ab\x1b]8;;\x1b\\\ncd");
}

}  // namespace
}  // namespace tui
