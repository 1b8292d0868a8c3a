#include <gtest/gtest.h>

#include "dashboard_fixture.h"
#include "tui/style/cellgrid.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;
using internal::columnSizes;
using internal::splitRatio;

// The glyph at a column of a plain line (counted in cells; every glyph of
// these screens is one cell wide).
std::string cellAt(const std::string& plainLine, int col) {
  int c = 0;
  std::string out;
  tui::ForEachGrapheme(plainLine, [&](std::string_view g, int) {
    if (c++ == col) out = std::string(g);
  });
  return out;
}

Layout screen(int w, int h, LayoutMode mode) {
  Layout l;
  l.Width = w;
  l.Height = h;
  l.Mode = mode;
  l.Panes[0] = {"Folders", "3", "Inbox\nSent", true, "", 0};
  l.Panes[1] = {"Messages", "", "one\ntwo", false, "", 0};
  l.Panes[2] = {"Reader", "", "body", false, "", 0};
  return l;
}

TEST(LayoutEngine, SplitsAndColumns) {
  struct Split {
    int total;
    double ratio;
    int want;
  } splits[] = {{100, 0.28, 28}, {100, 0.29, 28}, {80, 0.28, 22}, {24, 0.4, 9}, {1, 0.5, 1}, {0, 0.5, 0}, {3, 0.01, 1},
                {3, 0.99, 2}};
  for (const auto& s : splits) EXPECT_EQ(splitRatio(s.total, s.ratio), s.want) << s.total << " " << s.ratio;

  struct Cols {
    int width;
    std::array<double, 3> ratios;
    std::array<int, 3> want;
  } cols[] = {{100, {0, 0, 0}, {33, 33, 34}}, {80, {1, 2, 1}, {20, 39, 21}}, {10, {1, 1, 1}, {3, 3, 4}},
              {2, {1, 1, 1}, {1, 1, 0}},      {1, {1, 1, 1}, {1, 0, 0}},    {0, {1, 1, 1}, {0, 0, 0}},
              {-4, {1, 1, 1}, {0, 0, 0}}};
  for (const auto& c : cols) EXPECT_EQ(columnSizes(c.width, c.ratios), c.want) << c.width;
}

TEST(LayoutEngine, StackedRightGeometry) {
  const Renderer r = trueColorRenderer();
  for (double ratio : {0.0, -1.0, 1.0}) {
    Layout l = screen(100, 30, LayoutStackedRight);
    l.SidebarRatio = ratio;
    auto ls = plainLines(r.Render(l));
    ASSERT_EQ(ls.size(), 30u);
    EXPECT_EQ(cellAt(ls[0], 27), "┐");
    EXPECT_EQ(cellAt(ls[0], 28), "┌");
    EXPECT_EQ(cellAt(ls[11], 28), "└");  // pane 1 is 12 lines
    EXPECT_EQ(cellAt(ls[12], 28), "┌");
    EXPECT_EQ(cellAt(ls[29], 99), "┘");
    EXPECT_TRUE(ls[1].starts_with("│> Folders")) << ls[1];
  }
  // A mode outside 1..4 lays out like the stacked-right mode.
  EXPECT_EQ(r.Render(screen(60, 12, static_cast<LayoutMode>(7))), r.Render(screen(60, 12, LayoutStackedRight)));
  // A pane area one column wide: pane 0 takes it, the right column vanishes.
  auto one = plainLines(r.Render(screen(1, 5, LayoutStackedRight)));
  EXPECT_EQ(one[0], "─");
  EXPECT_EQ(one[1], ">");
}

TEST(LayoutEngine, OtherModes) {
  const Renderer r = trueColorRenderer();
  auto three = plainLines(r.Render(screen(80, 10, LayoutThreeColumn)));
  // 80 columns with automatic ratios: 26, 26 and 28.
  EXPECT_EQ(cellAt(three[0], 25), "┐");
  EXPECT_EQ(cellAt(three[0], 26), "┌");
  EXPECT_EQ(cellAt(three[0], 52), "┌");
  EXPECT_EQ(cellAt(three[0], 79), "┐");
  // At width 2, panes 0 and 1 get a column each and pane 2 none.
  EXPECT_EQ(plainLines(r.Render(screen(2, 4, LayoutThreeColumn)))[1], "> ");

  auto side = plainLines(r.Render(screen(50, 8, LayoutSidebarOnly)));
  EXPECT_EQ(cellAt(side[0], 13), "┐");  // 0.28 × 50 = 14 columns
  EXPECT_EQ(cellAt(side[0], 14), "┌");
  EXPECT_EQ(cellAt(side[0], 49), "┐");
  EXPECT_EQ(side[1].find("Reader"), std::string::npos);

  auto fl = plainLines(r.Render(screen(100, 30, LayoutFloating)));
  EXPECT_EQ(cellAt(fl[0], 55), "┌");
  EXPECT_EQ(cellAt(fl[14], 55), "└");
  EXPECT_EQ(cellAt(fl[15], 55), "┌");
  EXPECT_EQ(cellAt(fl[29], 99), "┘");
  EXPECT_EQ(cellAt(fl[0], 0), "┌");
  EXPECT_NE(fl[16].find("Reader"), std::string::npos);
}

TEST(LayoutEngine, Panes) {
  const Renderer r = trueColorRenderer();
  // Two columns wide: no side borders, the header is the focus marker.
  auto narrow = plainLines(internal::renderPane(r, {"Title", "", "x", true, "", 0}, 2, 5));
  EXPECT_EQ(narrow[1], "> ");
  // Two lines high: no top or bottom edge, header and one body line.
  auto low = plainLines(internal::renderPane(r, {"T", "", "body\nmore", false, "", 0}, 10, 2));
  ASSERT_EQ(low.size(), 2u);
  EXPECT_EQ(low[0], "│  T     │");
  EXPECT_EQ(low[1], "│body    │");
  // A scroll offset past the content keeps its last line.
  auto scrolled = plainLines(internal::renderPane(r, {"T", "", "a\nb\nc", false, "", 99}, 8, 5));
  EXPECT_EQ(scrolled[2], "│c     │");
  EXPECT_EQ(scrolled[3], "│      │");
  EXPECT_EQ(internal::applyScrollOffset("a\nb\nc", 1), "b\nc");
  EXPECT_EQ(internal::applyScrollOffset("a\nb", -3), "a\nb");
  // The header's hint sits flush right; a focused accent pane takes the accent.
  auto head = internal::renderPane(r, {"Mail", "12", "", true, "#ffcc00", 0}, 20, 3);
  EXPECT_EQ(plainLines(head)[1], "│> Mail          12│");
  EXPECT_NE(head.find("48;2;255;204;0"), std::string::npos);
  StyleOptions o;
  o.PaneCorners = "round";
  EXPECT_EQ(cellAt(plainLines(internal::renderPane(trueColorRenderer(o), {}, 4, 3))[0], 0), "╭");
  EXPECT_EQ(plainLines(internal::renderPane(plainRenderer(), {}, 4, 3))[0], "+--+");
}

TEST(LayoutEngine, TabbedModeShowsThePanesWithContent) {
  const Renderer r = trueColorRenderer();
  Layout l = screen(30, 4, LayoutTabbed);
  l.Panes = {};
  auto empty = plainLines(r.Render(l));
  EXPECT_EQ(empty[0], std::string(30, ' '));
  // Only panes 1 and 2 have something: their two tabs are drawn, not a tab
  // for the empty pane 0.
  l.Panes[1] = {"Messages", "", "list", false, "", 0};
  l.Panes[2] = {"Reader", "", "body text", true, "", 0};
  auto two = plainLines(r.Render(l));
  EXPECT_EQ(two[0], "  Messages     > Reader       ");
  EXPECT_EQ(two[1], "body text" + std::string(21, ' '));
  // No focused pane: the first pane shown is active.
  l.Panes[2].Focused = false;
  EXPECT_EQ(plainLines(r.Render(l))[1], "list" + std::string(26, ' '));
  // One line high: the tab row alone.
  l.Height = 1;
  EXPECT_EQ(plainLines(r.Render(l)).size(), 1u);
}

TEST(LayoutEngine, StatusLine) {
  const Renderer r = trueColorRenderer();
  EXPECT_EQ(tui::Strip(internal::renderStatus(r, "left", "right", 20)), " left         right ");
  EXPECT_EQ(tui::Strip(internal::renderStatus(r, std::string(30, 'L'), "right", 20)), " " + std::string(18, 'L') + " ");
  EXPECT_EQ(tui::Strip(internal::renderStatus(r, "", "right", 10)), "    right ");
  EXPECT_EQ(tui::Strip(internal::renderStatus(r, "a\nb", "", 6)), " a b  ");
  Layout l = screen(20, 1, LayoutStackedRight);
  l.Status = StatusBar{"STATUS", ""};
  EXPECT_EQ(plainLines(r.Render(l))[0].find("STATUS"), std::string::npos);
  l.Height = 5;
  EXPECT_EQ(plainLines(r.Render(l))[4], " STATUS             ");
}

TEST(LayoutEngine, RowsAndBlocks) {
  const Renderer r = trueColorRenderer();
  EXPECT_EQ(padRight("ab", 4), "ab  ");
  EXPECT_EQ(padRight("abcdef", 4), "abcdef");
  EXPECT_EQ(plainLines(r.RenderRow({"*", "Subject", "10:00", false, false}, 20))[0], "*Subject       10:00");
  EXPECT_NE(r.RenderRow({"", "x", "", true, true}, 4).find(r.Styles.ItemSelected.Prefix()), std::string::npos);
  auto block = plainLines(r.RenderBlock({"* ", "Header", "meta", "the body wraps under the header", false, false}, 16));
  ASSERT_GE(block.size(), 3u);
  EXPECT_EQ(block[0], "* Header    meta");
  for (size_t i = 1; i < block.size(); ++i) EXPECT_TRUE(block[i].starts_with("  ")) << block[i];
  EXPECT_EQ(r.RenderBlock({}, 0), "");
  StyleOptions o;
  o.Density.Value = "comfortable";
  EXPECT_EQ(lines(trueColorRenderer(o).RenderRow({"", "x", "", false, false}, 4)).size(), 2u);
}

TEST(ModalLayer, OverlayBox) {
  const Renderer r = trueColorRenderer();
  auto width = [&](int screenW, int w) { return tui::Width(internal::renderOverlay(r, {true, "T", "c", "", w, false}, screenW)); };
  EXPECT_EQ(width(100, 0), 64);
  EXPECT_EQ(width(40, 0), 34);
  EXPECT_EQ(width(20, 0), 16);
  EXPECT_EQ(width(10, 0), 8);
  EXPECT_EQ(width(8, 0), 6);
  EXPECT_EQ(width(100, 30), 30);
  EXPECT_EQ(internal::renderOverlay(r, {true, "T", "raw\nbox", "f", 99, true}, 50), "raw\nbox");
  const std::string titled = tui::Strip(internal::renderOverlay(r, {true, "Only title", "", "", 30, false}, 80));
  EXPECT_NE(titled.find("Only title"), std::string::npos);
  EXPECT_TRUE(titled.starts_with("╭")) << titled;
}

TEST(ModalLayer, CentringAndShadow) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  const std::string white = "#ffffff";
  std::string base;
  for (int i = 0; i < 10; ++i) base += (i ? "\n" : "") + paint("..........", "#000000", white);
  // One line in ten lands on row 4; the shadow falls on row 5, two columns right.
  const std::string out = internal::overlayOnBase(base, "AB", 10, 10, white, true, "");
  auto ls = plainLines(out);
  EXPECT_EQ(ls[4], "....AB....");
  const tui::CellGrid g = tui::CellGrid::Parse(out);
  EXPECT_EQ(g.At(6, 5).Style.Bg, tui::CellColor::RGB(19, 19, 19));
  EXPECT_EQ(g.At(6, 5).Style.Fg, tui::CellColor::RGB(0, 0, 0));
  EXPECT_EQ(g.At(5, 5).Style.Bg, tui::CellColor::RGB(255, 255, 255));
  EXPECT_EQ(g.At(8, 5).Style.Bg, tui::CellColor::RGB(255, 255, 255));
  EXPECT_EQ(g.At(6, 4).Style.Bg, tui::CellColor::RGB(255, 255, 255));
  // A cell without a foreground keeps the default one.
  const std::string bare = internal::overlayOnBase("", "AB", 10, 10, white, true, "#000000");
  const tui::CellGrid bg = tui::CellGrid::Parse(bare);
  EXPECT_TRUE(bg.At(7, 5).Style.Fg.IsDefault());
  EXPECT_EQ(bg.At(7, 5).Style.Bg, tui::CellColor::RGB(19, 19, 19));
  // Without the shadow the cells keep their colours.
  const tui::CellGrid flat = tui::CellGrid::Parse(internal::overlayOnBase(base, "AB", 10, 10, white, false, ""));
  EXPECT_EQ(flat.At(6, 5).Style.Bg, tui::CellColor::RGB(255, 255, 255));
  // A box larger than the screen lands at the top left; what hangs over is cut by the caller.
  auto big = plainLines(internal::overlayOnBase(base, "0123456789AB\nsecond\nthird", 10, 2, white, false, ""));
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0], "0123456789AB");
  EXPECT_EQ(big[1], "second");  // a narrower box line leaves the row short
  // The layout composes its modal over everything and stays exactly its size.
  StyleOptions o;
  o.ModalShadow = true;
  const Renderer shadowed = trueColorRenderer(o);
  Layout l = screen(40, 12, LayoutStackedRight);
  l.Status = StatusBar{"s", ""};
  l.Modal = Overlay{true, "Confirm", "Delete it?", "y/n", 0, false};
  auto screenLines = plainLines(shadowed.Render(l));
  ASSERT_EQ(screenLines.size(), 12u);
  bool found = false;
  for (const auto& sl : screenLines) found = found || sl.find("Delete it?") != std::string::npos;
  EXPECT_TRUE(found);
  EXPECT_EQ(shadowed.OverlayModal("base", "box", 6, 2), shadowed.OverlayModal("base", "box", 6, 2));
  EXPECT_EQ(plainLines(shadowed.OverlayModal("base", "box", 6, 2))[0], "bbox  ");
}

TEST(ModalLayer, PastingCutsAroundTheBox) {
  std::string base = "abcdefghij\nklmnopqrst";
  EXPECT_EQ(internal::placeBoxAt(base, "XY", 3, 1, 10, 2, ""), "abcdefghij\nklmXYpqrst");
  EXPECT_EQ(internal::placeBoxAt(base, "XY", 0, -1, 10, 2, ""), base);
  EXPECT_EQ(internal::placeBoxAt(base, "XYZ\nW", 8, 0, 10, 2, ""), "abcdefghXYZ\nklmnopqrW");
  // A wide character cut by the box's edge becomes a blank.
  EXPECT_EQ(tui::Strip(internal::placeBoxAt("日本語", "X", 1, 0, 6, 1, "")), " X本語");
}

}  // namespace
}  // namespace larkkit
