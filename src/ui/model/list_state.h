// Read-only questions about the message list and the folders that the
// status bar, the panes and the result handlers ask.
#pragma once

#include <string>

#include "db/types.h"

namespace lp::ui {

struct Model;

// A folder's stored unread count less its unread messages held in pending
// archives, moves and deletes.
int64_t adjustedUnreadCount(const Model& m, const db::Mailbox& mb);
int64_t unifiedUnreadCount(const Model& m);
// The prompt of the newest action still in its undo window, ending in
// " · ctrl+z undo"; empty when none.
std::string destructiveUndoPrompt(const Model& m);
// The prompt while an action is carried out on the server; empty when none.
std::string destructiveWorkingPrompt(const Model& m);
bool isDraftsMailbox(const db::Mailbox& mb);

}  // namespace lp::ui
