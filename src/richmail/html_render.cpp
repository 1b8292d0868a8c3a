#include "richmail/html_render.h"
#include "richmail/text_patterns.h"

#include <optional>

#include "base/regex.h"
#include "richmail/markdown_render.h"
#include "richmail/normalize.h"
#include "richmail/tables.h"
#include "richmail/text.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

bool hasMeaningfulRenderedHTML(std::string_view rendered) {
  std::string t = lowerASCII(normalizeInlineSpacing(tui::Strip(rendered)));
  if (t.empty()) return false;
  std::string nb;
  for (char c : t)
    if (c != '[' && c != ']') nb += c;
  nb = trimSpace(nb);
  for (std::string_view b : {"unsubscribe", "open in browser", "view in browser", "manage preferences",
                             "view this email in your browser"})
    if (nb == b) return false;
  std::string sp;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t.compare(i, 3, "•") == 0) {
      sp += ' ';
      i += 2;
      continue;
    }
    char c = t[i];
    sp += (c == '[' || c == ']' || c == ':' || c == '|' || c == '*' || c == '-' || c == '_') ? ' ' : c;
  }
  static constexpr std::string_view kNoise[] = {"open", "view", "icon", "logo", "image", "pixel",
                                                "spacer", "browser", "tracking"};
  size_t i = 0;
  while (i < sp.size()) {
    while (i < sp.size() && sp[i] == ' ') ++i;
    size_t j = sp.find(' ', i);
    if (j == std::string::npos) j = sp.size();
    if (j > i) {
      std::string_view w = std::string_view(sp).substr(i, j - i);
      if (std::find(std::begin(kNoise), std::end(kNoise), w) == std::end(kNoise)) return true;
    }
    i = j;
  }
  return false;
}

std::string styleImagePlaceholders(std::string_view text, bool plain, const larkkit::Theme& theme) {
  if (plain || text.empty()) return std::string(text);
  const Regex& label = textPatterns().imagePlaceholder;
  auto st = tui::Style().Background(tui::Color(theme.Bg)).Foreground(tui::Color(messageImageColor(theme))).Italic(true);
  std::vector<std::string> out;
  for (auto& line : splitLines(text)) {
    auto matches = label.FindAll(line);
    if (matches.empty()) {
      out.push_back(line);
      continue;
    }
    std::string l;
    size_t pos = 0;
    for (auto [b, e] : matches) {
      l += line.substr(pos, b - pos);
      l += st.Render(line.substr(b, e - b));
      l += tui::ActiveSGR(line.substr(0, b));
      pos = e;
    }
    l += line.substr(pos);
    out.push_back(std::move(l));
  }
  return joinLines(out);
}

std::string filterLinksFromMarkdown(std::string_view md) {
  const Regex& link = textPatterns().markdownLink;
  const Regex& bare = textPatterns().linkURL;
  return bare.ReplaceAllLiteral(link.ReplaceAll(md, "$1"), "");
}

htmlRenderResult renderHTMLBody(std::string_view html, int width, bool plain, bool filterLinks,
                                const larkkit::Theme& theme, imageHooks* images, linkList* links) {
  htmlRenderResult res;
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  std::optional<htmlLinkCollector> collect;
  if (links) collect.emplace(html, clean);
  const bool hasImg = collect ? collect->lower().find("<img") != std::string::npos
                              : lowerASCII(clean).find("<img") != std::string::npos;
  std::string md;
  imagePlans plans;
  convertOptions opt;
  opt.width = width;
  if (doc) {
    if (collect) collect->parsed(*doc->root);
    normalizeDocument(*doc);
    Node* body = doc->body();
    if (collect) collect->normalized(*doc->root, body);
    Node& root = body ? *body : *doc->root;
    if (images && hasImg) {
      plans = images->plan(root);
      opt.plans = &plans;
    }
    md = convertToMarkdown(root, opt);
  } else {
    md = clean;
  }
  if (collect) *links = collect->finish();
  if (isBlank(md)) return res;
  md = stripEmailInvisibles(md);
  if (filterLinks) md = filterLinksFromMarkdown(md);
  std::string out = renderMarkdown(md, width, plain, theme);
  out = expandGroupSeparators(out, width, plain, theme);
  if (!plans.empty() && images) {
    out = images->expandMarkers(out, width);
    res.hadImages = true;
  }
  out = styleImagePlaceholders(out, plain, theme);
  if (width >= 1) {
    std::vector<std::string> lines;
    for (auto& l : splitLines(out)) {
      if (tui::Width(l) <= width) {
        lines.push_back(std::move(l));
        continue;
      }
      for (auto& h : splitLines(tui::HardWrap(l, width))) lines.push_back(std::move(h));
    }
    out = joinLines(lines);
  }
  if (res.hadImages || hasMeaningfulRenderedHTML(out)) res.text = std::move(out);
  return res;
}

}  // namespace lp::richmail
