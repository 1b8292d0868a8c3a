// A palette of plain, easily read colours for golden renders of panels.
#pragma once

#include <string>
#include <vector>

#include "tui/style/color.h"
#include "tui/style/text.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui::testing {

inline ManagerChrome fixtureChrome(bool plain = false) {
  ManagerChrome c;
  c.baseBg = "#101010";
  c.surfaceBg = "#202020";
  c.fieldBg = "#303030";
  c.statusBg = "#0a0a0a";
  c.accent = "#ff8800";
  c.accentFg = "#000000";
  c.highlight = "#aa5500";
  c.highlightFg = "#ffffff";
  c.border = "#444444";
  c.text = "#eeeeee";
  c.muted = "#999999";
  c.errorFg = "#ff0000";
  c.successFg = "#00ff00";
  c.cursor = "#ffff00";
  c.pendingFg = "#ff8800";
  c.plainUI = plain;
  return c;
}

// SGR fragments of the fixture colours, for reading goldens.
inline constexpr const char* kOnBase = "48;2;16;16;16";
inline constexpr const char* kAccentFg = "38;2;255;136;0";
inline constexpr const char* kTextFg = "38;2;238;238;238";
inline constexpr const char* kMutedFg = "38;2;153;153;153";

// The visible lines of a styled block.
inline std::vector<std::string> visibleLines(const std::string& s) {
  std::vector<std::string> out;
  const std::string plain = tui::Strip(s);
  for (auto l : tui::SplitLines(plain)) out.emplace_back(l);
  return out;
}

// Every line's width in cells.
inline std::vector<int> lineWidths(const std::string& s) {
  std::vector<int> out;
  for (auto l : tui::SplitLines(s)) out.push_back(tui::Width(l));
  return out;
}

struct TrueColor {
  TrueColor() { tui::SetColorProfile(tui::Profile::kTrueColor); }
};

}  // namespace lp::ui::testing
