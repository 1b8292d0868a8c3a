// The grammar check: what is sent, what accepting keeps, the failure text
// and the preview's keys and drawing.
#include <gtest/gtest.h>

#include "config/config.h"
#include "ui/compose/grammar.h"

namespace lp::ui {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(GrammarCheck, OnlyTheCheckedPartIsReplaced) {
  const std::string sig = "\n\n\u2042\n";
  const std::string lines = repeat("this line has 39 bytes in it, all told\n", 120);  // 4,680 bytes
  const std::string words = repeat("word ", 1000);
  const std::string wide = repeat("日", 2000);  // 6,000 bytes, no breaks
  struct Case {
    std::string name, own, checked;
  };
  const std::vector<Case> cases = {
      {"short", "Helo there.\n", "Helo there."},
      {"marker kept out", "Helo there." + sig, "Helo there."},
      {"marker first", "\u2042\nsig", ""},
      {"lines", lines, lines.substr(0, 39 * 102 - 1)},
      {"words", words, words.substr(0, 3999)},
      {"no breaks", wide, repeat("日", 1333)},
  };
  for (const auto& c : cases) {
    const grammarSplit s = splitForGrammarCheck(c.own);
    EXPECT_EQ(s.checked, c.checked) << c.name;
    EXPECT_LE(s.checked.size(), kGrammarCheckLimit) << c.name;
    EXPECT_EQ(s.checked + s.remainder, c.own) << c.name;
  }

  // Accepting keeps the unchecked rest and the quote; a provider that
  // returns nothing (or trims the line break) loses nothing either.
  const std::string quote = "\n\nOn Mon, Ann wrote:\n> hi";
  const grammarSplit long_ = splitForGrammarCheck(lines + "tail line\n" + sig);
  const std::string fixed = "Fixed text.\n";
  const std::string got = grammarAcceptedBody(fixed, long_, quote);
  EXPECT_TRUE(got.starts_with("Fixed text.\nthis line")) << got.substr(0, 40);
  EXPECT_TRUE(got.ends_with("tail line\n" + sig + quote));
  EXPECT_EQ(grammarAcceptedBody("", long_, quote), lines + "tail line\n" + sig + quote);
  const grammarSplit short_ = splitForGrammarCheck("Helo there." + sig);
  EXPECT_EQ(grammarAcceptedBody("Hello there.", short_, ""), "Hello there." + sig);
}

TEST(GrammarCheck, FailureTextHasNoSecrets) {
  config::Config cfg;
  cfg.AI.ClaudeKey = "sk-ant-very-secret-key";
  const Error err("request failed:\n  401 for key sk-ant-very-secret-key\t(bad)");
  EXPECT_EQ(grammarFailedStatus(err, cfg), "grammar check failed: request failed: 401 for key [redacted] (bad)");
  const std::string longText = grammarFailedStatus(Error(repeat("é", 130)), cfg);
  EXPECT_EQ(longText, "grammar check failed: " + repeat("é", 119) + "…");
  EXPECT_EQ(grammarFailedStatus(Error(repeat("x", 120)), cfg), "grammar check failed: " + repeat("x", 120));
}

}  // namespace
}  // namespace lp::ui
