/*
 * Turns the raw JSON of a plugin's view into a View and writes a View back out as JSON. ParseView
 * decodes the outer object strictly, checks its titles and hands the blocks one by one to
 * parseBlock, which picks the accepted members by block type, decodes them through decodeBlock and
 * then applies that type's own limits. The first failure ends the parse, so a caller gets a fully
 * checked View or an error, not a partial one. View::ToJSON does no checking of its own and relies
 * on what the parse has established.
 */
#include "pluginquery/view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "base/gotext.h"
#include "base/ignore.h"
#include "base/utf8.h"
#include "plugin/json.h"
#include "plugin/manifest.h"
#include "pluginquery/strict.h"

namespace lp::pluginquery {

namespace json = lp::plugin::json;
using detail::StrictObject;

namespace {

constexpr std::array<std::string_view, 3> kViewMembers = {"title", "subtitle", "blocks"};
constexpr std::array<std::string_view, 5> kItemMembers = {"label", "value", "count", "note", "tone"};
// Shared by series and rows, which have the same two members.
constexpr std::array<std::string_view, 2> kSeriesMembers = {"label", "values"};
// Counted in bytes, while the limits passed to viewText are counted in characters.
constexpr size_t kMaxText = 4000;

// The members each block type accepts besides `type`.
const std::map<std::string_view, std::vector<std::string_view>>& Accepted() {
  // The keys must stay in step with BlockTypes and with the branches in parseBlock: a type listed
  // here without a branch there would pass with its title and note checked and nothing else.
  static const std::map<std::string_view, std::vector<std::string_view>> m = {
      {"stats", {"title", "note", "items"}},
      {"sparkline", {"title", "note", "series", "start", "end"}},
      {"bars", {"title", "note", "items", "kind"}},
      {"heatmap", {"title", "note", "columns", "rows"}},
      {"table", {"title", "note", "columns", "cells"}},
      {"text", {"title", "text"}},
  };
  return m;
}

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

// Checks one short text; name opens the error message. The limit is inclusive: with max 40, 40
// characters pass and 41 fail. An optional text may be empty, a required one must hold something
// besides white space.
Status viewText(std::string_view name, std::string_view text, size_t max, bool required) {
  if (required && Blank(text)) return Fail(fmt::format("{} is required", name));
  if (RuneCount(text) > max) return Fail(fmt::format("{} longer than {} characters", name, max));
  if (!ValidUTF8(text) || plugin::hasHiddenRunes(text)) return Fail(fmt::format("{} must be plain text", name));
  return Ok();
}

// An empty list passes; callers that need values must check for that themselves.
Status checkValues(const std::vector<double>& values, size_t max) {
  if (values.size() > max) return Fail(fmt::format("at most {} values", max));
  for (double v : values) {
    // The isfinite test is needed for NaN, which compares false with v < 0 and would otherwise get
    // through.
    if (!std::isfinite(v) || v < 0) return Fail("values must be finite and not negative");
  }
  return Ok();
}

// Checks the items of a stats block (stats true) or a bars block (stats false). Both share label,
// note and tone, but stats items show a text value and bars items a number.
Status checkItems(const std::vector<ViewItem>& items, size_t max, bool stats) {
  if (items.empty() || items.size() > max) return Fail(fmt::format("items must list 1 to {} items", max));
  for (const auto& it : items) {
    LP_TRY(viewText("label", it.Label, 40, true));
    LP_TRY(viewText("note", it.Note, 40, false));
    const auto& tones = Tones();
    // An empty tone means none was given and is accepted.
    if (!it.Tone.empty() && std::find(tones.begin(), tones.end(), it.Tone) == tones.end()) {
      return Fail(fmt::format("tone {} is not one of {}", Quote(it.Tone), fmt::join(tones, ", ")));
    }
    if (stats) {
      LP_TRY(viewText("value", it.Value, 24, true));
      // Count has no separate "absent" state, so an explicit count of 0 passes here just like a
      // missing one.
      if (it.Count != 0) return Fail("stats items take value, not count");
    } else {
      if (!it.Value.empty()) return Fail("bars items take count, not value");
      // The braces make a one-element list, so a bar's count obeys the same rule as series values.
      // A bar without a count is 0 and passes.
      LP_TRY(checkValues({it.Count}, 1));
    }
  }
  return Ok();
}

// ---- strict decoding of the members ----

Status decodeNumbers(std::string_view raw, std::string_view field, std::vector<double>& out) {
  if (json::IsNull(raw)) return Ok();
  auto elems = json::ArrayElements(raw);
  if (!elems) return Fail(fmt::format("json: cannot decode {} into {} of type []float64", json::KindOf(raw), field));
  // Sized up front and filled by index, so an element that yields no number becomes 0 and the
  // later ones keep their positions.
  out.assign(elems->size(), 0);
  for (size_t i = 0; i < elems->size(); ++i) {
    std::optional<double> v;
    LP_TRY(json::DecodeDouble((*elems)[i], field, v));
    out[i] = v.value_or(0);
  }
  return Ok();
}

// Fills one item; members that are absent keep their defaults. DecodeObjects has already refused
// unknown members, and it skips a null element, leaving a default item whose empty label
// checkItems then refuses.
Status decodeItem(const std::vector<json::Member>& ms, ViewItem& it) {
  if (auto* m = json::FindMember(ms, "label")) LP_TRY(json::DecodeString(m->Raw, "ViewItem.label", it.Label));
  if (auto* m = json::FindMember(ms, "value")) LP_TRY(json::DecodeString(m->Raw, "ViewItem.value", it.Value));
  if (auto* m = json::FindMember(ms, "note")) LP_TRY(json::DecodeString(m->Raw, "ViewItem.note", it.Note));
  if (auto* m = json::FindMember(ms, "tone")) LP_TRY(json::DecodeString(m->Raw, "ViewItem.tone", it.Tone));
  if (auto* m = json::FindMember(ms, "count")) {
    std::optional<double> v;
    LP_TRY(json::DecodeDouble(m->Raw, "ViewItem.count", v));
    it.Count = v.value_or(it.Count);
  }
  return Ok();
}

// Works for ViewSeries and ViewRow alike, since both have Label and Values. A null element in
// either list stays an empty record, which passes the later checks because these labels are
// optional.
template <class T>
Status decodeSeries(const std::vector<json::Member>& ms, T& s) {
  if (auto* m = json::FindMember(ms, "label")) LP_TRY(json::DecodeString(m->Raw, "label", s.Label));
  if (auto* m = json::FindMember(ms, "values")) LP_TRY(decodeNumbers(m->Raw, "values", s.Values));
  return Ok();
}

// Decodes whatever members are present without looking at the block type. This relies on
// parseBlock having refused the members that the type does not accept, so the fields of other
// types stay empty.
Status decodeBlock(const std::vector<json::Member>& ms, Block& b) {
  // Pairs each member name with the field it fills. The order decides which error is reported when
  // several members are of the wrong kind.
  for (auto [name, field] : {std::pair{"title", &b.Title}, {"note", &b.Note}, {"kind", &b.Kind},
                             {"start", &b.Start}, {"end", &b.End}, {"text", &b.Text}}) {
    if (auto* m = json::FindMember(ms, name)) LP_TRY(json::DecodeString(m->Raw, fmt::format("Block.{}", name), *field));
  }
  if (auto* m = json::FindMember(ms, "items")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "Block.items", "ViewItem", kItemMembers, b.Items, decodeItem));
  }
  if (auto* m = json::FindMember(ms, "series")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "Block.series", "ViewSeries", kSeriesMembers, b.Series,
                         decodeSeries<ViewSeries>));
  }
  if (auto* m = json::FindMember(ms, "rows")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "Block.rows", "ViewRow", kSeriesMembers, b.Rows, decodeSeries<ViewRow>));
  }
  if (auto* m = json::FindMember(ms, "columns")) LP_TRY(detail::DecodeStrings(m->Raw, "Block.columns", b.Columns));
  if (auto* m = json::FindMember(ms, "cells"); m && !json::IsNull(m->Raw)) {
    auto rows = json::ArrayElements(m->Raw);
    if (!rows) return Fail(fmt::format("json: cannot decode {} into Block.cells of type [][]string", json::KindOf(m->Raw)));
    b.Cells.assign(rows->size(), {});
    // A null row stays empty here and is refused later by the table's width check.
    for (size_t i = 0; i < rows->size(); ++i) LP_TRY(detail::DecodeStrings((*rows)[i], "Block.cells", b.Cells[i]));
  }
  return Ok();
}

// Checks in a fixed order: the type, then the member names, then the decoding, then the limits of
// that type.
Result<Block> parseBlock(std::string_view raw) {
  auto all = json::ObjectMembers(raw);
  if (!all) return Fail("a block must be a JSON object");
  Block b;
  // A missing type, or one that is not a string, leaves b.Type empty and so ends in the unknown
  // block type error below.
  if (const auto* t = json::FindMember(*all, "type"); t && json::KindOf(t->Raw) == "string") {
    LP_IGNORE(json::DecodeString(t->Raw, "type", b.Type), "a string by the test above: cannot fail");
  }
  const auto& acc = Accepted();
  auto it = acc.find(b.Type);
  if (it == acc.end()) {
    return Fail(fmt::format("unknown block type {} (supported: {})", Quote(b.Type), fmt::join(BlockTypes(), ", ")));
  }
  // Sorted so that the error does not depend on the order in the input: a text block with both
  // "rows" and "note" is refused for "note" whichever comes first.
  std::vector<std::string> names;
  for (const auto& m : *all) names.push_back(m.Name);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (n == "type") continue;
    // The comparison is exact, so "Title" is refused in a block even though "title" is accepted.
    if (std::find(it->second.begin(), it->second.end(), n) == it->second.end()) {
      return Fail(fmt::format("{} blocks do not accept {}", b.Type, Quote(n)));
    }
  }
  LP_TRY(decodeBlock(*all, b));
  LP_TRY(viewText("title", b.Title, 80, false));
  LP_TRY(viewText("note", b.Note, 80, false));
  if (b.Type == "bars") {
    // Kind may be left out; "category" is the one value accepted.
    if (!b.Kind.empty() && b.Kind != "category") {
      return Fail(fmt::format("bars kind {} is not {}", Quote(b.Kind), Quote("category")));
    }
    LP_TRY(checkItems(b.Items, 24, false));
  } else if (b.Type == "stats") {
    LP_TRY(checkItems(b.Items, 8, true));
  } else if (b.Type == "text") {
    // Newlines are dropped from a copy used just for the hidden character test, so they cannot
    // fail it; b.Text keeps them.
    std::string noLF;
    for (char c : b.Text) {
      if (c != '\n') noLF += c;
    }
    if (b.Text.empty() || b.Text.size() > kMaxText || !ValidUTF8(b.Text) || plugin::hasHiddenRunes(noLF)) {
      return Fail(fmt::format("text must be 1 to {} bytes of plain text (newlines allowed)", kMaxText));
    }
  } else if (b.Type == "table") {
    // Columns are required, rows are not: a table with headings and no cells passes.
    if (b.Columns.empty() || b.Columns.size() > 6) return Fail(fmt::format("columns must list 1 to {} columns", 6));
    if (b.Cells.size() > 50) return Fail(fmt::format("at most {} rows", 50));
    for (const auto& c : b.Columns) LP_TRY(viewText("column", c, 40, true));
    for (const auto& row : b.Cells) {
      // Exact width is required, so a cell with nothing to show must be sent as an empty string.
      if (row.size() != b.Columns.size()) return Fail(fmt::format("every row needs {} cells", b.Columns.size()));
      for (const auto& c : row) LP_TRY(viewText("cell", c, 120, false));
    }
  } else if (b.Type == "heatmap") {
    if (b.Rows.empty() || b.Rows.size() > 12) return Fail(fmt::format("rows must list 1 to {} rows", 12));
    // Unlike in a table, columns may be left out and their labels may be blank. Each row may hold
    // up to 60 values, and its length is not tied to the number of columns.
    if (b.Columns.size() > 60) return Fail(fmt::format("at most {} columns", 60));
    for (const auto& c : b.Columns) LP_TRY(viewText("column", c, 40, false));
    for (const auto& r : b.Rows) {
      LP_TRY(viewText("row label", r.Label, 40, false));
      LP_TRY(checkValues(r.Values, 60));
    }
  } else if (b.Type == "sparkline") {
    // One to three lines of up to 400 points each; a series without values is accepted.
    if (b.Series.empty() || b.Series.size() > 3) return Fail(fmt::format("series must list 1 to {} series", 3));
    for (const auto& s : b.Series) {
      LP_TRY(viewText("series label", s.Label, 40, false));
      LP_TRY(checkValues(s.Values, 400));
    }
    LP_TRY(viewText("axis label", b.Start, 40, false));
    LP_TRY(viewText("axis label", b.End, 40, false));
  }
  return b;
}

void AppendNumber(std::string& out, double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    out += fmt::format("{}", static_cast<int64_t>(v));
  } else {
    out += fmt::format("{}", v);
  }
}

void AppendNumbers(std::string& out, const std::vector<double>& vs) {
  out += '[';
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i) out += ',';
    AppendNumber(out, vs[i]);
  }
  out += ']';
}

// Writes the comma, if one is due, and the quoted name with its colon; the caller must append the
// value next. Each JSON object needs its own flag, starting as true.
void AppendMember(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  json::AppendQuoted(out, name);
  out += ':';
}

// Leaving out an empty text loses nothing, because an absent member decodes to an empty string.
void AppendText(std::string& out, bool& first, std::string_view name, const std::string& v) {
  if (v.empty()) return;
  AppendMember(out, first, name);
  json::AppendQuoted(out, v);
}

}  // namespace

const std::vector<std::string_view>& BlockTypes() {
  // Kept as a list beside the map in Accepted because the map iterates alphabetically, and the
  // unknown type error prints the types in this order.
  static const std::vector<std::string_view> t = {"stats", "sparkline", "bars", "heatmap", "table", "text"};
  return t;
}

const std::vector<std::string_view>& Tones() {
  static const std::vector<std::string_view> t = {"neutral", "positive", "attention", "critical"};
  return t;
}

Result<View> ParseView(std::string_view raw) {
  // Puts the decoder's errors under "view". The later checks name the view in their own messages
  // and do not go through it.
  auto wrap = [](const Error& e) { return FailWrap("view", e); };
  auto ms = StrictObject(raw, kViewMembers, "View");
  if (!ms) return wrap(ms.error());
  View v;
  // Holds views of the block texts, not copies, so the text behind them must last until the loop
  // below is done.
  std::vector<std::string_view> blocks;
  if (auto* m = json::FindMember(*ms, "title")) {
    if (auto st = json::DecodeString(m->Raw, "View.title", v.Title); !st) return wrap(st.error());
  }
  if (auto* m = json::FindMember(*ms, "subtitle")) {
    if (auto st = json::DecodeString(m->Raw, "View.subtitle", v.Subtitle); !st) return wrap(st.error());
  }
  // Null is treated like a missing member: blocks stays empty and the count check below refuses it
  // with the same message as for [].
  if (auto* m = json::FindMember(*ms, "blocks"); m && !json::IsNull(m->Raw)) {
    auto elems = json::ArrayElements(m->Raw);
    if (!elems) {
      return wrap(Error(fmt::format("json: cannot decode {} into View.blocks of type []json.RawMessage",
                                    json::KindOf(m->Raw))));
    }
    blocks = *elems;
  }
  LP_TRY(viewText("view title", v.Title, 80, true));
  LP_TRY(viewText("view subtitle", v.Subtitle, 80, false));
  if (blocks.empty() || blocks.size() > kMaxViewBlocks) {
    return Fail(fmt::format("view: blocks must list 1 to {} blocks", kMaxViewBlocks));
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Blocks are numbered from 1 in errors, so a fault in the first element is reported under
    // "view block 1".
    LP_ASSIGN_WRAP(auto b, parseBlock(blocks[i]), fmt::format("view block {}", i + 1));
    v.Blocks.push_back(std::move(b));
  }
  return v;
}

// Members come out in a fixed order. Title, blocks, each block's type and each item's label are
// written even when empty; the rest of a block's members appear when they hold something, whatever
// the type.
std::string View::ToJSON() const {
  std::string out = "{";
  bool first = true;
  AppendMember(out, first, "title");
  json::AppendQuoted(out, Title);
  AppendText(out, first, "subtitle", Subtitle);
  AppendMember(out, first, "blocks");
  out += '[';
  for (size_t i = 0; i < Blocks.size(); ++i) {
    const Block& b = Blocks[i];
    if (i) out += ',';
    out += '{';
    // A separate flag per nesting level (first, f, g) keeps the commas of the view, the block and
    // the item apart.
    bool f = true;
    AppendMember(out, f, "type");
    json::AppendQuoted(out, b.Type);
    AppendText(out, f, "title", b.Title);
    AppendText(out, f, "note", b.Note);
    if (!b.Items.empty()) {
      AppendMember(out, f, "items");
      out += '[';
      for (size_t j = 0; j < b.Items.size(); ++j) {
        const auto& it = b.Items[j];
        if (j) out += ',';
        out += '{';
        bool g = true;
        AppendMember(out, g, "label");
        json::AppendQuoted(out, it.Label);
        AppendText(out, g, "value", it.Value);
        // Zero is left out, which reads back as 0; for a stats item it also avoids showing a count
        // it may not have.
        if (it.Count != 0) {
          AppendMember(out, g, "count");
          AppendNumber(out, it.Count);
        }
        AppendText(out, g, "note", it.Note);
        AppendText(out, g, "tone", it.Tone);
        out += '}';
      }
      out += ']';
    }
    AppendText(out, f, "kind", b.Kind);
    // Generic over the list type, so it serves both series and rows. Label and values are always
    // written, so their punctuation can be fixed text without a flag.
    auto series = [&](std::string_view name, const auto& list) {
      if (list.empty()) return;
      AppendMember(out, f, name);
      out += '[';
      for (size_t j = 0; j < list.size(); ++j) {
        if (j) out += ',';
        out += "{\"label\":";
        json::AppendQuoted(out, list[j].Label);
        out += ",\"values\":";
        AppendNumbers(out, list[j].Values);
        out += '}';
      }
      out += ']';
    };
    series("series", b.Series);
    AppendText(out, f, "start", b.Start);
    AppendText(out, f, "end", b.End);
    if (!b.Columns.empty()) {
      AppendMember(out, f, "columns");
      out += '[';
      for (size_t j = 0; j < b.Columns.size(); ++j) {
        if (j) out += ',';
        json::AppendQuoted(out, b.Columns[j]);
      }
      out += ']';
    }
    series("rows", b.Rows);
    if (!b.Cells.empty()) {
      AppendMember(out, f, "cells");
      out += '[';
      for (size_t j = 0; j < b.Cells.size(); ++j) {
        if (j) out += ',';
        out += '[';
        for (size_t k = 0; k < b.Cells[j].size(); ++k) {
          if (k) out += ',';
          // Empty cells are written as "" rather than skipped, since each row must keep as many
          // cells as there are columns.
          json::AppendQuoted(out, b.Cells[j][k]);
        }
        out += ']';
      }
      out += ']';
    }
    AppendText(out, f, "text", b.Text);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace lp::pluginquery
