// Key names in key hints drawn as key-cap glyphs, and the records of the
// dashboard chrome: tones, badges, key hints, tabs, panel headers and
// footers, section dividers, gauges, sparklines, metric rows and list items.
// The drawing itself is done by methods of Renderer (soft_panel.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkkit/styles.h"
#include "tui/style/style.h"

namespace larkkit {

struct KeyGlyphs {
  std::string Enter, Escape, Tab, ShiftTab, Space, Backspace, Del, Up, Down, Left, Right, Shift, Ctrl;

  // "enter" → "↵", "ctrl+shift+up" → "⌃⇧▲", "j/down" → "j/▼"; unknown keys unchanged.
  std::string glyph(std::string_view key) const;
};

extern const KeyGlyphs plainKeyGlyphs, emojiKeyGlyphs, nerdKeyGlyphs;

// The glyph set of an icon style ("nerd", "emoji", anything else plain).
const KeyGlyphs& keyGlyphsFor(std::string_view iconStyle);

// The semantic colour of a piece of chrome. Values outside 0..5 draw as
// ToneNeutral.
enum Tone : int { ToneNeutral = 0, ToneAccent = 1, ToneGood = 2, ToneWarning = 3, ToneDanger = 4, ToneMuted = 5 };

// The load tone of a percentage: danger from 85, warning from 70, else good
// (also for a value that is not a number).
Tone loadTone(double percent);

struct Badge {
  std::string Text;
  larkkit::Tone Tone = ToneNeutral;
  Badge WithTone(larkkit::Tone t) const { return Badge{Text, t}; }
};

struct KeyHint {
  std::string Key;    // "enter", "ctrl+s", "j/down"
  std::string Label;  // what the key does
};

struct TabItem {
  std::string Title;
  std::string Badge;  // shown after the title; may be empty
  bool Muted = false;
};

struct TabSegment {
  TabItem Item;
  int Start = 0;  // first cell, from the strip's left edge
  int Width = 0;
};

// The tabs that fit in `width` cells (a prefix of the list) and the cells
// they use, separators included.
std::pair<std::vector<TabSegment>, int> tabSegments(const std::vector<TabItem>& tabs, int width);

// The frame colour of a focused, idle or dimmed panel.
struct FocusChrome {
  const larkkit::Styles* Styles = nullptr;
  std::string FrameColor(bool focused, bool dimmed, std::string_view accent) const;
};

struct PanelHeader {
  std::string Title;
  std::string Subtitle;
  std::optional<larkkit::Badge> Badge;
  std::string Right;
  std::vector<TabItem> Tabs;  // when not empty, drawn instead of the title
  int ActiveTab = 0;
  bool Focused = false;
  bool Dimmed = false;  // ignored while focused
  bool AccentMarker = false;
  bool Capsule = false;
  std::string Accent;
  larkkit::Density Density;
  tui::Border Border;  // only the top edge is read; empty = single line
};

struct PanelFooter {
  std::vector<KeyHint> Hints;
  std::string Mode;  // replaces the hints when not empty
  bool Focused = false;
  bool Dimmed = false;
  std::string Accent;
  larkkit::Density Density;
  tui::Border Border;  // only the bottom edge is read; empty = single line
};

struct SectionDivider {
  std::string Label;
  int Width = 0;
  larkkit::Tone Tone = ToneNeutral;
};

// The styled text cut to `width` (no tail) and padded on bg.
std::string clampStyled(std::string_view text, int width, std::string_view bg);

struct ProgressBar {
  double Fraction = 0;
  int Width = 0;
  larkkit::Tone Tone = ToneNeutral;
};

struct Sparkline {
  std::vector<double> Values;
  int Width = 0;
  larkkit::Tone Tone = ToneNeutral;
};

struct MetricRow {
  std::string Label;
  std::string Value;
  std::string Unit;  // written straight after the value
  double Fraction = 0;
  bool Bar = false;  // a gauge instead of a sparkline
  std::vector<double> Spark;
  int Trend = 0;  // its sign picks the arrow
  larkkit::Tone Tone = ToneNeutral;
  int LabelWidth = 0, ValueWidth = 0, TotalWidth = 0;  // 0 or less: automatic

  // TotalWidth − LabelWidth − ValueWidth − 4 as stored, or 0.
  int PlotWidth() const;
};

// The glyph ramp of a sparkline style, lowest first ("blocks" for unknown styles).
std::vector<std::string> sparkGlyphs(std::string_view style);
// Smallest and largest value; (0, 0) for an empty list.
std::pair<double, double> valueRange(const std::vector<double>& values);
// Exactly `count` values (at least 1): means when shrinking, repeats when stretching.
std::vector<double> resample(const std::vector<double>& values, int count);
// Blanks in front of the text up to `width` cells.
std::string padLeft(std::string_view text, int width);

struct ListItem {
  std::string Icon;
  std::string Text;
  std::string Meta;
  std::string Counter;
  int Indent = 0;
  bool Selected = false;
  bool Active = false;  // read only when Selected
  bool Muted = false;
  bool Hover = false;
};

}  // namespace larkkit
