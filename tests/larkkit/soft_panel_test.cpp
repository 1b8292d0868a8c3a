/*
 * Pins down the exact output of the soft panel drawing: framed panels, padded bodies, rows, hint
 * lines and the padding helper beneath them. The fixture holds a colour renderer and a plain one
 * built from the same colours, so tests can compare escape sequences byte by byte or strip them
 * and check the geometry. Widths are counted in terminal cells and, for a panel, exclude the two
 * frame columns. Several tests pass zero, negative or very small widths to fix the fallbacks.
 */
#include <gtest/gtest.h>

#include "larkkit/soft_panel.h"
#include "larkkit/themes.h"
#include "tui/style/text.h"

namespace larkkit {
namespace {

// A theme with round numbers: surface #101010, accent #00ff00, frame #808080,
// text #ffffff, muted #cccccc.
Theme simpleTheme() {
  Theme t;
  t.Name = "simple";
  t.Bg = "#000000";
  t.Fg = "#ffffff";
  t.Border = t.OverlayBorder = "#808080";
  t.BorderFocus = "#00ff00";
  t.Overlay = "#101010";
  return t;
}

class SoftPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    tui::SetColorProfile(tui::Profile::kTrueColor);
    StyleOptions o;
    o.Theme = simpleTheme();
    r = NewRenderer(o);
    // Only the name changes, and that is enough to switch the second renderer to ASCII drawing.
    // The first renderer must be built before this line.
    o.Theme.Name = "vt52";
    plain = NewRenderer(o);
  }
  // These two build the expected runs: 128 is 0x80 of the frame colour and 16 is 0x10 of the
  // surface. Every run ends in its own reset, so the golden strings also fix where one run stops
  // and the next begins.
  static std::string frame(const std::string& s) { return "\x1b[38;2;128;128;128;48;2;16;16;16m" + s + "\x1b[0m"; }
  static std::string surface(const std::string& s) { return "\x1b[48;2;16;16;16m" + s + "\x1b[0m"; }
  Renderer r, plain;
};

TEST_F(SoftPanels, FramedPanelGolden) {
  // The top edge fills the 13 cells exactly: "─ " 2, "lp · " 5, "hi" 2, a blank and three dashes.
  // At width 12 the title has one cell left, which the tail takes.
  std::string want = frame("╭─ ") + "\x1b[38;2;204;204;204;48;2;16;16;16mlp · \x1b[0m" +
                     "\x1b[1;38;2;0;255;0;48;2;16;16;16mhi\x1b[0m" + frame(" ") + frame("───╮") + "\n" + frame("│") +
                     "ab" + surface("           ") + frame("│") + "\n" + frame("╰─────────────╯");
  EXPECT_EQ(r.RenderSoftPanel({"lp", "hi", "ab", 13}), want);
  // One cell narrower and the title no longer fits: cut with a tail.
  EXPECT_NE(r.RenderSoftPanel({"lp", "hi", "ab", 12}).find("m…\x1b[0m"), std::string::npos);
}

TEST_F(SoftPanels, FrameGeometry) {
  for (const Renderer* rr : {&r, &plain}) {
    // Both the title and the second body line are too long, so each must be cut for all four lines
    // to stay at 30 + 2 cells.
    std::string p = rr->RenderSoftPanel({"larkpost", std::string(80, 'T'), "short\n" + std::string(70, 'x'), 30});
    auto lines = tui::SplitLines(p);
    ASSERT_EQ(lines.size(), 4u);
    for (auto l : lines) EXPECT_EQ(tui::Width(l), 32);
    std::string top = tui::Strip(lines[0]);
    if (rr == &r) {
      EXPECT_NE(top.find("…"), std::string::npos);
      EXPECT_TRUE(top.ends_with("───╮")) << top;
    } else {
      EXPECT_EQ(top.find("…"), std::string::npos);
      EXPECT_TRUE(top.ends_with("--+")) << top;
      EXPECT_TRUE(top.starts_with("+- larkpost - T")) << top;
      EXPECT_EQ(tui::Strip(lines[3]), "+" + std::string(30, '-') + "+");
    }
  }
  // An empty app name keeps its separator, and the line still adds up to 10 cells between the
  // corners.
  const std::string panel = r.RenderSoftPanel({"", "t", "", 10});
  EXPECT_EQ(tui::Strip(tui::SplitLines(panel)[0]), "╭─  · t ───╮");
  // Width 0 falls back to 48 cells plus the frame, and an empty body still gets one line.
  std::string empty = r.RenderSoftPanel({"p", "t", "", 0});
  EXPECT_EQ(tui::Height(empty), 3);
  EXPECT_EQ(tui::Width(empty), 50);
  Overlay o = r.SoftPanelOverlay({"p", "t", "", 0});
  EXPECT_EQ(o.Width, 2);
  EXPECT_TRUE(o.Visible && o.Raw);
  EXPECT_EQ(o.Content, empty);
}

TEST_F(SoftPanels, Body) {
  EXPECT_EQ(r.RenderSoftBody(6, ""), surface("      ") + "\n" + surface("      "));
  // Two cells of margin on each side leave 4 of the 8 for text, so "abcdef" is cut to "abcd". A
  // blank surface line goes above and below.
  EXPECT_EQ(r.RenderSoftBody(8, "abcdef"), surface("        ") + "\n" + surface("  ") +
                                               "\x1b[38;2;255;255;255;48;2;16;16;16mabcd\x1b[0m" + surface("  ") +
                                               "\n" + surface("        "));
  // A styled line keeps its colours and gets the surface after its reset.
  std::string styled = "\x1b[31mA\x1b[0mB";
  // Without the surface set again after the reset, B would be drawn on the terminal's default
  // background.
  std::string block = r.RenderSoftBody(10, styled);
  auto lines = tui::SplitLines(block);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(std::string(lines[1]).find("\x1b[31mA\x1b[0m\x1b[48;2;16;16;16mB"), std::string::npos) << lines[1];
  for (int w : {-5, 0, 1, 3}) EXPECT_EQ(tui::Height(r.RenderSoftBody(w, "x")), 3);
}

TEST_F(SoftPanels, Rows) {
  std::string sel = r.RenderSoftRow({"", "label", "", true, false, false}, 12);
  EXPECT_EQ(tui::Width(sel), 12);
  EXPECT_TRUE(tui::Strip(sel).starts_with("▌ label"));
  EXPECT_NE(sel.find("\x1b[1;38;2;0;255;0"), std::string::npos);  // bold accent rail
  std::string unsel = r.RenderSoftRow({"", "label", "", false, false, false}, 12);
  EXPECT_TRUE(tui::Strip(unsel).starts_with("  label"));
  EXPECT_NE(unsel.find("38;2;255;255;255"), std::string::npos);
  std::string both = r.RenderSoftRow({"", "label", "", false, true, true}, 12);
  EXPECT_NE(both.find("38;2;0;255;0"), std::string::npos);  // accent wins over muted
  EXPECT_TRUE(tui::Strip(plain.RenderSoftRow({"", "x", "", true, false, false}, 6)).starts_with("> x"));
  // The suffix is measured without its escape codes: 2 cells of rail, 6 of prefix and label, 5
  // blanks and the S make 14.
  std::string suffix = r.RenderSoftRow({"p ", "text", "\x1b[31mS\x1b[0m", false, false, false}, 14);
  EXPECT_EQ(tui::Strip(suffix), "  p text     S");
  EXPECT_EQ(tui::Width(suffix), 14);
  EXPECT_EQ(tui::Width(r.RenderSoftRow({"", "x", "", false, false, false}, -4)), 3);
}

TEST_F(SoftPanels, Hints) {
  // The empty pair is skipped and labels are lowercased. The return glyph counts as two cells: 2 +
  // 2 + 1 + 7 for the first hint, 3 between, 1 + 1 + 6 for the second, 23 in all.
  std::string h = r.RenderSoftHints(40, {{"enter", "Confirm"}, {"", ""}, {"esc", "REVERT"}});
  EXPECT_EQ(tui::Strip(h), "  ↩️ confirm   ␛ revert" + std::string(40 - 23, ' '));
  EXPECT_EQ(tui::Width(h), 40);
  EXPECT_EQ(tui::Strip(r.RenderSoftHints(5, {})), "     ");
  EXPECT_EQ(tui::Width(r.RenderSoftHints(6, {{"enter", "a long label"}})), 6);
  EXPECT_EQ(tui::Strip(plain.RenderSoftHints(20, {{"enter", "ok"}})), "  enter ok          ");
}

TEST_F(SoftPanels, PadStyledAndRenderer) {
  EXPECT_EQ(padStyled("abcdef", 3, "#101010"), "abc");
  EXPECT_EQ(padStyled("", 2, "#101010"), surface("  "));
  EXPECT_EQ(padStyled("abc", -1, "#101010"), "");
  StyleOptions o;
  // Values from 0.5 to 8 are kept, both ends included; others become 2. The cell width below works
  // the same way with 1 to 40 and a default of 8.
  for (auto [aspect, want] : {std::pair{0.4, 2.0}, {9.0, 2.0}, {0.5, 0.5}, {8.0, 8.0}}) {
    o.CellAspect = aspect;
    EXPECT_EQ(NewRenderer(o).CellAspect, want);
  }
  for (auto [width, want] : {std::pair{0.0, 8.0}, {41.0, 8.0}, {1.0, 1.0}, {40.0, 40.0}}) {
    o.CellWidth = width;
    EXPECT_EQ(NewRenderer(o).CellWidth, want);
  }
}

}  // namespace
}  // namespace larkkit
