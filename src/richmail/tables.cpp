/*
 * Decides which tables of a mail hold data and which only lay out the page, draws rows as text
 * grids, and finds the items of a newsletter so that rules can separate them. Groups travel in
 * three steps: markNewsletterGroups sets an attribute on cells or rows, insertGroupSentinels adds
 * marker paragraphs inside the marked elements, and groupSeparatedLines replaces the markers in
 * the laid-out text by rules. Marking must come before normalizeEmailTables, because that renames
 * the cells and rows of layout tables to div.
 */
#include "richmail/tables.h"
#include "richmail/text_patterns.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/regex.h"
#include "larkkit/color.h"
#include "base/strings.h"
#include "richmail/html_helpers.h"
#include "richmail/selector.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {

bool isCell(const Node& n) { return n.isElement("td") || n.isElement("th"); }

// Puts line breaks around block elements and lets inline text run together: paragraphs A and B
// give "\nA\n\nB\n". The surplus breaks do not show, since tableCellText drops blank lines.
void cellWalk(const Node& n, std::string& out) {
  for (const auto& c : n.Children) {
    if (c->Kind == NodeKind::kText) {
      out += c->Text;
      continue;
    }
    if (!c->isElement()) continue;
    const std::string& t = c->Tag;
    bool block = t == "p" || t == "ol" || t == "ul" || t == "br" || t == "li" || t == "div" || t == "pre" ||
                 t == "blockquote";
    if (t == "img") {
      std::string label = imageLabel(*c);
      if (!label.empty() && !isDecorativeImageLabel(label)) out += "[image: " + label + "]";
    }
    if (block) out += '\n';
    cellWalk(*c, out);
    if (block) out += '\n';
  }
}

// The tr elements that belong to the table (not to a nested one), in order.
void tableRowsOf(const Node& n, const Node& table, std::vector<const Node*>& out) {
  for (const auto& c : n.Children) {
    if (!c->isElement()) continue;
    if (c->isElement("table")) continue;  // a nested table's rows are its own
    if (c->isElement("tr")) out.push_back(c.get());
    tableRowsOf(*c, table, out);
  }
}

std::vector<const Node*> ownRows(const Node& table) {
  std::vector<const Node*> out;
  tableRowsOf(table, table, out);
  return out;
}

// Counts the table's own rows that hold a cell, up to limit.
void countRowsWithCells(const Node& n, int limit, int& count) {
  for (const auto& c : n.Children) {
    if (count >= limit) return;
    if (!c->isElement() || c->isElement("table")) continue;
    if (c->isElement("tr") && std::any_of(c->Children.begin(), c->Children.end(), [](const auto& k) { return isCell(*k); }))
      ++count;
    countRowsWithCells(*c, limit, count);
  }
}

// Accepts 1 to kMaxTableCells, with blanks around it. The limit of three characters keeps n at 999
// or less, and span is left untouched on failure.
bool parseSpan(std::string_view v, int& span) {
  std::string t = TrimSpace(v);
  if (t.empty() || t.size() > 3) return false;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxTableCells) return false;
  span = n;
  return true;
}

// Lower-case labels for a whole cell: receiptHeader lowers and trims the cell first, so "Unit
// Price" is found but "Total due" is not.
constexpr std::string_view kReceiptWords[] = {"qty",   "cost",    "item",     "price",      "total",
                                              "amount", "product", "quantity", "unit price", "description"};

// Elements of the table itself (not of nested tables) matching tags.
void ownElements(const Node& n, std::initializer_list<std::string_view> tags, std::vector<const Node*>& out) {
  for (const auto& c : n.Children) {
    if (!c->isElement()) continue;
    for (auto t : tags)
      if (c->Tag == t) out.push_back(c.get());
    if (!c->isElement("table")) ownElements(*c, tags, out);
  }
}

}  // namespace

std::string tableCellText(const Node& cell) {
  std::string raw;
  cellWalk(cell, raw);
  std::vector<std::string> keep;
  for (auto& line : splitLinesOwned(raw)) {
    std::string c = normalizeInlineSpacing(line);
    if (!c.empty()) keep.push_back(std::move(c));
  }
  return joinLines(keep);
}

// Turns the table into rows of text with one entry per grid column; rows without cells are left
// out. On a rowspan other than 1, a bad colspan or too many columns it returns at once with OK
// false and the rows read so far, so test OK before using Rows.
TableRows emailTableRows(const Node& table) {
  TableRows r;
  for (const Node* tr : ownRows(table)) {
    std::vector<std::string> row;
    for (const auto& c : tr->Children) {
      if (!isCell(*c)) continue;
      if (const std::string* rs = c->attr("rowspan"); rs && TrimSpace(*rs) != "1") r.OK = false;
      int span = 1;
      if (r.OK)
        if (const std::string* cs = c->attr("colspan"); cs && !parseSpan(*cs, span)) r.OK = false;
      if (r.OK && static_cast<int>(row.size()) + span > kMaxTableCells) r.OK = false;
      if (!r.OK) return r;
      row.push_back(tableCellText(*c));
      // A cell with colspan 3 becomes its text and two empty entries, which keeps the later cells
      // in their columns.
      for (int i = 1; i < span; ++i) row.emplace_back();
    }
    if (!row.empty()) r.Rows.push_back(std::move(row));
  }
  return r;
}

bool tableNumber(std::string_view text) {
  const Regex& re = textPatterns().TableNumber;
  std::string t = TrimSpace(text);
  return !t.empty() && re.Match(t);
}

// Every cell must be one of the known labels, and a single cell is not enough, so a lone "Total"
// does not count.
bool receiptHeader(const std::vector<std::string>& row) {
  if (row.size() < 2) return false;
  for (const auto& c : row) {
    std::string t = ToLowerASCII(TrimSpace(c));
    if (std::find(std::begin(kReceiptWords), std::end(kReceiptWords), t) == std::end(kReceiptWords)) return false;
  }
  return true;
}

// Judges by the first own row that has a cell: it is a header if all its cells are th, or else if
// its texts read as a receipt header. Expects rows to come from the same table.
bool emailTableHasHeader(const Node& table, const TableRows& rows) {
  if (rows.Rows.empty()) return false;
  for (const Node* tr : ownRows(table)) {
    bool any = false, allTh = true;
    for (const auto& c : tr->Children) {
      if (!isCell(*c)) continue;
      any = true;
      if (!c->isElement("th")) allTh = false;
    }
    if (!any) continue;
    if (allTh) return true;
    break;
  }
  return receiptHeader(rows.Rows.front());
}

// A column is numeric when it has a filled cell and all its filled cells are numbers. Blank and
// missing cells are passed over, and the header row is left out because its labels would spoil the
// test.
std::vector<bool> tableNumericColumns(const std::vector<std::vector<std::string>>& rows, bool header) {
  size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  std::vector<bool> out(cols, false);
  for (size_t c = 0; c < cols; ++c) {
    bool any = false, all = true;
    for (size_t i = header ? 1 : 0; i < rows.size(); ++i) {
      if (c >= rows[i].size() || isBlank(rows[i][c])) continue;
      any = true;
      if (!tableNumber(rows[i][c])) all = false;
    }
    out[c] = any && all;
  }
  return out;
}

// Recognises a price list by its shape: 2 to 4 columns, a text first, a number last, and numbers
// or blanks between them. One row below the header that breaks the shape refuses the whole table.
bool isReceiptTable(const Node& table) {
  // Layout tables already flattened have lost the table tag, hence the attribute in this list:
  // they still keep the enclosing table from passing as a receipt.
  static const Selector blockers =
      Selector::MustCompile("table,[data-larkpost-layout-table],img,h1,h2,h3,h4,h5,h6,button,[role=button]");
  // A receipt has two rows at least (layout tables mostly have one): the
  // cheapest test first.
  int rows = 0;
  countRowsWithCells(table, 2, rows);
  if (rows < 2) return false;
  if (blockers.AnyUnder(table)) return false;
  TableRows r = emailTableRows(table);
  if (!r.OK || r.Rows.size() <= 1) return false;
  bool header = receiptHeader(r.Rows.front());
  int items = 0;
  for (size_t i = header ? 1 : 0; i < r.Rows.size(); ++i) {
    const auto& row = r.Rows[i];
    if (row.size() < 2 || row.size() > 4) return false;
    std::string first = TrimSpace(row.front());
    if (first.empty() || tableNumber(first) || first.size() > 240) return false;
    if (!tableNumber(row.back())) return false;
    for (size_t c = 1; c + 1 < row.size(); ++c)
      if (!isBlank(row[c]) && !tableNumber(row[c])) return false;
    ++items;
  }
  // Two item rows are enough on their own; a single one needs a header such as Item and Price to
  // back it up.
  return items >= 2 || (header && items >= 1);
}

bool isDataTable(const Node& table) {
  if (lp::EqualFoldASCII(TrimSpace(table.attrOr("role")), "table")) return true;
  for (const auto& c : table.Children)
    if (c->isElement("caption") && HasNonBlankText(*c)) return true;
  std::vector<const Node*> ths;
  ownElements(table, {"th"}, ths);
  if (!ths.empty()) return true;
  return isReceiptTable(table);
}

// A data table whose rows do not fit a grid, say one with a th and a rowspan of 2, counts as
// layout here and is flattened by normalizeEmailTables.
bool isRenderedDataTable(const Node& table) { return isDataTable(table) && emailTableRows(table).OK; }

// ---- text grids ----

namespace {

int widestLine(std::string_view s) {
  int w = 0;
  for (auto& l : splitLinesOwned(s)) w = std::max(w, cellWidth(l));
  return w;
}

std::vector<std::string> wrapCell(std::string_view text, int width) {
  std::vector<std::string> out;
  for (auto& line : splitLinesOwned(text)) {
    std::string wrapped = wrapWords(line, width);
    for (auto& l : splitLinesOwned(wrapped))
      for (auto& h : hardWrapLine(l, width)) out.push_back(std::move(h));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

std::string pad(std::string_view s, int width, bool left) {
  int w = cellWidth(s);
  if (w >= width) return std::string(s);
  std::string fill(static_cast<size_t>(width - w), ' ');
  return left ? fill + std::string(s) : std::string(s) + fill;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void addWrapped(std::vector<std::string>& out, std::string_view text, int width) {
  std::string wrapped = wrapWords(text, width);
  for (auto& l : splitLinesOwned(wrapped))
    for (auto& h : hardWrapLine(l, width)) out.push_back(std::move(h));
}

}  // namespace

// Widths are set in two passes: a minimum for each column, then shares of what is left. When even
// the minimums do not fit, the rows go to renderStackedTable instead. Short rows are filled up
// with empty cells.
std::vector<std::string> renderTextTable(const std::vector<std::vector<std::string>>& rows, int width, bool header) {
  size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  if (cols == 0) return {};
  std::vector<int> natural(cols, 0), minimum(cols, 1), extra(cols, 1), colW(cols, 1);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) natural[c] = std::max(natural[c], widestLine(r[c]));
  auto numeric = tableNumericColumns(rows, header);
  // The 3 is the width of the " | " between two columns.
  int needed = 3 * static_cast<int>(cols - 1);
  for (size_t c = 0; c < cols; ++c) {
    // A numeric column keeps its natural width so that its figures are not broken, while text may
    // shrink to 12. The lower bound of 1 covers a column of empty cells.
    minimum[c] = std::max(numeric[c] ? natural[c] : std::min(natural[c], 12), 1);
    needed += minimum[c];
  }
  if (width < needed) return renderStackedTable(rows, std::max(width, 1), header);
  int spare = width - needed;
  // Hands out the spare width one column at a time in turn, until none is left or no column can
  // use more. extra starts at 1, so it is one more than the growth. Natural widths 30 and 10
  // (text) at width 40: minimums 12 and 10, needed 25, spare 15; the first column takes all 15 and
  // ends at 12 + 16 - 1 = 27.
  while (spare > 0) {
    bool gave = false;
    for (size_t c = 0; c < cols && spare > 0; ++c) {
      int room = std::max(natural[c] - minimum[c] + 1, 1);
      if (extra[c] < room) {
        ++extra[c];
        --spare;
        gave = true;
      }
    }
    if (!gave) break;
  }
  for (size_t c = 0; c < cols; ++c) colW[c] = minimum[c] + extra[c] - 1;
  std::vector<std::string> out;
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    std::vector<std::vector<std::string>> cells(cols);
    size_t height = 1;
    for (size_t c = 0; c < cols; ++c) {
      cells[c] = wrapCell(c < rows[ri].size() ? rows[ri][c] : std::string(), colW[c]);
      height = std::max(height, cells[c].size());
    }
    for (size_t l = 0; l < height; ++l) {
      std::string line;
      for (size_t c = 0; c < cols; ++c) {
        if (c) line += " | ";
        line += pad(l < cells[c].size() ? cells[c][l] : std::string(), colW[c], numeric[c]);
      }
      out.push_back(rtrim(std::move(line)));
    }
    if (header && ri == 0) {
      std::string rule;
      for (size_t c = 0; c < cols; ++c) {
        if (c) rule += "-+-";
        rule += std::string(static_cast<size_t>(colW[c]), '-');
      }
      out.push_back(std::move(rule));
    }
  }
  return out;
}

// Prints each row as a block of "label: value" lines, with a blank line between blocks. Labels
// come from the header, but a header with no rows below it is printed as an ordinary row.
std::vector<std::string> renderStackedTable(const std::vector<std::vector<std::string>>& rows, int width, bool header) {
  std::vector<std::string> out;
  bool labels = header && rows.size() > 1;
  for (size_t ri = labels ? 1 : 0; ri < rows.size(); ++ri) {
    const auto& row = rows[ri];
    if (!out.empty()) out.emplace_back();
    std::vector<size_t> filled;
    for (size_t c = 0; c < row.size(); ++c)
      if (!isBlank(row[c])) filled.push_back(c);
    // Two filled cells in a row of three or more read as a pair: "Total", blank, "9.00" becomes
    // "Total: 9.00". A two-column row is paired only without labels, since a header names each
    // value better.
    if (filled.size() == 2 && ((!labels && row.size() == 2) || row.size() >= 3)) {
      addWrapped(out, row[filled[0]] + ": " + row[filled[1]], width);
      continue;
    }
    for (size_t c : filled) {
      std::string label;
      if (labels && c < rows[0].size() && !isBlank(rows[0][c])) label = rows[0][c];
      else label = "Column " + std::to_string(c + 1);
      addWrapped(out, label + ": " + row[c], width);
    }
  }
  return out;
}

// ---- newsletter groups ----

namespace {

const Selector& signatureSel() {
  static const Selector s = Selector::MustCompile("[class*=\"signature\"],[id*=\"signature\"]");
  return s;
}

// Remembers the verdict by node address, as many candidates share a table. It holds only while the
// tables stay as they are; markNewsletterGroups changes just the group attribute, which the table
// tests do not read.
struct DataTableCache {
  std::map<const Node*, bool> Known;
  bool rendered(const Node* t) {
    auto it = Known.find(t);
    if (it != Known.end()) return it->second;
    bool v = isRenderedDataTable(*t);
    Known[t] = v;
    return v;
  }
};

// The place of a candidate: in a layout table, not in a quote or a signature.
bool candidatePlace(const Node& n, DataTableCache& cache) {
  const Node* t = nearestTable(&n);
  if (!t || cache.rendered(t)) return false;
  if (hasAncestor(n, "blockquote")) return false;
  return !signatureSel().Closest(n);
}

bool isHeadingTag(std::string_view tag) { return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6'; }

// An image that counts as the picture of an item: neither decorative by its
// label nor an icon under 48 by 48.
bool isGroupImage(const Node& img) {
  std::string label = imageLabel(img);
  if (!label.empty() && isDecorativeImageLabel(label)) return false;
  const std::string *wa = img.attr("width"), *ha = img.attr("height");
  // Both sizes must be readable and small to refuse the image: 40 by 200 counts as a picture, and
  // so does an image without a height.
  if (wa && ha) {
    auto w = cssDimension(*wa);
    auto h = cssDimension(*ha);
    if (w && h && *w < 48 && *h < 48) return false;
  }
  return true;
}

// What the subtree of a candidate holds, gathered in one walk: the marked
// groups in it (the first in document order), an inner data table, and
// three of the kinds of content an item has: a link or button with
// something in it, a picture, a heading with text.
struct GroupFacts {
  Node* FirstMarked = nullptr;
  int Marked = 0;
  bool InnerDataTable = false, Link = false, Image = false, Heading = false;
};

void gatherGroupFacts(Node& n, DataTableCache& cache, GroupFacts& f) {
  static const Selector img = Selector::MustCompile("img");
  for (auto& c : n.Children) {
    if (!c->isElement()) continue;
    Node& e = *c;
    if (e.isElement("table") && cache.rendered(&e)) {
      f.InnerDataTable = true;  // no group: nothing else matters
      return;
    }
    if (e.hasAttr("data-larkpost-group") && f.Marked++ == 0) f.FirstMarked = &e;
    if (!f.Link) {
      const std::string* role = e.attr("role");
      bool button = (e.Tag == "a" && e.hasAttr("href")) || (role && *role == "button");
      if (button && (HasNonBlankText(e) || img.AnyUnder(e))) f.Link = true;
    }
    if (!f.Image && e.Tag == "img" && isGroupImage(e)) f.Image = true;
    if (!f.Heading && isHeadingTag(e.Tag) && HasNonBlankText(e)) f.Heading = true;
    gatherGroupFacts(e, cache, f);
    if (f.InnerDataTable) return;
  }
}

// Leaves out links and headings, which are kinds of content of their own. Relies on single blanks
// between words: "Save on tea" has 2 blanks and counts 3. Stops once count is above 3, so the
// result is a threshold and not a total.
void countWords(const Node& n, int& count) {
  for (const auto& c : n.Children) {
    if (count > 3) return;
    if (c->Kind == NodeKind::kText) {
      std::string t = normalizeInlineSpacing(c->Text);
      if (!t.empty()) count += 1 + static_cast<int>(std::count(t.begin(), t.end(), ' '));
      continue;
    }
    if (!c->isElement()) continue;
    const std::string& tag = c->Tag;
    if (tag == "a" || isHeadingTag(tag)) continue;
    countWords(*c, count);
  }
}

bool hasGroupProse(const Node& n) {
  int count = 0;
  countWords(n, count);
  return count > 3;
}

// Tells whether a cell's mark should move to its row: marked must be a direct cell of the row, and
// another cell must hold text or an image, as with a picture in one column and its text in the
// next.
bool rowCompletesGroup(const Node& row, const Node& marked) {
  if (!row.isElement("tr")) return false;
  int cells = 0;
  bool direct = false, other = false;
  static const Selector img = Selector::MustCompile("img");
  for (const auto& c : row.Children) {
    if (!isCell(*c)) continue;
    ++cells;
    if (c.get() == &marked) {
      direct = true;
      continue;
    }
    if (HasNonBlankText(*c) || img.AnyUnder(*c)) other = true;
  }
  return cells >= 2 && direct && other;
}

}  // namespace

void markNewsletterGroups(Node& root) {
  static const Selector cands = Selector::MustCompile("td,th,tr");
  DataTableCache cache;
  auto all = cands.SelectAll(root);
  // Goes backwards through document order, so inner cells and rows are settled before the ones
  // around them, which then see their marks.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    Node* n = *it;
    if (!candidatePlace(*n, cache)) continue;
    GroupFacts f;
    gatherGroupFacts(*n, cache, f);
    if (f.InnerDataTable) continue;
    // A candidate around existing groups gets no mark of its own, except a row that completes its
    // one marked cell. The mark then moves up, so that both cells end in one group.
    if (f.Marked > 0) {
      if (f.Marked == 1 && rowCompletesGroup(*n, *f.FirstMarked)) {
        auto& attrs = f.FirstMarked->Attrs;
        std::erase_if(attrs, [](auto& kv) { return kv.first == "data-larkpost-group"; });
        n->setAttr("data-larkpost-group", "true");
      }
      continue;
    }
    // Two kinds of content make an item; prose is counted only when needed.
    int kinds = (f.Link ? 1 : 0) + (f.Image ? 1 : 0) + (f.Heading ? 1 : 0);
    // A picture or a link alone is no item: a single kind needs at least four words of prose
    // beside it.
    if (kinds >= 2 || (kinds == 1 && hasGroupProse(*n))) n->setAttr("data-larkpost-group", "true");
  }
}

namespace {
// Turns the table's own parts into div and leaves nested tables alone. The elements are collected
// first, because the search goes by the tags that the loop renames.
void flattenLayoutTable(Node& table) {
  table.setAttr("data-larkpost-layout-table", "true");
  std::vector<Node*> own;
  std::vector<const Node*> found;
  ownElements(table, {"thead", "tbody", "tfoot", "tr", "td", "th"}, found);
  for (const Node* f : found) own.push_back(const_cast<Node*>(f));
  for (Node* n : own) {
    if (isCell(*n)) {
      n->setAttr("data-larkpost-layout-cell", "true");
      n->append(NewElement("br"));
    }
    n->Tag = "div";
  }
  table.Tag = "div";
}
}  // namespace

// Inner tables come first, so that an outer one is judged when the layout tables inside it are
// already flattened and carry their attribute.
void normalizeEmailTables(Node& root) {
  static const Selector tables = Selector::MustCompile("table");
  auto all = tables.SelectAll(root);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!isRenderedDataTable(**it)) flattenLayoutTable(**it);
}

// Puts a marker paragraph at both ends of each marked element. The elements are listed before the
// first insertion, so the walk does not meet the new nodes.
void insertGroupSentinels(Node& root) {
  static const Selector marked = Selector::MustCompile("[data-larkpost-group]");
  for (Node* n : marked.SelectAll(root)) {
    auto p1 = NewElement("p");
    p1->append(NewText(kGroupSentinelText));
    auto p2 = NewElement("p");
    p2->append(NewText(kGroupSentinelText));
    n->insertFirst(std::move(p1));
    n->append(std::move(p2));
  }
}

// Counts indent as one column per byte, which holds for the blanks groupSeparatedLines passes. At
// width 40 with an indent of 4 the rule is 36 long, or 8 dashes when plain; it is at least 1 long.
std::string groupRule(std::string_view indent, int width, bool plain, const larkkit::Theme& theme) {
  int len = std::max(width - static_cast<int>(indent.size()), 1);
  if (plain) return std::string(indent) + std::string(static_cast<size_t>(std::min(len, 8)), '-');
  std::string line;
  for (int i = 0; i < len; ++i) line += "─";
  auto st = tui::Style()
                .Background(tui::Color(theme.Bg))
                .Foreground(tui::Color(larkkit::readableText(theme.Dimmed, theme.Bg, 3)));
  return std::string(indent) + st.Render(line);
}

// Returns views into text or into owned, so both must outlive the result. owned is a deque because
// adding at its end leaves the existing strings in place; a vector could move them and leave views
// dangling. Text with no marker comes back line by line, untrimmed.
std::vector<std::string_view> groupSeparatedLines(std::string_view text, int width, bool plain,
                                                  const larkkit::Theme& theme, std::deque<std::string>& owned) {
  std::vector<std::string_view> lines;
  if (text.find(kGroupSentinelText) == std::string_view::npos) {
    forEachLine(text, [&](std::string_view l) { lines.push_back(l); });
    return lines;
  }
  struct line {
    std::string_view text;
    bool blank;
  };
  std::vector<line> out;
  // A marker only sets pending; the rule is written when the next line with content comes. So
  // markers before the first content or after the last give no rule, and the end of one group
  // followed by the start of the next gives one.
  bool contentSeen = false, pending = false;
  std::string indent, ruleIndent, visibleBuf;
  line lastBlank{"", true}, rule{"", false};
  forEachLine(text, [&](std::string_view raw) {
    std::string_view visible = stripEscapesInto(raw, visibleBuf);
    if (TrimSpaceView(visible) == kGroupSentinelText) {
      if (!contentSeen) return;
      if (!pending) {
        size_t n = 0;
        while (n < visible.size() && visible[n] == ' ') ++n;
        indent = visible.substr(0, n);
      }
      pending = true;
      return;
    }
    std::string_view cur = raw;
    // A marker that shares its line with other text is cut out of an owned copy and gives no rule.
    if (raw.find(kGroupSentinelText) != std::string_view::npos) {
      std::string& l = owned.emplace_back(raw);
      size_t p;
      while ((p = l.find(kGroupSentinelText)) != std::string::npos) l.erase(p, kGroupSentinelText.size());
      cur = l;
      visible = stripEscapesInto(cur, visibleBuf);
    }
    const bool blank = isBlank(visible);
    if (!blank) {
      // Blank lines kept before the marker are dropped here, and those after it were not added, so
      // one is left on each side of the rule. It repeats the last blank line seen, escapes
      // included.
      if (pending) {
        while (!out.empty() && out.back().blank) out.pop_back();
        if (rule.text.empty() || indent != ruleIndent) {
          ruleIndent = indent;
          std::string_view r = owned.emplace_back(groupRule(indent, width, plain, theme));
          std::string stripped;
          rule = {r, isBlank(stripEscapesInto(r, stripped))};
        }
        out.push_back(lastBlank);
        out.push_back(rule);
        out.push_back(lastBlank);
        pending = false;
      }
      out.push_back({cur, false});
      contentSeen = true;
    } else {
      if (!pending) out.push_back({cur, true});
      lastBlank = {cur, true};
    }
  });
  while (!out.empty() && out.back().blank) out.pop_back();
  // White space trimmed from both ends of the text the lines make: whole
  // blank lines, then the ends of the first and last line left.
  size_t first = 0, last = out.size();
  while (first < last && TrimSpaceView(out[first].text).empty()) ++first;
  while (last > first && TrimSpaceView(out[last - 1].text).empty()) --last;
  lines.reserve(last - first);
  for (size_t i = first; i < last; ++i) lines.push_back(out[i].text);
  // The trimmed view lies inside the line, so the pointer difference is the number of bytes to
  // cut. With one line left, both steps work on the same element, and the second reads what the
  // first has shortened.
  if (!lines.empty()) {
    std::string_view& f = lines.front();
    f.remove_prefix(static_cast<size_t>(TrimSpaceView(f).data() - f.data()));
    std::string_view& l = lines.back();
    std::string_view t = TrimSpaceView(l);
    l = l.substr(0, static_cast<size_t>(t.data() - l.data()) + t.size());
  }
  return lines;
}

std::string expandGroupSeparators(std::string_view text, int width, bool plain, const larkkit::Theme& theme) {
  if (text.find(kGroupSentinelText) == std::string_view::npos) return std::string(text);
  // Holds the text that some of the lines point into, so it must live until they are copied to
  // out.
  std::deque<std::string> owned;
  auto lines = groupSeparatedLines(text, width, plain, theme, owned);
  size_t size = lines.size();
  for (auto l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (auto l : lines) appendLine(out, l, first);
  return out;
}

}  // namespace lp::richmail
