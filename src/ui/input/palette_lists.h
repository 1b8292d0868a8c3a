// The fixed parts of the command palette's lists, built from the few facts
// of the screen they depend on. The model gathers the facts; the lists of
// later features (triage, plugins) are appended by the model's own
// commandItems.
#pragma once

#include <string>
#include <vector>

#include "ui/input/command_items.h"

namespace lp::ui {

// What the main list's enabled flags depend on.
struct MainPaletteFacts {
  bool listRows = false;            // list rows, and focus is not on the accounts pane
  bool messageAtHand = false;       // a message open in the reader, or list rows
  bool accountConfigured = false;   // at least one account in the configuration
  bool storedAccount = false;       // the store holds at least one account
  bool folderSelected = false;      // the sidebar cursor is on a loaded folder
  bool mailboxLoaded = false;       // at least one folder is loaded
  bool showingHiddenFolders = false;
};

// The twenty rows every main list starts with.
std::vector<CommandItem> mainPaletteRows(const MainPaletteFacts& f);

struct ComposePaletteFacts {
  bool spellChecking = false;  // the process-wide spell checker exists
  bool hasAttachment = false;
  bool severalSenders = false;
  bool pgpPlugin = false;  // a loaded plugin may prepare (sign/encrypt) messages
  bool signing = false;
  bool encrypting = false;
};
std::vector<CommandItem> composePaletteRows(const ComposePaletteFacts& f);

// Copy and save need a finished summary: not generating, no error, text.
std::vector<CommandItem> summaryPaletteRows(bool summaryReady);

// Saving needs attachments and a current folder; going up needs a folder
// that is not the root.
std::vector<CommandItem> saveAttachPaletteRows(bool hasAttachments, const std::string& currentDir);

// "%s ✓" while the protection is on.
std::string pgpToggleLabel(const std::string& label, bool on);

}  // namespace lp::ui
