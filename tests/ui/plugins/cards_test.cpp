// Result cards: which card a finished or failed run gives, the finishing
// with the source message, the drawn card and the detail lines.
#include "ui/plugins/cards.h"

#include <gtest/gtest.h>

#include "model_support.h"
#include "plugin/manager.h"
#include "tui/style/text.h"
#include "ui/model/plugin_msgs.h"

namespace lp::ui {
namespace {

using plugin::Annotation;
using plugin::Fact;

// Checks how the outcome of a plugin run on one message becomes a result card, and how that card
// and its details are turned into lines. A run result goes through messageCard together with the
// source message, and a failure goes through errorCard; both give a ResultCard that cardLines
// draws. The details come straight from the run result and keep the raw values that the card
// rewords. Drawn lines are stripped of styling before they are compared.
std::vector<std::string> Plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(tui::Strip(l));
  return out;
}

// The stored headers put the field name on one line and its value on the next. This header is what
// lets a card offer to unsubscribe.
db::Message WithUnsubscribe() {
  db::Message msg;
  msg.Subject = "Weekly";
  msg.Headers = "List-Unsubscribe\n<https://news.example/unsub?u=1>\n";
  return msg;
}

// Run builds a finished result without starting a plugin. The display name "Sorter" is passed to
// messageCard separately, while the result carries just the ID "mail.sorter"; that is why the
// details show the ID in place of a name.
class Cards : public ::testing::Test {
 protected:
  PluginResultMsg Run(std::vector<Annotation> anns, plugin::AnnotationOutcome outcome = plugin::AnnotationsStored) {
    PluginResultMsg r;
    r.PluginID = "mail.sorter";
    r.Subject = "Weekly";
    r.Result.Annotations = std::move(anns);
    r.Result.Outcome = outcome;
    return r;
  }
  test::Fixture f{config::Config{}, false};
};

TEST_F(Cards, TypeAndPriorityTitleNeedsTheUnsubscribeRow) {
  const auto r = Run({{"category", "newsletter", std::nullopt},
                      {"sender_value", "Low", std::nullopt},
                      {"unsubscribe_available", "true", 0.9}});
  const db::Message offers = WithUnsubscribe();
  // With an unsubscribe row present, category and sender value fold into the title, so that row is
  // the only fact left.
  ResultCard c = messageCard(f.m, "Sorter", r, &offers);
  EXPECT_EQ(c.title, "Newsletter · low priority");
  EXPECT_EQ(c.facts, (std::vector<Fact>{{"Unsubscribe", "Available — press u"}}));
  EXPECT_EQ(c.confidence, "") << "the folded title drops summary and confidence";
  EXPECT_TRUE(c.canUnsubscribe);

  const db::Message none;
  // The plugin still claims that unsubscribing is possible, but this message has no such header.
  // The message decides, so the row changes and the key is not offered.
  c = messageCard(f.m, "Sorter", r, &none);
  EXPECT_EQ(c.title, "Newsletter · low priority");
  EXPECT_EQ(c.facts, (std::vector<Fact>{{"Unsubscribe", "No unsubscribe option"}}));
  EXPECT_FALSE(c.canUnsubscribe);

  // Without the unsubscribe annotation nothing is folded: both values stay as rows and the
  // confidence is shown, 0.7 reading as "Medium". Unsubscribing is still offered, because that
  // follows from the message's header.
  c = messageCard(f.m, "Sorter", Run({{"category", "newsletter", 0.7}, {"sender_value", "low", std::nullopt}}), &offers);
  EXPECT_EQ(c.title, "Plugin result");
  EXPECT_EQ(c.facts, (std::vector<Fact>{{"Type", "Newsletter"}, {"Priority", "Low"}}));
  EXPECT_EQ(c.confidence, "Medium");
  EXPECT_TRUE(c.canUnsubscribe);
}

TEST_F(Cards, WhichCardARunGives) {
  auto r = Run({{"zeta", "x", 0.1}});
  r.Compared = true;
  r.Changed = true;
  ResultCard c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "Classification updated");
  EXPECT_EQ(c.status, "success");
  EXPECT_EQ(c.confidence, "Low");

  // An ignored outcome (no annotations permission) is compared too.
  r = Run({{"category", "work", std::nullopt}, {"urgency", "high", std::nullopt}}, plugin::AnnotationsIgnored);
  // Compared is set while Changed keeps its default of false, and this pair selects the
  // "unchanged" card.
  r.Compared = true;
  c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "Classification unchanged");
  EXPECT_EQ(c.summary, "Same result as the last run.");
  EXPECT_EQ(c.status, "info");
  EXPECT_EQ(c.confidence, "");

  // A rejected outcome gets a warning card although the run itself succeeded, because its
  // annotations were not stored.
  r = Run({{"category", "work", std::nullopt}}, plugin::AnnotationsRejected);
  c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "Sorter returned a result LarkPost couldn't save");
  EXPECT_EQ(c.status, "warning");

  r = Run({});
  // With no annotations, the remaining members of the reply's data become the summary. The next
  // case removes "score", leaves nothing to show and so ends at "No changes".
  r.Result.Response.Data = R"({"score":0.5,"annotations":[]})";
  c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "Plugin result");
  EXPECT_EQ(c.summary, "Score: 0.5");

  r.Result.Response.Data = R"({"annotations":[]})";
  c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "No changes");
  EXPECT_EQ(c.summary, "Sorter analyzed this message and found no new classification.");
  EXPECT_EQ(c.status, "neutral");

  // A presentation wins over everything else.
  r = Run({{"category", "work", std::nullopt}});
  r.Compared = true;
  // The empty second field is the summary. The card fills it from the comparison, while title,
  // status, confidence and reasons come from the plugin, and the category annotation does not
  // reach the title.
  r.Result.Presentation = plugin::Presentation{"Looks fine", "", "success", "high", {{"A", "b"}}, {"because"}};
  c = messageCard(f.m, "Sorter", r, nullptr);
  EXPECT_EQ(c.title, "Looks fine");
  EXPECT_EQ(c.summary, "No change from the last run.");
  EXPECT_EQ(c.confidence, "High");
  EXPECT_EQ(c.reasons, (std::vector<std::string>{"because"}));
}

// Each case pairs an error with the plain wording shown for it. A cancelled run is neutral and not
// a danger, and an error that fits no known kind gets a general sentence, so its raw text with the
// escape sequence stays out of the card.
TEST(ErrorCard, SummaryFromTheError) {
  struct Case {
    Error err;
    const char *title, *summary, *status;
  } cases[] = {
      {Error("plugin \"x\" timed out after 5s"), "Sorter timed out", "The plugin took too long to respond.", "danger"},
      {Error(plugin::ErrPermissionDenied, "needs message_body"), "Sorter could not analyze this message",
       "This plugin isn't allowed to read message details.", "danger"},
      {Error("run: signal: killed"), "Sorter could not analyze this message", "The plugin exited unexpectedly.",
       "danger"},
      {Error("malformed reply"), "Sorter could not analyze this message",
       "The plugin sent a reply LarkPost couldn't read.", "danger"},
      {Error("context canceled"), "Sorter was cancelled", "The run stopped before it finished.", "neutral"},
      {Error("fork/exec /p/run: no such file or directory"), "Sorter could not analyze this message",
       "The plugin program could not be started.", "danger"},
      {Error("\x1b[2Jboom"), "Sorter could not analyze this message",
       "Something went wrong while running the plugin.", "danger"},
  };
  for (const auto& c : cases) {
    // The message text is what tells most of these errors apart, so a change to the wording of an
    // error can change the card it gives.
    const ResultCard card = errorCard("Sorter", c.err);
    EXPECT_EQ(card.title, c.title) << c.err.text();
    EXPECT_EQ(card.summary, c.summary) << c.err.text();
    EXPECT_EQ(card.status, c.status) << c.err.text();
  }
}

TEST_F(Cards, DrawnCard) {
  ResultCard c;
  c.title = "A title that is much longer than the card";
  // The escape sequence tests cleaning: "[2J" stays visible in the expected lines because the
  // escape byte is removed before Plain runs. The blank line must survive as a paragraph break.
  c.summary = "First paragraph.\n\nSecond\x1b[2J one.";
  c.status = "warning";
  c.facts = {{"From", "ann@example.org"}};
  c.sections = {{"Found", {{"Newsletter", "3"}}}};
  c.reasons = {"it has a list header and a very long reason that wraps"};
  c.confidence = "High";
  const ManagerChrome plain = newManagerChrome(80, true, f.m.styles.Theme);
  // The width asked for is 10, but the expected lines reach 20 columns, so the card has a minimum
  // width. At 20 the title is cut with an ellipsis, labels are cut to 8 columns, and values and
  // reasons wrap under their own text.
  const auto lines = Plain(cardLines(f.m, 10, c, plain));
  const std::vector<std::string> want = {
      "* A title that is m…",
      "",
      "First paragraph.",
      "",
      "Second[2J one.",
      "",
      "From  ann@example.or",
      "      g",
      "",
      "Found",
      "Newslet…  3",
      "",
      "Why",
      "- it has a list",
      "  header and a very",
      "  long reason that",
      "  wraps",
      "",
      "Confide…  High",
  };
  EXPECT_EQ(lines, want);

  tui::SetColorProfile(tui::Profile::kTrueColor);
  const ManagerChrome colour = newManagerChrome(80, false, f.m.styles.Theme);
  const auto drawn = cardLines(f.m, 40, c, colour);
  // The coloured card marks its title with a dot where the plain one uses an asterisk.
  EXPECT_TRUE(tui::Strip(drawn[0]).starts_with("● "));
  EXPECT_EQ(cardStatusColor(f.m, "neutral", colour), colour.muted);
  // An unknown status takes the colour of "info", so a status always has a colour to draw with.
  EXPECT_EQ(cardStatusColor(f.m, "whatever", colour), cardStatusColor(f.m, "info", colour));
  EXPECT_NE(cardStatusColor(f.m, "danger", colour), cardStatusColor(f.m, "success", colour));
}

TEST_F(Cards, DetailLines) {
  auto r = Run({{"category", "work", 0.85}, {"note", "a\nb", std::nullopt}});
  r.Compared = true;
  r.Changed = false;
  // 1204 ms must appear as "1.204s", with the milliseconds kept.
  r.Elapsed = std::chrono::milliseconds(1204);
  r.Result.Response.Data = R"({"annotations":[{"key":"category","value":"work"}]})";
  r.Result.PresentationErr = Error("presentation: title is required");
  const auto lines = messageDetails(f.m, r);
  const std::vector<std::string> head = {"Plugin: mail.sorter", "ID: mail.sorter", "Message: Weekly", "",
                                         "Annotations:", "  category = work  0.85", "  note = a b", ""};
  ASSERT_GE(lines.size(), head.size());
  // Just the opening block is compared line by line; the later entries are searched for, so their
  // order is not fixed by this test.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Classification changed: no"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Presentation ignored: presentation: title is required"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Time: 1.204s"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Response data:"), lines.end());

  PluginResultMsg failed = Run({});
  // An error of several lines keeps its line breaks here, each line indented by two, unlike the
  // annotation value "a\nb", which is joined into one line. The error comes last, which is why the
  // check counts back from the end.
  failed.Err = Error("start /home/u/plugins/x/run: no such file\nsecond line");
  const auto err = messageDetails(f.m, failed);
  EXPECT_EQ(std::vector<std::string>(err.end() - 3, err.end()),
            (std::vector<std::string>{"Error:", "  start /home/u/plugins/x/run: no such file", "  second line"}));
}

}  // namespace
}  // namespace lp::ui
