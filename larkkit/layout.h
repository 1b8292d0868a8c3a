// Fixed-width rows and boxes of styled text, and the records of the pane
// layout engine: a whole screen of three panes, a status line and a modal
// box, drawn by Renderer::Render (soft_panel.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "larkkit/overlay.h"

namespace larkkit {

// One row exactly `width` cells wide: left first, then right (after one
// blank), then as much of middle as fits, blanks between middle and right.
// "" for a width of 0 or less.
std::string alignRow(std::string_view left, std::string_view middle, std::string_view right, int width);

// The view cut and padded to exactly width x height on the background
// (lines past the height dropped); "" when either size is 0 or less.
std::string clampView(std::string_view view, int width, int height, std::string_view bg);

// The text followed by blanks up to `width` cells; unchanged when it is
// already that wide.
std::string padRight(std::string_view text, int width);

enum LayoutMode : int {
  LayoutStackedRight = 0,  // pane 0 left; panes 1 and 2 stacked on the right (also any unknown value)
  LayoutThreeColumn = 1,
  LayoutSidebarOnly = 2,  // pane 0 left, pane 1 the rest
  LayoutTabbed = 3,       // a row of tabs over the active pane's body
  LayoutFloating = 4,     // pane 0 fills; panes 1 and 2 float at the right edge
};

struct Pane {
  std::string Title;    // plain text
  std::string Hint;     // plain text at the right of the header
  std::string Content;  // styled text
  bool Focused = false;
  std::string Accent;  // "#rrggbb" or empty
  int ScrollOffset = 0;
};

struct StatusBar {
  std::string Left;
  std::string Right;
};

struct Layout {
  int Width = 0;
  int Height = 0;  // status line included
  LayoutMode Mode = LayoutStackedRight;
  std::array<Pane, 3> Panes;
  std::optional<StatusBar> Status;
  std::optional<larkkit::Overlay> Modal;
  double SidebarRatio = 0;     // 0 < r < 1, else 0.28
  double UpperRightRatio = 0;  // else 0.4
  std::array<double, 3> ColumnRatios{};  // 0 or less counts as 1
  double FloatWidthRatio = 0;   // else 0.45
  double FloatHeightRatio = 0;  // else 0.5
};

struct Row {
  std::string Prefix, Text, Suffix;
  bool Selected = false;
  bool Muted = false;
};

struct Block {
  std::string Prefix, Header, Meta, Body;
  bool Selected = false;
  bool Muted = false;
};

}  // namespace larkkit
