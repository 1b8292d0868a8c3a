/*
 * Derives a theme from the desktop palette in three stages: fetch the palette through a cache, map
 * its colours to theme roles, then correct their contrast. resolveOmarchyTheme runs the stages in
 * that order and stops when no palette is available; only the palette is cached, so the mapping
 * and correction run on each call.
 */
#include "ui/theme/theme_omarchy.h"

#include <mutex>
#include <string>

#include "ui/theme/color.h"

namespace lp::ui {

larkkit::Theme omarchyTheme(const omarchy::Palette& p) {
  std::string muted = p.Muted.empty() ? larkkit::MixColors(p.Foreground, p.Background, 0.5) : p.Muted;
  // The accent must be settled first, since the selection, unread and error colours fall back to
  // it.
  std::string accent = p.Accent.empty() ? p.Foreground : p.Accent;
  std::string selection = p.Selection.empty() ? accent : p.Selection;
  std::string surface = p.Surface;
  if (surface.empty()) surface = adjustLightness(p.Background, luminance(p.Background) < 0.179 ? 0.05 : -0.05);
  larkkit::Theme t;
  t.Name = "match-omarchy";
  t.Bg = p.Background;
  t.Fg = p.Foreground;
  t.Border = muted;
  t.BorderFocus = accent;
  t.Selected = selection;
  t.Unread = p.Green.empty() ? accent : p.Green;
  t.Dimmed = muted;
  t.StatusBar = surface;
  t.StatusFg = p.Foreground;
  t.Error = p.Red.empty() ? accent : p.Red;
  t.Overlay = surface;
  t.OverlayBorder = accent;
  return t;
}

// The order matters: Dimmed is derived from the corrected Fg, and StatusFg is corrected only once
// the status bar's final colour is known.
larkkit::Theme contrastCorrectTheme(larkkit::Theme t) {
  t.Fg = readableText(t.Fg, t.Bg, 4.5);
  t.Dimmed = mutedText(t.Fg, t.Bg);
  t.BorderFocus = accentReadableOn(t.BorderFocus, t.Bg, 7);
  t.Selected = accentReadableOn(t.Selected, t.Bg, 4.5);
  t.OverlayBorder = accentReadableOn(t.OverlayBorder, t.Bg, 4.5);
  t.Border = accentReadableOn(t.Border, t.Bg, 3);
  t.Unread = accentReadableOn(t.Unread, t.Bg, 3);
  t.Error = accentReadableOn(t.Error, t.Bg, 4.5);
  // A bar that nearly matches the background is replaced, and the overlay takes the same new
  // colour with it.
  if (contrastRatio(t.StatusBar, t.Bg) < 1.2) t.StatusBar = t.Overlay = selectionBgForRatio(t.Bg, 2);
  t.StatusFg = readableText(t.StatusFg, t.StatusBar, 4.5);
  return t;
}

std::pair<omarchy::Palette, bool> cachedOmarchyPalette() {
  static std::mutex mu;  // guards the cache below
  static std::string cachedSig;
  static std::pair<omarchy::Palette, bool> cached;
  static bool filled = false;

  std::string sig = omarchy::PaletteSourceSignature();
  {
    // The lock is released while the palette is read, so a slow read does not block other callers,
    // though two may read at once. A failed read is cached too, and is retried only when the
    // signature changes.
    std::lock_guard lock(mu);
    if (filled && sig == cachedSig) return cached;
  }
  std::pair<omarchy::Palette, bool> palette = omarchy::CurrentPalette();
  std::lock_guard lock(mu);
  cachedSig = sig, cached = palette, filled = true;
  return palette;
}

std::pair<larkkit::Theme, bool> resolveOmarchyTheme() {
  auto palette = cachedOmarchyPalette();
  if (!palette.second) return {larkkit::Theme{}, false};
  return {contrastCorrectTheme(omarchyTheme(palette.first)), true};
}

}  // namespace lp::ui
