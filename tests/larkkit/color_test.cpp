/*
 * Checks the colour arithmetic behind the themes: parsing hex strings, WCAG luminance and
 * contrast, and the helpers that mix colours or shift them until they can be read on a background.
 * Exact results are pinned where rounding matters, and only the reached ratio where a helper works
 * in steps. Input that cannot be parsed must never fail hard: it counts as black or comes back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "larkkit/color.h"
#include "larkkit/internal/color.h"

namespace larkkit::internal {
namespace {

TEST(ColorParse, AcceptsSixHexDigitsWithOrWithoutHash) {
  RGB v = hexToRGB("#FFaa00");
  EXPECT_TRUE(v.OK);
  EXPECT_DOUBLE_EQ(v.R, 1);
  EXPECT_NEAR(v.G, 0.6667, 1e-4);
  EXPECT_DOUBLE_EQ(v.B, 0);
  EXPECT_TRUE(hexToRGB("ffaa00").OK);
  // "#+1aa00" has the right length, and number parsers such as strtol accept a sign, so each
  // character has to be checked as a hex digit.
  for (const char* bad : {"#fa0", "##ffaa00", "#ffaa0g", "", "#+1aa00", "0xffaa00"}) EXPECT_FALSE(hexToRGB(bad).OK) << bad;
}

TEST(ColorLuminance, WcagValuesAndDarkThreshold) {
  EXPECT_DOUBLE_EQ(luminance("#ffffff"), 1);
  EXPECT_DOUBLE_EQ(luminance(""), 0);
  EXPECT_DOUBLE_EQ(contrastRatio("#ffffff", "#000000"), 21);
  EXPECT_DOUBLE_EQ(contrastRatio("#000000", "#ffffff"), 21);
  EXPECT_DOUBLE_EQ(contrastRatio("#123456", "#123456"), 1);
  // The two greys have luminances of about 0.178 and 0.181, so the threshold lies between them.
  EXPECT_TRUE(isDark("#757575"));
  EXPECT_FALSE(isDark("#767676"));
  EXPECT_TRUE(isDark("garbage"));
}

struct Case {
  std::string got, want;
};

TEST(ColorArithmetic, ExactResults) {
  // In the second row #3366cc has lightness 0.5 and saturation 0.6; at 0.3 its channels become
  // 0.12, 0.24 and 0.48, which is #1f3d7a. White on #404040 reaches only about 10.4, so a target
  // of 15 cannot be met: the default flavour ends near white and kApp gives pure white.
  const Case cases[] = {
      {adjustLightness("#808080", 0.1), "#9a9a9a"},  // 153.5 rounds up
      {adjustLightness("#3366cc", -0.2), "#1f3d7a"},
      {adjustLightness("#ffffff", 0.1), "#ffffff"},
      {adjustLightness("white", 0.1), "white"},
      {MixColors("#000000", "#ffffff", 0.5), "#808080"},
      {MixColors("#000000", "#ffffff", 2), "#ffffff"},
      {MixColors("000000", "#ffffff", 0), "#000000"},
      {MixColors("#000000", "bad", 0.5), "#000000"},
      {readableText("", "#1e1e2e", 4.5), "#ffffff"},
      {readableText("#cdd6f4", "#eff1f5", 4.5), "#000000"},
      {readableText("#cdd6f4", "#1e1e2e", 4.5), "#cdd6f4"},
      {Legible("#6c7086", "#1e1e2e", 4.5), "#82859b"},  // fourth step, about 4.51
      {Legible("", "#1e1e2e", 4.5), ""},
      {AccentReadableOn("#000080", "#404040", 15), "#f5f5ff"},
      {AccentReadableOn("#000080", "#404040", 15, Flavor::kApp), "#ffffff"},
      {AccentReadableOn("", "#404040", 3, Flavor::kApp), ""},
      {AccentReadableOn("nope", "#404040", 3, Flavor::kApp), "nope"},
      {shadowColor("#000000"), "#000000"},
      {mutedText("#cdd6f4", "#2a2a41"), "#7991e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ColorArithmetic, StepsReachTheirTargets) {
  std::string sel = selectionBgForRatio("#1e1e2e", 3);
  EXPECT_GE(contrastRatio(sel, "#1e1e2e"), 3);
  EXPECT_GT(luminance(sel), luminance("#1e1e2e"));
  std::string shadow = shadowColor("#eff1f5");
  EXPECT_GE(contrastRatio(shadow, "#eff1f5"), 1.6);
  EXPECT_LT(luminance(shadow), luminance("#eff1f5"));
  EXPECT_GE(contrastRatio(workspaceFocusColor("#313244", "#1e1e2e"), "#1e1e2e"), 4.5);
}

TEST(ColorSurfaces, ToolkitAndAppFlavoursDiffer) {
  Theme t;
  t.Bg = "#1e1e2e";
  t.Overlay = "#313244";
  EXPECT_EQ(modalSurface(t, Flavor::kToolkit), "#313244");
  EXPECT_EQ(modalSurface(t, Flavor::kApp), "#2a2a41");

  Theme empty;
  empty.Selected = "#89b4fa";
  EXPECT_EQ(focusLineBg(empty, Flavor::kApp), "");
  EXPECT_EQ(focusLineBg(empty, Flavor::kToolkit), "#89b4fa");
  empty.Selected = "#010101";  // nearly black: the sixteenth candidate
  EXPECT_EQ(focusLineBg(empty, Flavor::kToolkit), empty.Bg);

  t.Selected = "#89b4fa";
  std::string line = focusLineBg(t, Flavor::kApp);
  EXPECT_GE(contrastRatio(line, t.Bg), 1.5);
  // The flavours differ only for the empty theme above; with both colours set they agree.
  EXPECT_EQ(line, focusLineBg(t, Flavor::kToolkit));
}

TEST(ColorBlend, FallbackAndCellColour) {
  EXPECT_EQ(blendBg(std::nullopt, "#000000", "#ffffff", 0.5), (std::array<uint8_t, 3>{128, 128, 128}));
  // The cell's own colour wins over the fallback: 255 times 0.75 is 191.25, rounded to 191.
  EXPECT_EQ(blendBg(tui::Color("#ffffff"), "#000000", "#000000", 0.25), (std::array<uint8_t, 3>{191, 191, 191}));
  EXPECT_EQ(blendBg(std::nullopt, "bad", "bad", 0.5), (std::array<uint8_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace larkkit::internal
