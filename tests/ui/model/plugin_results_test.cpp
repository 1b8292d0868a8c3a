// The switch's cases for plugin and PGP results.
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/model/plugin_msgs.h"

namespace lp::ui::test {
namespace {

TEST(PluginResults, CasesRaiseTheDisplayRevisionWhereThePanesMayChange) {
  Fixture f;
  struct Case {
    tui::Msg msg;
    bool bump;
  };
  const Case cases[] = {
      {PluginResultMsg{}, true},      {PluginBulkStepMsg{}, true},   {PluginEventMsg{}, true},
      {PluginReportMsg{}, false},     {PluginAnnotationsRefreshedMsg{}, true},
      {PluginAnnotationCountsMsg{}, true}, {PluginAnnotationsClearedMsg{}, true},
      {PluginSecretPresenceMsg{}, false},  {PluginTestResultMsg{}, false},
      {CatalogLoadedMsg{}, true},     {CatalogChangedMsg{}, true},   {ReportSavedMsg{}, false},
      {ReportPrintedMsg{}, false},    {PGPDecodedMsg{}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // One fixture receives all the messages in turn, so the revision keeps growing and each case
    // is judged by the difference it makes. An expected change is exactly 1: a message that raised
    // the revision twice would fail too.
    const uint64_t before = f.m.composeDisplayRevision;
    f.m.Update(cases[i].msg);
    EXPECT_EQ(f.m.composeDisplayRevision - before, cases[i].bump ? 1u : 0u) << "case " << i;
  }
}

TEST(PluginResults, AFailedProtectionIsShownInComposeAndNothingIsQueued) {
  Fixture f;
  f.m.overlay = Overlay::kCompose;
  // Set by hand to the state compose is in while the protection runs. The failure has to end it,
  // or compose would stay busy with no result left to come.
  f.m.compose->busy = true;
  OutgoingProtectedMsg r;
  r.Err = Error("wrong passphrase");
  f.m.Update(r);
  EXPECT_EQ(f.m.compose->statusMsg, "Not sent. PGP: wrong passphrase");
  EXPECT_TRUE(f.m.compose->isErr);
  EXPECT_FALSE(f.m.compose->busy);
  // The send stops before the outbox, so nothing unprotected can leave from there later.
  EXPECT_TRUE(f.m.outbox->pendingSends.empty());
}

}  // namespace
}  // namespace lp::ui::test
