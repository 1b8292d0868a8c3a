// The colour theme record shared by every screen and widget, and the
// overrides that recolour a theme.
#pragma once

#include <string>

#include "tui/style/color.h"

namespace larkkit {

// A colour scheme. Colours are "#rrggbb" texts; an empty colour means the
// role is not set. Nothing checks that a colour parses: every reader copes
// with an empty or unparsable one.
struct Theme {
  std::string Name;           // stored in the configuration's `theme`
  std::string Bg;             // screen background; contrast is measured on it
  std::string Fg;             // normal text
  std::string Border;         // unfocused pane border
  std::string BorderFocus;    // focused border, the accent
  std::string Selected;       // selection
  std::string Unread;         // unread items
  std::string Dimmed;         // secondary text
  std::string StatusBar;      // status bar background
  std::string StatusFg;       // status bar text
  std::string Error;          // errors
  std::string Overlay;        // overlay panel background (empty: derived from Bg)
  std::string OverlayBorder;  // overlay panel border
  std::string Family;         // "Catppuccin"
  std::string Variant;        // "Mocha"
  std::string Success;
  std::string Warning;
  std::string Link;
  std::string Quote;
  std::string Match;
  std::string Tag;
  std::string Cursor;

  // Name without a family; the family alone when the variant is empty or
  // the same; else "Family Variant".
  std::string Label() const;
  // The background's luminance is at least 0.179 (an unparsable one is dark).
  bool IsLight() const;
  // Drawn with ASCII glyphs: the theme named exactly "vt52".
  bool UsesASCII() const;

  // Role colours made readable on Bg: the role's own colour, else its
  // fallback, stepped in lightness until it reaches the contrast target.
  tui::Color SuccessColor() const;  // Success, else Unread; 4.5
  tui::Color WarningColor() const;  // Warning, else Error; 4.5
  tui::Color ErrorColor() const;    // Error, else Fg; 4.5
  tui::Color LinkColor() const;     // Link, else BorderFocus; 4.5
  tui::Color QuoteColor() const;    // Quote, else Dimmed; 4.5
  tui::Color TagColor() const;      // Tag, else BorderFocus; 4.5
  tui::Color UnreadColor() const;   // Unread, else Fg; 4.5
  tui::Color MatchColor() const;    // Match, else BorderFocus; 3
  tui::Color CursorColor() const;   // Cursor, else Fg; 3

  bool operator==(const Theme&) const = default;
};

// Colours laid over a theme; an empty one changes nothing.
struct ThemeOverrides {
  std::string Background;  // replaces Bg
  std::string Foreground;  // replaces Fg and StatusFg
  std::string Accent;      // replaces BorderFocus, Selected and OverlayBorder

  Theme Apply(Theme t) const;
  bool operator==(const ThemeOverrides&) const = default;
};

}  // namespace larkkit
