/*
 * Lays a summary out in stages. The text is cleaned and split at blank lines, then each
 * paragraph's lines are sorted into plain runs, which are wrapped together, and list items, which
 * are wrapped one by one. Cleaning has to come first, because an invisible character in front of
 * "- " would hide the marker from listMarker.
 */
#include "ui/panels/summary_format.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

// U+200D, the zero width joiner, is not in the list, so emoji sequences built with it pass through
// unbroken.
bool invisible(char32_t cp) {
  return cp == 0x200B || cp == 0x200C || cp == 0x2060 || cp == 0xFEFF || cp == 0x00AD || cp == 0x034F;
}

std::string dropInvisible(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = DecodeRune(s.substr(i));
    // A zero length would leave i where it is and the loop would not end.
    if (len == 0) break;
    if (!invisible(cp)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Several blank lines in a row make one break, because an empty cur is not pushed: "a\nb\n\n\nc"
// gives "a\nb" and "c".
std::vector<std::string> splitParagraphs(const std::string& text) {
  std::vector<std::string> paras;
  std::string cur;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (TrimSpace(line).empty()) {
      if (!cur.empty()) paras.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      cur.clear();
    } else {
      if (!cur.empty()) cur += '\n';
      cur += line;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!cur.empty()) paras.push_back(std::move(cur));
  return paras;
}

// Sentences end at ".", "!" or "?" followed by a blank.
std::vector<std::string> sentences(std::string_view p) {
  // The blank after the mark is required, so "3.5" stays whole. A mark at the very end is not
  // tested in the loop; the tail after it picks up that last sentence.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if ((p[i] == '.' || p[i] == '!' || p[i] == '?') && (p[i + 1] == ' ' || p[i + 1] == '\n')) {
      out.emplace_back(TrimSpace(p.substr(start, i + 1 - start)));
      start = i + 2;
    }
  }
  if (start < p.size() && !TrimSpace(p.substr(start)).empty()) out.emplace_back(TrimSpace(p.substr(start)));
  return out;
}

// The marker of a list line ("- ", "* ", "12. ", "3) ") and its length, or 0.
size_t listMarker(std::string_view line, bool& bullet) {
  bullet = false;
  if (line.starts_with("- ") || line.starts_with("* ")) {
    bullet = true;
    return 2;
  }
  // At most three digits count, so "2024. " is ordinary text. For "12. Buy" i stops at 2 and the
  // result is 4, the length of "12. ".
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ') return i + 2;
  return 0;
}

// Widths are cells, not bytes: "• " is four bytes but two cells. With the lead "12. " and width 20
// the text wraps at 16, and later lines start with four blanks.
std::string wrapHanging(std::string_view lead, std::string_view text, int width) {
  const int leadW = tui::StringWidth(lead);
  std::string wrapped = tui::Wrap(text, std::max(width - leadW, 1));
  std::string out;
  bool first = true;
  for (auto l : tui::SplitLines(wrapped)) {
    if (!first) out += '\n';
    out += first ? std::string(lead) : std::string(static_cast<size_t>(leadW), ' ');
    out += l;
    first = false;
  }
  return out;
}

}  // namespace

std::string formatSummaryBody(std::string_view text, int width, bool plainUI) {
  std::string clean = dropInvisible(outsideText(text, true));
  if (TrimSpace(clean).empty()) return "";
  width = std::max(width, 1);
  auto paras = splitParagraphs(clean);
  if (paras.size() == 1) {
    bool bullet;
    // Only a single unbroken line without a marker is cut up; text that has line breaks of its own
    // keeps its structure.
    if (paras[0].find('\n') == std::string::npos && listMarker(paras[0], bullet) == 0) {
      auto ss = sentences(paras[0]);
      if (ss.size() > 2) {
        paras.clear();
        // Five sentences become paragraphs of two, two and one.
        for (size_t i = 0; i < ss.size(); i += 2) paras.push_back(i + 1 < ss.size() ? ss[i] + " " + ss[i + 1] : ss[i]);
      }
    }
  }
  std::string out;
  for (size_t pi = 0; pi < paras.size(); ++pi) {
    if (pi > 0) out += "\n\n";
    std::string plainRun;
    std::string block;
    // Must run before each list item and once after the last line, or the plain text gathered so
    // far would land after the item or be lost.
    auto flush = [&] {
      if (plainRun.empty()) return;
      if (!block.empty()) block += '\n';
      block += tui::Wrap(plainRun, width);
      plainRun.clear();
    };
    for (auto line : tui::SplitLines(paras[pi])) {
      std::string l = TrimSpace(line);
      bool bullet;
      size_t m = listMarker(l, bullet);
      // A plain line after an item starts a new run at full width; it does not continue the item.
      if (m == 0) {
        if (!plainRun.empty()) plainRun += ' ';
        plainRun += l;
        continue;
      }
      flush();
      if (!block.empty()) block += '\n';
      std::string lead = bullet ? (plainUI ? "* " : "• ") : l.substr(0, m);
      block += wrapHanging(lead, TrimSpace(std::string_view(l).substr(m)), width);
    }
    flush();
    out += block;
  }
  return out;
}

}  // namespace lp::ui
