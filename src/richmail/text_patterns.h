// The fixed patterns the mail renderers match with. They are compiled
// together, once, by the client's start-up step before any other thread
// exists (textPatterns() is safe to call from any thread after that), and
// are only read afterwards; RE2 serves concurrent matching.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/regex.h"

namespace lp::richmail {

struct TextPatternTable {
  Regex IndentedLine;        // a line that starts with blanks before text
  Regex InnerSpaces;         // two or more spaces between two non-blanks
  Regex RuleLine;            // a line of four or more rule characters
  Regex SignatureSeparator;  // "-- "
  Regex ReplySeparator;      // "---- Original message" and its kin
  Regex CssURL;              // a CSS url() value
  Regex CssImport;           // a CSS @import rule
  Regex TableNumber;         // a table cell holding a number or an amount
  Regex PlainURL;            // a web address in plain text
  Regex PlainEmail;          // an e-mail address in plain text
  Regex ImagePlaceholder;    // "[image: …]"
  Regex Sgr;                 // a terminal SGR sequence
  Regex Uuid;
  Regex CssLength;  // a CSS length, the number captured
  Regex LinkURL;    // a web address that also ends before "["
  Regex MarkdownLink;
  Regex LinkDomain;  // a host name, with or without a scheme, captured
};

// Compiles each row's pattern into the member of `table` it names; the
// first that does not compile is the error.
template <class T>
Status compilePatternRows(T& table, std::initializer_list<std::pair<Regex T::*, const char*>> rows) {
  for (const auto& [field, pattern] : rows) {
    auto re = Regex::Compile(pattern);
    if (!re) return Fail(Error::Wrap(std::string("compile ") + pattern, re.error()));
    table.*field = std::move(*re);
  }
  return {};
}
// A table's members before they are compiled.
const Regex& uncompiledPattern();
[[noreturn]] void patternTableFailed(const Error& e);
// The compiled table, or the end of the program with the error.
template <class T>
T patternTableOrExit(Result<T> t) {
  if (!t) patternTableFailed(t.error());
  return std::move(*t);
}

// Compiles every pattern; the first that fails is the error.
Result<TextPatternTable> compileTextPatterns();
// The compiled table; the first call compiles it and ends the program with
// the pattern's error if one does not compile.
const TextPatternTable& textPatterns();

}  // namespace lp::richmail
