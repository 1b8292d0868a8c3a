// The SUPPORT and ABOUT pages: the scene canvas, the framed support form,
// the cafe scene, the plain About page with its helix, and the ocean scene.
// Text is read as plain lines; colours through the canvas cells or by
// parsing the drawn lines back into terminal cells.
#include <gtest/gtest.h>

#include "tui/style/cellgrid.h"
#include "tests/ui/settings/settings_support.h"
#include "tui/style/text.h"
#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui {
namespace {

// Declared at the top of tests that read colours, before they draw. There is no destructor, so the
// profile stays set when the object goes.
struct TrueColour {
  TrueColour() { tui::SetColorProfile(tui::Profile::kTrueColor); }
};

using test::chromeFor;
using test::contains;

std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(tui::Strip(l));
  return out;
}

// Sets the theme both in the config and as the current name, then opens the section. The tests
// pass "vt52" to get the plain ASCII look.
Settings settingsOn(SettingsSection section, const std::string& theme = "catppuccin-mocha") {
  config::Config cfg = config::DefaultConfig();
  cfg.Theme = theme;
  Settings s = newSettings(cfg, {});
  s.themeName = theme;
  setActiveSection(s, section);
  return s;
}

// Brings scene colours and hex strings to the type that parsed cells hold, so the two can be
// compared directly.
tui::CellColor rgb(const SceneRGB& c) { return tui::CellColor::RGB(c.r, c.g, c.b); }
tui::CellColor rgb(std::string_view hex) { return rgb(sceneHex(hex)); }

// Joins without a trailing newline, so row i of the grid is lines[i] and a canvas row number can
// be used as it is.
tui::CellGrid grid(const std::vector<std::string>& lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return tui::CellGrid::Parse(joined);
}

// The column where a text starts on a plain line, counted in cells.
int columnOf(const std::string& line, std::string_view text) {
  // find gives a byte offset, which is not a column once the line holds other than ASCII: "☕"
  // takes three bytes but two cells. Measuring the text before the match gives the cell to look up
  // in a grid; -1 means the text is absent.
  const auto at = line.find(text);
  if (at == std::string::npos) return -1;
  return tui::StringWidth(line.substr(0, at));
}

// ---- Canvas ----

TEST(SceneCanvas, HashesBlendsAndEasing) {
  // The numbers are pinned because the scenes take their scatter from them. sceneRand is the last
  // five digits of the hash as a fraction: 1270938603 gives 0.38603.
  EXPECT_EQ(sceneHash(0), 1270938603u);
  EXPECT_EQ(sceneHash(1), 3189491506u);
  EXPECT_DOUBLE_EQ(sceneRand(0), 0.38603);
  EXPECT_DOUBLE_EQ(sceneRand(1), 0.91506);
  const SceneRGB top = sceneHex("#02040d"), horizon = sceneHex("#0d2048");
  // The channels are blended one by one and halves round up: 2 and 13 give 7.5, so 8; 13 and 72
  // give 42.5, so 43. Factors below 0 or above 1 are clamped to the end colours.
  EXPECT_EQ(sceneLerp(top, horizon, 0.5), (SceneRGB{8, 18, 43}));
  EXPECT_EQ(sceneLerp(top, horizon, 0.5).color(), "#08122b");
  EXPECT_EQ(sceneLerp(top, horizon, -1), top);
  EXPECT_EQ(sceneLerp(top, horizon, 7), horizon);
  EXPECT_EQ(sceneEase(4, 4, 16), 0);
  EXPECT_EQ(sceneEase(16, 4, 16), 1);
  // The arguments are the frame, the start and the end: (10 - 4) / (16 - 4) is 0.5.
  EXPECT_DOUBLE_EQ(sceneEase(10, 4, 16), 0.5);
  EXPECT_EQ(SceneRGB{}.color(), "#000000");
}

TEST(SceneCanvas, HalfRowsWideGlyphsAndRuns) {
  TrueColour tc;
  SceneCanvas c = newSceneCanvas(4, 2);
  const SceneRGB sky{1, 2, 3}, moon{200, 200, 100}, sea{0, 50, 90};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) c.set(x, y, {U' ', sky, sky, false});
  // plot counts in half rows, two to a cell, so y 2 and y 3 both land in row 1. The glyph is an
  // upper half block: its foreground is the upper half and its background the lower, which lets
  // the second plot keep the first one's colour.
  c.plot(1, 2, moon);  // row 1, upper half
  EXPECT_EQ(c.at(1, 1)->ch, U'▀');
  EXPECT_EQ(c.at(1, 1)->fg, moon);
  EXPECT_EQ(c.at(1, 1)->bg, sky);
  c.plot(1, 3, sea);  // same cell, lower half
  EXPECT_EQ(c.at(1, 1)->fg, moon);
  EXPECT_EQ(c.at(1, 1)->bg, sea);
  // Points outside the canvas are ignored, so a scene may draw partly past its edges without
  // checking first.
  c.plot(9, 0, moon);
  c.put(-1, 0, U'x', moon);

  c.putWide(3, 0, U'☕', moon);  // would stick out: nothing
  EXPECT_EQ(c.at(3, 0)->ch, U' ');
  c.putWide(2, 0, U'☕', moon);
  // A wide glyph owns two cells; the second holds a marker that lines() skips, or the row would
  // come out one cell too wide.
  EXPECT_EQ(c.at(3, 0)->ch, kSceneWideRest);

  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(tui::Strip(lines[0]), "  ☕");
  EXPECT_EQ(tui::Width(lines[0]), 4);  // the continuation cell is not printed
  // A row of one style is one run: one opening sequence.
  SceneCanvas flat = newSceneCanvas(6, 1);
  for (int x = 0; x < 6; ++x) flat.set(x, 0, {U'~', moon, sky, true});
  const std::string row = flat.lines()[0];
  EXPECT_EQ(tui::Strip(row), "~~~~~~");
  // The search from position 1 passes over the opening sequence. If the next one found is also the
  // last, there are just two: the style and the reset.
  EXPECT_EQ(row.find("\x1b[", 1), row.rfind("\x1b[")) << "one style, then the reset";
}

// ---- The framed support page ----

TEST(SupportPage, FramePathAndSprites) {
  // 20 wide, 6 rows, margin 3: c = 17, a lap of 2 * (6 + 17 - 1) = 44.
  const std::pair<int, std::pair<int, int>> cases[] = {
      {0, {0, 0}},   {17, {0, 17}},  {18, {1, 17}}, {21, {4, 17}}, {22, {5, 17}},
      {39, {5, 0}},  {40, {4, 0}},   {43, {1, 0}},  {44, {0, 0}},  {-1, {1, 0}},
  };
  // Positions run clockwise and results are row and column. 0 to 17 is the top edge, 18 to 21 go
  // down the right side, 22 to 39 run back along the bottom and 40 to 43 climb the left side; 44
  // is 0 again and -1 is 43. Stopping at column 17 of 20 leaves room for a sprite three cells
  // wide.
  for (const auto& [pos, want] : cases) EXPECT_EQ(supportBorderPointAt(pos, 20, 6, 3), want) << pos;

  Settings s = settingsOn(SettingsSection::kSupport, "vt52");
  const auto chrome = chromeFor(40, true);
  // At frame 0 the runner is at position 0 and the cup, three cells wide, starts at position 8.
  EXPECT_EQ(tui::Strip(renderSupportFrameRow(s, 20, 6, 3, 0, "", ".", chrome)), "C.......[_].........");
  EXPECT_EQ(tui::Strip(renderSupportFrameRow(s, 20, 6, 3, 2, "hello", ".", chrome)), ".  hello           .");
  // After c + 1 frames the runner turns down the right edge.
  s.supportPulseFrame = 18;
  EXPECT_EQ(tui::Strip(renderSupportFrameRow(s, 20, 6, 3, 1, "", ".", chrome)), ".                C  ");
  EXPECT_EQ(tui::Width(renderSupportFrameRow(s, 20, 6, 3, 1, "", ".", chrome)), 20);
}

TEST(SupportPage, PlainFormFramedAndPadded) {
  Settings s = settingsOn(SettingsSection::kSupport, "vt52");
  const auto chrome = chromeFor(60, true);
  // Height 0 asks for no filling, so the page has its natural length, which the taller pane below
  // is measured against.
  s.detailHeight = 0;
  s.focusedField = SettingsField::kBack;

  // Too narrow for the frame: the form alone.
  SettingsBody narrow = renderSupportSection(s, 13, chrome);
  EXPECT_FALSE(plain(narrow.lines)[0].starts_with("C"));
  EXPECT_TRUE(contains(plain(narrow.lines)[0], "Support"));

  const SettingsBody framed = renderSupportSection(s, 70, chrome);
  const auto lines = plain(framed.lines);
  EXPECT_TRUE(lines.front().starts_with("C.......[_]"));
  EXPECT_TRUE(lines.back().starts_with("..."));
  for (const auto& l : framed.lines) EXPECT_EQ(tui::Width(l), 70);
  EXPECT_TRUE(contains(lines[1], "Support Larkpost"));
  // The ASCII theme drops the icon.
  const int open = framed.anchors.at(supportOpenField(0));
  EXPECT_TRUE(contains(lines[open - 1], "GitHub Sponsors"));
  EXPECT_FALSE(contains(lines[open - 1], "☕"));
  EXPECT_TRUE(contains(lines[open + 1], "Buy me a coffee"));
  EXPECT_TRUE(contains(lines[open + 1], "Copy link"));
  // Side by side, both buttons share a line.
  EXPECT_EQ(framed.anchors.at(supportCopyField(0)), open);
  EXPECT_TRUE(contains(lines[open + 3], "https://"));
  EXPECT_TRUE(contains(lines[open + 4], "Thank you for supporting Larkpost"));
  EXPECT_TRUE(contains(lines[open + 5], "<3"));
  const int natural = static_cast<int>(lines.size());

  // A taller pane: the frame fills it, padding spread over the seven gaps
  // (earlier gaps take the remainder), the buttons' line moves down by what
  // was put above it.
  s.detailHeight = natural + 10;  // 10 lines over 7 gaps: 2,2,2,1,1,1,1
  const SettingsBody tall = renderSupportSection(s, 70, chrome);
  EXPECT_EQ(static_cast<int>(tall.lines.size()), natural + 10);
  // Four of the seven gaps lie above the buttons, so their anchor moves by 2 + 2 + 2 + 1 = 7 lines
  // and the other 3 go below.
  EXPECT_EQ(tall.anchors.at(supportOpenField(0)), open + 2 + 2 + 2 + 1);
  EXPECT_TRUE(contains(tui::Strip(tall.lines[tall.anchors.at(supportOpenField(0)) + 1]), "Buy me a coffee"));
  s.detailHeight = natural;
  EXPECT_EQ(renderSupportSection(s, 70, chrome).lines.size(), framed.lines.size()) << "no room to spare";

  // Plain UI with a non-ASCII theme keeps the icon.
  Settings withIcon = settingsOn(SettingsSection::kSupport);
  const SettingsBody iconPage = renderSupportSection(withIcon, 40, chrome);
  EXPECT_TRUE(contains(tui::Strip(iconPage.lines[iconPage.anchors.at(supportOpenField(0)) - 1]), "☕ GitHub Sponsors"));
}

TEST(SupportPage, ButtonsStackAndThanksShorten) {
  Settings s = settingsOn(SettingsSection::kSupport, "vt52");
  s.focusedField = SettingsField::kBack;
  const auto chrome = chromeFor(60, true);
  const SupportLink& link = supportLinks().front();
  // When there is no room for a box, the label alone is drawn, cut to the width.
  EXPECT_EQ(tui::Strip(renderSupportButtons(s, link, 0, 3, chrome).first), "Op…");
  // The second value is how many lines the copy button lies below the open button. Side by side it
  // is 0; stacked it is 4, a box of three lines and a blank, which makes 3 + 1 + 3 = 7 lines in
  // all. The caller needs it to place the copy button's anchor.
  auto [side, sideOffset] = renderSupportButtons(s, link, 0, 40, chrome);
  EXPECT_EQ(tui::Height(side), 3);
  EXPECT_EQ(sideOffset, 0);
  auto [stacked, offset] = renderSupportButtons(s, link, 0, 24, chrome);
  EXPECT_EQ(tui::Height(stacked), 7);
  EXPECT_EQ(offset, 4);
  EXPECT_TRUE(contains(tui::Strip(stacked), "Buy me a coffee"));

  // Focus fills the button with the accent.
  TrueColour tc;
  s.focusedField = supportCopyField(0);
  // The label is on the middle line of the box, so the cell is read in row 1 at the column where
  // "Copy" starts.
  const auto cells = tui::CellGrid::Parse(renderSupportButtons(s, link, 0, 40, chrome).first);
  const std::string buttons = renderSupportButtons(s, link, 0, 40, chrome).first;
  const int x = columnOf(tui::Strip(std::string(tui::SplitLines(buttons)[1])),
                         "Copy");
  ASSERT_GE(x, 0);
  EXPECT_EQ(cells.At(x, 1).Style.Bg, rgb(chrome.accent));
  EXPECT_TRUE(cells.At(x, 1).Style.Has(tui::kAttrBold));
  EXPECT_NE(cells.At(columnOf(tui::Strip(std::string(tui::SplitLines(side)[1])), "Buy"), 1).Style.Bg,
            rgb(chrome.accent));

  EXPECT_TRUE(tui::Strip(renderSupportThanks(80, chrome)).find("Thank you for supporting Larkpost") !=
              std::string::npos);
  // The full sentence does not fit in 30 cells, so a shorter thanks with the plain signature takes
  // its place.
  const std::string shortThanks = tui::Strip(renderSupportThanks(30, chrome));
  EXPECT_TRUE(contains(shortThanks, "Thanks " + std::string(kPlainMakerSignature))) << shortThanks;
}

// ---- The cafe scene ----

TEST(SupportCafe, Layout) {
  struct Case {
    int w, h;
    bool compact, lights, chase, mug;
    int canvas, centre, title, open, copy, url;
  };
  // Widths 35 and 36 lie on either side of the compact limit. Without the mug the centre is half
  // the width rounded down, 35 giving 17; with it, at width 100, the centre moves right to 60.
  const Case cases[] = {
      {100, 40, false, true, true, true, 40, 60, 13, 21, 21, 25},
      {35, 40, true, true, true, false, 40, 17, 11, 19, 23, 27},
      {36, 40, false, true, true, false, 40, 18, 13, 21, 21, 25},
      {60, 10, false, false, false, false, 16, 30, 0, 8, 8, 12},
      {84, 17, false, false, false, false, 17, 42, 0, 8, 8, 12},
  };
  for (const auto& c : cases) {
    // The second result is the canvas height, which follows the pane but is 16 rows for a pane of
    // 10. In compact form the copy button is four rows below the open one, 19 and 23; otherwise
    // they share a row. The address comes four rows after the copy button in both.
    auto [l, h] = cafeLayoutFor(c.w, c.h);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(l.compact, c.compact) << at;
    EXPECT_EQ(l.showLights, c.lights) << at;
    EXPECT_EQ(l.showChase, c.chase) << at;
    EXPECT_EQ(l.showMug, c.mug) << at;
    EXPECT_EQ(h, c.canvas) << at;
    EXPECT_EQ(l.centerX, c.centre) << at;
    EXPECT_EQ(l.titleRow, c.title) << at;
    EXPECT_EQ(l.openRow, c.open) << at;
    EXPECT_EQ(l.copyRow, c.copy) << at;
    EXPECT_EQ(l.urlRow, c.url) << at;
    EXPECT_EQ(l.thanksRow, c.url + 2) << at;
    EXPECT_EQ(l.heartRow, c.url + 3) << at;
  }
}

TEST(SupportCafe, TextsFadeInAndFocusFills) {
  TrueColour tc;
  Settings s = settingsOn(SettingsSection::kSupport);
  s.detailHeight = 40;
  s.focusedField = supportCopyField(0);
  // The layout is computed with the same size as the drawn page, so its rows can be used as
  // indexes into the lines.
  const auto [l, h] = cafeLayoutFor(100, 40);

  const SettingsBody first = renderSupportCafeSection(s, 100, chromeFor(100));
  ASSERT_EQ(static_cast<int>(first.lines.size()), 40);
  EXPECT_EQ(first.anchors.at(supportOpenField(0)), l.openRow);
  EXPECT_EQ(first.anchors.at(supportCopyField(0)), l.copyRow);
  const auto text = plain(first.lines);
  const int title = columnOf(text[l.titleRow], "Support Larkpost");
  ASSERT_GE(title, 0);
  // The title has 16 letters and is centred on column 60, so it starts 8 cells to the left.
  EXPECT_EQ(title, 60 - 8);
  const int buy = columnOf(text[l.openRow + 1], "Buy me a coffee");
  const int copy = columnOf(text[l.copyRow + 1], "Copy link");
  ASSERT_GE(buy, 0);
  ASSERT_GE(copy, 0);
  EXPECT_TRUE(contains(text[l.linkRow], "☕ GitHub Sponsors"));

  // Frame 0: texts and the unfocused button are in the wall's colour; the
  // focused one is already filled, its label dark and bold.
  auto cells = grid(first.lines);
  // At frame 0 the letters are already in the output, which is why the text searches above
  // succeed, but foreground and background are equal, so nothing can be seen yet.
  EXPECT_EQ(cells.At(title, l.titleRow).Style.Fg, cells.At(title, l.titleRow).Style.Bg);
  EXPECT_EQ(cells.At(buy, l.openRow + 1).Style.Fg, cells.At(buy, l.openRow + 1).Style.Bg);
  EXPECT_EQ(cells.At(copy, l.copyRow + 1).Style.Bg, rgb("#79e8f2"));
  EXPECT_EQ(cells.At(copy, l.copyRow + 1).Style.Fg, rgb("#0d122c"));
  EXPECT_TRUE(cells.At(copy, l.copyRow + 1).Style.Has(tui::kAttrBold));

  // By this frame the fade has ended and title and label have their final colours.
  s.supportPulseFrame = 16;
  cells = grid(renderSupportCafeSection(s, 100, chromeFor(100)).lines);
  EXPECT_EQ(cells.At(title, l.titleRow).Style.Fg, rgb("#79e8f2"));
  EXPECT_TRUE(cells.At(title, l.titleRow).Style.Has(tui::kAttrBold));
  EXPECT_EQ(cells.At(buy, l.openRow + 1).Style.Fg, rgb("#eef0ff"));

  // Compact: the buttons stacked four rows apart.
  s.detailHeight = 30;
  const auto compact = plain(renderSupportCafeSection(s, 35, chromeFor(35)).lines);
  const auto [cl, ch] = cafeLayoutFor(35, 30);
  EXPECT_TRUE(contains(compact[cl.openRow + 1], "Buy me a coffee"));
  // Four rows down to the second box and one more past its border: openRow + 5.
  EXPECT_TRUE(contains(compact[cl.openRow + 5], "Copy link"));
  EXPECT_EQ(static_cast<int>(compact.size()), ch);
}

// The chase strip's last row as text, one entry per cell.
std::vector<char32_t> stripRow(const SceneCanvas& c) {
  // A wide glyph fills two entries, the character and then its marker, so an index in the result
  // is a column.
  std::vector<char32_t> out;
  for (int x = 0; x < c.width; ++x) out.push_back(c.at(x, c.height - 1)->ch);
  return out;
}

TEST(SupportCafe, ChaseCatchHopAndSweep) {
  const int w = 40;
  EXPECT_EQ(cafeCatchX(w), 20);
  EXPECT_EQ(cafeChaseFrames(100), 334);
  const int C = cafeChaseFrames(w);
  // The pair is the runner's column and the cup's. Up to the catch both move one cell every two
  // frames, eight apart: 11 and 19 become 12 and 20. After it the cup stays at 20 and the runner
  // gains a cell a frame, so seven frames later it is at 19.
  EXPECT_EQ(cafeChaseAt(C, w), std::make_pair(12, 20)) << "the cup arrives where the catch begins";
  EXPECT_EQ(cafeChaseAt(C - 2, w), std::make_pair(11, 19));
  EXPECT_EQ(cafeChaseAt(C + 7, w), std::make_pair(19, 20));

  // Pellets remain ahead of the runner, none behind it or under the cup.
  SceneCanvas c = newSceneCanvas(w, 4);
  const int frame = 2 * 25;  // runner at 14 with its mouth shut, cup at 22
  // The last argument is the strip's first row: the edge line is drawn in row 2 and the runner,
  // cup and pellets in row 3, the last one.
  cafeChase(c, frame, 2);
  const auto row = stripRow(c);
  EXPECT_EQ(row[22], U'☕');
  EXPECT_EQ(row[23], kSceneWideRest);
  EXPECT_EQ(row[14], U'●');
  // Pellets lie at columns 1, 4, 7 and so on. With the runner at 14, those up to 13 are eaten and
  // 16 is the first one left. Column 22 would have a pellet too but is under the cup, so it is
  // skipped.
  for (int x = 1; x < w; x += 3) {
    if (x == 22 || x == 23) continue;
    EXPECT_EQ(row[x] == U'·', x > 14) << x;
  }
  EXPECT_EQ(c.at(5, 2)->ch, U'▔');

  // A spark over either half of the cup clears the other half.
  SceneCanvas wide = newSceneCanvas(6, 1);
  wide.putWide(2, 0, U'☕', {});
  // Half a wide glyph must not remain. A lone marker is not printed and would make the row a cell
  // short; a cup without its marker would make it a cell too wide.
  cafeEffectPut(wide, 3, 0, U'*', {});
  EXPECT_EQ(wide.at(2, 0)->ch, U' ');
  wide.putWide(2, 0, U'☕', {});
  cafeEffectPut(wide, 2, 0, U'*', {});
  EXPECT_EQ(wide.at(3, 0)->ch, U' ');

  // The hop stays inside the room and comes to rest on the floor.
  for (int step = 0; step < 100; ++step) {
    // The room is 40 columns by 20 rows, so the allowed cells end at 39 and 19.
    const CafeHopState st = cafeHopAt(step, w, 20);
    EXPECT_GE(st.x, 0);
    EXPECT_LE(st.x, w - 1);
    EXPECT_GE(st.y, 0);
    EXPECT_LE(st.y, 19);
  }
  const CafeHopState rest = cafeHopAt(99, w, 20);
  EXPECT_TRUE(rest.landed);
  EXPECT_EQ(rest.y, 19);
  // The broom enters from the left and pushes the runner off on the right.
  EXPECT_EQ(cafeSweepAt(0, w, 20).first, -2);
  // The pair is the broom's column and the runner's. At the last step both, 42 and 44, are past
  // the 40 columns, so neither is left standing in the picture.
  EXPECT_EQ(cafeSweepAt(39, w, 20), std::make_pair(w + 2, w + 4));
  // The runner is pushed from at least two cells ahead, so the broom never covers it.
  for (int step = 0; step < 40; ++step) EXPECT_GE(cafeSweepAt(step, w, 20).second, cafeSweepAt(step, w, 20).first + 2);
}

// ---- The plain About page ----

TEST(AboutPage, HelixFramesAndReveal) {
  // Frame 0, 16 columns, 3 rows.
  const std::vector<std::string> still = {
      "  //o\\\\   //o\\\\ ",
      "X\\  |  /X/  |  \\",
      "  \\\\o//   \\\\o// ",
  };
  // The arguments are the width, the number of rows, the frame, whether the reveal is on, and its
  // frame. The rows are shorter than they look here, since a doubled backslash is one cell.
  EXPECT_EQ(renderPrideDNA(16, 3, 0, false, 0), still);
  EXPECT_EQ(renderPrideDNA(16, 4, 0, false, 0).size(), 5u) << "any other count is five rows";

  for (int frame : {8, 20, 27}) {
    // The words are there at reveal frames 8 and 27 but not at 7 or 28. While they are, the rungs
    // are gone and the first row holds nothing but dashes and blanks.
    const auto rows = renderPrideDNA(30, 5, 3, true, frame);
    EXPECT_TRUE(contains(rows[2], "LOVE IS LOVE")) << frame;
    for (const auto& r : rows) EXPECT_FALSE(contains(r, "|")) << frame;
    EXPECT_EQ(rows[0].find_first_not_of("- "), std::string::npos) << rows[0];
  }
  for (int frame : {0, 7, 28, 39})
    for (const auto& r : renderPrideDNA(30, 5, 3, true, frame)) EXPECT_FALSE(contains(r, "LOVE")) << frame;
  // A helix narrower than the words cuts them at its width instead of growing.
  EXPECT_EQ(renderPrideDNA(8, 3, 0, true, 10)[1], "LOVE IS ");

  EXPECT_EQ(aboutRevealIntensity(false, 10), 0);
  // The rise is (frame + 1) / 8: frame 0 gives 0.125 and frame 7 gives 1. It then holds and is
  // down to half by frame 34. Eighths are exact in binary, so plain equality works.
  EXPECT_EQ(aboutRevealIntensity(true, 0), 0.125);
  EXPECT_EQ(aboutRevealIntensity(true, 7), 1);
  EXPECT_EQ(aboutRevealIntensity(true, 20), 1);
  EXPECT_EQ(aboutRevealIntensity(true, 34), 0.5);

  EXPECT_EQ(prideDNAColor(0, 3, 3), "#E40303");
  EXPECT_EQ(prideDNAColor(60, 30, 0), "#008026") << "far from the highlight";
  EXPECT_EQ(aboutDNAColor(3, 60, 10, 5, false, 0), "#F7F1FF") << "the highlight itself";
  EXPECT_EQ(aboutDNAColor(9, 60, 30, 0, false, 0), "#E2D6FF");
}

TEST(AboutPage, LayoutFillAndButtons) {
  Settings s = settingsOn(SettingsSection::kAbout, "vt52");
  s.update.currentVersion = "1.4.0";
  const auto chrome = chromeFor(60, true);
  s.detailHeight = 30;
  const SettingsBody page = renderAboutSection(s, 60, chrome);
  const auto lines = plain(page.lines);
  ASSERT_EQ(static_cast<int>(lines.size()), 28) << "the pane less the back link and its blank";
  // The hero box: 58 cells with its border, five helix rows between title and tagline.
  EXPECT_EQ(columnOf(lines[0], "+"), 1);
  // The box runs from column 1 to column 58, 58 cells, which leaves one blank column on either
  // side of the 60.
  EXPECT_EQ(static_cast<int>(lines[0].rfind('+')), 58);
  EXPECT_TRUE(contains(lines[1], "LARKPOST"));
  EXPECT_TRUE(contains(lines[7], "your mail, your rules"));
  EXPECT_TRUE(contains(lines[8], "+---"));
  // Three fill lines go between the hero and the backronym.
  EXPECT_TRUE(contains(lines[13], "local archive reading kit"));
  EXPECT_TRUE(contains(lines[15], "1.4.0"));
  const int heart = page.anchors.at(SettingsField::kAboutHeart);
  EXPECT_TRUE(contains(lines[heart], " <3 "));
  EXPECT_TRUE(contains(lines[heart - 2], "Thanks for taking a look"));
  const int links = page.anchors.at(SettingsField::kAboutSupport);
  // The buttons are three lines high and end the page: 25, 26 and 27 of 28 lines.
  EXPECT_EQ(links, 25);
  EXPECT_EQ(page.anchors.at(SettingsField::kRepository), links);
  EXPECT_EQ(page.anchors.at(SettingsField::kIssues), links);
  EXPECT_TRUE(contains(lines[links + 1], "Support Larkpost"));
  EXPECT_TRUE(contains(lines[links + 1], "Issues"));
  for (const auto& l : page.lines) EXPECT_EQ(tui::Width(l), 60);

  // Focus and reveal change the heart; a short pane has a three-row helix,
  // a narrow one stacked buttons.
  s.focusedField = SettingsField::kAboutHeart;
  EXPECT_TRUE(contains(plain(renderAboutSection(s, 60, chrome).lines)[heart], ".<3."));
  // The heart is still focused here, so the reveal's look wins over the focus look.
  s.aboutRevealActive = true;
  EXPECT_TRUE(contains(plain(renderAboutSection(s, 60, chrome).lines)[heart], "*<3*"));
  s.aboutRevealActive = false;
  s.detailHeight = 10;
  const auto shortPage = plain(renderAboutSection(s, 50, chrome).lines);
  EXPECT_TRUE(contains(shortPage[5], "your mail, your rules")) << "three helix rows";
  const SettingsBody narrow = renderAboutSection(s, 50, chrome);
  const auto nl = plain(narrow.lines);
  const int top = narrow.anchors.at(SettingsField::kAboutSupport);
  EXPECT_TRUE(contains(nl[top + 1], "Support Larkpost"));
  EXPECT_FALSE(contains(nl[top + 1], "Repository"));
  EXPECT_TRUE(contains(nl[top + 5], "Repository"));
  // Stacked or not, the three links share the first button's line as their anchor, although
  // Repository is drawn four lines further down.
  EXPECT_EQ(narrow.anchors.at(SettingsField::kIssues), top);
}

// The plain theme's pages draw ASCII only: the buttons' frames, the
// signature, the back link and the hint line.
TEST(PlainPages, DrawNoUnicodeFramesDashesOrArrows) {
  for (SettingsSection section : {SettingsSection::kAbout, SettingsSection::kSupport}) {
    // Both panes are tried because the screen may draw its focus marks and hints differently for
    // each.
    for (int pane : {0, 1}) {
      Settings s = settingsOn(section, "vt52");
      s.update.currentVersion = "1.4.0";
      setFocusedPane(s, pane);
      const std::string screen = tui::Strip(View(s, 96, 40, chromeFor(96, true)));
      for (const char* glyph : {"╭", "╮", "╰", "╯", "—", "←"})
        EXPECT_FALSE(contains(screen, glyph)) << glyph << " in section " << section << "\n" << screen;
      EXPECT_TRUE(contains(screen, "the Larkpost team")) << screen;
      // The About page's body starts with the back link.
      const SettingsBody body = viewSectionBody(s, 77, chromeFor(96, true));
      // The back link is looked for on the About page alone: with this theme the support page's
      // body begins with its frame, as the last test of the file shows.
      if (section == SettingsSection::kAbout) {
        EXPECT_TRUE(contains(tui::Strip(body.lines.at(0)), "<- Back to sections")) << tui::Strip(body.lines.at(0));
      }
    }
  }
  // Other themes keep their glyphs.
  Settings s = settingsOn(SettingsSection::kAbout);
  EXPECT_TRUE(contains(tui::Strip(viewSectionBody(s, 77, chromeFor(96)).lines.at(0)), "← Back to sections"));
}

TEST(AboutPage, LinkButtonFocusReadsOnTheAccent) {
  TrueColour tc;
  ManagerChrome c = chromeFor(60);
  c.accent = "#1e3a8a";  // dark: white text
  // The width given is that of the inside; the two border cells make it 16.
  const auto focused = tui::CellGrid::Parse(renderSettingsLinkButton("Issues", 14, true, "#000000", c));
  ASSERT_EQ(focused.height(), 3);
  EXPECT_EQ(focused.width(), 16);
  EXPECT_EQ(focused.At(0, 0).Text, "╭");
  const std::string button = renderSettingsLinkButton("Issues", 14, true, "#000000", c);
  // The label's column comes from the focused button and is used for the idle one too, since focus
  // changes colours and not the layout.
  const int x = columnOf(tui::Strip(std::string(tui::SplitLines(button)[1])), "Issues");
  EXPECT_EQ(focused.At(x, 1).Style.Fg, rgb("#ffffff"));
  EXPECT_EQ(focused.At(x, 1).Style.Bg, rgb("#1e3a8a"));
  EXPECT_TRUE(focused.At(x, 1).Style.Has(tui::kAttrBold));
  const auto idle = tui::CellGrid::Parse(renderSettingsLinkButton("Issues", 14, false, "#000000", c));
  // Without focus the accent moves from the fill to the text, and the fill is the background
  // passed in.
  EXPECT_EQ(idle.At(x, 1).Style.Fg, rgb("#1e3a8a"));
  EXPECT_EQ(idle.At(x, 1).Style.Bg, rgb("#000000"));
}

// ---- The ocean scene ----

TEST(AboutOcean, Layout) {
  const int W = oceanWordWidth();
  struct Case {
    int w, h;
    bool wide;
    int sea, canvas, horizon, top, tagline, heart, buttons;
  };
  // The wide title needs four cells more than the word itself: W + 4 has it and W + 3 does not. In
  // these cases the sea takes from 3 rows in the lowest pane to 6 in the tallest.
  const Case cases[] = {
      {80, 28, true, 5, 28, 23, 4, 10, 14, 16},
      {80, 24, true, 4, 24, 20, 2, 8, 12, 14},
      {W + 3, 40, false, 6, 40, 34, 11, 13, 17, 19},
      {W + 4, 24, true, 4, 24, 20, 2, 8, 12, 14},
      {30, 10, false, 3, 16, 13, 1, 3, 7, 9},
      {80, 200, true, 6, 200, 194, 89, 95, 99, 101},
  };
  for (const auto& c : cases) {
    // The horizon is the canvas height less the sea, 28 - 5 = 23. The tagline is 6 rows below the
    // top with the wide title and 2 with the narrow one; the heart follows 4 rows later and the
    // buttons 2 after that, as in 4, 10, 14, 16. A pane of 10 rows still gets a canvas of 16.
    auto [l, H] = oceanLayoutFor(c.w, c.h);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(l.wide, c.wide) << at;
    EXPECT_EQ(l.seaRows, c.sea) << at;
    EXPECT_EQ(H, c.canvas) << at;
    EXPECT_EQ(l.horizon, c.horizon) << at;
    EXPECT_EQ(l.top, c.top) << at;
    EXPECT_EQ(l.taglineRow, c.tagline) << at;
    EXPECT_EQ(l.heartRow, c.heart) << at;
    EXPECT_EQ(l.buttonRow, c.buttons) << at;
  }
}

TEST(AboutOcean, SceneAtTheStartAndAtRest) {
  TrueColour tc;
  Settings s = settingsOn(SettingsSection::kAbout);
  s.update.currentVersion = "1.4.0";
  s.detailHeight = 30;
  // The pane's 30 rows less the back link and its blank leave 28 for the canvas.
  const auto [l, H] = oceanLayoutFor(80, 28);

  const SettingsBody start = renderAboutOceanSection(s, 80, chromeFor(80));
  ASSERT_EQ(static_cast<int>(start.lines.size()), 28);
  EXPECT_EQ(start.anchors.at(SettingsField::kAboutHeart), 14);
  EXPECT_EQ(start.anchors.at(SettingsField::kIssues), 16);
  auto cells = grid(start.lines);
  // Frame 0: no sea yet, no title, the tagline in the sky's colour.
  EXPECT_EQ(cells.At(40, 27).Text, " ");
  EXPECT_EQ(cells.At(40, 27).Style.Bg, rgb("#0d2048"));
  const auto text = plain(start.lines);
  const int tag = columnOf(text[l.taglineRow], "your mail, your rules");
  // The tagline is 21 cells long; half of it, rounded down, is 10, so it starts at column 30 of
  // 80.
  ASSERT_EQ(tag, 40 - 10);
  // As on the cafe page, the text is present from the first frame but drawn in its background's
  // colour until it fades in.
  EXPECT_EQ(cells.At(tag, l.taglineRow).Style.Fg, cells.At(tag, l.taglineRow).Style.Bg);
  EXPECT_TRUE(contains(text[l.versionRow], "local archive reading kit · 1.4.0"));
  EXPECT_TRUE(contains(text[l.buttonRow + 1], "Support Larkpost"));
  EXPECT_EQ(columnOf(text[l.buttonRow], "╭"), 15);

  // Late enough for the sea to have risen and the texts to have faded in, so what follows checks
  // the final picture.
  s.aboutWaveFrame = 400;
  s.focusedField = SettingsField::kRepository;
  const SettingsBody rest = renderAboutOceanSection(s, 80, chromeFor(80));
  cells = grid(rest.lines);
  const auto done = plain(rest.lines);
  EXPECT_EQ(cells.At(40, 27).Text, "█") << "the sea fills its bottom row";
  const int left = (80 - oceanWordWidth()) / 2;
  // The title's rows are top to top + 4, and the last of them is the foot of the L, which is
  // filled from its first column.
  EXPECT_EQ(cells.At(left, l.top + 4).Text, "█") << "the title's first letter is an L";
  EXPECT_EQ(cells.At(tag, l.taglineRow).Style.Fg, rgb("#a9bde0"));
  const int repo = columnOf(done[l.buttonRow + 1], "Repository");
  EXPECT_EQ(cells.At(repo, l.buttonRow + 1).Style.Bg, rgb("#4fd8ff"));
  EXPECT_EQ(cells.At(repo, l.buttonRow + 1).Style.Fg, rgb("#04121f"));
  // The moon sits right of the panel when the page is wide enough.
  bool moon = false;
  // The moon is drawn with half blocks, so finding one in the sky to the right of column 60 is
  // enough to know that it is there.
  for (int y = 0; y < 7; ++y)
    for (int x = 60; x < 80; ++x) moon = moon || cells.At(x, y).Text == "▀";
  EXPECT_TRUE(moon);
  s.detailHeight = 30;
  const auto narrowCells = grid(renderAboutOceanSection(s, 60, chromeFor(60)).lines);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 60; ++x) EXPECT_NE(narrowCells.At(x, y).Text, "▀") << "no moon at width 60";
}

TEST(AboutOcean, RevealTextsAndCompactButtons) {
  TrueColour tc;
  Settings s = settingsOn(SettingsSection::kAbout);
  s.detailHeight = 30;
  s.aboutWaveFrame = 100;
  s.aboutRevealActive = true;
  s.aboutRevealFrame = 12;
  const auto [l, H] = oceanLayoutFor(80, 28);
  const SettingsBody page = renderAboutOceanSection(s, 80, chromeFor(80));
  const auto text = plain(page.lines);
  const int love = columnOf(text[l.taglineRow], "LOVE IS LOVE");
  ASSERT_GE(love, 0);
  auto cells = grid(page.lines);
  const char* pride[] = {"#E40303", "#FF8C00", "#FFED00", "#008026", "#004DFF", "#750787"};
  for (int i = 0; i < 12; ++i)
    if (cells.At(love + i, l.taglineRow).Text != " ") {
      EXPECT_EQ(cells.At(love + i, l.taglineRow).Style.Fg, rgb(pride[i % 6])) << i;
    }
  EXPECT_TRUE(contains(text[l.heartRow], "✦ ♥ ✦"));
  const int heart = columnOf(text[l.heartRow], "♥");
  EXPECT_EQ(cells.At(heart, l.heartRow).Style.Fg, rgb(pride[4]));  // frame 12: 12 / 3 = 4

  // Narrow: spaced capitals, bracketed buttons on the row below the field's row.
  s.aboutRevealActive = false;
  s.focusedField = SettingsField::kRepository;
  // Sixty digits don't fit into 43 columns even alone, so the backronym must give way.
  s.update.currentVersion = std::string(60, '9');
  const SettingsBody small = renderAboutOceanSection(s, 43, chromeFor(43));
  const auto [nl, nh] = oceanLayoutFor(43, 28);
  ASSERT_FALSE(nl.wide);
  const auto st = plain(small.lines);
  EXPECT_TRUE(contains(st[nl.top], "L A R K P O S T"));
  EXPECT_TRUE(contains(st[nl.buttonRow + 1], "[Support] [Repo] [Issues]"));
  // The anchor stays on buttonRow although the bracketed labels are drawn one row below it.
  EXPECT_EQ(small.anchors.at(SettingsField::kRepository), nl.buttonRow);
  EXPECT_FALSE(contains(st[nl.versionRow], "local archive")) << "too long with the backronym: the version alone";
  cells = grid(small.lines);
  const int repo = columnOf(st[nl.buttonRow + 1], "[Repo]");
  EXPECT_EQ(cells.At(repo, nl.buttonRow + 1).Style.Bg, rgb("#4fd8ff"));
}

TEST(AboutOcean, StarsKeepClearOfThePanelAndTheSea) {
  const int w = 80, horizon = 23;
  // Both limits belong to the area: rows 3 to 19 and columns 11 to 69 must stay free of stars.
  auto keepOut = [](int x, int y) { return y >= 3 && y <= 19 && x >= 11 && x <= 69; };
  for (int frame : {20, 40, 90}) {
    SceneCanvas c = newSceneCanvas(w, 28);
    // The canvas is blanked first so that any other character found afterwards is a star.
    for (int y = 0; y < 28; ++y)
      for (int x = 0; x < w; ++x) c.set(x, y, {U' ', {}, {}, false});
    oceanStars(c, horizon, keepOut, false, frame);
    int stars = 0;
    for (int y = 0; y < 28; ++y)
      for (int x = 0; x < w; ++x) {
        if (c.at(x, y)->ch == U' ') continue;
        ++stars;
        EXPECT_FALSE(keepOut(x, y)) << x << "," << y;
        // With the horizon at 23 the last row allowed is 21; the row just above the sea stays
        // empty.
        EXPECT_LT(y, horizon - 1) << x;
      }
    // Without a lower bound, drawing no stars at all would pass the checks above.
    EXPECT_GT(stars, 10) << frame;
  }
}

// ---- Which page the section shows ----

TEST(InfoPages, ThemeChoosesThePage) {
  Settings s = settingsOn(SettingsSection::kAbout);
  s.detailHeight = 30;
  const auto ocean = plain(viewSectionBody(s, 80, chromeFor(80)).lines);
  EXPECT_TRUE(contains(ocean[0], "Back to sections"));
  EXPECT_FALSE(contains(ocean[2], "+---"));
  // The settings are unchanged; the plain chrome alone switches from the ocean to the plain page.
  const SettingsBody plainAbout = viewSectionBody(s, 80, chromeFor(80, true));
  EXPECT_TRUE(contains(tui::Strip(plainAbout.lines[2]), "+---"));
  // viewSectionBody puts the back link and a blank line above the page, so the anchors must move
  // down by the same 2 lines or they would point at the wrong rows.
  EXPECT_EQ(plainAbout.anchors.at(SettingsField::kAboutHeart), renderAboutSection(s, 80, chromeFor(80, true)).anchors.at(SettingsField::kAboutHeart) + 2);

  Settings support = settingsOn(SettingsSection::kSupport);
  support.detailHeight = 30;
  EXPECT_FALSE(tui::Strip(viewSectionBody(support, 60, chromeFor(60)).lines[0]).starts_with("C..."));
  Settings vt = settingsOn(SettingsSection::kSupport, "vt52");
  // The chrome is not the plain one here, so the theme's name alone is enough to choose the framed
  // form.
  EXPECT_TRUE(tui::Strip(viewSectionBody(vt, 60, chromeFor(60)).lines[0]).starts_with("C..."));
}

}  // namespace
}  // namespace lp::ui
