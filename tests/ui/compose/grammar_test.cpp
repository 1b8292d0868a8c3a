// The grammar check: what is sent, what accepting keeps, the failure text
// and the preview's keys and drawing.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "config/config.h"
#include "model_support.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/grammar.h"
#include "ui/compose/send_results.h"
#include "ui/compose/send_state.h"
#include "ui/filters/ai_state.h"
#include "ui/input/keys.h"
#include "ui/model/services.h"
#include "ui/panels/overlays.h"
#include "ui/client_wiring.h"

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
    const GrammarSplit s = splitForGrammarCheck(c.own);
    EXPECT_EQ(s.checked, c.checked) << c.name;
    EXPECT_LE(s.checked.size(), kGrammarCheckLimit) << c.name;
    EXPECT_EQ(s.checked + s.remainder, c.own) << c.name;
  }

  // Accepting keeps the unchecked rest and the quote; a provider that
  // returns nothing (or trims the line break) loses nothing either.
  const std::string quote = "\n\nOn Mon, Ann wrote:\n> hi";
  const GrammarSplit long_ = splitForGrammarCheck(lines + "tail line\n" + sig);
  const std::string fixed = "Fixed text.\n";
  const std::string got = grammarAcceptedBody(fixed, long_, quote);
  EXPECT_TRUE(got.starts_with("Fixed text.\nthis line")) << got.substr(0, 40);
  EXPECT_TRUE(got.ends_with("tail line\n" + sig + quote));
  EXPECT_EQ(grammarAcceptedBody("", long_, quote), lines + "tail line\n" + sig + quote);
  const GrammarSplit short_ = splitForGrammarCheck("Helo there." + sig);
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

// An AI provider that answers with a fixed text, or fails.
class FakeAI : public Summarizer {
 public:
  std::string answer;
  std::optional<Error> fail;
  std::string asked;
  Result<std::string> Summarize(const Context&, std::string_view, std::string_view) override { return std::string(); }
  Result<std::string> Complete(const Context&, std::string_view) override { return std::string(); }
  std::string ProviderName() const override { return "Fake"; }
  Result<std::string> CheckGrammar(const Context&, std::string_view text) override {
    asked = std::string(text);
    if (fail) return Fail(*fail);
    return answer;
  }
};

struct Preview : test::Fixture {
  std::shared_ptr<FakeAI> ai = std::make_shared<FakeAI>();
  explicit Preview(int w = 100, int h = 30) : Fixture(test::OneAccountConfig(), true, w, h) {
    ui::testing::wireClient(m);
    m.ai->summarizer = ai;
    Key("c");
  }
};

TEST(GrammarPreview, AcceptReplacesOnlyTheOwnText) {
  Preview f;
  const std::string quote = "\n\nOn Monday Bob wrote:\n> teh orignal\n";
  f.m.compose->bodyInput.SetValue("i has a idea" + quote);
  f.ai->answer = "I have an idea";
  f.Key("ctrl+g");
  EXPECT_EQ(f.ai->asked, "i has a idea");
  ASSERT_EQ(f.m.overlay, Overlay::kGrammarPreview);
  EXPECT_FALSE(f.m.compose->busy);
  std::string view = test::Plain(f.m.View());
  EXPECT_NE(view.find("Grammar Preview"), std::string::npos) << view;
  EXPECT_NE(view.find("I have an idea"), std::string::npos);
  EXPECT_NE(view.find("y  accept    n  cancel"), std::string::npos);
  EXPECT_EQ(view.find("scroll"), std::string::npos);  // it fits
  f.Key("y");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.compose->bodyInput.Value(), "I have an idea" + quote);
  EXPECT_EQ(f.m.compose->statusMsg, "grammar checked");
  EXPECT_EQ(f.m.compose->focusedField, fieldBody);
  EXPECT_EQ(f.m.compose->bodyInput.ed.CursorIndex(), 0);
  EXPECT_TRUE(f.m.drafting->grammarQuoteSuffix.empty());
  // The accepted text is an edit: it is saved as the draft, as typing would be.
  auto drafts = f.store->ListDrafts("acct-1", "Home", "me@example.test");
  ASSERT_TRUE(drafts && drafts->size() == 1u);
  EXPECT_NE((*drafts)[0].BodyText.find("I have an idea"), std::string::npos) << (*drafts)[0].BodyText;
}

TEST(GrammarPreview, BackLeavesTheBodyAndEmptyAnswersChangeNothing) {
  for (const char* key : {"n", "esc"}) {
    Preview f;
    f.m.compose->bodyInput.SetValue("Helo world");
    f.ai->answer = "Hello world";
    f.Key("ctrl+g");
    f.m.compose->statusMsg = "something";
    f.Key(key);
    EXPECT_EQ(f.m.overlay, Overlay::kCompose) << key;
    EXPECT_EQ(f.m.compose->bodyInput.Value(), "Helo world") << key;
    EXPECT_EQ(f.m.compose->statusMsg, "") << key;
  }
  Preview f;
  f.m.compose->bodyInput.SetValue("Helo world");
  f.ai->answer = "  ";
  f.Key("ctrl+g");
  EXPECT_NE(test::Plain(f.m.View()).find("(no changes)"), std::string::npos);
  f.Key("y");
  EXPECT_EQ(f.m.compose->bodyInput.Value(), "Helo world");
}

TEST(GrammarPreview, StartsOnlyWithTextAndAProviderAndReportsFailures) {
  Preview f;
  f.Key("ctrl+g");
  EXPECT_EQ(f.m.statusMsg, "nothing to check");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  f.m.compose->bodyInput.SetValue("Some text");
  f.ai->fail = Error("provider said no\n  twice");
  f.Key("ctrl+g");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.statusMsg, "grammar check failed: provider said no twice");
  EXPECT_TRUE(f.m.statusErr);
  EXPECT_FALSE(f.m.compose->busy);
  // A late answer of an older check is dropped.
  (void)f.m.Update(GrammarCheckedMsg{12345, "late", std::nullopt});
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  f.m.ai->summarizer = nullptr;
  f.Key("ctrl+g");
  EXPECT_EQ(f.m.statusMsg, "AI not configured \u2014 press S to open settings");
}

TEST(GrammarPreview, LongTextScrollsAndThePanelKeepsItsWidth) {
  Preview f(100, 20);
  f.m.compose->bodyInput.SetValue("text");
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "line " + std::to_string(i) + "\n";
  f.ai->answer = longText;
  f.Key("ctrl+g");
  std::string view = test::Plain(f.m.View());
  EXPECT_NE(view.find("scroll    0%"), std::string::npos) << view;
  f.Key("G");
  view = test::Plain(f.m.View());
  EXPECT_NE(view.find("scroll    100%"), std::string::npos) << view;
  struct Case {
    int screen, panel;
  } cases[] = {{30, 20}, {200, 100}, {60, 50}};
  for (const auto& c : cases) {
    f.m.width = c.screen;
    const std::string panel = test::Plain(renderGrammarPreview(f.m));
    const std::string first = panel.substr(0, panel.find('\n'));
    EXPECT_EQ(static_cast<int>(RuneCount(first)), c.panel) << c.screen;
  }
}

}  // namespace
}  // namespace lp::ui
