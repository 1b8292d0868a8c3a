// Self-update's part of the model: the release found, the download and the
// install. What is remembered between runs (the last check, the dismissed
// version) lives in the configuration's updates table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/panels/state_names.h"
#include "update/update.h"

namespace lp::ui {

// Where the self-update stands. It lives only in memory: nothing stores it.
enum class UpdatePhase : int {
  kIdle = 0,
  kChecking = 1,
  kAvailable = 2,
  kDownloading = 3,
  kInstalling = 4,
  kInstalled = 5,
  kManual = 6,  // the install must be done by hand
  kFailed = 7,
};

struct UpdateState {
  UpdatePhase updateState = UpdatePhase::kIdle;
  update::ReleaseInfo updateInfo;
  bool updateInfoFresh = false;
  std::shared_ptr<update::DownloadedAsset> downloadedUpdate;
  update::InstallResult updateInstall;
  std::string updateErr;
  bool updateDismissed = false;
  bool pendingUpdateInstall = false;
  int updateProgress = 0;
  bool updateInstallReady = false;
  std::string updateInstallErr;
  bool previewManualUpdateUI = false;
  // The faked package owner the manual-update preview names.
  std::optional<update::PackageInstall> previewPackageOwner;
  std::shared_ptr<update::Updater> updater;
};

}  // namespace lp::ui
