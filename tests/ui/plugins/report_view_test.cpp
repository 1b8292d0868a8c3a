// The report view painter and its charts, read back as plain text (and,
// where colour is the point, as the SGR codes around the glyphs).
#include "ui/plugins/report_view.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_support.h"
#include "tui/style/color.h"
#include "tui/style/text.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/color.h"
#include "ui/triage/tags.h"

namespace lp::ui {
namespace {

using pluginquery::Block;
using pluginquery::View;
using pluginquery::ViewItem;
using pluginquery::ViewRow;
using pluginquery::ViewSeries;

// Removes the escape sequences line by line, so layout can be compared as text in both plain and
// coloured mode.
std::vector<std::string> Plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(tui::Strip(l));
  return out;
}

// "38;2;r;g;b" (or 48 for a background) of a "#rrggbb" colour.
std::string Sgr(const std::string& hex, bool bg = false) {
  unsigned r = 0, g = 0, b = 0;
  // For example "#0f9d8a" gives 15, 157 and 138, so the result is "38;2;15;157;138".
  std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b);
  return (bg ? "48;2;" : "38;2;") + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b);
}

class ReportView : public ::testing::Test {
 protected:
  // The profile is set for the whole program. True colour keeps the exact RGB values in the
  // output, which the comparisons with Sgr() depend on.
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  ManagerChrome Chrome(bool plain) const { return newManagerChrome(80, plain, f.m.styles.Theme); }
  // Draws a whole view with title and spacing, while Painter() gives access to a single block. The
  // chrome is built for 80 cells whatever width is drawn.
  std::vector<std::string> Draw(const View& v, int width, bool plain = true) const {
    return pluginViewLines(f.m, v, width, Chrome(plain));
  }
  // The plain flag goes to both the chrome and the painter, so the two agree on whether colours
  // are used.
  ViewPainter Painter(int width, bool plain = true) const { return ViewPainter{f.m, Chrome(plain), width, plain}; }

  test::Fixture f{config::Config{}, false};
};

Block Text(std::string text, std::string title = "", std::string note = "") {
  Block b;
  b.Type = "text";
  b.Title = std::move(title);
  b.Note = std::move(note);
  b.Text = std::move(text);
  return b;
}

// The title line and each block are followed by one empty line. The heading takes 7 cells and the
// note 4, so 29 spaces push the note to the right edge at 40.
TEST_F(ReportView, LayoutTitleHeadingsAndSpacing) {
  View v{"Mail overview", "last 30 days", {Text("alpha", "First", "note"), Text("beta")}};
  const auto lines = Plain(Draw(v, 40));
  const std::vector<std::string> want = {
      "Mail overview  last 30 days", "", "▌ First" + std::string(29, ' ') + "note", "alpha", "", "beta", "",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(tui::Width(lines[2]), 40);

  // Below 20 the painter draws at 20; a long title is cut without an ellipsis.
  View longTitle{"A title that is far too long for the panel", "", {Text("x", "Heading", "a note too wide")}};
  // The cut title is exactly 20 cells, including the space after "far". The heading needs 9 cells
  // and its note 15, together more than 20, so the note is left out.
  EXPECT_EQ(Draw(longTitle, 12), Draw(longTitle, 20));
  const auto cut = Plain(Draw(longTitle, 20));
  EXPECT_EQ(cut[0], "A title that is far ");
  EXPECT_EQ(cut[1], "");
  EXPECT_EQ(cut[2], "▌ Heading") << "a note without room is dropped";
}

TEST_F(ReportView, HostileTextIsCleanedEverywhere) {
  // Combines an OSC 52 sequence, a clear-screen sequence, a line break, the U+202E direction
  // override and a byte that is not valid UTF-8. It is placed in titles, notes, labels, values and
  // column heads, so each kind of block has to clean its own text.
  const std::string evil = "\x1b]52;c;ZXZpbA==\x07\x1b[2J\r\nline\xe2\x80\xae\xff";
  Block stats;
  stats.Type = "stats";
  stats.Items = {{evil, evil, 0, evil, "critical"}};
  Block table;
  table.Type = "table";
  table.Columns = {evil, "n"};
  table.Cells = {{evil, "1"}};
  Block bars;
  bars.Type = "bars";
  bars.Items = {{evil, "", 3, evil, ""}};
  Block heat;
  heat.Type = "heatmap";
  heat.Columns = {evil};
  heat.Rows = {{evil, {1, 0}}};
  Block spark;
  spark.Type = "sparkline";
  spark.Series = {{evil, {1, 2}}};
  spark.Start = evil;
  View v{evil, evil, {Text(evil + "\n" + evil, evil, evil), stats, table, bars, heat, spark}};
  for (bool plain : {true, false}) {
    for (int width : {20, 33, 80}) {
      for (const auto& line : Draw(v, width, plain)) {
        const std::string text = tui::Strip(line);
        // The bytes are read as unsigned char because a signed char makes UTF-8 bytes negative,
        // and they would then count as control characters.
        for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << width << ": " << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
        // Every escape left is one this program wrote: SGR only.
        for (size_t at = line.find('\x1b'); at != std::string::npos; at = line.find('\x1b', at + 1)) {
          // The length covers the whole sequence starting at this escape, and the search then
          // resumes one byte further on to reach the next one.
          const size_t n = tui::EscapeLength(line, at);
          EXPECT_TRUE(tui::IsSGR(line.substr(at, n))) << line;
        }
      }
    }
  }
}

TEST_F(ReportView, LinesFitTheWidth) {
  Block bars;
  bars.Type = "bars";
  bars.Items = {{"Newsletters and other bulk", "", 1234, "bulk", ""}, {"People", "", 2.5, "", ""}};
  Block heat;
  heat.Type = "heatmap";
  heat.Columns = {"Mon", "Tue", "Wed"};
  heat.Rows = {{"Morning", {1, 2, 3, 4, 5, 6, 7}}, {"Evening", {0, 0, 9}}};
  Block spark;
  spark.Type = "sparkline";
  // 400 values are far more than the cells available, so they have to be merged to fit, while the
  // two values beside them have to be stretched.
  spark.Series = {{"Mail", std::vector<double>(400, 3)}, {"Sent", {1, 2}}};
  spark.Start = "Mon";
  spark.End = "Sun";
  View v{"Overview", "", {Text("a long paragraph of words that has to wrap somewhere, twice or more", "Notes"),
                          bars, heat, spark}};
  // (Narrower panels raise bar, heatmap and sparkline widths to their minimums.)
  for (int width : {40, 61, 100}) {
    for (const auto& line : Draw(v, width, false)) EXPECT_LE(tui::Width(line), width) << width << ": " << line;
  }
}

// Cards share one width, here 14 cells. Two cards and a gap take 29 of the 40 cells; a third would
// need 44, so it starts a new row.
TEST_F(ReportView, StatsCardsFlowIntoRows) {
  Block b;
  b.Type = "stats";
  b.Items = {{"Unread", "12", 0, "", ""}, {"Sent", "4", 0, "", ""}, {"Replies", "9", 0, "", ""}};
  const std::vector<std::string> want = {
      "╭────────────╮ ╭────────────╮",
      "│   UNREAD   │ │    SENT    │",
      "│     12     │ │     4      │",
      "╰────────────╯ ╰────────────╯",
      "╭────────────╮",
      "│  REPLIES   │",
      "│     9      │",
      "╰────────────╯",
  };
  EXPECT_EQ(Plain(Painter(40).stats(b.Items)), want);

  b.Items[1].Note = "this week";
  const auto noted = Plain(Painter(40).stats(b.Items));
  ASSERT_EQ(noted.size(), 10u) << "a note makes every card five lines high";
  EXPECT_EQ(noted[3], "│            │ │ this week  │");
  EXPECT_EQ(noted[8], "│            │");

  // A card wider than the panel still stands alone on its row, uncut.
  const auto wide = Plain(Painter(20).stats({{"Label", "a value of thirty cells width", 0, "", ""}}));
  // The value is 29 cells long, and borders and padding add 4, which makes 33 in a panel of 20.
  EXPECT_EQ(tui::Width(wide[0]), 33);
}

TEST_F(ReportView, StatsValueBoldInToneColour) {
  const ViewPainter p = Painter(60, false);
  const auto lines = p.stats({{"Bad", "3", 0, "", "critical"}, {"Plain", "5", 0, "", ""}});
  EXPECT_NE(lines[2].find(Sgr(p.toneColor("critical"))), std::string::npos);
  EXPECT_NE(lines[2].find("\x1b[1;"), std::string::npos);
  // An empty tone and "neutral" both fall back to the accent colour.
  EXPECT_EQ(p.toneColor(""), p.accent());
  EXPECT_EQ(p.toneColor("neutral"), p.accent());
  EXPECT_NE(p.toneColor("critical"), p.toneColor("attention"));
}

TEST_F(ReportView, TableNarrowsWidestColumnAndStripes) {
  Block b;
  b.Type = "table";
  b.Columns = {"Sender", "Count"};
  b.Cells = {{"a-very-long-sender@example.org", "1"}, {"b@x", "22"}, {"c@x", "3"}, {"d@x", "4"}};
  const auto lines = Plain(Painter(20).table(b));
  EXPECT_EQ(lines[0], "Sender         Count");
  // Count needs 5 cells and the gap 2, which leaves 13 of 20 for the sender: twelve characters and
  // the ellipsis. Only the widest column gives way.
  EXPECT_EQ(lines[1], "a-very-long-…  1    ");
  for (const auto& l : lines) EXPECT_EQ(tui::Width(l), 20);

  // Columns are never narrowed below four cells.
  Block many;
  many.Type = "table";
  many.Columns = {"aaaaaa", "bbbbbb", "cccccc", "dddddd", "eeeeee", "ffffff"};
  // Six columns of 4 and five gaps of 2 come to 34 cells, so here the minimum column width wins
  // over the panel width of 20.
  EXPECT_EQ(Plain(Painter(20).table(many))[0], "aaa…  bbb…  ccc…  ddd…  eee…  fff…");

  const ViewPainter p = Painter(40, false);
  const std::string stripe = Sgr(larkkit::MixColors(p.chrome.baseBg, p.chrome.text, 0.05), true);
  const auto coloured = p.table(b);
  EXPECT_EQ(coloured[1].find(stripe), std::string::npos);
  EXPECT_NE(coloured[2].find(stripe), std::string::npos);
  EXPECT_EQ(coloured[3].find(stripe), std::string::npos);
  EXPECT_NE(coloured[4].find(stripe), std::string::npos);

  const auto plain = Painter(40).table(b);
  // Plain mode drops colour but keeps bold, so the header still stands out.
  EXPECT_TRUE(plain[0].starts_with("\x1b[1m")) << plain[0];
  for (const auto& l : plain) EXPECT_EQ(l.find("38;"), std::string::npos) << l;
}

TEST_F(ReportView, PlainModeHasNoColours) {
  Block stats;
  stats.Type = "stats";
  // The tone would colour the value in coloured mode, so this also checks that plain mode ignores
  // it.
  stats.Items = {{"Unread", "12", 0, "", "positive"}};
  Block spark;
  spark.Type = "sparkline";
  spark.Series = {{"Mail", {0, 1, 5}}};
  View v{"Title", "sub", {stats, spark, Text("words")}};
  for (const auto& l : Draw(v, 60, true)) {
    EXPECT_EQ(l.find("38;"), std::string::npos) << l;
    EXPECT_EQ(l.find("48;"), std::string::npos) << l;
  }
  // A cut title keeps the panel background even in plain mode.
  View cut{std::string(50, 'T'), "", {}};
  EXPECT_NE(Draw(cut, 20, true)[0].find("48;"), std::string::npos);
}

TEST_F(ReportView, TextBlockKeepsParagraphs) {
  // "one two three four" is 18 cells and the next word would make it 23, so the line breaks there.
  // The empty line between paragraphs is kept.
  const auto lines = Plain(Painter(20).textBlock(Text("one two three four five six\n\nseven")));
  const std::vector<std::string> want = {"one two three four", "five six", "", "seven"};
  EXPECT_EQ(lines, want);
}

// ---- Charts ----

TEST(ReportCharts, DownsampleAndStretch) {
  // Values are merged in equal groups until they fit 54 cells, then repeated a whole number of
  // times. 120 values in groups of 3 give 40 cells; 10 values repeated 5 times give 50; 55 in
  // pairs give 28, the last group being short.
  struct Case {
    size_t n;
    size_t cells;
  } cases[] = {{120, 40}, {10, 50}, {30, 30}, {54, 54}, {27, 54}, {55, 28}, {1, 54}};
  for (const auto& c : cases) {
    const std::vector<double> v(c.n, 1);
    EXPECT_EQ(stretchValues(downsampleValues(v, 54), 54).size(), c.cells) << c.n;
  }
  // Groups are summed, not averaged: 1+2+3 is 6, 4+5+6 is 15, and the leftover 7 stands alone.
  EXPECT_EQ(downsampleValues({1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<double>{6, 15, 7}));
  // Two values fit twice into 5 cells, and the fifth cell is not filled.
  EXPECT_EQ(stretchValues({1, 2}, 5), (std::vector<double>{1, 1, 2, 2}));
  EXPECT_TRUE(stretchValues({}, 10).empty());
}

TEST_F(ReportView, SparklineLevelsAndAxis) {
  Block b;
  b.Type = "sparkline";
  // The highest value fills the cell. A 1 beside 100 is still drawn one level above 0, so a small
  // count can be told from none.
  b.Series = {{"Mail", {0, 1, 50, 100}}, {"", {100, 100}}};
  b.Start = "Mon";
  b.End = "Sun";
  // labelW 4, plotW 54: four values stretch 13 times into 52 cells.
  const auto lines = Plain(Painter(60).sparklines(b));
  ASSERT_EQ(lines.size(), 3u);
  auto rep = [](const std::string& g, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += g;
    return s;
  };
  EXPECT_EQ(lines[0], "Mail  " + rep("▁", 13) + rep("▂", 13) + rep("▅", 13) + rep("█", 13));
  // An empty label still takes the label column and its gap, 6 cells, so the plots line up. Two
  // values stretch 27 times into 54.
  EXPECT_EQ(lines[1], "      " + rep("█", 54));
  // The axis is 3 + 46 + 3 = 52 cells, as long as the first series was drawn, so "Sun" ends under
  // its last cell and not at the full plot width.
  EXPECT_EQ(lines[2], "      Mon" + std::string(46, ' ') + "Sun");

  Block zeros;
  zeros.Type = "sparkline";
  // With zeros alone the highest value is 0, so there is nothing to scale by; the row gets the
  // lowest glyph and the faintest colour. Three values stretch 12 times into 36 cells.
  zeros.Series = {{"Z", {0, 0, 0}}};
  const ViewPainter p = Painter(40, false);
  const auto z = p.sparklines(zeros);
  ASSERT_EQ(z.size(), 1u) << "no axis without labels";
  EXPECT_NE(z[0].find(Sgr(p.ramp(p.seriesColor(0), 0))), std::string::npos);
  EXPECT_EQ(tui::Strip(z[0]), "Z  " + rep("▁", 36));
  const auto full = p.sparklines(b);
  EXPECT_NE(full[1].find(Sgr(p.seriesColor(1))), std::string::npos) << full[1];
}

TEST(ReportCharts, BarCellsAndCounts) {
  struct Bar {
    double value, max;
    // Bars are drawn in eighths of a cell and padded to the full width. 10.5 of 80 over 10 cells
    // is 1.3125 cells, drawn as one full cell and two eighths. A value above 0 gets at least one
    // eighth, and a maximum of 0 gives a blank bar.
    const char* want;
  } bars[] = {
      {10, 10, "██████████"}, {5, 10, "█████     "}, {1, 1000, "▏         "},
      {0, 10, "          "}, {3, 0, "          "}, {10.5, 80, "█▎        "},
  };
  for (const auto& c : bars) EXPECT_EQ(barCells(10, c.value, c.max), c.want) << c.value << "/" << c.max;

  struct Count {
    double n;
    // Whole numbers get thousands separators and fractions do not. 1e20 is larger than a 64-bit
    // integer can hold, so its digits cannot come from a plain integer conversion.
    const char* want;
  } counts[] = {{1234, "1,234"}, {2.5, "2.5"}, {1234567, "1,234,567"}, {999, "999"}, {0, "0"},
                {1234.5, "1234.5"}, {1e20, "100,000,000,000,000,000,000"}};
  for (const auto& c : counts) EXPECT_EQ(formatCount(c.n), c.want) << c.n;
}

TEST_F(ReportView, BarsLayout) {
  Block b;
  b.Type = "bars";
  b.Items = {{"Newsletters from everywhere", "", 1234, "bulk", ""}, {"People", "", 2.5, "", ""}};
  // lw 18, noteW 4, countW 5: barW = 40 - 18 - 4 - 5 - 4 = 9.
  const auto lines = Plain(Painter(40).bars(b));
  EXPECT_EQ(lines[0], "Newsletters from … █████████ bulk 1,234");
  // The 16 spaces are 8 unused bar cells, a gap, the empty note column of 4, another gap and 2
  // cells that align the count to the right.
  EXPECT_EQ(lines[1], "People             ▏" + std::string(16, ' ') + "2.5");
  EXPECT_EQ(tui::Width(lines[0]), 39);

  const ViewPainter p = Painter(40, false);
  Block cat = b;
  // With this kind a bar takes the tag colour of its label, adjusted to be readable on the base
  // background, in place of the accent.
  cat.Kind = "category";
  cat.Items = {{"Newsletter", "", 3, "", ""}, {"Travel", "", 2, "", ""}};
  const auto coloured = p.bars(cat);
  EXPECT_NE(coloured[0].find(Sgr(accentReadableOn("#0f9d8a", p.chrome.baseBg, 2.0))), std::string::npos);
  EXPECT_NE(coloured[1].find(Sgr(accentReadableOn(tagColorFor(f.m, "category").bg, p.chrome.baseBg, 2.0))), std::string::npos)
      << "an unknown category gets the generic colour";
  // Without a kind the colour follows the value. The largest bar has the full accent, and one
  // close to zero fades only halfway, so it stays visible.
  const auto faded = p.bars(b);
  EXPECT_NE(faded[0].find(Sgr(p.accent())), std::string::npos);
  EXPECT_NE(faded[1].find(Sgr(p.ramp(p.accent(), 0.5))), std::string::npos);
}

TEST_F(ReportView, HeatmapCellsAndHeader) {
  Block b;
  b.Type = "heatmap";
  b.Columns = {"Mon", "Tue", "Wed", "Thu", "Fri"};
  // The longest row, not the number of column labels, sets the cell width: seven values but five
  // labels. A 0 is drawn as a dot, and a short row simply ends early.
  b.Rows = {{"Morning", {0, 1, 2, 3, 4, 5, 6}}, {"Late", {6}}};
  // labelW 7, cellW (40 - 7 - 1) / 7 = 4.
  const auto lines = Plain(Painter(40).heatmap(b));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "        Mon Tue Wed Thu Fri ");
  EXPECT_EQ(lines[1], "Morning  ·  ▆▆▆ ▆▆▆ ▆▆▆ ▆▆▆ ▆▆▆ ▆▆▆ ");
  EXPECT_EQ(lines[2], "Late    ▆▆▆ ");

  b.Columns = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // 38 free cells over 24 values would give one cell each. The minimum of two wins, so this row
  // runs past the panel width.
  b.Rows = {{"R", std::vector<double>(24, 1)}};
  const auto narrow = Plain(Painter(40).heatmap(b));
  EXPECT_EQ(narrow[0], "  1 2 3 4 5 6 7 8 9 ") << "cells are at least two wide; labels cut to one";
  EXPECT_TRUE(narrow[1].starts_with("R ▆ ▆ ▆ "));

  const ViewPainter p = Painter(40, false);
  const auto hot = p.heatmap({"heatmap", "", "", {}, "", {}, "", "", {}, {{"R", {1, 4}}}, {}, ""});
  // The 4 is the highest value, and the hottest cell mixes the full accent with the attention
  // colour.
  EXPECT_NE(hot[0].find(Sgr(larkkit::MixColors(p.ramp(p.accent(), 1), p.toneColor("attention"), 0.7))),
            std::string::npos);
}

}  // namespace
}  // namespace lp::ui
