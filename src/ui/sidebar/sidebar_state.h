// The accounts pane's part of the model: its rows, cursor and folding, the
// folder prompts, local folder preferences and the move picker.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/types.h"
#include "ui/panels/state_names.h"
#include "ui/sidebar/folder_state.h"

namespace lp::ui {

enum class SidebarRowKind : int {
  kUnified = 0,
  kAccount = 1,
  kSystemSection = 2,
  kLabelSection = 3,
  kFolder = 4,
  kOutbox = 5,
  kNeedsYou = 6,
  kWaiting = 7,
  kSnoozed = 8,
};

// One row of the accounts pane (built in ui/sidebar/sidebar_rows.h).
struct SidebarRow {
  SidebarRowKind kind = SidebarRowKind::kUnified;
  int64_t accountID = 0;  // account and section rows
  int64_t mailboxID = 0;  // folder rows
  // Section rows: "System", "Label" or "Labels"; a nested folder: its path
  // below its parent row; empty otherwise.
  std::string label;
  int count = 0;  // section rows: folders in the section
  int depth = 0;  // nesting of a folder tree row
  bool hasChildren = false;
  bool collapsed = false;  // a folder row with children whose subtree is folded
  bool hidden = false;     // shown only while hidden folders are shown
  std::string sectionKey;
  bool operator==(const SidebarRow&) const = default;
};

// A (kind, id) pair that survives a rebuild of the rows; (kFolder, 0) is none.
struct SidebarSelection {
  SidebarRowKind kind = SidebarRowKind::kFolder;
  int64_t id = 0;
  bool operator==(const SidebarSelection&) const = default;
};

// The accounts pane as last drawn: its framed form, for the lines and the
// size, frame style and colour profile it was made from.
struct AccountsPaneFrame {
  std::string body, key, framed;
};

struct SidebarState {
  std::vector<SidebarRow> sidebarRows;
  int sidebarCursor = 0;
  int sidebarOffset = 0;
  std::set<int64_t> collapsedAccounts;
  std::set<std::string> collapsedSections;
  // Entries the user unfolded (or that were stored so): kept as false in
  // the stored state, as a toggle writes the value it gives.
  std::set<int64_t> expandedAccounts;
  std::set<std::string> expandedSections;
  FolderPromptState folderPrompt;
  std::map<int64_t, std::map<std::string, db::MailboxPref>> mailboxPrefs;
  bool showHiddenFolders = false;
  int64_t pendingFolderDelete = 0;
  bool folderOpBusy = false;
  MovePickerState movePicker;
  // Drafts-folder badges; absent without a store.
  std::optional<std::map<int64_t, int64_t>> draftCounts;
  // Kept by the drawing, which the pane mostly repeats from frame to frame.
  mutable AccountsPaneFrame lastFrame;
};

}  // namespace lp::ui
