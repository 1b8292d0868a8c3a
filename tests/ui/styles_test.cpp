/*
 * Checks how a theme and a few settings become the styles of the main screens and the palette of
 * the manager panels. BuildStyles takes a theme, a density and a corner style; newManagerChrome
 * takes a width, a plain flag and a theme, and its colours then feed statusBand. Expected colours
 * are either fixed hex values or computed with the same contrast helpers. Themes are picked by
 * position in appThemes(), so reordering that list breaks these tests.
 */
#include <gtest/gtest.h>

#include "tui/style/color.h"
#include "tui/style/text.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/color.h"
#include "ui/theme/styles.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

std::string bg(const tui::Style& s) { return s.GetBackground().String(); }
std::string fg(const tui::Style& s) { return s.GetForeground().String(); }

TEST(AppStyles, DensityAndCorners) {
  const auto& mocha = appThemes()[0];
  // Density is trimmed and lower-cased and the corner name ignores case, so untidy input still
  // selects the roomy layout.
  Styles c = BuildStyles(mocha, "  Comfortable ", "ROUND");
  EXPECT_EQ(c.Density, "comfortable");
  EXPECT_EQ(c.ListItemLineStride(), 2);
  EXPECT_TRUE(c.RoundedCorners);
  EXPECT_EQ(c.PaneFrame(true).GetBorderStyle(), tui::RoundedBorder());
  for (const auto* st : {&c.FeedItem, &c.FeedItemSelected, &c.FeedItemSelectedFocused, &c.FeedItemSelectedUnfocused,
                         &c.ArticleUnread, &c.ArticleRead, &c.ArticleSelected})
    EXPECT_EQ(st->GetPaddingBottom(), 1);
  EXPECT_EQ(c.Overlay.GetPaddingTop(), 1);
  EXPECT_EQ(c.Overlay.GetPaddingLeft(), 2);
  EXPECT_EQ(c.OverlayTitle.GetMarginBottom(), 1);
  EXPECT_EQ(c.OverlayHint.GetMarginTop(), 1);

  // Anything but "comfortable" falls back to compact, including an empty or unknown word.
  for (const char* d : {"compact", "", "dense"}) {
    Styles s = BuildStyles(mocha, d, "square");
    EXPECT_EQ(s.Density, "compact");
    EXPECT_EQ(s.ListItemLineStride(), 1);
    EXPECT_EQ(s.FeedItem.GetPaddingBottom(), 0);
    EXPECT_EQ(s.Overlay.GetPaddingTop(), 0);
    EXPECT_EQ(s.Overlay.GetPaddingRight(), 1);
    EXPECT_EQ(s.OverlayTitle.GetMarginBottom(), 0);
    EXPECT_EQ(s.ContentTitle.GetMarginBottom(), 0);
    EXPECT_FALSE(s.RoundedCorners);
    EXPECT_EQ(s.PaneFrame(false).GetBorderStyle(), tui::NormalBorder());
  }
}

TEST(AppStyles, PlainThemeUsesAsciiEverywhere) {
  Styles s = BuildStyles(appThemes()[50], "compact", "round");
  EXPECT_TRUE(s.PlainUI);
  EXPECT_EQ(s.PaneFrame(true).GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.Overlay.GetBorderStyle(), tui::ASCIIBorder());
  EXPECT_EQ(s.InputFocused.GetBorderStyle(), tui::ASCIIBorder());
  // Only the name differs from the plain theme, which shows that the exact lower-case name turns
  // the ASCII look on. Without it the requested round corners reach the overlay, while the input
  // keeps square ones.
  larkkit::Theme upper = appThemes()[50];
  upper.Name = "VT52";
  Styles u = BuildStyles(upper, "compact", "round");
  EXPECT_FALSE(u.PlainUI);
  EXPECT_EQ(u.Overlay.GetBorderStyle(), tui::RoundedBorder());
  EXPECT_EQ(u.InputFocused.GetBorderStyle(), tui::NormalBorder());
}

TEST(AppStyles, ColoursFromTheTheme) {
  const auto& T = appThemes()[0];
  Styles s = BuildStyles(T, "compact", "square");
  EXPECT_EQ(bg(s.Overlay), "#2a2a41");  // modal surface from Bg, not Overlay
  EXPECT_EQ(bg(s.FeedItemSelected), selectionBgForRatio(T.Bg, 3));
  EXPECT_EQ(bg(s.FeedItemSelectedUnfocused), selectionBgForRatio(T.Bg, 2));
  // The unread shade is a lightness step away from the background: +0.06 here, +0.12 from pure
  // black, and -0.06, so darker, for theme 3 below.
  EXPECT_EQ(bg(s.ArticleUnread), adjustLightness(T.Bg, 0.06));
  EXPECT_EQ(bg(s.SearchMatch), T.MatchColor().String());
  EXPECT_EQ(fg(s.StatusSpinner), T.Unread);
  EXPECT_TRUE(s.UnreadBadge.GetBackground().IsNone());
  EXPECT_EQ(s.HelpKey.GetWidth(), 20);
  EXPECT_EQ(s.StatusBar.GetPaddingLeft(), 1);
  EXPECT_EQ(s.StatusBarJoiner.GetPaddingLeft(), 0);
  EXPECT_EQ(fg(s.StatusBar), fg(s.StatusBarJoiner));
  // Unfocused frames keep the raw border colour; focused ones reach 7:1.
  EXPECT_EQ(s.PaneFrame(false).GetBorderStyle(), tui::NormalBorder());
  EXPECT_GE(contrastRatio(accentReadableOn(T.BorderFocus, T.Bg, 7), T.Bg), 7);

  larkkit::Theme black = T;
  black.Bg = "#000000";
  EXPECT_EQ(bg(BuildStyles(black, "", "").ArticleUnread), adjustLightness("#000000", 0.12));
  EXPECT_EQ(bg(BuildStyles(appThemes()[3], "", "").ArticleUnread), adjustLightness(appThemes()[3].Bg, -0.06));

  larkkit::Theme bare = T;
  // With both of these empty, the title background and the focused input's border fall back to the
  // plain Border colour.
  bare.OverlayBorder.clear();
  bare.BorderFocus.clear();
  Styles b = BuildStyles(bare, "", "");
  EXPECT_EQ(bg(b.OverlayTitle), T.Border);
  // Border colours are not readable through getters; the rendered frame shows them.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  // Rendering writes the colour in decimal, so #6c7086 is searched for as 108;112;134. The true
  // colour profile set just before keeps it from being reduced to a smaller palette.
  std::string frame = b.InputFocused.Render("x");
  EXPECT_NE(frame.find("38;2;108;112;134"), std::string::npos) << frame;  // #6c7086
}

TEST(ManagerChrome, DefaultThemePalette) {
  ManagerChrome c = newManagerChrome(40, false, appThemes()[0]);
  struct {
    const char* field;
    std::string got, want;
  } cases[] = {
      {"baseBg", c.baseBg, "#2a2a41"},       {"surfaceBg", c.surfaceBg, "#32324d"},
      {"fieldBg", c.fieldBg, "#3a3a5a"},     {"statusBg", c.statusBg, "#26262c"},
      {"accent", c.accent, "#89b4fa"},       {"border", c.border, "#89b4fa"},
      {"pendingFg", c.pendingFg, "#89b4fa"}, {"accentFg", c.accentFg, "#20378a"},
      {"highlight", c.highlight, "#3b82f7"}, {"highlightFg", c.highlightFg, "#0e193f"},
      {"text", c.text, "#cdd6f4"},           {"muted", c.muted, "#7991e2"},
      {"errorFg", c.errorFg, "#DD6A6A"},     {"successFg", c.successFg, "#70C68E"},
      {"cursor", c.cursor, "#f5e0dc"},
  };
  // The field name is added to the message because two hex strings alone would not say which entry
  // differs.
  for (const auto& f : cases) EXPECT_EQ(f.got, f.want) << f.field;
  EXPECT_EQ(c.header.GetWidth(), 40);
  EXPECT_FALSE(c.plainUI);
  ManagerChrome plain = newManagerChrome(40, true, appThemes()[0]);
  EXPECT_TRUE(plain.plainUI);
  // The plain flag changes the flag, not these colours.
  EXPECT_EQ(plain.baseBg, c.baseBg);
  EXPECT_EQ(plain.successFg, c.successFg);
}

TEST(ManagerChrome, Fallbacks) {
  larkkit::Theme t = appThemes()[0];
  t.BorderFocus.clear();
  t.OverlayBorder.clear();
  t.Error.clear();
  // The fallbacks form a chain: an empty focus border gives way to Border for the accent, and the
  // pending and error colours then take the accent.
  ManagerChrome c = newManagerChrome(10, false, t);
  EXPECT_EQ(c.accent, t.Border);
  EXPECT_EQ(c.border, t.Border);
  EXPECT_EQ(c.pendingFg, c.accent);
  EXPECT_EQ(c.errorFg, c.accent);

  t = appThemes()[0];
  t.Success = "#70c68e";  // lower case: not the tuned alert green, so made greener first
  // The colour is made readable on the panel background first, and that result is then adjusted
  // for the status background. The two hex values are the default baseBg and statusBg from the
  // palette test.
  std::string s = accentReadableOn(accentReadableOn(greener("#70c68e"), "#2a2a41", 4.5), "#26262c", 4.5);
  EXPECT_EQ(newManagerChrome(10, false, t).successFg, s);
  EXPECT_NE(s, "#70C68E");

  t.Success.clear();
  t.Unread.clear();
  c = newManagerChrome(10, false, t);
  EXPECT_EQ(c.successFg, accentReadableOn(accentReadableOn(greener("#89b4fa"), c.baseBg, 4.5), c.statusBg, 4.5));
}

// Includes widths too small for any padding, since a band of the wrong width or height would shift
// what is drawn around it.
TEST(ManagerChrome, StatusBandIsAlwaysItsWidth) {
  ManagerChrome c = newManagerChrome(30, false, appThemes()[0]);
  for (int w : {0, 1, 2, 3, 10, 30}) {
    std::string band = statusBand(w, c.successFg, "SAVED: account settings", c);
    EXPECT_EQ(tui::Width(band), w) << w;
    EXPECT_EQ(tui::Height(band), 1) << w;
  }
  EXPECT_EQ(tui::Strip(statusBand(1, c.muted, "abc", c)), "a");
  // One cell of padding on each side leaves 6 of the 8 for the text, ellipsis included. At width 1
  // both padding and ellipsis are given up for the first letter.
  EXPECT_EQ(tui::Strip(statusBand(8, c.muted, "abcdefgh", c)), " abcde… ");
  // Centred text puts the odd cell on the right: 3 before, 4 after.
  EXPECT_EQ(tui::Strip(statusBand(9, c.muted, "ok", c)), "   ok    ");
  EXPECT_EQ(statusBand(-3, c.muted, "abc", c), "");
}

}  // namespace
}  // namespace lp::ui
