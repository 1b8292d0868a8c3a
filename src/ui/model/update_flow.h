// Installing a release from the screen: the download with its progress
// bar (overlay 8), the install over the running executable, the outcome,
// and dismissing an available release.
//
//   beginUpdateInstall(m)  -> download ... UpdateDownloadedMsg
//   -> installUpdateCmd    -> UpdateInstalledMsg -> finalizeUpdateInstall
//
// The progress bar runs in steps of 5 every 120 ms; an install that ends
// sooner waits for it to reach 100 before its outcome is shown.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "tui/runtime/msg.h"
#include "update/update.h"

namespace lp::ui {

struct Model;
class MsgRoutes;

struct UpdateDownloadedMsg {
  std::shared_ptr<const update::DownloadedAsset> Asset;
  std::optional<Error> Err;
};
struct UpdateInstalledMsg {
  update::InstallResult Result;
  std::optional<Error> Err;
};

tui::Cmd beginUpdateInstall(Model& m);
tui::Cmd installUpdateCmd(const Model& m, std::shared_ptr<const update::DownloadedAsset> asset);
tui::Cmd finalizeUpdateInstall(Model& m);
tui::Cmd dismissAvailableUpdate(Model& m);

// --preview-manual-update (the entry, once the plugins are loaded, on a
// model built with the preview flag): a faked newer release that only a
// package manager can install, the settings screen on UPDATES with the
// command box focused, and the update overlay.
void ApplyManualUpdatePreview(Model& m);
// --preview-update-progress (the entry, after the constructor): the update
// overlay's progress bar from 25, rising to 100; nothing is installed.
void ApplyUpdateProgressPreview(Model& m);

// The routes of the download, the install and the progress tick.
void addUpdateFlowRoutes(MsgRoutes& r);

}  // namespace lp::ui
