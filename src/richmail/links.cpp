/*
 * Gathers the links of a message as cleaned targets with optional labels, without duplicates and
 * in the order first added. URLs found in text pass cleanDetectedURL, which unwraps redirects and
 * answers "" for what is to be dropped. For HTML, extractHTMLLinks drives an HtmlLinkCollector in
 * a fixed order: parsed notes tracking-pixel targets, normalized adds anchors and bare URLs once
 * normalizeDocument has run, and finish adds links marked with mso-hide and hands over the list.
 */
#include "richmail/links.h"
#include "richmail/text_patterns.h"

#include <set>

#include "base/regex.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "richmail/dom.h"
#include "richmail/html_helpers.h"
#include "richmail/normalize.h"
#include "richmail/reddit.h"
#include "richmail/selector.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"

namespace lp::richmail {

// The first usable label wins, but a target first seen without one can still gain it from a later
// call. Empty targets are ignored, so callers pass the "" of a refused URL straight in.
void LinkList::add(const std::string& target, const std::string& label) {
  if (target.empty()) return;
  if (seen_.insert(target).second) Links.push_back(target);
  if (!label.empty() && label != target && !Labels.contains(target)) Labels[target] = label;
}

bool hasControlChars(std::string_view s) {
  // Printable ASCII needs no decoding.
  while (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x20 && static_cast<unsigned char>(s.front()) < 0x7F)
    s.remove_prefix(1);
  while (!s.empty()) {
    auto [cp, len] = DecodeRune(s);
    if (len == 0) break;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
    s.remove_prefix(len);
  }
  return false;
}

// Returns false on a percent sign without two hex digits, leaving out partly filled. As out is
// cleared first, s must not view into it.
bool unescapeURL(std::string_view s, bool query, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int a = i + 1 < s.size() ? HexDigitValue(s[i + 1]) : -1, b = i + 2 < s.size() ? HexDigitValue(s[i + 2]) : -1;
      if (a < 0 || b < 0) return false;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (query && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return true;
}

namespace {

constexpr std::string_view kTrailing = ".,;:!?)]}\"'";

std::string stripTrailing(std::string s) {
  while (!s.empty() && kTrailing.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// The query of an http(s) URL, or "" (none when it does not look like one).
std::string_view queryOf(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  size_t h = rest.find('#');
  return h == std::string_view::npos ? rest : rest.substr(0, h);
}

// Decodes twice, since a redirect may carry its target encoded once more: "%252F" becomes "%2F",
// then "/". The second pass leaves "+" alone, so a plus sign that came from "%2B" survives. Text
// that does not decode is used as it is.
std::string cleanRedirectTarget(std::string_view value) {
  std::string v = TrimSpace(value);
  if (v.empty()) return "";
  std::string u;
  if (unescapeURL(v, true, u)) v = TrimSpace(u);
  if (unescapeURL(v, false, u)) v = TrimSpace(u);
  if (!v.starts_with("http://") && !v.starts_with("https://")) return "";
  return cleanRedditURL(stripTrailing(v));
}

const Regex& bareURL() { return textPatterns().LinkURL; }

}  // namespace

// The order of the names decides, not the order in the query: with both u and url present, url is
// tried first. A value that is not an http(s) URL is passed over and the search goes on. The
// target is written only when the result is true.
bool unwrapGenericRedirectURL(std::string_view url, std::string& target) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  std::string_view q = queryOf(url);
  if (q.empty()) return false;
  for (std::string_view name : {"url", "u", "target", "redirect", "redirect_url"}) {
    size_t i = 0;
    while (i <= q.size()) {
      size_t j = q.find('&', i);
      if (j == std::string_view::npos) j = q.size();
      std::string_view piece = q.substr(i, j - i);
      i = j + 1;
      size_t eq = piece.find('=');
      std::string k;
      if (!unescapeURL(piece.substr(0, eq), true, k) || k != name || eq == std::string_view::npos) continue;
      std::string t = cleanRedirectTarget(piece.substr(eq + 1));
      if (!t.empty()) {
        target = std::move(t);
        return true;
      }
    }
  }
  return false;
}

// Unwrapping comes before the tracking test, so a click link with a usable target yields that
// target instead of being dropped. Targets are checked for control characters again, because
// percent-decoding can produce new ones.
std::string cleanDetectedURL(std::string_view raw) {
  if (hasControlChars(raw)) return "";
  std::string s = stripTrailing(TrimSpace(raw));
  std::string target;
  if (unwrapRedditClickURL(s, target) || unwrapGenericRedirectURL(s, target))
    return hasControlChars(target) ? "" : target;
  if (isRedditTrackingURL(s)) return "";
  if (s.starts_with("http://") || s.starts_with("https://")) {
    std::string clean = cleanRedditURL(s);
    return hasControlChars(clean) ? "" : clean;
  }
  return "";
}

std::string cleanAnchorDestination(std::string_view href) {
  std::string h = TrimSpace(href);
  // "mailto:" has seven characters, so a length of eight demands something after it. Mail
  // addresses skip the URL clean-up, trailing punctuation included.
  if (h.size() >= 8 && EqualFoldASCII(std::string_view(h).substr(0, 7), "mailto:")) return hasControlChars(h) ? "" : h;
  return cleanDetectedURL(h);
}

std::vector<std::string> extractActionableLinks(std::string_view text, std::string_view base) {
  LinkList l;
  // Added first so that the base, when usable, heads the list.
  l.add(cleanDetectedURL(base));
  for (auto [b, e] : bareURL().FindAll(text)) l.add(cleanDetectedURL(text.substr(b, e - b)));
  return l.Links;
}

// Entities are decoded first, so a control character written as an entity is caught too. The
// ranges 202A to 202E and 2066 to 2069 are bidirectional controls, which could make a label
// display in another order than it is stored.
std::string cleanLinkLabel(std::string_view text) {
  std::string s = normalizeInlineSpacing(UnescapeEntities(text));
  std::string out;
  std::string_view v = s;
  while (!v.empty()) {
    auto [cp, len] = DecodeRune(v);
    if (len == 0) break;
    bool format = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                  (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
    if (!format) AppendRune(out, cp);
    v.remove_prefix(len);
  }
  return stripRendererMarkers(out);
}

namespace {

// Prefers the link's text, then the first image that has a label, then the anchor's own aria-label
// or title; the result may be empty.
std::string descriptiveLinkLabel(Node& a) {
  std::string l = cleanLinkLabel(TextContent(a));
  if (!l.empty()) return l;
  static const Selector img = Selector::MustCompile("img");
  std::vector<Node*> imgs = img.SelectAll(a);
  if (a.isElement("img")) imgs.insert(imgs.begin(), &a);
  for (Node* i : imgs) {
    std::string lab = cleanLinkLabel(imageLabel(*i));
    if (!lab.empty()) return "[image: " + lab + "]";
  }
  return cleanLinkLabel(attrFirst(a, {"aria-label", "title"}));
}

// True only when the link has no text or label and each image in it is unlabelled and either
// hidden or a tracking image. One ordinary image makes it a normal link.
bool isTrackingPixelAnchor(Node& a) {
  // Most links hold no picture: that answer is the cheapest to find.
  static const Selector img = Selector::MustCompile("img");
  auto imgs = img.SelectAll(a);
  if (imgs.empty()) return false;
  if (!cleanLinkLabel(TextContent(a)).empty() || !cleanLinkLabel(attrFirst(a, {"aria-label", "title"})).empty())
    return false;
  static const Selector rich = Selector::MustCompile("input,svg,picture,video,canvas");
  if (rich.AnyUnder(a)) return false;
  for (Node* i : imgs) {
    if (!cleanLinkLabel(imageLabel(*i)).empty()) return false;
    const std::string* style = i->attr("style");
    if (!(style && hiddenByStyleAttr(*style)) && !isTrackingImage(*i)) return false;
  }
  return true;
}

// Line breaks around the listed tags keep a URL at the end of one table cell from running into the
// text of the next. Inline tags such as span add nothing, so a URL split across them stays whole.
void visibleText(const Node& n, std::string& out) {
  static const std::set<std::string, std::less<>> kBreaks = {
      "a",     "p",     "br",     "hr",     "dl",      "dt",     "dd",      "ul",    "ol",      "li",
      "th",    "tr",    "td",     "h1",     "h2",      "h3",     "h4",      "h5",    "h6",      "nav",
      "pre",   "div",   "img",    "form",   "main",    "aside",  "tfoot",   "thead", "table",   "tbody",
      "figure", "footer", "header", "address", "article", "section", "fieldset", "blockquote", "figcaption"};
  for (const auto& c : n.Children) {
    if (c->Kind == NodeKind::kText) {
      out += c->Text;
    } else if (c->isElement()) {
      bool br = kBreaks.contains(c->Tag);
      if (br) out += '\n';
      visibleText(*c, out);
      if (br) out += '\n';
    }
  }
}

struct Visibility {
  bool Marked = false, Visible = true;
};

// Climbs from the anchor through its ancestors; hiding at one level hides the link.
Visibility fallbackLabelVisibility(const Node& el) {
  Visibility v;
  for (const Node* n = &el; n && n->isElement(); n = n->Parent) {
    if (n->hasAttr("hidden") || EqualFoldASCII(TrimSpace(n->attrOr("aria-hidden")), "true")) {
      v.Visible = false;
      return v;
    }
    auto st = parseInlineStyle(n->attrOr("style"));
    auto it = st.find("mso-hide");
    if (it != st.end()) {
      if (it->second.find("all") != std::string::npos) v.Marked = true;
      // Taken out before the next test, so that visibility is judged by the other properties
      // alone.
      st.erase(it);
    }
    if (hiddenByInlineStyle(st)) {
      v.Visible = false;
      return v;
    }
  }
  return v;
}

}  // namespace

HtmlLinkCollector::HtmlLinkCollector(std::string_view html, std::string_view clean, std::string_view base)
    : clean_(clean), hasImg_(containsFoldASCII(clean, "<img")) {
  out_.add(cleanDetectedURL(base));
  for (auto& post : extractRedditPostLinks(html)) out_.add(post);
}

static const Selector& anchorSelector() {
  static const Selector anchors = Selector::MustCompile("a[href]");
  return anchors;
}

// Cached by the raw href, because the passes ask for the same anchors again.
const std::string& HtmlLinkCollector::destination(const Node& a) {
  const std::string* href = a.attr("href");
  std::string_view h = href ? std::string_view(*href) : std::string_view();
  auto it = destinations_.find(h);
  if (it == destinations_.end()) it = destinations_.emplace(std::string(h), cleanAnchorDestination(h)).first;
  return it->second;
}

// Has to see the tree before normalizeDocument changes it, and before normalized reads pixel_.
void HtmlLinkCollector::parsed(Node& root) {
  if (!hasImg_) return;
  // A target counts as a pixel's only when no other link goes there: the
  // other links are looked at only once some pixel link was found.
  std::vector<Node*> anchors = anchorSelector().SelectAll(root);
  std::vector<bool> pixel(anchors.size());
  bool any = false;
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (!isTrackingPixelAnchor(*anchors[i]) || destination(*anchors[i]).empty()) continue;
    pixel[i] = any = true;
    pixel_.insert(destination(*anchors[i]));
  }
  if (!any) return;
  // If a pixel and a text link share a target, it is erased here and so stays in the list.
  for (size_t i = 0; i < anchors.size(); ++i)
    if (!pixel[i]) pixel_.erase(destination(*anchors[i]));
}

// Anchors go in before bare URLs, so links found both ways take the anchor's place in the order.
void HtmlLinkCollector::normalized(Node& root, Node* body) {
  for (Node* a : anchorSelector().SelectAll(root)) {
    const std::string& t = destination(*a);
    if (t.empty() || pixel_.contains(t)) continue;
    out_.add(t, descriptiveLinkLabel(*a));
  }
  std::string text;
  if (body) visibleText(*body, text);
  for (auto [b, e] : bareURL().FindAll(text)) out_.add(cleanDetectedURL(std::string_view(text).substr(b, e - b)));
}

// Moves the list out, so call it once and last. Parsing the clean text again gives a tree that
// normalizeDocument has not touched.
LinkList HtmlLinkCollector::finish() {
  if (!containsFoldASCII(clean_, "mso-hide") && !containsFoldASCII(clean_, "<input"))
    return std::move(out_);
  auto doc = ParseHTML(clean_);
  if (!doc) return std::move(out_);
  static const Selector drop = Selector::MustCompile("script,style,noscript,template,head,meta,link");
  std::vector<std::unique_ptr<Node>> gone;
  // Detached nodes are kept alive in gone, because the selected list may still point to nodes
  // inside them.
  for (Node* n : drop.SelectAll(*doc->Root)) gone.push_back(Detach(n));
  for (Node* a : anchorSelector().SelectAll(*doc->Root)) {
    const std::string& t = destination(*a);
    if (t.empty() || pixel_.contains(t)) continue;
    Visibility v = fallbackLabelVisibility(*a);
    if (!v.Visible) continue;
    if (v.Marked) out_.add(t, descriptiveLinkLabel(*a));
  }
  return std::move(out_);
}

// The collector gets the original text for Reddit post links and the stripped text for the rest.
// When parsing fails, the links added by its constructor are still returned.
LinkList extractHTMLLinks(std::string_view html, std::string_view base) {
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  HtmlLinkCollector links(html, clean, base);
  if (!doc) return links.finish();
  links.parsed(*doc->Root);
  normalizeDocument(*doc);
  links.normalized(*doc->Root, doc->body());
  return links.finish();
}

std::string linkHost(std::string_view target) {
  std::string t = TrimSpace(target);
  size_t s = t.find("://");
  if (s == std::string::npos) return "";
  std::string rest = t.substr(s + 3);
  size_t end = rest.find_first_of("/?#");
  std::string host = rest.substr(0, end);
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host = host.substr(0, colon);
  host = ToLowerASCII(host);
  if (host.starts_with("www.")) host = host.substr(4);
  return host;
}

// Compares each domain named in the label with the target's host and reports the first that does
// not fit. A subdomain fits in either direction: "example.org" and "shop.example.org" agree. The
// added dot keeps "myexample.org" from passing as "example.org". A label that names no domain is
// no mismatch.
bool linkLabelMismatch(std::string_view label, std::string_view target) {
  std::string host = linkHost(target);
  if (host.empty()) return false;
  const Regex& dom = textPatterns().LinkDomain;
  std::string_view rest = label;
  while (!rest.empty()) {
    auto m = dom.FindSubmatch(rest);
    if (!m || !(*m)[0] || !(*m)[1]) break;
    std::string word = ToLowerASCII(*(*m)[1]);
    if (word.starts_with("www.")) word = word.substr(4);
    bool ok = word == host || host.ends_with("." + word) || word.ends_with("." + host);
    if (!ok) return true;
    size_t at = rest.find(*(*m)[0]);
    rest.remove_prefix(at + (*m)[0]->size());
  }
  return false;
}

}  // namespace lp::richmail
