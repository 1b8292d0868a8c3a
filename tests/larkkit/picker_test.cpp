/*
 * Checks the theme picker in three ways: how a theme list becomes entries with headings, how keys
 * change its state, and how that state is drawn. A test builds a picker, calls Open with a theme
 * name, sends keys through Update, then reads the cursor, the filter or the overlay. Update
 * reports whether a key confirmed, reverted or did neither, and a closed picker ignores movement
 * keys. The cursor is an index into the full theme list, not into the entries, so headings and
 * filtering don't renumber it.
 */
#include <gtest/gtest.h>

#include "larkkit/picker.h"
#include "larkkit/themes.h"
#include "tui/style/text.h"

namespace larkkit {
namespace {

// BorderFocus here is the 85;153;255 that the swatch count in the drawing tests searches for, so
// the two must change together.
Theme make(const char* name, const char* family, const char* variant, const char* bg = "#101010") {
  Theme t;
  t.Name = name, t.Family = family, t.Variant = variant, t.Bg = bg;
  t.Fg = "#eeeeee", t.BorderFocus = "#5599ff";
  return t;
}

tui::KeyMsg key(std::string_view name) { return tui::KeyFromName(name); }

// Drops what Update returns; tests that care about the outcome of a key call Update themselves.
void press(ThemePicker& p, std::initializer_list<const char*> keys) {
  for (auto k : keys) p.Update(key(k));
}

// A, B, C of family F (with variants), then D without one.
std::vector<Theme> abcd() {
  // The cursor values in the tests are positions in this list: a is 0, d is 3. With neither family
  // nor variant, d stands alone after the F group.
  return {make("a", "F", "A"), make("b", "F", "B"), make("c", "F", "C"), make("d", "", "")};
}

TEST(ThemePickerGroups, NeighboursOfOneFamilyShareAHeading) {
  EXPECT_EQ(pickerEntries(abcd(), ""), (std::vector<PickerEntry>{
                                           {"F", -1, false}, {"", 0, false}, {"", 1, false}, {"", 2, false}, {"", 3, true}}));
  // G separates the two F themes, so no family has neighbours and all three are solo entries
  // without a heading.
  std::vector<Theme> xyz = {make("x", "F", "X"), make("y", "G", "Y"), make("z", "F", "Z")};
  EXPECT_EQ(pickerEntries(xyz, ""), (std::vector<PickerEntry>{{"", 0, true}, {"", 1, true}, {"", 2, true}}));
  // The filter drops y, which makes x and z neighbours, and they gain a heading. Their Idx stays 0
  // and 2, the positions in the unfiltered list.
  EXPECT_EQ(pickerEntries(xyz, "f"), (std::vector<PickerEntry>{{"F", -1, false}, {"", 0, false}, {"", 2, false}}));
}

TEST(ThemePickerGroups, FilterWords) {
  const auto& all = BuiltinThemes();
  // Headings are skipped because their Idx is -1, which would turn into a huge index in the cast
  // below.
  for (const auto& e : pickerEntries(all, "dark"))
    if (e.Header.empty()) {
      EXPECT_FALSE(all[static_cast<size_t>(e.Idx)].IsLight()) << all[static_cast<size_t>(e.Idx)].Name;
    }
  // Filter words match regardless of case, order and extra blanks.
  EXPECT_EQ(pickerEntries(all, "  NIGHT   Tokyo "), pickerEntries(all, "tokyo night"));
  EXPECT_EQ(themeSearchText(BuiltinTheme("nord")), "nord nord nord dark");
  EXPECT_TRUE(pickerEntries(all, "zzz").empty());
}

TEST(ThemePickerKeys, MovesWithinTheListWithoutWrapping) {
  ThemePicker p = NewThemePicker(abcd(), "c");
  p.Open("c");
  press(p, {"j"});
  EXPECT_EQ(p.cursor(), 3);
  press(p, {"down"});
  EXPECT_EQ(p.cursor(), 3);
  p.Open("a");
  press(p, {"k", "up"});
  EXPECT_EQ(p.cursor(), 0);
  press(p, {"j", "x", "q"});  // other letters do nothing
  EXPECT_EQ(p.cursor(), 1);
  // Reverting closes the picker and puts the preview and the cursor back on a, the theme it was
  // opened with, although j had moved to b.
  EXPECT_EQ(p.Update(key("esc")), ThemePickerReverted);
  EXPECT_FALSE(p.Opened());
  EXPECT_EQ(p.PreviewTheme(), p.ConfirmedTheme());
  EXPECT_EQ(p.Update(key("j")), ThemePickerNone);  // closed: ignored
  EXPECT_EQ(p.cursor(), 0);

  p.Open("b");
  press(p, {"j"});
  EXPECT_EQ(p.Update(key("enter")), ThemePickerConfirmed);
  EXPECT_EQ(p.ConfirmedTheme().Name, "c");
}

TEST(ThemePickerKeys, Filtering) {
  ThemePicker p = NewThemePicker(abcd(), "d");
  p.Open("d");
  press(p, {"/"});
  EXPECT_TRUE(p.Filtering());
  p.Update(tui::RunesKey("f"));
  EXPECT_EQ(p.Filter(), "f");
  EXPECT_EQ(p.cursor(), 0);  // d is filtered out: the first listed theme
  p.Update(tui::RunesKey("j"));  // an ordinary character while filtering
  EXPECT_EQ(p.Filter(), "fj");
  EXPECT_TRUE(p.entries().empty());
  EXPECT_EQ(p.cursor(), 0);  // nothing matches: the cursor stays
  // The first enter leaves filter mode but keeps "fj". The second would confirm, but the theme
  // under the cursor is hidden by the filter, so nothing is chosen and the picker stays open.
  p.Update(key("enter"));
  EXPECT_FALSE(p.Filtering());
  EXPECT_EQ(p.Update(key("enter")), ThemePickerNone);  // the cursor's theme is not listed
  EXPECT_TRUE(p.Opened());
  press(p, {"/", "backspace", "backspace", "backspace"});
  EXPECT_EQ(p.Filter(), "");
  // é takes two bytes in UTF-8, so removing a single byte would leave a broken character in the
  // filter.
  p.Update(tui::RunesKey("é"));
  p.Update(key("backspace"));
  EXPECT_EQ(p.Filter(), "");  // the whole character
  p.Update(tui::RunesKey("x", true));  // alt: ignored
  EXPECT_EQ(p.Filter(), "");
  // Gives the first esc something to empty. Esc backs out one step at a time: the text, then
  // filter mode, then the picker itself.
  p.Update(tui::RunesKey("c"));
  EXPECT_EQ(p.Update(key("esc")), ThemePickerNone);  // empties the filter
  EXPECT_EQ(p.Filter(), "");
  EXPECT_TRUE(p.Filtering());
  EXPECT_EQ(p.Update(key("esc")), ThemePickerNone);  // leaves filter mode
  EXPECT_FALSE(p.Filtering());
  EXPECT_EQ(p.Update(key("esc")), ThemePickerReverted);
}

TEST(ThemePickerKeys, OpenAndClamp) {
  ThemePicker p = NewThemePicker(abcd(), "b");
  p.Open("b");
  press(p, {"/"});
  p.Update(tui::RunesKey("zz"));
  // An unknown name falls back to theme 0, and opening again clears the filter and the filter mode
  // left from before.
  p.Open("nope");
  EXPECT_EQ(p.cursor(), 0);
  EXPECT_EQ(p.confirmed(), 0);
  EXPECT_EQ(p.Filter(), "");
  EXPECT_FALSE(p.Filtering());

  ThemePicker empty;
  empty.Open("nord");  // builds itself from the built-ins
  EXPECT_EQ(empty.PreviewTheme().Name, "nord");
  // The arguments are total, rows and cursor, and the result is half-open. The window starts at
  // cursor minus half the rows, held within the list: 5 - 2 gives 3 to 7, while 9 - 2 = 7 is
  // pulled back to 6 so that four rows remain filled.
  EXPECT_EQ(VisibleRange(10, 4, 9), (std::pair{6, 10}));
  EXPECT_EQ(VisibleRange(10, 4, 0), (std::pair{0, 4}));
  EXPECT_EQ(VisibleRange(10, 4, 5), (std::pair{3, 7}));
  EXPECT_EQ(VisibleRange(3, 4, 2), (std::pair{0, 3}));
}

class ThemePickerDraw : public ::testing::Test {
 protected:
  // The swatch test compares raw 24-bit colour sequences, so the profile is set before anything is
  // drawn.
  void SetUp() override {
    tui::SetColorProfile(tui::Profile::kTrueColor);
    StyleOptions o;
    o.Theme = BuiltinTheme("nord");
    r = NewRenderer(o);
  }
  Renderer r;
};

TEST_F(ThemePickerDraw, HeightDecidesTheSample) {
  ThemePicker p = NewThemePicker(BuiltinThemes(), "nord");
  p.Open("nord");
  // Fourteen lines are 8 list rows and 6 of frame and hints. At 15 the sample takes 4 lines, which
  // leaves the list 15 - 6 - 4 = 5.
  Overlay small = p.SoftModal(r, 40, 14, "larkpost");
  auto lines = tui::SplitLines(small.Content);
  EXPECT_EQ(lines.size(), 14u);  // 8 list rows, no sample
  EXPECT_EQ(small.Content.find("selected row"), std::string::npos);
  Overlay tall = p.SoftModal(r, 40, 15, "larkpost");
  EXPECT_EQ(tui::Height(tall.Content), 15);  // 5 list rows and the sample
  EXPECT_NE(tall.Content.find("selected row"), std::string::npos);
  for (auto l : tui::SplitLines(tall.Content)) EXPECT_EQ(tui::Width(l), 42);
  EXPECT_TRUE(tall.Raw && tall.Visible);
  EXPECT_EQ(tall.Width, 42);
  EXPECT_EQ(tui::Width(p.SoftModal(r, 0, 20, "").Content), 42);
  std::string top = tui::Strip(tui::SplitLines(tall.Content)[0]);
  EXPECT_TRUE(top.starts_with("╭─ larkpost · theme ")) << top;
  EXPECT_TRUE(tui::Strip(p.SoftModal(r, 40, 20, "").Content).find("lark · theme") != std::string::npos);
}

TEST_F(ThemePickerDraw, RowsShowVariantsMarksAndSwatches) {
  // The predicate is true for d alone, the one row drawn without a swatch.
  ThemePicker p = NewThemePicker(abcd(), "c", "", [](const Theme& t) { return t.Name == "d"; });
  p.Open("c");
  // Moves the selection to b while c stays confirmed, so the rail and the mark show up on
  // different rows.
  press(p, {"k"});
  std::string body = tui::Strip(p.SoftModal(r, 30, 20, "x").Content);
  EXPECT_NE(body.find("    F "), std::string::npos) << body;  // heading
  EXPECT_NE(body.find("▌   B "), std::string::npos) << body;    // selected, variant after two blanks
  EXPECT_NE(body.find("    C ●"), std::string::npos) << body;   // confirmed mark
  EXPECT_NE(body.find("   d "), std::string::npos) << body;     // solo label after one blank
  EXPECT_NE(body.find("/ to search"), std::string::npos);
  EXPECT_NE(body.find("/ search"), std::string::npos);
  std::string raw = p.SoftModal(r, 30, 20, "x").Content;
  // Three swatches of five cells for A, B and C; none for d.
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = raw.find(needle); at != std::string::npos; at = raw.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\x1b[38;2;85;153;255;48;2;85;153;255m \x1b[0m"), 3u);  // the accent cell (#5599ff)

  press(p, {"/"});
  p.Update(tui::RunesKey("zzz"));
  std::string none = tui::Strip(p.SoftModal(r, 30, 20, "x").Content);
  EXPECT_NE(none.find("no matching themes"), std::string::npos);
  EXPECT_NE(none.find("/ zzz▏"), std::string::npos);
  EXPECT_NE(none.find("type filter"), std::string::npos);
  EXPECT_EQ(tui::Height(p.SoftModal(r, 30, 20, "x").Content), tui::Height(p.SoftModal(r, 30, 20, "x").Content));
}

TEST_F(ThemePickerDraw, PlainThemeAndWindow) {
  StyleOptions o;
  o.Theme = BuiltinTheme("vt52");
  Renderer plain = NewRenderer(o);
  ThemePicker p = NewThemePicker(BuiltinThemes(), "vt52");
  p.Open("vt52");
  std::string body = tui::Strip(p.SoftModal(plain, 40, 20, "larkpost").Content);
  EXPECT_NE(body.find(">  VT52 *"), std::string::npos) << body;  // the last entry, in the window
  EXPECT_NE(body.find("#####"), std::string::npos);
  EXPECT_EQ(body.find("●"), std::string::npos);
  // The plain swatch is made of visible characters, since coloured blanks like those counted above
  // would show nothing without colour.
  EXPECT_EQ(ThemeSwatch(true, BuiltinTheme("nord")).find(' '), std::string::npos);

  // Modal leaves the frame and footer to the overlay renderer, whereas SoftModal returns a Raw box
  // that already contains both.
  Overlay m = p.Modal(plain, 30, 12);
  EXPECT_TRUE(m.Visible);
  EXPECT_FALSE(m.Raw);
  EXPECT_EQ(m.Footer, "enter confirm  esc revert");
  EXPECT_NE(tui::Strip(m.Content).find("> VT52"), std::string::npos);
}

}  // namespace
}  // namespace larkkit
