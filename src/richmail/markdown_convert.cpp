/*
 * Turns a tree of parsed mail HTML into Markdown. convertToMarkdown hands the children of a node
 * to a Converter, whose append writes text and plain blocks straight into one growing string,
 * while tags listed in isRuleTag go through rule, which builds their text separately and recurses
 * through children. The rules put blanks and line feeds around their result without looking at
 * their neighbours, so squeeze, collapseBlanks and trimNewlines have to run over the finished
 * text, in that order. The functions that judge images and links stand outside the Converter and
 * depend on nothing but the node and the image plans passed in.
 */
#include "richmail/markdown_convert.h"

#include <algorithm>

#include "base/strings.h"
#include "richmail/html_helpers.h"
#include "richmail/selector.h"
#include "richmail/tables.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {

// The range matters beyond the test: rule() takes t[1] - '0' as the number of "#" signs. "hr" has
// the right length but fails on its second character.
bool isHeading(std::string_view t) { return t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6'; }

// These tags become paragraphs through appendBlock. "tr" is among them, so a table used for layout
// gives one paragraph per row, with the cells of a row separated by the blank that append adds.
bool isBlockTag(std::string_view t) {
  static constexpr std::string_view kBlocks[] = {
      "p",      "div",     "section", "article", "header", "footer",  "main",     "aside", "nav",
      "figure", "figcaption", "address", "form", "fieldset", "center", "dl",     "dt",    "dd",
      "tr",     "tbody",   "thead",   "tfoot",   "caption", "body",   "html",     "details", "summary"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), t) != std::end(kBlocks);
}

bool markdownSpecial(char c) {
  switch (c) {
    case '\\': case '*': case '_': case '`': case '[': case ']': case '<': case '>': case '#':
    case '~': case '|':
      return true;
    default:
      return false;
  }
}

// Inserts a backslash before each special character, so "a*b" becomes "a\*b". Not idempotent: a
// second pass would escape the backslashes of the first, so text that is already Markdown must not
// come here.
std::string escapeMarkdown(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (markdownSpecial(c)) out += '\\';
    out += c;
  }
  return out;
}

// White space collapsed to single blanks, keeping a blank at either end when
// the text had one there (the words of neighbouring inline elements stay apart).
std::string collapseText(std::string_view s) {
  // Stripping comes first, so that blanks left on both sides of a removed character fall into one
  // run below.
  std::string clean = stripEmailInvisibles(s);
  std::string out;
  bool space = false;
  for (size_t i = 0; i < clean.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (ws) {
      space = true;
      continue;
    }
    // The blank of a run is written only once the next visible character arrives, so "  a \n b "
    // gives " a b " and the last run is left to the check behind the loop.
    if (space) out += ' ';
    space = false;
    out += clean[i];
  }
  if (space) out += ' ';
  return out;
}

// escapeMarkdown(collapseText(s)) appended to out. Text of printable ASCII,
// tabs and line feeds (most mail text) has nothing to strip and is written
// in one pass.
void appendEscapedText(std::string& out, std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Carriage return and form feed count as control characters here and take the slow path, where
    // collapseText knows them as white space. The loop below can therefore do with blank, tab and
    // line feed. Nothing has been written to out yet when the slow path is chosen, so no text
    // appears twice.
    if (c >= 0x7f || (c < 0x20 && c != '\t' && c != '\n')) {
      out += escapeMarkdown(collapseText(s));
      return;
    }
  }
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (markdownSpecial(c)) out += '\\';
    out += c;
  }
  if (space) out += ' ';
}

std::string trimNewlines(std::string s) {
  size_t a = 0;
  while (a < s.size() && (s[a] == '\n' || s[a] == ' ')) ++a;
  // Both ends are located before anything is cut, and the tail is erased first because erasing the
  // front would shift b.
  size_t b = s.size();
  while (b > a && (s[b - 1] == '\n' || s[b - 1] == ' ')) --b;
  s.erase(b);
  s.erase(0, a);
  return s;
}

// Gives the first line one prefix and the following lines another: "a\nb" with "1. " and three
// blanks becomes "1. a" and "   b". Used for quotes, where both are the same, and for list items.
std::string prefixLines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  bool firstLine = true;
  for (auto& l : splitLinesOwned(text)) {
    if (!firstLine) out += '\n';
    out += firstLine ? first : rest;
    out += l;
    firstLine = false;
  }
  return out;
}

// The fence grows until the text no longer contains it, so a line of the text can't close the
// block early: text with a run of four backticks gets a fence of five.
std::string fenceFor(std::string_view text) {
  std::string fence = "```";
  while (text.find(fence) != std::string_view::npos) fence += '`';
  return fence;
}

class Converter {
 public:
  // Keeps a reference to the options, so they must outlive the converter.
  explicit Converter(const ConvertOptions& o) : opt_(o) {}

  std::string children(const Node& n) {
    std::string out;
    appendChildren(n, out);
    return out;
  }

  std::string node(const Node& n) {
    std::string out;
    append(n, out);
    return out;
  }

  // The Markdown of each child appended to out: the text of nested blocks
  // is written once into the one output instead of being copied into its
  // parent's text at every level.
  void appendChildren(const Node& n, std::string& out) {
    for (const auto& c : n.Children) append(*c, out);
  }

  // The order of the tests decides the outcome: text, list items, cells, blocks, tags with a rule,
  // and finally unknown tags, which vanish while their children stay in the flow.
  void append(const Node& n, std::string& out) {
    if (n.Kind == NodeKind::kText) {
      if (inPre_) out += n.Text;
      else appendEscapedText(out, n.Text);
      return;
    }
    // A node that is neither text nor element is dropped together with whatever is under it.
    if (n.Kind != NodeKind::kElement) return;
    const std::string& t = n.Tag;
    // Items directly below a list don't pass here, since listRule converts their children itself.
    // An li met elsewhere, such as in a div inside the list, becomes a block without a marker.
    if (t == "li") {
      appendBlock(n, out, false);
      return;
    }
    if (t == "td" || t == "th") {
      // The blank keeps neighbouring cells apart: cells "a" and "b" give "a b " instead of "ab".
      appendChildren(n, out);
      out += ' ';
      return;
    }
    if (isBlockTag(t)) {
      appendBlock(n, out, true);
      return;
    }
    if (isRuleTag(t)) {
      out += rule(n);
      return;
    }
    appendChildren(n, out);
  }

  // "\n\n" + the children without line feeds and blanks at either end +
  // "\n\n"; only "\n\n" when blankIsEmpty and the children are blank.
  void appendBlock(const Node& n, std::string& out, bool blankIsEmpty) {
    out += "\n\n";
    // Offset just behind the opening line feeds. Everything from here on belongs to this block, so
    // it can be tested and trimmed in place without touching earlier output.
    const size_t body = out.size();
    appendChildren(n, out);
    if (blankIsEmpty && isBlank(std::string_view(out).substr(body))) {
      out.resize(body);
      return;
    }
    size_t a = body;
    while (a < out.size() && (out[a] == '\n' || out[a] == ' ')) ++a;
    size_t b = out.size();
    while (b > a && (out[b - 1] == '\n' || out[b - 1] == ' ')) --b;
    // The tail is cut before the front, while a still holds. An li with nothing but blanks ends
    // with a == b and leaves four line feeds, which squeeze reduces to two.
    out.resize(b);
    out.erase(body, a - body);
    out += "\n\n";
  }

  // Elements whose rule needs their whole text at once.
  static bool isRuleTag(std::string_view t) {
    // Must agree with rule(): its last case takes whatever tag is left for a blockquote, so a tag
    // added only here would come out as a quote.
    static constexpr std::string_view kRules[] = {"span", "a",  "img",  "pre", "table", "br",     "hr",  "strong",
                                                  "b",    "em", "i",    "cite", "del",  "s",      "strike", "code",
                                                  "tt",   "kbd", "samp", "ul",  "ol",   "blockquote"};
    return isHeading(t) || std::find(std::begin(kRules), std::end(kRules), t) != std::end(kRules);
  }

  std::string rule(const Node& n) {
    const std::string& t = n.Tag;
    if (t == "span") return spanRule(n, children(n));
    if (t == "a") return linkRule(n);
    if (t == "img") return imageRule(n);
    if (t == "pre") return preRule(n);
    if (t == "table") return tableRule(n);
    if (t == "br") return "  \n";
    if (t == "hr") return "\n\n* * *\n\n";
    if (isHeading(t)) {
      std::string c = normalizeInlineSpacing(children(n));
      if (c.empty()) return "";
      // For "h3" this is '3' - '0' = 3, so "### " goes in front.
      return "\n\n" + std::string(static_cast<size_t>(t[1] - '0'), '#') + " " + c + "\n\n";
    }
    if (t == "strong" || t == "b") return wrapInline(children(n), "**");
    if (t == "em" || t == "i" || t == "cite") return wrapInline(children(n), "_");
    if (t == "del" || t == "s" || t == "strike") return wrapInline(children(n), "~~");
    if (t == "code" || t == "tt" || t == "kbd" || t == "samp") {
      // Takes the raw text, not children(), because backslash escapes have no effect inside a code
      // span and would be shown.
      std::string c = normalizeInlineSpacing(TextContent(n));
      if (c.empty()) return "";
      // Content with a backtick needs a longer delimiter, and the inner blanks keep a backtick at
      // either end from merging with it: "a`b" becomes "`` a`b ``".
      std::string tick = c.find('`') != std::string::npos ? "``" : "`";
      return tick + (tick.size() > 1 ? " " + c + " " : c) + tick;
    }
    if (t == "ul" || t == "ol") return listRule(n, t == "ol");
    // blockquote
    std::string c = squeeze(trimNewlines(children(n)));
    if (c.empty()) return "";
    return "\n\n" + prefixLines(c, "> ", "> ") + "\n\n";
  }

  // Three or more line feeds become two; lines lose trailing blanks except a hard break.
  static std::string squeeze(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Counts line feeds since the last text. A line holding only a blank counts as text and resets
    // it, so "a\n \n\nb" passes unchanged, while "a\n\n\n\nb" becomes "a\n\nb".
    int nl = 0;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find('\n', i);
      if (j == std::string_view::npos) {
        out.append(s.substr(i));
        break;
      }
      if (j > i) {
        out.append(s.substr(i, j - i));
        nl = 0;
      }
      if (++nl <= 2) out += '\n';
      i = j + 1;
    }
    return out;
  }

 private:
  const ConvertOptions& opt_;
  bool inPre_ = false;

  // Emphasis marks must touch the text to be recognised, so blanks at the ends move outside: " a "
  // becomes " **a** ". Blank content is returned as it is, which also guarantees that both
  // searches below find a character.
  static std::string wrapInline(const std::string& content, std::string_view mark) {
    if (isBlank(content)) return content;
    size_t a = content.find_first_not_of(' ');
    size_t b = content.find_last_not_of(' ');
    std::string lead = content.substr(0, a), tail = content.substr(b + 1);
    return lead + std::string(mark) + content.substr(a, b - a + 1) + std::string(mark) + tail;
  }

  // Like wrapInline, with two marks that close in reverse order: "**_a_**".
  static std::string wrapBoth(const std::string& content) {
    if (isBlank(content)) return content;
    size_t a = content.find_first_not_of(' ');
    size_t b = content.find_last_not_of(' ');
    return content.substr(0, a) + "**_" + content.substr(a, b - a + 1) + "_**" + content.substr(b + 1);
  }

  std::string spanRule(const Node& n, const std::string& content) {
    std::string style = ToLowerASCII(n.attrOr("style"));
    if (style.empty()) return content;
    bool bold = style.find("font-weight:bold") != std::string::npos ||
                style.find("font-weight: 700") != std::string::npos || style.find("font-weight:700") != std::string::npos;
    // Tries each weight with and without a blank after the colon, so "font-weight: 600" is bold
    // while 500 is not.
    for (std::string_view pre : {"font-weight:", "font-weight: "})
      for (std::string_view w : {"600", "700", "800", "900"})
        if (style.find(std::string(pre) + std::string(w)) != std::string::npos) bold = true;
    bool italic = false;
    for (std::string_view k : {"font-style:italic", "font-style:oblique", "font-style: italic", "font-style: oblique"})
      if (style.find(k) != std::string::npos) italic = true;
    if (bold && italic) return wrapBoth(content);
    if (bold) return wrapInline(content, "**");
    if (italic) return wrapInline(content, "_");
    return content;
  }

  // Writes only a label; the address is never put into the Markdown, and href merely decides
  // whether this is a link at all. The label comes from the link's text, then its image, then its
  // converted content, then its attributes. A link around blocks keeps its content, since a
  // one-line label would flatten it.
  std::string linkRule(const Node& a) {
    std::string marker;
    if (anchorImageMarker(a, opt_.Plans, marker)) return "\n\n" + marker + "\n\n";
    std::string content = children(a);
    std::string href = TrimSpace(a.attrOr("href"));
    if (href.empty()) return content;
    std::string label = normalizeInlineSpacing(TextContent(a));
    std::string imgLabel = firstUsefulImageLabel(a);
    if (label.empty()) label = imgLabel;
    bool fromContent = false;
    if (label.empty()) {
      label = normalizeInlineSpacing(content);
      fromContent = true;
    }
    if (label.empty()) label = attrFirst(a, {"aria-label", "title"});
    static const Selector blocks = Selector::MustCompile(
        "table,[data-larkpost-layout-table],div,p,ul,ol,blockquote,h1,h2,h3,h4,h5,h6");
    if (blocks.AnyUnder(a)) return "\n\n" + content + "\n\n";
    // A label taken from the content was escaped during conversion; escaping it again would make
    // the backslashes visible.
    std::string shown = fromContent ? label : escapeMarkdown(label);
    if (looksLikeButtonLink(a)) {
      if (!label.empty() && !isVisualOnlyLinkText(label, a)) return "[" + shown + "]";
      return " ";
    }
    if (label.empty()) return " ";
    // The link shows nothing beyond its image, so it is written the way imageRule writes an image.
    if (!imgLabel.empty() && label == imgLabel) return "\n\n[image: " + escapeMarkdown(label) + "]\n\n";
    if (isVisualOnlyLinkText(label, a)) return " ";
    return " " + shown + " ";
  }

  std::string imageRule(const Node& img) {
    std::string marker;
    if (planMarkerForImage(img, opt_.Plans, marker)) return "\n\n" + marker + "\n\n";
    std::string label = imageLabel(img);
    if (!label.empty() && !isDecorativeImageLabel(label)) return "\n\n[image: " + escapeMarkdown(label) + "]\n\n";
    return " ";
  }

  std::string preRule(const Node& n) {
    std::string text = TextContent(n);
    size_t p;
    while ((p = text.find("\r\n")) != std::string::npos) text.replace(p, 2, "\n");
    text = stripEmailInvisibles(text);
    // Only line feeds are trimmed at the ends, so the indentation of the first line survives.
    size_t a = text.find_first_not_of('\n');
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of('\n');
    text = text.substr(a, b - a + 1);
    std::vector<std::string> lines;
    for (auto& l : splitLinesOwned(text))
      for (auto& h : hardWrapLine(l, std::max(opt_.Width - 4, 1))) lines.push_back(std::move(h));
    std::string fence = text.find("```") != std::string::npos ? "````" : "```";
    return "\n\n" + fence + "\n" + joinLines(lines) + "\n" + fence + "\n\n";
  }

  // Only a data table without inner tables is drawn as a grid. The others are treated as layout,
  // and their cells flow as ordinary text. The grid is drawn here and fenced, which keeps its
  // alignment from being changed later.
  std::string tableRule(const Node& t) {
    static const Selector inner = Selector::MustCompile("table");
    if (inner.AnyUnder(t) || !isDataTable(t)) return children(t);
    TableRows rows = emailTableRows(t);
    if (!rows.OK) return children(t);
    if (rows.Rows.empty()) return "";
    auto lines = renderTextTable(rows.Rows, std::max(opt_.Width - 6, 1), emailTableHasHeader(t, rows));
    std::string body = joinLines(lines);
    std::string fence = fenceFor(body);
    std::vector<std::string> out;
    // Only the first caption counts, and the search stops there even if it is blank. The empty
    // entry behind it separates it from the fence.
    for (const auto& c : t.Children)
      if (c->isElement("caption")) {
        std::string cap = normalizeInlineSpacing(TextContent(*c));
        if (!cap.empty()) {
          out.push_back("**" + escapeMarkdown(cap) + "**");
          out.emplace_back();
        }
        break;
      }
    out.push_back(fence);
    for (auto& l : lines) out.push_back(std::move(l));
    out.push_back(fence);
    return "\n\n" + joinLines(out) + "\n\n";
  }

  std::string listRule(const Node& n, bool ordered) {
    std::vector<std::string> items;
    int num = 1;
    if (ordered)
      if (const std::string* s = n.attr("start")) {
        // A start outside 1 to 999999, or one that atoi reads as 0, leaves the numbering at 1.
        int v = std::atoi(s->c_str());
        if (v > 0 && v < 1000000) num = v;
      }
    for (const auto& c : n.Children) {
      if (!c->isElement()) continue;
      // Elements other than li also become items, while text directly below the list is skipped.
      // The number advances only for items with content, so blank ones leave no gap.
      std::string content = squeeze(trimNewlines(c->isElement("li") ? children(*c) : node(*c)));
      if (isBlank(content)) continue;
      std::string marker = ordered ? std::to_string(num++) + ". " : "- ";
      // Further lines are indented by the width of the marker, four blanks for "10. ", so that
      // they stay part of the item.
      items.push_back(prefixLines(content, marker, std::string(marker.size(), ' ')));
    }
    if (items.empty()) return "";
    return "\n\n" + joinLines(items) + "\n\n";
  }
};

}  // namespace

std::string imageMarker(int index, const ImagePlan& plan) {
  // Emit wins over Blocked, and anything else yields L. A blocked image 12 gives "B12" between the
  // two private-use characters, none of which escapeMarkdown would alter.
  char kind = plan.Emit ? 'I' : plan.Blocked ? 'B' : 'L';
  return std::string("\xee\x80\x80") + kind + std::to_string(index) + "\xee\x80\x81";
}

bool planMarkerForImage(const Node& img, const ImagePlans* plans, std::string& marker) {
  if (!plans || plans->empty()) return false;
  const std::string* v = img.attr("data-larkpost-image");
  // Nine digits are the limit because 999999999 still fits an int, so atoi can't overflow.
  if (!v || v->empty() || v->size() > 9) return false;
  for (char c : *v)
    if (c < '0' || c > '9') return false;
  int idx = std::atoi(v->c_str());
  auto it = plans->find(idx);
  if (it == plans->end()) return false;
  const ImagePlan& p = it->second;
  // A plan with no flag set gives no marker, and the image falls back to its label.
  if (!p.Emit && !p.Blocked && !p.Loading) return false;
  marker = imageMarker(idx, p);
  return true;
}

bool anchorImageMarker(const Node& a, const ImagePlans* plans, std::string& marker) {
  // A link with text of its own keeps that text. Otherwise the first image that has a marker
  // stands for the whole link.
  if (!plans || plans->empty() || !isBlank(TextContent(a))) return false;
  static const Selector img = Selector::MustCompile("img");
  for (Node* i : img.SelectAll(const_cast<Node&>(a)))
    if (planMarkerForImage(*i, plans, marker)) return true;
  return false;
}

std::string firstUsefulImageLabel(const Node& n) {
  static const Selector img = Selector::MustCompile("img");
  for (Node* i : img.SelectAll(const_cast<Node&>(n))) {
    std::string label = imageLabel(*i);
    if (!label.empty() && !isDecorativeImageLabel(label)) return label;
  }
  return "";
}

bool looksLikeButtonLink(const Node& a) {
  std::string cls = ToLowerASCII(a.attrOr("class"));
  if (cls.find("button") != std::string::npos || cls.find("btn") != std::string::npos ||
      cls.find("cta") != std::string::npos)
    return true;
  if (ToLowerASCII(a.attrOr("role")) == "button") return true;
  std::string st = ToLowerASCII(a.attrOr("style"));
  if (st.find("display:inline-block") != std::string::npos || st.find("display: inline-block") != std::string::npos)
    return true;
  // Neither property alone is enough: a background without padding may be mere highlighting.
  return st.find("background") != std::string::npos && st.find("padding") != std::string::npos;
}

bool isVisualOnlyLinkText(std::string_view text, const Node& a) {
  std::string t = TrimSpace(text);
  if (t.empty()) return false;
  int count = 0;
  // Counts graphemes, not bytes, so an arrow of three bytes or an emoji joined from several code
  // points counts as one.
  tui::ForEachGrapheme(t, [&](std::string_view, int) { ++count; });
  if (count != 1) return false;
  std::string st = ToLowerASCII(a.attrOr("style"));
  return st.find("display:inline-block") != std::string::npos || st.find("display: inline-block") != std::string::npos;
}

namespace {
// Runs of blanks inside text lines become one (neighbouring inline rules each
// bring their own), except inside fenced blocks and before a hard break; a
// line's leading blanks (list continuation) stay.
std::string collapseBlanks(const std::string& md) {
  std::string out;
  out.reserve(md.size());
  // The fence that is open, or empty outside a fenced block. Only a run of the same length closes
  // it, so three backticks inside a block of four count as content.
  std::string fence;
  bool first = true;
  forEachLine(md, [&](std::string_view line) {
    size_t lead = line.find_first_not_of(' ');
    std::string_view body = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
    if (body.starts_with("```")) {
      size_t n = body.find_first_not_of('`');
      std::string_view f = body.substr(0, n == std::string_view::npos ? body.size() : n);
      if (fence.empty()) fence = f;
      else if (f == fence) fence.clear();
      appendLine(out, line, first);
      return;
    }
    if (!fence.empty() || lead == std::string_view::npos) {
      appendLine(out, line, first);
      return;
    }
    // Noted before the trailing blanks are dropped, and put back as exactly two behind the loop.
    bool hard = line.ends_with("  ");
    appendLine(out, line.substr(0, lead), first);
    // body starts with a non-blank; blanks at its end go.
    size_t k = 0;
    // Copies word by word: "a   b  " gives "a", one blank and "b", and the loop ends at the
    // trailing run without writing it.
    while (k < body.size()) {
      size_t sp = body.find(' ', k);
      if (sp == std::string_view::npos) {
        out.append(body.substr(k));
        break;
      }
      out.append(body.substr(k, sp - k));
      size_t next = body.find_first_not_of(' ', sp);
      if (next == std::string_view::npos) break;
      out += ' ';
      k = next;
    }
    if (hard) out += "  ";
  });
  return out;
}
}  // namespace

std::string convertToMarkdown(const Node& n, const ConvertOptions& opt) {
  Converter c(opt);
  return trimNewlines(collapseBlanks(Converter::squeeze(c.children(n))));
}

}  // namespace lp::richmail
