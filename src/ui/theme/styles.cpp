/*
 * Turns one theme and two display settings into the table of styles that the screens draw with.
 * BuildStyles first derives shared colours from the theme (surface, accent, a raised tone, two
 * selection strengths), then builds the styles from an empty base, passing many text colours
 * through contrast helpers so they stay readable on the background they sit on. It also records
 * the theme and the normalised settings in the result, and PaneFrame and ListItemLineStride answer
 * from those recorded values.
 */
#include "ui/theme/styles.h"

#include "config/config.h"
#include "ui/theme/color.h"

namespace lp::ui {

// The two settings are normalised before anything reads them, so the comparisons with "compact"
// and "round" see only normalised text. The derived colours come next because the style
// assignments further down depend on them.
Styles BuildStyles(const larkkit::Theme& T, std::string_view density, std::string_view paneCorners) {
  Styles s;
  s.Theme = T;
  s.PlainUI = T.Name == "vt52";
  s.Density = config::NormalizeDisplayDensity(density);
  s.RoundedCorners = config::NormalizePaneCorners(paneCorners) == "round";
  const bool compact = s.Density == "compact";

  const std::string surface = modalSurface(T);
  // The fallbacks chain: the accent is BorderFocus, else OverlayBorder, else Border. The overlay
  // border must therefore be settled before the accent.
  const std::string overlayBorder = T.OverlayBorder.empty() ? T.Border : T.OverlayBorder;
  const std::string accent = T.BorderFocus.empty() ? overlayBorder : T.BorderFocus;
  const std::string textOnSurface = readableText(T.Fg, surface, 4.5);
  const std::string mutedOnSurface = mutedText(textOnSurface, surface);
  const std::string textOnAccent = readableText(T.Fg, accent, 4.5);
  // A surface with luminance under 0.179 is raised by lightening it, any other by darkening it, so
  // help blocks stand apart from the overlay on dark and light themes alike. Text on them is then
  // corrected against the raised tone, not against the surface.
  const std::string raised = adjustLightness(surface, luminance(surface) < 0.179 ? 0.03 : -0.03);
  const std::string textOnRaised = readableText(T.Fg, raised, 4.5);
  const std::string mutedOnRaised = mutedText(textOnRaised, raised);
  // The strong selection is built for a contrast ratio of 3 with the background and marks the
  // selected row; the soft one, at 2, marks the selected row of an unfocused feed list.
  const std::string strongSel = selectionBgForRatio(T.Bg, 3);
  const std::string softSel = selectionBgForRatio(T.Bg, 2);
  const std::string focusLine = focusLineBg(T);
  const double bgLum = luminance(T.Bg);
  // Three steps by background luminance: 0.005 gives +0.12, 0.05 gives +0.06 and 0.8 gives -0.06.
  // A nearly black background gets the larger step because a small one would hardly show.
  const std::string unreadBg = adjustLightness(T.Bg, bgLum < 0.01 ? 0.12 : bgLum < 0.179 ? 0.06 : -0.06);
  const std::string match = T.MatchColor().String();

  const tui::Style base;
  // Outside compact density an entry gets one blank line of bottom padding and so takes two lines.
  // ListItemLineStride reports the same 1 or 2, so change both together or scrolling and row
  // positions drift.
  auto list = [&](tui::Style st) { return compact ? st : st.Padding(0, 0, 1, 0); };
  // Starts from the theme's foreground and adapts it to the given background at a ratio of 4.5,
  // for text laid over accent colours.
  auto onAccent = [&](const std::string& bg) { return accentReadableOn(T.Fg, bg, 4.5); };
  const tui::Border overlayFrame = s.PlainUI ? tui::ASCIIBorder() : tui::RoundedBorder();
  const tui::Border inputFrame = s.PlainUI ? tui::ASCIIBorder() : tui::NormalBorder();
  const int titleGap = compact ? 0 : 1;

  s.PaneHeaderActive = base.Background(T.BorderFocus).Foreground(onAccent(T.BorderFocus)).Bold(true).Align(tui::Left);
  s.PaneHeaderInactive = base.Background(T.Border).Foreground(onAccent(T.Border)).Align(tui::Left);
  s.FeedItem = list(base.Background(T.Bg).Foreground(T.Fg).Align(tui::Left));
  s.FeedItemSelected = list(base.Background(strongSel)
                                .Foreground(accentReadableOn(T.BorderFocus, strongSel, 4.5))
                                .Bold(true)
                                .Align(tui::Left));
  // This is a copy taken now, as is ArticleSelected below; a change made to FeedItemSelected after
  // these lines would not reach them.
  s.FeedItemSelectedFocused = s.FeedItemSelected;
  s.FeedItemSelectedUnfocused = list(
      base.Background(softSel).Foreground(accentReadableOn(T.BorderFocus, softSel, 4.5)).Bold(true).Align(tui::Left));
  s.UnreadBadge = base.Foreground(T.Unread).Bold(true);
  s.ArticleUnread = list(base.Background(unreadBg).Foreground(T.Fg).Bold(true).Align(tui::Left));
  s.ArticleRead = list(base.Background(T.Bg).Foreground(mutedText(T.Fg, T.Bg)).Align(tui::Left));
  s.ArticleSelected = s.FeedItemSelected;
  s.ArticleTime = base.Background(T.Bg).Foreground(T.Dimmed);
  s.UnreadDot = base.Background(unreadBg).Foreground(T.Unread);
  s.ContentTitle = base.Background(T.BorderFocus)
                       .Foreground(onAccent(T.BorderFocus))
                       .Bold(true)
                       .Padding(0, 1)
                       .MarginBottom(titleGap);
  // Secondary text such as this line and the status hint is held to a ratio of 3, while body text
  // is held to 4.5, so it can stay fainter.
  s.ContentMeta = base.Background(T.Bg).Foreground(readableText(T.Dimmed, T.Bg, 3)).Italic(true);
  s.ContentBody = base.Background(T.Bg).Foreground(readableText(T.Fg, T.Bg, 4.5));
  s.ContentFocusLine = base.Background(focusLine).Foreground(readableText(T.Fg, focusLine, 4.5));
  s.SearchMatch = base.Background(match).Foreground(onAccent(match));
  s.StatusBarJoiner = base.Background(T.StatusBar).Foreground(readableText(T.StatusFg, T.StatusBar, 4.5));
  // Only the side padding differs from the joiner, so the two always share their colours.
  s.StatusBar = s.StatusBarJoiner.Padding(0, 1);
  s.StatusError = base.Background(T.StatusBar).Foreground(readableText(T.Error, T.StatusBar, 4.5)).Bold(true).Padding(0, 1);
  s.StatusSpinner = base.Background(T.StatusBar).Foreground(T.Unread);
  s.StatusHint = base.Background(T.StatusBar).Foreground(readableText(T.StatusFg, T.StatusBar, 3));
  s.StatusNotice = base.Background(T.BorderFocus).Foreground(onAccent(T.BorderFocus)).Bold(true).Padding(0, 1);
  s.Overlay = base.Background(surface)
                  .Border(overlayFrame)
                  .BorderForeground(overlayBorder)
                  .Padding(compact ? 0 : 1, compact ? 1 : 2);
  s.OverlayTitle = base.Background(accent).Foreground(textOnAccent).Bold(true).Padding(0, 1).MarginBottom(titleGap);
  s.OverlayHint = base.Background(surface).Foreground(mutedOnSurface).MarginTop(titleGap);
  s.InputFocused = base.Background(surface)
                       .Foreground(textOnSurface)
                       .Border(inputFrame)
                       .BorderForeground(accent)
                       .Padding(0, 1);
  // Only the border colour differs from the focused box, so moving the focus does not shift the
  // layout.
  s.InputUnfocused = s.InputFocused.BorderForeground(overlayBorder);
  s.InputLabel = base.Foreground(mutedOnSurface);
  s.HelpSection = base.Background(raised).Foreground(T.BorderFocus).Bold(true).Padding(0, 1);
  s.HelpSectionBody = base.Background(raised).Foreground(textOnRaised).Padding(0, 1);
  // The fixed width keeps the descriptions beside the keys in one column.
  s.HelpKey = base.Background(raised).Foreground(T.Unread).Width(20);
  s.HelpDesc = base.Background(raised).Foreground(mutedOnRaised);
  s.Spinner = base.Foreground(T.Unread);
  return s;
}

// The plain theme wins over the corner setting: with PlainUI set, the frame is ASCII even when
// round corners are configured. A focused border is corrected to a ratio of 7 against the
// background, while an unfocused one keeps the theme's own colour.
tui::Style Styles::PaneFrame(bool focused) const {
  tui::Border b = PlainUI ? tui::ASCIIBorder() : RoundedCorners ? tui::RoundedBorder() : tui::NormalBorder();
  return tui::Style()
      .Background(Theme.Bg)
      .BorderBackground(Theme.Bg)
      .Border(b)
      .AlignVertical(tui::Top)
      .BorderForeground(focused ? accentReadableOn(Theme.BorderFocus, Theme.Bg, 7) : Theme.Border);
}

int Styles::ListItemLineStride() const { return Density == "compact" ? 1 : 2; }

}  // namespace lp::ui
