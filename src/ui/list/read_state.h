// Read state: marking messages read and unread on open, on focus and by the
// toggle, in batches per folder with a pending marker on their rows, the
// held read of unread-first lists, the row animation and unread recounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/list/list_record.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
class MsgRoutes;

struct MessageReadBatchEntry {
  int64_t MessageID = 0;
  int64_t MailboxID = 0;
  bool WasRead = false;
  bool Read = false;
};

struct ReadRemoteCompletedMsg {
  uint64_t Token = 0;
  std::vector<int64_t> IDs;
  std::vector<MessageReadBatchEntry> Success;
  std::optional<Error> Err;
};

inline constexpr std::chrono::seconds kReadBatchDeadline{30};

// One folder's read change as its command sees it: copies taken on the loop.
struct ReadBatchJob {
  uint64_t token = 0;
  int64_t mailboxID = 0;
  std::string mailboxName;  // empty: the folder is not loaded
  config::AccountConfig account;
  std::optional<Error> lookupErr;
  std::vector<db::Message> messages;
  std::vector<MessageReadBatchEntry> entries;  // parallel to messages
};

// Marks the messages read (target true), unread (false) or inverts each
// (none); busy messages are skipped silently. One command per folder, then
// the row animation. With `advance` the cursor moves past the first message.
tui::Cmd acceptReadChanges(Model& m, std::vector<db::Message> msgs, std::optional<bool> target, bool advance);
tui::Cmd setMessageReadCmd(Model& m, bool read, bool advance, const db::Message& msg);
// The reader opened the message: marks it read when mark_read_on_open is
// on, and holds it in place in unread-first and unread-only lists.
tui::Cmd openedMessageCmd(Model& m, const db::Message& msg);
// The list cursor reached the message: marks it read when
// mark_read_on_focus is on.
tui::Cmd focusedMessageChangedCmd(Model& m, const db::Message& msg);
// Lets the held message take its read place; with the cursor on it, the
// cursor keeps its row and the message now there counts as focused.
tui::Cmd releaseHeldRead(Model& m);
// Moves the cursor one row on from the message's row.
void advanceReadCursor(Model& m, int64_t id);
// The server step, then the store step, of one folder's batch (off the loop).
ReadRemoteCompletedMsg executeReadBatch(db::DB* store, const ReadSessionFunc& session, const ReadBatchJob& job);
// Applies a batch's result to what the list shows.
tui::Cmd finishReadChanges(Model& m, const ReadRemoteCompletedMsg& r);
// Reloads what the list shows, tagging the load with the changed ids.
tui::Cmd reloadReadMessagesCmd(const Model& m, std::vector<int64_t> ids);

// The row animation's current frame.
std::string readAnimationFrameText(const Model& m);
// Starts the 250 ms row animation while a read change or an archive, move
// or delete is pending.
tui::Cmd ensureReadAnimation(Model& m);
// The results of read changes and the animation's ticks.
void addReadStateRoutes(MsgRoutes& r);
// Stores the folder's unread count: its unread messages less the confirmed
// deletes still cached; notes which pending unread messages the store no
// longer counts.
Status recountMailboxUnread(Model& m, int64_t mailboxID);

}  // namespace lp::ui
