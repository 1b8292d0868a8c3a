/*
 * Exercises the small drawing parts of a dashboard: badges, frame colours, key hints, tabs, panel
 * headers and footers, dividers, gauges, sparklines, metric rows, list items and status lines.
 * Each test draws through a fixture holding a true colour renderer and a plain one. Where colour
 * matters, the expected string is built with paint and compared byte for byte; where layout
 * matters, tui::Strip removes the styling and only the visible cells are compared. Many cases use
 * widths that are too small on purpose, because they fix which part of a widget gives way first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dashboard_fixture.h"
#include "larkkit/color.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;

class Chrome : public ::testing::Test {
 protected:
  Renderer r = trueColorRenderer();
  // Both helpers set the same global true colour profile, so building this second renderer does
  // not disturb the first. The plain glyphs come from the theme name that plainRenderer sets, not
  // from the profile.
  Renderer plain = plainRenderer();
  // A reference into r, so r has to stay declared above it: members are initialised in declaration
  // order.
  const WorkspaceStyles& w = r.Styles.Workspace;
  // Expected text on the workspace background. Blank gaps use paint with an empty text colour
  // instead, since the renderer emits them without a foreground.
  std::string fg(std::string_view text, std::string_view colour, bool bold = false) {
    return paint(text, colour, w.Bg, bold);
  }
};

TEST_F(Chrome, ToneColoursAndBadges) {
  // The tones are held as plain ints so that 7 and -1 can be cast too; such values must fall back
  // to the body colour.
  const std::pair<int, std::string> tones[] = {{0, w.BodyFg},     {1, w.BodyFg},   {2, w.MetricGood}, {3, w.MetricWarning},
                                               {4, w.MetricBad},  {5, w.HintFg},   {7, w.BodyFg},     {-1, w.BodyFg}};
  for (const auto& [t, colour] : tones) EXPECT_EQ(r.ToneColor(static_cast<Tone>(t)), colour) << t;

  EXPECT_EQ(r.RenderBadgeOn({"", ToneGood}, w.Bg), "");
  EXPECT_EQ(r.RenderBadgeOn({"new", ToneGood}, "#000000"), paint(" new ", w.BadgeGoodFg, w.BadgeGoodBg, true));
  // Neutral and muted badges take on the background they are given, here #123456, while the good
  // badge above keeps its own background. Muted is also the one drawn without bold.
  EXPECT_EQ(r.RenderBadgeOn({"n", ToneNeutral}, "#123456"), paint(" n ", w.BadgeFg, "#123456", true));
  EXPECT_EQ(r.RenderBadgeOn({"n", ToneMuted}, "#123456"), paint(" n ", w.HintFg, "#123456"));
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ((Badge{"x", ToneGood}.WithTone(ToneDanger).Tone), ToneDanger);
}

TEST_F(Chrome, FrameColour) {
  FocusChrome fc{&r.Styles};
  EXPECT_EQ(fc.FrameColor(true, true, ""), w.FrameActive);
  // With the first flag off, the accent is ignored and the second flag picks the dimmed colour
  // over the idle one.
  EXPECT_EQ(fc.FrameColor(false, true, "#ffcc00"), w.FrameDimmed);
  EXPECT_EQ(fc.FrameColor(false, false, ""), w.FrameIdle);
  // An accent under 7:1 on the dark background gives white.
  EXPECT_EQ(fc.FrameColor(true, false, "#202020"), "#ffffff");
  EXPECT_EQ(fc.FrameColor(true, false, "#ffffff"), "#ffffff");
}

TEST_F(Chrome, KeyHintStrips) {
  const std::string cap = paint(" " + r.keyGlyph("enter") + " ", w.KeyFg, w.KeyBg, true);
  const std::string q = paint(" q ", w.KeyFg, w.KeyBg, true);
  // Labels are lower-cased and follow their key cap after one blank; two blank cells on the
  // workspace background separate the hints.
  EXPECT_EQ(r.RenderKeyHints({{"enter", "Open"}, {"q", "Quit"}}, 40),
            cap + fg(" open", w.HintFg) + paint("  ", "", w.Bg) + q + fg(" quit", w.HintFg));
  EXPECT_EQ(tui::Strip(plain.RenderKeyHints({{"enter", "Open"}}, 40)), " enter  open");

  // Widths are worked out in cells. " q " takes 3 and " quit" 5, so the full form needs 8 and a
  // width of 5 leaves only the cap. In the third case the label placed as nothing still gets its
  // gap: 3 + 2 + 0 + 2 + 3 gives 10 cells. A hint with neither key nor label is skipped without a
  // gap, so the fourth case starts at the first column.
  struct Case {
    std::vector<KeyHint> hints;
    int width;
    std::string want;
  } cases[] = {
      // The label form does not fit but the cap does.
      {{{"q", "Quit"}}, 5, " q "},
      // The second hint fits neither way: it and every later hint are left out.
      {{{"q", "Quit"}, {"ctrl+s", "Save"}, {"x", ""}}, 11, " q  quit"},
      // A label without a key that does not fit is placed with nothing; the walk goes on.
      {{{"q", ""}, {"", "a very long label"}, {"x", ""}}, 12, " q      x "},
      {{{"", ""}, {"j", "Down"}}, 20, " j  down"},
      {{{"q", "Quit"}}, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tui::Strip(plain.RenderKeyHints(c.hints, c.width)), c.want) << c.want;

  // The status variant sits on the status bar colours.
  EXPECT_NE(r.RenderStatusKeyHints({{"q", "Quit"}}, 20).find(paint(" quit", readableText(r.Styles.Theme.StatusFg,
                                                                                                     r.Styles.Theme.StatusBar, 3),
                                                                   r.Styles.Theme.StatusBar)),
            std::string::npos);
}

TEST_F(Chrome, TabStrip) {
  // " Mail " needs 6 cells, so at 5 the first tab is shortened with an ellipsis and the second is
  // left out.
  auto [one, used1] = r.RenderTabStrip({{"Mail", "", false}, {"Calendar", "", false}}, 0, true, 5);
  EXPECT_EQ(tui::Strip(one), " Ma… ");
  EXPECT_EQ(used1, 5);

  // " Inbox 3 " is 9 cells wide and a separator fills column 9, so the second tab starts at 10.
  // Its 6 cells bring the total used to 16.
  auto [segs, used] = tabSegments({{"Inbox", "3", false}, {"Sent", "", false}}, 20);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].Start, 0);
  EXPECT_EQ(segs[0].Width, 9);
  EXPECT_EQ(segs[1].Start, 10);
  EXPECT_EQ(segs[1].Width, 6);
  EXPECT_EQ(used, 16);

  auto [two, used2] = r.RenderTabStrip({{"Inbox", "3", false}, {"Sent", "", true}}, 0, true, 20);
  EXPECT_EQ(two, paint(" Inbox 3 ", w.TabActiveFg, w.TabActiveBg, true) + fg("│", w.FrameIdle) +
                     paint(" Sent ", w.HintFg, w.TabIdleBg));
  EXPECT_EQ(used2, 16);
  // Unfocused active tab; an active index past the shown tabs highlights none.
  EXPECT_NE(r.RenderTabStrip({{"A", "", false}}, 0, false, 20).first.find(
                paint(" A ", w.SelectionInactiveFg, w.SelectionInactiveBg, true)),
            std::string::npos);
  EXPECT_EQ(r.RenderTabStrip({{"A", "", false}}, 4, true, 20).first, paint(" A ", w.TabIdleFg, w.TabIdleBg));
  // Two cells cannot hold even a shortened tab, so nothing is used. The panel header test below
  // meets the same limit at width 2 and gets the title form.
  EXPECT_EQ(r.RenderTabStrip({{"A", "", false}}, 0, true, 2).second, 0);
}

TEST_F(Chrome, PanelHeader) {
  PanelHeader h;
  h.Tabs = {{"Inbox", "", false}, {"Sent", "", false}};
  const std::string tabs = r.RenderPanelHeader(h, 30);
  // The two tabs and their separator take 14 cells, and the rule fills the other 16.
  EXPECT_EQ(tui::Strip(tabs), " Inbox │ Sent " + std::string() + "────────────────");
  EXPECT_EQ(tui::Width(tabs), 30);
  // The first tab does not fit: the title form is drawn.
  h.Title = "T";
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(h, 2)), "─ ");

  PanelHeader t;
  t.Title = "Mail";
  t.Subtitle = "inbox";
  t.Right = "12";
  t.Badge = Badge{"3", ToneGood};
  // The rule absorbs the spare width: the left part takes 15 cells, the badge 3 and the right text
  // 4, which leaves 18 of 40.
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 40)), "─ Mail ─ inbox " + internal::repeatText("─", 18) + " 3  12 ");
  t.Density.Value = "dense";
  // Dense density drops the subtitle and the right text even though 40 cells would hold them.
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 40)), "─ Mail " + internal::repeatText("─", 30) + " 3 ");
  t.Density = {};
  // Too little room: the right text goes first, then the badge; the title stays.
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 10)), "─ Ma… ─ 3 ");
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 8)), "─ … ─ 3 ");
  // The title shows more here than at width 8, because dropping the badge and the rule cell before
  // it gives 4 cells back to the title.
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 6)), "─ Ma… ");
  EXPECT_EQ(tui::Strip(r.RenderPanelHeader(t, 3)), "─ …");

  t.Focused = t.AccentMarker = true;
  // The marker depends on the renderer: ">" in plain output, a thin bar in true colour.
  EXPECT_TRUE(tui::Strip(plain.RenderPanelHeader(t, 30)).starts_with("─ > Mail ")) << tui::Strip(plain.RenderPanelHeader(t, 30));
  t.Border = tui::RoundedBorder();
  t.Border.Top = "=";
  // The header takes its rule glyph from the top edge of the border, so replacing that glyph
  // changes the whole line.
  EXPECT_TRUE(tui::Strip(r.RenderPanelHeader(t, 30)).starts_with("= ▎ Mail =")) << tui::Strip(r.RenderPanelHeader(t, 30));
  EXPECT_EQ(r.RenderPanelHeader(t, 0), "");
}

TEST_F(Chrome, PanelFooter) {
  PanelFooter f;
  f.Mode = "insert";
  f.Hints = {{"q", "Quit"}};
  f.Focused = true;
  // The mode is upper-cased in a pill after one rule cell: 1 + 8 + 3 fills the 12. The hints stay
  // hidden until the mode is cleared below.
  EXPECT_EQ(r.RenderPanelFooter(f, 12),
            fg("─", w.FrameActive) + paint(" INSERT ", w.SelectionFg, w.SelectionBg, true) + fg("───", w.FrameActive));
  EXPECT_EQ(tui::Strip(r.RenderPanelFooter(f, 5)), "─ IN…");
  f.Mode.clear();
  EXPECT_EQ(tui::Strip(r.RenderPanelFooter(f, 14)), "─  q  quit ───");
  f.Focused = false;
  // Four cells have no room for a hint, so the footer becomes a plain rule, in the idle colour
  // because focus is off.
  EXPECT_EQ(r.RenderPanelFooter(f, 4), fg("────", w.FrameIdle));
  EXPECT_EQ(r.RenderPanelFooter(f, 0), "");
}

TEST_F(Chrome, SectionDivider) {
  EXPECT_EQ(r.RenderSectionDivider({"abc", 10, ToneNeutral}, w.Bg),
            fg("─", w.Separator) + fg(" abc ", w.SubtitleFg, true) + fg("────", w.Separator));
  // A tone other than neutral colours the rule itself; the neutral case above uses the separator
  // colour.
  EXPECT_EQ(r.RenderSectionDivider({"", 3, ToneWarning}, w.Bg), fg("───", w.MetricWarning));
  // A title that is too long is cut at the edge without an ellipsis, and no rule follows it.
  EXPECT_EQ(tui::Strip(r.RenderSectionDivider({"abcdefgh", 8, ToneNeutral}, w.Bg)), "─ abcdef");
  EXPECT_EQ(tui::Strip(plain.RenderSectionDivider({"", 2, ToneNeutral}, w.Bg)), "--");
  EXPECT_EQ(r.RenderSectionDivider({"x", 0, ToneNeutral}, w.Bg), "");
}

TEST_F(Chrome, ProgressBars) {
  // Strips the styling so the cases below compare only the filled and empty glyphs.
  auto bar = [&](const Renderer& rr, double f, int width) { return tui::Strip(rr.RenderProgressBar({f, width, ToneGood}, w.Bg)); };
  EXPECT_EQ(r.RenderProgressBar({0.5, 10, ToneGood}, w.Bg), fg("█████", w.MetricGood) + fg("░░░░░", w.MetricTrack));
  // A quarter of 10 cells is 2.5, which rounds up to 3.
  EXPECT_EQ(bar(r, 0.25, 10), "███░░░░░░░");
  EXPECT_EQ(bar(r, 1.7, 4), "████");
  EXPECT_EQ(bar(r, -0.3, 4), "░░░░");
  // NaN compares false with every bound, so an ordinary clamp would let it through; it has to draw
  // as an empty bar.
  EXPECT_EQ(bar(r, NAN, 4), "░░░░");
  // A width of 0 is raised to one cell.
  EXPECT_EQ(bar(r, 1, 0), "█");
  EXPECT_EQ(bar(plain, 0.5, 4), "##--");
  StyleOptions o;
  o.Gauge = "marker";
  const Renderer marker = trueColorRenderer(o);
  // The marker stands in the last filled cell: 0.05 of 10 is 0.5, rounded up to the first cell. At
  // 0 nothing is filled, so no marker appears.
  EXPECT_EQ(bar(marker, 0.05, 10), "●─────────");
  EXPECT_EQ(bar(marker, 0, 10), "──────────");
  EXPECT_EQ(bar(marker, 1, 4), "───●");

  // An unknown style name falls back to the solid gauge. The marker sample sits in the sixth cell,
  // matching the six filled cells of the others.
  const std::pair<std::string, std::string> samples[] = {{"solid", "██████░░░░"}, {"blocks", "▰▰▰▰▰▰▱▱▱▱"},
                                                         {"marker", "─────●────"}, {"nonsense", "██████░░░░"}};
  for (const auto& [style, want] : samples) EXPECT_EQ(r.GaugeSample(style, 10), want) << style;
  EXPECT_EQ(r.GaugeSample("solid", 1), "█");
  EXPECT_EQ(plain.GaugeSample("circles", 5), "###--");
}

TEST_F(Chrome, Sparklines) {
  EXPECT_EQ(r.SparkSample("blocks", 5), "▁▆█▆▁");
  EXPECT_EQ(plain.SparkSample("blocks", 3), ".@.");
  EXPECT_EQ(r.SparkSample("bullets", 0), "·");

  // Shrinking averages each bucket and growing repeats samples. With three values in two cells the
  // buckets are uneven: the first holds only 1, the second averages 2 and 3 to 2.5. An empty
  // series gives zeros, so a chart still gets its full width.
  struct Case {
    std::vector<double> in;
    int count;
    std::vector<double> want;
  } cases[] = {{{1, 2, 3, 4}, 2, {1.5, 3.5}}, {{1, 2}, 4, {1, 1, 2, 2}}, {{}, 3, {0, 0, 0}}, {{1, 2, 3}, 2, {1, 2.5}}};
  for (const auto& c : cases) EXPECT_EQ(resample(c.in, c.count), c.want);
  EXPECT_EQ(valueRange({}), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(valueRange({3, -1, 2}), (std::pair<double, double>{-1, 3}));

  // Flat series: raw heights in the tone's colour.
  EXPECT_EQ(r.RenderSparkline({{0.5, 0.51}, 2, ToneDanger}, w.Bg), fg("▅", w.MetricBad) + fg("▅", w.MetricBad));
  // A spread series is scaled to its range and coloured along the gradient.
  EXPECT_EQ(r.RenderSparkline({{0, 10}, 4, ToneAccent}, w.Bg),
            fg("▁", w.MetricGood) + fg("▁", w.MetricGood) + fg("█", w.MetricBad) + fg("█", w.MetricBad));
}

TEST_F(Chrome, BandedSparklines) {
  StyleOptions o;
  o.Sparkline = "heat";
  Renderer heat = trueColorRenderer(o);
  // The colour follows the band, not the value: 0.45 falls in the middle one of three bands and is
  // painted at 0.5 on the gradient.
  EXPECT_EQ(heat.RenderSparkline({{0.45}, 1, ToneGood}, w.Bg), fg("○", w.MetricGradient(0.5)));
  // A value above 1 lands in the top band.
  EXPECT_EQ(heat.RenderSparkline({{1.5}, 1, ToneGood}, w.Bg), fg("●", w.MetricBad));
  EXPECT_EQ(tui::Strip(plainRenderer(o).RenderSparkline({{0, 0.3, 1}, 3, ToneGood}, w.Bg)), ".o@");
  // A ramp of one band (only a caller filling the table can make one)
  // draws its glyph at the low end of the gradient.
  heat.Styles.Banded["heat"] = BandedRamp{{"x"}, {1.0}};
  EXPECT_EQ(heat.RenderSparkline({{0.2, 0.9}, 2, ToneGood}, w.Bg), fg("x", w.MetricGood) + fg("x", w.MetricGood));
}

TEST_F(Chrome, MetricRows) {
  MetricRow m{"CPU", "42", "%", 0.5, true, {}, 0, ToneGood, 0, 0, 0};
  // Zero widths size the cells to their content, and a total width of 0 leaves out the plot.
  EXPECT_EQ(r.RenderMetricRow(m, w.Bg), fg("CPU", w.BodyMutedFg) + paint("  ", "", w.Bg) + fg("42%", w.MetricGood, true));
  // The automatic value cell makes room for the trend arrow.
  m.Trend = 1;
  EXPECT_EQ(tui::Strip(r.RenderMetricRow(m, w.Bg)), "CPU  42% ▲");
  m.Trend = -1;
  m.ValueWidth = 4;
  // "42%" with its arrow needs 5 cells; a fixed width of 4 cuts it, so the ellipsis takes the
  // arrow's place.
  EXPECT_EQ(tui::Strip(r.RenderMetricRow(m, w.Bg)), "CPU  42%…");
  m.Trend = 0;
  m.LabelWidth = 5;
  m.ValueWidth = 5;
  m.TotalWidth = 20;
  // 20 cells less two cells of 5 and two gaps of 2 leave 6. The gauge then fills half of them, 3.
  EXPECT_EQ(m.PlotWidth(), 6);
  EXPECT_EQ(tui::Strip(r.RenderMetricRow(m, w.Bg)), "CPU      42%  ███░░░");
  // No room for a plot: padded to the total width.
  m.TotalWidth = 14;
  EXPECT_EQ(tui::Strip(r.RenderMetricRow(m, w.Bg)), "CPU      42%  ");
  EXPECT_EQ((MetricRow{"a", "", "", 0, false, {}, 0, ToneGood, 0, 0, 10}.PlotWidth()), 6);
  EXPECT_EQ(padLeft("ab", 4), "  ab");
  // Text that is already too long comes back whole: padLeft only pads.
  EXPECT_EQ(padLeft("abcdef", 4), "abcdef");
}

TEST_F(Chrome, ListItems) {
  ListItem it{"", "Inbox", "", "", 0, true, true, false, false};
  EXPECT_EQ(r.RenderListItem(it, 8), paint(" ", "", w.SelectionBg) + paint("Inbox", w.SelectionFg, w.SelectionBg, true) +
                                         paint("  ", "", w.SelectionBg));
  it.Active = false;
  // A selected row that is not active swaps its leading blank for a bar, so the text does not
  // shift.
  EXPECT_TRUE(r.RenderListItem(it, 8).starts_with(paint("▎", w.SelectionBar, w.SelectionInactiveBg)));
  EXPECT_TRUE(tui::Strip(plain.RenderListItem(it, 8)).starts_with("|Inbox"));
  ListItem hm{"", "x", "", "", 0, false, false, true, true};
  EXPECT_NE(r.RenderListItem(hm, 4).find(paint("x", w.BodyFg, w.HoverBg)), std::string::npos);

  // The narrow cases show how label and meta share the row. At width 6 both are shortened, but at
  // 5 the meta goes and the label gets its cells back. In the third case a meta text of 30 cells
  // is cut to 19 and the trailing "9" is left out.
  struct Case {
    ListItem item;
    int width;
    std::string want;
  } cases[] = {
      {{"📦", "Inbox", "", "", 2, false, false, false, false}, 12, "   📦 Inbox "},
      {{"", "Inbox", "meta", "12", 0, false, false, false, false}, 20, " Inbox      meta  12"},
      {{"", "Inbox", std::string(30, 'm'), "9", 0, false, false, false, false}, 40,
       " Inbox               mmmmmmmmmmmmmmmmmm…"},
      {{"", "Inbox", "meta", "", 0, false, false, false, false}, 6, " …  m…"},
      {{"", "Inbox", "meta", "", 0, false, false, false, false}, 5, " Inb…"},
      {{"", "Inbox", "", "", 0, false, false, false, false}, 3, " I…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tui::Strip(r.RenderListItem(c.item, c.width)), c.want) << c.want;
  }
  EXPECT_EQ(r.RenderListItem(it, 0), "");
  StyleOptions dense;
  dense.Density.Value = "dense";
  // Dense density keeps only the label, and the freed cells become padding.
  EXPECT_EQ(tui::Strip(trueColorRenderer(dense).RenderListItem({"", "Inbox", "meta", "12", 0, false, false, false, false}, 12)),
            " Inbox      ");
}

TEST_F(Chrome, StatusRegions) {
  const std::string s = tui::Strip(r.RenderStatusRegions("  left ", "MID", "hint", 30));
  // The blanks around the left text are trimmed before the bar adds its own. The segments take 6,
  // 1, 5 and 6 cells, leaving 12 blank ones out of 30.
  EXPECT_EQ(s, " left   MID " + std::string(12, ' ') + " hint ");
  EXPECT_EQ(tui::Width(r.RenderStatusRegions("left", "MID", "hint", 30)), 30);
  // Left and right do not fit together: the right text goes.
  EXPECT_EQ(tui::Strip(r.RenderStatusRegions("a long left text", "", "right hint", 20)), " a long left text   ");
  // Narrower than the pill plus 13: the left segment alone, cut without an ellipsis.
  EXPECT_EQ(tui::Strip(r.RenderStatusRegions("left text here", "PILL", "", 10)), " left text");
  // With no left text the pill is kept at this same width of 10.
  EXPECT_EQ(tui::Strip(r.RenderStatusRegions("", "PILL", "", 10)), " PILL     ");
  // Text made only of blanks or tabs counts as empty. The bar's own padding is removed so that
  // four blanks stay four cells wide.
  EXPECT_EQ(r.RenderStatusRegions(" ", "\t", " ", 4), r.Styles.StatusBar.UnsetPadding().Render("    "));
  // Wide enough for the pill but not the whole left text: the left text is cut.
  EXPECT_EQ(tui::Strip(r.RenderStatusRegions("a very long left text", "PILL", "", 20)), " a very lon…   PILL ");
}

TEST_F(Chrome, WorkspaceStatus) {
  const std::vector<KeyHint> hints{{"q", "Quit"}};
  // The context is lower-cased and set behind a dot; a notice, in the next check, takes its place
  // and keeps its case.
  EXPECT_EQ(tui::Strip(r.RenderWorkspaceStatus("NORMAL", "Inbox", "", hints, 40)),
            " NORMAL   ·  inbox " + std::string(13, ' ') + " q  quit");
  EXPECT_EQ(tui::Strip(r.RenderWorkspaceStatus("NORMAL", "Inbox", "Saved", hints, 40)),
            " NORMAL  Saved                   q  quit");
  // No room for hints beyond 6 cells: none, padded.
  EXPECT_EQ(tui::Strip(r.RenderWorkspaceStatus("NORMAL", "", "", hints, 14)), " NORMAL       ");
  // Too wide: the context goes, then mode and notice are trimmed.
  EXPECT_EQ(tui::Strip(r.RenderWorkspaceStatus("NORMAL", "A long context", "", hints, 12)), " NORMAL     ");
  EXPECT_EQ(tui::Strip(r.RenderWorkspaceStatus("NORMAL", "", "A notice", {}, 12)), " NORMAL  A n");
}

TEST_F(Chrome, CallerTextIsCleanedBeforeStyling) {
  // An escape sequence or control character in a record cannot restyle or
  // move the terminal: only its printable text is drawn.
  const std::string evil = "ok\x1b[2J\x1b]52;c;ZXZpbA==\x07\r\x08!";
  EXPECT_EQ(tui::Strip(r.RenderBadge({evil, ToneGood})), " ok! ");
  // Looks at the raw output: tui::Strip would remove a sequence that got through and so hide it.
  EXPECT_EQ(r.RenderBadge({evil, ToneGood}).find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(tui::Strip(r.RenderListItem({"", evil, "", "", 0, false, false, false, false}, 6)), " ok!  ");
  EXPECT_EQ(tui::Strip(r.RenderKeyHints({{"q", evil}}, 20)), " q  ok!");
  EXPECT_EQ(r.RenderSectionDivider({evil, 10, ToneNeutral}, w.Bg).find("]52"), std::string::npos);
  // cleanLine turns tabs and newlines into single blanks because its result must stay on one line,
  // while cleanText keeps the newline and drops the rest.
  EXPECT_EQ(internal::cleanLine("a\tb\nc"), "a b c");
  EXPECT_EQ(internal::cleanText("a\x1b[1mb\nc\x7f"), "ab\nc");
}

}  // namespace
}  // namespace larkkit
