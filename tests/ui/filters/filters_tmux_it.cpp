// End to end under tmux against the loopback Dovecot, with a loopback
// server answering as an Ollama provider: a rule written from English,
// reviewed, saved and run on the inbox; then toggled, tested, reordered
// and deleted from the Filters screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/process.h"
#include "filter/filter.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/http_server.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "support/status.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

// Each call starts its own 30 seconds, so time spent waiting on the screen does not shorten the
// mail calls that follow.
lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

// A line of prose stands before the JSON, so the program has to find the rule inside the answer
// and cannot decode the reply as a whole.
std::string ruleReply(const std::string& subject, const std::string& action, const std::string& target = "") {
  lp::filter::Rule r;
  r.Match = "all";
  r.Conditions = {{"subject", "contains", subject}};
  r.Action = {action, target};
  return "Here is the rule:\n" + lp::filter::Encode(r);
}

// Gives the zero-based row of the first occurrence by counting the line breaks before it: two
// breaks before the text make row 2. Text that is absent gives -1, which sorts above every real
// row, so callers that wait for an order also check for it.
int rowOf(const std::string& screen, const std::string& text) {
  size_t at = screen.find(text);
  if (at == std::string::npos) return -1;
  return static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<long>(at), '\n'));
}

// One long session in which each step builds on the state left by the one before. The screen is
// driven through the pane, while a separate client connection looks at the mailboxes on the
// server, so a change that was only drawn or stored locally would not pass.
TEST(FiltersTmuxIT, CreateReviewSaveRunToggleReorderDelete) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("filterse2e");
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  // Each subject fits one of the two rules, "Weekly" or "Lunch", so each run below has exactly one
  // match.
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("Weekly digest"), {}, {}));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("Lunch plans"), {}, {}));

  // The stub provider writes the rule the description asks for.
  lp::test::HttpServer ai([](const lp::test::HttpRequest& r, lp::test::HttpResponder& w) {
    // The search is case-sensitive and relies on the lower-case "lunch" in the second description.
    // A prompt without it, or a body without a prompt, gets the Weekly rule.
    std::string prompt = nlohmann::json::parse(r.Body).value("prompt", "");
    std::string reply = prompt.find("lunch") != std::string::npos ? ruleReply("Lunch", "mark_read")
                                                                  : ruleReply("Weekly", "move", "Reading");
    w.Reply(200, nlohmann::json{{"response", reply}, {"done", true}}.dump(), {{"Content-Type", "application/json"}});
  });

  // The directory and the stub server are declared before the pane, so they are destroyed after it
  // and outlast the program that uses them.
  lp::test::TempDir dir;
  std::string toml = "[ai]\nprovider = \"ollama\"\nollama_url = \"" + ai.url() +
                     "\"\nollama_model = \"stub\"\n\n" + lp::imap::test::LoopbackAccountToml(acct, "acct-e2e", "Loopback");
  std::string cmd = lp::imap::test::LoopbackClientCommand(dir.path(), LARKPOST_BINARY, toml);
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Weekly digest")) << pane.Capture();

  // Enter is sent only once the palette shows the entry, or it could reach the program before the
  // typed name has been taken in. A failed assertion leaves just this lambda, not the test.
  auto openFilters = [&] {
    pane.Keys({":"});
    pane.Literal("filters");
    ASSERT_TRUE(pane.WaitForText("Manage filters")) << pane.Capture();
    pane.Keys({"Enter"});
  };
  // Stops at the review with the rule unsaved: the caller then presses r to save and run, or Enter
  // to save only. Each key waits for the screen that takes it. The English text also picks the
  // stub's answer, so it must agree with the expected text.
  auto create = [&](const std::string& english, const std::string& expect) {
    pane.Literal("n");
    ASSERT_TRUE(pane.WaitForText("Apply to: Loopback")) << pane.Capture();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("Describe a filter in plain English:")) << pane.Capture();
    pane.Literal(english);
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("Generated rule:")) << pane.Capture();
    ASSERT_TRUE(pane.WaitForText(expect)) << pane.Capture();
  };

  openFilters();
  ASSERT_TRUE(pane.WaitForText("No filters yet. Press n to create one from plain English.")) << pane.Capture();
  create("move the weekly digest to Reading", "Saving will create folder Reading in Loopback.");
  // Save and run it on the inbox: the folder is created and the digest moves.
  pane.Literal("r");
  ASSERT_TRUE(pane.WaitForText("applied to 1 of 1 matched")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("[Loopback] subject contains \"Weekly\"")) << pane.Capture();
  // Read through the test's own connection, which proves that the folder and the move exist on the
  // server.
  auto reading = c.FetchMessages(Ctx(), "Reading", 10);
  ASSERT_OK(reading);
  ASSERT_EQ(reading->size(), 1u);
  EXPECT_EQ((*reading)[0].Subject, "Weekly digest");

  // Off and on again, then a test that no longer finds anything to move.
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitForText("○ [Loopback]")) << pane.Capture();
  // A disabled rule is not tested at all: the answer is a hint, not a count of zero. The same key
  // gives a count once the rule is enabled again.
  pane.Literal("t");
  ASSERT_TRUE(pane.WaitForText("rule is disabled — press space to enable")) << pane.Capture();
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitForText("● [Loopback]")) << pane.Capture();
  pane.Literal("t");
  ASSERT_TRUE(pane.WaitForText("test: 0 message(s) would match")) << pane.Capture();

  // A second rule, saved without running; then reordered and deleted.
  create("mark lunch mail read", "mark_read");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("subject contains \"Lunch\"")) << pane.Capture();
  std::string s = pane.Capture();
  // A new rule goes below the existing one. This is the starting order that the move below has to
  // reverse.
  EXPECT_LT(rowOf(s, "\"Weekly\""), rowOf(s, "\"Lunch\"")) << s;
  // The selection goes down to the Lunch rule and stays on it as K lifts it, so r and d below act
  // on that rule without another move.
  pane.Literal("j");
  pane.Literal("K");
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    int lunch = rowOf(screen, "\"Lunch\""), weekly = rowOf(screen, "\"Weekly\"");
    // Both rows must be present, since a half-drawn screen without Lunch would give -1 and pass as
    // being above Weekly.
    return lunch >= 0 && weekly >= 0 && lunch < weekly;
  })) << pane.Capture();
  // Pressed in the list, r runs the selected rule. The digest has left the inbox, so "Lunch plans"
  // is the one message there to match.
  pane.Literal("r");
  ASSERT_TRUE(pane.WaitForText("applied to 1 of 1 matched")) << pane.Capture();
  bool lunchSeen = false;
  auto inboxNow = *c.FetchMessages(Ctx(), "INBOX", 10);
  for (const auto& m : inboxNow) {
    if (m.Subject == "Lunch plans") lunchSeen = m.Read;
  }
  EXPECT_TRUE(lunchSeen);
  pane.Literal("d");
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    // Weekly must still be visible, so that a blank screen between two redraws does not count as
    // the deletion.
    return screen.find("\"Lunch\"") == std::string::npos && screen.find("\"Weekly\"") != std::string::npos;
  })) << pane.Capture();

  pane.Keys({"Escape"});
  // A q right behind the escape would read as alt+q: wait for the screen to close first.
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    return screen.find("larkpost \u00b7 filters") == std::string::npos;
  })) << pane.Capture();
  pane.Literal("q");
  // Quitting asks first, so y is sent only when the question is up. The final wait then checks the
  // exit status, not just that the screen went away.
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Literal("y");
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
