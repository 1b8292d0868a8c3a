/*
 * Checks the colour picker from the inside out: colour conversions and hex parsing, the picker's
 * own state, key handling, then the drawn panel. The model tests set the focus and call its
 * methods directly, while the key tests send named keys through one handler, with callbacks that
 * record what would be saved or copied. A picker holds an RGB colour beside two sets of hue-based
 * numbers, one for the HSL text fields and one for the colour field and value strip, and an edit
 * to one must carry over to the others. A text edit runs in a fixed order: focus a field, start
 * the edit, set the input, commit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chrome_fixture.h"
#include "tui/style/text.h"
#include "ui/theme/color_picker.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

using testing::visibleLines;

TEST(ColorConversions, KnownValues) {
  EXPECT_EQ(hsvToRGB(0, 1, 1), (rgb8{255, 0, 0}));
  EXPECT_EQ(hsvToRGB(120, 1, 1), (rgb8{0, 255, 0}));
  EXPECT_EQ(hsvToRGB(360, 1, 1), hsvToRGB(0, 1, 1));
  // Hue is an angle, so a full turn either way must land on the same red as 0.
  EXPECT_EQ(hsvToRGB(-360, 1, 1), hsvToRGB(0, 1, 1));
  // With no saturation the hue must not matter. Half value is 0.5 × 255 = 127.5, which rounds up
  // to 128.
  for (double h : {0.0, 77.0, 300.0}) EXPECT_EQ(hsvToRGB(h, 0, 0.5), (rgb8{128, 128, 128}));

  // Black has neither hue nor saturation to compute, so both must come back as plain zeros and not
  // as the result of a division by zero.
  EXPECT_EQ(rgbToHSV(0, 0, 0), std::make_tuple(0.0, 0.0, 0.0));
  EXPECT_EQ(rgbToHSV(128, 128, 128), std::make_tuple(0.0, 0.0, 128 / 255.0));
  EXPECT_DOUBLE_EQ(std::get<0>(rgbToHSV(255, 0, 255)), 300);  // red ties blue and wins
  EXPECT_EQ(hslToRGB8(240, 1, 0.5), (rgb8{0, 0, 255}));
  auto [h, s, l] = rgbToHSL8(0, 0, 255);
  EXPECT_DOUBLE_EQ(h, 240);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
}

// Surrounding spaces and capitals are accepted but the # is required. The short form doubles each
// digit, so #ABC reads as aa bb cc, which is 170, 187, 204.
TEST(ColorConversions, ParseHex) {
  struct Case {
    const char* text;
    bool ok;
    rgb8 rgb;
  } cases[] = {
      {"  #ABC ", true, {170, 187, 204}}, {"#0a0b0c", true, {10, 11, 12}}, {"abc", false, {}},
      {"#abcd", false, {}},               {"#ggg", false, {}},             {"", false, {}},
  };
  for (const auto& c : cases) {
    auto [r, g, b, ok] = parseHexRGB(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    // A failed parse must also return zeros, not the digits read before the bad one.
    EXPECT_EQ((rgb8{r, g, b}), (c.ok ? c.rgb : rgb8{0, 0, 0})) << c.text;
  }
}

// A grey has no hue of its own. A picker opened on one starts at 0, but a picker that passes
// through grey or black must remember the hue it had, or the user could not get back to the
// colour. Saturation, lightness and value run from 0 to 100, so 128 / 255 shows as 50.2.
TEST(ColorPickerModel, GreysKeepTheHue) {
  auto grey = newColorPicker(Overlay::kTagColors, "reply", "fg", 128, 128, 128);
  EXPECT_EQ(grey.hue, 0);
  EXPECT_EQ(grey.fieldHue, 0);
  EXPECT_EQ(grey.sat, 0);
  EXPECT_NEAR(grey.light, 50.2, 0.01);
  EXPECT_NEAR(grey.fieldVal, 50.2, 0.01);

  // This light green has hue 120. Lowering G, index 1, from 255 to 128 makes all three channels
  // equal, and a hue worked out afresh from that grey would be 0.
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 128, 255, 128);
  p.focus = {focusRGBValue, 1};
  p.startEditFocused();
  p.input.SetValue("128");
  ASSERT_TRUE(p.commitEdit());
  EXPECT_EQ(p.rgb, (rgb8{128, 128, 128}));
  EXPECT_DOUBLE_EQ(p.hue, 120);
  EXPECT_DOUBLE_EQ(p.fieldHue, 120);

  p.setRGB(0, 200, 0);
  p.focus = {focusValueStrip, 0};
  // The step is far larger than the range, so the value stops at 0. Going up by 100 then gives
  // full green, not white or red, which shows that saturation survived black as well as hue.
  p.adjustFocused(-200);  // down to black
  EXPECT_EQ(p.rgb, (rgb8{0, 0, 0}));
  EXPECT_DOUBLE_EQ(p.fieldHue, 120);
  EXPECT_DOUBLE_EQ(p.hue, 120);
  p.adjustFocused(100);
  EXPECT_EQ(p.rgb, (rgb8{0, 255, 0}));
}

// Hue steps by 4 and wraps round the circle: 358 + 4 = 362 becomes 2, and 2 - 4 = -2 becomes 358.
// Saturation stops at its ends instead, so 98 goes to 100 and 2 goes to 0.
TEST(ColorPickerModel, StepsWrapAndClamp) {
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 250, 3, 0);
  p.mode = pickerModeHSL;
  p.focus = {focusColorField, 0};
  struct Case {
    double hue, sat;
    int lr, ud;
    double wantHue, wantSat;
  } cases[] = {
      {358, 50, +1, 0, 2, 50}, {2, 50, -1, 0, 358, 50}, {100, 98, 0, +1, 100, 100}, {100, 2, 0, -1, 100, 0},
  };
  for (const auto& c : cases) {
    p.setHSV(c.hue, c.sat, 80);
    if (c.lr) p.handleLeftRight(c.lr, false);
    if (c.ud) p.handleUpDown(c.ud, false);
    EXPECT_DOUBLE_EQ(p.fieldHue, c.wantHue);
    EXPECT_DOUBLE_EQ(p.fieldSat, c.wantSat);
  }

  auto q = newColorPicker(Overlay::kTagColors, "reply", "fg", 250, 3, 0);
  // No focus is set first because a new picker starts on the R slider. 250 + 20 = 270 is cut to
  // 255.
  q.handleLeftRight(+1, true);  // R slider +20
  EXPECT_EQ(q.rgb[0], 255);
  q.focus = {focusRGBValue, 1};
  // On a number field up and down change the value, and 3 - 5 = -2 is cut to 0. On a slider the
  // same call moves the focus, as the next checks show.
  q.handleUpDown(-1, false);  // G field -5
  EXPECT_EQ(q.rgb[1], 0);

  // Up on R goes to B, down on B to R; values stay.
  q.focus = {focusRGBSlider, 0};
  q.handleUpDown(+1, false);
  EXPECT_EQ(q.focus, (ColorPickerFocus{focusRGBSlider, 2}));
  q.handleUpDown(-1, false);
  EXPECT_EQ(q.focus, (ColorPickerFocus{focusRGBSlider, 0}));
  EXPECT_EQ(q.rgb, (rgb8{255, 0, 0}));

  // Tab from L wraps to the tabs and back, in both modes.
  for (auto mode : {pickerModeRGB, pickerModeHSL}) {
    q.mode = mode;
    q.focus = {focusHSLValue, 2};
    q.focusNext(false);
    EXPECT_EQ(q.focus.kind, focusModeTabs);
    // The argument true walks backwards, so this undoes the step before it.
    q.focusNext(true);
    EXPECT_EQ(q.focus, (ColorPickerFocus{focusHSLValue, 2}));
  }
  // The loop leaves q in HSL mode, so these ten stops are the ones of that mode.
  EXPECT_EQ(q.focusOrder().size(), 10u);
}

// Each kind of field has its own grammar. Hex takes three or six digits without the #, RGB takes
// whole numbers from 0 to 255 with an optional plus sign or spaces, and HSL takes finite decimals,
// also with an exponent. Out-of-range HSL numbers such as 400 or -5e1 are accepted as text.
TEST(ColorPickerModel, TextEdits) {
  struct Case {
    ColorPickerFocus field;
    const char* text;
    bool ok;
    const char* err;
  } cases[] = {
      {{focusHex, 0}, "ABC", true, ""},
      {{focusHex, 0}, "#abc", false, "use rrggbb or rgb hex digits"},
      {{focusHex, 0}, "abcde", false, "use rrggbb or rgb hex digits"},
      {{focusRGBValue, 0}, "256", false, "0-255"},
      {{focusRGBValue, 0}, "-1", false, "0-255"},
      {{focusRGBValue, 0}, "99999999999999999999", false, "0-255"},
      {{focusRGBValue, 0}, "1e2", false, "0-255"},
      {{focusRGBValue, 0}, "+7", true, ""},
      {{focusRGBValue, 0}, " 7 ", true, ""},
      {{focusHSLValue, 1}, "abc", false, "numbers only"},
      {{focusHSLValue, 1}, "nan", false, "numbers only"},
      {{focusHSLValue, 1}, "inf", false, "numbers only"},
      {{focusHSLValue, 1}, "-inf", false, "numbers only"},
      {{focusHSLValue, 1}, "1e999", false, "numbers only"},
      {{focusHSLValue, 1}, "0x1p3", false, "numbers only"},
      {{focusHSLValue, 1}, "1e", false, "numbers only"},
      {{focusHSLValue, 1}, "12.6", true, ""},
      {{focusHSLValue, 0}, "400", true, ""},
      {{focusHSLValue, 2}, "-5e1", true, ""},
  };
  for (const auto& c : cases) {
    auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 10, 120, 200);
    const rgb8 before = p.rgb;
    p.focus = c.field;
    p.startEditFocused();
    ASSERT_TRUE(p.editing);
    p.input.SetValue(c.text);
    EXPECT_EQ(p.commitEdit(), c.ok) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
    // A rejected text keeps the edit open so that it can be corrected, and the colour stays as it
    // was.
    EXPECT_EQ(p.editing, !c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(p.rgb, before) << c.text;
    }
    // A NaN or infinity let in here would spread to everything computed from these numbers.
    EXPECT_TRUE(std::isfinite(p.hue) && std::isfinite(p.sat) && std::isfinite(p.light)) << c.text;
  }
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 10, 120, 200);
  p.focus = {focusHSLValue, 1};
  p.startEditFocused();
  p.input.SetValue("12.6");
  ASSERT_TRUE(p.commitEdit());
  // The typed 12.6 is kept exactly, although the field shows it rounded to 13. Deriving it again
  // from whole RGB bytes would lose the fraction.
  EXPECT_DOUBLE_EQ(p.sat, 12.6);
  EXPECT_EQ(p.displayValue(focusHSLValue, 1), "13");
  p.focus = {focusHSLValue, 0};
  p.startEditFocused();
  p.input.SetValue("400");
  ASSERT_TRUE(p.commitEdit());
  // A typed hue wraps like a stepped one: 400 - 360 = 40.
  EXPECT_DOUBLE_EQ(p.hue, 40);
  p.focus = {focusHex, 0};
  p.startEditFocused();
  p.input.SetValue("ABC");
  ASSERT_TRUE(p.commitEdit());
  EXPECT_EQ(p.rgb, (rgb8{170, 187, 204}));
  EXPECT_EQ(p.displayValue(focusHex, 0), "aabbcc");

  // Editing starts only on text fields.
  for (auto kind : {focusRGBSlider, focusColorField, focusValueStrip, focusModeTabs}) {
    p.focus = {kind, 0};
    p.startEditFocused();
    EXPECT_FALSE(p.editing);
  }
}

// Stands in for the client around the picker. Both save callbacks write to one list, tag colours
// as key, field and hex, mail tags as key and hex, so a test can tell which one ran. The key
// "gone" makes the mail tag save fail.
class ColorPickerKeyInput : public ::testing::Test {
 protected:
  ColorPickerKeys keys;
  ColorPickerActions actions;
  std::vector<std::string> saved, copied;
  void SetUp() override {
    actions.setTagColor = [this](const std::string& k, const std::string& f, const std::string& hex) {
      saved.push_back(k + " " + f + " " + hex);
    };
    actions.saveMailTagColor = [this](const std::string& k, const std::string& hex) -> Status {
      if (k == "gone") return Fail("tag mapping no longer exists");
      saved.push_back(k + " " + hex);
      return {};
    };
    actions.copy = [this](const std::string& t) -> Status {
      copied.push_back(t);
      return {};
    };
  }
  // Actions are passed anew with each key, so a test can swap a callback between two presses.
  ColorPickerKeyResult press(ColorPicker& p, std::string_view name) {
    return handleColorPickerKey(p, tui::KeyFromName(name), keys, actions);
  }
};

TEST_F(ColorPickerKeyInput, EditingTakesEveryKeyUntilEnterOrEsc) {
  auto p = newColorPicker(Overlay::kTagColors, "reply", "bg", 255, 107, 107);
  // The # key jumps from the R slider to the hex field and opens the edit in one press.
  press(p, "#");
  ASSERT_TRUE(p.editing);
  EXPECT_EQ(p.focus.kind, focusHex);
  // Outside an edit several of these are commands: y copies and m switches the mode. The checks
  // below prove that neither happened while text was being typed.
  for (const char* k : {"h", "j", "k", "l", "m", "y", "tab", "left"}) EXPECT_FALSE(press(p, k).closed) << k;
  EXPECT_TRUE(p.editing);
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(p.mode, pickerModeRGB);
  p.input.SetValue("zz");
  press(p, "enter");
  EXPECT_TRUE(p.editing);
  EXPECT_EQ(p.err, "use rrggbb or rgb hex digits");
  EXPECT_FALSE(press(p, "esc").closed);  // leaves the edit only
  EXPECT_FALSE(p.editing);
  EXPECT_TRUE(p.err.empty());
  EXPECT_TRUE(press(p, "esc").closed);  // now closes, storing nothing
  EXPECT_TRUE(saved.empty());
}

TEST_F(ColorPickerKeyInput, EnterAppliesEditsOrSwitchesByFocus) {
  auto p = newColorPicker(Overlay::kTagColors, "category.work", "bg", 255, 107, 107);
  EXPECT_TRUE(press(p, "enter").closed);  // on the R slider: apply
  EXPECT_EQ(saved, (std::vector<std::string>{"category.work bg #ff6b6b"}));

  p.focus = {focusModeTabs, 0};
  // Enter on the tabs switches the mode and moves the focus to the colour field.
  press(p, "enter");
  EXPECT_EQ(p.mode, pickerModeHSL);
  EXPECT_EQ(p.focus.kind, focusColorField);
  p.focus = {focusRGBValue, 0};
  press(p, "enter");
  EXPECT_TRUE(p.editing);

  // The origin chooses the callback: a mail tag picker saves through the one that can fail, and a
  // failure must keep the panel open with its reason shown.
  auto mail = newColorPicker(Overlay::kMailTags, "gone", "bg", 1, 2, 3);
  EXPECT_FALSE(press(mail, "enter").closed);
  EXPECT_EQ(mail.message, "tag mapping no longer exists");
  press(mail, "l");
  EXPECT_EQ(mail.message, "");  // lives for one key
  mail.key = "$label1";
  EXPECT_TRUE(press(mail, "enter").closed);
  EXPECT_EQ(saved.back(), "$label1 #060203");  // after "l": R 1 + 5
}

TEST_F(ColorPickerKeyInput, CopyAndAdjustKeys) {
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 255, 107, 107);
  press(p, "y");
  EXPECT_EQ(p.message, "copied #ff6b6b");
  EXPECT_EQ(copied, (std::vector<std::string>{"#ff6b6b"}));
  actions.copy = [](const std::string&) -> Status { return Fail("no clipboard"); };
  press(p, "y");
  EXPECT_EQ(p.message, "copy failed: no clipboard");

  p.focus = {focusRGBSlider, 1};
  // The steps follow on from each other: 107 + 10 = 117, then 117 - 20 = 97, then 97 + 5 = 102.
  press(p, "pgup");
  EXPECT_EQ(p.rgb[1], 117);
  press(p, "shift+left");
  EXPECT_EQ(p.rgb[1], 97);
  press(p, "right");
  EXPECT_EQ(p.rgb[1], 102);
  press(p, "m");
  EXPECT_EQ(p.mode, pickerModeHSL);
  press(p, "#");
  EXPECT_TRUE(p.editing);
  p.input.SetValue("123456");
  press(p, "enter");
  EXPECT_EQ(p.focus.kind, focusHex);
  EXPECT_EQ(p.rgb, (rgb8{0x12, 0x34, 0x56}));
}

class ColorPickerView : public ::testing::Test {
 protected:
  // The header checks below read raw escape sequences, so the colour profile is fixed before each
  // test.
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  const larkkit::Theme& theme = appThemes()[0];
};

TEST_F(ColorPickerView, PanelSizesAndLines) {
  auto p = newColorPicker(Overlay::kTagColors, "category.work", "bg", 255, 107, 107);
  std::string panel = renderColorPicker(p, 80, false, theme);
  auto lines = visibleLines(panel);
  // At 80 columns the inside is min(80 - 4, 76) = 76 cells, and the frame adds one on each side.
  for (int w : testing::lineWidths(panel)) EXPECT_EQ(w, 78);  // 76 inside the frame
  // The prefix is cut by its length in bytes because the frame and the dot take several bytes each
  // in UTF-8.
  EXPECT_EQ(lines[0].substr(0, std::string("╭─ larkpost · color picker").size()), "╭─ larkpost · color picker");
  EXPECT_TRUE(lines[2].starts_with("│  Category: work · background  ")) << lines[2];
  EXPECT_NE(lines[4].find(" RGB   HSL "), std::string::npos);
  EXPECT_NE(lines[4].find("#ff6b6b  │"), std::string::npos);
  // The R bar: 62 cells, (255/255 × 62) filled.
  EXPECT_EQ(lines[6], "│  ▌ R " + [] { std::string s; for (int i = 0; i < 62; ++i) s += "█"; return s; }() + " 255    │");
  EXPECT_NE(lines[10].find("hex ff6b6b "), std::string::npos);
  EXPECT_NE(lines[11].find("R 255    G 107    B 107"), std::string::npos);
  EXPECT_NE(lines.back().find("╰"), std::string::npos);
  EXPECT_NE(tui::Strip(panel).find("tab next   ↑↓←→ adjust   enter edit/apply   m mode   # hex   y copy   e"),
            std::string::npos);

  for (auto [term, bar] : {std::pair{20, 4}, std::pair{5, 4}}) {
    std::string narrow = renderColorPicker(p, term, false, theme);
    // The same sum as the panel's: 20 columns leave 16 inside, and 5 leave 1, the smallest
    // allowed. Rows may be wider than that plus the frame, but not narrower.
    const int W = std::max(std::min(term - 4, 76), 1);
    for (int w : testing::lineWidths(narrow)) EXPECT_GE(w, W + 2) << term;
    (void)bar;
  }
  EXPECT_EQ(testing::lineWidths(renderColorPicker(p, 5, false, theme))[1], 3);  // a 1-cell panel
}

// An unknown field name adds no suffix, and "category" counts as a prefix even without its dot. In
// the last case the escape byte is dropped, so the rest of the sequence shows as harmless text.
TEST_F(ColorPickerView, SubtitlesAndMessages) {
  struct Case {
    Overlay origin;
    const char* key;
    const char* field;
    const char* subtitle;
  } cases[] = {
      {Overlay::kTagColors, "reply", "fg", "Needs reply · foreground"},
      {Overlay::kTagColors, "urgent", "bg", "Urgency · background"},
      {Overlay::kTagColors, "category", "bg", "Category default · background"},
      {Overlay::kTagColors, "important", "x", "Importance"},
      {Overlay::kTagColors, "category.", "bg", "Category:  · background"},
      {Overlay::kTagColors, "categoryX", "bg", "Category: categoryX · background"},
      {Overlay::kMailTags, "$label1", "bg", "Mail tag: $label1 · background"},
      {Overlay::kMailTags, "evil\x1b[2Jtag", "bg", "Mail tag: evil[2Jtag · background"},
  };
  for (const auto& c : cases) {
    auto p = newColorPicker(c.origin, c.key, c.field, 1, 2, 3);
    // The subtitle starts at byte 5: three bytes for the frame's bar and two spaces.
    EXPECT_EQ(visibleLines(renderColorPicker(p, 80, false, theme))[2].substr(5, std::string(c.subtitle).size()),
              c.subtitle);
  }
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 1, 2, 3);
  p.focus = {focusRGBValue, 0};
  p.startEditFocused();
  p.input.SetValue("900");
  // 900 is out of range, so the edit stays open and the panel drawn next shows the error and the
  // editing keys in place of the usual ones.
  p.commitEdit();
  std::string editing = renderColorPicker(p, 80, false, theme);
  EXPECT_NE(editing.find("0-255"), std::string::npos);
  EXPECT_NE(tui::Strip(editing).find("enter save   esc cancel"), std::string::npos);
  EXPECT_EQ(tui::Strip(editing).find("tab next"), std::string::npos);
}

TEST_F(ColorPickerView, FieldCursorAndStripMarker) {
  ManagerChrome chrome = testing::fixtureChrome();
  auto p = newColorPicker(Overlay::kTagColors, "reply", "fg", 0, 0, 0);
  p.mode = pickerModeHSL;
  p.focus = {focusColorField, 0};
  p.setHSV(359, 100, 100);
  auto rows = visibleLines(renderHSLField(p, chrome));
  ASSERT_EQ(rows.size(), 7u);
  // Each row is 38 cells: a leading space, 34 for the field, a gap, and 2 for the value strip. Hue
  // 359 therefore falls 33 cells after the first column.
  for (const auto& r : rows) EXPECT_EQ(tui::Width(r), 38);
  EXPECT_EQ(rows[0], " " + std::string(33, ' ') + "◆ ◀◀");  // last column, top row, value 100 on top
  p.setHSV(0, 0, 0);
  p.focus = {focusValueStrip, 0};
  rows = visibleLines(renderHSLField(p, chrome));
  // All zeros put both marks in the bottom row. The field's cursor turns from ◆ to ○ because the
  // focus is now on the strip.
  EXPECT_EQ(rows[6], " ○" + std::string(33, ' ') + " ◀◀");

  // The tabs: underlined only while focused.
  std::string header = renderColorPickerHeader(p, 40, chrome);
  // 4 is the SGR code for underline.
  EXPECT_EQ(header.find(";4;"), std::string::npos);
  p.focus = {focusModeTabs, 0};
  header = renderColorPickerHeader(p, 40, chrome);
  EXPECT_NE(header.find("\x1b[1;4;"), std::string::npos) << header;
  EXPECT_GE(tui::Strip(renderColorPickerHeader(p, 5, chrome)).find("HSL  "), 0u);
}

}  // namespace
}  // namespace lp::ui
