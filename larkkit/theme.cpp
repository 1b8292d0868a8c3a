/*
 * Answers a theme's questions about itself and lays overrides on it. The role colour methods share
 * one path through role, which picks the field or its fallback and has Legible fit it to Bg, so
 * they follow a changed Bg on the next call.
 */
#include "larkkit/theme.h"

#include "larkkit/color.h"
#include "larkkit/internal/color.h"

namespace larkkit {

namespace {

// Only an empty primary triggers the fallback; a set but unparsable one is still used.
tui::Color role(const Theme& t, const std::string& primary, const std::string& fallback, double ratio) {
  const std::string& c = primary.empty() ? fallback : primary;
  return tui::Color(Legible(c, t.Bg, ratio));
}

}  // namespace

std::string Theme::Label() const {
  if (Family.empty()) return Name;
  if (Variant.empty() || Variant == Family) return Family;
  return Family + " " + Variant;
}

bool Theme::IsLight() const { return luminance(Bg) >= kDarkLuminance; }
bool Theme::UsesASCII() const { return Name == "vt52"; }

tui::Color Theme::SuccessColor() const { return role(*this, Success, Unread, 4.5); }
tui::Color Theme::WarningColor() const { return role(*this, Warning, Error, 4.5); }
tui::Color Theme::ErrorColor() const { return role(*this, Error, Fg, 4.5); }
tui::Color Theme::LinkColor() const { return role(*this, Link, BorderFocus, 4.5); }
tui::Color Theme::QuoteColor() const { return role(*this, Quote, Dimmed, 4.5); }
tui::Color Theme::TagColor() const { return role(*this, Tag, BorderFocus, 4.5); }
tui::Color Theme::UnreadColor() const { return role(*this, Unread, Fg, 4.5); }
tui::Color Theme::MatchColor() const { return role(*this, Match, BorderFocus, 3); }
tui::Color Theme::CursorColor() const { return role(*this, Cursor, Fg, 3); }

// Takes the theme by value, so the caller's stays unchanged. Name is left alone, so a recoloured
// "vt52" still reports UsesASCII.
Theme ThemeOverrides::Apply(Theme t) const {
  if (!Background.empty()) t.Bg = Background;
  if (!Foreground.empty()) t.Fg = t.StatusFg = Foreground;
  if (!Accent.empty()) t.BorderFocus = t.Selected = t.OverlayBorder = Accent;
  return t;
}

}  // namespace larkkit
