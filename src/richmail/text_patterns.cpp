#include "richmail/text_patterns.h"

#include <cstdio>
#include <cstdlib>

namespace lp::richmail {

const Regex& uncompiledPattern() {
  static const Regex blank = Regex::MustCompile("^$");
  return blank;
}

void patternTableFailed(const Error& e) {
  std::fprintf(stderr, "larkpost: %s\n", e.text().c_str());
  std::exit(1);
}

Result<TextPatterns> compileTextPatterns() {
  const Regex& b = uncompiledPattern();
  TextPatterns t{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
  auto st = compilePatternRows<TextPatterns>(
      t, {
             {&TextPatterns::indentedLine, R"(^[ \t]+\S)"},
             {&TextPatterns::innerSpaces, R"(\S {2,}\S)"},
             {&TextPatterns::ruleLine, R"(^[ \t]*[-=_*~+#]{4,}[ \t]*$)"},
             {&TextPatterns::signatureSeparator, R"(^-- ?$)"},
             {&TextPatterns::replySeparator,
              R"((?i)^[ \t]*[-_=]{2,}[ \t]*(original message|forwarded message|begin forwarded|reply above this line))"},
             {&TextPatterns::cssURL, R"re((?i)url\(\s*(?:"[^"]*"|'[^']*'|[^)]*)\))re"},
             {&TextPatterns::cssImport, R"((?i)@import[^;{]*;?)"},
             {&TextPatterns::tableNumber,
              R"(^(?:[A-Z]{3}\s*)?[-+−(]?\s*[$€£¥₹₩]?\s*[0-9]+(?:[., '\x{00a0}][0-9]+)*\s*(?:%|[$€£¥₹₩]|[A-Z]{3})?\)?$)"},
             {&TextPatterns::plainURL, R"(https?://[^\s<>"']+)"},
             {&TextPatterns::plainEmail, R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"},
             {&TextPatterns::imagePlaceholder, R"(\[image: [^\]\n]+\])"},
             {&TextPatterns::sgr, R"(\x1b\[[0-9;]*m)"},
             {&TextPatterns::uuid, R"(^[a-fA-F0-9]{8}(-[a-fA-F0-9]{4}){3}-[a-fA-F0-9]{12}$)"},
             {&TextPatterns::cssLength,
              R"(^([0-9]+(?:\.[0-9]+)?)(?:px|pt|pc|in|cm|mm|q|em|rem|ex|ch|%|vw|vh|vmin|vmax)?$)"},
             {&TextPatterns::linkURL, R"(https?://[^\s<>"'\[]+)"},
             {&TextPatterns::markdownLink, R"(\[([^\]]*)\]\((https?://[^)\s]*)\))"},
             {&TextPatterns::linkDomain, R"((?i)\b(?:https?://)?((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})\b)"},
         });
  if (!st) return Fail(st.error());
  return t;
}

const TextPatterns& textPatterns() {
  static const TextPatterns table = patternTableOrExit(compileTextPatterns());
  return table;
}

}  // namespace lp::richmail
