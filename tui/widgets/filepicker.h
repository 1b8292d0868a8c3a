// A directory browser that picks a file (or a directory).
//
// Keys (KeyMap): up/k, down/j, pgup/K, pgdown/J, home/g, end/G move;
// l/right/enter open a directory; h/left/backspace/esc go to the parent
// (the cursor returns to the directory left); "." shows or hides hidden
// entries; enter on a file picks it (when files are allowed and its
// extension is allowed). With dirAllowed, enter picks a directory and
// l/right open it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/runtime/msg.h"
#include "tui/style/style.h"
#include "tui/widgets/keybinding.h"

namespace tui {

struct FileEntry {
  std::string Name;
  bool IsDir = false;
  bool IsSymlink = false;
  uint64_t Size = 0;
};

struct FilePickerKeyMap {
  Binding Up{{"up", "k"}};
  Binding Down{{"down", "j"}};
  Binding PageUp{{"pgup", "K"}};
  Binding PageDown{{"pgdown", "J"}};
  Binding Top{{"home", "g"}};
  Binding Bottom{{"end", "G"}};
  Binding Back{{"h", "left", "backspace", "esc"}};
  Binding Open{{"l", "right", "enter"}};
  Binding Select{{"enter"}};
  Binding ToggleHidden{{"."}};
};

class FilePicker {
 public:
  std::string currentDirectory = ".";
  bool showHidden = false;
  bool dirAllowed = false;
  bool fileAllowed = true;
  std::vector<std::string> allowedTypes;  // extensions such as ".pdf"; empty = any
  int height = 10;
  tui::Style cursorStyle = Style().Bold(true), dirStyle, fileStyle, disabledStyle = Style().Faint(true),
             emptyStyle = Style().Faint(true);
  FilePickerKeyMap keyMap;

  // Lists currentDirectory (directories first, then by name, ignoring
  // case). On failure the listing is empty and Error() tells why.
  void Read();
  const std::vector<FileEntry>& Entries() const { return entries_; }
  int Cursor() const { return cursor_; }
  const std::string& Error() const { return error_; }

  Cmd Update(const Msg& msg);
  std::string View() const;
  // The path picked by the last key, once; then nullopt again.
  std::optional<std::string> TakeSelected();
  // Whether an entry can be picked.
  bool CanSelect(const FileEntry& e) const;

 private:
  void Clamp();
  void Open(const std::string& dir, const std::string& focusName);
  std::vector<FileEntry> entries_;
  int cursor_ = 0, offset_ = 0;
  std::string error_;
  std::optional<std::string> selected_;
};

}  // namespace tui
