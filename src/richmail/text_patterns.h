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

struct TextPatterns {
  Regex indentedLine;        // a line that starts with blanks before text
  Regex innerSpaces;         // two or more spaces between two non-blanks
  Regex ruleLine;            // a line of four or more rule characters
  Regex signatureSeparator;  // "-- "
  Regex replySeparator;      // "---- Original message" and its kin
  Regex cssURL;              // a CSS url() value
  Regex cssImport;           // a CSS @import rule
  Regex tableNumber;         // a table cell holding a number or an amount
  Regex plainURL;            // a web address in plain text
  Regex plainEmail;          // an e-mail address in plain text
  Regex imagePlaceholder;    // "[image: …]"
  Regex sgr;                 // a terminal SGR sequence
  Regex uuid;
  Regex cssLength;  // a CSS length, the number captured
  Regex linkURL;    // a web address that also ends before "["
  Regex markdownLink;
  Regex linkDomain;  // a host name, with or without a scheme, captured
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
Result<TextPatterns> compileTextPatterns();
// The compiled table; the first call compiles it and ends the program with
// the pattern's error if one does not compile.
const TextPatterns& textPatterns();

}  // namespace lp::richmail
