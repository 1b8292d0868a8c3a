// The overlay palette: the colours and ready-made styles every overlay
// panel and form control is painted with, derived afresh for each draw
// from the panel width, the plain-UI flag and the theme.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"
#include "tui/style/style.h"

namespace lp::ui {

struct ManagerChrome {
  std::string baseBg;       // everything inside a panel
  std::string surfaceBg;    // raised blocks (an idle input)
  std::string fieldBg;      // a focused input or picker value
  std::string statusBg;     // status bands, the help category list
  std::string accent;       // focus colour
  std::string accentFg;     // text on accent
  std::string highlight;    // softer accent fill
  std::string highlightFg;  // text on highlight
  std::string border;       // panel frame lines
  std::string text;         // primary text
  std::string muted;        // secondary text
  std::string errorFg;
  std::string successFg;
  std::string cursor;
  std::string pendingFg;    // in-progress states
  tui::Style header;        // full-width title bar
  tui::Style sectionLabel;
  tui::Style sectionLabelActive;
  tui::Style body;
  tui::Style key;           // key chip of the action rail
  tui::Style keyLabel;
  bool plainUI = false;
};

ManagerChrome newManagerChrome(int width, bool plainUI, const larkkit::Theme& theme);

// One centred status line of exactly `width` cells on the status background.
std::string statusBand(int width, std::string_view fg, std::string_view text, const ManagerChrome& chrome);

}  // namespace lp::ui

namespace lp::ui {

// A rail of key actions two lines high: a rule over one row. pairs
// alternates key and label (both shown in capitals; a trailing key is
// ignored); the last action stands at the right edge.
std::string renderManagerActions(int width, const std::vector<std::string>& pairs, const ManagerChrome& chrome);

// The content framed on all four sides with the line border (ASCII in
// plain UI) in the given colour, width + 2 cells wide.
std::string renderChromeOverlayBox(std::string_view content, int width, std::string_view border,
                                   const ManagerChrome& chrome);

}  // namespace lp::ui
