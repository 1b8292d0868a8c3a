// Runs of one plugin over many messages.
#include <algorithm>

#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_bulk.h"

namespace lp::ui::test {
namespace {

// Checks three building blocks of a bulk run without starting one: turning a plugin's answer into
// a step message, deciding whether a message's annotations changed, and ordering the labels found.
// The change check reduces one plugin's annotations to a sorted list of folded "key=value" strings
// and compares the lists before and after. Order, letter case, outer blanks and confidence
// therefore make no difference.
db::PluginAnnotation Ann(const std::string& plugin, const std::string& key, const std::string& value,
                         std::optional<double> conf = std::nullopt) {
  return {plugin, 1, key, value, conf, {}};
}

TEST(BulkStep, WrapsTheRunResultAndNothingElse) {
  PluginResultMsg r;
  r.PluginID = "p";
  r.MessageID = 42;
  r.Changed = true;
  auto msgs = Fixture::Run(runBulkStepCmd([r] { return tui::Msg(r); }));
  ASSERT_EQ(msgs.size(), 1u);
  const auto* step = msgs[0].as<PluginBulkStepMsg>();
  ASSERT_TRUE(step);
  EXPECT_EQ(step->Result.PluginID, "p");
  EXPECT_EQ(step->Result.MessageID, 42);
  EXPECT_TRUE(step->Result.Changed);

  // A command may answer with something other than a plugin result. The wrapper still yields a
  // step, with empty fields, so the caller gets one step for one command.
  msgs = Fixture::Run(runBulkStepCmd([] { return tui::Msg(StatusClearMsg{}); }));
  ASSERT_EQ(msgs.size(), 1u);
  step = msgs[0].as<PluginBulkStepMsg>();
  ASSERT_TRUE(step) << "another answer still gives a step";
  EXPECT_TRUE(step->Result.PluginID.empty());
  EXPECT_EQ(step->Result.MessageID, 0);
}

TEST(AnnotationSet, ComparesThePluginsOwnKeysAndValuesOnly) {
  // The entry of plugin "q" is there to be left out: it has the same key as one of p's but must
  // not affect p's set.
  const std::vector<db::PluginAnnotation> before = {Ann("p", "category", "News", 0.9), Ann("p", "urgency", "high"),
                                                    Ann("q", "category", "bills")};
  struct Case {
    const char* what;
    std::vector<db::PluginAnnotation> after;
    bool changed;
  } cases[] = {
      {"same set, other order, case, blanks and confidences",
       {Ann("p", "urgency", " HIGH "), Ann("p", "category", "news", 0.2)}, false},
      {"another plugin's change does not count", {Ann("p", "category", "news"), Ann("p", "urgency", "high")}, false},
      {"a value differs", {Ann("p", "category", "news"), Ann("p", "urgency", "normal")}, true},
      {"a key is gone", {Ann("p", "category", "news")}, true},
      {"a key is added",
       {Ann("p", "category", "news"), Ann("p", "urgency", "high"), Ann("p", "importance", "high")}, true},
      {"everything is gone", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(annotationSet(before, "p") != annotationSet(c.after, "p"), c.changed) << c.what;
  // "News" is folded to "news", the 0.9 is dropped and q's entry is missing.
  EXPECT_EQ(annotationSet(before, "p"), (std::vector<std::string>{"category=news", "urgency=high"}));
}

TEST(FoundLabels, MoreMessagesFirstThenByBytes) {
  // "c" leads with 5. The other three tie at 2 and fall back to byte order, where the capital "B"
  // comes before "a" and "b".
  const std::map<std::string, int> found = {{"b", 2}, {"a", 2}, {"c", 5}, {"B", 2}};
  std::vector<std::string> labels = {"b", "a", "c", "B"};
  std::sort(labels.begin(), labels.end(),
            [&](const std::string& x, const std::string& y) { return foundLabelBefore(found, x, y); });
  EXPECT_EQ(labels, (std::vector<std::string>{"c", "B", "a", "b"}));
}

}  // namespace
}  // namespace lp::ui::test
