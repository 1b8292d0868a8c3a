// The client's routing table: one route per message type, built from every
// feature; a repeated type stops the build; a message nobody takes is
// reported in debug builds and dropped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model_support.h"
#include "ui/accounts/account_manager.h"
#include "ui/client_wiring.h"
#include "ui/compose/compose_send_msg.h"
#include "ui/compose/drafts.h"
#include "ui/filters/filter_state.h"
#include "ui/filters/summary.h"
#include "ui/list/destructive.h"
#include "ui/model/messages.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/routes.h"
#include "ui/model/settings_screen.h"
#include "ui/model/update_flow.h"
#include "ui/model/wiring.h"
#include "ui/reader/images.h"
#include "ui/reader/source.h"
#include "ui/triage/snooze.h"

namespace lp::ui::test {
namespace {

// Exercises a table that picks a handler by the type of the message. The first test probes the
// client's shared table by type key; the next two fill small tables of their own with a type the
// client has no route for. The last sends that same type through Update and looks for its trace in
// the status log. A handler runs inside the call to route, which passes any follow-up command back
// through an out parameter.
struct StrayMsg {
  int n = 0;
};

// Compares whole messages: a log line with extra text before or after the wanted one does not
// count.
bool logHas(const Model& m, const std::string& text) {
  for (const auto& e : m.logBuffer)
    if (e.Message == text) return true;
  return false;
}

TEST(Routes, TheClientTableHasEveryFeaturesTypes) {
  auto wiring = BuildClientWiring();
  ASSERT_TRUE(wiring.has_value()) << wiring.error().text();
  const auto& routes = *(*wiring)->routes;
  // Addresses are compared, not contents, so a second table with equal routes would fail here.
  EXPECT_EQ(&routes, clientRoutes().get()) << "one table for every model";
  EXPECT_EQ(basicWiring()->routes.get(), clientRoutes().get()) << "a model without the client's wiring routes alike";
  struct Case {
    tui::MsgTypeKey key;
    const char* feature;
  };
  // One type stands for each feature, and the label serves just the failure output. The rows are
  // kept by hand: a feature left out here can lose its routes without this test noticing.
  const Case cases[] = {
      {tui::Msg::KeyOf<StatusClearMsg>(), "the loop"},
      {tui::Msg::KeyOf<tui::SpinnerTickMsg>(), "the loop"},
      {tui::Msg::KeyOf<tui::CommandErrorMsg>(), "the loop"},
      {tui::Msg::KeyOf<ImageUploadMsg>(), "reader images"},
      {tui::Msg::KeyOf<MessagesLoadedMsg>(), "list loads"},
      {tui::Msg::KeyOf<AccountsLoadedMsg>(), "sync"},
      {tui::Msg::KeyOf<SendQueuedMsg>(), "send"},
      {tui::Msg::KeyOf<DraftDeletedMsg>(), "drafts"},
      {tui::Msg::KeyOf<SourceFetchedMsg>(), "reader"},
      {tui::Msg::KeyOf<NeedsYouCountMsg>(), "triage"},
      {tui::Msg::KeyOf<SnoozeTickMsg>(), "snooze"},
      {tui::Msg::KeyOf<CommitDestructiveActionMsg>(), "archive, move, delete"},
      {tui::Msg::KeyOf<ReadAnimationTickMsg>(), "read state"},
      {tui::Msg::KeyOf<MessageStarredUpdatedMsg>(), "flags"},
      {tui::Msg::KeyOf<FolderCreatedMsg>(), "folders"},
      {tui::Msg::KeyOf<FilterRunMsg>(), "filters"},
      {tui::Msg::KeyOf<FilterGeneratedMsg>(), "filter screen"},
      {tui::Msg::KeyOf<SummarySavedMsg>(), "summary"},
      {tui::Msg::KeyOf<AccountTestedMsg>(), "account manager"},
      {tui::Msg::KeyOf<AccountSavedMsg>(), "account saves"},
      {tui::Msg::KeyOf<UpdateCheckedMsg>(), "update check"},
      {tui::Msg::KeyOf<UpdateDownloadedMsg>(), "update install"},
      {tui::Msg::KeyOf<PluginResultMsg>(), "plugins"},
      {tui::Msg::KeyOf<PluginSecretSavedMsg>(), "plugin settings"},
      {tui::Msg::KeyOf<AIValidateDoneMsg>(), "settings screen"},
  };
  for (const auto& c : cases) EXPECT_TRUE(routes.has(c.key)) << msgTypeName(c.key) << " (" << c.feature << ")";
  EXPECT_FALSE(routes.has<StrayMsg>());
  EXPECT_FALSE(routes.has<tui::KeyMsg>()) << "keys go to the key handler";
}

TEST(Routes, ATypeRegisteredTwiceStopsTheTable) {
  MsgRoutes r;
  r.on<StrayMsg>([](Model&, const StrayMsg&) {});
  try {
    // on and onMsg share one set of keys, so a handler for the undecoded message collides with the
    // typed one above.
    r.onMsg<StrayMsg>([](Model&, const tui::Msg&) { return tui::Cmd(); });
    FAIL() << "the second route was taken";
  } catch (const std::logic_error& e) {
    // The expected text holds the type's full namespace; moving or renaming StrayMsg means
    // changing it here and in the last test.
    EXPECT_NE(std::string(e.what()).find("lp::ui::test::(anonymous namespace)::StrayMsg has two routes"),
              std::string::npos)
        << e.what();
  }
  // The refused registration must leave the table as it was, with the first route still in it.
  EXPECT_EQ(r.size(), 1u);
}

TEST(Routes, ARouteGetsItsOwnTypeAndItsCommand) {
  Fixture f;
  MsgRoutes r;
  int seen = 0;
  // This handler returns a command, while the one in the test above returns nothing; on takes both
  // forms.
  r.on<StrayMsg>([&seen](Model& m, const StrayMsg& s) {
    seen = s.n;
    m.statusMsg = "stray";
    return tui::QuitCmd();
  });
  tui::Cmd out;
  // The result says whether a route took the message, and out says whether there is something to
  // run. An unknown type gives false and leaves out empty.
  EXPECT_FALSE(r.route(f.m, tui::Msg(AccountTestedMsg{}), out)) << "another type has no route here";
  EXPECT_FALSE(out);
  ASSERT_TRUE(r.route(f.m, StrayMsg{7}, out));
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(f.m.statusMsg, "stray");
  ASSERT_TRUE(out);
  // Running the command shows that it is the handler's own, not just some command that is set.
  EXPECT_TRUE(out().is<tui::QuitMsg>());
}

TEST(Routes, AMessageNobodyTakesIsReportedInDebugBuildsAndDropped) {
  const std::string line = "unrouted message: lp::ui::test::(anonymous namespace)::StrayMsg";
  {
    Fixture f;
    f.m.logBuffer.clear();
    EXPECT_FALSE(f.m.Update(StrayMsg{}));
    EXPECT_EQ(f.m.statusMsg, "") << "dropped without a word on screen";
    // Comparing with the build's constant lets one test hold for both kinds of build: the line
    // must be there in debug builds and absent in the others.
    EXPECT_EQ(logHas(f.m, line), kReportUnroutedMessages) << "only debug builds keep it in the status log";
  }
  {
    // With a screen open the screen is asked instead.
    Fixture f;
    ui::testing::wireClient(f.m);
    f.m.overlay = Overlay::kAccounts;
    f.m.logBuffer.clear();
    (void)f.m.Update(StrayMsg{});
    EXPECT_FALSE(logHas(f.m, line));
  }
  Fixture f;
  // Called directly, the reporter writes its line whatever the build, so wording and error mark
  // are checked in release builds too.
  reportUnroutedMessage(f.m, StrayMsg{});
  ASSERT_FALSE(f.m.logBuffer.empty());
  EXPECT_EQ(f.m.logBuffer.back().Message, line);
  EXPECT_TRUE(f.m.logBuffer.back().IsError);
}

}  // namespace
}  // namespace lp::ui::test
