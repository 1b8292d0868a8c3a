/*
 * Runs a release's download and install as a chain of commands and messages, and handles dismissal
 * and the two previews. Commands capture what they need and return a message; the handlers routed
 * at the end write the outcome into m.selfUpdate and call syncSettingsUpdateState so the settings
 * side follows. Install and progress bar run side by side, and whichever finishes last calls
 * finalizeUpdateInstall. A failure goes there at once, without waiting for the bar.
 */
#include "ui/model/update_flow.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/ignore.h"
#include "base/utf8.h"
#include "ui/model/clock.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/routes.h"
#include "ui/model/wiring.h"
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"

namespace lp::ui {

// Clears everything an earlier attempt left, since a stale ready flag or error would be taken for
// the outcome of this one.
tui::Cmd beginUpdateInstall(Model& m) {
  auto& u = *m.selfUpdate;
  m.overlay = Overlay::kUpdate;
  u.updateState = UpdatePhase::kDownloading;
  u.updateErr.clear();
  u.updateProgress = 0;
  u.updateInstallReady = false;
  u.updateInstallErr.clear();
  u.updateInstall = {};
  syncSettingsUpdateState(m);
  // Captures its own copies of the updater handle and the release and never touches the model, so
  // later changes to the model don't affect a running download.
  tui::Cmd download = [updater = u.updater, release = u.updateInfo]() -> tui::Msg {
    UpdateDownloadedMsg out;
    if (!updater) {
      out.Err = Error("no updater");
      return out;
    }
    auto asset = updater->Download(release);
    if (asset) {
      // Held by shared pointer to const, so copies of the message share one asset.
      out.Asset = std::make_shared<const update::DownloadedAsset>(std::move(*asset));
    } else {
      out.Err = asset.error();
    }
    return out;
  };
  // Only the first tick is started here; onUpdateProgressTick asks for each next one.
  return tui::Batch(std::move(download), tickUpdateProgress());
}

// The command shares ownership of the asset, which therefore outlives the message that brought it.
tui::Cmd installUpdateCmd(const Model& m, std::shared_ptr<const update::DownloadedAsset> asset) {
  return [updater = m.selfUpdate->updater, asset = std::move(asset)]() -> tui::Msg {
    UpdateInstalledMsg out;
    if (!updater || !asset) {
      out.Err = Error("nothing downloaded to install");
      return out;
    }
    auto exe = update::ExecutablePath();
    if (!exe) {
      out.Err = exe.error();
      return out;
    }
    auto [result, err] = updater->Install(*asset, *exe);
    out.Result = std::move(result);
    out.Err = std::move(err);
    return out;
  };
}

tui::Cmd finalizeUpdateInstall(Model& m) {
  auto& u = *m.selfUpdate;
  // Takes the error out and clears the field in one step, so a later call can't report it again.
  const std::string err = std::exchange(u.updateInstallErr, {});
  u.updateInstallReady = false;
  u.downloadedUpdate.reset();
  if (!err.empty()) {
    u.updateState = UpdatePhase::kFailed;
    u.updateErr = err;
    // Closes only the update overlay; another one opened in the meantime stays.
    m.overlay = m.overlay == Overlay::kUpdate ? Overlay::kNone : m.overlay;
    syncSettingsUpdateState(m);
    return m.statusAndClear("update failed: " + err, true);
  }
  u.updateDismissed = false;
  // The stored dismissal is cleared along with the flag above, as the user still has a step to do
  // for this release.
  if (u.updateInstall.RequiresManual) {
    u.updateState = UpdatePhase::kManual;
    syncSettingsUpdateState(m);
    m.cfg.Updates.DismissedVersion.clear();
    (void)m.saveConfig();  // a failure shows its own status
    return {};
  }
  u.updateState = UpdatePhase::kInstalled;
  update::ForgetOffer(m.cfg.Updates);
  (void)m.saveConfig();
  syncSettingsUpdateState(m);
  if (u.updateInstall.Restartable && !u.updateInstall.ExecutablePath.empty())
    m.restartExecPath = u.updateInstall.ExecutablePath;
  return {};
}

tui::Cmd dismissAvailableUpdate(Model& m) {
  auto& u = *m.selfUpdate;
  if (u.previewManualUpdateUI) return m.statusAndClear("preview: dismiss ignored (not saved)", false);
  const std::string version = u.updateInfo.Version;
  if (version.empty()) return {};
  m.cfg.Updates.DismissedVersion = version;
  u.updateDismissed = true;
  LP_IGNORE(m.saveConfig(), "a failure shows its own status");
  syncSettingsUpdateState(m);
  // An error status, such as saveConfig sets when it fails, is left to be read and only timed out,
  // not replaced by the success text.
  if (m.statusErr) return m.clearStatusCmd();
  return m.statusAndClear("Lark update " + version + " dismissed", false);
}

// ---- The two preview start modes: a faked release, nothing installed ----

namespace {

// Leaves the progress fields alone; the progress preview sets them itself after this call.
void fakeRelease(Model& m, UpdatePhase state, update::ReleaseInfo release) {
  auto& u = *m.selfUpdate;
  m.currentVersion = "v0.0.38";
  u.updateState = state;
  u.updateInfo = std::move(release);
  u.updateInfoFresh = true;
  u.updateErr.clear();
  u.updateDismissed = false;
  u.pendingUpdateInstall = false;
  u.downloadedUpdate.reset();
  u.updateInstall = {};
}

}  // namespace

void ApplyManualUpdatePreview(Model& m) {
  using namespace std::chrono;
  update::ReleaseInfo release;
  release.Version = "v0.0.39";
  release.PublishedAt = sys_days{year{2026} / April / 12};
  release.Summary = "Accounts keep their own settings and credentials.";
  release.AssetName = "larkpost-linux-x86_64";
  fakeRelease(m, UpdatePhase::kAvailable, std::move(release));
  m.selfUpdate->previewPackageOwner = update::PackageInstall{"pacman", "larkpost-bin", true};
  m.cfg.Updates.LastCheckedUnix = duration_cast<seconds>(Clock::now().time_since_epoch()).count();
  if (const auto& built = m.wiring->settingsScreen) {
    const SettingsScreenFns& screen = *built;
    // Must come after fakeRelease and the check time above, because the screen is built from the
    // config and the update state as they are now.
    m.settings = screen.make(m.cfg, settingsUpdateState(m));
    m.settings->pluginsAvailable = pluginsVisible(m);
    screen.setActiveSection(m.settings, SettingsSection::kUpdates);
    screen.setFocusedPane(m.settings, 1);
    screen.setFocusedField(m.settings, SettingsField::kManualCommand);
  }
  m.overlay = Overlay::kUpdate;
}

void ApplyUpdateProgressPreview(Model& m) {
  update::ReleaseInfo release;
  release.Version = "v0.0.39";
  release.Summary = "Preview update flow.";
  release.AssetName = "larkpost-linux-x86_64";
  // kInstalling is one of the two phases in which ticks advance the bar. From 25 it takes 15 ticks
  // to reach 100, and with updateInstallReady false nothing is finalized there.
  fakeRelease(m, UpdatePhase::kInstalling, std::move(release));
  auto& u = *m.selfUpdate;
  u.updateProgress = 25;
  u.updateInstallReady = false;
  u.updateInstallErr.clear();
  m.overlay = Overlay::kUpdate;
}

namespace {

tui::Cmd onUpdateDownloaded(Model& m, const UpdateDownloadedMsg& r) {
  auto& u = *m.selfUpdate;
  if (r.Err) {
    u.updateInstallReady = true;
    u.updateInstallErr = "download failed: " + r.Err->text();
    return finalizeUpdateInstall(m);
  }
  // The model keeps its own copy, while the install command below works on the message's asset.
  u.downloadedUpdate = std::make_shared<update::DownloadedAsset>(*r.Asset);
  u.updateState = UpdatePhase::kInstalling;
  syncSettingsUpdateState(m);
  return installUpdateCmd(m, r.Asset);
}

tui::Cmd onUpdateInstalled(Model& m, const UpdateInstalledMsg& r) {
  auto& u = *m.selfUpdate;
  u.updateInstallReady = true;
  if (r.Err) {
    u.updateInstallErr = r.Err->text();
    return finalizeUpdateInstall(m);
  }
  u.updateInstall = r.Result;
  // An install that ends at 60 only leaves its result here; eight ticks later the bar is at 100
  // and the tick handler finalizes.
  if (u.updateProgress >= 100) return finalizeUpdateInstall(m);
  syncSettingsUpdateState(m);
  return {};
}

tui::Cmd onUpdateProgressTick(Model& m, const UpdateProgressTickMsg&) {
  auto& u = *m.selfUpdate;
  // A tick still under way when the phase has moved on, for example after a failed download, ends
  // the chain here.
  if (u.updateState != UpdatePhase::kDownloading && u.updateState != UpdatePhase::kInstalling) return {};
  u.updateProgress = std::min(u.updateProgress + 5, 100);
  if (u.updateProgress < 100) return tickUpdateProgress();
  // If the install is still running at 100, ticking stops and onUpdateInstalled finalizes when its
  // message arrives.
  if (u.updateInstallReady) return finalizeUpdateInstall(m);
  return {};
}

}  // namespace

void addUpdateFlowRoutes(MsgRoutes& r) {
  r.on<UpdateDownloadedMsg>(onUpdateDownloaded);
  r.on<UpdateInstalledMsg>(onUpdateInstalled);
  r.on<UpdateProgressTickMsg>(onUpdateProgressTick);
}

}  // namespace lp::ui
