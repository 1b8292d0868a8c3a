// Read state: marking messages read and unread on open, on focus and by the
// toggle, in batches per folder with a pending marker on their rows, the
// held read of unread-first lists, the row animation and unread recounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

struct MessageReadBatchEntry {
  int64_t MessageID = 0;
  int64_t MailboxID = 0;
  bool WasRead = false;
  bool Read = false;
};

struct readRemoteCompletedMsg {
  uint64_t Token = 0;
  std::vector<int64_t> IDs;
  std::vector<MessageReadBatchEntry> Success;
  std::optional<Error> Err;
};

// The row animation's current frame.
std::string readAnimationFrameText(const Model& m);
// Starts the 250 ms row animation while a read change or an archive, move
// or delete is pending.
tui::Cmd ensureReadAnimation(Model& m);
bool handleReadAnimationMsg(Model& m, const tui::Msg& msg, tui::Cmd& out);
// Stores the folder's unread count: its unread messages less the confirmed
// deletes still cached; notes which pending unread messages the store no
// longer counts.
Status recountMailboxUnread(Model& m, int64_t mailboxID);

}  // namespace lp::ui
