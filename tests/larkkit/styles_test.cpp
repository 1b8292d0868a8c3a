/*
 * Checks how BuildStyles turns a theme and a set of options into finished styles, and the small
 * colour and weather helpers that hang off the result. Options left empty or not recognised are
 * replaced by defaults, a plain theme overrides choices that need more than ASCII, and an accent
 * override is applied before other colours are derived from it. Tests mostly read the style values
 * directly; border colours are the exception and are looked up in rendered text.
 */
#include <gtest/gtest.h>

#include "larkkit/color.h"
#include "larkkit/styles.h"
#include "larkkit/themes.h"

namespace larkkit {
namespace {

TEST(ToolkitStyles, ZeroOptionsNormalise) {
  StyleOptions o;
  // Only the theme is given, so the values below are what empty options turn into.
  o.Theme = BuiltinTheme("catppuccin-mocha");
  Styles s = BuildStyles(o);
  EXPECT_EQ(s.Density.Value, "compact");
  EXPECT_EQ(s.PaneCorners, "square");
  EXPECT_EQ(s.Gauge, "solid");
  EXPECT_EQ(s.Sparkline, "blocks");
  EXPECT_EQ(s.ClockFont, "dash");
  EXPECT_EQ(s.IconStyle, "emoji");
  EXPECT_EQ(s.RepoIcons, EmojiRepoIcons);
  EXPECT_FALSE(s.ModalShadow);
  EXPECT_FALSE(s.PlainUI);
  ASSERT_EQ(s.Banded.size(), 3u);
  EXPECT_EQ(s.Banded["heat"].Glyphs, (std::vector<std::string>{"·", "∘", "○", "◉", "●"}));
  EXPECT_EQ(s.Banded["stroke"].Bands, DefaultStrokeBands());
  EXPECT_EQ(s.Item.GetPaddingBottom(), 0);
  EXPECT_EQ(s.Overlay.GetPaddingTop(), 0);
  EXPECT_EQ(s.Overlay.GetPaddingLeft(), 1);
  EXPECT_EQ(s.OverlayTitle.GetMarginBottom(), 0);
  EXPECT_EQ(s.Overlay.GetBackground().String(), "#313244");  // the theme's Overlay colour
  EXPECT_EQ(s.StatusBarSeparator(), "  |  ");
  EXPECT_EQ(s.ModalShadowColor, shadowColor("#1e1e2e"));
}

TEST(ToolkitStyles, DensityOptions) {
  StyleOptions o;
  o.Theme = BuiltinTheme("nord");
  // Dense widens the overlay's padding from 0 and 1 to 1 and 2 but keeps list rows one line high.
  // Only comfortable adds a line under an item, which makes the stride 2.
  o.Density = {"dense"};
  Styles d = BuildStyles(o);
  EXPECT_EQ(d.Overlay.GetPaddingTop(), 1);
  EXPECT_EQ(d.Overlay.GetPaddingLeft(), 2);
  EXPECT_EQ(d.Item.GetPaddingBottom(), 0);
  EXPECT_EQ(d.ListItemLineStride(), 1);
  o.Density = {"comfortable"};
  Styles c = BuildStyles(o);
  EXPECT_EQ(c.Item.GetPaddingBottom(), 1);
  // Selected and unselected items need the same padding; otherwise rows would shift as the
  // selection moves and the stride would be wrong.
  EXPECT_EQ(c.ItemSelected.GetPaddingBottom(), 1);
  EXPECT_EQ(c.ListItemLineStride(), 2);
  // Density names are case-sensitive, so "Dense" counts as unknown and becomes compact.
  o.Density = {"Dense"};
  EXPECT_EQ(BuildStyles(o).Density.Value, "compact");
  EXPECT_FALSE(Density{"Comfortable"}.IsComfortable());
  EXPECT_EQ(Density{"dense"}.RowStride(), 1);
  EXPECT_FALSE(Density{"dense"}.ShowsSubtitles());
}

TEST(ToolkitStyles, PlainTheme) {
  StyleOptions o;
  o.Theme = BuiltinTheme("vt52");
  // Nerd icons and round corners are requested on purpose: the plain theme must win over both.
  o.IconStyle = "nerd";
  o.PaneCorners = "round";
  Styles s = BuildStyles(o);
  EXPECT_TRUE(s.PlainUI);
  EXPECT_EQ(s.Overlay.GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.InputFocused.GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.InputIdle.GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.PaneFrame(true, "").GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.Banded["heat"].Glyphs, (std::vector<std::string>{".", "o", "O", "0", "@"}));
  EXPECT_EQ(s.Banded["weighted"].Glyphs, (std::vector<std::string>{".", ":", "|", "#", "@"}));
  EXPECT_EQ(s.RepoIcons, ASCIIRepoIcons);
  EXPECT_EQ(s.StatusBarSeparator(), " | ");
}

TEST(ToolkitStyles, AccentOverrideFeedsEverythingDerived) {
  StyleOptions o;
  o.Theme = BuiltinTheme("catppuccin-mocha");
  // The override replaces BorderFocus in the stored theme itself, which is why the headers,
  // titles, search match and notice all follow it.
  o.Overrides.Accent = "#ff00ff";
  Styles s = BuildStyles(o);
  EXPECT_EQ(s.Theme.BorderFocus, "#ff00ff");
  EXPECT_EQ(s.PaneHeaderActive.GetBackground().String(), "#ff00ff");
  EXPECT_EQ(s.DetailTitle.GetBackground().String(), "#ff00ff");
  EXPECT_EQ(s.SearchMatch.GetBackground().String(), "#ff00ff");
  EXPECT_EQ(s.StatusNotice.GetBackground().String(), "#ff00ff");
  EXPECT_EQ(s.OverlayTitle.GetBackground().String(), "#ff00ff");
  EXPECT_EQ(s.Workspace.TitleActiveBg, "#ff00ff");

  Theme bare = BuiltinTheme("nord");
  // With both of these empty, Border is the colour that the active title and the overlay title
  // fall back to.
  bare.BorderFocus.clear();
  bare.OverlayBorder.clear();
  // Resets the options, since the accent override from above would fill BorderFocus again.
  o = {};
  o.Theme = bare;
  Styles b = BuildStyles(o);
  EXPECT_EQ(b.Workspace.TitleActiveBg, bare.Border);
  EXPECT_EQ(b.OverlayTitle.GetBackground().String(), bare.Border);
}

TEST(ToolkitStyles, PaneFrameColour) {
  StyleOptions o;
  o.Theme = BuiltinTheme("catppuccin-mocha");
  Styles s = BuildStyles(o);
  // Border colours are only visible in the rendered frame.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  std::string unfocused = s.PaneFrame(false, "").Render("x");
  EXPECT_NE(unfocused.find("38;2;108;112;134"), std::string::npos);  // #6c7086 as it is
  // An unfocused border keeps the theme's colour, but the focused one is adjusted until it reaches
  // a contrast of 7 against the background. The expected sequence is therefore computed rather
  // than written out.
  std::string want = readableText("#89b4fa", "#1e1e2e", 7);
  EXPECT_GE(contrastRatio(want, "#1e1e2e"), 7);
  tui::Color c(want);
  std::string sgr = "38;2;" + std::to_string(c.r()) + ";" + std::to_string(c.g()) + ";" + std::to_string(c.b());
  EXPECT_NE(s.PaneFrame(true, "").Render("x").find(sgr), std::string::npos);
}

TEST(ToolkitStyles, BandedRamps) {
  auto heat = [](std::string_view g, std::vector<double> t) {
    return normalizeBanded(g, t, false, "·∘○◉●", ".oO0@", DefaultHeatBands);
  };
  EXPECT_EQ(heat("ab", {0.5, 1}).Bands, (std::vector<double>{0.5, 1}));
  EXPECT_EQ(heat("ab", {0.5, 0.9}).Bands, (std::vector<double>{0.5, 1}));  // last below 1: even steps
  // A first band of 0 is rejected too, and two glyphs then get even steps of 1/2: 0.5 and 1.
  EXPECT_EQ(heat("ab", {0, 1}).Bands, (std::vector<double>{0.5, 1}));
  EXPECT_EQ(heat("a", {}).Glyphs.size(), 5u);  // one glyph: the default ramp
  EXPECT_EQ(heat("a", {}).Bands, DefaultHeatBands());
  // Without thresholds, a usable ramp gets one band per glyph.
  EXPECT_EQ(heat("abc", {}).Bands.size(), 3u);
}

TEST(ToolkitStyles, RepoIconOverridesAndWorkspaceColours) {
  StyleOptions o;
  o.Theme = BuiltinTheme("nord");
  o.IconStyle = "plain";
  // Overrides are laid over the chosen icon set one by one, so the other icons keep their
  // defaults.
  o.RepoIcons.Branch = "B";
  Styles s = BuildStyles(o);
  RepoIcons want = DefaultRepoIcons;
  want.Branch = "B";
  EXPECT_EQ(s.RepoIcons, want);

  const WorkspaceStyles& w = s.Workspace;
  // Values below 0 and above 1 are clamped. The colours run from good through yellow and orange to
  // bad, and 0.5 falls halfway along the middle step, between yellow and orange.
  EXPECT_EQ(w.MetricGradient(-1), MixColors(w.MetricGood, w.MetricYellow, 0));
  EXPECT_EQ(w.MetricGradient(0.5), MixColors(w.MetricYellow, w.MetricOrange, 0.5));
  EXPECT_EQ(w.MetricGradient(1), w.MetricBad);
  EXPECT_EQ(w.MetricGradient(2), w.MetricBad);
  // Kinds 0 and 8 get the muted text colour, while 1 and 2 share the sun colour.
  EXPECT_EQ(w.WeatherColor(0), w.BodyMutedFg);
  EXPECT_EQ(w.WeatherColor(8), w.BodyMutedFg);
  EXPECT_EQ(w.WeatherColor(1), w.WeatherSun);
  EXPECT_EQ(w.WeatherColor(2), w.WeatherSun);
  EXPECT_EQ(w.WeatherColor(7), w.WeatherStorm);
  // Some texts fit more than one kind, so the order of matching counts: "Partly cloudy" also
  // contains "cloudy" and must be recognised first. "Windy" matches nothing and stays unknown.
  struct {
    const char* text;
    WeatherKind want;
  } weather[] = {{"Thunderstorm", WeatherStorm},         {"Light snow showers", WeatherSnow},
                 {"Patchy rain nearby", WeatherRain},    {"Mist", WeatherFog},
                 {"Partly cloudy", WeatherPartlyCloudy}, {"Overcast", WeatherCloudy},
                 {"Sunny", WeatherClear},                {"Windy", WeatherUnknown}};
  for (const auto& c : weather) EXPECT_EQ(WeatherKindFromCondition(c.text), c.want) << c.text;
  EXPECT_EQ(w.WeatherColor(WeatherKindFromCondition("Heavy rain")), w.WeatherRain);
  // #2e3440 is nord's background; the active frame and body text must keep a contrast of at least
  // 4.5 against it.
  EXPECT_GE(contrastRatio(w.FrameActive, "#2e3440"), 4.5);
  EXPECT_GE(contrastRatio(w.BodyFg, "#2e3440"), 4.5);
}

}  // namespace
}  // namespace larkkit
