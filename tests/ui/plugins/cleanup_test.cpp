// The stored-annotation counts and the clean-up of stored annotations.
#include <gtest/gtest.h>

#include "../list/store_support.h"
#include "ui/list/list_record.h"
#include "ui/plugins/plugin_cleanup.h"
#include "support/status.h"

namespace lp::ui::test {
namespace {

PluginConfirmAction Action(int kind, const std::string& plugin, int64_t messageID) {
  PluginConfirmAction a;
  a.kind = kind;
  a.pluginID = plugin;
  a.messageID = messageID;
  return a;
}

db::PluginAnnotation Ann(const std::string& plugin, int64_t id, const std::string& key, const std::string& value) {
  return {plugin, id, key, value, std::nullopt, {}};
}

// Two plugins' annotations on the first two inbox messages: a has two
// keys on each, b one key on the first.
struct Cleanup : ::testing::Test {
  StoreFixture sf;
  // Bound to the store inside sf, so sf has to be declared first.
  db::DB& store = *sf.f.store;
  int64_t one = 0, two = 0;
  void SetUp() override {
    one = sf.m.list->messages[0].ID;
    two = sf.m.list->messages[1].ID;
    for (int64_t id : {one, two}) {
      // The call replaces all that a plugin has stored on a message, so running SetUp again
      // restores the same rows and adds no duplicates.
      std::vector<db::PluginAnnotation> a = {Ann("a", id, "category", "news"), Ann("a", id, "urgency", "high")};
      ASSERT_OK(store.ReplacePluginAnnotations("a", id, a));
    }
    std::vector<db::PluginAnnotation> b = {Ann("b", one, "category", "billing")};
    ASSERT_OK(store.ReplacePluginAnnotations("b", one, b));
  }
  // Without a store the command gets a null one, which tests the "no database" answer. If no
  // fitting message arrives, the default one is returned.
  PluginAnnotationsClearedMsg Clear(PluginConfirmAction action, bool withStore = true) {
    auto msgs = Fixture::Run(clearAnnotationsCmd(withStore ? sf.f.store : nullptr, action));
    EXPECT_EQ(msgs.size(), 1u);
    const auto* r = msgs.empty() ? nullptr : msgs[0].as<PluginAnnotationsClearedMsg>();
    return r ? *r : PluginAnnotationsClearedMsg{};
  }
  // Asks the database directly, so a test can check the counts that the command reports against
  // what is really stored.
  std::map<std::string, int64_t> Counts() { return *store.PluginAnnotationCounts(); }
};

TEST_F(Cleanup, CountsArePerPluginAndNeedAStore) {
  // A null store gives no command at all, so there is nothing to run and no message to handle.
  EXPECT_FALSE(loadPluginAnnotationCountsCmd(nullptr));
  auto msgs = Fixture::Run(loadPluginAnnotationCountsCmd(sf.f.store));
  ASSERT_EQ(msgs.size(), 1u);
  const auto* r = msgs[0].as<PluginAnnotationCountsMsg>();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Err);
  // a has two keys on each of two messages, which makes 4; b has a single one.
  EXPECT_EQ(r->Counts, (std::map<std::string, int64_t>{{"a", 4}, {"b", 1}}));
}

TEST_F(Cleanup, EachKindDeletesOnlyWhatItNamesAndCountsAgain) {
  struct Case {
    const char* what;
    PluginConfirmAction action;
    std::map<std::string, int64_t> left;
  };
  // From a 4 and b 1: clearing a on one message leaves a 2 and b 1. Clearing the whole message
  // also takes b's only annotation, and b then disappears from the map instead of staying at 0.
  const Case cases[] = {
      {"one plugin on one message", Action(confirmClearPluginOnMessage, "a", 0), {{"a", 2}, {"b", 1}}},
      {"every plugin on one message", Action(confirmClearMessage, "", 0), {{"a", 2}}},
      {"everything of one plugin", Action(confirmClearPlugin, "a", 0), {{"b", 1}}},
  };
  for (const auto& c : cases) {
    SetUp();  // the same data before every case
    PluginConfirmAction action = c.action;
    // The table holds 0 for the message and the real id goes in here. Clearing a whole plugin
    // keeps the 0, as it isn't tied to a message.
    if (action.kind != confirmClearPlugin) action.messageID = one;
    auto r = Clear(action);
    EXPECT_FALSE(r.Err) << c.what << ": " << (r.Err ? r.Err->text() : "");
    EXPECT_EQ(r.Action.pluginID, c.action.pluginID) << c.what << ": the action travels back";
    EXPECT_TRUE(r.CountsOK) << c.what;
    EXPECT_EQ(r.Counts, c.left) << c.what;
    EXPECT_EQ(Counts(), c.left) << c.what;
    // The second message loses its two annotations only when all of a is cleared, so the
    // per-message kinds are seen to stay on theirs.
    EXPECT_EQ(store.ListPluginAnnotations(two)->size(), c.action.kind == confirmClearPlugin ? 0u : 2u) << c.what;
  }
  EXPECT_EQ(sf.m.list->messages.size(), 3u);
  EXPECT_TRUE(store.GetMessage(one).has_value()) << "the message itself stays";
}

TEST_F(Cleanup, FailuresDeleteNothingAndCarryNoCounts) {
  auto unknown = Clear(Action(7, "a", one));
  ASSERT_TRUE(unknown.Err);
  EXPECT_EQ(unknown.Err->text(), "unknown cleanup kind 7");
  EXPECT_FALSE(unknown.CountsOK);
  // These kinds belong to other confirmations. They are valid there, yet the clean-up must refuse
  // them just like the number 7.
  for (int kind : {confirmAutoEvents, confirmBulkRun}) {
    auto r = Clear(Action(kind, "a", one));
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->text(), "unknown cleanup kind " + std::to_string(kind));
  }
  auto noStore = Clear(Action(confirmClearPlugin, "a", 0), false);
  ASSERT_TRUE(noStore.Err);
  EXPECT_EQ(noStore.Err->text(), "no database");
  // The full counts of SetUp: none of the refused actions deleted anything before it failed.
  EXPECT_EQ(Counts(), (std::map<std::string, int64_t>{{"a", 4}, {"b", 1}}));
}

}  // namespace
}  // namespace lp::ui::test
