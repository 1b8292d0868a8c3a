/*
 * Builds the shared table of compiled patterns on the first call of textPatterns and hands out the
 * same table afterwards. compileTextPatterns fills the members with a placeholder, then
 * compilePatternRows replaces them row by row. A pattern that does not compile reaches
 * patternTableFailed through patternTableOrExit and ends the program, so callers never see a
 * partly compiled table.
 */
#include "richmail/text_patterns.h"

#include <cstdio>
#include <cstdlib>

namespace lp::richmail {

const Regex& uncompiledPattern() {
  static const Regex blank = Regex::MustCompile("^$");
  return blank;
}

// Must not return: patternTableOrExit dereferences the result right after this call.
void patternTableFailed(const Error& e) {
  std::fprintf(stderr, "larkpost: %s\n", e.text().c_str());
  std::exit(1);
}

Result<TextPatternTable> compileTextPatterns() {
  const Regex& b = uncompiledPattern();
  // One placeholder per member, in a plain aggregate. A new member needs its own placeholder here
  // and a row below; without the row it keeps "^$" and matches only empty text.
  TextPatternTable t{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
  auto st = compilePatternRows<TextPatternTable>(
      t, {
             {&TextPatternTable::IndentedLine, R"(^[ \t]+\S)"},
             {&TextPatternTable::InnerSpaces, R"(\S {2,}\S)"},
             {&TextPatternTable::RuleLine, R"(^[ \t]*[-=_*~+#]{4,}[ \t]*$)"},
             {&TextPatternTable::SignatureSeparator, R"(^-- ?$)"},
             {&TextPatternTable::ReplySeparator,
              R"((?i)^[ \t]*[-_=]{2,}[ \t]*(original message|forwarded message|begin forwarded|reply above this line))"},
             {&TextPatternTable::CssURL, R"re((?i)url\(\s*(?:"[^"]*"|'[^']*'|[^)]*)\))re"},
             {&TextPatternTable::CssImport, R"((?i)@import[^;{]*;?)"},
             {&TextPatternTable::TableNumber,
              R"(^(?:[A-Z]{3}\s*)?[-+−(]?\s*[$€£¥₹₩]?\s*[0-9]+(?:[., '\x{00a0}][0-9]+)*\s*(?:%|[$€£¥₹₩]|[A-Z]{3})?\)?$)"},
             {&TextPatternTable::PlainURL, R"(https?://[^\s<>"']+)"},
             {&TextPatternTable::PlainEmail, R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"},
             {&TextPatternTable::ImagePlaceholder, R"(\[image: [^\]\n]+\])"},
             {&TextPatternTable::Sgr, R"(\x1b\[[0-9;]*m)"},
             {&TextPatternTable::Uuid, R"(^[a-fA-F0-9]{8}(-[a-fA-F0-9]{4}){3}-[a-fA-F0-9]{12}$)"},
             {&TextPatternTable::CssLength,
              R"(^([0-9]+(?:\.[0-9]+)?)(?:px|pt|pc|in|cm|mm|q|em|rem|ex|ch|%|vw|vh|vmin|vmax)?$)"},
             {&TextPatternTable::LinkURL, R"(https?://[^\s<>"'\[]+)"},
             {&TextPatternTable::MarkdownLink, R"(\[([^\]]*)\]\((https?://[^)\s]*)\))"},
             {&TextPatternTable::LinkDomain, R"((?i)\b(?:https?://)?((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})\b)"},
         });
  if (!st) return Fail(st.error());
  return t;
}

const TextPatternTable& textPatterns() {
  // Initialization of a local static runs once even if several threads arrive together; the others
  // wait for it.
  static const TextPatternTable table = patternTableOrExit(compileTextPatterns());
  return table;
}

}  // namespace lp::richmail
