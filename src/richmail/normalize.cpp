/*
 * Strips mail HTML down to what a reader would see and reshapes it for conversion. A string is
 * parsed into a tree, which normalizeDocument changes in place through a fixed series of passes,
 * and the result is written back as HTML. The first pass drops unshown elements and empties
 * zero-size text in one walk; the later passes work on the smaller tree it leaves.
 */
#include "richmail/normalize.h"

#include <algorithm>

#include "base/strings.h"
#include "richmail/html_helpers.h"
#include "richmail/selector.h"
#include "richmail/tables.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"

namespace lp::richmail {

namespace {

// Whether an element's text is drawn at size zero: its own font-size when
// it sets one, else its parent's answer.
bool zeroFontSize(const std::string* style, bool inherited) {
  if (!style) return inherited;
  auto v = inlineStyleValue(*style, "font-size");
  // A child can undo its parent's zero: under a zero-size parent, 14px makes text visible again,
  // while a missing, empty, "inherit" or "unset" size keeps the parent's answer. A value
  // cssDimension cannot read counts as visible.
  if (!v || v->empty() || *v == "inherit" || *v == "unset") return inherited;
  auto d = cssDimension(*v);
  return d && *d == 0;
}

void zeroWalk(Node& n, bool zero) {
  for (auto& c : n.Children) {
    if (c->Kind == NodeKind::kText) {
      if (zero) c->Text.clear();
      continue;
    }
    if (c->isElement()) zeroWalk(*c, zeroFontSize(c->attr("style"), zero));
  }
}

bool textBlankNbsp(const Node& n) { return !HasNonBlankText(n); }

}  // namespace

void removeZeroFontText(Node& root) { zeroWalk(root, false); }

// A spacer has no element children except tracking images, no visible text, and at least one of
// width, height or line-height at 1 or less. A blank cell of height 10 stays unless its width or
// line-height meets that limit.
bool isEmailSpacerElement(const Node& n) {
  for (const auto& c : n.Children)
    if (c->isElement() && !(c->isElement("img") && isTrackingImage(*c))) return false;
  if (!textBlankNbsp(n)) return false;
  auto w = elementDimension(n, "width");
  if (w && *w <= 1) return true;
  auto h = elementDimension(n, "height");
  if (h && *h <= 1) return true;
  if (const std::string* s = n.attr("style"))
    if (auto lh = inlineStyleValue(*s, "line-height"))
      if (auto d = cssDimension(*lh); d && *d <= 1) return true;
  return false;
}

void removeEmailSpacerElements(Node& root) {
  static const Selector sel = Selector::MustCompile("td,th,div,p,span");
  // Keeps the detached nodes alive until the loop ends, since the list from SelectAll holds bare
  // pointers into the tree.
  std::vector<std::unique_ptr<Node>> gone;
  for (Node* n : sel.SelectAll(root))
    if (isEmailSpacerElement(*n)) gone.push_back(Detach(n));
}

void normalizeEmailQuotes(Node& root) {
  static const Selector sel = Selector::MustCompile("div,section");
  static const Selector bq = Selector::MustCompile("blockquote");
  static constexpr std::string_view kMarkers[] = {"gmail_quote",    "yahoo_quoted", "protonmail_quote",
                                                  "moz-cite-prefix", "divrplyfwdmsg", "appendonsend",
                                                  "replyforwardmessage"};
  for (Node* n : sel.SelectAll(root)) {
    // Keeps one reply from being quoted twice. When marked divs are nested, the first one renamed
    // blocks the other, whether it is the outer or the inner.
    if (hasAncestor(*n, "blockquote") || bq.AnyUnder(*n)) continue;
    std::string key = ToLowerASCII(n->attrOr("class") + " " + n->attrOr("id"));
    for (auto m : kMarkers)
      if (key.find(m) != std::string::npos) {
        n->Tag = "blockquote";
        break;
      }
  }
}

namespace {

// Elements mail does not show: active and head content, form fields, hidden
// elements and tracking pixels.
bool unshownElement(const Node& n, const std::string* style) {
  static constexpr std::string_view kRemoved[] = {"script", "style", "link",     "input", "textarea",
                                                  "select", "head",  "noscript", "meta",  "template"};
  if (std::find(std::begin(kRemoved), std::end(kRemoved), n.Tag) != std::end(kRemoved)) return true;
  // The attribute's presence is enough, whatever its value; aria-hidden below must read "true".
  if (n.hasAttr("hidden")) return true;
  if (const std::string* v = n.attr("aria-hidden"); v && lp::EqualFoldASCII(TrimSpaceView(*v), "true")) return true;
  if (style && hiddenByStyleAttr(*style)) return true;
  return n.Tag == "img" && isTrackingImage(n);
}

// One walk removes every unshown element with its subtree and empties the
// text drawn at font size zero (removing the elements kind by kind, then
// emptying the text, gives the same tree: each test reads only the element
// and its ancestors).
void removeUnshown(Node& n, bool zero) {
  auto& kids = n.Children;
  size_t keep = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    Node& c = *kids[i];
    if (c.isElement()) {
      const std::string* style = c.attr("style");
      if (unshownElement(c, style)) {
        kids[i].reset();
        continue;
      }
      removeUnshown(c, zeroFontSize(style, zero));
    } else if (zero && c.Kind == NodeKind::kText) {
      c.Text.clear();
    }
    // Closes the gaps left by removed children while keeping their order; the test avoids moving a
    // pointer onto itself.
    if (keep != i) kids[keep] = std::move(kids[i]);
    ++keep;
  }
  kids.resize(keep);
}

}  // namespace

void normalizeDocument(Document& doc) {
  Node& root = *doc.Root;
  // Must precede the spacer pass: text emptied here can leave an element blank, and so a spacer.
  removeUnshown(root, false);
  removeEmailSpacerElements(root);
  normalizeEmailQuotes(root);
  markNewsletterGroups(root);
  normalizeEmailTables(root);
  insertGroupSentinels(root);
}

std::string normalizeHTMLForRendering(std::string_view html) {
  // Runs on the input, before insertGroupSentinels, so what the later passes add is not stripped.
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  if (!doc) return clean;
  normalizeDocument(*doc);
  if (Node* body = doc->body()) return InnerHTML(*body);
  return InnerHTML(*doc->Root);
}

}  // namespace lp::richmail
