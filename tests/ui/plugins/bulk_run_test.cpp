// Runs of one plugin over many messages, driven through the model.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "model_support.h"
#include "plugin_screen.h"
#include "ui/list/list_record.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_bulk.h"
#include "ui/plugins/plugin_cleanup.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui::test {
namespace {

// A plugin that files every message under a category named by its subject.
constexpr const char* kTagger = R"(
subject = (req.get("data") or {}).get("subject", "")
reply({"annotations": [{"key": "category", "value": subject.split(" ")[0]}]})
)";
// Grants the two things the tagger script works with: the message metadata that carries the
// subject it reads, and the annotations it sends back in its reply.
constexpr const char* kPerms = "[permissions]\nmessage_metadata = true\nannotations = true\n";

// IDs count up from first, so with the default the target at index i is message 1000 + i, which
// lets a test match a hand-made Step to its target. Subjects use the index here ("subject 0") but
// the ID in Step ("subject 1000"), so an expected text shows which of the two it came from.
std::vector<plugin::MessageMetadata> Metas(int n, int64_t first = 1000) {
  std::vector<plugin::MessageMetadata> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)].ID = first + i;
    out[static_cast<size_t>(i)].Subject = fmt::format("subject {}", i);
  }
  return out;
}

// Returns a copy and dereferences the lookup unchecked, so id must belong to a plugin already
// added to the screen.
plugin::Plugin PluginOf(const Model& m, const std::string& id) { return *m.plugins->manager->PluginByID(id); }

// A finished step of the run's plugin on message id.
PluginBulkStepMsg Step(const std::string& plugin, int64_t id) {
  PluginBulkStepMsg s;
  s.Result.PluginID = plugin;
  s.Result.MessageID = id;
  s.Result.Subject = fmt::format("subject {}", id);
  // Err and the refreshed fields stay at their defaults, which makes this a plain success; tests
  // that need a failure or new annotations set them on the returned step.
  s.Result.Result.Outcome = plugin::AnnotationsStored;
  return s;
}

// Gives each test a screen with three messages and the tagger installed as "tag", shown to the
// user as "Test tag". A test either drains the real commands, which runs the script, or calls
// Start and then plays the plugin itself by passing Step results to Update. In the second way the
// run advances one message per Step, and its state can be checked between steps.
struct BulkRun : ::testing::Test {
  PluginScreen s{3};
  void SetUp() override { s.addPlugin("tag", kPerms, kTagger); }
  // Starts a run over n made-up messages without running its first step.
  void Start(int n, const std::string& scope = "") {
    // The run takes its targets from the picker's list, so the list and the scope must be filled
    // before startBulk.
    s.m.plugins->pickerMetas = Metas(n);
    s.m.plugins->pickerScope = {scope, false};
    ASSERT_TRUE(startBulk(s.m, "tag"));
    ASSERT_TRUE(s.m.plugins->bulk);
  }
};

// Pins the limit between 9 targets, which start at once, and 10, which ask first. A view-wide run
// asks even for one message, while a single picked message starts without any bulk state.
TEST_F(BulkRun, LargeAndViewWideRunsAskFirstSmallOnesStartAtOnce) {
  struct Case {
    int targets;
    bool view;
    bool asks, bulk;
  } cases[] = {{9, false, false, true}, {10, false, true, false}, {1, true, true, false}, {2, false, false, true},
               {1, false, false, false}};
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} targets, view {}", c.targets, c.view);
    // Earlier cases leave a run under way or a question open, and neither is ever finished here,
    // so the state is cleared by hand or it would leak into the next case.
    s.m.plugins->bulk.reset();
    s.m.plugins->running.clear();
    s.m.plugins->confirm.reset();
    // The IDs start at a message the screen really holds, so the single-target case names an
    // existing message.
    s.m.plugins->pickerMetas = Metas(c.targets, s.messages[0].ID);
    s.m.plugins->pickerScope = {"picked", c.view};
    s.m.overlay = Overlay::kRunPlugin;
    const tui::Cmd cmd = startPluginRun(s.m, PluginOf(s.m, "tag"));
    // The plugin is remembered as the last one used even when the run still waits for an answer.
    EXPECT_EQ(s.m.plugins->last, "tag") << what;
    EXPECT_EQ(s.m.overlay == Overlay::kPluginConfirm, c.asks) << what;
    EXPECT_EQ(bool(s.m.plugins->bulk), c.bulk) << what;
    if (c.asks) {
      EXPECT_EQ(s.m.plugins->confirm->kind, confirmBulkRun) << what;
      EXPECT_EQ(s.m.plugins->confirm->count, c.targets) << what;
      EXPECT_EQ(s.m.plugins->confirm->view, c.view) << what;
      EXPECT_EQ(s.m.plugins->pickerMetas.size(), static_cast<size_t>(c.targets)) << what << ": kept for the accept";
      // No command may come back while the question is open, since a command would already start
      // work.
      EXPECT_FALSE(cmd) << what;
    } else {
      EXPECT_TRUE(cmd) << what;
      EXPECT_EQ(s.m.plugins->running, "tag") << what;
      EXPECT_TRUE(s.m.plugins->pickerMetas.empty()) << what;
    }
    if (!c.asks && !c.bulk) {
      EXPECT_EQ(s.m.statusMsg, "Running Test tag on picked…") << "one message is a plain run";
    }
  }
}

TEST_F(BulkRun, RunsEveryMessageInTurnAndEndsWithTheSummary) {
  s.m.plugins->manager->Timeout = std::chrono::seconds(60);  // a loaded machine starts the script slowly
  // Targets are built from the screen's own messages instead of Metas, because this test checks
  // annotations stored and cached under their real IDs.
  for (const auto& msg : s.messages) s.m.plugins->pickerMetas.push_back(pluginMessageMetadata(s.m, msg));
  s.m.plugins->pickerScope = {"3 selected messages", false};
  s.drain(startBulk(s.m, "tag"), 12);
  EXPECT_FALSE(s.m.plugins->bulk);
  EXPECT_TRUE(s.m.plugins->running.empty());
  ASSERT_TRUE(s.m.plugins->result);
  ASSERT_TRUE(s.m.plugins->result->card);
  const auto& card = *s.m.plugins->result->card;
  EXPECT_EQ(card.title, "Test tag completed");
  EXPECT_EQ(card.status, "success");
  EXPECT_EQ(card.summary, "Ran on 3 selected messages.");
  EXPECT_EQ(card.facts, (std::vector<plugin::Fact>{{"Processed", "3"}, {"Changed", "3"}, {"Unchanged", "0"},
                                                    {"Failed", "0"}}));
  ASSERT_EQ(card.sections.size(), 1u);
  EXPECT_EQ(card.sections[0].title, "Found");
  // The tagger uses the first word of a subject as the category. All three subjects begin with the
  // same word, so there is one label with a count of 3.
  EXPECT_EQ(card.sections[0].facts, (std::vector<plugin::Fact>{{"Subject", "3"}}));
  EXPECT_EQ(s.m.overlay, Overlay::kPluginResult);
  EXPECT_EQ(s.m.statusMsg, "Test tag completed: 3 succeeded · 0 failed · 3 changed");
  for (const auto& msg : s.messages) EXPECT_EQ(s.m.plugins->annotations.at(msg.ID).size(), 1u) << "cache kept current";
  EXPECT_EQ(s.m.plugins->counts, (std::map<std::string, int64_t>{{"tag", 3}})) << "counts reloaded at the end";
  const auto& d = s.m.plugins->result->details;
  EXPECT_EQ(d.back(), "Each message's raw annotations are under Message annotations.");
  EXPECT_NE(std::find(d.begin(), d.end(), "Succeeded: 3, failed: 0, changed: 3, unchanged: 0"), d.end());
}

TEST_F(BulkRun, ProgressAndTheListLine) {
  Start(4, "4 selected messages");
  EXPECT_EQ(s.m.statusMsg, "Test tag: running on 4 selected messages… 0 / 4");
  EXPECT_FALSE(s.m.statusErr);
  EXPECT_EQ(bulkProgressLine(s.m), "running: tag, reclassifying 4 selected messages (0 / 4)");
  // The returned command is the next message's step; a run goes on only if the caller executes it.
  EXPECT_TRUE(s.m.Update(Step("tag", 1000)));
  EXPECT_EQ(s.m.statusMsg, "Test tag: running on 4 selected messages… 1 / 4");
  // The queue leaves out the message in progress: of 4 targets one is finished and one is running,
  // so 2 wait.
  EXPECT_EQ(s.m.plugins->bulk->queue.size(), 2u);
}

TEST_F(BulkRun, TwelveFailuresKeepFiveReasons) {
  Start(12);
  EXPECT_EQ(s.m.plugins->bulk->scope, "12 selected messages") << "an empty scope names the count";
  for (int i = 0; i < 12; ++i) {
    auto st = Step("tag", 1000 + i);
    // The line break in the error must come out as a space, because each reason takes one line of
    // the details.
    st.Result.Err = Error("plugin \"tag\" failed:\nexit status 3");
    (void)s.m.Update(st);
  }
  ASSERT_TRUE(s.m.plugins->result);
  EXPECT_EQ(s.m.plugins->result->card->title, "Test tag completed with some problems");
  EXPECT_EQ(s.m.plugins->result->card->status, "warning");
  const auto& d = s.m.plugins->result->details;
  auto at = std::find(d.begin(), d.end(), "Failures:");
  ASSERT_NE(at, d.end());
  EXPECT_EQ(*(at + 1), "  subject 1000: plugin \"tag\" failed: exit status 3");
  // Five reasons follow the heading at offsets 1 to 5, so offset 6 holds the remainder, 12 - 5 =
  // 7.
  EXPECT_EQ(*(at + 6), "  …and 7 more");
  EXPECT_TRUE(s.m.statusErr);
  EXPECT_EQ(s.m.overlay, Overlay::kPluginResult) << "opened from the main screen";
}

TEST_F(BulkRun, FoundShowsTheEightMostFrequentLabels) {
  Start(30);
  int i = 0;
  // Category c<k> on k+1 messages for k = 0..11 would need 78; the run has
  // 30: categories c0..c11 with falling counts, the rest automated senders.
  const int counts[] = {6, 5, 4, 3, 2, 2, 1, 1, 1, 1, 1, 1};
  // i runs on through both loops, so each message gets exactly one step. The counts add up to 28,
  // which leaves messages 1028 and 1029 for the automated senders.
  for (int k = 0; k < 12; ++k) {
    for (int n = 0; n < counts[k]; ++n, ++i) {
      auto st = Step("tag", 1000 + i);
      st.Result.RefreshedOK = true;
      st.Result.Refreshed = {{"tag", 1000 + i, "category", fmt::format("c{}", k), std::nullopt, {}}};
      (void)s.m.Update(st);
    }
  }
  for (; i < 30; ++i) {
    auto st = Step("tag", 1000 + i);
    st.Result.RefreshedOK = true;
    // The blanks and capitals are deliberate: the value must still be read as true and counted
    // under "Automated sender".
    st.Result.Refreshed = {{"tag", 1000 + i, "automated_sender", " TRUE ", std::nullopt, {}}};
    (void)s.m.Update(st);
  }
  ASSERT_TRUE(s.m.plugins->result);
  const auto& facts = s.m.plugins->result->card->sections.at(0).facts;
  // There are 13 different labels, twelve categories and the automated sender, so five are cut.
  ASSERT_EQ(facts.size(), 8u);
  EXPECT_EQ(facts[0], (plugin::Fact{"C0", "6"}));
  EXPECT_EQ(facts[3], (plugin::Fact{"C3", "3"}));
  EXPECT_EQ(facts[4], (plugin::Fact{"Automated sender", "2"})) << "ties by bytes: A before C";
  // Slots 4 to 6 hold the three labels with a count of 2. Slot 7 is then the first label with a
  // count of 1, and by bytes C10 comes before C6.
  EXPECT_EQ(facts[7], (plugin::Fact{"C10", "1"}));
}

TEST_F(BulkRun, CancellingDuringTheLastStepCountsItAsNotRun) {
  Start(3);
  (void)s.m.Update(Step("tag", 1000));
  (void)s.m.Update(Step("tag", 1001));
  // No command is returned because the third step is still in progress; the summary has to wait
  // until that step reports back.
  EXPECT_FALSE(cancelBulk(s.m));
  EXPECT_EQ(s.m.statusMsg, "Test tag: cancelling…");
  EXPECT_TRUE(s.m.plugins->bulk->ctx.Done()) << "the plugin process is told to stop";
  EXPECT_TRUE(s.m.plugins->bulk->queue.empty());
  (void)cancelBulk(s.m);  // a second cancel changes nothing
  auto last = Step("tag", 1002);
  // A step that ends with the cancel error is counted as not run instead of failed, so Processed
  // stays at 2.
  last.Result.Err = Error::Wrap("plugin \"tag\"", Error(kCanceled));
  (void)s.m.Update(last);
  ASSERT_TRUE(s.m.plugins->result);
  const auto& card = *s.m.plugins->result->card;
  EXPECT_EQ(card.title, "Test tag was cancelled");
  EXPECT_EQ(card.status, "neutral");
  EXPECT_EQ(card.facts.back(), (plugin::Fact{"Not run", "1"}));
  EXPECT_EQ(card.facts[0], (plugin::Fact{"Processed", "2"}));
}

// The first step is in progress when the cancel comes and still succeeds, so it counts as
// processed. The second message was waiting in the queue and becomes the one not run.
TEST_F(BulkRun, ACancelledRunWhoseStepHadFinishedCountsIt) {
  Start(2);
  (void)cancelBulk(s.m);
  (void)s.m.Update(Step("tag", 1000));
  ASSERT_TRUE(s.m.plugins->result);
  EXPECT_EQ(s.m.plugins->result->card->title, "Test tag was cancelled");
  EXPECT_EQ(s.m.plugins->result->card->facts[0], (plugin::Fact{"Processed", "1"}));
  EXPECT_EQ(s.m.plugins->result->card->facts.back(), (plugin::Fact{"Not run", "1"}));
}

TEST_F(BulkRun, StrayStepsAreIgnoredAndEmptiedMessagesLeaveTheCache) {
  EXPECT_FALSE(s.m.Update(Step("tag", 1000))) << "no run";
  Start(3);
  (void)s.m.Update(Step("other", 1000));
  EXPECT_EQ(s.m.plugins->bulk->done, 0) << "another plugin's step";
  s.m.plugins->annotations[1000] = {{"tag", 1000, "category", "news", std::nullopt, {}}};
  auto emptied = Step("tag", 1000);
  // A successful refresh with an empty list means the message has no annotations left, so its
  // cache entry is removed instead of being kept as an empty one.
  emptied.Result.RefreshedOK = true;
  (void)s.m.Update(emptied);
  EXPECT_FALSE(s.m.plugins->annotations.contains(1000));
  s.m.overlay = Overlay::kSettings;
  (void)s.m.Update(Step("tag", 1001));
  (void)s.m.Update(Step("tag", 1002));
  EXPECT_FALSE(s.m.plugins->bulk);
  EXPECT_EQ(s.m.overlay, Overlay::kSettings) << "the summary waits behind other screens";
  EXPECT_TRUE(s.m.plugins->result);
}

TEST(ViewNames, ScopeLabelsNameTheView) {
  PluginScreen s;
  EXPECT_EQ(viewScopeLabel(s.m, 1), "1 message in INBOX");
  EXPECT_EQ(viewScopeLabel(s.m, 3), "3 messages in INBOX");
  s.m.searchMode = true;
  EXPECT_EQ(viewName(s.m), "search results");
  s.m.searchMode = false;
  for (size_t i = 0; i < s.m.sidebar->sidebarRows.size(); ++i) {
    if (s.m.sidebar->sidebarRows[i].kind == SidebarRowKind::kUnified) s.m.sidebar->sidebarCursor = static_cast<int>(i);
  }
  // The cursor moves only if the sidebar has a unified row, so the name is checked under the same
  // condition.
  if (s.m.sidebar->sidebarRows[static_cast<size_t>(s.m.sidebar->sidebarCursor)].kind == SidebarRowKind::kUnified) {
    EXPECT_EQ(viewName(s.m), "Unified Inbox");
  }
  EXPECT_EQ(contextScope(s.m, 1), "current message");
  // 999 is an ID outside the message list. The scope text follows the count passed in, not the
  // size of this set: with two IDs selected, a count of 1 still gives "selected message".
  s.m.list->selectedMessages = {s.messages[0].ID, 999};
  EXPECT_EQ(contextScope(s.m, 1), "selected message");
  EXPECT_EQ(contextScope(s.m, 2), "2 selected messages");
  // Pruning drops 999 and keeps the message that is really listed.
  pruneSelection(s.m);
  EXPECT_EQ(s.m.list->selectedMessages, (std::set<int64_t>{s.messages[0].ID}));
}

}  // namespace
}  // namespace lp::ui::test
