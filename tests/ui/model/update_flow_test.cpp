// Installing a release from the screen, driven by the results the download
// and install commands answer with (the commands themselves are not run).
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/model/config_save.h"
#include "ui/model/messages.h"
#include "ui/model/settings_screen.h"
#include "ui/model/update_flow.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_install.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "support/status.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

// Drives the update flow by handing result messages straight to the model's Update. The config
// saver is swapped for one that records what it is given and reports success, so a test can count
// saves and look at their contents.
struct UpdateFlow : ::testing::Test {
  // Copied while the fixture is being constructed, before SetUp puts the recording saver in place.
  // TearDown must put it back: the recording lambda holds this fixture's address and would outlive
  // it.
  std::function<Status(config::Config&)> oldSaver = configSaver();
  // Copies in the order they were saved, so later changes to f.m.cfg do not alter an entry.
  std::vector<config::Config> saved;
  Fixture f;
  void SetUp() override {
    configSaver() = [this](config::Config& c) -> Status {
      saved.push_back(c);
      return {};
    };
    f.m.selfUpdate->updateInfo.Version = "v9.0.0";
    f.m.selfUpdate->updateInfo.DownloadURL = "https://github.com/larkpost/larkpost/releases/download/v9.0.0/x.tar.gz";
  }
  void TearDown() override { configSaver() = oldSaver; }
  // One tick moves the bar by 5 points during a download or install: 4 ticks make 20, 20 ticks
  // make 100. The messages are passed in directly, so no timer or waiting is involved.
  void tick(int n) {
    for (int i = 0; i < n; ++i) f.m.Update(UpdateProgressTickMsg{});
  }
  // Takes a started install from downloading to installing by reporting an asset and no error. The
  // asset is default-constructed because the install command is only checked for being returned,
  // not run. Call it after beginUpdateInstall and before sending an UpdateInstalledMsg.
  void downloaded() {
    UpdateDownloadedMsg d;
    d.Asset = std::make_shared<update::DownloadedAsset>();
    EXPECT_TRUE(f.m.Update(d));  // the install command
    EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kInstalling);
  }
};

// A request made while the check is still running is only remembered in pendingUpdateInstall. The
// check's answer uses the flag up and goes directly to downloading, without stopping at the
// question.
TEST_F(UpdateFlow, InstallRequestedDuringTheCheckStartsWhenItFindsTheRelease) {
  f.m.selfUpdate->pendingUpdateInstall = true;
  UpdateCheckedMsg checked;
  checked.Result.Available = true;
  checked.Result.Latest = f.m.selfUpdate->updateInfo;
  EXPECT_TRUE(f.m.Update(checked));
  EXPECT_FALSE(f.m.selfUpdate->pendingUpdateInstall);
  EXPECT_EQ(f.m.overlay, Overlay::kUpdate);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kDownloading);
  // The release found is also noted in the configuration, apart from the state of the running
  // install.
  EXPECT_EQ(f.m.cfg.Updates.AvailableVersion, "v9.0.0");
}

// The install may finish before the bar does. Its result is then held back, and the phase changes
// only when the bar fills: 4 ticks reach 20, 15 more reach 95, and the last one reaches 100.
TEST_F(UpdateFlow, AnEarlyInstallWaitsForTheProgressBar) {
  beginUpdateInstall(f.m);
  tick(4);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 20);
  downloaded();
  UpdateInstalledMsg done;
  done.Result.Restartable = true;
  done.Result.ExecutablePath = "/usr/local/bin/larkpost";
  // The result arrives at 20 percent and asks for no further command; the ticks already running
  // will bring it to the screen.
  EXPECT_FALSE(f.m.Update(done));
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kInstalling) << "shown only at 100";
  tick(15);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 95);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kInstalling);
  // This tick goes from 95 to 100, releases the held result and ends the chain by returning no
  // command.
  EXPECT_FALSE(f.m.Update(UpdateProgressTickMsg{})) << "no tick after 100";
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 100);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kInstalled);
  EXPECT_EQ(f.m.RestartExecPath(), "/usr/local/bin/larkpost");
  // Ticks outside a download or install change nothing.
  tick(3);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 100);
}

// The opposite order: 20 ticks fill the bar while the download is still running, so the install
// result has nothing to wait for and shows at once. A result that needs a manual step ends in
// kManual and leaves no path to restart into.
TEST_F(UpdateFlow, AnInstallAfterTheBarFinishesAtOnceAndManualInstallsSayWhatToRun) {
  beginUpdateInstall(f.m);
  tick(20);
  downloaded();
  UpdateInstalledMsg done;
  done.Result.RequiresManual = true;
  done.Result.ManualCommand = "sudo pkg upgrade larkpost";
  f.m.Update(done);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kManual);
  EXPECT_EQ(f.m.RestartExecPath(), "");
}

TEST_F(UpdateFlow, FailuresEndTheInstall) {
  // The table's functions capture nothing and get the fixture as an argument, since they need its
  // helpers. The status is the full line expected, including the prefix that tells a download
  // failure from an install failure.
  struct Case {
    const char* name;
    std::function<void(UpdateFlow&)> fail;
    const char* status;
  };
  const Case cases[] = {
      {"download",
       [](UpdateFlow& t) { t.f.m.Update(UpdateDownloadedMsg{nullptr, Error("checksum mismatch")}); },
       "update failed: download failed: checksum mismatch"},
      {"install",
       [](UpdateFlow& t) {
         // This case fails after the download has been accepted and the bar has filled, whereas
         // the download case fails before a single tick.
         t.downloaded();
         t.tick(20);
         t.f.m.Update(UpdateInstalledMsg{{}, Error("permission denied")});
       },
       "update failed: permission denied"},
  };
  // Both cases run on one model, so the second install begins from the kFailed state the first one
  // left. That makes the loop also check that a failed update can be started again.
  for (const auto& c : cases) {
    beginUpdateInstall(f.m);
    c.fail(*this);
    EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kFailed) << c.name;
    EXPECT_EQ(f.m.overlay, Overlay::kNone) << c.name;
    EXPECT_EQ(f.m.statusMsg, c.status) << c.name;
    EXPECT_TRUE(f.m.statusErr) << c.name;
    // The settings screen shows what went wrong.
    EXPECT_EQ("update failed: " + f.m.selfUpdate->updateErr, c.status) << c.name;
    // The stored error lacks the "update failed: " prefix of the status line, and the settings
    // screen gets it in that short form.
    EXPECT_EQ(settingsUpdateState(f.m).err, f.m.selfUpdate->updateErr) << c.name;
  }
}

// Runs two installs in a row on one model. The first ends in a manual result, so the second can
// show that nothing of that result is carried over and that a success clears the whole offer from
// the configuration.
TEST_F(UpdateFlow, AnInstallForgetsTheOfferAndAPreviousResult) {
  f.m.cfg.Updates.DismissedVersion = "v8.0.0";
  f.m.cfg.Updates.AvailableVersion = "v9.0.0";
  f.m.cfg.Updates.AvailableSummary = "faster";
  f.m.cfg.Updates.AvailablePublished = 1'700'000'000;
  // A first attempt ended in a manual install.
  beginUpdateInstall(f.m);
  tick(20);
  downloaded();
  UpdateInstalledMsg manual;
  manual.Result.RequiresManual = true;
  manual.Result.ManualCommand = "sudo pkg upgrade larkpost";
  f.m.Update(manual);
  ASSERT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kManual);
  // The dismissal is already forgotten after the first attempt, although that attempt installed
  // nothing, and it has cost exactly one save.
  EXPECT_EQ(f.m.cfg.Updates.DismissedVersion, "");
  ASSERT_EQ(saved.size(), 1u);

  // The next one starts clean and succeeds.
  beginUpdateInstall(f.m);
  // Checked before any message of the new attempt arrives, so the clearing is done by the start
  // itself. A command left here would still be offered while the new install runs.
  EXPECT_EQ(f.m.selfUpdate->updateInstall.ManualCommand, "");
  EXPECT_FALSE(f.m.selfUpdate->updateInstall.RequiresManual);
  tick(20);
  downloaded();
  UpdateInstalledMsg done;
  // Neither Restartable nor RequiresManual is set: a plain success still counts as installed.
  done.Result.Version = "v9.0.0";
  f.m.Update(done);
  EXPECT_EQ(f.m.selfUpdate->updateState, UpdatePhase::kInstalled);
  EXPECT_EQ(settingsUpdateState(f.m).manualCommand, "");
  // The downloaded asset is let go once the install is over.
  EXPECT_EQ(f.m.selfUpdate->downloadedUpdate, nullptr);
  ASSERT_EQ(saved.size(), 2u);
  // The live configuration and the last saved one are both checked, because a field cleared only
  // after the save would be right in memory and wrong on disk.
  for (const auto* u : {&f.m.cfg.Updates, &saved.back().Updates}) {
    EXPECT_EQ(u->DismissedVersion, "");
    EXPECT_EQ(u->AvailableVersion, "");
    EXPECT_EQ(u->AvailableSummary, "");
    EXPECT_EQ(u->AvailablePublished, 0);
  }
  // The time is 0 because no check result was handed in during this test.
  EXPECT_EQ(f.store->GetSetting("update_state").value_or(""),
            R"({"last_checked_unix":0,"dismissed_version":""})");
}

// Dismissing tells the user, marks the offer as dismissed and saves once. In preview mode the same
// call only changes the status line.
TEST_F(UpdateFlow, Dismiss) {
  f.m.selfUpdate->updateState = UpdatePhase::kAvailable;
  EXPECT_TRUE(dismissAvailableUpdate(f.m));
  EXPECT_EQ(f.m.statusMsg, "Lark update v9.0.0 dismissed");
  EXPECT_TRUE(f.m.selfUpdate->updateDismissed);
  ASSERT_EQ(saved.size(), 1u);
  // Kept with the update-check state in the store.
  EXPECT_NE(f.store->GetSetting("update_state").value_or("").find("\"dismissed_version\":\"v9.0.0\""),
            std::string::npos);

  // A second model with its own state but the same recording saver, so a save made by the preview
  // would raise the count to 2.
  Fixture preview;
  preview.m.selfUpdate->previewManualUpdateUI = true;
  preview.m.selfUpdate->updateInfo.Version = "v0.0.39";
  dismissAvailableUpdate(preview.m);
  EXPECT_EQ(preview.m.statusMsg, "preview: dismiss ignored (not saved)");
  EXPECT_FALSE(preview.m.selfUpdate->updateDismissed);
  EXPECT_EQ(saved.size(), 1u);
}

// What a start finds in the store's "update_state": a record that does not
// read is replaced by the configuration's values, in key order.
TEST(UpdateStateAtStart, ReadsTheStoreOrFallsBackToTheConfiguration) {
  // The values expected in the configuration after the start. The pair 42 and "v0.9.0" means that
  // the stored record was refused.
  struct Case {
    const char* stored;
    int64_t lastChecked;
    const char* dismissed;
  };
  // An object without the two keys still reads, giving 0 and an empty version, and unknown keys
  // are ignored. A wrong type in either field refuses the whole record: with 7 and a numeric
  // version, the result is 42 and not 7.
  const Case cases[] = {
      {R"({"dismissed_version":"v1.0.0","last_checked_unix":5,"other":true})", 5, "v1.0.0"},
      {"{}", 0, ""},
      {R"({"last_checked_unix":"soon","dismissed_version":"v1.0.0"})", 42, "v0.9.0"},
      {R"({"last_checked_unix":7,"dismissed_version":3})", 42, "v0.9.0"},
      {"not json", 42, "v0.9.0"},
      {"", 42, "v0.9.0"},
  };
  for (const auto& c : cases) {
    lp::test::TempDir dir;
    auto store = db::OpenPath(dir.Join("mail.db"));
    ASSERT_OK(store);
    ASSERT_OK((*store)->SetSetting("update_state", c.stored));
    config::Config cfg;
    cfg.Updates.LastCheckedUnix = 42;
    cfg.Updates.DismissedVersion = "v0.9.0";
    // Optional because the assignment happens inside the macro's own block, while the model is
    // needed after it.
    std::optional<Model> m;
    ASSERT_NO_THROW(m = NewModel(*store, "1.2.3", false, cfg)) << c.stored;
    EXPECT_EQ(m->cfg.Updates.LastCheckedUnix, c.lastChecked) << c.stored;
    EXPECT_EQ(m->cfg.Updates.DismissedVersion, c.dismissed) << c.stored;
    // No stored record holds 42, so this value picks out the fallback cases. There the start must
    // also have overwritten the unreadable record in the store.
    if (c.lastChecked == 42) {
      EXPECT_EQ((*store)->GetSetting("update_state").value_or(""),
                R"({"last_checked_unix":42,"dismissed_version":"v0.9.0"})")
          << c.stored;
    }
  }
}

// Applies both previews to one model in turn: first the manual update question with a made-up
// release and package owner, then the running install.
TEST(UpdatePreviews, FakeARelease) {
  lp::test::TempDir dir;
  auto store = db::OpenPath(dir.Join("mail.db"));
  ASSERT_OK(store);
  Model m = NewModel(*store, "0.1.0+abc1234", true, {}, nullptr, ui::testing::fullClientWiring());
  ApplyManualUpdatePreview(m);
  // A reference, so the checks after the second preview and after the ticks read current values.
  // Both previews must change this object in place, not put another one there.
  const auto& u = *m.selfUpdate;
  EXPECT_EQ(m.currentVersion, "v0.0.38");
  EXPECT_EQ(u.updateState, UpdatePhase::kAvailable);
  EXPECT_EQ(u.updateInfo.Version, "v0.0.39");
  EXPECT_EQ(u.updateInfo.PublishedAt, std::chrono::sys_days{std::chrono::year{2026} / 4 / 12});
  EXPECT_EQ(u.updateInfo.Summary, "Accounts keep their own settings and credentials.");
  EXPECT_EQ(u.updateInfo.AssetName, "larkpost-linux-x86_64");
  EXPECT_EQ(u.updateInfo.DownloadURL, "");
  ASSERT_TRUE(u.previewPackageOwner.has_value());
  EXPECT_EQ(u.previewPackageOwner->Manager, "pacman");
  EXPECT_EQ(u.previewPackageOwner->Package, "larkpost-bin");
  EXPECT_TRUE(u.previewPackageOwner->Foreign);
  EXPECT_GT(m.cfg.Updates.LastCheckedUnix, 0);
  EXPECT_EQ(m.overlay, Overlay::kUpdate);
  // Settings wait behind it on UPDATES, the command box focused.
  EXPECT_EQ(m.settings->activeSection, SettingsSection::kUpdates);
  EXPECT_EQ(m.settings->focusedPane, 1);
  EXPECT_EQ(m.settings->focusedField, SettingsField::kManualCommand);
  EXPECT_EQ(m.settings->sectionField[SettingsSection::kUpdates], SettingsField::kManualCommand);
  EXPECT_EQ(m.settings->update.latestVersion, "v0.0.39");

  ApplyUpdateProgressPreview(m);
  EXPECT_EQ(u.updateState, UpdatePhase::kInstalling);
  EXPECT_EQ(u.updateInfo.Summary, "Preview update flow.");
  EXPECT_EQ(u.updateProgress, 25);
  EXPECT_EQ(m.overlay, Overlay::kUpdate);
  bool ticks = false;
  // Runs the commands the model starts with and calls each timer's function to see which message
  // it would deliver, without waiting for it.
  for (const auto& msg : test::Fixture::Run(m.Init())) {
    if (const auto* t = msg.as<tui::StartTimerMsg>()) ticks = ticks || t->Fn(Clock::now()).is<UpdateProgressTickMsg>();
  }
  EXPECT_TRUE(ticks) << "the progress runs from the start";
  EXPECT_EQ(u.updateState, UpdatePhase::kInstalling) << "no check at start";
  m.Update(tui::WindowSizeMsg{100, 30});
  EXPECT_NE(Plain(m.View()).find("larkpost · installing update"), std::string::npos) << Plain(m.View());
  // From 25, 15 ticks of 5 points reach 100. No install result ever comes, so the full bar does
  // not change the phase.
  for (int i = 0; i < 15; ++i) m.Update(UpdateProgressTickMsg{});
  EXPECT_EQ(u.updateProgress, 100);
  EXPECT_EQ(u.updateState, UpdatePhase::kInstalling) << "nothing is installed";
  EXPECT_FALSE(m.Update(UpdateProgressTickMsg{}));
  // Only esc or q leaves it: nothing was installed, and the settings behind say so.
  (void)m.Update(tui::KeyFromName("enter"));
  EXPECT_EQ(m.overlay, Overlay::kUpdate);
  (void)m.Update(tui::KeyFromName("esc"));
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(u.updateState, UpdatePhase::kIdle);
  EXPECT_EQ(m.settings->update.state, UpdatePhase::kIdle);
}

// The entry loads the plugins before it applies the preview: the settings
// screen waiting behind it offers the PLUGINS section they fill.
TEST(UpdatePreviews, TheSettingsBehindTheManualPreviewSeeThePlugins) {
  Model m = NewModel(nullptr, "0.1.0", true, {}, nullptr, ui::testing::fullClientWiring());
  EXPECT_EQ(m.overlay, Overlay::kNone) << "the model alone shows no preview";
  // Even a failed load makes the section available, so the load error passed here is enough for
  // the check below.
  SetPlugins(m, nullptr, "", Error("plugin directory unreadable"));
  ApplyManualUpdatePreview(m);
  EXPECT_EQ(m.overlay, Overlay::kUpdate);
  EXPECT_TRUE(m.settings->pluginsAvailable);
}

}  // namespace
}  // namespace lp::ui::test
