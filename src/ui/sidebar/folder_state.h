// The accounts pane's folder-management state: the name prompt and the
// move picker (their records live in the model's sidebar record).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/types.h"
#include "tui/widgets/textinput.h"

namespace lp::ui {

struct FolderPromptState {
  bool active = false;
  bool rename = false;
  int64_t accountID = 0;
  int64_t mailboxID = 0;  // rename: the folder
  std::string parent;     // new folder: full name of its parent, "" for the top
  tui::TextInput input;
};

struct MoveEntry {
  std::string label;
  std::string path;
  int64_t mailboxID = 0;  // 0: the level exists only as a prefix of deeper folders
  bool isDir = false;
  bool isConfirm = false;
  bool operator==(const MoveEntry&) const = default;
};

struct MovePickerState {
  std::vector<MoveEntry> entries;
  int cursor = 0;
  int64_t accountID = 0;
  std::string accountName;
  std::string currentPath;
  std::vector<db::Message> messages;
  std::set<int64_t> sources;
  bool creating = false;
  tui::TextInput nameInput;
};

}  // namespace lp::ui
