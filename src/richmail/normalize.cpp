#include "richmail/normalize.h"

#include "base/strings.h"
#include "richmail/html_helpers.h"
#include "richmail/selector.h"
#include "richmail/tables.h"
#include "richmail/text.h"

namespace lp::richmail {

namespace {

// Detached subtrees are kept until the pass ends: a later match may lie
// inside one removed before (detaching it from there is harmless).
void removeAll(Node& root, const Selector& sel, bool (*keep)(const Node&) = nullptr) {
  std::vector<std::unique_ptr<Node>> gone;
  for (Node* n : sel.SelectAll(root)) {
    if (keep && keep(*n)) continue;
    gone.push_back(Detach(n));
  }
}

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

void normalizeDocument(Document& doc) {
  Node& root = *doc.root;
  static const Selector removed =
      Selector::MustCompile("script,style,noscript,template,head,meta,link,input,textarea,select");
  static const Selector hidden = Selector::MustCompile("[hidden]");
  static const Selector ariaHidden = Selector::MustCompile("[aria-hidden]");
  static const Selector styled = Selector::MustCompile("[style]");
  static const Selector imgs = Selector::MustCompile("img");
  removeAll(root, removed);
  removeAll(root, hidden);
  removeAll(root, ariaHidden,
            [](const Node& n) { return !lp::EqualFoldASCII(trimSpace(n.attrOr("aria-hidden")), "true"); });
  removeAll(root, styled, [](const Node& n) { return !hiddenByInlineStyle(parseInlineStyle(n.attrOr("style"))); });
  removeAll(root, imgs, [](const Node& n) { return !isTrackingImage(n); });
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
