/*
 * Checks the help overlay's helpers from data to rendered text: filtering sections, computing the
 * panel's sizes, and drawing the category list and the selected section's lines. Rendered rows
 * carry styling, so the tests strip it before comparing text and measure widths in cells. The
 * exact padding in the expected strings matters, because rows must fill their column.
 */
#include "ui/input/help.h"

#include <gtest/gtest.h>

#include "larkkit/themes.h"
#include "tui/style/color.h"
#include "tui/style/text.h"

namespace lp::ui {
namespace {

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  ManagerChrome chrome = newManagerChrome(40, false, larkkit::BuiltinThemes().front());
};

// The cells [from, to) of a rendered row, without styling.
std::string cells(std::string_view row, int from, int to) { return tui::Strip(tui::Cut(row, from, to)); }

// The word "mouse" is both a section name and part of a description elsewhere, and "v/V" has mixed
// case; the filter test relies on both. Filters must stay last for the clamping test.
std::vector<HelpSection> sample() {
  return {
      {"Global", {{"?", "help"}, {"q", "quit"}}},
      {"Mouse", {{"click", "select a row"}, {"wheel", "scroll"}}},
      {"Content Pane", {{"v/V", "visual select"}, {"enable", "Settings → Display → Mouse support"}}},
      {"Filters", {{"n", "new rule"}}},
  };
}

TEST_F(HelpTest, FilterKeepsMatchingSectionsWholeAndTrimsTheOthers) {
  auto all = sample();
  EXPECT_EQ(filterHelpSections(all, "  "), all);

  auto mouse = filterHelpSections(all, "MOUSE");
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[0], all[1]);  // the section named Mouse stays whole
  EXPECT_EQ(mouse[1].name, "Content Pane");
  EXPECT_EQ(mouse[1].entries, (std::vector<HelpEntry>{{"enable", "Settings → Display → Mouse support"}}));

  // Keys are matched ignoring case too, and the section's other entry is dropped because neither
  // its name nor that entry matches.
  auto byKey = filterHelpSections(all, "v/v");
  ASSERT_EQ(byKey.size(), 1u);
  EXPECT_EQ(byKey[0].entries.size(), 1u);

  EXPECT_TRUE(filterHelpSections(all, "nothing like this").empty());
}

TEST_F(HelpTest, Geometry) {
  struct Case {
    int w, h;
    HelpLayout want;
  };
  // The panel is w - 6, held between 30 and 104, and the pane gets what the list and one more cell
  // leave: 80 - 6 = 74, then 74 - 24 - 1 = 49. The column height is h - 8, held between 1 and 34,
  // so 5 rows still give 1.
  const Case cases[] = {
      {80, 24, {74, 24, 49, 16}},
      {30, 24, {30, 18, 11, 16}},
      {200, 60, {104, 24, 79, 34}},
      {200, 42, {104, 24, 79, 34}},  // 42 - 4 = 38 is not above 38
      {200, 43, {104, 24, 79, 34}},
      {60, 5, {54, 18, 35, 1}},
  };
  for (const auto& c : cases) {
    auto g = helpGeometry(c.w, c.h);
    EXPECT_EQ(g.panelWidth, c.want.panelWidth) << c.w << "x" << c.h;
    EXPECT_EQ(g.listWidth, c.want.listWidth) << c.w << "x" << c.h;
    EXPECT_EQ(g.paneWidth, c.want.paneWidth) << c.w << "x" << c.h;
    EXPECT_EQ(g.columnHeight, c.want.columnHeight) << c.w << "x" << c.h;
  }
  EXPECT_EQ(helpGeometry(200, 42).columnHeight, 34);
}

TEST_F(HelpTest, SectionLinesKeepKeysInTheirColumnAndWrapDescriptions) {
  // 49 cells: key column 16, descriptions wrap at 32.
  std::vector<HelpEntry> entries = {
      {"ctrl+shift+arrows-and-more", "a description long enough that it has to continue on a second row"},
      {"q", "quit"}};
  auto lines = helpSectionLines("Global", entries, 49, true, chrome);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& l : lines) EXPECT_EQ(tui::Width(l), 49);
  EXPECT_EQ(tui::Strip(lines[0]), "  Global" + std::string(41, ' '));
  // Cut by cells, not bytes, since the ellipsis takes several bytes. The key keeps 14 cells
  // between two blanks.
  EXPECT_EQ(cells(lines[1], 0, 16), " ctrl+shift+ar… ");
  // These words take 30 cells; adding " it" would make 33, past the wrap width of 32.
  EXPECT_EQ(cells(lines[1], 16, 49), "a description long enough that   ");
  EXPECT_EQ(tui::Strip(lines[2]).substr(0, 16), std::string(16, ' '));  // continuation under an empty key cell
  EXPECT_EQ(tui::Strip(lines[2]).substr(16), "it has to continue on a second   ");
  EXPECT_EQ(tui::Strip(lines[3]).substr(16), "row" + std::string(30, ' '));
  EXPECT_EQ(tui::Strip(lines[4]).substr(0, 16), " q              ");

  // 11 cells: key column 8, description 3, wrap width 2.
  auto narrow = helpSectionLines("Global", {{"?", "help"}}, 11, true, chrome);
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(tui::Strip(narrow[1]), " ?      he ");
  EXPECT_EQ(tui::Strip(narrow[2]), "        lp ");

  // With wrapping off, the description is cut to one row and uses all 3 cells, with no ellipsis.
  auto cut = helpSectionLines("G", {{"?", "a long description"}}, 11, false, chrome);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(tui::Strip(cut[1]), " ?      a l");
}

TEST_F(HelpTest, PaneContentShowsTheSelectedSectionOrWhyNothingMatched) {
  auto all = sample();
  std::string content = helpPaneContent(all, 9, "", 40, chrome);
  EXPECT_EQ(tui::Strip(tui::SplitLines(content)[0]).substr(0, 9), "  Filters");  // clamped to the last section
  // The message trims the query and escapes its quotes.
  std::string none = helpPaneContent({}, 0, "  say \"hi\" ", 40, chrome);
  EXPECT_EQ(tui::Width(none), 40);
  EXPECT_EQ(tui::Strip(none).substr(0, 34), "  No shortcuts match \"say \\\"hi\\\"\".");
}

TEST_F(HelpTest, CategoriesScrollToKeepTheSelectionOnTheLastRow) {
  std::vector<HelpSection> many;
  for (int i = 1; i <= 17; ++i) many.push_back({"Section " + std::to_string(i), {{"k", "d"}}});
  // The selected index 12 is Section 13. Ten rows ending there start at index 12 - 10 + 1 = 3,
  // which is Section 4.
  std::string col = renderHelpCategories(many, 12, true, 24, 10, chrome);
  auto rows = tui::SplitLines(col);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(tui::Strip(rows[0]), "   Section 4" + std::string(12, ' '));
  EXPECT_EQ(tui::Strip(rows[9]), " ▸ Section 13" + std::string(11, ' '));

  // Four sections in six rows: the spare rows are blanks of full width.
  std::string few = renderHelpCategories(sample(), 0, false, 18, 6, chrome);
  auto frows = tui::SplitLines(few);
  ASSERT_EQ(frows.size(), 6u);
  for (auto r : frows) EXPECT_EQ(tui::Width(r), 18);
  EXPECT_EQ(tui::Strip(frows[5]), std::string(18, ' '));
}

}  // namespace
}  // namespace lp::ui
