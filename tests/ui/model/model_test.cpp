// The model's construction, start-up commands, the central switch's own
// cases and the status texts.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_view.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/services.h"
#include "ui/reader/reader_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;

TEST(NewModel, StartsFromTheConfiguration) {
  config::Config cfg = test::OneAccountConfig();
  // An account without an ID would have nothing to tie it to its store row, so construction fills
  // one in; its value is not fixed, hence the test for non-empty.
  cfg.Accounts[0].ID = "";  // gets one
  cfg.Display.DefaultUnreadOnly = true;
  cfg.Display.StarredFirst = true;
  cfg.Display.ShowHeaders = false;
  // A found update left over in the configuration must be dropped at start, or it could contradict
  // the one in the store.
  cfg.Updates.AvailableVersion = "v9.9.9";
  cfg.Updates.AvailableSummary = "old summary";
  Fixture f(cfg);
  const Model& m = f.m;
  EXPECT_FALSE(m.cfg.Accounts[0].ID.empty());
  EXPECT_TRUE(m.list->showUnreadOnly);
  EXPECT_TRUE(m.list->starredFirst);
  EXPECT_FALSE(m.reader->contentShowHeaders);
  EXPECT_EQ(m.cfg.Updates.AvailableVersion, "") << "the store's setting is the only copy";
  EXPECT_EQ(m.cfg.Updates.AvailableSummary, "");
  // Both indexes start at -1, since 0 would already mean the first link or search hit.
  EXPECT_EQ(m.reader->contentLinkIdx, -1);
  EXPECT_EQ(m.reader->contentSearchIdx, -1);
  EXPECT_TRUE(m.sync->firstLoad);
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.searchInput.placeholder, "search messages... (#tag for tags)");
  EXPECT_EQ(m.commandInput.placeholder, "type a command...");
  EXPECT_EQ(m.searchInput.charLimit, 100);
  ASSERT_TRUE(m.services);
  ASSERT_TRUE(m.readerPanes);
  ASSERT_TRUE(m.composeBackdrop);
  EXPECT_EQ(m.reader->bodyCache->limit(), 64u);
  EXPECT_EQ(m.reader->viewportCache->limit(), 24u);
}

TEST(NewModel, SpinnerFramesFollowTheTheme) {
  struct Case {
    std::string theme;
    std::vector<std::string> frames;
  };
  for (const auto& c : std::vector<Case>{
           {"vt52", {"|", "/", "-", "\\"}},
           {"vt100", {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}},
       }) {
    config::Config cfg;
    cfg.Theme = c.theme;
    Model m = NewModel(nullptr, "dev", false, cfg);
    EXPECT_EQ(m.sync->spinner.spinner.Frames, c.frames) << c.theme;
  }
}

TEST(Init, CommandsDependOnTheStore) {
  Fixture with(test::OneAccountConfig());
  // Run flattens the start-up batch, and the loop below looks for message types wherever they
  // stand, so the order of the commands can change without breaking the test.
  auto msgs = Fixture::Run(with.m.Init());
  bool accounts = false, needsYou = false, spinner = false;
  for (const auto& msg : msgs) {
    accounts = accounts || msg.is<AccountsLoadedMsg>();
    needsYou = needsYou || msg.is<NeedsYouCountMsg>();
    spinner = spinner || msg.is<tui::StartTimerMsg>();
  }
  EXPECT_TRUE(accounts);
  EXPECT_TRUE(needsYou);
  EXPECT_TRUE(spinner) << "a fresh model is loading, so the spinner runs";
  EXPECT_FALSE(with.m.sync->spinnerRunning) << "Init marks nothing on the loop's model";

  // With a null store the accounts load still answers, so start-up goes on as usual, while the
  // Needs You count is not asked for at all.
  Fixture without(test::OneAccountConfig(), false);
  msgs = Fixture::Run(without.m.Init());
  needsYou = false;
  accounts = false;
  for (const auto& msg : msgs) {
    accounts = accounts || msg.is<AccountsLoadedMsg>();
    needsYou = needsYou || msg.is<NeedsYouCountMsg>();
  }
  EXPECT_TRUE(accounts) << "the accounts load is always issued";
  EXPECT_FALSE(needsYou);
}

TEST(KeyMap, BindingsMatchByKeyName) {
  const KeyMap& k = defaultKeyMap();
  struct Case {
    const char* key;
    const tui::Binding* b;
    bool match;
  };
  // Matching is case-sensitive: "F" syncs and "f" forwards. "ctrl+s" matches both SyncAll and
  // Save, so the binding alone does not settle the action; the code that handles the key has to
  // ask for the right one in its context.
  for (const auto& c : std::vector<Case>{{"F", &k.SyncAll, true},     {"f", &k.Forward, true},
                                          {"f", &k.SyncAll, false},   {"K", &k.MoveAccountUp, true},
                                          {" ", &k.Space, true},      {"f8", &k.PGPSign, true},
                                          {"alt+n", &k.NextLink, true}, {"f2", &k.Save, true},
                                          {"f5", &k.TestAccount, true}, {"backspace", &k.Backspace, true},
                                          {"`", &k.Summary, true},    {"ctrl+s", &k.SyncAll, true},
                                          {"ctrl+s", &k.Save, true}}) {
    EXPECT_EQ(keyMatches(c.key, *c.b), c.match) << c.key;
  }
  // The help text is separate from the key that matches: "K" is shown as "shift+k" and a blank as
  // "space", while Backspace matches but shows no key.
  EXPECT_EQ(k.MoveAccountUp.Help().Key, "shift+k");
  EXPECT_EQ(k.Space.Help().Key, "space");
  EXPECT_EQ(k.Backspace.Help().Key, "");
  EXPECT_EQ(k.Up.Help().Key, "k/↑");
}

TEST(Status, ClearOnlyEmptiesTheStatusItWasStartedFor) {
  Fixture f;
  f.m.setStatus("first", false);
  // Each clear command belongs to the status showing when it is made, so it has to be taken before
  // the next setStatus.
  tui::Cmd firstClear = f.m.clearStatusCmd();
  f.m.setStatus("second error", true);
  tui::Cmd secondClear = f.m.clearStatusCmd();
  // The first text's timer fires while the second text shows: it stays.
  for (const auto& msg : Fixture::Run(firstClear)) {
    const auto* t = msg.as<tui::StartTimerMsg>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Delay, std::chrono::milliseconds(4000));
    // The timer's function is called directly instead of waiting four seconds. It yields the clear
    // message, which must do nothing here because a newer status has replaced the first.
    f.m.Update(t->Fn(Clock::now()));
  }
  EXPECT_EQ(f.m.statusMsg, "second error");
  EXPECT_TRUE(f.m.statusErr);
  for (const auto& msg : Fixture::Run(secondClear)) f.m.Update(msg.as<tui::StartTimerMsg>()->Fn(Clock::now()));
  EXPECT_EQ(f.m.statusMsg, "");
  EXPECT_FALSE(f.m.statusErr);
  EXPECT_FALSE(f.m.statusPill);
}

TEST(Status, TextsAreRedactedAndLogged) {
  Fixture f(test::OneAccountConfig());
  // setStatus also writes to the log, which is why one status and one addToLog make two entries.
  // The password comes from the configured account, and both paths must mask it before they store
  // the text.
  f.m.setStatus("login failed for hunter2-secret-pw", true);
  EXPECT_EQ(f.m.statusMsg, "login failed for [redacted]");
  f.m.addToLog("debug hunter2-secret-pw", false);
  ASSERT_EQ(f.m.logBuffer.size(), 2u);
  EXPECT_EQ(f.m.logBuffer[0].Message, "login failed for [redacted]");
  EXPECT_TRUE(f.m.logBuffer[0].IsError);
  EXPECT_EQ(f.m.logBuffer[1].Message, "debug [redacted]");
  // The log keeps the newest 100 entries. With the two from above, 122 are written, so 22 fall
  // out: those two and entries 0 to 19, which leaves "entry 20" in front.
  for (int i = 0; i < 120; ++i) f.m.addToLog("entry " + std::to_string(i), false);
  ASSERT_EQ(f.m.logBuffer.size(), 100u);
  EXPECT_EQ(f.m.logBuffer.front().Message, "entry 20");
  EXPECT_EQ(f.m.logBuffer.back().Message, "entry 119");
  EXPECT_TRUE(Plain(f.m.View()).find("hunter2") == std::string::npos);
}

TEST(Status, MaximisedComposeTakesTheRoutedStatus) {
  Fixture f;
  f.m.overlay = Overlay::kCompose;
  f.m.compose->maximized = true;
  // While compose fills the screen the main status line is not used, so the text goes to compose
  // instead and the main status stays empty.
  f.m.setComposeStatus("draft saved", false);
  EXPECT_EQ(f.m.statusMsg, "");
  EXPECT_EQ(f.m.compose->statusMsg, "draft saved");
  f.m.Update(StatusClearMsg{f.m.statusGeneration});
  EXPECT_EQ(f.m.compose->statusMsg, "");
  // A status compose set itself meanwhile is kept.
  f.m.setComposeStatus("routed", false);
  // The clear below carries the current generation, so the generation cannot tell the two texts
  // apart. Compose's text must be left alone because it is no longer the one that was routed
  // there.
  f.m.compose->statusMsg = "compose's own";
  f.m.Update(StatusClearMsg{f.m.statusGeneration});
  EXPECT_EQ(f.m.compose->statusMsg, "compose's own");
}

TEST(Switch, MouseIgnoredWhenMouseSupportIsOff) {
  // A click in the compose body, then a typed letter: with mouse support
  // the letter lands in the body, without it the click is ignored and the
  // letter goes to To, where compose opens.
  for (const bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "mouse on" : "mouse off");
    Fixture f(test::OneAccountConfig());
    ui::testing::wireClient(f.m);
    f.m.cfg.Display.MouseSupport = mouse;
    f.Key("c");
    ASSERT_EQ(f.m.overlay, Overlay::kCompose);
    ASSERT_EQ(f.m.compose->focusedField, fieldTo);
    const ComposeRect r = composeBodyRect(f.m);
    ASSERT_TRUE(r.ok);
    // The click lands on the first line of the body, one column in from its left edge, using the
    // rectangle that compose reports for the current screen.
    tui::MouseMsg click;
    click.X = r.x + 1;
    click.Y = r.y;
    click.Button = tui::MouseButton::kLeft;
    click.Action = tui::MouseAction::kPress;
    (void)f.m.Update(click);
    f.Key("z");
    // The same click and key are expected to end in opposite fields: "z" in the body and nothing
    // in To with the mouse on, and the reverse with it off.
    EXPECT_EQ(f.m.compose->bodyInput.Value().find('z') != std::string::npos, mouse);
    EXPECT_EQ(f.m.compose->toInput.Value(), mouse ? "" : "z");
  }
}

TEST(MessageKeys, ReplyAndForwardSayWhatFailed) {
  struct Case {
    const char* key;
    const char* prefix;
  };
  for (const Case& c : {Case{"r", "reply failed: "}, Case{"ctrl+r", "reply all failed: "}, Case{"f", "forward failed: "}}) {
    SCOPED_TRACE(c.key);
    Fixture f(test::OneAccountConfig());
    ui::testing::wireClient(f.m);
    int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
    auto boxes = f.store->ListMailboxes(acct);
    ASSERT_TRUE(boxes && !boxes->empty());
    test::AddMessage(*f.store, (*boxes)[0].ID, 1, "Invoice", "Ann <ann@example.test>");
    // The load runs right here and its message is sent as the loop would send it; the draining
    // that follows fills the message list from the store.
    f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
    ASSERT_FALSE(f.m.list->filteredMessages.empty());
    f.m.focused = paneMessages;
    // Cleared after the load, so the message is still listed and selected while the settings
    // needed to answer it are gone. Clearing before the load would leave no row to reply to.
    f.m.cfg.Accounts.clear();  // the message's account lost its settings
    f.Key(c.key);
    EXPECT_NE(f.m.overlay, Overlay::kCompose);
    EXPECT_TRUE(f.m.statusErr);
    EXPECT_TRUE(f.m.statusMsg.starts_with(c.prefix)) << f.m.statusMsg;
  }
}

TEST(MessageKeys, ForwardSaysWhenItsAttachmentsCannotBeRead) {
  config::Config cfg = test::OneAccountConfig();
  cfg.Display.ThreadedConversations = false;
  Fixture f(cfg);
  ui::testing::wireClient(f.m);
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  auto boxes = f.store->ListMailboxes(acct);
  ASSERT_TRUE(boxes && !boxes->empty());
  test::AddMessage(*f.store, (*boxes)[0].ID, 1, "Invoice", "Ann <ann@example.test>");
  f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.list->filteredMessages.empty());
  // The seeded message has no attachment, so the flag is set on the model's copy to make the
  // forward look for some. Dropping the table then makes that lookup fail, which must produce an
  // error status without stopping the forward.
  f.m.list->filteredMessages[0].HasAttachment = true;
  ASSERT_OK(f.store->Exec("DROP TABLE attachments"));
  f.m.focused = paneMessages;
  f.Key("f");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose) << "the forward goes ahead";
  EXPECT_TRUE(f.m.statusErr);
  EXPECT_TRUE(f.m.statusMsg.starts_with("couldn't load attachments to forward: ")) << f.m.statusMsg;
}

TEST(Switch, SpinnerTickChainEndsWhenNothingLoads) {
  Fixture f;
  tui::SpinnerTickMsg tick;
  // The tick carries the ID of the model's own spinner, so that it is taken as that spinner's
  // tick.
  tick.ID = f.m.sync->spinner.ID();
  f.m.sync->initialLoading = true;
  EXPECT_TRUE(f.m.Update(tick));
  EXPECT_TRUE(f.m.sync->spinnerRunning);
  // Once nothing loads, the tick must return no command and also clear the running flag. A flag
  // left set would claim a tick chain that no longer exists.
  f.m.sync->initialLoading = false;
  EXPECT_FALSE(f.m.Update(tick));
  EXPECT_FALSE(f.m.sync->spinnerRunning);
}

TEST(View, EmptyBeforeTheFirstWindowSize) {
  Model m = NewModel(nullptr, "dev", false, config::Config{});
  EXPECT_EQ(m.View(), "");
}

}  // namespace
}  // namespace lp::ui
