#include "ui/model/update_flow.h"

#include <algorithm>

#include "base/ignore.h"
#include "base/utf8.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/settings/update_state.h"

namespace lp::ui {

tui::Cmd beginUpdateInstall(Model& m) {
  auto& u = *m.selfUpdate;
  m.overlay = overlayUpdate;
  u.updateState = 3;
  u.updateErr.clear();
  u.updateProgress = 0;
  u.updateInstallReady = false;
  u.updateInstallErr.clear();
  syncSettingsUpdateState(m);
  tui::Cmd download = [updater = u.updater, release = u.updateInfo]() -> tui::Msg {
    UpdateDownloadedMsg out;
    if (!updater) {
      out.Err = Error("no updater");
      return out;
    }
    auto asset = updater->Download(release);
    if (asset) {
      out.Asset = std::make_shared<const update::DownloadedAsset>(std::move(*asset));
    } else {
      out.Err = asset.error();
    }
    return out;
  };
  return tui::Batch(std::move(download), tickUpdateProgress());
}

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
  if (!u.updateInstallErr.empty()) {
    u.updateState = 7;
    m.overlay = m.overlay == overlayUpdate ? overlayNone : m.overlay;
    syncSettingsUpdateState(m);
    return m.statusAndClear("update failed: " + u.updateInstallErr, true);
  }
  if (u.updateInstall.RequiresManual || !TrimSpace(u.updateInstall.ManualCommand).empty()) {
    u.updateState = 6;
  } else {
    u.updateState = 5;
    if (u.updateInstall.Restartable && !u.updateInstall.ExecutablePath.empty())
      m.restartExecPath = u.updateInstall.ExecutablePath;
  }
  syncSettingsUpdateState(m);
  return {};
}

tui::Cmd dismissAvailableUpdate(Model& m) {
  auto& u = *m.selfUpdate;
  if (u.previewManualUpdateUI) return m.statusAndClear("preview: dismiss ignored (not saved)", false);
  const std::string version = u.updateInfo.Version;
  if (version.empty()) return {};
  u.dismissedVersion = version;
  m.cfg.Updates.DismissedVersion = version;
  u.updateDismissed = true;
  LP_IGNORE(m.saveConfig(), "a failure shows its own status");
  syncSettingsUpdateState(m);
  if (m.statusErr) return m.clearStatusCmd();
  return m.statusAndClear("Lark update " + version + " dismissed", false);
}

bool handleUpdateFlowMsg(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  auto& u = *m.selfUpdate;
  if (const auto* r = msg.as<UpdateDownloadedMsg>()) {
    if (r->Err) {
      u.updateInstallReady = true;
      u.updateInstallErr = "download failed: " + r->Err->text();
      out = finalizeUpdateInstall(m);
      return true;
    }
    u.downloadedUpdate = std::make_shared<update::DownloadedAsset>(*r->Asset);
    u.updateState = 4;
    syncSettingsUpdateState(m);
    out = installUpdateCmd(m, r->Asset);
    return true;
  }
  if (const auto* r = msg.as<UpdateInstalledMsg>()) {
    u.updateInstallReady = true;
    if (r->Err) {
      u.updateInstall = r->Result;
      u.updateInstallErr = r->Err->text();
      out = finalizeUpdateInstall(m);
      return true;
    }
    u.updateInstall = r->Result;
    if (u.updateProgress < 100) {
      syncSettingsUpdateState(m);
      out = {};
    } else {
      out = finalizeUpdateInstall(m);
    }
    return true;
  }
  if (msg.is<UpdateProgressTickMsg>()) {
    out = {};
    if (u.updateState != 3 && u.updateState != 4) return true;
    u.updateProgress = std::min(u.updateProgress + 5, 100);
    if (u.updateProgress < 100) out = tickUpdateProgress();
    else if (u.updateInstallReady) out = finalizeUpdateInstall(m);
    return true;
  }
  return false;
}

}  // namespace lp::ui
