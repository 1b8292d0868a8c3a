// The message list model: hiding pending removals, unread-only and
// starred-first, conversations, the cursor, the scroll offset, expanded
// conversations and the multi-selection. Everything runs on the loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/conversation.h"
#include "db/types.h"
#include "ui/list/list_record.h"

namespace lp::ui {

struct Model;

// The filter pipeline; keeps the cursor on its message.
void applyFilter(Model& m);
void applyFilterPreservingCollapsed(Model& m, bool preserveCollapsed);
void sortFilteredStarred(Model& m);
void rebuildMessageThreads(Model& m);
ConversationView currentConversationView(const Model& m);
// With unread-first on, the held message keeps its place among the unread.
MessageList keepHeldUnreadPosition(const Model& m, MessageList list);
// A delete of another copy of this Gmail message is pending.
bool gmailCopyPendingDelete(const Model& m, const ListMessage& msg);
bool gmailAccount(const config::AccountConfig& acct);

// The message shown on list row `row`, or none.
const ListMessage* rowMessage(const Model& m, int row);
// The row behind a list row, to write into (every view shares it).
ListMessage* rowRecord(Model& m, int row);
// List rows are loaded without BodyText, BodyHTML, Headers and Summary:
// reads them from the store into `msg` when the first three are empty. False
// when the store could not give them.
bool fillMessageBodies(const Model& m, db::Message& msg);
// The same for a row: its whole record, read once, is kept in the row.
bool fillMessageBodies(const Model& m, ListMessage& row);
// The list's row count: conversation rows in threaded mode, else the
// filtered messages.
int visibleRowCount(const Model& m);
const ListThread* currentParentThread(const Model& m);
// Some message of the thread is expanded.
bool threadExpanded(const Model& m, const ListThread& t);
// The cursor row heads a conversation of two or more, none of it expanded.
bool currentConversationCollapsed(const Model& m);
bool toggleCurrentConversation(Model& m);
bool preserveCollapsedReadSelection(const Model& m, const std::vector<int64_t>& ids);
int indexOfMessageSelection(Model& m, int64_t id, bool preserveCollapsed);
// The parent row of the conversation holding the message; -1 when none.
int conversationRowOf(const Model& m, int64_t id);
void keepMessageCursorVisible(Model& m);
// The selected messages in list order, else the cursor row's message.
std::vector<db::Message> selectedActionMessages(const Model& m);
// Adds the cursor row's message to the multi-selection or takes it out.
void toggleCurrentRowSelection(Model& m);
std::string messageRowTitle(const Model& m, const ListMessage& msg);
// The message is busy with a read change, a pending action, a confirmed
// delete or a mark all read of its folder.
bool messageBusy(const Model& m, int64_t id, int64_t mailboxID);

}  // namespace lp::ui
