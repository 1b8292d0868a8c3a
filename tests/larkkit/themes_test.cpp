/*
 * Checks the built-in colour themes and the rules that derive a colour when a field is empty or
 * hard to read. Small hand-made themes exercise labels, lightness, fallbacks and overrides. The
 * built-in list is then compared, in order, with a tab-separated table: each row is expanded into
 * a map of field names to values and matched against the same map made from the theme. Order
 * matters, since the table rows and one lookup by index rely on it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "larkkit/color.h"
#include "larkkit/themes.h"

namespace larkkit {
namespace {

// Family and variant are joined by a blank. The variant is dropped when it is empty or exactly
// equal to the family, and with no family or variant the name itself is shown.
TEST(Theme, Label) {
  struct {
    const char *name, *family, *variant, *want;
  } cases[] = {
      {"catppuccin-mocha", "Catppuccin", "Mocha", "Catppuccin Mocha"},
      {"dracula", "Dracula", "Dracula", "Dracula"},
      {"vt52", "VT52", "", "VT52"},
      {"match-omarchy", "", "", "match-omarchy"},
      {"x", "Nord", "nord", "Nord nord"},  // case differs: appended
  };
  for (const auto& c : cases) {
    Theme t;
    t.Name = c.name, t.Family = c.family, t.Variant = c.variant;
    EXPECT_EQ(t.Label(), c.want);
  }
}

TEST(Theme, LightnessAndAscii) {
  Theme t;
  // A theme with no background set counts as dark.
  EXPECT_FALSE(t.IsLight());
  // The switch from dark to light lies between grey 117 (75) and grey 118 (76), so these two
  // values pin the threshold from both sides.
  t.Bg = "#757575";
  EXPECT_FALSE(t.IsLight());
  t.Bg = "#767676";
  EXPECT_TRUE(t.IsLight());
  t.Bg = "#ffffff";
  EXPECT_TRUE(t.IsLight());
  // Of these names only the exact vt52 counts: capitals or a leading blank are enough to miss.
  for (auto [name, ascii] : {std::pair{"vt52", true}, {"VT52", false}, {" vt52", false}, {"vt100", false}}) {
    t.Name = name;
    EXPECT_EQ(t.UsesASCII(), ascii) << name;
  }
}

TEST(Theme, RoleAccessorsFallBackOnceAndCorrectContrast) {
  Theme t;
  t.Bg = "#1e1e2e";
  EXPECT_TRUE(t.SuccessColor().IsNone());  // Success and Unread empty
  t.Unread = "#a6e3a1";
  EXPECT_EQ(t.SuccessColor().String(), "#a6e3a1");
  t.Fg = "#cdd6f4";
  EXPECT_EQ(t.ErrorColor().String(), "#cdd6f4");  // Error empty: Fg
  // Contrast between 3 and 4.5: kept by Match/Cursor, stepped by the others.
  t.BorderFocus = t.Cursor = "#6c7086";
  double c = contrastRatio("#6c7086", t.Bg);
  // The expectations below make sense only while the contrast lies between the two limits, so
  // these are assertions that stop the test. The ratio is about 3.4.
  ASSERT_GT(c, 3);
  ASSERT_LT(c, 4.5);
  EXPECT_EQ(t.MatchColor().String(), "#6c7086");
  EXPECT_EQ(t.CursorColor().String(), "#6c7086");
  // The stepped colour has a contrast of about 4.51 on this background, just past the 4.5 limit.
  EXPECT_EQ(t.LinkColor().String(), "#82859b");
  EXPECT_EQ(t.TagColor().String(), "#82859b");
}

TEST(Theme, OverridesReplaceTheirFields) {
  Theme t = BuiltinTheme("vt52");
  // The empty first value leaves the background alone. The second replaces the text colour and the
  // status text, and the third replaces three accent fields but not the ordinary border.
  Theme o = ThemeOverrides{"", "#010203", "#ff00ff"}.Apply(t);
  EXPECT_EQ(o.Bg, t.Bg);
  EXPECT_EQ(o.Fg, "#010203");
  EXPECT_EQ(o.StatusFg, "#010203");
  EXPECT_EQ(o.BorderFocus, "#ff00ff");
  EXPECT_EQ(o.Selected, "#ff00ff");
  EXPECT_EQ(o.OverlayBorder, "#ff00ff");
  EXPECT_EQ(o.Border, t.Border);
}

TEST(BuiltinThemes, OrderAndNames) {
  const auto& all = BuiltinThemes();
  // The size must be asserted before the loop, which uses it to index the 51 names below.
  ASSERT_EQ(all.size(), 51u);
  const char* names[] = {
      "catppuccin-mocha", "catppuccin-macchiato", "catppuccin-frappe", "catppuccin-latte", "one-dark",
      "one-dark-darker", "tokyo-night", "tokyo-night-storm", "tokyo-night-moon", "tokyo-night-day", "dracula",
      "dracula-alucard", "github-dark", "github-dark-dimmed", "github-light", "gruvbox-dark", "gruvbox-light", "nord",
      "rose-pine", "rose-pine-moon", "rose-pine-dawn", "kanagawa-wave", "kanagawa-dragon", "kanagawa-lotus",
      "solarized-dark", "solarized-light", "everforest-dark", "everforest-light", "nightfox", "dayfox", "dawnfox",
      "duskfox", "nordfox", "terafox", "carbonfox", "ayu-dark", "ayu-mirage", "ayu-light", "palenight", "night-owl",
      "night-owl-light", "synthwave-84", "oxocarbon-dark", "oxocarbon-light", "cyberdream", "cyberdream-light",
      "magenta-geode", "coral-sunset", "lavender-fields-forever", "vt100", "vt52"};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Name, names[i]) << i;
  // Every theme's status text reads on its status bar.
  for (const auto& t : all) EXPECT_GE(contrastRatio(t.StatusFg, t.StatusBar), 4.5) << t.Name;
}

TEST(BuiltinThemes, CollectionSlotsLandInTheirFields) {
  const Theme& m = BuiltinTheme("catppuccin-mocha");
  EXPECT_EQ(m.Bg, "#1e1e2e");
  EXPECT_EQ(m.Fg, "#cdd6f4");
  EXPECT_EQ(m.Border, "#6c7086");
  // One slot of the theme's definition fills this field and the next two, which is why the three
  // share a colour. StatusBar with Overlay and Unread with Success are paired in the same way.
  EXPECT_EQ(m.BorderFocus, "#89b4fa");
  EXPECT_EQ(m.Selected, "#89b4fa");
  EXPECT_EQ(m.OverlayBorder, "#89b4fa");
  EXPECT_EQ(m.StatusBar, "#313244");
  EXPECT_EQ(m.Overlay, "#313244");
  EXPECT_EQ(m.Dimmed, "#7f849c");
  EXPECT_EQ(m.Error, "#f38ba8");
  EXPECT_EQ(m.Unread, "#a6e3a1");
  EXPECT_EQ(m.Success, "#a6e3a1");
  EXPECT_EQ(m.Warning, "#f9e2af");
  EXPECT_EQ(m.Link, "#74c7ec");
  EXPECT_EQ(m.Quote, "#94e2d5");
  EXPECT_EQ(m.Tag, "#cba6f7");
  EXPECT_EQ(m.Match, "#fab387");
  EXPECT_EQ(m.Cursor, "#f5e0dc");
  EXPECT_EQ(m.StatusFg, m.Fg);  // already readable on the status bar
  EXPECT_EQ(m.Label(), "Catppuccin Mocha");

  const Theme& ayu = BuiltinTheme("ayu-dark");
  EXPECT_EQ(ayu.BorderFocus, "#e6b450");
  EXPECT_EQ(ayu.Warning, "#e6b450");
  const Theme& dracula = BuiltinTheme("dracula");
  EXPECT_EQ(dracula.Border, "#6272a4");
  EXPECT_EQ(dracula.Dimmed, "#6272a4");
  EXPECT_EQ(dracula.Quote, "#6272a4");
  EXPECT_EQ(BuiltinTheme("catppuccin-frappe").Variant, "Frappé");
  EXPECT_EQ(BuiltinTheme("synthwave-84").Family, "SynthWave '84");
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string piece;
  while (std::getline(in, piece, sep)) out.push_back(piece);
  // getline yields no piece after a trailing separator, so it is added here: "a\t" gives "a" and
  // an empty cell. Without it a row ending in an empty cell would fail the cell counts. An empty
  // string still gives no pieces.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// The fields of a theme by their names, as the table names them.
std::map<std::string, std::string> fieldsOf(const Theme& t) {
  // A field missing from this map fails in the table test, where at() throws for a name it does
  // not hold. A new theme field needs an entry here and a higher count in that test.
  return {{"Name", t.Name},         {"Family", t.Family},
          {"Variant", t.Variant},   {"Bg", t.Bg},
          {"Fg", t.Fg},             {"Border", t.Border},
          {"BorderFocus", t.BorderFocus}, {"Selected", t.Selected},
          {"OverlayBorder", t.OverlayBorder}, {"StatusBar", t.StatusBar},
          {"Overlay", t.Overlay},   {"Dimmed", t.Dimmed},
          {"Error", t.Error},       {"Unread", t.Unread},
          {"Success", t.Success},   {"Warning", t.Warning},
          {"Link", t.Link},         {"Quote", t.Quote},
          {"Tag", t.Tag},           {"Match", t.Match},
          {"Cursor", t.Cursor},     {"StatusFg", t.StatusFg}};
}

// Every colour of every built-in theme, in list order, against the table
// the themes are defined by (tests/larkkit/fixtures/builtin_themes.tsv).
TEST(BuiltinThemes, EveryColourMatchesTheTable) {
  // The macro must expand to a string literal, because it is joined to the file name at compile
  // time.
  std::ifstream in(LARKKIT_FIXTURES "/builtin_themes.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  const auto& all = BuiltinThemes();
  // Counts theme rows only, so blank lines and # lines in the table do not shift the comparison.
  size_t index = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto cells = splitOn(line, '\t');
    ASSERT_GE(cells.size(), 2u) << line;
    std::map<std::string, std::string> want{{"Name", cells[1]}};
    if (cells[0] == "collection") {
      ASSERT_EQ(cells.size(), 5u) << line;
      auto slots = splitOn(cells[4], ' ');
      ASSERT_EQ(slots.size(), 14u) << line;
      // The table writes slot colours without the leading #.
      for (auto& c : slots) c = "#" + c;
      want["Family"] = cells[2];
      want["Variant"] = cells[3];
      // Row i names the fields that slot i fills. Shorter rows are padded with null pointers,
      // which the loop skips, so slot 3 sets three fields and slot 0 sets one.
      const char* bySlot[][3] = {{"Bg"}, {"Fg"}, {"Border"}, {"BorderFocus", "Selected", "OverlayBorder"},
                                 {"StatusBar", "Overlay"}, {"Dimmed"}, {"Error"}, {"Unread", "Success"},
                                 {"Warning"}, {"Link"}, {"Quote"}, {"Tag"}, {"Match"}, {"Cursor"}};
      for (size_t i = 0; i < 14; ++i)
        for (const char* f : bySlot[i])
          if (f) want[f] = slots[i];
      // Slots 1 and 4 are the text colour and the status bar, so the status text is the text
      // colour adjusted to a contrast of 4.5 on that bar.
      want["StatusFg"] = Legible(slots[1], slots[4], 4.5);
    } else {
      ASSERT_EQ(cells[0], "own") << line;
      for (size_t i = 2; i < cells.size(); ++i) {
        // Only the first = separates name from value, and a value may be empty.
        size_t eq = cells[i].find('=');
        ASSERT_NE(eq, std::string::npos) << cells[i];
        want[cells[i].substr(0, eq)] = cells[i].substr(eq + 1);
      }
      // Name plus 21 further fields. The count also protects the next step, where operator[] would
      // quietly create a missing StatusFg as an empty string.
      ASSERT_EQ(want.size(), 22u) << line;
      // An empty status text is made readable on the status bar once.
      if (want["StatusFg"].empty()) want["StatusFg"] = Legible(want["Fg"], want["StatusBar"], 4.5);
    }
    // Stops a table longer than the list before it is indexed out of range.
    ASSERT_LT(index, all.size()) << line;
    const auto got = fieldsOf(all[index]);
    for (const auto& [field, value] : want) EXPECT_EQ(got.at(field), value) << cells[1] << " " << field;
    // Looking the theme up by name must give the same fields as its place in the list.
    EXPECT_EQ(fieldsOf(BuiltinTheme(cells[1])), got) << cells[1];
    ++index;
  }
  // Catches a table that ends before the list does.
  EXPECT_EQ(index, all.size());
}

TEST(BuiltinThemes, OwnThemes) {
  const Theme& coral = BuiltinTheme("coral-sunset");
  EXPECT_EQ(coral.StatusFg, Legible("#fec9c1", "#7a637f", 4.5));
  // The line above would also hold if both sides were empty, which this rules out.
  EXPECT_NE(coral.StatusFg, "");
  const Theme& vt52 = BuiltinTheme("vt52");
  EXPECT_EQ(vt52.Bg, "#14110d");
  EXPECT_EQ(vt52.Family, "VT52");
  EXPECT_EQ(vt52.Variant, "");
  EXPECT_EQ(vt52.Tag, "#cc9a3c");
  // Index 49 is vt100, as the order test fixes.
  EXPECT_EQ(BuiltinThemes()[49].Overlay, "#001200");
  EXPECT_EQ(BuiltinTheme("magenta-geode").Match, "#ffb86b");
  // An unknown name falls back to the first theme in the list.
  EXPECT_EQ(BuiltinTheme("no-such").Name, "catppuccin-mocha");
}

}  // namespace
}  // namespace larkkit
