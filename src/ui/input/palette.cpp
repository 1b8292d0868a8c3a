// The command palette (overlay 12): a filter input over the command list
// of the place it was opened from, and executeCommand, the action behind
// every palette and context-menu entry.
#include <algorithm>

#include "ui/compose/compose_model.h"
#include "ui/compose/pgp_compose.h"
#include "ui/filters/ai_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/input/keys.h"
#include "ui/input/palette_lists.h"
#include "ui/list/list_record.h"
#include "ui/model/hooks.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/classification.h"

namespace lp::ui {

namespace {

// Rows count only while the focus is off the accounts pane, so archive, move, delete and
// toggle-read are disabled there even with a full message list.
bool hasListRows(const Model& m) { return m.messageListLength() > 0 && m.focused != paneAccounts; }

void append(std::vector<CommandItem>& to, std::vector<CommandItem> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// The origin is kept so that closing returns to the overlay the palette was opened over, and the
// context picks the list commandItems builds. Query and highlight start afresh, so nothing typed
// on an earlier visit filters the new list.
void openCommandPalette(Model& m, Overlay origin, int context) {
  m.commandPaletteOrigin = origin;
  m.CommandPaletteContext = context;
  m.overlay = Overlay::kCommandPalette;
  m.commandInput.SetValue("");
  m.commandInput.SetCursor(0);
  (void)m.commandInput.Focus();
  m.commandCursor = 0;
}

void closeCommandPalette(Model& m) {
  m.commandInput.Blur();
  // The origin has to be read before the next line resets it, or the palette would close to no
  // overlay at all.
  m.overlay = m.commandPaletteOrigin;
  m.commandPaletteOrigin = Overlay::kNone;
  m.CommandPaletteContext = paletteMain;
}

// Finds the message a command acts on. The one open in the reader wins while it is among the
// filtered messages; otherwise the row under the list cursor is taken. The result can be null and
// can point into the list, so it must not be kept across a change of the list.
const ListMessage* commandMessage(const Model& m) {
  if (m.reader->contentMessageID != 0) {
    for (const auto& msg : m.list->filteredMessages) {
      if (msg.ID == m.reader->contentMessageID) return &msg;
    }
  }
  return rowMessage(m, m.list->messageCursor);
}

// Gathers the facts, takes the fixed rows and appends those of the later features. A command that
// cannot act now mostly stays in the list with its enabled flag off, while rows for an absent
// screen or PGP plugin are left out.
std::vector<CommandItem> mainCommandItems(const Model& m) {
  MainPaletteFacts f;
  f.listRows = hasListRows(m);
  f.messageAtHand = m.reader->contentMessageID != 0 || f.listRows;
  f.accountConfigured = !m.cfg.Accounts.empty();
  f.storedAccount = !m.sync->accounts.empty();
  f.folderSelected = m.selectedMailbox() != nullptr;
  f.mailboxLoaded = !m.sync->mailboxes.empty();
  f.showingHiddenFolders = m.sidebar->showHiddenFolders;
  std::vector<CommandItem> items = mainPaletteRows(f);
  // Row 13, counted from zero, is show-hidden-folders in mainPaletteRows. Adding or removing a row
  // ahead of it there would put this label on another command.
  items[13].label = showHiddenFoldersLabel(m);
  append(items, needsYouCommandItems(m));
  append(items, waitingCommandItems(m));
  append(items, snoozeCommandItems(m));
  // Screens that are not part of the build are not offered.
  if (!screenAvailable(m, Overlay::kSettings))
    std::erase_if(items, [](const CommandItem& it) { return it.id == "settings" || it.id == "support"; });
  // Depends on messageAtHand, not listRows, so a message open in the reader keeps this row enabled
  // while the accounts pane has the focus.
  items.push_back({"view-source", "View message source", f.messageAtHand});
  if (screenAvailable(m, Overlay::kCatalog)) items.push_back({"plugin-catalog", "Browse available plugins…", true});
  if (pgpPluginLoaded(m)) items.push_back({"pgp-decode", "Decrypt / verify (PGP)", f.messageAtHand});
  append(items, pluginCommandItems(m, f.listRows));
  return items;
}

std::vector<CommandItem> commandItems(const Model& m) {
  switch (m.CommandPaletteContext) {
    case paletteCompose: {
      ComposePaletteFacts f;
      f.hasAttachment = composeAttachmentCount(m) > 0;
      f.severalSenders = composeSenderCount(m) > 1;
      f.spellChecking = composeSpellChecking(m);
      f.pgpPlugin = composePGPAvailable(m);
      f.signing = m.compose->pgpSign;
      f.encrypting = m.compose->pgpEncrypt;
      return composePaletteRows(f);
    }
    case paletteSummary:
      return summaryPaletteRows(!m.ai->summaryGenerating && m.ai->summaryErr.empty() &&
                                !m.ai->summaryMessage.Summary.empty());
    case paletteSaveAttach:
      return saveAttachPaletteRows(!m.reader->contentAttachments.empty(), m.reader->saveAttachPicker.currentDir);
    default:
      return mainCommandItems(m);
  }
}

// The list is built anew from the model on each call, so flags and labels follow the current
// state. commandCursor is an index into this filtered result, not into the full list.
std::vector<CommandItem> filteredCommandItems(const Model& m) {
  return filterCommandItems(commandItems(m), m.commandInput.Value());
}

tui::Cmd handleCommandPaletteKey(Model& m, const tui::KeyMsg& k) {
  const auto items = filteredCommandItems(m);
  const int n = static_cast<int>(items.size());
  if (keyMatches(k, m.keys.Cancel)) {
    closeCommandPalette(m);
    return {};
  }
  // Moving the highlight takes only keys that type nothing, so the query
  // can hold any letter ("junk", "ok").
  int step = +1;
  if (isFilterStepKey(m, k, step) || keyMatches(k, m.keys.Tab)) {
    m.commandCursor = wrapCursor(m.commandCursor, step, n);
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) {
    // With no match Confirm leaves the palette open; going on would index an empty vector.
    if (n == 0) return {};
    // The model may have changed since the cursor was set and made the list shorter, so the index
    // is fitted to the present count first.
    const CommandItem& it = items[static_cast<size_t>(clampCursor(m.commandCursor, n))];
    if (!it.enabled) return {};
    const std::string id = it.id;
    // Closing comes before the command because it writes m.overlay. In the other order it would
    // replace the overlay a command has just opened, such as kSettings set by openSettings.
    closeCommandPalette(m);
    return executeCommand(m, id);
  }
  tui::Cmd c = m.commandInput.Update(k);
  // The edit may have shortened the list, so the highlight is fitted to a fresh count and not to
  // n, which was taken before the key.
  m.commandCursor = clampCursor(m.commandCursor, static_cast<int>(filteredCommandItems(m).size()));
  return c;
}

// Runs the first branch that matches the id; an unknown id gives an empty command. The enabled
// flag is not looked at here, so a branch has to cope by itself with a missing message or folder.
tui::Cmd executeCommand(Model& m, const std::string& id) {
  const ListMessage* msgp = commandMessage(m);
  // Held as a value, so the branches below do not depend on the list element staying where it is.
  const std::optional<db::Message> msg = msgp ? std::optional<db::Message>(db::MessageOf(*msgp)) : std::nullopt;
  // Without a message the command does nothing and sets no status.
  auto needMessage = [&](auto&& fn) -> tui::Cmd { return msg ? fn(*msg) : tui::Cmd{}; };

  if (id == "outbox") return openOutbox(m);
  if (id == "compose") return openCompose(m, "compose", nullptr);
  if (id == "reply" || id == "reply-all" || id == "forward") {
    const std::string kind = id == "reply" ? "reply" : id == "reply-all" ? "reply all" : "forward";
    return needMessage([&](const db::Message& x) { return openCompose(m, kind, &x); });
  }
  if (id == "archive") return needMessage([&](const db::Message& x) { return scheduleArchive(m, {x}); });
  // The picker gets its own set of messages from movePickerMessages instead of the single message
  // found above.
  if (id == "move") return openMovePicker(m, movePickerMessages(m));
  if (id == "delete") return needMessage([&](const db::Message& x) { return scheduleDelete(m, {x}); });
  if (id == "toggle-read") {
    return needMessage([&](const db::Message& x) { return acceptReadChanges(m, {x}, !x.Read, !x.Read); });
  }
  if (id == "new-folder" || id == "rename-folder" || id == "delete-folder" || id == "hide-folder") {
    (void)focusPane(m, paneAccounts);
    if (id == "new-folder") return startNewFolder(m);
    if (id == "rename-folder") return startRenameFolder(m);
    if (id == "delete-folder") return startDeleteFolder(m);
    return toggleHideSelectedFolder(m);
  }
  if (id == "show-hidden-folders") return toggleShowHiddenFolders(m);
  if (id == "sync") {
    if (const db::Mailbox* mb = m.selectedMailbox()) return userFolderSyncCmd(m, *mb);
    return m.statusAndClear("no folder selected — pick one in the sidebar first", false);
  }
  if (id == "sync-all") return requestSyncAll(m);
  if (id == "accounts") return openAccountManager(m);
  if (id == "filters") return openFilters(m);
  if (id == "settings") return openSettings(m, false);
  if (id == "support") return openSettings(m, true);
  if (id == "view-source") return needMessage([&](const db::Message& x) { return openSource(m, x); });
  if (id == "pgp-decode") return needMessage([&](const db::Message& x) { return startPGPDecode(m, x); });
  if (id == "plugin-catalog") return openPluginCatalog(m);
  // The summary commands replay the key that does the same thing in the summary view, so both ways
  // in share one handler.
  if (id == "summary-copy") return handleSummaryKey(m, tui::KeyFromName("C"));
  if (id == "summary-save") return handleSummaryKey(m, tui::KeyFromName("M"));
  if (id == "summary-close") return handleSummaryKey(m, tui::KeyFromName("esc"));
  // Compose commands are also replayed as keys. An id added to composePaletteRows needs a pair
  // here or a branch of its own, as compose-schedule has below.
  static const std::pair<const char*, const char*> composeKeys[] = {
      {"compose-send", "ctrl+s"},         {"compose-spell", "f7"},           {"compose-grammar", "ctrl+g"},
      {"compose-template", "f6"},         {"compose-attach", "alt+f"},       {"compose-remove-attach", "ctrl+r"},
      {"compose-cycle-sender", "ctrl+u"}, {"compose-close", "esc"},          {"compose-pgp-sign", "alt+s"},
      {"compose-pgp-encrypt", "alt+e"},
  };
  for (const auto& [cid, key] : composeKeys) {
    if (id == cid) return handleCompose(m, tui::KeyFromName(key));
  }
  if (id == "compose-schedule") return openScheduleSend(m);
  if (id == "save-attach-save") {
    m.overlay = Overlay::kNone;
    return saveAttachmentsToCurrentFolder(m);
  }
  // Unlike save and cancel, going up leaves the overlay alone, so the picker the palette returned
  // to stays open on the parent folder.
  if (id == "save-attach-up") {
    saveAttachPickerUpDir(m);
    return {};
  }
  if (id == "save-attach-cancel") {
    m.overlay = Overlay::kNone;
    return {};
  }
  if (id.starts_with("needs-you-") || id.starts_with("waiting-") || id == "snooze" || id.starts_with("snooze-")) {
    return executeTriageCommand(m, id);
  }
  // The two exact ids must be tested ahead of the "classification-" prefix below, which would
  // otherwise pass them to executePluginCommand. The same holds for "plugin-catalog" above and the
  // "plugin-" prefix.
  if (id == "classification-correct") return openClassificationEditor(m);
  if (id == "classification-reset") {
    const ListMessage* msg = commandMessage(m);
    return msg ? classificationOverrideCmd(m.db, true, msg->ID, "", "") : tui::Cmd{};
  }
  if (id == "plugins" || id.starts_with("plugin-") || id.starts_with("classification-")) {
    return executePluginCommand(m, id);
  }
  return {};
}

}  // namespace lp::ui
