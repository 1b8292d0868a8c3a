#include "ui/compose/grammar.h"

#include <algorithm>

#include "base/utf8.h"
#include "config/keychain.h"

namespace lp::ui {

namespace {

constexpr std::string_view kSignatureLine = "\u2042";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the signature marker line starts, or the end of the text.
size_t markerLineStart(std::string_view s) {
  for (size_t start = 0; start < s.size();) {
    size_t nl = s.find('\n', start);
    const size_t end = nl == std::string_view::npos ? s.size() : nl;
    if (TrimSpace(s.substr(start, end - start)) == kSignatureLine) return start;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return s.size();
}

}  // namespace

grammarSplit splitForGrammarCheck(std::string_view own, size_t limit) {
  const size_t marker = markerLineStart(own);
  std::string_view head = own.substr(0, marker);
  size_t cut = head.size();
  if (cut > limit) {
    const std::string_view window = head.substr(0, limit + 1);  // a break right at the limit still counts
    size_t at = window.rfind('\n');
    if (at == std::string_view::npos || at == 0) at = window.rfind(' ');
    if (at == std::string_view::npos || at == 0) at = TruncateBytes(head, limit).size();
    cut = at;
  }
  while (cut > 0 && blank(head[cut - 1])) --cut;
  grammarSplit out;
  out.checked = std::string(own.substr(0, cut));
  out.remainder = std::string(own.substr(cut));
  return out;
}

std::string grammarAcceptedBody(std::string_view corrected, const grammarSplit& split, std::string_view quote) {
  std::string_view fixed = corrected;
  if (TrimSpace(fixed).empty()) fixed = split.checked;
  if (!split.remainder.empty() && blank(split.remainder.front()))
    while (!fixed.empty() && blank(fixed.back())) fixed.remove_suffix(1);
  std::string out(fixed);
  out += split.remainder;
  out += quote;
  return out;
}

std::string grammarFailedStatus(const Error& err, const config::Config& cfg) {
  const std::string redacted = config::RedactSecrets(err.text(), cfg);
  std::string text;
  bool space = false;
  for (char c : redacted) {
    if (blank(c) || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !text.empty()) text += ' ';
    space = false;
    text += c;
  }
  if (RuneCount(text) > 120) {
    std::string cut;
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < 119; ++n) {
      const size_t len = std::max<size_t>(DecodeRune(std::string_view(text).substr(i)).second, 1);
      cut.append(text, i, len);
      i += len;
    }
    text = cut + "…";
  }
  return "grammar check failed: " + text;
}

}  // namespace lp::ui
