// Start-up services: the release check Init asks for, and the one-time
// support note with its seven-day wait.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/status.h"
#include "ui/client_wiring.h"
#include "ui/model/messages.h"
#include "ui/model/services.h"
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/settings/update_state.h"
#include "update/update.h"

namespace lp::ui {
namespace {

using test::Fixture;
using std::chrono::seconds;

// The automatic checks among Init's answers, run as the loop would.
std::vector<UpdateCheckedMsg> startupChecks(Model& m) {
  std::vector<UpdateCheckedMsg> out;
  // Init's command may answer with other messages too, so those are passed over. Nothing is fed
  // back to the model here, which lets the caller look at the state while the check is still
  // pending.
  for (const auto& msg : Fixture::Run(m.Init()))
    if (const auto* c = msg.as<UpdateCheckedMsg>()) out.push_back(*c);
  return out;
}

TEST(StartServices, InitChecksForReleasesOnlyWhenAskedTo) {
  Fixture f(test::OneAccountConfig());
  // Nothing listens there: the check fails at once and quietly.
  auto feed = std::make_shared<update::Updater>(update::New());
  feed->ReleasesURL = "http://127.0.0.1:1/releases/latest";
  // The updater has to be swapped before Init runs, or the check would ask the default address.
  f.m.selfUpdate->updater = feed;

  f.m.cfg.Updates.CheckOnStartup = true;
  auto checks = startupChecks(f.m);
  // A stop is needed here, because checks[0] is read next; the exact count also catches a check
  // that is asked for twice.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_FALSE(checks[0].Manual);
  EXPECT_TRUE(checks[0].Err.has_value());
  // While the check runs the settings screen says so.
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kChecking);
  // The settings screen gets the phase through its own function, so both views must agree.
  EXPECT_EQ(settingsUpdateState(f.m).state, UpdatePhase::kChecking);
  // The phase leaves kChecking when the answer is delivered, not when the command has run.
  f.m.Update(checks[0]);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kFailed);
  EXPECT_EQ(f.m.statusMsg, "") << "an automatic check that fails says nothing";

  f.m.cfg.Updates.CheckOnStartup = false;
  EXPECT_TRUE(startupChecks(f.m).empty());
  // Switched on again so that the preview flag alone holds the check back.
  f.m.cfg.Updates.CheckOnStartup = true;
  f.m.selfUpdate->previewManualUpdateUI = true;
  EXPECT_TRUE(startupChecks(f.m).empty()) << "the preview fakes its update instead";

  // A check asked for by hand runs whatever the start-up setting says.
  f.m.cfg.Updates.CheckOnStartup = false;
  tui::Cmd manual = maybeCheckForUpdatesCmd(f.m, true);
  // The phase changes as soon as the command is built; it has not been run yet.
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kChecking);
  // Without this flag the loop would pass even if the command gave no check at all.
  bool sawCheck = false;
  for (const auto& msg : Fixture::Run(manual)) {
    if (const auto* c = msg.as<UpdateCheckedMsg>()) {
      sawCheck = true;
      EXPECT_TRUE(c->Manual);
      f.m.Update(msg);
    }
  }
  EXPECT_TRUE(sawCheck);
  // Unlike the automatic check, a failed manual one is reported. Only the start is compared, since
  // the rest is the network error's own text.
  EXPECT_TRUE(f.m.statusMsg.starts_with("update check failed: ")) << f.m.statusMsg;
}

// The delay of the one timer a command asks for; -1 when it asks for none.
long long timerSeconds(const tui::Cmd& c) {
  auto msgs = Fixture::Run(c);
  if (msgs.empty()) return -1;
  const auto* t = msgs[0].as<tui::StartTimerMsg>();
  // A first message that is not a timer gives -2, a value no test expects, so it cannot pass for
  // "no timer".
  if (t == nullptr) return -2;
  // The timer's function is called at once instead of waiting out the delay, to see which message
  // it would send.
  EXPECT_TRUE(t->Fn(Clock::now()).is<SupportNudgeMsg>());
  return std::chrono::duration_cast<seconds>(t->Delay).count();
}

TEST(StartServices, SupportNoteWaitsSevenDaysFromTheFirstStart) {
  // A fixed clock makes the limit exact: seven days are 604,800 seconds, and 1,800,000,000 -
  // 604,800 = 1,799,395,200 is the latest first start that is already due.
  const auto now = Clock::time_point(seconds(1'800'000'000));
  const std::string nowText = "1800000000";
  struct Case {
    const char* name;
    const char* firstSeen;  // nullptr: never written
    const char* nudged;
    long long timer;
    const char* firstSeenAfter;
  };
  // A missing or unreadable time is replaced by now, which starts the wait afresh. A readable one
  // is kept, even from the future: 1,800,000,100 is 100 seconds ahead, so the week has not passed.
  const Case cases[] = {
      {"first start records the time", nullptr, nullptr, -1, "1800000000"},
      {"exactly seven days", "1799395200", nullptr, 120, "1799395200"},
      {"one second short", "1799395201", nullptr, -1, "1799395201"},
      {"a time in the future", "1800000100", nullptr, -1, "1800000100"},
      {"unreadable time starts over", "last week", nullptr, -1, "1800000000"},
      {"already shown", "1700000000", "1", -1, "1700000000"},
      {"shown means exactly 1", "1700000000", "yes", 120, "1700000000"},
  };
  for (const auto& c : cases) {
    // Each row gets its own store, so a time written by one row cannot reach the next.
    Fixture f;
    if (c.firstSeen) {
      ASSERT_OK(f.store->SetSetting("support.first_seen", c.firstSeen));
    }
    if (c.nudged) {
      ASSERT_OK(f.store->SetSetting("support.nudged", c.nudged));
    }
    EXPECT_EQ(timerSeconds(supportNudgeCmd(f.store, true, now)), c.timer) << c.name;
    // A read that yields no value turns into "?", which no row expects.
    EXPECT_EQ(f.store->GetSetting("support.first_seen").value_or("?"), c.firstSeenAfter) << c.name;
  }
  Fixture f;
  // Second 1 is far more than a week ago, so in the next line the false flag is what holds the
  // timer back.
  ASSERT_OK(f.store->SetSetting("support.first_seen", "1"));
  EXPECT_EQ(timerSeconds(supportNudgeCmd(f.store, false, now)), -1) << "switched off";
  EXPECT_EQ(timerSeconds(supportNudgeCmd(nullptr, true, now)), -1) << "no store";
}

TEST(StartServices, SupportNoteWaitsForTheSettingsScreen) {
  Fixture f;  // the basic wiring: no settings screen
  // The message ends here without a new timer, and the shown mark stays unset, so a later start
  // can still ask for the note.
  EXPECT_FALSE(f.m.Update(SupportNudgeMsg{}));
  EXPECT_EQ(f.m.statusMsg, "");
  EXPECT_EQ(f.store->GetSetting("support.nudged").value_or(""), "") << "still to be shown";
}

TEST(StartServices, SupportNoteShowsOnceNoOverlayIsOpen) {
  const std::string note =
      "Enjoying LarkPost? You can support it in Settings (S) → Support. This note won't show again.";
  Fixture f;
  ui::testing::wireClient(f.m);
  f.m.overlay = Overlay::kHelp;
  EXPECT_EQ(timerSeconds(f.m.Update(SupportNudgeMsg{})), 120) << "asks again later";
  EXPECT_EQ(f.m.statusMsg, "");
  // "?" would mean a failed read; the empty text says the read worked and the note is not marked
  // as shown.
  EXPECT_EQ(f.store->GetSetting("support.nudged").value_or("?"), "");

  f.m.overlay = Overlay::kNone;
  f.m.Update(SupportNudgeMsg{});
  EXPECT_EQ(f.m.statusMsg, note);
  EXPECT_FALSE(f.m.statusErr);
  // Exactly "1" is what supportNudgeCmd takes as already shown, so this text ends the reminders
  // for later starts.
  EXPECT_EQ(f.store->GetSetting("support.nudged").value_or("?"), "1");

  Fixture off;
  off.m.cfg.Display.SupportReminder = false;
  EXPECT_FALSE(off.m.Update(SupportNudgeMsg{}));
  EXPECT_EQ(off.m.statusMsg, "") << "switched off while the timer ran";

  Fixture noStore({}, false);
  ui::testing::wireClient(noStore.m);
  noStore.m.Update(SupportNudgeMsg{});
  EXPECT_EQ(noStore.m.statusMsg, note) << "shown even when it cannot be remembered";
}

}  // namespace
}  // namespace lp::ui
