/*
 * Lays out a plain-text message body as wrapped, coloured terminal lines. formatArticleBody cleans
 * the text and cuts it into paragraphs; formatParagraph then either keeps a paragraph's own line
 * breaks or splits it into runs of quotes, headings, lists and prose, each with its own layout.
 * Text is wrapped while still bare and coloured afterwards by styleWithLinks, so escape sequences
 * do not disturb the width sums. One Styles value carries the theme and colours down through these
 * calls.
 */
#include "richmail/plain_format.h"
#include "richmail/text_scan.h"
#include "richmail/text_patterns.h"

#include <algorithm>
#include <cmath>

#include "base/regex.h"
#include "base/utf8.h"
#include "larkkit/color.h"
#include "richmail/links.h"
#include "richmail/markdown_render.h"
#include "richmail/text.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {

std::string ltrimBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return std::string(s.substr(i));
}

std::string rtrimBlanks(std::string_view s) {
  // The carriage return goes too, so a line holding just blanks and "\r" becomes empty and
  // formatParagraph can trim it.
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(0, e));
}

bool isQuoteLine(std::string_view l) { return splitQuotePrefix(l).Depth > 0; }
bool isHeadingLine(std::string_view l) {
  std::string t;
  return splitATXHeading(l, t);
}
bool isListContinuation(std::string_view l) {
  if (isBlank(l)) return false;
  // One leading space is not enough: "  and more" continues the item above it, " and more" starts
  // prose.
  if (!(l.starts_with("  ") || l.starts_with("\t"))) return false;
  return !isListLine(l) && !isQuoteLine(l) && !isHeadingLine(l);
}
bool isProseLine(std::string_view l) { return !isBlank(l) && !isQuoteLine(l) && !isHeadingLine(l) && !isListLine(l); }

// Share of the non-space characters that are neither letters, digits nor common punctuation: "a ==
// b" has 2 symbols in 4, so 0.5. Characters beyond ASCII count as letters, which keeps other
// scripts from looking like code. A blank line gives 0.
double symbolFraction(std::string_view line) {
  int total = 0, sym = 0;
  std::string_view s = line;
  while (!s.empty()) {
    auto [cp, len] = DecodeRune(s);
    if (len == 0) break;
    s.remove_prefix(len);
    if (IsSpaceRune(cp)) continue;
    ++total;
    bool alnum = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp >= 0x80;
    bool punct = std::u32string_view(U".,'\"!?;:()-").find(cp) != std::u32string_view::npos;
    if (!alnum && !punct) ++sym;
  }
  return total ? static_cast<double>(sym) / total : 0;
}

bool digitHeavyLine(std::string_view l) {
  int total = 0, digits = 0;
  for (char c : l) {
    if (c == ' ' || c == '\t') continue;
    ++total;
    if (c >= '0' && c <= '9') ++digits;
  }
  // Counts bytes without blanks: "Room 12" has 2 digits in 6 and passes, "Call me at 5" has 1 in 9
  // and does not.
  return total > 0 && digits >= 0.15 * total;
}

bool digitHeavy(const std::vector<std::string>& lines) {
  int n = 0;
  bool any = false;
  for (auto& l : lines)
    if (digitHeavyLine(l)) {
      ++n;
      any = true;
    }
  // At least half of the lines must be digit-heavy; any stops an empty list from passing as 0 >=
  // 0.
  return any && 2 * n >= static_cast<int>(lines.size());
}

const Regex& alignedRe() { return textPatterns().InnerSpaces; }

// Recognises prose broken at a fixed column by its even line lengths. The last line is left out of
// the mean and the deviation because a paragraph may end anywhere; it just must not stick out.
// Widths 70, 72, 68 and 30 give a mean of 70 and a deviation of about 1.6, under the limit of 8.4,
// and 30 is below 71.6, so they pass. Aligned columns, many digits or many symbols still rule it
// out.
bool looksHardWrappedProse(const std::vector<std::string>& lines) {
  if (lines.size() < 3) return false;
  double sum = 0;
  size_t n = lines.size() - 1;
  for (size_t i = 0; i < n; ++i) sum += cellWidth(lines[i]);
  double mean = sum / n, var = 0;
  for (size_t i = 0; i < n; ++i) var += std::pow(cellWidth(lines[i]) - mean, 2);
  double dev = std::sqrt(var / n);
  if (mean < 30 || dev > 0.12 * mean || cellWidth(lines.back()) > mean + dev) return false;
  for (auto& l : lines)
    if (alignedRe().Match(l)) return false;
  if (digitHeavy(lines)) return false;
  double fr = 0;
  for (auto& l : lines) fr += symbolFraction(l);
  return fr / lines.size() < 0.12;
}

// Lines whose break a reflow must keep: a greeting ("Hi Alice,"), a
// sign-off and the lines after it ("Best,\nBroken"), label lines that
// follow one another ("When: Wednesday\nJoin: https://…").
const Regex& greetingRe() {
  // After the greeting word come at most 40 characters without a full stop or question mark, then
  // a comma, "!" or colon that ends the line. "Hi Alice," matches; "Hi, see attached." does not.
  static const Regex re = Regex::MustCompile(
      "(?i)^(hi|hello|hey|dear|hallo|hola|ciao|bonjour|greetings|good (morning|afternoon|evening)|"
      "liebe[rs]?|sehr geehrte[rs]?|estimad[oa]s?|querid[oa]s?)\\b[^.?]{0,40}[,!:]$");
  return re;
}
const Regex& signOffRe() {
  // The phrase must fill the line, apart from one closing mark: "Best," matches, "Best of luck"
  // does not.
  static const Regex re = Regex::MustCompile(
      "(?i)^(best|best wishes|best regards|kind regards|warm regards|regards|cheers|thanks|thank you|"
      "thanks again|many thanks|sincerely|yours|yours truly|yours sincerely|all the best|take care|love|"
      "viele grüße|liebe grüße|beste grüße|herzliche grüße|mit freundlichen grüßen|grüße|gruß|saludos|"
      "un saludo|atentamente|cordialement|merci|с уважением|с наилучшими пожеланиями|всего доброго|всего хорошего|"
      "спасибо|большое спасибо|пока|с уважением и наилучшими пожеланиями)[,.!]?$");
  return re;
}
const Regex& labelRe() {
  // One to three words, the first with a capital, then a colon, a space and some content. "Please
  // note the following: x" has four words and fails.
  static const Regex re = Regex::MustCompile("^\\p{Lu}[\\p{L}\\p{N}'-]*( [\\p{L}\\p{N}'-]+){0,2}: \\S");
  return re;
}

// Written with a capital: "thanks" inside a wrapped sentence is no sign-off.
bool capitalised(std::string_view t) { return !t.empty() && !(t.front() >= 'a' && t.front() <= 'z'); }
bool greetingLine(std::string_view l) {
  std::string t = TrimSpace(l);
  return capitalised(t) && cellWidth(t) <= 50 && greetingRe().Match(t);
}
bool signOffLine(std::string_view l) {
  std::string t = TrimSpace(l);
  // capitalised refuses just an ASCII lower-case first letter, so a Cyrillic sign-off in small
  // letters still passes.
  return capitalised(t) && signOffRe().Match(t);
}
bool labelLine(std::string_view l) { return labelRe().Match(TrimSpace(l)); }
bool sentenceEnd(std::string_view l) {
  std::string t = TrimSpace(l);
  return !t.empty() && std::string_view(".!?:").find(t.back()) != std::string_view::npos;
}

// The prose lines cut where a break is the writer's own: after a short
// line that ends a sentence well before the others end, around a greeting
// and a sign-off, after each line of the sign-off's block, and around
// label lines that come together. Every other break is a hard wrap to undo.
// A sign-off in any language by its shape: a short line of a few words that
// ends with a comma, followed only by one or two short lines that end no
// sentence (the name, perhaps a title), at the end of the run.
size_t shapeSignOff(const std::vector<std::string>& run) {
  auto shortLine = [](std::string_view l, int words) {
    std::string t = TrimSpace(l);
    if (t.empty() || cellWidth(t) > 32) return false;
    // Fewer than words spaces means at most that many words when single spaces part them.
    return std::count(t.begin(), t.end(), ' ') < words;
  };
  // Tries the line before the last, then the one before that. In a run ending "Med vänlig
  // hälsning," and "Anna", the first try finds the comma line with one short name after it and
  // returns its index.
  for (size_t tail = 1; tail <= 2 && tail < run.size(); ++tail) {
    size_t at = run.size() - 1 - tail;
    std::string t = TrimSpace(run[at]);
    if (!capitalised(t) || !shortLine(t, 4) || !(t.ends_with(",") || t.ends_with("，"))) continue;
    bool names = true;
    for (size_t i = at + 1; i < run.size(); ++i) names = names && shortLine(run[i], 5) && !sentenceEnd(run[i]);
    if (names) return at;
  }
  // An index past the end means no sign-off, and it equals no line's index in proseGroups.
  return run.size();
}

// Each group returned is later joined with spaces and wrapped as one piece, so a cut between two
// groups is a line break that survives the reflow.
std::vector<std::vector<std::string>> proseGroups(const std::vector<std::string>& run) {
  const size_t shaped = shapeSignOff(run);
  auto signOffAt = [&](size_t i) { return i == shaped || signOffLine(run[i]); };
  int longest = 0;
  for (const auto& l : run) longest = std::max(longest, cellWidth(l));
  // Label lines stand alone when they come two or more together.
  std::vector<bool> label(run.size());
  for (size_t i = 0; i < run.size(); ++i) label[i] = labelLine(run[i]);
  std::vector<bool> alone(run.size());
  // A single label line, such as a "Note: ..." inside wrapped prose, is not set apart; it needs a
  // label line directly before or after it.
  for (size_t i = 0; i < run.size(); ++i)
    alone[i] = greetingLine(run[i]) ||
               (label[i] && ((i > 0 && label[i - 1]) || (i + 1 < run.size() && label[i + 1])));
  std::vector<std::vector<std::string>> groups;
  bool signedOff = false;
  for (size_t i = 0; i < run.size(); ++i) {
    const std::string& l = run[i];
    // The first line opens the first group, which also keeps run[i - 1] from being read at index
    // 0.
    bool cut = groups.empty();
    if (!cut) {
      const std::string& prev = run[i - 1];
      // The last case keeps a break after a finished sentence on a clearly short line: with a
      // longest line of 70 cells, the line before must be under 42. Runs whose longest line is
      // below 40 cells skip this case, as short lines say little about where the writer wrapped.
      cut = signedOff || alone[i - 1] || alone[i] || signOffAt(i) ||
            (sentenceEnd(prev) && longest >= 40 && cellWidth(prev) * 10 < longest * 6);
    }
    if (cut) groups.emplace_back();
    groups.back().push_back(l);
    // Set after the cut test, so the sign-off opens its own group and each line after it gets one
    // as well.
    if (signOffAt(i)) signedOff = true;
  }
  return groups;
}

// Settings shared by the render functions for one call of formatArticleBody. Theme is a reference,
// so the theme must outlive this value.
struct Styles {
  bool Plain;
  const larkkit::Theme& Theme;
  std::string Heading, Quote;
};

std::string styled(std::string_view line, const Styles& st, const std::string& fg, bool bold) {
  return styleWithLinks(line, st.Plain, fg, bold, st.Theme);
}

std::string renderBlock(const std::vector<std::string>& lines, const Styles& st, const std::string& fg, bool bold) {
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(styled(l, st, fg, bold));
  return joinLines(out);
}

// Tabs become spaces before the cut, because hardWrapLine needs columns that no longer depend on
// where a tab starts. Long lines are cut rather than reflowed, which keeps the columns of a table
// or code in place.
std::string renderPreformatted(const std::vector<std::string>& lines, int width, const Styles& st) {
  std::vector<std::string> out;
  for (auto& l : lines)
    for (auto& h : hardWrapLine(expandTabs(l, 8), std::max(width, 1))) out.push_back(styled(h, st, "", false));
  return joinLines(out);
}

// Neighbouring lines of equal depth form one block that is laid out together; a change of depth
// starts a new block with its own bars and inner width.
std::string renderQuoteRun(const std::vector<std::string>& lines, int width, const Styles& st) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < lines.size()) {
    int depth = splitQuotePrefix(lines[i]).Depth;
    std::vector<std::string> texts;
    while (i < lines.size() && splitQuotePrefix(lines[i]).Depth == depth) texts.push_back(splitQuotePrefix(lines[i++]).Rest);
    std::string bar = st.Plain ? "| " : "│ ";
    // At most five bars, and in a narrow pane only as many as leave the
    // text four cells (all of a width under four): a deep quote shows fewer
    // levels there rather than run past the pane.
    int shown = std::min(depth, 5);
    // Each bar takes two cells. At width 20 and depth 3, all 3 bars fit and leave 14 cells; at
    // width 7 and depth 5, (7 - 4) / 2 gives 1 bar and 5 cells for text; at width 3 there are
    // none.
    if (width >= 1) shown = std::min(shown, (width - std::min(width, 4)) / 2);
    std::string prefix;
    for (int d = 0; d < shown; ++d) prefix += bar;
    int inner = std::max(width - cellWidth(prefix), width >= 1 ? 1 : 4);
    std::vector<std::string> body;
    // The texts have lost their leading blanks along with the markers, so indentation cannot count
    // here; aligned columns, short lines, digits and symbols still can.
    if (looksPreformatted(texts, inner)) {
      for (auto& t : texts)
        for (auto& h : hardWrapLine(expandTabs(t, 8), inner)) body.push_back(std::move(h));
    } else {
      body = splitLinesOwned(wrapWords(joinLines(texts, " "), inner));
    }
    std::string p = st.Plain ? prefix : tui::Style().Foreground(tui::Color(st.Quote)).Background(tui::Color(st.Theme.Bg)).Render(prefix);
    for (auto& b : body) out.push_back(p + styled(b, st, st.Quote, false));
  }
  return joinLines(out);
}

// "12. " before the first line of an item, as many spaces before the rest.
std::string wrapNumbered(const std::string& number, std::string_view text, int width) {
  std::string prefix = number + ". ";
  int pw = cellWidth(prefix);
  // With no room beside the number the text is left unwrapped; hardWrapWideLines at the end of
  // formatArticleBody cuts it when a width is set. Otherwise "12. " takes 4 cells, and at width 30
  // the text wraps at 26.
  if (pw >= width) return prefix + std::string(text);
  auto lines = splitLinesOwned(wrapWords(text, width - pw));
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = (i == 0 ? prefix : std::string(static_cast<size_t>(pw), ' ')) + lines[i];
  return joinLines(lines);
}

// Bulleted items get the bullet; numbered ones keep their numbers, which
// the text may refer to ("see step 3").
std::string renderListRun(const std::vector<std::string>& lines, int width, const Styles& st) {
  // An empty Number marks an item to be drawn with a bullet.
  struct Item {
    std::string Number, Text;
  };
  std::vector<Item> items;
  bool open = false;
  for (auto& l : lines) {
    // open guards items.back(), which needs an earlier item. The continuation joins that item's
    // text before wrapping, so the old line break disappears.
    if (open && isListContinuation(l)) {
      items.back().Text += " " + TrimSpace(l);
      continue;
    }
    Item it;
    if (!splitBulletMarker(l, it.Text)) {
      auto num = splitNumberedListItem(ltrimBlanks(l));
      if (num.OK) {
        it.Number = num.Number;
        it.Text = num.Text;
      } else {
        it.Text = TrimSpace(l);
      }
    }
    items.push_back(std::move(it));
    open = true;
  }
  std::vector<std::string> out;
  for (auto& it : items) {
    std::string laid = it.Number.empty() ? wrapBullet(it.Text, width, st.Plain) : wrapNumbered(it.Number, it.Text, width);
    out.push_back(renderBlock(splitLinesOwned(laid), st, "", false));
  }
  return joinLines(out);
}

std::string formatParagraph(std::string_view para, int width, const Styles& st) {
  std::vector<std::string> lines;
  for (auto& l : splitLinesOwned(para)) lines.push_back(rtrimBlanks(l));
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return "";
  // Decided for the whole paragraph before it is split into runs, since reflowing part of a table
  // or listing would break its alignment.
  if (looksPreformatted(lines, width)) return renderPreformatted(lines, width, st);
  std::vector<std::string> runs;
  size_t i = 0;
  // Each pass must use up at least one line or the loop would not end. The last branch relies on
  // isProseLine being true for exactly the lines that the blank, quote, heading and list tests
  // refuse, so a new kind of line has to be added in both places.
  while (i < lines.size()) {
    const std::string& l = lines[i];
    if (isBlank(l)) {
      ++i;
      continue;
    }
    std::vector<std::string> run;
    std::string heading;
    if (isQuoteLine(l)) {
      while (i < lines.size() && isQuoteLine(lines[i])) run.push_back(lines[i++]);
      runs.push_back(renderQuoteRun(run, width, st));
    } else if (splitATXHeading(l, heading)) {
      ++i;
      runs.push_back(renderBlock(splitLinesOwned(wrapWords(heading, width)), st, st.Heading, true));
    } else if (isListLine(l)) {
      run.push_back(lines[i++]);
      while (i < lines.size() && (isListLine(lines[i]) || isListContinuation(lines[i]))) run.push_back(lines[i++]);
      runs.push_back(renderListRun(run, width, st));
    } else {
      while (i < lines.size() && isProseLine(lines[i])) run.push_back(lines[i++]);
      std::vector<std::string> wrapped;
      for (const auto& g : proseGroups(run))
        for (auto& w : splitLinesOwned(wrapWords(joinLines(g, " "), width))) wrapped.push_back(std::move(w));
      runs.push_back(renderBlock(wrapped, st, "", false));
    }
  }
  return joinLines(runs);
}

}  // namespace

// Blanks and ">" may alternate: "> > hi" gives depth 2 and "hi". Without a ">" the depth is 0 and
// Rest stays empty rather than holding the line, so callers must check Depth first.
QuotePrefix splitQuotePrefix(std::string_view line) {
  QuotePrefix q;
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) {
    if (line[i] == '>') ++q.Depth;
    ++i;
  }
  if (q.Depth == 0) return q;
  q.Rest = ltrimBlanks(line.substr(i));
  return q;
}

bool splitATXHeading(std::string_view line, std::string& text) {
  std::string t = ltrimBlanks(line);
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  // One to six marks followed by a blank are needed, so "#tag" and seven marks are refused.
  if (n < 1 || n > 6 || n >= t.size() || (t[n] != ' ' && t[n] != '\t')) return false;
  // Closing marks go as well: "## Plan ##" gives "Plan". If nothing is left, as with "## ##", the
  // line is no heading.
  std::string rest = t.substr(n);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '#')) rest.pop_back();
  text = TrimSpace(rest);
  return !text.empty();
}

bool splitBulletMarker(std::string_view line, std::string& text) {
  std::string t = ltrimBlanks(line);
  size_t m = 0;
  // The bullet is three bytes long in UTF-8, and m counts bytes.
  if (t.starts_with("•")) m = 3;
  else if (!t.empty() && (t[0] == '*' || t[0] == '+' || t[0] == '-')) m = 1;
  // The blank after the marker keeps "-5" and "--" from being read as list items.
  if (m == 0 || m >= t.size() || (t[m] != ' ' && t[m] != '\t')) return false;
  text = TrimSpace(std::string_view(t).substr(m));
  return !text.empty();
}

bool isListLine(std::string_view line) {
  std::string t;
  return splitBulletMarker(line, t) || splitNumberedListItem(ltrimBlanks(line)).OK;
}

std::string expandTabs(std::string_view line, int tabWidth) {
  if (line.find('\t') == std::string_view::npos || tabWidth <= 0) return std::string(line);
  std::string out;
  int col = 0;
  // Goes by grapheme and its width in cells, so a tab after wide characters still lands on the
  // right stop.
  tui::ForEachGrapheme(line, [&](std::string_view g, int w) {
    if (g == "\t") {
      // Distance to the next stop: after "ab" with stops every 8 cells, 8 - 2 gives 6 spaces. At a
      // stop already, a full 8 are added.
      int n = tabWidth - col % tabWidth;
      out.append(static_cast<size_t>(n), ' ');
      col += n;
    } else {
      out.append(g);
      col += w;
    }
  });
  return out;
}

// Decides whether the line breaks carry meaning and must be kept. The tests run from strong signs
// to weak ones and the first that applies wins, so their order matters. Blank lines are ignored,
// and a single line is not enough to judge.
bool looksPreformatted(const std::vector<std::string>& all, int width) {
  std::vector<std::string> lines;
  for (auto& l : all)
    if (!isBlank(l)) lines.push_back(l);
  int n = static_cast<int>(lines.size());
  if (n <= 1) return false;
  int structured = 0;
  for (auto& l : lines)
    if (isQuoteLine(l) || isListLine(l)) ++structured;
  // When half or more of the lines are quotes or list items, their own layouts serve better than
  // keeping the text as it is.
  if (2 * structured >= n) return false;
  const Regex& indented = textPatterns().IndentedLine;
  const Regex& rule = textPatterns().RuleLine;
  const Regex& sig = textPatterns().SignatureSeparator;
  const Regex& reply = textPatterns().ReplySeparator;
  int ind = 0, aligned = 0, symbols = 0;
  bool marker = false;
  for (auto& l : lines) {
    // Indentation in cells, with a tab moving to the next multiple of 8: a space and a tab make 8,
    // not 9.
    int cols = 0;
    for (char c : l) {
      if (c == ' ') ++cols;
      else if (c == '\t') cols = (cols / 8 + 1) * 8;
      else break;
    }
    if (cols >= 1 && cols <= 16 && indented.Match(l)) ++ind;
    if (alignedRe().Match(l)) ++aligned;
    if (symbolFraction(l) >= 0.3) ++symbols;
    std::string t = rtrimBlanks(l);
    if (rule.Match(t) || sig.Match(t) || reply.Match(t)) marker = true;
  }
  // A single rule, signature or reply separator settles it, since joining that line to its
  // neighbours would destroy it.
  if (marker) return true;
  if (ind >= 2 && 2 * ind >= n) return true;
  if (aligned >= 2 && 2 * aligned >= n) return true;
  // Must come before the tests below. At width 80, three even prose lines of 36 cells are all
  // within the limit of 40 and would otherwise be kept as short lines instead of being reflowed.
  if (looksHardWrappedProse(lines)) return false;
  // Half the pane, held between 20 and 45: width 80 gives 40, width 30 gives 20 and width 120
  // gives 45.
  int limit = std::clamp(width / 2, 20, 45);
  bool allShort = true;
  for (auto& l : lines)
    if (cellWidth(TrimSpace(l)) > limit) allShort = false;
  if (n >= 3 && allShort) return true;
  if (digitHeavy(lines)) return true;
  return 2 * symbols >= n;
}

// Both bullets are two cells wide, which is why the text wraps at width - 2 and later lines are
// indented by two spaces. Below width 3 the text is returned unwrapped.
std::string wrapBullet(std::string_view text, int width, bool plain) {
  std::string bullet = plain ? "* " : "• ";
  if (width < 3) return bullet + std::string(text);
  auto lines = splitLinesOwned(wrapWords(text, width - 2));
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = (i == 0 ? bullet : "  ") + lines[i];
  return joinLines(lines);
}

// Expects a line already wrapped, since the result holds escape sequences. In plain mode the line
// comes back unchanged; otherwise the pieces between links take the base style, so the background
// runs on without gaps.
std::string styleWithLinks(std::string_view line, bool plain, const std::string& fg, bool bold,
                           const larkkit::Theme& theme) {
  tui::Style base = tui::Style().Background(tui::Color(theme.Bg));
  if (!fg.empty()) base = base.Foreground(tui::Color(fg));
  if (bold) base = base.Bold(true);
  if (plain) return std::string(line);
  if (line.empty()) return "";
  const Regex& web = textPatterns().PlainURL;
  const Regex& mail = textPatterns().PlainEmail;
  auto spans = web.FindAll(line);
  // Fixed before mail matches are appended, so each one is compared with the web links alone. A
  // mail address inside a URL is dropped and the URL stays one link.
  size_t nweb = spans.size();
  for (auto m : mail.FindAll(line)) {
    bool overlap = false;
    for (size_t i = 0; i < nweb; ++i)
      if (m.first < spans[i].second && spans[i].first < m.second) overlap = true;
    if (!overlap) spans.push_back(m);
  }
  // Mail matches were added after the web ones; the loop below needs the spans from left to right.
  std::stable_sort(spans.begin(), spans.end());
  if (spans.empty()) return base.Render(line);
  // Built from base, so a link in a heading stays bold and keeps the background.
  tui::Style link = base.Foreground(theme.LinkColor()).Underline(true);
  std::string out;
  size_t pos = 0;
  for (auto [b, e] : spans) {
    if (b < pos) continue;
    if (b > pos) out += base.Render(line.substr(pos, b - pos));
    std::string_view span = line.substr(b, e - b);
    std::string drawn = link.Render(span);
    std::string target = cleanDetectedURL(span);
    // A target that is empty or refused by safeOSC8URI still gets the link's look, but no
    // hyperlink sequence around it.
    if (!target.empty() && safeOSC8URI(target)) drawn = "\x1b]8;;" + target + "\x1b\\" + drawn + std::string(tui::kHyperlinkEnd);
    out += drawn;
    pos = e;
  }
  if (pos < line.size()) out += base.Render(line.substr(pos));
  return out;
}

std::string formatArticleBody(std::string_view text, int width, bool plain, const larkkit::Theme& theme) {
  std::string clean = stripRendererMarkers(stripEmailInvisibles(text));
  Styles st{plain, theme, larkkit::AccentReadableOn(theme.BorderFocus, theme.Bg, 4.5,
                                                              larkkit::Flavor::kApp),
            theme.QuoteColor().String()};
  std::vector<std::string> out;
  size_t i = 0;
  // The last paragraph sets j to the size, so i ends two past it and the loop stops. In "a", two
  // newlines, "b", i goes 0, 3, 6. Empty text, or text ending in two newlines, gives one empty
  // paragraph that isBlank skips.
  while (i <= clean.size()) {
    size_t j = clean.find("\n\n", i);
    if (j == std::string::npos) j = clean.size();
    std::string_view para = std::string_view(clean).substr(i, j - i);
    // Skips the two newlines of the separator; any further ones are trimmed from the next
    // paragraph, so a wide gap in the source becomes one blank line in the result.
    i = j + 2;
    while (!para.empty() && para.front() == '\n') para.remove_prefix(1);
    while (!para.empty() && para.back() == '\n') para.remove_suffix(1);
    if (isBlank(para)) continue;
    std::string f = formatParagraph(para, width, st);
    if (!f.empty()) out.push_back(std::move(f));
  }
  std::string body = joinLines(out, "\n\n");
  // Catches lines that the layouts left too wide, such as list items in a very narrow pane.
  // Without a positive width there is no limit to cut to.
  return width >= 1 ? hardWrapWideLines(std::move(body), width) : body;
}

}  // namespace lp::richmail
