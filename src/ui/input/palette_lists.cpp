/*
 * Turns a handful of facts into palette rows of id, label and enabled flag, without access to the
 * model. A row that cannot act is normally kept and disabled, so the order stays steady; the two
 * PGP rows are the exception and appear only with a plugin. The ids are the strings executeCommand
 * compares, so a change to one has to be made in both places.
 */
#include "ui/input/palette_lists.h"

#include <filesystem>

namespace lp::ui {

// The order matters to the caller: mainCommandItems relabels the show-hidden-folders row by its
// position, 13 from zero.
std::vector<CommandItem> mainPaletteRows(const MainPaletteFacts& f) {
  return {
      {"outbox", "Open Outbox (queued, failed, and sent mail)", true},
      {"compose", "Compose new message", f.accountConfigured},
      {"reply", "Reply to current message", f.messageAtHand},
      {"reply-all", "Reply all to current message", f.messageAtHand},
      {"forward", "Forward current message", f.messageAtHand},
      {"archive", "Archive current message", f.listRows},
      {"move", "Move current message", f.listRows},
      {"delete", "Delete current message", f.listRows},
      {"toggle-read", "Toggle read/unread", f.listRows},
      {"new-folder", "New folder (select a folder or account first)", f.storedAccount},
      {"rename-folder", "Rename selected folder", f.folderSelected},
      {"delete-folder", "Delete selected folder", f.folderSelected},
      {"hide-folder", "Hide or unhide selected folder", f.folderSelected},
      {"show-hidden-folders", f.showingHiddenFolders ? "Hide hidden folders again" : "Show hidden folders",
       f.mailboxLoaded},
      {"sync", "Sync current mailbox", f.folderSelected},
      {"sync-all", "Sync all mailboxes", f.mailboxLoaded},
      {"accounts", "Manage accounts", true},
      {"filters", "Manage filters (AI rules)", true},
      {"settings", "Open settings", true},
      {"support", "Support Larkpost", true},
  };
}

// Only the label changes with the state: "Sign message (PGP)" becomes "Sign message (PGP) ✓" while
// the id stays the same, so one command switches both ways.
std::string pgpToggleLabel(const std::string& label, bool on) { return on ? label + " ✓" : label; }

std::vector<CommandItem> composePaletteRows(const ComposePaletteFacts& f) {
  std::vector<CommandItem> items = {
      {"compose-send", "Send message", true},
      {"compose-schedule", "Schedule send", true},
      {"compose-spell", "Spell check (offline)", f.spellChecking},
      {"compose-grammar", "Run grammar check", true},
      {"compose-template", "Insert template…", true},
      {"compose-attach", "Attach file", true},
      {"compose-remove-attach", "Remove last attachment", f.hasAttachment},
      {"compose-cycle-sender", "Change sender", f.severalSenders},
      {"compose-close", "Close compose", true},
  };
  if (f.pgpPlugin) {
    items.push_back({"compose-pgp-sign", pgpToggleLabel("Sign message (PGP)", f.signing), true});
    items.push_back({"compose-pgp-encrypt", pgpToggleLabel("Encrypt message (PGP)", f.encrypting), true});
  }
  return items;
}

std::vector<CommandItem> summaryPaletteRows(bool summaryReady) {
  return {
      {"summary-copy", "Copy summary", summaryReady},
      {"summary-save", "Save summary as .md", summaryReady},
      {"summary-close", "Close summary", true},
  };
}

std::vector<CommandItem> saveAttachPaletteRows(bool hasAttachments, const std::string& currentDir) {
  const std::filesystem::path dir(currentDir);
  // The parent of a root is the root itself: "/" gives "/" and disables going up, while "/home"
  // gives "/" and enables it. An empty folder never counts as having a parent.
  const bool notRoot = !currentDir.empty() && dir.parent_path() != dir;
  return {
      {"save-attach-save", "Save to current folder", hasAttachments && !currentDir.empty()},
      {"save-attach-up", "Go to parent folder", notRoot},
      {"save-attach-cancel", "Cancel", true},
  };
}

}  // namespace lp::ui
