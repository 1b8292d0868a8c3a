// The body of the self-update overlay: the install question, the download
// and install progress, the result, and the instructions for updating by
// hand when the program cannot replace its own executable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/panels/manager_chrome.h"
#include "ui/panels/state_names.h"
#include "update/update.h"

namespace lp::ui {

// What the update views read of the model, for one draw.
struct UpdateView {
  UpdatePhase updateState{};  // as UpdateState::updateState
  update::ReleaseInfo updateInfo;
  update::InstallResult updateInstall;
  int updateProgress = 0;
  std::optional<update::PackageInstall> previewPackageOwner;
  bool manualUpdateRequired = false;
  std::string manualCommand;  // the command to run by hand
  std::string executable;     // the running executable ("" when unknown)
  // The package that owns the executable (the system's package managers).
  std::function<std::optional<update::PackageInstall>()> owningPackage = [] { return update::OwningPackageInstall(); };
};

struct UpdatePanel {
  std::string title;
  std::vector<std::string> lines;  // a blank entry is a blank line
  std::string command;             // shown in a command box; "" for none
  std::string note;                // a muted footnote; "" for none
  std::vector<std::string> hints;  // key, label pairs
};

std::string renderUpdateConfirmOverlay(const UpdateView& v, int width, const ManagerChrome& chrome);
std::string renderUpdatePanel(int width, const ManagerChrome& chrome, const UpdatePanel& panel);
std::vector<std::string> manualUpdateReason(const UpdateView& v);
// max(width, 1) cells: "█" for the done part, "░" for the rest.
std::string updateProgressBar(int percent, int width, const ManagerChrome& chrome);

}  // namespace lp::ui
