// The screen behind the compose panel, kept in stages while compose is
// open: the panes, the status line and the two joined, each rebuilt only
// when the state it is drawn from changes. Relative time labels ("5m") of
// the panes expire it when their text would change.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ui/panels/render_cache.h"

namespace lp::ui {

struct Model;

// The state the panes are drawn from.
struct DisplayKey {
  bool initialLoading = false;
  bool needsYouLoaded = false, waitingLoaded = false, snoozeLoaded = false;
  int selectedCount = 0;
  int expandedCount = 0;
  uint64_t revision = 0;
  uint64_t clock = 0;
  int width = 0, height = 0;
  int focused = 0;
  int sidebarCursor = 0, sidebarOffset = 0;
  int messageCursor = 0, listOffset = 0;
  int viewportOffset = 0, viewportWidth = 0, viewportHeight = 0;
  int contentFocus = 0, contentLink = 0, searchIndex = 0, selectionAnchor = 0;
  bool contentPending = false, selection = false, selectionAll = false;
  bool searchMode = false, searchEditing = false;
  bool unread = false, starred = false;
  std::string searchQuery, searchInput;
  std::string spinner;
  int readFrame = 0;
  int pendingReads = 0, pendingBulkReads = 0;
  int syncCount = 0;
  int needsYou = 0, waiting = 0, snoozed = 0;
  int profile = 0;
  std::string bg;
  int64_t animation = 0;
  bool operator==(const DisplayKey&) const = default;
};

// The state the status line is drawn from.
struct ComposeStatusState {
  DisplayKey panes;
  std::string message;
  bool isErr = false, pill = false;
  bool dismissed = false;
  std::chrono::system_clock::time_point fadeStart{};
  std::string fadeFill, fadeText;
  int update = 0;
  std::string updateVersion, installedVersion;
  int64_t animation = 0;
  bool operator==(const ComposeStatusState&) const = default;
};

struct ComposeBackgroundKey {
  std::string panes, status;
  bool operator==(const ComposeBackgroundKey&) const = default;
};

struct ComposeBackdropCache {
  std::string panes;
  bool valid = false;
  RenderCache<DisplayKey, std::string> paneStage;
  RenderCache<ComposeStatusState, std::string> statusStage;
  RenderCache<ComposeBackgroundKey, std::string> backgroundStage;
  ModalComposite composite;  // the compose panel laid over the background
  ModalFinish finish;        // the rows padded to the screen width
  std::chrono::system_clock::time_point labelsExpire{};
  uint64_t clockRevision = 0;

  // Drops every stage; the clock revision stays.
  void Invalidate();
};

// The whole screen with the compose overlay over the cached backdrop.
std::string viewCachedCompose(const Model& m, std::chrono::system_clock::time_point now);
// Raises the cache's clock revision when a label expired.
DisplayKey composePaneKey(const Model& m, std::chrono::system_clock::time_point now);
ComposeStatusState composeStatusKey(const Model& m, const DisplayKey& panes,
                                    std::chrono::system_clock::time_point now);
// When the next time label of the panes changes; zero when none will.
std::chrono::system_clock::time_point composeLabelExpiry(const Model& m, std::chrono::system_clock::time_point now);
std::chrono::system_clock::time_point nextRelativeLabelChange(std::chrono::system_clock::time_point t,
                                                              std::chrono::system_clock::time_point now);

}  // namespace lp::ui
