// Self-update's part of the model: the release found, the download and the
// install. What is remembered between runs (the last check, the dismissed
// version) lives in the configuration's updates table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "update/update.h"

namespace lp::ui {

struct UpdateState {
  int updateState = 0;  // 0 idle, 1 checking, 2 available, 3 downloading, 4 installing, 5 installed, 6 manual, 7 failed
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
