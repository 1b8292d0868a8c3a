/*
 * Builds, edits and writes out the node tree that the mail HTML code works on. ParseHTML runs
 * gumbo with its memory in a local arena, and convert copies gumbo's tree into Nodes that own
 * their strings, so the result outlives that arena. A node owns its children through unique_ptr
 * and points back at its parent with a raw pointer; append, insertFirst and Detach change both
 * ends together, which code editing Children directly must also do. InnerHTML and OuterHTML turn a
 * tree back into markup through serialize, while UnescapeEntities works on plain strings without a
 * tree.
 */
#include "richmail/dom.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "base/strings.h"
#include "base/utf8.h"
#include "richmail/arena.h"

namespace lp::richmail {

// Names are compared exactly, case included. The pointer refers into Attrs, so it must not be kept
// across a call that adds attributes or replaces the list.
const std::string* Node::attr(std::string_view name) const {
  for (const auto& [k, v] : Attrs)
    if (k == name) return &v;
  return nullptr;
}

std::string Node::attrOr(std::string_view name) const {
  const std::string* v = attr(name);
  return v ? *v : std::string();
}

// An existing attribute is overwritten in place, which keeps names unique and leaves its position
// in the output unchanged; a new name goes to the end.
void Node::setAttr(std::string_view name, std::string_view value) {
  for (auto& [k, v] : Attrs)
    if (k == name) {
      v = value;
      return;
    }
  Attrs.emplace_back(std::string(name), std::string(value));
}

Node* Node::append(std::unique_ptr<Node> child) {
  child->Parent = this;
  Children.push_back(std::move(child));
  // child is empty after the move, so the pointer is read back from Children.
  return Children.back().get();
}

Node* Node::insertFirst(std::unique_ptr<Node> child) {
  child->Parent = this;
  Children.insert(Children.begin(), std::move(child));
  return Children.front().get();
}

std::unique_ptr<Node> NewElement(std::string_view tag) {
  auto n = std::make_unique<Node>();
  n->Kind = NodeKind::kElement;
  n->Tag = tag;
  return n;
}

std::unique_ptr<Node> NewText(std::string_view text) {
  auto n = std::make_unique<Node>();
  n->Kind = NodeKind::kText;
  n->Text = text;
  return n;
}

// The caller becomes the owner: dropping the result destroys the node with its whole subtree. A
// node without a parent, such as the root, gives nullptr and stays as it is.
std::unique_ptr<Node> Detach(Node* n) {
  Node* p = n->Parent;
  if (!p) return nullptr;
  for (auto it = p->Children.begin(); it != p->Children.end(); ++it) {
    if (it->get() == n) {
      // Taken out before the erase, which would otherwise destroy the node together with its slot.
      auto owned = std::move(*it);
      p->Children.erase(it);
      owned->Parent = nullptr;
      return owned;
    }
  }
  return nullptr;
}

// Looks only for body directly under html directly under the root, where the parser puts it.
Node* Document::body() const {
  if (!Root) return nullptr;
  for (auto& c : Root->Children) {
    if (!c->isElement("html")) continue;
    for (auto& g : c->Children)
      if (g->isElement("body")) return g.get();
  }
  return nullptr;
}

namespace {

// gumbo's allocation callbacks over an arena that holds its whole output.
void* arenaAllocate(void* arena, size_t n) noexcept { return static_cast<ChunkArena*>(arena)->take(n); }
// Freeing does nothing, because the blocks go together with the arena; this is why ParseHTML makes
// no call to destroy gumbo's output.
void arenaRelease(void*, void*) noexcept {}

std::string tagName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  // A tag outside gumbo's enum is known only by its source text. The call cuts that to the bare
  // name, so an opening tag O:P with a class gives O:P, and the loop below makes it o:p.
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Copies gumbo's tree without recursion: a stack of (source, target parent).
void convert(const GumboNode* src, Node* dstRoot) {
  struct Item {
    const GumboNode* Node;
    // Qualified because the field above is itself called Node and hides the type inside Item.
    richmail::Node* Parent;
    int Depth;
  };
  std::vector<Item> stack;
  // Only the children are copied, so a doctype, which gumbo keeps in fields of the document node,
  // does not reach the tree.
  const GumboVector& top = src->v.document.children;
  // Pushed last to first, so that the first child is popped first and append sees the nodes in
  // document order.
  for (unsigned i = top.length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(top.data[i]), dstRoot, 1});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    const GumboNode* g = it.Node;
    switch (g->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        auto t = NewText(g->v.text.text ? g->v.text.text : "");
        it.Parent->append(std::move(t));
        break;
      }
      case GUMBO_NODE_COMMENT: {
        auto t = std::make_unique<Node>();
        t->Kind = NodeKind::kComment;
        t->Text = g->v.text.text ? g->v.text.text : "";
        it.Parent->append(std::move(t));
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        auto n = NewElement(tagName(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          std::string name = a->name ? a->name : "";
          // The first of several attributes with the same name wins, and nameless ones are
          // dropped.
          if (name.empty() || n->hasAttr(name)) continue;
          n->Attrs.emplace_back(std::move(name), a->value ? a->value : "");
        }
        // Too deep: the element's children go to the element at the limit.
        Node* target = it.Parent;
        // An element at depth 200 is still added and its children get 201. One at 201 is not: its
        // children are pushed with the depth-200 node as parent and depth 201 again, so elements
        // further down vanish too, while their text and comments land in that node.
        int depth = it.Depth;
        Node* added = nullptr;
        if (depth <= kMaxDepth) {
          added = target->append(std::move(n));
          ++depth;
        }
        Node* childParent = added ? added : target;
        if (added) added->Children.reserve(e.children.length);
        for (unsigned i = e.children.length; i-- > 0;)
          stack.push_back({static_cast<const GumboNode*>(e.children.data[i]), childParent, depth});
        break;
      }
      default:
        break;
    }
  }
}

bool isVoid(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (auto v : kVoid)
    if (v == tag) return true;
  return false;
}

bool isRawText(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
         tag == "noframes" || tag == "plaintext";
}

void escapeAttr(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\xa0': out += c; break;
      default: out += c;
    }
  }
}

void serialize(std::string& out, const Node& n, bool rawParent) {
  switch (n.Kind) {
    case NodeKind::kText:
      // Text is held decoded and has to be escaped again on output. Inside script, style and the
      // like a browser decodes no references, so escaping there would change the content.
      if (rawParent) out += n.Text;
      else out += EscapeHTMLText(n.Text);
      return;
    case NodeKind::kComment:
      out += "<!--";
      out += n.Text;
      out += "-->";
      return;
    case NodeKind::kDocument:
      for (const auto& c : n.Children) serialize(out, *c, false);
      return;
    case NodeKind::kElement:
      break;
  }
  out += '<';
  out += n.Tag;
  for (const auto& [k, v] : n.Attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    // The value stands between double quotes, so escapeAttr replaces the quote, which would end it
    // early, and the ampersand, which could start a reference.
    escapeAttr(out, v);
    out += '"';
  }
  out += '>';
  // A void element such as br ends with its start tag. One that has been given children is written
  // in full so that they are not lost.
  if (isVoid(n.Tag) && n.Children.empty()) return;
  bool raw = isRawText(n.Tag);
  for (const auto& c : n.Children) serialize(out, *c, raw);
  out += "</";
  out += n.Tag;
  out += '>';
}

// Pieces are joined with nothing between them, so two paragraphs "a" and "b" give "ab". Script and
// style content counts as text; comments do not.
void textOf(std::string& out, const Node& n) {
  if (n.Kind == NodeKind::kText) {
    out += n.Text;
    return;
  }
  if (n.Kind == NodeKind::kComment) return;
  for (const auto& c : n.Children) textOf(out, *c);
}

}  // namespace

Result<Document> ParseHTML(std::string_view html) {
  ChunkArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAllocate;
  options.deallocator = arenaRelease;
  options.userdata = &arena;
  // Nothing reads the parse errors: recording them (each with a copy of the
  // open elements) is work for nothing on the ill-formed HTML of mail.
  options.max_errors = 0;
  // The input must stay alive until convert is done, since the original_tag pieces read by tagName
  // point into it.
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!out || !out->document) return Fail("richmail: html parse failed");
  Document doc;
  doc.Root = std::make_unique<Node>();
  doc.Root->Kind = NodeKind::kDocument;
  convert(out->document, doc.Root.get());
  // The arena holds gumbo's whole output and goes with it.
  return doc;
}

std::string InnerHTML(const Node& n) {
  std::string out;
  // The tag of n is not written here, but it still decides whether its text children are raw.
  bool raw = n.isElement() && isRawText(n.Tag);
  for (const auto& c : n.Children) serialize(out, *c, raw);
  return out;
}

std::string OuterHTML(const Node& n) {
  std::string out;
  serialize(out, n, false);
  return out;
}

std::string TextContent(const Node& n) {
  std::string out;
  textOf(out, n);
  return out;
}

bool HasNonBlankText(const Node& n) {
  if (n.Kind == NodeKind::kText) {
    std::string_view s = n.Text;
    while (!s.empty()) {
      auto [cp, len] = DecodeRune(s);
      // A zero length would leave s unchanged and the loop without an end.
      if (len == 0) break;
      if (!IsSpaceRune(cp) && cp != 0xA0) return true;
      s.remove_prefix(len);
    }
    return false;
  }
  for (const auto& c : n.Children)
    if (HasNonBlankText(*c)) return true;
  return false;
}

std::vector<Node*> Elements(Node& root) {
  std::vector<Node*> out;
  // The cast is sound because root came in as non-const. The pointers survive changes to Children,
  // as nodes live on the heap, but destroying a node also invalidates the entries of its
  // descendants.
  ForEachElement(root, [&](const Node& n) { out.push_back(const_cast<Node*>(&n)); });
  return out;
}


std::string UnescapeEntities(std::string_view s) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
      {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"mdash", 0x2014},
      {"ndash", 0x2013}, {"hellip", 0x2026}, {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"rdquo", 0x201D},
      {"ldquo", 0x201C}, {"bull", 0x2022},   {"middot", 0xB7},  {"zwnj", 0x200C},  {"shy", 0xAD}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // The semicolon may be at most 12 bytes after the ampersand, which leaves 11 for the name;
    // otherwise the ampersand is ordinary text.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      unsigned long v = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The digits must be used up completely: 8217 gives U+2019, while 12a stops at the "a" and
      // leaves cp at 0. Zero and values above 0x10FFFF become U+FFFD.
      if (!digits.empty() && end && *end == 0) cp = v > 0x10FFFF || v == 0 ? 0xFFFD : static_cast<char32_t>(v);
    } else {
      for (auto& [k, v] : kNamed)
        if (k == name) cp = v;
    }
    // 0 can stand for "not recognised" because a numeric zero has already become U+FFFD. Only the
    // ampersand is written; the rest follows as plain characters.
    if (cp == 0) {
      out += '&';
      continue;
    }
    AppendRune(out, cp);
    // Continues after the semicolon, so decoded output is not read again: &amp;lt; gives &lt; and
    // stops there.
    i = semi;
  }
  return out;
}

}  // namespace lp::richmail
