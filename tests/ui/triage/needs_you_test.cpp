// Needs You: the count and its badge, the view's load, dismissal with undo,
// the palette items and the reasons a message is listed.
#include <gtest/gtest.h>

#include "../list/store_support.h"
#include "support/status.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

// Runs the Needs You view against a store with three inbox messages, two of which qualify. SetUp
// writes the reasons to the store, selects the Needs You row and drains a refresh, so the tests
// start with the count and the list loaded. Keys and palette commands then change the dismissals,
// and the checks compare the view's state, the list and the store. Tests that look at a pending
// step take the command from Update and run it later or not at all.
struct NeedsYou : ::testing::Test {
  StoreFixture sf;
  Model& m = sf.m;
  std::vector<int64_t> ids;  // the inbox messages, newest first
  void SetUp() override {
    ui::testing::wireClient(m);
    // Collected while the inbox is still shown. The Needs You list drops the third message, which
    // later tests need as ids[2].
    for (const auto& x : m.list->messages) ids.push_back(x.ID);
    // The first two need the user: one by a plugin, one by the user's word.
    ASSERT_TRUE(sf.f.store->ReplacePluginAnnotations(
        "p", ids[0], std::vector<db::PluginAnnotation>{{"p", ids[0], "urgency", "high", std::nullopt, {}}}));
    ASSERT_OK(sf.f.store->SetClassificationOverride(ids[1], "needs_reply", "true"));
    m.rebuildSidebar();
    m.restoreSidebarSelection({SidebarRowKind::kNeedsYou, 0});
    // The refresh fills the message list for the selected view, so a failed selection must stop
    // the setup here.
    ASSERT_TRUE(selectedNeedsYou(m));
    sf.f.Drain(needsYouRefreshCmd(m));
    m.focused = paneMessages;
    m.list->messageCursor = 0;
  }
  // A store error marks the test as failed and returns an empty set, so a check for "nothing
  // dismissed" cannot pass unnoticed on an error.
  std::set<int64_t> dismissedInStore() {
    auto d = sf.f.store->DismissedFromNeedsYou();
    EXPECT_OK(d);
    return d ? std::set<int64_t>(d->begin(), d->end()) : std::set<int64_t>{};
  }
};

TEST_F(NeedsYou, CountListAndBadge) {
  const auto& ny = m.triage->needsYou;
  EXPECT_TRUE(ny.loaded);
  EXPECT_EQ(ny.count, 2);
  // Both sources count: a plugin's annotation for ids[0] and the user's override for ids[1].
  EXPECT_EQ(ny.messageIDs, (std::set<int64_t>{ids[0], ids[1]}));
  ASSERT_EQ(m.list->messages.size(), 2u);
  EXPECT_EQ(m.list->messages[0].ID, ids[0]);  // urgency weighs more than needs reply
  // Renders the pane anew on each call and cuts from the title to the end of its line. Without a
  // newline the length is huge and substr stops at the end of the text; without the row the result
  // is empty.
  auto badge = [&] {
    std::string pane = Plain(m.renderAccountsPane());
    size_t at = pane.find("Needs You");
    return at == std::string::npos ? std::string() : pane.substr(at, pane.find('\n', at) - at);
  };
  EXPECT_NE(badge().find("(2)"), std::string::npos) << badge();
  // Messages pending deletion leave the badge; no "(0)".
  m.list->confirmedDeleteCache[ids[0]] = {ids[0], sf.inbox};
  PendingDestructiveAction a;
  a.Entries.push_back({db::MessageOf(m.list->messages[1]), {}, {}, {}});
  // The same message is queued twice but may be subtracted once: 2 less ids[0] in the delete cache
  // less ids[1] gives 0, not -1.
  a.Entries.push_back({db::MessageOf(m.list->messages[1]), {}, {}, {}});
  m.list->pendingDestructiveActions.push_back(a);
  EXPECT_EQ(needsYouShownCount(m), 0);
  std::string pane = Plain(m.renderAccountsPane());
  // The row itself stays at zero; just its number goes.
  EXPECT_NE(pane.find("Needs You"), std::string::npos);
  EXPECT_EQ(pane.find("(0)"), std::string::npos) << pane;
  // A Needs You list arriving after the user moved elsewhere is not shown.
  m.restoreSidebarSelection({SidebarRowKind::kFolder, sf.inbox});
  sf.show(sf.inbox);
  // The load is built with the list's current readVersion, and its result is still not shown
  // because a folder is selected.
  auto late = Fixture::Run(loadNeedsYouCmd(sf.f.store, m.list->readVersion, false));
  ASSERT_EQ(late.size(), 1u);
  m.Update(late[0]);
  // Three is the inbox's size; the late list would have left two.
  EXPECT_EQ(m.list->messages.size(), 3u);
}

TEST_F(NeedsYou, DismissAndUndo) {
  // Not from the accounts pane.
  m.focused = paneAccounts;
  EXPECT_FALSE(m.Update(tui::KeyFromName("X")));
  m.focused = paneMessages;
  // The command is held back so that the pending state can be seen before the store is written.
  tui::Cmd dismiss = m.Update(tui::KeyFromName("X"));
  ASSERT_TRUE(dismiss);
  EXPECT_TRUE(m.triage->needsYou.dismissalPending);
  EXPECT_FALSE(m.Update(tui::KeyFromName("X")));  // one at a time
  sf.f.Drain(dismiss);
  EXPECT_FALSE(m.triage->needsYou.dismissalPending);
  EXPECT_EQ(m.statusMsg, "dismissed from Needs You · ctrl+z undo");
  EXPECT_EQ(dismissedInStore(), (std::set<int64_t>{ids[0]}));
  // The count and the list are reloaded after the dismissal, so both fall from 2 to 1.
  EXPECT_EQ(m.triage->needsYou.count, 1);
  ASSERT_EQ(m.list->messages.size(), 1u);
  // ctrl+z restores exactly that message.
  sf.f.Key("ctrl+z");
  EXPECT_EQ(m.statusMsg, "restored to Needs You");
  EXPECT_TRUE(dismissedInStore().empty());
  // An undo uses up what it restored, so a second ctrl+z finds nothing here.
  EXPECT_TRUE(m.triage->needsYou.lastDismissed.empty());
  EXPECT_EQ(m.list->messages.size(), 2u);
  // Nothing remembered: ctrl+z goes on down the chain (nothing to undo there).
  EXPECT_FALSE(m.Update(tui::KeyFromName("ctrl+z")));
}

TEST_F(NeedsYou, UndoWhilePendingIsConsumed) {
  // The state is set by hand and no command is run, so the test covers the key handling without
  // touching the store.
  m.triage->needsYou.lastDismissed = {ids[0]};
  m.triage->needsYou.dismissalPending = true;
  EXPECT_FALSE(m.Update(tui::KeyFromName("ctrl+z")));
  EXPECT_TRUE(m.triage->needsYou.dismissalPending);
  // The remembered id outlives the swallowed key press, so the same undo works once the pending
  // step is over.
  m.triage->needsYou.dismissalPending = false;
  EXPECT_TRUE(m.Update(tui::KeyFromName("ctrl+z")));
  // An undo takes the pending flag too, so it cannot overlap with another dismissal.
  EXPECT_TRUE(m.triage->needsYou.dismissalPending);
}

TEST_F(NeedsYou, PaletteItemsAndRestoreElsewhere) {
  auto items = needsYouCommandItems(m);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (CommandItem{"needs-you-why", "Why is this in Needs You?", true}));
  EXPECT_EQ(items[1].id, "needs-you-dismiss");
  sf.f.Drain(executeNeedsYouCommand(m, "needs-you-dismiss"));
  // Restore is offered in the inbox for a message dismissed at the last count.
  m.restoreSidebarSelection({SidebarRowKind::kFolder, sf.inbox});
  sf.show(sf.inbox);
  m.list->messageCursor = m.indexOfFilteredMessage(ids[0]);
  // Cursor and reader both point at the dismissed message, so they agree on which message the
  // command is for.
  m.reader->contentMessageID = ids[0];
  items = needsYouCommandItems(m);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "needs-you-restore");
  sf.f.Drain(executeNeedsYouCommand(m, "needs-you-restore"));
  EXPECT_TRUE(dismissedInStore().empty());
  // Restoring from the palette also clears the remembered dismissal, so a later ctrl+z does not
  // restore it again.
  EXPECT_TRUE(m.triage->needsYou.lastDismissed.empty());
  // Why: the annotations view for the command message.
  sf.f.Drain(executeNeedsYouCommand(m, "needs-you-why"));
  EXPECT_EQ(m.overlay, Overlay::kAnnotations);
  EXPECT_EQ(m.plugins->annotationsFor, ids[0]);
}

TEST_F(NeedsYou, ReasonsAndExplanation) {
  const ManagerChrome chrome = newManagerChrome(60, false, m.styles.Theme);
  // An override of "plugin" leaves the decision to the plugin, so it appears neither as a reason
  // nor as a user override.
  m.plugins->overrides[ids[1]]["urgency"] = db::ClassificationOverride{ids[1], "urgency", "plugin", {}};
  // The line break becomes a space, "work\nx" to "work x", so that a value cannot split its line
  // in the explanation.
  m.plugins->overrides[ids[1]]["category"] = db::ClassificationOverride{ids[1], "category", "work\nx", {}};
  // The needs_reply override was stored in SetUp and reached the cache through the refresh. A
  // category alone is no reason.
  EXPECT_EQ(needsYouReasons(m, ids[1]), (std::vector<std::string>{"↩ needs reply"}));
  std::vector<std::string> lines;
  for (const auto& l : needsYouExplanationLines(m, ids[1], chrome)) lines.push_back(Plain(l));
  EXPECT_EQ(lines, (std::vector<std::string>{"Needs You because:", "  ↩ needs reply",
                                             "  user override: needs_reply → true",
                                             "  user override: category → work x", ""}));
  // Without icons the reason markers are plain characters, such as "^" for important.
  m.cfg.Display.Icons = false;
  m.plugins->annotations[ids[2]] = {db::PluginAnnotation{"p", ids[2], "importance", "high", std::nullopt, {}}};
  EXPECT_EQ(needsYouReasons(m, ids[2]), (std::vector<std::string>{"^ important"}));
  m.plugins->annotations[ids[2]] = {db::PluginAnnotation{"p", ids[2], "category", "billing", std::nullopt, {}}};
  // With no reason there are no lines at all, not even the heading.
  EXPECT_TRUE(needsYouExplanationLines(m, ids[2], chrome).empty());
}

}  // namespace
}  // namespace lp::ui::test
