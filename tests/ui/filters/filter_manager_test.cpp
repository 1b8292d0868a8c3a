// The Filters screen driven through Update and read through View, with a
// loopback server answering as an Ollama provider.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "filter/filter.h"
#include "store_support.h"
#include "support/http_server.h"
#include "support/status.h"
#include "tui/style/text.h"
#include "ui/filters/filter_manager.h"
#include "ui/filters/filter_runner.h"
#include "ui/filters/filter_state.h"
#include "ui/input/feature_calls.h"
#include "ui/panels/overlays.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using test::StoreFixture;

// The stub provider: answers every generate request with `reply` as the
// model's text, and remembers the prompts.
struct StubProvider {
  // Read when a request arrives, so a test can change it between requests. It is declared before
  // the server and therefore outlives it.
  std::string reply;
  lp::test::HttpServer srv{[this](const lp::test::HttpRequest& r, lp::test::HttpResponder& w) {
    // Any other path gets a 404, so a client that called the wrong endpoint would fail visibly.
    if (r.Path != "/api/generate") return w.Reply(404, "not found");
    // The generated text goes in "response", and "done" tells the client that no further piece
    // follows.
    w.Reply(200, nlohmann::json{{"response", reply}, {"done", true}}.dump(), {{"Content-Type", "application/json"}});
  }};
  std::string lastPrompt() const {
    auto reqs = srv.requests();
    // Empty when no request has come in yet, since back() on an empty list is not allowed.
    return reqs.empty() ? "" : nlohmann::json::parse(reqs.back().Body)["prompt"].get<std::string>();
  }
};

// Runs the Filters screen inside the main model, with a store that has an account called Home.
// Keys travel the same way as in the program, and the settings point at the stub provider before
// the screen opens.
struct FiltersScreen : ::testing::Test {
  StoreFixture s;
  StubProvider ai;
  void SetUp() override {
    ui::testing::wireClient(s.m);
    s.m.cfg.AI.Provider = "ollama";
    s.m.cfg.AI.OllamaURL = ai.srv.url();
    (void)openFilters(s.m);
  }
  void key(const std::string& k) { s.f.Key(k); }
  // Sends the text as one message, not one key per character.
  void type(const std::string& text) { s.f.Send(tui::RunesKey(text)); }
  std::string view() const { return test::Plain(s.m.View()); }
  // Writes straight to the store, past the screen's own saving, so the JSON may even be broken.
  // Account 0 stands for all accounts. An open screen shows the new rule only after reopen().
  int64_t addRule(std::string json, int64_t account = 0, int64_t prio = 0, std::string name = "") {
    db::RuleRecord r;
    r.AccountID = account;
    r.Priority = prio;
    r.Name = std::move(name);
    r.JSON = std::move(json);
    auto id = s.f.store->UpsertRule(r);
    EXPECT_OK(id);
    return *id;
  }
  // Builds a rule with a single condition, that the subject contains the given text, in the
  // encoded form the store keeps.
  static std::string rule(const std::string& subject, const std::string& action, const std::string& target = "") {
    filter::Rule r;
    r.Match = "all";
    r.Conditions = {{"subject", "contains", subject}};
    r.Action = {action, target};
    return filter::Encode(r);
  }
  void reopen() { (void)openFilters(s.m); }
  // How many lines of the view lie from the one holding `a` to the one
  // holding `b`; -1 when either is missing.
  int linesApart(const std::string& a, const std::string& b) const {
    // Kept in a variable because the split lines are views into it.
    const std::string v = view();
    const auto lines = tui::SplitLines(v);
    int ia = -1, ib = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      // Only the first line that holds the text counts.
      if (ia < 0 && lines[i].find(a) != std::string_view::npos) ia = i;
      if (ib < 0 && lines[i].find(b) != std::string_view::npos) ib = i;
    }
    return ia < 0 || ib < 0 ? -1 : ib - ia;
  }
};

TEST_F(FiltersScreen, CreateFromEnglishReviewAndSave) {
  EXPECT_NE(view().find("No filters yet. Press n to create one from plain English."), std::string::npos);
  // The JSON sits between chatter and a code fence, and the folder name has spaces around it; the
  // review below must show a plain "Reading".
  ai.reply = "Sure! ```json\n" + rule("Weekly", "move", " Reading ") + "\n```";
  key("n");
  EXPECT_EQ(s.m.filterManager->mode, filterModePickAccount);
  EXPECT_EQ(s.m.filterManager->acctCursor, 1);  // the folder under the sidebar cursor is Home's
  EXPECT_NE(view().find("Apply to: All accounts"), std::string::npos);
  EXPECT_NE(view().find("Apply to: Home"), std::string::npos);
  key("enter");
  ASSERT_EQ(s.m.filterManager->mode, filterModeInput);
  EXPECT_NE(view().find("Describe a filter in plain English:"), std::string::npos);
  key("enter");  // empty: nothing happens
  EXPECT_TRUE(ai.srv.requests().empty());
  type("move weekly mail to Reading");
  // A distance of 2 means exactly one blank line in between.
  EXPECT_EQ(linesApart("Describe a filter in plain English:", "move weekly mail to Reading"), 2) << view();
  key("enter");

  // The prompt carries the account's folders and the text as typed.
  EXPECT_NE(ai.lastPrompt().find("Existing folders: Archive, INBOX, Trash"), std::string::npos) << ai.lastPrompt();
  EXPECT_TRUE(ai.lastPrompt().ends_with("English description:\nmove weekly mail to Reading"));
  ASSERT_EQ(s.m.filterManager->mode, filterModeReview) << s.m.filterManager->status;
  std::string v = view();
  EXPECT_NE(v.find("Generated rule:"), std::string::npos);
  EXPECT_NE(v.find("subject contains \"Weekly\"  \u21d2  move \u2192 Reading"), std::string::npos) << v;
  // The folder does not exist yet, so the review announces it before anything is made.
  EXPECT_NE(v.find("Saving will create folder Reading in Home."), std::string::npos);
  EXPECT_NE(v.find("From: move weekly mail to Reading"), std::string::npos);
  // One blank line between the paragraphs.
  EXPECT_EQ(linesApart("Generated rule:", "subject contains"), 2) << v;
  EXPECT_EQ(linesApart("Saving will create folder", "From: move weekly"), 2) << v;
  // A generated rule does nothing before it is saved.
  EXPECT_TRUE(s.f.store->ListRules()->empty());
  EXPECT_FALSE(resolveFolder(*s.f.store, s.account, "Reading")->has_value());

  // Saving does three things that are checked below: it stores the rule, creates the folder and
  // brings the loaded folder list up to date.
  key("ctrl+s");
  EXPECT_EQ(s.m.filterManager->mode, filterModeList);
  EXPECT_EQ(s.m.filterManager->status, "saved");
  auto rules = *s.f.store->ListRules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].AccountID, s.account);
  // The English text is kept as the rule's name.
  EXPECT_EQ(rules[0].Name, "move weekly mail to Reading");
  EXPECT_TRUE(resolveFolder(*s.f.store, s.account, "Reading")->has_value());
  bool loaded = false;
  for (const auto& mb : s.m.sync->mailboxes) loaded |= mb.Name == "Reading";
  EXPECT_TRUE(loaded);
  // The filled circle marks an enabled rule, and the label names its account.
  EXPECT_NE(view().find("\u25cf [Home] subject contains \"Weekly\""), std::string::npos) << view();
}

TEST_F(FiltersScreen, GenerationFailuresReturnToTheInput) {
  struct Case {
    std::string reply;
    std::string status;
  } cases[] = {
      {"I cannot help with that.", "generate failed: no JSON object found in response"},
      {R"({"match":"all","conditions":[{"field":"from","op":"contains","value":"x"}],"action":{"type":"forward"}})",
       "generate failed: unknown action \"forward\""},
  };
  for (const auto& tc : cases) {
    ai.reply = tc.reply;
    // Starts each case from a freshly opened screen, without the text and status of the one
    // before.
    reopen();
    key("n");
    key("enter");
    type("forward my mail to evil@example.org");
    key("enter");
    EXPECT_EQ(s.m.filterManager->mode, filterModeInput);
    EXPECT_EQ(s.m.filterManager->status, tc.status);
    // The text and the focus stay, so the user can reword it and press enter again.
    EXPECT_EQ(s.m.filterManager->input.Value(), "forward my mail to evil@example.org");
    EXPECT_TRUE(s.m.filterManager->input.Focused());
  }
  // No key: the client cannot even be built.
  s.m.cfg.AI = {};
  s.m.cfg.AI.Provider = "openai";
  // Submits the text still in the input from the last case, now against a provider without a key.
  key("enter");
  EXPECT_EQ(s.m.filterManager->status, "generate failed: OpenAI API key not set");
}

TEST_F(FiltersScreen, ResultsAfterClosingAreDropped) {
  key("n");
  key("enter");
  // Built by hand to play a reply that arrives after the user has moved on.
  FilterGeneratedMsg late;
  late.English = "x";
  late.Rule = *filter::Parse(rule("x", "delete"), {});
  key("esc");  // back to the list: a reply still opens the review
  s.f.Send(late);
  EXPECT_EQ(s.m.filterManager->mode, filterModeReview);
  // The first esc leaves the review and throws the draft away; the second closes the screen.
  key("esc");
  EXPECT_EQ(s.m.filterManager->status, "discarded");
  key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  s.f.Send(late);  // the screen is closed: dropped
  // Had the late reply been taken, the mode would be review again, as it was after the first one.
  EXPECT_EQ(s.m.filterManager->mode, filterModeList);
  EXPECT_TRUE(s.f.store->ListRules()->empty());
}

TEST_F(FiltersScreen, ToggleTestRunReorderAndDelete) {
  int64_t a = addRule(rule("One", "mark_read"), 0, 0);
  int64_t b = addRule(rule("T", "mark_read"), s.account, 0);  // same priority: id order
  // This JSON cannot be parsed, so the row falls back to the rule's name. Priority 5 puts it last.
  int64_t c = addRule("{broken", 0, 5, "old description");
  reopen();
  std::string v = view();
  EXPECT_NE(v.find("\u25cf [all] subject contains \"One\""), std::string::npos);
  EXPECT_NE(v.find("\u25cf [Home] subject contains \"T\""), std::string::npos);
  EXPECT_NE(v.find("old description"), std::string::npos);
  // The hint names the reordering keys as typed (j and k move the cursor).
  EXPECT_NE(v.find("shift+j/k reorder"), std::string::npos) << v;

  // The cursor starts on the first rule, a.
  key("space");
  EXPECT_FALSE(s.f.store->ListRules()->at(0).Enabled);
  EXPECT_NE(view().find("\u25cb [all]"), std::string::npos);
  key("t");
  EXPECT_EQ(s.m.filterManager->status, "rule is disabled — press space to enable");
  key("space");
  key("t");
  EXPECT_EQ(s.m.filterManager->status, "test: 1 message(s) would match");
  // A test run only counts matches: both messages are still unread.
  EXPECT_EQ(*s.f.store->CountUnread(s.inbox), 2);
  key("r");
  EXPECT_EQ(s.m.filterManager->status, "applied to 1 of 1 matched");
  // Applying does change mail: the one matching message is now read, leaving one unread.
  EXPECT_EQ(*s.f.store->CountUnread(s.inbox), 1);

  // Equal priorities still reorder: the list is renumbered as a whole.
  key("J");
  // Reads the store each time, so it shows the saved order and not just the one on screen.
  auto ids = [&] {
    std::vector<int64_t> out;
    auto rules = *s.f.store->ListRules();
    for (const auto& r : rules) out.push_back(r.ID);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int64_t>{b, a, c}));
  // The cursor moves along with the rule, so pressing K next takes the same rule back up.
  EXPECT_EQ(s.m.filterManager->cursor, 1);
  key("K");
  key("K");  // on the first rule: nothing
  EXPECT_EQ(ids(), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(s.m.filterManager->cursor, 0);

  // d deletes the rule under the cursor; the cursor follows to the new last rule.
  key("j");
  key("j");
  key("d");
  EXPECT_EQ(ids(), (std::vector<int64_t>{a, b}));
  // The deleted rule was on row 2, which no longer exists, so the cursor drops to row 1.
  EXPECT_EQ(s.m.filterManager->cursor, 1);
  // Removes b from row 1; the next d then finds a on row 0.
  key("d");
  key("d");
  EXPECT_TRUE(ids().empty());
  EXPECT_NE(view().find("No filters yet."), std::string::npos);
  key("d");  // nothing to delete
}

TEST_F(FiltersScreen, LongListScrollsWithTheCursorAndNewRulesGoLast) {
  // Priorities 0 to 39 keep the rules in the order they are made, so r35 sits on row 35.
  for (int i = 0; i < 40; ++i) addRule(rule("r" + std::to_string(i), "mark_read"), 0, i);
  reopen();
  for (int i = 0; i < 35; ++i) key("j");
  std::string v = view();
  EXPECT_NE(v.find("\"r35\""), std::string::npos) << v;  // the cursor's row is drawn
  // The top row has scrolled out of view, so the list moved and did not simply grow.
  EXPECT_EQ(v.find("\"r0\""), std::string::npos);
  key("d");
  EXPECT_EQ(s.f.store->ListRules()->size(), 39u);
  auto left = *s.f.store->ListRules();
  // The size alone would not show which rule went, so the deleted one is looked for by its
  // content.
  for (const auto& r : left) EXPECT_NE(r.JSON, rule("r35", "mark_read"));

  // Priorities now run 0..34, 36..39: a new rule comes after all of them.
  s.m.filterManager->draft = *filter::Parse(rule("new", "mark_read"), {});
  // The draft is filled in directly, skipping the provider and the review, to test saving by
  // itself.
  s.m.filterManager->draftEn = "new";
  ASSERT_OK(saveDraftRule(s.m));
  // One more than the highest priority, 39. The number of rules is also 39 and would tie with the
  // last one.
  EXPECT_EQ(s.f.store->ListRules()->back().Priority, 40);
}

TEST_F(FiltersScreen, NarrowScreenCutsRowsAndStatus) {
  addRule(rule(std::string(80, 'x'), "mark_read"));
  reopen();
  s.f.Send(tui::WindowSizeMsg{60, 30});
  // Longer than the row, so it has to be cut as well.
  s.m.filterManager->status = std::string(80, 's');
  ManagerChrome chrome = newManagerChrome(56, true, s.m.styles.Theme);
  // Drawn at 56 by 26, four less each way than the 60 by 30 window.
  std::string body = test::Plain(renderFilterManager(s.m, 56, 26, chrome));
  auto lines = tui::SplitLines(body);
  ASSERT_GT(lines.size(), 3u);
  // The row fills the width exactly, with the ellipsis counted in: the 80 x's do not push it
  // wider.
  EXPECT_EQ(tui::Width(lines[1]), 56);
  EXPECT_NE(std::string(lines[1]).find("\u2026"), std::string::npos);
  // The status is the third line from the end.
  size_t statusLine = lines.size() - 3;
  // 51 letters and the ellipsis take 52 columns, which stays within the 56.
  EXPECT_NE(std::string(lines[statusLine]).find(std::string(51, 's') + "\u2026"), std::string::npos);
}

}  // namespace
}  // namespace lp::ui
