// Report views: the titled page of typed blocks a report plugin may finish
// with instead of a free-form report. Everything in a view is checked for
// shape, counts, lengths and plain text before a screen draws it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::pluginquery {

inline constexpr size_t kMaxViewBlocks = 32;

struct ViewItem {
  std::string Label;
  std::string Value;
  double Count = 0;
  std::string Note;
  std::string Tone;
  bool operator==(const ViewItem&) const = default;
};

struct ViewSeries {
  std::string Label;
  std::vector<double> Values;
  bool operator==(const ViewSeries&) const = default;
};

struct ViewRow {
  std::string Label;
  std::vector<double> Values;
  bool operator==(const ViewRow&) const = default;
};

struct Block {
  std::string Type;
  std::string Title;
  std::string Note;
  std::vector<ViewItem> Items;
  std::string Kind;
  std::vector<ViewSeries> Series;
  std::string Start;
  std::string End;
  std::vector<std::string> Columns;
  std::vector<ViewRow> Rows;
  std::vector<std::vector<std::string>> Cells;
  std::string Text;
  bool operator==(const Block&) const = default;
};

struct View {
  std::string Title;
  std::string Subtitle;
  std::vector<Block> Blocks;
  bool operator==(const View&) const = default;
  // The view as JSON (empty members left out).
  std::string ToJSON() const;
};

// The block types and the tones, in their documented order.
const std::vector<std::string_view>& BlockTypes();
const std::vector<std::string_view>& Tones();

// Decodes and checks the raw JSON of a plugin's view.
Result<View> ParseView(std::string_view raw);

}  // namespace lp::pluginquery
