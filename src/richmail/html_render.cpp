#include "richmail/html_render.h"
#include "richmail/text_patterns.h"

#include <deque>
#include <optional>

#include "base/regex.h"
#include "base/strings.h"
#include "richmail/markdown_render.h"
#include "richmail/normalize.h"
#include "richmail/tables.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {

// The rendered text as the test below reads it: no escapes, one blank
// between words, lower case.
std::string meaningText(std::string_view rendered) {
  return ToLowerASCII(normalizeInlineSpacing(tui::Strip(rendered)));
}

constexpr std::string_view kBarePhrases[] = {"unsubscribe", "open in browser", "view in browser",
                                             "manage preferences", "view this email in your browser"};
constexpr size_t kLongestBarePhrase = 31;

// The whole text, brackets aside, is one of the bare footer phrases.
bool isBarePhrase(std::string_view t) {
  std::string nb;
  nb.reserve(t.size());
  for (char c : t)
    if (c != '[' && c != ']') nb += c;
  std::string_view v = TrimSpaceView(nb);
  for (std::string_view b : kBarePhrases)
    if (v == b) return true;
  return false;
}

// Characters that can be part of a bare phrase (not blanks, not brackets).
size_t phraseLetters(std::string_view t) {
  size_t n = 0;
  for (char c : t)
    if (c != '[' && c != ']' && c != ' ') ++n;
  return n;
}

// Some word is not noise; words are separated by blanks, "•" and []:|*-_.
bool hasContentWord(std::string_view t) {
  static constexpr std::string_view kNoise[] = {"open", "view", "icon", "logo", "image", "pixel",
                                                "spacer", "browser", "tracking"};
  static constexpr std::string_view kBullet = "•";
  auto separator = [](char c) {
    return c == ' ' || c == '[' || c == ']' || c == ':' || c == '|' || c == '*' || c == '-' || c == '_';
  };
  size_t i = 0, word = 0;
  auto endWord = [&](size_t end) {
    if (end > word) {
      std::string_view w = t.substr(word, end - word);
      if (std::find(std::begin(kNoise), std::end(kNoise), w) == std::end(kNoise)) return true;
    }
    return false;
  };
  while (i < t.size()) {
    if (t.compare(i, kBullet.size(), kBullet) == 0) {
      if (endWord(i)) return true;
      i += kBullet.size();
      word = i;
      continue;
    }
    if (separator(t[i])) {
      if (endWord(i)) return true;
      word = i + 1;
    }
    ++i;
  }
  return endWord(t.size());
}

}  // namespace

bool hasMeaningfulRenderedHTML(std::string_view rendered) {
  // A long text is decided by its first lines when they already hold a word
  // that is not noise and more letters than any bare phrase has: the rest of
  // the text can change neither answer.
  constexpr size_t kHead = 4096;
  if (rendered.size() > kHead) {
    size_t nl = rendered.find('\n', kHead);
    if (nl != std::string_view::npos) {
      std::string head = meaningText(rendered.substr(0, nl));
      if (phraseLetters(head) > kLongestBarePhrase && hasContentWord(head)) return true;
    }
  }
  std::string t = meaningText(rendered);
  if (t.empty() || isBarePhrase(t)) return false;
  return hasContentWord(t);
}

namespace {

RunStyle imageLabelStyle(const larkkit::Theme& theme) {
  return RunStyle(
      tui::Style().Background(tui::Color(theme.Bg)).Foreground(tui::Color(messageImageColor(theme))).Italic(true));
}

// One line with its image labels in the label style, each followed by the
// sequences in force before it.
void appendStyledLabels(std::string& out, std::string_view line, const RunStyle& st) {
  if (line.find("[image: ") == std::string_view::npos) {
    out.append(line);
    return;
  }
  const Regex& label = textPatterns().ImagePlaceholder;
  size_t pos = 0;
  for (auto [b, e] : label.FindAll(line)) {
    out.append(line.substr(pos, b - pos));
    st.append(out, line.substr(b, e - b));
    out += tui::ActiveSGR(line.substr(0, b));
    pos = e;
  }
  out.append(line.substr(pos));
}

}  // namespace

std::string styleImagePlaceholders(std::string_view text, bool plain, const larkkit::Theme& theme) {
  if (plain || text.find("[image: ") == std::string_view::npos) return std::string(text);
  const RunStyle st = imageLabelStyle(theme);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool first = true;
  forEachLine(text, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    appendStyledLabels(out, line, st);
  });
  return out;
}

namespace {

// Group separators expanded, image labels styled and wide lines hard-wrapped
// in one pass over the rendered lines (the three steps one after another give
// the same text).
std::string finishRenderedLines(std::string_view rendered, int width, bool plain, const larkkit::Theme& theme) {
  std::deque<std::string> owned;
  auto lines = groupSeparatedLines(rendered, width, plain, theme, owned);
  std::string out;
  out.reserve(rendered.size() + rendered.size() / 8);
  std::string styled;
  // The group rule between items is one line shown many times, and one
  // that its size alone does not show to fit: it is measured once.
  std::string_view measured;
  bool measuredWide = false;
  std::optional<RunStyle> labelStyle;  // built at the first label
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    std::string_view line = lines[i];
    bool wide = false;
    if (!plain && line.find("[image: ") != std::string_view::npos) {
      if (!labelStyle) labelStyle = imageLabelStyle(theme);
      styled.clear();
      appendStyledLabels(styled, line, *labelStyle);
      line = styled;
      wide = width >= 1 && widerThan(line, width);
    } else if (width >= 1 && cellBound(line) > static_cast<size_t>(width)) {
      if (line.data() != measured.data() || line.size() != measured.size()) {
        measured = line;
        measuredWide = tui::Width(line) > width;
      }
      wide = measuredWide;
    }
    if (wide) out += tui::HardWrap(line, width);
    else out.append(line);
  }
  return out;
}

}  // namespace

std::string filterLinksFromMarkdown(std::string_view md) {
  const Regex& link = textPatterns().MarkdownLink;
  const Regex& bare = textPatterns().LinkURL;
  return bare.ReplaceAllLiteral(link.ReplaceAll(md, "$1"), "");
}

HtmlRenderResult renderHTMLBody(std::string_view html, int width, bool plain, bool filterLinks,
                                const larkkit::Theme& theme, ImageHooks* images, LinkList* links) {
  HtmlRenderResult res;
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  std::optional<HtmlLinkCollector> collect;
  if (links) collect.emplace(html, clean);
  const bool hasImg = containsFoldASCII(clean, "<img");
  std::string md;
  ImagePlans plans;
  ConvertOptions opt;
  opt.Width = width;
  if (doc) {
    if (collect) collect->parsed(*doc->Root);
    normalizeDocument(*doc);
    Node* body = doc->body();
    if (collect) collect->normalized(*doc->Root, body);
    Node& root = body ? *body : *doc->Root;
    if (images && hasImg) {
      plans = images->plan(root);
      opt.Plans = &plans;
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
  if (!plans.empty() && images) {
    out = expandGroupSeparators(out, width, plain, theme);
    out = images->expandMarkers(out, width);
    res.HadImages = true;
    out = styleImagePlaceholders(out, plain, theme);
    if (width >= 1) out = hardWrapWideLines(std::move(out), width);
  } else {
    out = finishRenderedLines(out, width, plain, theme);
  }
  if (res.HadImages || hasMeaningfulRenderedHTML(out)) res.Text = std::move(out);
  return res;
}

}  // namespace lp::richmail
