// Byte-string helpers shared across the tree: ASCII case, the ASCII
// white-space test, joining, percent-decoding and line ends.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// s without ASCII white space at either end.
std::string_view TrimASCII(std::string_view s);

// The parts with sep between each two.
std::string Join(std::span<const std::string> parts, std::string_view sep);

// The value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char c);
// Every "%" followed by two hexadecimal digits replaced by that byte; any
// other "%" kept.
std::string PercentDecode(std::string_view s);
// One field of a URL query: the bytes before and after its first "=", still
// encoded; HasValue is false for a field without "=".
struct QueryField {
  std::string_view Name, Value;
  bool HasValue = false;
};
// The fields of a query ("a=1&b&c=") split at every "&", empty ones kept
// (so "" gives one empty field); decoding is the caller's.
std::vector<QueryField> SplitQuery(std::string_view query);
// Line ends made LF: CRLF and a lone CR (an old Mac line end) alike.
std::string LFLineEnds(std::string_view s);
// Text made safe between HTML tags: &, < and > as character references.
std::string EscapeHTMLText(std::string_view s);

}  // namespace lp
