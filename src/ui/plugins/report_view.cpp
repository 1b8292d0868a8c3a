/*
 * Lays out a plugin's view as terminal lines. pluginViewLines builds one ViewPainter, then walks
 * the blocks in order, adding a heading if there is one, the lines of the method that matches the
 * block's type, and an empty line. The titles, notes, cells and text drawn here are sanitized
 * before they are measured, so widths count what is really shown, in terminal cells and not bytes.
 * Colours come from the chrome and the tag colours, and pieces get them through style(), which is
 * the one place that plain mode has to switch them off.
 */
#include "ui/plugins/report_view.h"

#include <algorithm>

#include <utf8proc.h>

#include "base/utf8.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"
#include "ui/plugins/sanitize.h"
#include "ui/theme/color.h"
#include "ui/triage/tags.h"

namespace lp::ui {

namespace {

std::string upperText(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    // A decode that consumes nothing still moves on by one byte, so the loop ends on malformed
    // input.
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

// A negative count gives no blanks; cast to size_t unclamped, it would ask for a huge string.
std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The text in the middle of w cells; an odd leftover cell goes right.
std::string centred(std::string_view s, int w) {
  // For "abc" in 8 cells room is 5, giving 2 blanks on the left and 3 on the right. Text wider
  // than w comes back uncut, so callers size w to fit it first.
  const int room = std::max(w - tui::Width(s), 0);
  return blanks(room / 2) + std::string(s) + blanks(room - room / 2);
}

}  // namespace

std::string truncateText(std::string_view s, int width) {
  if (width <= 0) return "";
  if (tui::Width(s) <= width) return std::string(s);
  if (width == 1) return "…";
  return tui::Truncate(s, width, "…");
}

// ---- Colour roles ----

std::string ViewPainter::accent() const { return accentReadableOn(chrome.accent, chrome.baseBg, 3.0); }
std::string ViewPainter::muted() const { return chrome.muted; }
std::string ViewPainter::text() const { return chrome.text; }

std::string ViewPainter::toneColor(std::string_view tone) const {
  if (tone == "critical") return accentReadableOn(tagColorFor(m, "urgent").bg, chrome.baseBg, 3.0);
  if (tone == "positive") return accentReadableOn(chrome.successFg, chrome.baseBg, 3.0);
  if (tone == "attention") return accentReadableOn(tagColorFor(m, "important").bg, chrome.baseBg, 3.0);
  // An empty or unknown tone falls back to the accent.
  return accent();
}

std::string ViewPainter::seriesColor(int i) const {
  // Three colours repeat in turn, so series 3 looks like series 0.
  switch (i % 3) {
    case 0: return accentReadableOn(accent(), chrome.baseBg, 3.0);
    case 1: return accentReadableOn(tagColorFor(m, "reply").bg, chrome.baseBg, 3.0);
    default: return accentReadableOn(chrome.successFg, chrome.baseBg, 3.0);
  }
}

std::string ViewPainter::ramp(std::string_view colour, double x) const {
  // The weight runs from 0.3 at x = 0 to 1.0 at x = 1, with 0.65 at the midpoint; values outside 0
  // to 1 are clamped. The floor of 0.3 keeps the lowest step distinct from the background.
  return larkkit::MixColors(chrome.baseBg, colour, 0.3 + 0.7 * std::clamp(x, 0.0, 1.0));
}

tui::Style ViewPainter::style(std::string_view fg) const {
  if (plain) return tui::Style();
  tui::Style s = tui::Style().Background(chrome.baseBg);
  // An empty fg sets the background alone, which suits blank cells. Callers may add Bold to what
  // this returns, in plain mode too.
  if (!fg.empty()) s = s.Foreground(fg);
  return s;
}

// ---- Layout ----

std::vector<std::string> pluginViewLines(const Model& m, const pluginquery::View& view, int width,
                                         const ManagerChrome& chrome) {
  const ViewPainter p{m, chrome, std::max(width, 20), chrome.plainUI};
  std::vector<std::string> out;
  std::string title = p.style(p.accent()).Bold(true).Render(sanitizePluginLine(view.Title));
  if (const std::string sub = sanitizePluginLine(view.Subtitle); !sub.empty()) {
    title += p.style(p.muted()).Render("  " + sub);
  }
  // Title and subtitle are measured together after styling, so when they are too wide the end of
  // the subtitle is lost first.
  if (tui::Width(title) > p.width) title = truncateStyled(title, p.width, chrome.baseBg);
  out.push_back(std::move(title));
  out.emplace_back();
  for (const auto& b : view.Blocks) {
    if (!b.Title.empty() || !b.Note.empty()) out.push_back(p.heading(b.Title, b.Note));
    // A type that no branch knows leaves this empty, so the block shows just its heading, if it
    // has one, and the blank line.
    std::vector<std::string> lines;
    if (b.Type == "bars") {
      lines = p.bars(b);
    } else if (b.Type == "text") {
      lines = p.textBlock(b);
    } else if (b.Type == "stats") {
      lines = p.stats(b.Items);
    } else if (b.Type == "table") {
      lines = p.table(b);
    } else if (b.Type == "heatmap") {
      lines = p.heatmap(b);
    } else if (b.Type == "sparkline") {
      lines = p.sparklines(b);
    }
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    out.emplace_back();
  }
  return out;
}

std::string ViewPainter::heading(std::string_view title, std::string_view note) const {
  const std::string left =
      style(accent()).Render("▌") + style(text()).Bold(true).Render(" " + sanitizePluginLine(title));
  const std::string n = sanitizePluginLine(note);
  // The note is pushed to the right edge. At width 40 the title "Volume" takes 8 cells with its
  // bar and space, "last 7 days" takes 11, and the gap is 21. With fewer than 2 blanks to spare
  // the note is dropped whole, not cut.
  const int gap = width - tui::Width(left) - tui::Width(n);
  if (!n.empty() && gap > 1) return left + style(muted()).Render(blanks(gap) + n);
  if (tui::Width(left) > width) return truncateStyled(left, width, chrome.baseBg);
  return left;
}

std::vector<std::string> ViewPainter::textBlock(const pluginquery::Block& b) const {
  std::vector<std::string> out;
  const tui::Style s = style(text());
  for (const std::string& piece : richmail::splitLinesOwned(sanitizePluginText(b.Text))) {
    // Empty source lines skip the wrapper, so the gaps between paragraphs stay whatever it makes
    // of empty text.
    if (piece.empty()) {
      out.push_back(s.Render(""));
      continue;
    }
    for (const std::string& line : richmail::splitLinesOwned(tui::Wrap(piece, width))) out.push_back(s.Render(line));
  }
  return out;
}

std::vector<std::string> ViewPainter::stats(const std::vector<pluginquery::ViewItem>& items) const {
  // One item with a note gives all the cards a note row, blank where there is none, so the cards
  // of a row have equal height.
  const bool withNotes =
      std::any_of(items.begin(), items.end(), [](const auto& it) { return !sanitizePluginLine(it.Note).empty(); });
  std::vector<std::string> cards;
  for (const auto& it : items) {
    const std::string label = upperText(sanitizePluginLine(it.Label));
    const std::string value = sanitizePluginLine(it.Value);
    const std::string note = sanitizePluginLine(it.Note);
    // The widest text, at least 10, plus one blank on either side. Label "UNREAD" with value
    // "1,204" gives 12, and the borders make the card 14 cells wide.
    const int w = std::max({10, tui::Width(label), tui::Width(value), tui::Width(note)}) + 2;
    const std::string tone = toneColor(it.Tone);
    std::vector<std::string> content = {style(muted()).Render(centred(label, w)),
                                        style(tone).Bold(true).Render(centred(value, w))};
    if (withNotes) content.push_back(style(muted()).Render(centred(note, w)));
    std::string rule;
    // "─" is several bytes in UTF-8, so it is appended w times; the string constructor can repeat
    // a single char only.
    for (int i = 0; i < w; ++i) rule += "─";
    const tui::Style edge = style(tone);
    std::string card = edge.Render("╭" + rule + "╮");
    for (const auto& line : content) card += "\n" + edge.Render("│") + line + edge.Render("│");
    card += "\n" + edge.Render("╰" + rule + "╯");
    cards.push_back(std::move(card));
  }

  std::vector<std::string> out;
  std::string row;
  int rowW = 0;
  const std::string gapCell = style("").Render(" ");
  auto flush = [&] {
    if (rowW == 0) return;
    for (auto& l : richmail::splitLinesOwned(row)) out.push_back(std::move(l));
    row.clear();
    rowW = 0;
  };
  for (const std::string& card : cards) {
    const int cw = tui::Width(card);
    // Cards of 14 cells at width 80 go five to a row: 5 * 14 + 4 gaps = 74, and a sixth would need
    // 89. A card wider than the whole width still gets a row of its own, because an empty row is
    // never flushed here.
    if (rowW > 0 && rowW + 1 + cw > width) flush();
    if (rowW > 0) {
      std::string gap = gapCell;
      // The gap is a column as tall as the row, so the panel background has no holes between
      // cards.
      for (int i = 1; i < tui::Height(row); ++i) gap += "\n" + gapCell;
      row = tui::JoinHorizontal(tui::Top, {row, gap, card});
      rowW += 1;
    } else {
      row = card;
    }
    rowW += cw;
  }
  flush();
  return out;
}

std::vector<std::string> ViewPainter::table(const pluginquery::Block& b) const {
  const size_t col = b.Columns.size();
  if (col == 0) return {};
  std::vector<int> widths(col);
  for (size_t c = 0; c < col; ++c) widths[c] = tui::Width(sanitizePluginLine(b.Columns[c]));
  for (const auto& r : b.Cells) {
    // Cells beyond the header's columns are ignored here and in render, and missing ones are drawn
    // blank.
    for (size_t c = 0; c < col && c < r.size(); ++c) widths[c] = std::max(widths[c], tui::Width(sanitizePluginLine(r[c])));
  }
  auto total = [&] {
    int t = 2 * static_cast<int>(col - 1);
    for (int w : widths) t += w;
    return t;
  };
  // Takes one cell at a time from the widest column, so narrow columns are spared. Widths 30, 10
  // and 20 total 64 with the two gaps; for a width of 50 they end as 18, 10 and 18. Shrinking
  // stops once the widest is down to 4, even if the total is still too large.
  while (width < total()) {
    auto widest = std::max_element(widths.begin(), widths.end());  // the leftmost on a tie
    if (*widest <= 4) break;
    --*widest;
  }
  auto render = [&](const std::vector<std::string>& cells, const tui::Style& s) {
    std::string line;
    for (size_t c = 0; c < col; ++c) {
      if (c) line += "  ";
      const std::string cell = c < cells.size() ? sanitizePluginLine(cells[c]) : "";
      line += padRight(truncateText(cell, widths[c]), widths[c]);
    }
    // Padding the row to the full width carries its background, and so the stripe, to the right
    // edge.
    return s.Render(padRight(line, width));
  };
  std::vector<std::string> out = {render(b.Columns, style(accent()).Bold(true))};
  const std::string stripe = larkkit::MixColors(chrome.baseBg, chrome.text, 0.05);
  for (size_t i = 0; i < b.Cells.size(); ++i) {
    tui::Style s = style(text());
    if (!plain && i % 2 == 1) s = s.Background(stripe);
    out.push_back(render(b.Cells[i], s));
  }
  return out;
}

}  // namespace lp::ui
