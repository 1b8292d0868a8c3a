// ASCII case, white space and joining.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "base/strings.h"

namespace lp {
namespace {

TEST(Strings, CaseTouchesOnlyASCIILetters) {
  // Bytes of a UTF-8 letter ("É" = C3 89) and punctuation next to the letter
  // ranges ('@' 0x40, '[' 0x5B, '`' 0x60, '{' 0x7B) stay as they are.
  EXPECT_EQ(ToLowerASCII("AbZ@[`{\xC3\x89"), "abz@[`{\xC3\x89");
  EXPECT_EQ(ToUpperASCII("aBz@[`{\xC3\xA9"), "ABZ@[`{\xC3\xA9");
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFoldASCII("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // 0x40 and 0x60 differ by the case bit but are not letters
}

TEST(Strings, WhiteSpaceAndTrim) {
  for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(IsSpaceASCII(c)) << int(c);
  for (char c : std::string_view("a\0\x1c\x85", 4)) EXPECT_FALSE(IsSpaceASCII(c)) << int(c);
  EXPECT_EQ(TrimASCII(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimASCII(" \t "), "");
  EXPECT_EQ(TrimASCII("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is not ASCII white space
}

TEST(Strings, Join) {
  struct Case {
    std::vector<std::string> parts;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{"a"}, "a"},
           {{"a", "b", "c"}, "a, b, c"},
           {{"", "b"}, ", b"},  // an empty part keeps its separator
       }) {
    EXPECT_EQ(Join(c.parts, ", "), c.want);
  }
}

TEST(Strings, SplitQueryKeepsEveryFieldEncoded) {
  struct Case {
    std::string query;
    std::vector<std::tuple<std::string, std::string, bool>> fields;
  } cases[] = {
      {"", {{"", "", false}}},
      {"a=1&b&c=", {{"a", "1", true}, {"b", "", false}, {"c", "", true}}},
      {"x=a=b&&y=%41+", {{"x", "a=b", true}, {"", "", false}, {"y", "%41+", true}}},
      {"subject=hi&", {{"subject", "hi", true}, {"", "", false}}},
  };
  for (const auto& c : cases) {
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const QueryField& f : SplitQuery(c.query)) got.emplace_back(f.Name, f.Value, f.HasValue);
    EXPECT_EQ(got, c.fields) << c.query;
  }
}

}  // namespace
}  // namespace lp
