/*
 * Rewrites the HTML of a message for opening in a browser, taking out active elements and
 * filtering references to remote content. sanitizeEmailHTML parses the input, cleanTree walks the
 * tree once, dropping elements and rewriting attributes and style text, and the policy meta is
 * added before the tree is written out. stripRemoteAttrs and stripCSSRemote share two tests:
 * isInlineSource for data: and cid: values and remoteAllowed for remote ones. The allowRemote flag
 * is handed down through these calls, and the image counts gather in the SanitizedHTML passed by
 * reference.
 */
#include "richmail/export_html.h"
#include "richmail/text_patterns.h"

#include <algorithm>

#include "base/regex.h"
#include "base/strings.h"
#include "richmail/remote.h"
#include "richmail/text.h"

namespace lp::richmail {

namespace {

bool removedElement(std::string_view tag) {
  // Tags are compared exactly, which relies on the parser's lower-case names. cleanTree removes a
  // match with everything inside it.
  static constexpr std::string_view kGone[] = {"base",   "embed",  "frame",  "frameset", "audio",
                                               "link",   "track",  "object", "script",   "video",
                                               "iframe", "applet", "source"};
  return std::find(std::begin(kGone), std::end(kGone), tag) != std::end(kGone);
}

// A remote URL the browser may load: only when remote content is allowed and
// the address guard accepts it (a browser must not reach what the image
// fetch refuses).
bool remoteAllowed(std::string_view url, bool allowRemote) {
  return allowRemote && static_cast<bool>(ValidateRemoteURL(TrimSpace(url)));
}

// Every candidate URL of a srcset passes.
bool srcsetAllowed(std::string_view set, bool allowRemote) {
  if (!allowRemote) return false;
  size_t i = 0;
  while (i < set.size()) {
    size_t j = set.find(',', i);
    if (j == std::string_view::npos) j = set.size();
    // For "a.png 1x, b.png 2x" the candidates are "a.png 1x" and "b.png 2x", and the cut at the
    // first blank leaves the URL without its descriptor.
    std::string cand = TrimSpace(set.substr(i, j - i));
    std::string url = cand.substr(0, cand.find_first_of(" \t\r\n"));
    if (!url.empty() && !isInlineSource(url) && !remoteAllowed(url, true)) return false;
    i = j + 1;
  }
  return true;
}

void cleanTree(Node& parent, bool allowRemote, SanitizedHTML& res, Node*& head) {
  // i moves on only when the child stays; after an erase the next sibling already sits at i.
  for (size_t i = 0; i < parent.Children.size();) {
    Node& child = *parent.Children[i];
    if (child.isElement()) {
      if (removedElement(child.Tag) || (child.Tag == "meta" && isMetaRefresh(child))) {
        parent.Children.erase(parent.Children.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (child.Tag == "head") head = &child;
      if (child.Tag == "style")
        for (auto& t : child.Children)
          if (t->Kind == NodeKind::kText) t->Text = stripCSSRemote(t->Text, allowRemote);
      if (child.isElement("img")) {
        // What consent would not bring back: the same cleaning with remote content allowed.
        auto probe = NewElement("img");
        // Copied before the call below rewrites child's attributes. With remote content off, an
        // image at an acceptable address counts in Blocked only; one the guard refuses counts in
        // both.
        probe->Attrs = child.Attrs;
        res.Refused += stripRemoteAttrs(*probe, true);
      }
      res.Blocked += stripRemoteAttrs(child, allowRemote);
    }
    cleanTree(child, allowRemote, res, head);
    ++i;
  }
}

}  // namespace

bool isInlineSource(std::string_view value) {
  std::string v = ToLowerASCII(TrimSpace(value));
  return v.empty() || v.starts_with("data:") || v.starts_with("cid:");
}

bool isMetaRefresh(const Node& el) {
  for (const auto& [k, v] : el.Attrs)
    if (ToLowerASCII(k) == "http-equiv" && ToLowerASCII(TrimSpace(v)) == "refresh") return true;
  return false;
}

int stripRemoteAttrs(Node& el, bool allowRemote) {
  const bool img = el.isElement("img");
  bool lostSource = false;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [name, value] : el.Attrs) {
    const std::string n = ToLowerASCII(name);
    // Event handler attributes are recognised by their prefix alone, so onclick and onload go
    // whatever their value.
    if (n.starts_with("on")) continue;
    bool keep = true;
    if (n == "style") {
      value = stripCSSRemote(value, allowRemote);
    } else if (!isInlineSource(value)) {
      // Outside img a non-inline srcset is dropped even when remote content is allowed.
      if (n == "srcset" || n == "imagesrcset") keep = img && srcsetAllowed(value, allowRemote);
      else if (n == "src" || n == "lowsrc" || n == "dynsrc")
        keep = (img || el.isElement("input")) && remoteAllowed(value, allowRemote);
      else if (n == "background") keep = remoteAllowed(value, allowRemote);
      else if (n == "poster" || n == "data" || n == "longdesc" || n == "ping") keep = false;
      // A lost background does not make the image itself count as blocked.
      if (!keep && n != "background") lostSource = true;
    }
    if (keep) kept.emplace_back(std::move(name), std::move(value));
  }
  el.Attrs = std::move(kept);
  // Counts elements, not attributes: an img that loses both src and srcset gives 1.
  return img && lostSource ? 1 : 0;
}

std::string stripCSSRemote(std::string_view css, bool allowRemote) {
  const Regex& imports = textPatterns().CssImport;
  const Regex& urls = textPatterns().CssURL;
  // Imports go first, since the URL pass would otherwise only turn their url() into "none". The
  // offsets below refer to the shortened text, not to css.
  std::string text = imports.ReplaceAllLiteral(css, "");
  std::string out;
  size_t pos = 0;
  for (auto [b, e] : urls.FindAll(text)) {
    out.append(text, pos, b - pos);
    std::string_view match = std::string_view(text).substr(b, e - b);
    size_t open = match.find('(');
    // Relies on a match that contains "(" and ends in ")". For url('a.png') open is 3 and the size
    // 12, so 7 characters from index 4 are taken, quotes included; the next lines strip the
    // quotes.
    std::string arg = TrimSpace(match.substr(open + 1, match.size() - open - 2));
    size_t first = arg.find_first_not_of("\"'"), last = arg.find_last_not_of("\"'");
    arg = first == std::string::npos ? "" : arg.substr(first, last - first + 1);
    // Tested for empty separately because isInlineSource accepts an empty value; an empty url()
    // becomes "none".
    if (!arg.empty() && (isInlineSource(arg) || remoteAllowed(arg, allowRemote))) out.append(match);
    else out += "none";
    pos = e;
  }
  out.append(text, pos);
  return out;
}

Result<SanitizedHTML> sanitizeEmailHTML(std::string_view html, bool allowRemote) {
  auto doc = ParseHTML(html);
  if (!doc) return Fail(doc.error());
  SanitizedHTML res;
  Node* head = nullptr;
  cleanTree(*doc->Root, allowRemote, res, head);
  if (head) {
    auto meta = NewElement("meta");
    meta->Attrs.emplace_back("http-equiv", "Content-Security-Policy");
    meta->Attrs.emplace_back("content", std::string(allowRemote ? kExportPolicyRemote : kExportPolicyLocal));
    // Goes in first because a policy given in a meta element does not cover content that stands
    // before it.
    head->insertFirst(std::move(meta));
  }
  res.HTML = OuterHTML(*doc->Root);
  return res;
}

}  // namespace lp::richmail
