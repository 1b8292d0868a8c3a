/*
 * Checks the Regex wrapper through its public calls: patterns are compiled, then run against short
 * inputs whose matches, offsets and replacements are known. Matches come back as half-open start
 * and end pairs, and a bad pattern comes back as an error value. The tests share no state.
 */
#include <gtest/gtest.h>

#include "base/regex.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp {
namespace {

TEST(Regex, SyntaxAndMatching) {
  auto ci = Regex::MustCompile("(?i)hello");
  EXPECT_TRUE(ci.Match("say HeLLo"));
  EXPECT_FALSE(ci.Match("help"));
  auto nbsp = Regex::MustCompile(R"(a\x{00a0}b)");
  EXPECT_TRUE(nbsp.Match("a\u00a0b"));
  EXPECT_FALSE(nbsp.Match("a b"));
  auto f = ci.Find("xx hello");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, 3u);
  EXPECT_EQ(f->second, 8u);
  // Linear time: a pattern that is exponential for backtracking engines.
  auto evil = Regex::MustCompile("(a+)+$");
  EXPECT_FALSE(evil.Match(std::string(5000, 'a') + "!"));
}

TEST(Regex, BadPatternIsAnError) {
  auto r = Regex::Compile("a(b");
  ASSERT_THAT(r, FailsWith(kBadPattern));
  EXPECT_NE(r.error().text().find("a(b"), std::string::npos);
  EXPECT_FALSE(Regex::Compile(R"((?<=x)y)"));
}

TEST(Regex, FindAllEmptyMatches) {
  auto r = Regex::MustCompile("a*");
  auto m = r.FindAll("baaac");
  ASSERT_EQ(m.size(), 3u);
  // At 0 the "b" allows only an empty match. The run of a's is then taken whole as 1 to 4, no
  // empty match is reported at 4 right after it, and the last one sits at the end, 5.
  EXPECT_EQ(m[0], std::make_pair(size_t{0}, size_t{0}));
  EXPECT_EQ(m[1], std::make_pair(size_t{1}, size_t{4}));
  EXPECT_EQ(m[2], std::make_pair(size_t{5}, size_t{5}));
  // Empty matches advance by character: before, between and after two characters makes 3, where
  // stepping over the six bytes would give 7.
  EXPECT_EQ(Regex::MustCompile("x*").FindAll("日本").size(), 3u);
  EXPECT_EQ(Regex::MustCompile("a").FindAll("aaaa", 2).size(), 2u);
}

TEST(Regex, ReplaceExpandsGroups) {
  auto r = Regex::MustCompile(R"((?P<user>\w+)@(\w+))");
  EXPECT_EQ(r.ReplaceAll("mail bob@host now", "$2 at ${1}"), "mail host at bob now");
  EXPECT_EQ(r.ReplaceAll("bob@host", "${user}!"), "bob!");
  EXPECT_EQ(r.ReplaceAll("bob@host", "$user!"), "bob!");
  EXPECT_EQ(r.ReplaceAll("bob@host", "$1x"), "");  // "1x" names no group
  EXPECT_EQ(r.ReplaceAll("bob@host", "$$1"), "$1");
  EXPECT_EQ(r.ReplaceAll("bob@host", "${9}"), "");
  EXPECT_EQ(r.ReplaceAll("bob@host", "cost $"), "cost $");
  EXPECT_EQ(r.ReplaceAllLiteral("a@b c@d", "$1"), "$1 $1");
  auto sub = Regex::MustCompile("(a)|(b)").FindSubmatch("b");
  ASSERT_TRUE(sub);
  // A group that took no part is nullopt, distinct from one that matched empty text.
  EXPECT_FALSE((*sub)[1].has_value());
  EXPECT_EQ((*sub)[2], "b");
  EXPECT_EQ(r.GroupIndex("user"), 1);
  EXPECT_EQ(r.NumGroups(), 2);
}

}  // namespace
}  // namespace lp
