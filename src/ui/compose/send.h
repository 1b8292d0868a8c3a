// Send with undo: a message is queued as an outbox row, compose closes, and
// a pending send waits out the delay (or the schedule) during which ctrl+z
// takes it back; the due tick commits it and one delivery runs through the
// delivery engine. At quit the due and undoable sends are delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "tui/runtime/msg.h"
#include "ui/compose/send_state.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class SessionPool;
}
namespace lp::auth {
class TokenCaches;
}

namespace lp::ui {

struct Model;

// Posts CommitSendMsg for the row after d.
tui::Cmd outboxTick(int64_t id, std::chrono::milliseconds d);
// The runner of one delivery of the row; cleanupDraft runs after a
// successful send and answers the draft delete's error. An OAuth account's
// access token comes from `tokens`.
std::shared_ptr<SendRuntime> newOutboxRuntime(tui::Cmd cleanupDraft, std::shared_ptr<db::DB> store,
                                              std::shared_ptr<imap::SessionPool> pool,
                                              std::shared_ptr<auth::TokenCaches> tokens, int64_t id,
                                              config::AccountConfig account);
// Starts the delivery of the waiting pending send of that row.
tui::Cmd commitPendingSend(Model& m, int64_t id);
tui::Cmd handleSendQueued(Model& m, const SendQueuedMsg& msg);
// ctrl+z: takes the newest undoable send back into compose.
bool undoLatestPendingSend(Model& m);
// At quit: delivers every send that is due or still undoable; the first
// error met is returned.
Status FlushPendingSends(Model& m);

// "5s", "1m30s", "1h0m0s".
std::string shortDuration(std::chrono::seconds d);
// "Mar 4 9:05 AM" (with seconds: "Mar 4 9:05:07 AM"), local time.
std::string shortLocalTime(TimePoint t, bool seconds = false);

}  // namespace lp::ui
