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
             {&TextPatterns::IndentedLine, R"(^[ \t]+\S)"},
             {&TextPatterns::InnerSpaces, R"(\S {2,}\S)"},
             {&TextPatterns::RuleLine, R"(^[ \t]*[-=_*~+#]{4,}[ \t]*$)"},
             {&TextPatterns::SignatureSeparator, R"(^-- ?$)"},
             {&TextPatterns::ReplySeparator,
              R"((?i)^[ \t]*[-_=]{2,}[ \t]*(original message|forwarded message|begin forwarded|reply above this line))"},
             {&TextPatterns::CssURL, R"re((?i)url\(\s*(?:"[^"]*"|'[^']*'|[^)]*)\))re"},
             {&TextPatterns::CssImport, R"((?i)@import[^;{]*;?)"},
             {&TextPatterns::TableNumber,
              R"(^(?:[A-Z]{3}\s*)?[-+−(]?\s*[$€£¥₹₩]?\s*[0-9]+(?:[., '\x{00a0}][0-9]+)*\s*(?:%|[$€£¥₹₩]|[A-Z]{3})?\)?$)"},
             {&TextPatterns::PlainURL, R"(https?://[^\s<>"']+)"},
             {&TextPatterns::PlainEmail, R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"},
             {&TextPatterns::ImagePlaceholder, R"(\[image: [^\]\n]+\])"},
             {&TextPatterns::Sgr, R"(\x1b\[[0-9;]*m)"},
             {&TextPatterns::Uuid, R"(^[a-fA-F0-9]{8}(-[a-fA-F0-9]{4}){3}-[a-fA-F0-9]{12}$)"},
             {&TextPatterns::CssLength,
              R"(^([0-9]+(?:\.[0-9]+)?)(?:px|pt|pc|in|cm|mm|q|em|rem|ex|ch|%|vw|vh|vmin|vmax)?$)"},
             {&TextPatterns::LinkURL, R"(https?://[^\s<>"'\[]+)"},
             {&TextPatterns::MarkdownLink, R"(\[([^\]]*)\]\((https?://[^)\s]*)\))"},
             {&TextPatterns::LinkDomain, R"((?i)\b(?:https?://)?((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})\b)"},
         });
  if (!st) return Fail(st.error());
  return t;
}

const TextPatterns& textPatterns() {
  static const TextPatterns table = patternTableOrExit(compileTextPatterns());
  return table;
}

}  // namespace lp::richmail
