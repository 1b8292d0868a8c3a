// A renderer over a theme with round colours, in true colour, and helpers
// that read rendered text back.
#pragma once

#include <string>
#include <vector>

#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/color.h"
#include "tui/style/text.h"

namespace larkkit::testing {

inline Theme roundTheme() {
  Theme t;
  t.Name = "round";
  t.Bg = "#101010";
  t.Fg = "#e0e0e0";
  t.Border = "#505050";
  t.BorderFocus = "#3080ff";
  t.Selected = "#3080ff";
  t.Unread = "#40c040";
  t.Dimmed = "#909090";
  t.StatusBar = "#202020";
  t.StatusFg = "#d0d0d0";
  t.Error = "#ff4040";
  t.OverlayBorder = "#707070";
  return t;
}

inline Renderer trueColorRenderer(StyleOptions o = {}) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  if (o.Theme.Name.empty()) o.Theme = roundTheme();
  return NewRenderer(o);
}

inline Renderer plainRenderer(StyleOptions o = {}) {
  o.Theme = roundTheme();
  o.Theme.Name = "vt52";
  return trueColorRenderer(o);
}

inline std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (auto l : tui::SplitLines(s)) out.emplace_back(l);
  return out;
}

inline std::vector<std::string> plainLines(const std::string& s) {
  std::vector<std::string> out;
  for (auto& l : lines(s)) out.push_back(tui::Strip(l));
  return out;
}

// The line without escape sequences and without its trailing blanks.
inline std::string trimmed(std::string s) {
  s = tui::Strip(s);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using internal::paint;

}  // namespace larkkit::testing
