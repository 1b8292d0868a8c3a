// The card's label–value block and the readable forms of annotations and
// plugin data that fill cards.
#include "ui/plugins/card_lines.h"

#include <gtest/gtest.h>

#include "larkkit/themes.h"
#include "tui/style/color.h"
#include "tui/style/text.h"

namespace lp::ui {
namespace {

// Checks how label and value pairs are laid out in a card, and how raw annotation keys, values and
// plugin data become readable text for it. The builder is given a width, a chrome that is plain or
// coloured, and the list its lines go to; this helper returns that list for one block of facts.
// Most layout checks pass the result through Plain, so they compare visible text and not styling.
std::vector<std::string> Facts(int width, const std::vector<plugin::Fact>& facts, bool plain = true) {
  std::vector<std::string> lines;
  const CardLineBuilder b{width, newManagerChrome(80, plain, larkkit::BuiltinThemes().front()), lines};
  b.cardFacts(facts);
  return lines;
}

std::vector<std::string> Plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(tui::Strip(l));
  return out;
}

TEST(CardFacts, LabelColumnAndWrappedValues) {
  const std::string longValue(150, 'x');
  // The longest label, "Category", takes 8 columns and the gap 2, which leaves 70 of 80 for
  // values. The 150 characters wrap as 70 + 70 + 10, and continued lines are indented by 10.
  const auto wide = Plain(Facts(80, {{"From", "ann@example.org"}, {"Category", longValue}}));
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(wide[0], "From      ann@example.org");
  EXPECT_EQ(wide[1], "Category  " + std::string(70, 'x'));
  EXPECT_EQ(wide[2], "          " + std::string(70, 'x'));
  EXPECT_EQ(wide[3], "          " + std::string(10, 'x'));

  // At width 30 the long label is cut to 13 columns including the ellipsis. With the gap that
  // leaves 15 for the value, so "one two three" fits and "four" moves down. An empty value still
  // gives a line, its label padded to the full 15 columns.
  const auto narrow = Plain(Facts(30, {{std::string(25, 'L'), "one two three four five six"}, {"Empty", ""}}));
  const std::vector<std::string> want = {
      std::string(12, 'L') + "…  one two three",
      std::string(15, ' ') + "four five six",
      "Empty          ",
  };
  EXPECT_EQ(narrow, want);

  // Hostile labels and values are one safe line each.
  const auto hostile = Plain(Facts(40, {{"a\nb\x1b[2J", "v\r\nw\x07"}}));
  // The visible "[2J" shows that the escape byte was removed by the builder: had it survived,
  // Strip would have taken the whole sequence away. A CR LF pair becomes one blank, and the bell
  // disappears.
  EXPECT_EQ(hostile, (std::vector<std::string>{"a b[2J  v w"}));
}

TEST(CardFacts, PlainHasNoColourAndColourUsesTheLook) {
  // Forces full colour for the process, so the missing escapes below come from the plain chrome
  // and not from a terminal without colour.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  for (const auto& l : Facts(40, {{"From", "ann"}}, true)) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  const auto coloured = Facts(40, {{"From", "ann"}}, false);
  // "48;2;" opens a true-colour background in an SGR sequence.
  EXPECT_NE(coloured[0].find("48;2;"), std::string::npos);
}

TEST(CardWrap, PrefixOnEveryLine) {
  std::vector<std::string> lines;
  // The prefix takes 2 of the 20 columns. "alpha beta gamma" needs 16 of the remaining 18, and
  // adding " delta" would make 22.
  const CardLineBuilder b{20, newManagerChrome(80, true, larkkit::BuiltinThemes().front()), lines};
  EXPECT_EQ(Plain(b.cardWrap("alpha beta gamma delta", "• ", tui::Style())),
            (std::vector<std::string>{"• alpha beta gamma", "• delta"}));
  // Empty text still gives one line that holds just the prefix.
  EXPECT_EQ(Plain(b.cardWrap("", "  ", tui::Style())), (std::vector<std::string>{"  "}));
}

TEST(AnnotationFacts, OrderLabelsAndConfidence) {
  auto [facts, best] = annotationFacts({{"zeta", "x", std::nullopt},
                                        {"category", "newsletter", 0.85},
                                        {"alpha", "foo_bar", 0.4},
                                        {"category", "receipt", std::nullopt}});
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0], (plugin::Fact{"Type", "Receipt"})) << "a later annotation of a key wins";
  EXPECT_EQ(facts[1], (plugin::Fact{"Alpha", "Foo bar"}));
  EXPECT_EQ(facts[2], (plugin::Fact{"Zeta", "X"}));
  // The best confidence is taken over all annotations given, including the "newsletter" one whose
  // value was replaced by "receipt".
  EXPECT_DOUBLE_EQ(best, 0.85);

  auto [known, none] = annotationFacts({{"unsubscribe_method", "https", std::nullopt},
                                        {"needs_reply", "true", std::nullopt},
                                        {"spam-score", "0.2", std::nullopt}});
  // Known keys have an order of their own, so "Needs reply" comes first although it was given
  // second; the unknown key follows with its dash turned into a blank.
  EXPECT_EQ(known, (std::vector<plugin::Fact>{{"Needs reply", "Yes"}, {"Unsubscribe via", "Secure web link"},
                                              {"Spam Score", "0.2"}}));
  // Zero stands for no confidence given at all.
  EXPECT_EQ(none, 0);
}

TEST(FriendlyValue, Table) {
  struct Case {
    const char *key, *value, *want;
  } cases[] = {
      {"unsubscribe_method", " HTTP ", "Web link"}, {"unsubscribe_method", "mailto", "Email"},
      {"unsubscribe_method", "post", "Post"},       {"unsubscribe_available", "true", "Available"},
      {"unsubscribe_available", "yes", "Not found"}, {"automated_sender", "TRUE", "Automated"},
      {"automated_sender", "false", "No"},          {"x", "Yes", "Yes"},
      {"x", "no", "No"},                            {"x", "needs_attention", "Needs attention"},
      {"x", "Mixed_case", "Mixed_case"},            {"x", "été", "Été"},
      {"x", "a\nb", "A b"},                         {"x", "", ""},
  };
  // The key can decide the wording: "yes" for unsubscribe_available gives "Not found", because
  // that key accepts just "true". For other keys underscores become blanks in "needs_attention",
  // while "Mixed_case", which already has a capital, is kept as it is.
  for (const auto& c : cases) EXPECT_EQ(friendlyValue(c.key, c.value), c.want) << c.key << "=" << c.value;
}

TEST(DisplayOnlyData, OtherMembersOnly) {
  // Annotations and presentation are left out because they are shown elsewhere. The number keeps
  // its written form, 1.50 and not 1.5, and a nested object is indented below its label.
  EXPECT_EQ(displayOnlyData(R"({"annotations":[],"presentation":null,"score":1.50,"why":{"a":"b"}})"),
            "Score: 1.50\nWhy:\n  A: b");
  EXPECT_EQ(displayOnlyData(R"({"annotations":[{"key":"k","value":"v"}]})"), "");
  // Valid JSON that is not an object has no members to show, so it gives the same empty text as
  // broken input.
  EXPECT_EQ(displayOnlyData(R"([1,2])"), "");
  EXPECT_EQ(displayOnlyData("not json"), "");
  EXPECT_EQ(displayOnlyData(""), "");
}

}  // namespace
}  // namespace lp::ui
