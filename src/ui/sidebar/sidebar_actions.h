// What the accounts-pane cursor does: arriving on a row loads what it
// shows; Enter, Space, Left and Right fold and unfold accounts, sections
// and folder subtrees. Also the account lookups the other panes use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// Cancels the folder settle, then loads the row's view (a folder's
// messages with its settle; a virtual view), or clears the list.
tui::Cmd loadSelectedFolderCmd(Model& m);
// On a folder row with children: folds (true), unfolds (false) or toggles
// (none) its subtree; false when the row does not qualify.
bool setSelectedFolderCollapsed(Model& m, std::optional<bool> collapsed);
// Folds an unfolded parent, else moves to the parent folder row.
bool collapseOrJumpToParentFolder(Model& m);
bool toggleSelectedAccount(Model& m);
bool toggleSelectedSection(Model& m);

// The configuration of a loaded folder's account.
Result<config::AccountConfig> accountCfgForMailbox(const Model& m, int64_t mailboxID);
// The account's colour (#rrggbb), "" for id 0, an unknown account or
// under a retro terminal theme.
std::string accountColor(const Model& m, int64_t accountID);

}  // namespace lp::ui
