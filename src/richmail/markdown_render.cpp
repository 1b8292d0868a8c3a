/*
 * Renders Markdown for the terminal, either styled with the theme's colours or plain, at a given
 * width. renderMarkdown has cmark build a tree, and a Renderer walks it: blocks wrap the text that
 * the inline methods return, and containers give their children less width and then put a bar or
 * marker before the lines. Inline styles travel down as a small state passed by value and end in
 * cached RunStyle sequences. The parser allocates from an arena reached through a thread-local
 * pointer, so a MarkdownArenaScope must exist before the parser is created and outlive both tree
 * and parser.
 */
#include "richmail/markdown_render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "larkkit/color.h"
#include "richmail/arena.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

using larkkit::Flavor;

std::string messageImageColor(const larkkit::Theme& t) {
  std::string a = larkkit::AccentReadableOn(t.BorderFocus, t.Bg, 3, Flavor::kApp);
  // The accent is measured again instead of being taken as readable; below a contrast of 3 the
  // dimmed colour is used, adjusted to that contrast.
  if (larkkit::contrastRatio(a, t.Bg) >= 3) return a;
  return larkkit::readableText(t.Dimmed, t.Bg, 3);
}

std::string messageCodeBg(const larkkit::Theme& t) {
  std::string f = larkkit::focusLineBg(t, Flavor::kApp);
  // The focus line colour serves only if it stands out from the page. Otherwise the page colour
  // itself is shifted, lighter on a dark theme and darker on a light one: a luminance of 0.05
  // gives +0.08, one of 0.9 gives -0.08.
  if (!f.empty() && larkkit::contrastRatio(f, t.Bg) >= 1.2) return f;
  return larkkit::adjustLightness(t.Bg, larkkit::luminance(t.Bg) < 0.179 ? 0.08 : -0.08);
}

std::string messageCodeFg(const larkkit::Theme& t) {
  // Measured against the code background, which is what the text lies on, and not against the
  // page.
  return larkkit::readableText(t.Fg, messageCodeBg(t), 4.5);
}

MarkdownStyle larkpostMarkdownStyle(const larkkit::Theme& t) {
  MarkdownStyle s;
  s.Bg = t.Bg;
  s.Fg = t.Fg;
  s.Rule = t.Border;
  s.Accent = larkkit::AccentReadableOn(t.BorderFocus, t.Bg, 4.5, Flavor::kApp);
  s.Muted = larkkit::readableText(t.Dimmed, t.Bg, 3);
  s.CodeFg = messageCodeFg(t);
  s.CodeBg = messageCodeBg(t);
  // Copied from Accent, so this has to come after Accent is set.
  s.Link = s.Accent;
  return s;
}

// Writes the same colours as a JSON style sheet, assembled by hand. The el helper puts the comma
// between entries, so the final call must pass last, and a body must end without a comma, as JSON
// allows none before a closing brace. q only adds quotes, so the values must need no escaping.
std::string larkpostDarkStyle(const larkkit::Theme& t) {
  MarkdownStyle s = larkpostMarkdownStyle(t);
  std::string out = "{\n";
  auto q = [](const std::string& v) { return "\"" + v + "\""; };
  auto el = [&](const std::string& key, const std::string& body, bool last = false) {
    out += "\t\"" + key + "\": {\n" + body + "\t}" + (last ? "\n" : ",\n");
  };
  auto bgLine = "\t\t\"background_color\": " + q(s.Bg) + "\n";
  el("document", "\t\t\"style\": \"\",\n\t\t\"margin\": 0,\n" + bgLine);
  el("block_quote", "\t\t\"indent\": 1,\n\t\t\"indent_token\": \"│\",\n\t\t\"prefix\": \" \",\n\t\t\"color\": " +
                        q(s.Muted) + ",\n" + bgLine);
  el("paragraph", bgLine);
  el("list", "\t\t\"level_indent\": 2,\n" + bgLine);
  for (std::string k : {"heading", "h1", "h2", "h3", "h4", "h5", "h6"})
    el(k, "\t\t\"color\": " + q(s.Accent) + ",\n\t\t\"bold\": true,\n" + bgLine);
  el("text", "\t\t\"color\": " + q(s.Fg) + ",\n" + bgLine);
  el("bold", "\t\t\"bold\": true,\n" + bgLine);
  el("italic", "\t\t\"italic\": true,\n" + bgLine);
  el("strikethrough", "\t\t\"crossed_out\": true,\n" + bgLine);
  el("link", "\t\t\"color\": " + q(s.Accent) + ",\n\t\t\"underline\": true,\n" + bgLine);
  el("link_text", "\t\t\"color\": " + q(s.Accent) + ",\n\t\t\"underline\": true,\n" + bgLine);
  el("code", "\t\t\"color\": " + q(s.CodeFg) + ",\n\t\t\"background_color\": " + q(s.CodeBg) + "\n");
  el("code_block", "\t\t\"color\": " + q(s.Fg) + ",\n" + "\t\t\"background_color\": " + q(s.Bg) +
                       ",\n\t\t\"margin\": 0,\n\t\t\"chroma\": {\n\t\t\t\"text\": {\n\t\t\t\t\"color\": " + q(s.Fg) +
                       ",\n\t\t\t\t\"background_color\": " + q(s.Bg) +
                       "\n\t\t\t},\n\t\t\t\"background\": {\n\t\t\t\t\"background_color\": " + q(s.Bg) +
                       "\n\t\t\t}\n\t\t}\n");
  el("table", "\t\t\"style\": \"color:" + s.Muted + "\",\n" + bgLine);
  el("table_separator", "\t\t\"style\": \"color:" + s.Muted + "\",\n" + bgLine);
  el("hr", "\t\t\"color\": " + q(s.Rule) + ",\n" + bgLine);
  el("item", "\t\t\"block_prefix\": \"\",\n\t\t\"block_suffix\": \"\",\n" + bgLine);
  el("enumeration", "\t\t\"block_prefix\": \"\",\n\t\t\"block_suffix\": \"\",\n" + bgLine);
  el("task", "\t\t\"ticked\": \"[x]\",\n\t\t\"unticked\": \"[ ]\",\n" + bgLine);
  el("image", "\t\t\"color\": " + q(s.Muted) + ",\n" + bgLine);
  el("image_text", "\t\t\"color\": " + q(s.Muted) + ",\n" + bgLine, true);
  out += "}\n";
  return out;
}

bool safeOSC8URI(std::string_view t) {
  // The address is going to be embedded in a terminal escape sequence. A control character in it
  // could end that sequence early and spill the rest onto the screen, so one such character
  // rejects the whole address. The scheme is compared in lower case only.
  if (t.empty() || t.size() > 2048) return false;
  if (!t.starts_with("http://") && !t.starts_with("https://")) return false;
  std::string_view s = t;
  while (!s.empty()) {
    auto [cp, len] = DecodeRune(s);
    // Without this a decoder result of length 0 would keep the loop from advancing.
    if (len == 0) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return false;
    // A length of 1 marks a byte that could not be decoded; a properly encoded replacement
    // character is longer and passes.
    if (cp == kInvalidRune && len == 1) return false;
    s.remove_prefix(len);
  }
  return true;
}

namespace {

// Blocks and inlines share this depth, as a block passes its own on to its inlines. Beyond it,
// both stop nesting and show the literal text of what is left.
constexpr int kMaxNesting = 64;

class Renderer {
 public:
  // Width is raised to at least 1. The style is kept by reference and must outlive the renderer.
  Renderer(int width, bool plain, const MarkdownStyle& st) : width_(std::max(width, 1)), plain_(plain), st_(st) {}

  std::string document(cmark_node* doc) {
    std::string out;
    for (cmark_node* c = cmark_node_first_child(doc); c; c = cmark_node_next(c)) {
      std::string b = block(c, width_, 0);
      // Blocks that render to nothing are skipped before the separator is added, so they leave no
      // gap.
      if (b.empty()) continue;
      if (!out.empty()) out += "\n\n";
      out += b;
    }
    return out;
  }

 private:
  int width_;
  bool plain_;
  const MarkdownStyle& st_;

  tui::Style base() const {
    if (plain_) return tui::Style();
    return tui::Style().Foreground(tui::Color(st_.Fg)).Background(tui::Color(st_.Bg));
  }

  // Node types that come from extensions get their numbers at run time and can't be case labels,
  // so tables, strikethrough and task items are recognised by name.
  std::string typeName(cmark_node* n) const {
    const char* t = cmark_node_get_type_string(n);
    return t ? t : "";
  }

  // ---- inline content ----
  struct InlineState {
    bool Bold = false, Italic = false, Strike = false, Underline = false, Heading = false, Quote = false;
  };

  // The style of text runs in one inline state, built once per render.
  mutable std::array<std::optional<RunStyle>, 64> runStyles_;

  const RunStyle& runStyle(const InlineState& s) const {
    // One bit per flag, so bold and underlined is 1 + 8 = 9. Six flags fill exactly the 64 slots
    // of runStyles_; another flag would need twice as many.
    size_t key = (s.Bold ? 1 : 0) | (s.Italic ? 2 : 0) | (s.Strike ? 4 : 0) | (s.Underline ? 8 : 0) |
                 (s.Heading ? 16 : 0) | (s.Quote ? 32 : 0);
    auto& slot = runStyles_[key];
    if (slot) return *slot;
    tui::Style st = base();
    // The order settles which colour wins: a heading replaces the quote colour, and a link
    // replaces both.
    if (s.Quote) st = st.Foreground(tui::Color(st_.Muted));
    if (s.Heading) st = st.Foreground(tui::Color(st_.Accent)).Bold(true);
    if (s.Bold) st = st.Bold(true);
    if (s.Italic) st = st.Italic(true);
    if (s.Strike) st = st.Strikethrough(true);
    if (s.Underline) st = st.Underline(true).Foreground(tui::Color(st_.Link));
    slot.emplace(std::move(st));
    return *slot;
  }

  std::string styled(std::string_view text, const InlineState& s) const {
    if (text.empty()) return "";
    if (plain_) return std::string(text);
    std::string out;
    runStyle(s).append(out, text);
    return out;
  }

  std::string inlines(cmark_node* parent, InlineState s, int depth) {
    std::string out;
    for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) out += inlineNode(c, s, depth);
    return out;
  }

  // In plain mode the emphasis marks are written back as text; otherwise a flag is set in s for
  // the children. As s is a copy, the flag ends with this node and doesn't reach its siblings.
  std::string inlineNode(cmark_node* n, InlineState s, int depth) {
    if (depth > kMaxNesting) return styled(literalText(n), s);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
        return styled(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "", s);
      case CMARK_NODE_SOFTBREAK:
        // Line ends in the source mean nothing here: they become blanks, and wrapToWidth decides
        // later where lines break. Only a hard break yields a line feed.
        return styled(" ", s);
      case CMARK_NODE_LINEBREAK:
        return "\n";
      case CMARK_NODE_CODE: {
        std::string lit = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        if (plain_) return "`" + lit + "`";
        return tui::Style().Foreground(tui::Color(st_.CodeFg)).Background(tui::Color(st_.CodeBg)).Render(lit);
      }
      case CMARK_NODE_HTML_INLINE:
        return styled(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "", s);
      case CMARK_NODE_EMPH: {
        if (plain_) return "*" + inlines(n, s, depth + 1) + "*";
        s.Italic = true;
        return inlines(n, s, depth + 1);
      }
      case CMARK_NODE_STRONG: {
        if (plain_) return "**" + inlines(n, s, depth + 1) + "**";
        s.Bold = true;
        return inlines(n, s, depth + 1);
      }
      case CMARK_NODE_LINK: {
        std::string url = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        if (plain_) return inlines(n, s, depth + 1);
        s.Underline = true;
        std::string text = inlines(n, s, depth + 1);
        // A link whose address is refused keeps its underline and colour but can't be opened from
        // the terminal.
        if (!safeOSC8URI(url)) return text;
        return "\x1b]8;;" + url + "\x1b\\" + text + std::string(tui::kHyperlinkEnd);
      }
      case CMARK_NODE_IMAGE: {
        // The alternative text is stored as child nodes, so it has to be collected from below.
        std::string alt = literalText(n);
        if (plain_) return "Image: " + alt;
        return tui::Style().Foreground(tui::Color(st_.Muted)).Background(tui::Color(st_.Bg)).Render("Image: " + alt);
      }
      default:
        break;
    }
    if (typeName(n) == "strikethrough") {
      if (plain_) return "~~" + inlines(n, s, depth + 1) + "~~";
      s.Strike = true;
      return inlines(n, s, depth + 1);
    }
    // An unknown node adds nothing itself, but its children are still shown.
    return inlines(n, s, depth + 1);
  }

  // Gathers the literals of the node and its descendants in order. Soft breaks carry no literal,
  // so words on either side of one are joined directly.
  static std::string literalText(cmark_node* n) {
    std::string out;
    if (const char* l = cmark_node_get_literal(n)) out += l;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) out += literalText(c);
    return out;
  }

  std::string wrapToWidth(std::string text, int width) const {
    // Leading blanks of a wrapped paragraph line carry no meaning.
    if (wrapKeeps(text, width)) return text;
    return tui::Wrap(text, std::max(width, 1));
  }

  // ---- blocks ----
  std::string blocks(cmark_node* parent, int width, int depth, const char* sep = "\n\n") {
    std::vector<std::string> out;
    for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
      std::string b = block(c, width, depth + 1);
      // Empty blocks are left out, so the separator never appears twice in a row.
      if (!b.empty()) out.push_back(std::move(b));
    }
    return joinLines(out, sep);
  }

  std::string block(cmark_node* n, int width, int depth, bool quote = false) {
    if (depth > kMaxNesting) return wrapToWidth(styled(normalizeInlineSpacing(literalText(n)), {}), width);
    InlineState s;
    s.Quote = quote;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        return wrapToWidth(inlines(n, s, depth), width);
      case CMARK_NODE_HEADING: {
        int level = cmark_node_get_heading_level(n);
        // The signs are added before wrapping, so they count towards the width.
        if (plain_) return wrapToWidth(std::string(static_cast<size_t>(level), '#') + " " + inlines(n, s, depth), width);
        s.Heading = true;
        return wrapToWidth(inlines(n, s, depth), width);
      }
      case CMARK_NODE_THEMATIC_BREAK:
        if (plain_) return "--------";
        return tui::Style().Foreground(tui::Color(st_.Rule)).Background(tui::Color(st_.Bg)).Render("--------");
      case CMARK_NODE_BLOCK_QUOTE: {
        // The bar and its blank take two columns, so at width 30 the content gets 28, and a quote
        // within it 26. The content is wrapped before the bars go in, which lets every line carry
        // one, blank lines between paragraphs included.
        std::string inner = blocks(n, std::max(width - 2, 1), depth);
        std::string bar = plain_ ? "| " : tui::Style().Foreground(tui::Color(st_.Muted)).Background(tui::Color(st_.Bg)).Render("│ ");
        std::vector<std::string> out;
        for (auto& l : splitLinesOwned(inner)) out.push_back(bar + l);
        return joinLines(out);
      }
      case CMARK_NODE_LIST:
        return list(n, width, depth);
      case CMARK_NODE_CODE_BLOCK:
        return codeBlock(n, width);
      case CMARK_NODE_HTML_BLOCK: {
        std::string lit = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        while (!lit.empty() && lit.back() == '\n') lit.pop_back();
        // Raw HTML is shown as text, never interpreted.
        return wrapToWidth(styled(lit, s), width);
      }
      default:
        break;
    }
    if (typeName(n) == "table") return table(n, width, depth);
    return blocks(n, width, depth);
  }

  // Renders items with a hanging indent: the body is wrapped to what the marker leaves, the first
  // line gets the marker and later lines get blanks. With "10. " at width 40 the body has 36
  // columns and an indent of four. In a tight list both the items and the blocks inside them are
  // separated by a single line feed.
  std::string list(cmark_node* n, int width, int depth) {
    bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    bool tight = cmark_node_get_list_tight(n);
    int num = cmark_node_get_list_start(n);
    std::vector<std::string> items;
    for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
      std::string marker = ordered ? std::to_string(num++) + ". " : (plain_ ? "* " : "• ");
      // A task item shows its box in place of the bullet.
      if (typeName(item) == "tasklist") {
        std::string box = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "[x] " : "[ ] ";
        // A numbered task keeps its number, as in "2. [x] "; in a bullet list the box replaces the
        // bullet.
        marker = ordered ? marker + box : box;
      }
      // Measured in columns, not bytes: the bullet takes several bytes but a single column.
      int mw = cellWidth(marker);
      std::string body = blocks(item, std::max(width - mw, 1), depth, tight ? "\n" : "\n\n");
      std::string indent(static_cast<size_t>(mw), ' ');
      std::vector<std::string> lines;
      bool first = true;
      for (auto& l : splitLinesOwned(body)) {
        lines.push_back((first ? styled(marker, {}) : indent) + l);
        first = false;
      }
      items.push_back(joinLines(lines));
    }
    return joinLines(items, tight ? "\n" : "\n\n");
  }

  std::string codeBlock(cmark_node* n, int width) {
    std::string lit = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
    while (!lit.empty() && lit.back() == '\n') lit.pop_back();
    std::vector<std::string> out;
    for (auto& l : splitLinesOwned(lit)) {
      // Escape sequences inside the code are removed before the line is measured, so they neither
      // count as columns nor reach the terminal. Long lines are then cut hard, because wrapping at
      // words could change the blanks.
      std::string line = tui::Strip(l);
      for (auto& piece : hardWrapLine(line, width)) out.push_back(plain_ ? piece : codeBlockLine(piece, st_));
    }
    return joinLines(out);
  }

  std::string table(cmark_node* n, int width, int depth) {
    std::vector<std::vector<std::string>> rows;
    for (cmark_node* r = cmark_node_first_child(n); r; r = cmark_node_next(r)) {
      std::vector<std::string> row;
      for (cmark_node* c = cmark_node_first_child(r); c; c = cmark_node_next(c))
        row.push_back(normalizeInlineSpacing(tui::Strip(inlines(c, {}, depth + 1))));
      rows.push_back(std::move(row));
    }
    size_t cols = 0;
    for (auto& r : rows) cols = std::max(cols, r.size());
    if (cols == 0) return "";
    std::vector<int> w(cols, 1);
    for (auto& r : rows)
      for (size_t c = 0; c < r.size(); ++c) w[c] = std::max(w[c], cellWidth(r[c]));
    // A separator takes three columns, so three columns of cells add 6.
    int total = 3 * static_cast<int>(cols - 1);
    for (int x : w) total += x;
    // Takes one column at a time from the widest: cells of 10 and 30 make 43, and at width 30 the
    // second shrinks to 17. Once the widest is down to 3 it stops, so a table with many columns
    // may stay wider than asked.
    while (total > width) {  // shrink the widest column until the table fits
      auto it = std::max_element(w.begin(), w.end());
      if (*it <= 3) break;
      --*it;
      --total;
    }
    std::string sep = plain_ ? " | " : " │ ";
    std::string cross = plain_ ? "-+-" : "─┼─";
    std::string dash = plain_ ? "-" : "─";
    std::vector<std::string> out;
    for (size_t ri = 0; ri < rows.size(); ++ri) {
      std::string line;
      for (size_t c = 0; c < cols; ++c) {
        // Rows with fewer cells than the widest row are filled up with empty ones, so the
        // separators stay aligned.
        std::string cell = c < rows[ri].size() ? rows[ri][c] : "";
        if (cellWidth(cell) > w[c]) cell = tui::Truncate(cell, w[c], "…");
        if (c) line += sep;
        // A cut cell can end up narrower than its column when a wide character didn't fit, so the
        // padding is worked out from its width after the cut.
        line += cell + std::string(static_cast<size_t>(std::max(0, w[c] - cellWidth(cell))), ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(styledTable(line));
      // The first row is the header. The crossing in the rule is as wide as the separator, which
      // keeps both in line.
      if (ri == 0) {
        std::string rule;
        for (size_t c = 0; c < cols; ++c) {
          if (c) rule += cross;
          for (int i = 0; i < w[c]; ++i) rule += dash;
        }
        out.push_back(styledTable(rule));
      }
    }
    return joinLines(out);
  }

  std::string styledTable(const std::string& s) const {
    if (plain_) return s;
    return tui::Style().Foreground(tui::Color(st_.Muted)).Background(tui::Color(st_.Bg)).Render(s);
  }
};

std::once_flag gExtOnce;

// The Markdown parser's memory comes from the arena of the render running on
// this thread (its allocator callbacks take no context). Each block carries
// its size in front for realloc.
thread_local ChunkArena* tMarkdownArena = nullptr;
// As large as the strictest alignment, not just as a size_t, so that the address behind the header
// stays as aligned as the one the arena returned.
constexpr size_t kBlockHead = alignof(std::max_align_t);

void* arenaBlock(size_t n) {
  // Adding the header to a size near SIZE_MAX would wrap to a tiny block, so such a request is
  // handled like exhausted memory. The pointer must have been set by a MarkdownArenaScope on this
  // thread.
  char* p = n > SIZE_MAX - kBlockHead ? nullptr : static_cast<char*>(tMarkdownArena->take(n + kBlockHead));
  if (!p) {
    // As the parser's own allocator does when memory is out.
    std::fputs("richmail: out of memory in the Markdown parser\n", stderr);
    std::abort();
  }
  std::memcpy(p, &n, sizeof n);
  return p + kBlockHead;
}

void* arenaCalloc(size_t count, size_t size) {
  size_t n = count * size;
  // Dividing back reveals an overflowing product. SIZE_MAX then makes arenaBlock abort, so the
  // memset below never runs with a wrong size.
  if (size && n / size != count) n = SIZE_MAX;
  void* p = arenaBlock(n);
  std::memset(p, 0, n);
  return p;
}

void* arenaRealloc(void* old, size_t n) {
  if (!old) return arenaBlock(n);
  size_t had;
  std::memcpy(&had, static_cast<char*>(old) - kBlockHead, sizeof had);
  // A smaller request keeps the block and its recorded size, so the header holds the capacity and
  // later growth up to it costs nothing. A larger one copies the old content into a new block, and
  // the old one stays unused in the arena.
  if (n <= had) return old;
  void* p = arenaBlock(n);
  std::memcpy(p, old, had);
  return p;
}

// Blocks are not released one by one; their memory goes when the arena does.
void arenaFree(void*) {}

cmark_mem gArenaMem = {arenaCalloc, arenaRealloc, arenaFree};

// Makes an arena the Markdown parser's for one render.
class MarkdownArenaScope {
 public:
  MarkdownArenaScope() : previous_(tMarkdownArena) { tMarkdownArena = &arena_; }
  // Runs before arena_ is destroyed, so the thread's pointer never refers to a dead arena.
  // Restoring the previous value lets a render nested in another hand the outer one its arena
  // back.
  ~MarkdownArenaScope() { tMarkdownArena = previous_; }
  MarkdownArenaScope(const MarkdownArenaScope&) = delete;
  MarkdownArenaScope& operator=(const MarkdownArenaScope&) = delete;

 private:
  ChunkArena arena_;
  ChunkArena* previous_;
};

}  // namespace

RunStyle::RunStyle(tui::Style st) : Style(std::move(st)) {
  // Renders a single letter and splits the result around it to learn what the style writes before
  // and after text. This needs an opening sequence without an "x". It uses the member, as st has
  // been moved from.
  std::string probe = Style.Render("x");
  size_t at = probe.find('x');
  Open = probe.substr(0, at);
  Close = probe.substr(at + 1);
}

void RunStyle::append(std::string& out, std::string_view text) const {
  // Text with escapes, tabs or line ends is left to the full Render; only other text is taken to
  // come out as Open + text + Close.
  if (text.find_first_of("\x1b\t\r\n") != std::string_view::npos) {
    out += Style.Render(text);
    return;
  }
  out.reserve(out.size() + Open.size() + text.size() + Close.size());
  out += Open;
  out += text;
  out += Close;
}

std::string codeBlockLine(std::string_view line, const MarkdownStyle& st) {
  // One colour for the whole block: code is shown, not highlighted.
  return tui::Style().Foreground(tui::Color(st.Fg)).Background(tui::Color(st.Bg)).Render(line);
}

std::string renderMarkdown(std::string_view text, int width, bool plain, const larkkit::Theme& theme) {
  if (isBlank(text)) return "";
  // The lookup by name below finds only registered extensions, and registration is needed once per
  // process.
  std::call_once(gExtOnce, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // Declared first: the parser's tree and buffers live in it until the end.
  MarkdownArenaScope arena;
  cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &gArenaMem);
  if (!parser) return std::string(text);
  // A name that isn't found is skipped, and its syntax then stays ordinary text.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  std::string out;
  if (!doc) {
    cmark_parser_free(parser);
    return std::string(text);
  }
  // Declared before the renderer, which keeps a reference to it.
  MarkdownStyle st = larkpostMarkdownStyle(theme);
  Renderer r(width, plain, st);
  // The result is an ordinary string outside the arena, so it outlives the tree freed below.
  out = r.document(doc);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  std::string_view trimmed = TrimSpaceView(out);
  // trimmed is a view into out, so out can be returned directly only if nothing was cut; otherwise
  // the part is copied while out still exists.
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

}  // namespace lp::richmail
