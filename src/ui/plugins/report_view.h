// The report view painter: a report plugin's view (title, subtitle and
// typed blocks) drawn as terminal lines of a given width, coloured for the
// result overlay or plain for the export. Pure: the same view, width,
// theme, tag colours and plain flag always give the same lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluginquery/view.h"
#include "tui/style/style.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

// The view as styled lines at width cells (at least 20), in the panel's
// look; ends with an empty line when the view has blocks.
std::vector<std::string> pluginViewLines(const Model& m, const pluginquery::View& view, int width,
                                         const ManagerChrome& chrome);

// The text unchanged when it fits in width cells, else cut to leave room
// for a trailing "…" ("…" alone at width 1, "" below 1).
std::string truncateText(std::string_view s, int width);

// Exactly width cells of a bar for value against max: full blocks, one
// partial eighth block, blanks; any positive value shows at least "▏".
std::string barCells(int width, double value, double max);
// 2.5 → "2.5"; 1234567 → "1,234,567".
std::string formatCount(double n);
// More values than width: sums of consecutive buckets of ⌈n/width⌉ values.
std::vector<double> downsampleValues(const std::vector<double>& values, int width);
// width at least twice the values: each value repeated ⌊width/n⌋ times.
std::vector<double> stretchValues(const std::vector<double>& values, int width);

// The painter behind pluginViewLines, one per call; its blocks are methods
// so the charts share its colour roles.
struct ViewPainter {
  const Model& m;
  ManagerChrome chrome;
  int width = 20;
  bool plain = false;

  // Colour roles ("#rrggbb" texts).
  std::string accent() const;
  std::string muted() const;
  std::string text() const;
  std::string toneColor(std::string_view tone) const;
  std::string seriesColor(int i) const;
  std::string ramp(std::string_view colour, double x) const;
  // Every piece's style: the panel background and the foreground; nothing
  // at all in plain mode.
  tui::Style style(std::string_view fg) const;

  std::string heading(std::string_view title, std::string_view note) const;
  std::vector<std::string> textBlock(const pluginquery::Block& b) const;
  std::vector<std::string> stats(const std::vector<pluginquery::ViewItem>& items) const;
  std::vector<std::string> table(const pluginquery::Block& b) const;
  std::vector<std::string> sparklines(const pluginquery::Block& b) const;
  std::vector<std::string> bars(const pluginquery::Block& b) const;
  std::vector<std::string> heatmap(const pluginquery::Block& b) const;
};

}  // namespace lp::ui
