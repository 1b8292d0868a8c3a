// Installing a release from the screen, driven by the results the download
// and install commands answer with (the commands themselves are not run).
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/model/config_save.h"
#include "ui/model/messages.h"
#include "ui/model/update_flow.h"
#include "ui/settings/update_state.h"

namespace lp::ui::test {
namespace {

struct UpdateFlow : ::testing::Test {
  std::function<Status(config::Config&)> oldSaver = configSaver();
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
  void tick(int n) {
    for (int i = 0; i < n; ++i) f.m.Update(UpdateProgressTickMsg{});
  }
  void downloaded() {
    UpdateDownloadedMsg d;
    d.Asset = std::make_shared<update::DownloadedAsset>();
    EXPECT_TRUE(f.m.Update(d));  // the install command
    EXPECT_EQ(f.m.selfUpdate->updateState, 4);
  }
};

TEST_F(UpdateFlow, InstallRequestedDuringTheCheckStartsWhenItFindsTheRelease) {
  f.m.selfUpdate->pendingUpdateInstall = true;
  UpdateCheckedMsg checked;
  checked.Result.Available = true;
  checked.Result.Latest = f.m.selfUpdate->updateInfo;
  EXPECT_TRUE(f.m.Update(checked));
  EXPECT_FALSE(f.m.selfUpdate->pendingUpdateInstall);
  EXPECT_EQ(f.m.overlay, overlayUpdate);
  EXPECT_EQ(f.m.selfUpdate->updateState, 3);
  EXPECT_EQ(f.m.cfg.Updates.AvailableVersion, "v9.0.0");
}

TEST_F(UpdateFlow, AnEarlyInstallWaitsForTheProgressBar) {
  beginUpdateInstall(f.m);
  tick(4);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 20);
  downloaded();
  UpdateInstalledMsg done;
  done.Result.Restartable = true;
  done.Result.ExecutablePath = "/usr/local/bin/larkpost";
  EXPECT_FALSE(f.m.Update(done));
  EXPECT_EQ(f.m.selfUpdate->updateState, 4) << "shown only at 100";
  tick(15);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 95);
  EXPECT_EQ(f.m.selfUpdate->updateState, 4);
  EXPECT_FALSE(f.m.Update(UpdateProgressTickMsg{})) << "no tick after 100";
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 100);
  EXPECT_EQ(f.m.selfUpdate->updateState, 5);
  EXPECT_EQ(f.m.RestartExecPath(), "/usr/local/bin/larkpost");
  // Ticks outside a download or install change nothing.
  tick(3);
  EXPECT_EQ(f.m.selfUpdate->updateProgress, 100);
}

TEST_F(UpdateFlow, AnInstallAfterTheBarFinishesAtOnceAndManualInstallsSayWhatToRun) {
  beginUpdateInstall(f.m);
  tick(20);
  downloaded();
  UpdateInstalledMsg done;
  done.Result.RequiresManual = true;
  done.Result.ManualCommand = "sudo pkg upgrade larkpost";
  f.m.Update(done);
  EXPECT_EQ(f.m.selfUpdate->updateState, 6);
  EXPECT_EQ(f.m.RestartExecPath(), "");
}

TEST_F(UpdateFlow, FailuresEndTheInstall) {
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
         t.downloaded();
         t.tick(20);
         t.f.m.Update(UpdateInstalledMsg{{}, Error("permission denied")});
       },
       "update failed: permission denied"},
  };
  for (const auto& c : cases) {
    beginUpdateInstall(f.m);
    c.fail(*this);
    EXPECT_EQ(f.m.selfUpdate->updateState, 7) << c.name;
    EXPECT_EQ(f.m.overlay, overlayNone) << c.name;
    EXPECT_EQ(f.m.statusMsg, c.status) << c.name;
    EXPECT_TRUE(f.m.statusErr) << c.name;
  }
}

TEST_F(UpdateFlow, Dismiss) {
  f.m.selfUpdate->updateState = 2;
  EXPECT_TRUE(dismissAvailableUpdate(f.m));
  EXPECT_EQ(f.m.statusMsg, "Lark update v9.0.0 dismissed");
  EXPECT_TRUE(f.m.selfUpdate->updateDismissed);
  ASSERT_EQ(saved.size(), 1u);
  // Kept with the update-check state in the store.
  EXPECT_NE(f.store->GetSetting("update_state").value_or("").find("\"dismissed_version\":\"v9.0.0\""),
            std::string::npos);

  Fixture preview;
  preview.m.selfUpdate->previewManualUpdateUI = true;
  preview.m.selfUpdate->updateInfo.Version = "v99.0.0";
  dismissAvailableUpdate(preview.m);
  EXPECT_EQ(preview.m.statusMsg, "preview: dismiss ignored (not saved)");
  EXPECT_FALSE(preview.m.selfUpdate->updateDismissed);
  EXPECT_EQ(saved.size(), 1u);
}

}  // namespace
}  // namespace lp::ui::test
