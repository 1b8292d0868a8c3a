#include "richmail/html_helpers.h"
#include "richmail/text_patterns.h"

#include "base/regex.h"
#include "richmail/text.h"

namespace lp::richmail {

inlineStyle parseInlineStyle(std::string_view style) {
  inlineStyle out;
  size_t i = 0;
  while (i <= style.size()) {
    size_t j = style.find(';', i);
    if (j == std::string_view::npos) j = style.size();
    std::string_view piece = style.substr(i, j - i);
    i = j + 1;
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lowerASCII(trimSpace(piece.substr(0, colon)));
    std::string value = lowerASCII(trimSpace(piece.substr(colon + 1)));
    if (value.ends_with("!important")) value = trimSpace(value.substr(0, value.size() - 10));
    if (name.empty()) continue;
    out[name] = value;
  }
  return out;
}

std::optional<double> cssDimension(std::string_view v) {
  const Regex& re = textPatterns().cssLength;
  std::string t = lowerASCII(trimSpace(v));
  auto m = re.FindSubmatch(t);
  if (!m || !(*m)[1]) return std::nullopt;
  return std::strtod((*m)[1]->c_str(), nullptr);
}

bool hiddenByInlineStyle(const inlineStyle& st) {
  auto get = [&](const char* k) -> std::string {
    auto it = st.find(k);
    return it == st.end() ? std::string() : it->second;
  };
  if (get("display") == "none") return true;
  std::string vis = get("visibility");
  if (vis == "hidden" || vis == "collapse") return true;
  if (get("mso-hide").find("all") != std::string::npos) return true;
  auto op = cssDimension(get("opacity"));
  return op && *op == 0;
}

std::optional<double> elementDimension(const Node& n, std::string_view name) {
  if (const std::string* s = n.attr("style")) {
    auto st = parseInlineStyle(*s);
    auto it = st.find(std::string(name));
    if (it != st.end())
      if (auto d = cssDimension(it->second)) return d;
  }
  if (const std::string* a = n.attr(name)) return cssDimension(*a);
  return std::nullopt;
}

bool isTrackingImage(const Node& img) {
  auto w = elementDimension(img, "width");
  auto h = elementDimension(img, "height");
  return w && h && *w <= 1 && *h <= 1;
}

bool isDecorativeImageLabel(std::string_view label) {
  const Regex& uuid = textPatterns().uuid;
  std::string t = lowerASCII(trimSpace(label));
  if (t.empty() || t == "image") return true;
  if (uuid.Match(label)) return true;
  if (t.starts_with("commentor")) return true;
  for (std::string_view w : {"avatar", "badge", "comment icon", "icon", "logo", "profile photo", "reaction", "share icon"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

std::string attrFirst(const Node& n, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (const std::string* v = n.attr(name)) {
      std::string c = normalizeInlineSpacing(*v);
      if (!c.empty()) return c;
    }
  }
  return "";
}

std::string imageLabel(const Node& img) { return attrFirst(img, {"alt", "title", "aria-label"}); }

Node* nearestTable(Node* n) {
  for (; n; n = n->parent)
    if (n->isElement("table")) return n;
  return nullptr;
}

const Node* nearestTable(const Node* n) { return nearestTable(const_cast<Node*>(n)); }

bool hasAncestor(const Node& n, std::string_view tag) {
  for (const Node* p = n.parent; p; p = p->parent)
    if (p->isElement(tag)) return true;
  return false;
}

}  // namespace lp::richmail
