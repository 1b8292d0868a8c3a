/*
 * Checks how a theme name or index from the configuration becomes the colours that are drawn. The
 * built-in themes come from the toolkit, get alert colours, and then take the user's overrides for
 * the two retro themes. The match-omarchy entry instead reads a palette file below XDG_STATE_HOME,
 * maps it to a theme and corrects its contrast, or falls back to the default theme. The tests
 * follow that path from the colour helpers to the full lookup, and those that read a palette file
 * point the environment at a temporary directory.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "larkkit/themes.h"
#include "support/testsupport.h"
#include "ui/theme/color.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_omarchy.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

using lp::test::ScopedEnv;
using lp::test::TempDir;
using lp::test::WriteTextFile;

TEST(AppColor, OwnHelpers) {
  // Worked values: pure red has lightness 0.5, so with no saturation it becomes the middle grey
  // #808080, and with half of it the channels are 0.75 and 0.25, which is #bf4040. A factor of 7
  // acts like 1. White reaches only about 10:1 on #404040, so a target of 15 ends at white. Text
  // that is no colour comes back unchanged.
  struct {
    std::string got, want;
  } cases[] = {
      {greener("#00ffff"), "#00ff9f"},
      {greener("#ff0000"), "#ff0000"},
      {greener("#0000ff"), "#0000ff"},
      {greener("#808080"), "#808080"},
      {greener("nope"), "nope"},
      {desaturate("#ff0000", 0), "#808080"},
      {desaturate("#ff0000", 0.5), "#bf4040"},
      {desaturate("#FF0000", 7), "#ff0000"},
      {accentReadableOn("#000080", "#404040", 15), "#ffffff"},
      {larkkit::MixColors("#000000", "#ffffff", 0.5), "#808080"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(AppThemes, ListsAndIndices) {
  ASSERT_EQ(appThemes().size(), 51u);
  auto pick = PickableThemes();
  ASSERT_EQ(pick.size(), 52u);
  EXPECT_EQ(pick[0].Name, "catppuccin-mocha");
  EXPECT_EQ(pick[50].Name, "vt52");
  EXPECT_EQ(pick[matchOmarchyIndex].Name, "match-omarchy");
  // Both lists must keep the same order, as the tests here use fixed positions such as 17 for nord
  // and 49 and 50 for the retro themes.
  for (size_t i = 0; i < 51; ++i) EXPECT_EQ(appThemes()[i].Name, larkkit::BuiltinThemes()[i].Name);
}

TEST(AppThemes, AlertColoursAndRetroAccents) {
  const auto& mocha = appThemes()[0];
  EXPECT_EQ(mocha.Error, "#DD6A6A");
  EXPECT_EQ(mocha.Warning, "#FCD05F");
  EXPECT_EQ(mocha.Success, "#70C68E");
  EXPECT_EQ(mocha.Unread, "#a6e3a1");
  // A light theme gets darker alert colours than mocha, while vt52 below keeps an error colour of
  // its own.
  const auto& latte = appThemes()[3];
  EXPECT_EQ(latte.Error, "#8C1A22");
  EXPECT_EQ(latte.Warning, "#AA7B18");
  EXPECT_EQ(latte.Success, "#1A5E33");
  const auto& vt52 = appThemes()[50];
  EXPECT_EQ(vt52.Bg, "#000000");
  EXPECT_EQ(vt52.BorderFocus, "#664400");
  EXPECT_EQ(vt52.Selected, "#664400");
  EXPECT_EQ(vt52.OverlayBorder, "#664400");
  EXPECT_EQ(vt52.Error, "#ff6666");
  const auto& vt100 = appThemes()[49];
  EXPECT_EQ(vt100.Bg, "#000000");
  EXPECT_EQ(vt100.BorderFocus, "#116611");
  larkkit::Theme upper = larkkit::BuiltinTheme("vt52");
  upper.Name = "VT52";
  EXPECT_EQ(withAlertColors(upper).Error, "#DD6A6A");  // only the exact names are exempt

  const auto& placeholder = matchOmarchyTheme();
  larkkit::Theme want = larkkit::BuiltinThemes()[0];
  want.Name = "match-omarchy", want.Family = "", want.Variant = "";
  EXPECT_EQ(placeholder, want);  // toolkit colours, no alert colours
}

TEST(ThemeLookup, ByName) {
  EXPECT_EQ(ThemeByName("nord").second, 17);
  EXPECT_EQ(ThemeByName("nord").first, appThemes()[17]);
  // Built-in names match exactly, case and spaces included, and a miss gives index 0 instead of an
  // error. The desktop theme's name below is trimmed and compared without case.
  for (const char* miss : {"Nord", " nord", ""}) {
    auto [t, i] = ThemeByName(miss);
    EXPECT_EQ(i, 0) << miss;
    EXPECT_EQ(t.Name, "catppuccin-mocha");
  }
  EXPECT_EQ(ThemeByName(" Match-Omarchy \t").second, matchOmarchyIndex);
  EXPECT_EQ(ThemeByName("match-omarchy").first, matchOmarchyTheme());
  EXPECT_FALSE(isMatchOmarchy("match omarchy"));
}

TEST(ThemeLookup, RetroOverridesAcceptOnlyHexColours) {
  config::Config cfg;
  cfg.Theme = "vt52";
  // One accent sets three fields, the focused border, the selection and the overlay border; the
  // background and text keep the theme's own values.
  cfg.Display.VT52.Accent = "#ff00ff";
  auto [t, i] = MergedThemeFromConfig(cfg);
  EXPECT_EQ(i, 50);
  EXPECT_EQ(t.BorderFocus, "#ff00ff");
  EXPECT_EQ(t.Selected, "#ff00ff");
  EXPECT_EQ(t.OverlayBorder, "#ff00ff");
  EXPECT_EQ(t.Bg, "#000000");
  EXPECT_EQ(t.Fg, "#ffcc66");

  // Spaces around a value are trimmed before the check, and the text colour also sets the status
  // bar's text.
  cfg.Display.VT52.Fg = " #123456 ";
  t = MergedThemeFromConfig(cfg).first;
  EXPECT_EQ(t.Fg, "#123456");
  EXPECT_EQ(t.StatusFg, "#123456");

  // Values that are not "#rrggbb" never reach the theme (and so never the
  // terminal's SGR or OSC output).
  for (const char* bad : {"red", "#abc", "1;31m\x1b]0;pwned\x07", "#12345z", "#1234567", "\x1b[0m#ffffff", "12"}) {
    // The whole value has to be a colour: an escape sequence followed by a valid "#ffffff" is
    // refused too. A refused value leaves the built-in colour in place.
    cfg.Display.VT52 = {bad, bad, bad};
    EXPECT_EQ(MergedThemeFromConfig(cfg).first, appThemes()[50]) << bad;
  }

  cfg.Display.VT52 = {"#111111", "", ""};
  cfg.Theme = "vt100";
  EXPECT_EQ(MergedThemeFromConfig(cfg).first, appThemes()[49]);  // vt52's table never touches vt100
  cfg.Display.VT100.Bg = "#222222";
  EXPECT_EQ(MergedBuiltinThemeAtIndex(49, cfg).Bg, "#222222");
  // Overrides go by the theme's exact name, so this renamed copy stays as it is although both
  // tables now hold a value.
  larkkit::Theme upper = appThemes()[50];
  upper.Name = "VT52";
  EXPECT_EQ(ApplyDisplayOverrides(upper, cfg), upper);
}

// A desktop with no palette at all, and one with a palette.
class DesktopTheme : public ::testing::Test {
 protected:
  DesktopTheme() : state_("XDG_STATE_HOME", dir_.Join("state")), path_("PATH", dir_.Join("bin") + ":/usr/bin:/bin") {}
  void Colors(const std::string& toml) { WriteTextFile(dir_.Join("state/omarchy/current/theme/colors.toml"), toml); }
  // Declared before the two guards because their initializers use its path; members are also
  // destroyed in reverse order, so the directory outlives them.
  TempDir dir_;
  ScopedEnv state_, path_;
};

TEST_F(DesktopTheme, FallsBackToTheDefaultTheme) {
  config::Config cfg;
  cfg.Theme = " MATCH-omarchy ";
  auto [t, i] = MergedThemeFromConfig(cfg);
  // The index still says match-omarchy while the colours are the default theme's, so the user's
  // choice isn't lost when there is no palette.
  EXPECT_EQ(i, matchOmarchyIndex);
  EXPECT_EQ(t, appThemes()[0]);  // application form, with the alert colours
  EXPECT_EQ(MergedBuiltinThemeAtIndex(51, cfg), appThemes()[0]);
  // Indices outside the list give the default theme as well, on both sides of the range.
  EXPECT_EQ(MergedBuiltinThemeAtIndex(-1, cfg), appThemes()[0]);
  EXPECT_EQ(MergedBuiltinThemeAtIndex(99, cfg), appThemes()[0]);
}

TEST_F(DesktopTheme, ResolvesAndFollowsChanges) {
  Colors("background = \"#1a1b26\"\nforeground = \"#c0caf5\"\naccent = \"#7aa2f7\"\n");
  config::Config cfg;
  cfg.Theme = "match-omarchy";
  auto [t, i] = MergedThemeFromConfig(cfg);
  EXPECT_EQ(i, matchOmarchyIndex);
  EXPECT_EQ(t.Name, "match-omarchy");
  EXPECT_EQ(t.Bg, "#1a1b26");
  EXPECT_GE(contrastRatio(t.BorderFocus, t.Bg), 7);

  // Nothing is reset between the two lookups, so the second one has to notice the changed file by
  // itself.
  Colors("background = \"#fafafa\"\nforeground = \"#202020\"\n");  // rewritten palette
  EXPECT_EQ(MergedBuiltinThemeAtIndex(51, cfg).Bg, "#fafafa");
}

// Two stages: omarchyTheme only fills gaps in the palette, however unreadable the result, and
// contrastCorrectTheme then repairs it.
TEST(DesktopThemeMapping, FallbacksAndCorrections) {
  omarchy::Palette p;
  p.Background = "#101010";
  p.Foreground = "#202020";  // unreadable on the background
  larkkit::Theme raw = omarchyTheme(p);
  // With no colours but these two, the border is their midpoint, #181818, and the focused border,
  // unread and error colours fall back to the foreground.
  EXPECT_EQ(raw.Border, larkkit::MixColors("#202020", "#101010", 0.5));
  EXPECT_EQ(raw.BorderFocus, "#202020");
  EXPECT_EQ(raw.Unread, "#202020");
  EXPECT_EQ(raw.Error, "#202020");
  EXPECT_EQ(raw.StatusBar, adjustLightness("#101010", 0.05));
  EXPECT_EQ(raw.Overlay, raw.StatusBar);
  EXPECT_TRUE(raw.Success.empty() && raw.Cursor.empty() && raw.Family.empty());

  larkkit::Theme t = contrastCorrectTheme(raw);
  // #202020 on #101010 has a contrast of only about 1.2:1, so the text becomes white. The dimmed
  // colour is derived from the corrected text, not from the palette's.
  EXPECT_EQ(t.Fg, "#ffffff");
  EXPECT_EQ(t.Dimmed, mutedText("#ffffff", "#101010"));
  EXPECT_GE(contrastRatio(t.BorderFocus, t.Bg), 7);
  EXPECT_GE(contrastRatio(t.OverlayBorder, t.Bg), 4.5);
  EXPECT_GE(contrastRatio(t.Selected, t.Bg), 4.5);
  EXPECT_GE(contrastRatio(t.Border, t.Bg), 3);
  EXPECT_GE(contrastRatio(t.Unread, t.Bg), 3);
  EXPECT_GE(contrastRatio(t.Error, t.Bg), 4.5);
  EXPECT_GE(contrastRatio(t.StatusFg, t.StatusBar), 4.5);

  // A surface equal to the background has a ratio of 1:1, so the status bar gets a shade picked
  // for a ratio of 2, and the overlay takes the same one.
  p.Surface = p.Background;  // no contrast at all: replaced
  t = contrastCorrectTheme(omarchyTheme(p));
  EXPECT_EQ(t.StatusBar, selectionBgForRatio("#101010", 2));
  EXPECT_EQ(t.Overlay, t.StatusBar);
}

}  // namespace
}  // namespace lp::ui
