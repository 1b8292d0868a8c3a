// The Omarchy desktop's current theme: a cheap signature that changes when
// the desktop switches themes, and the theme's colour palette.
//
// The desktop keeps its theme under $XDG_STATE_HOME/omarchy/current (else
// ~/.local/state/omarchy/current): "theme.name" and the directory "theme"
// with "colors.toml" and "alacritty.toml". The palette comes from the
// desktop's `omarchy-theme-color --all` when it is installed, else from
// those files. Nothing here reports errors: a failure means no palette or
// no signature, and the caller falls back.
#pragma once

#include <string>
#include <utility>

namespace lp::omarchy {

// Colours as the source wrote them, trimmed ("#rrggbb" normally); any but
// Background and Foreground may be empty.
struct Palette {
  std::string Name;
  std::string Mode;  // "light" or "dark"
  std::string Background;
  std::string Foreground;
  std::string Accent;
  std::string Selection;
  std::string Muted;
  std::string Surface;
  std::string Red;
  std::string Green;
  bool operator==(const Palette&) const = default;
};

// "<theme name>@<mtime of theme.name in ns>" (the mtime of colors.toml when
// theme.name is missing; nothing after "@" when neither exists); empty when
// both parts are empty. One small read and at most two stats.
std::string CurrentSignature();

// The current desktop palette; false (and an empty palette) when none can
// be read. May run the desktop's resolver, for at most 2 seconds.
std::pair<Palette, bool> CurrentPalette();

// A text that changes whenever anything CurrentPalette reads may have
// changed: the theme name, the modification times and sizes of the three
// theme files, and the resolver program's path and modification time.
// Stat calls only; used to cache palettes.
std::string PaletteSourceSignature();

}  // namespace lp::omarchy
