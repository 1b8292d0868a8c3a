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

void zeroWalk(Node& n, bool zero) {
  for (auto& c : n.children) {
    if (c->kind == NodeKind::kText) {
      if (zero) c->text.clear();
      continue;
    }
    if (!c->isElement()) continue;
    bool z = zero;
    if (const std::string* s = c->attr("style")) {
      auto st = parseInlineStyle(*s);
      auto it = st.find("font-size");
      if (it != st.end() && !it->second.empty() && it->second != "inherit" && it->second != "unset") {
        auto d = cssDimension(it->second);
        z = d && *d == 0;
      }
    }
    zeroWalk(*c, z);
  }
}

bool textBlankNbsp(const Node& n) { return !HasNonBlankText(n); }

}  // namespace

void removeZeroFontText(Node& root) { zeroWalk(root, false); }

bool isEmailSpacerElement(const Node& n) {
  for (const auto& c : n.children)
    if (c->isElement() && !(c->isElement("img") && isTrackingImage(*c))) return false;
  if (!textBlankNbsp(n)) return false;
  auto w = elementDimension(n, "width");
  if (w && *w <= 1) return true;
  auto h = elementDimension(n, "height");
  if (h && *h <= 1) return true;
  if (const std::string* s = n.attr("style")) {
    auto st = parseInlineStyle(*s);
    auto it = st.find("line-height");
    if (it != st.end())
      if (auto lh = cssDimension(it->second); lh && *lh <= 1) return true;
  }
  return false;
}

void removeEmailSpacerElements(Node& root) {
  static const Selector sel = Selector::MustCompile("td,th,div,p,span");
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
    if (hasAncestor(*n, "blockquote") || bq.AnyUnder(*n)) continue;
    std::string key = lowerASCII(n->attrOr("class") + " " + n->attrOr("id"));
    for (auto m : kMarkers)
      if (key.find(m) != std::string::npos) {
        n->tag = "blockquote";
        break;
      }
  }
}

namespace {

// Elements mail does not show: active and head content, form fields, hidden
// elements and tracking pixels.
bool unshownElement(const Node& n) {
  static constexpr std::string_view kRemoved[] = {"script", "style", "link",     "input", "textarea",
                                                  "select", "head",  "noscript", "meta",  "template"};
  if (std::find(std::begin(kRemoved), std::end(kRemoved), n.tag) != std::end(kRemoved)) return true;
  if (n.hasAttr("hidden")) return true;
  if (const std::string* v = n.attr("aria-hidden"); v && lp::EqualFoldASCII(trimSpaceView(*v), "true")) return true;
  if (const std::string* st = n.attr("style"); st && hiddenByInlineStyle(parseInlineStyle(*st))) return true;
  return n.tag == "img" && isTrackingImage(n);
}

// One walk removes every unshown element with its subtree (removing them
// kind by kind gives the same tree: each test reads only the element).
void removeUnshown(Node& n) {
  auto& kids = n.children;
  size_t keep = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i]->isElement() && unshownElement(*kids[i])) {
      kids[i].reset();
      continue;
    }
    if (kids[i]->isElement()) removeUnshown(*kids[i]);
    if (keep != i) kids[keep] = std::move(kids[i]);
    ++keep;
  }
  kids.resize(keep);
}

}  // namespace

void normalizeDocument(Document& doc) {
  Node& root = *doc.root;
  removeUnshown(root);
  removeZeroFontText(root);
  removeEmailSpacerElements(root);
  normalizeEmailQuotes(root);
  markNewsletterGroups(root);
  normalizeEmailTables(root);
  insertGroupSentinels(root);
}

std::string normalizeHTMLForRendering(std::string_view html) {
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  if (!doc) return clean;
  normalizeDocument(*doc);
  if (Node* body = doc->body()) return InnerHTML(*body);
  return InnerHTML(*doc->root);
}

}  // namespace lp::richmail
