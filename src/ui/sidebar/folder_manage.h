// Folder management in the accounts pane: the one-line name prompt (new
// folder, rename), the delete confirmation, the server operations behind
// them, local view preferences (hidden, sibling order), moves in the
// hierarchy, the account's namespace and the move picker.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/textinput.h"
#include "ui/sidebar/folder_state.h"
#include <set>

namespace lp::ui {

// The answer to a folder change asked for while another one runs.
inline constexpr const char* kFolderBusy = "a folder change is still running; wait for it to finish";
// The folder name is the inbox's (any case).
bool isInboxName(std::string_view name);

struct Model;
struct ClientWiring;
class MsgRoutes;
struct ManagerChrome;

inline constexpr std::chrono::seconds kFolderChangeDeadline{30};
inline constexpr std::chrono::seconds kFolderDeleteDeadline{60};

struct FolderRenamedMsg {
  int64_t AccountID = 0;
  std::string OldName, NewName;
  std::optional<std::map<std::string, int64_t>> Orders;
  std::optional<Error> Err;
  bool ServerRenamed = false;  // the server renamed, the store did not
  bool LocalRenamed = false;   // both renamed, the order was not saved
};

struct FolderDeletedMsg {
  int64_t AccountID = 0;
  std::string Name;
  std::vector<int64_t> Removed;  // longest name first
  std::optional<Error> Err;
  // The server holds a subfolder the confirmation did not name: nothing was
  // deleted, and the folder list is read again to show it.
  bool Unnamed = false;
};

// ---- Names ----

// The part after the last delimiter; the parent before it ("" at the top).
std::string folderLeaf(const db::Mailbox& mb);
std::string folderParentName(const db::Mailbox& mb);
// Why the folder may not be renamed, moved or deleted; "" when it may.
std::string protectedFolderReason(const db::Mailbox& mb);
// The error text of a name typed for a folder under `parent`; "" when valid.
std::string validateFolderName(const std::string& name, const std::string& delimiter,
                               const std::vector<db::Mailbox>& accountFolders, const std::string& parent,
                               int64_t excludeID);
// The folder and its descendants, in folder-list order.
std::vector<db::Mailbox> folderSubtree(const Model& m, const db::Mailbox& mb);
// The leaf of the first subtree member whose name after the rename exists
// outside the subtree; "" when none.
std::string renameClash(const Model& m, const std::string& newName, const db::Mailbox& mb);
std::vector<db::Mailbox> accountFolders(const Model& m, int64_t accountID);

// The "INBOX" + delimiter prefix when every other folder lives under the
// inbox (else ""), and the account's delimiter.
std::pair<std::string, std::string> mailboxNamespace(const std::vector<db::Mailbox>& folders);
std::pair<std::string, std::string> qualifyFolderName(const std::string& name, const std::vector<db::Mailbox>& folders);

// ---- The accounts-pane target ----

struct FolderTarget {
  int64_t accountID = 0;
  const db::Mailbox* mailbox = nullptr;
  bool ok = false;
};
FolderTarget sidebarFolderTarget(const Model& m);

// ---- Prompt, confirmation and results ----

tui::TextInput newFolderInput(const std::string& value);
tui::Cmd startNewFolder(Model& m);
tui::Cmd startRenameFolder(Model& m);
tui::Cmd startDeleteFolder(Model& m);
tui::Cmd handleFolderPromptKey(Model& m, const tui::KeyMsg& k);
tui::Cmd submitFolderPrompt(Model& m);
tui::Cmd handleFolderDeleteConfirmKey(Model& m, const tui::KeyMsg& k);
std::string folderDeleteConfirmText(const Model& m);
// The prompt drawn as one accounts-pane line at a tree depth.
std::string folderPromptRow(const Model& m, int depth, int width);

tui::Cmd createFolderOnServerCmd(const Model& m, int64_t accountID, const std::string& parent, const std::string& leaf);
tui::Cmd renameFolderCmd(const Model& m, const db::Mailbox& mb, const std::string& newName,
                         std::optional<std::map<std::string, int64_t>> orders);
tui::Cmd deleteFolderCmd(const Model& m, const db::Mailbox& mb);
tui::Cmd handleFolderRenamed(Model& m, const FolderRenamedMsg& r);
tui::Cmd handleFolderDeleted(Model& m, const FolderDeletedMsg& r);
// The results of folder changes.
void addFolderRoutes(MsgRoutes& r);

// ---- Local preferences and moves ----

void loadMailboxPrefs(Model& m);
tui::Cmd toggleHideSelectedFolder(Model& m);
tui::Cmd toggleShowHiddenFolders(Model& m);
std::string showHiddenFoldersLabel(const Model& m);
tui::Cmd moveSelectedFolder(Model& m, int direction);
tui::Cmd indentSelectedFolder(Model& m);
tui::Cmd outdentFolderKey(Model& m);
tui::Cmd outdentSelectedFolder(Model& m, int direction, const db::Mailbox& mb);
tui::Cmd nestSelectedFolder(Model& m, int parentRow, bool first, const db::Mailbox& mb);
tui::Cmd reparentFolder(Model& m, const std::string& newName, std::optional<std::map<std::string, int64_t>> orders,
                        const db::Mailbox& mb);
std::vector<int> folderSiblings(const Model& m, int row);
std::vector<std::string> childRowNames(const Model& m, int row);
bool nestableParent(const Model& m, int row);

// ---- Move picker ----


std::vector<db::Message> movePickerMessages(const Model& m);
tui::Cmd openMovePicker(Model& m, std::vector<db::Message> msgs);
void refreshMovePickerEntries(Model& m);
std::vector<MoveEntry> buildMoveEntries(const std::vector<db::Mailbox>& mailboxes, int64_t accountID,
                                        const std::string& currentPath, const std::set<int64_t>& sources);
std::string moveDelimiter(const std::vector<db::Mailbox>& mailboxes, int64_t accountID, const std::string& path);
std::vector<std::string> splitMovePath(const std::string& path, const std::string& delimiter);
std::string moveParentPath(const std::string& path, const std::string& delimiter);
tui::Cmd handleMovePicker(Model& m, const tui::KeyMsg& k);
tui::Cmd confirmMovePicker(Model& m, int64_t targetID);
tui::Cmd createFolderCmd(Model& m, int64_t accountID, const std::string& parent, const std::string& name);
std::string renderMovePicker(const Model& m, int width, int height, const ManagerChrome& chrome);

// Adds the picker body and the delete confirmation text to the overlay
// renderer.
void addFolderOverlays(ClientWiring& wiring);

}  // namespace lp::ui
