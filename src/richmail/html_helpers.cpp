/*
 * Reads inline styles, sizes and labels of single elements, to tell whether a style hides its
 * content, whether an image is a tracking pixel and whether its label is worth showing. Style text
 * is split by forEachDeclaration and normalised by declarationValue in both the map-based and the
 * map-free functions, which keeps their answers alike. Sizes go through cssDimension, which
 * ignores the unit, so they are compared as bare numbers. Nothing here changes the tree.
 */
#include "richmail/html_helpers.h"
#include "richmail/text_patterns.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/regex.h"
#include "base/strings.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"

namespace lp::richmail {

namespace {

// Calls fn(name, value) for every declaration of a style attribute, both
// trimmed but as written.
template <class Fn>
void forEachDeclaration(std::string_view style, Fn&& fn) {
  size_t i = 0;
  while (i <= style.size()) {
    size_t j = style.find(';', i);
    if (j == std::string_view::npos) j = style.size();
    std::string_view piece = style.substr(i, j - i);
    i = j + 1;
    // Split at the first colon, so a value may contain colons itself. Pieces without a colon or a
    // name are skipped.
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimSpaceView(piece.substr(0, colon));
    if (name.empty()) continue;
    // The value is passed on untrimmed; declarationValue trims it.
    fn(name, piece.substr(colon + 1));
  }
}

std::string declarationValue(std::string_view raw) {
  std::string value = ToLowerASCII(TrimSpaceView(raw));
  // Lower-casing comes first so that "!IMPORTANT" matches as well. The suffix has 10 characters,
  // and the second trim removes the blank before it: "None !important" gives "none".
  if (value.ends_with("!important")) value = TrimSpace(std::string_view(value).substr(0, value.size() - 10));
  return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hiddenByValues(std::string_view display, std::string_view visibility, std::string_view msoHide,
                    std::string_view opacity) {
  if (display == "none") return true;
  if (visibility == "hidden" || visibility == "collapse") return true;
  if (msoHide.find("all") != std::string_view::npos) return true;
  // An absent opacity arrives as an empty view, which does not parse and so hides nothing; "0",
  // "0.0" and "0%" all hide.
  auto op = cssDimension(opacity);
  return op && *op == 0;
}

}  // namespace

InlineStyle parseInlineStyle(std::string_view style) {
  InlineStyle out;
  forEachDeclaration(style, [&](std::string_view name, std::string_view value) {
    out[ToLowerASCII(name)] = declarationValue(value);
  });
  return out;
}

std::optional<std::string> inlineStyleValue(std::string_view style, std::string_view lowerName) {
  // Only a view is kept while scanning, so just the last match is normalised. It points into
  // style.
  std::optional<std::string_view> last;
  forEachDeclaration(style, [&](std::string_view name, std::string_view value) {
    if (EqualFoldASCII(name, lowerName)) last = value;
  });
  if (!last) return std::nullopt;
  return declarationValue(*last);
}

std::optional<double> cssDimension(std::string_view v) {
  // A number ("12", "1.5"), then nothing or one of the CSS units.
  static constexpr std::string_view kUnits[] = {"px", "pt", "pc", "in", "cm", "mm", "q",  "em",   "rem",
                                                "ex", "ch", "%",  "vw", "vh", "vmin", "vmax"};
  std::string_view t = TrimSpaceView(v);
  size_t end = 0;
  while (end < t.size() && isDigit(t[end])) ++end;
  // The first character must be a digit, so "auto", "-1" and ".5" give nullopt.
  if (end == 0) return std::nullopt;
  if (end < t.size() && t[end] == '.') {
    size_t frac = end + 1;
    while (frac < t.size() && isDigit(t[frac])) ++frac;
    // A point needs digits after it: "1." is refused, while "1.5px" moves end to 3 and leaves "px"
    // as the unit.
    if (frac == end + 1) return std::nullopt;
    end = frac;
  }
  std::string_view unit = t.substr(end);
  if (!unit.empty() &&
      std::none_of(std::begin(kUnits), std::end(kUnits), [&](std::string_view u) { return EqualFoldASCII(unit, u); }))
    return std::nullopt;
  double d = 0;
  if (std::from_chars(t.data(), t.data() + end, d).ec != std::errc())
    d = std::strtod(std::string(t.substr(0, end)).c_str(), nullptr);  // out of range: what strtod makes of it
  return d;
}

bool hiddenByInlineStyle(const InlineStyle& st) {
  auto get = [&](const char* k) -> std::string_view {
    auto it = st.find(k);
    // A missing property reads as empty, which hiddenByValues takes as not hiding.
    return it == st.end() ? std::string_view() : std::string_view(it->second);
  };
  return hiddenByValues(get("display"), get("visibility"), get("mso-hide"), get("opacity"));
}

bool hiddenByStyleAttr(std::string_view style) {
  std::string_view raw[4];
  bool seen[4] = {};
  // The order must match the parameters of hiddenByValues, since the values are passed on by
  // index.
  static constexpr std::string_view kNames[4] = {"display", "visibility", "mso-hide", "opacity"};
  forEachDeclaration(style, [&](std::string_view name, std::string_view value) {
    for (int k = 0; k < 4; ++k)
      if (EqualFoldASCII(name, kNames[k])) {
        // Overwritten by each later declaration, so the last one wins as it does in the map.
        raw[k] = value;
        seen[k] = true;
      }
  });
  std::string v[4];
  for (int k = 0; k < 4; ++k)
    if (seen[k]) v[k] = declarationValue(raw[k]);
  return hiddenByValues(v[0], v[1], v[2], v[3]);
}

std::optional<double> elementDimension(const Node& n, std::string_view name) {
  // A style value that does not parse falls through to the attribute: width:auto in the style with
  // a width attribute of "1" gives 1.
  if (const std::string* s = n.attr("style"))
    if (auto v = inlineStyleValue(*s, name))
      if (auto d = cssDimension(*v)) return d;
  if (const std::string* a = n.attr(name)) return cssDimension(*a);
  return std::nullopt;
}

bool isTrackingImage(const Node& img) {
  auto w = elementDimension(img, "width");
  auto h = elementDimension(img, "height");
  // Both sizes must be known; an image with only a width of 1 is not taken for a pixel.
  return w && h && *w <= 1 && *h <= 1;
}

bool isDecorativeImageLabel(std::string_view label) {
  const Regex& uuid = textPatterns().Uuid;
  std::string t = ToLowerASCII(TrimSpace(label));
  if (t.empty() || t == "image") return true;
  // The size test spares most labels the regex. It looks at the label as given, not at the trimmed
  // copy.
  if (label.size() == 36 && uuid.Match(label)) return true;  // the pattern takes exactly 36 characters
  if (t.starts_with("commentor")) return true;
  // Matched anywhere in the label, so "Company logo" counts as decorative.
  for (std::string_view w : {"avatar", "badge", "comment icon", "icon", "logo", "profile photo", "reaction", "share icon"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

std::string attrFirst(const Node& n, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (const std::string* v = n.attr(name)) {
      std::string c = normalizeInlineSpacing(*v);
      // A blank attribute does not end the search: a blank alt with the title "Chart" gives
      // "Chart".
      if (!c.empty()) return c;
    }
  }
  return "";
}

std::string imageLabel(const Node& img) { return attrFirst(img, {"alt", "title", "aria-label"}); }

Node* nearestTable(Node* n) {
  // Starts at n itself, unlike hasAncestor, which starts at the parent. A null n gives nullptr.
  for (; n; n = n->Parent)
    if (n->isElement("table")) return n;
  return nullptr;
}

// The cast only shares the walk, which modifies nothing; the result is const again.
const Node* nearestTable(const Node* n) { return nearestTable(const_cast<Node*>(n)); }

bool hasAncestor(const Node& n, std::string_view tag) {
  for (const Node* p = n.Parent; p; p = p->Parent)
    if (p->isElement(tag)) return true;
  return false;
}

}  // namespace lp::richmail
