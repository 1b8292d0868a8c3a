// Stars and mark all read: server-backed flag changes whose result, not
// the key press, changes the list. Mark all read reserves its folders so
// that per-message read changes and removals skip them meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
class MsgRoutes;

struct MailboxReadUpdatedMsg {
  uint64_t Token = 0;
  std::vector<int64_t> ReservedMailboxIDs;
  std::vector<int64_t> MailboxIDs;  // marked read, in order
  std::optional<Error> Err;
};

inline constexpr std::chrono::seconds kStarDeadline{30};
inline constexpr std::chrono::seconds kMarkAllReadDeadline{60};

// Sets or clears the star on the server (when the account has one and the
// message a UID), then in the store; answers MessageStarredUpdatedMsg.
tui::Cmd setMessageStarredCmd(Model& m, bool starred, const db::Message& msg);
// Marks every message of the folders read on the server and in the store,
// stopping at the first failure; refused while a message operation on one
// of them is pending.
tui::Cmd markMailboxesReadCmd(Model& m, std::vector<int64_t> mailboxIDs);
tui::Cmd markAccountReadCmd(Model& m, int64_t accountID);
// The folders' loaded messages become read and their counts 0.
void markFoldersReadInMemory(Model& m, const std::vector<int64_t>& mailboxIDs);

// The results of stars and mark all read.
void addFlagActionRoutes(MsgRoutes& r);

}  // namespace lp::ui
