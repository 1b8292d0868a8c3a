// Undoable archive, move and delete: the messages leave the list at once,
// the action waits out a 6 s undo window, then runs on the server and in
// the store; the exit flush carries out what is still pending.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/list/list_record.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
class MsgRoutes;

inline constexpr std::chrono::seconds kDestructiveUndoWindow{6};
// The limit of a whole commit (all its batches together) and the watchdog
// above it; each batch's own limit (kDestructiveBatchDeadline) is below both.
inline constexpr std::chrono::seconds kDestructiveCommitDeadline{80};
inline constexpr std::chrono::seconds kDestructiveWatchdog{90};
static_assert(kDestructiveBatchDeadline < kDestructiveCommitDeadline);

struct CommitDestructiveActionMsg {
  uint64_t ID = 0;
};
struct DestructiveCommitTimeoutMsg {
  uint64_t ID = 0;
};
struct DestructiveActionResultMsg {
  uint64_t ID = 0;
  std::string Kind;
  std::vector<MessageRef> Succeeded;
  std::vector<MessageRef> CacheFailed;
  std::vector<MessageRef> Evicted;
  std::optional<Error> CacheErr;
  std::optional<Error> RemoteErr;
  std::vector<db::Message> Failed;
  std::optional<Error> Err;
  std::chrono::milliseconds Elapsed{0};
};

// The server step of one batch (entries of one folder pair).
using DestructiveRemoteFunc = std::function<Status(const std::vector<PendingDestructiveEntry>&)>;

// The verb of an action's prompt: in its undo window, or `working`.
std::string destructiveVerb(bool working, const PendingDestructiveAction& a);

// The server access of stars, archive, move and delete: the test's
// replacement, else the session pool.
ClientSessionFunc clientSessionOf(const Model& m);
// A folder's and an account's configuration; the fixed "no account
// settings" error naming the folder or account when either is not loaded.
Result<config::AccountConfig> mailboxAccountConfig(const Model& m, int64_t mailboxID);
Result<config::AccountConfig> accountCfgForAccountID(const Model& m, int64_t accountID);
// The context with the folder's stored UIDVALIDITY attached (when known).
Context uidWriteContextFor(const Context& ctx, db::DB* store, int64_t mailboxID, const std::string& name);

tui::Cmd scheduleArchive(Model& m, std::vector<db::Message> msgs);
tui::Cmd scheduleMove(Model& m, std::vector<db::Message> msgs, const db::Mailbox& target);
tui::Cmd scheduleDelete(Model& m, std::vector<db::Message> msgs);
tui::Cmd scheduleDestructive(Model& m, const std::string& kind, std::vector<PendingDestructiveEntry> entries);
tui::Cmd undoLatestDestructive(Model& m);
tui::Cmd beginDestructiveCommit(Model& m, uint64_t id);
tui::Cmd commitDestructiveActionCmd(const Model& m, const PendingDestructiveAction& a);
tui::Cmd failStuckDestructive(Model& m, uint64_t id);
tui::Cmd handleDestructiveResult(Model& m, const DestructiveActionResultMsg& r);
void clampMessageViewAfterDestructiveChange(Model& m);
void focusRestoredMessage(Model& m, const std::vector<PendingDestructiveEntry>& entries);
void removeMessageFromMemory(Model& m, int64_t id);
// Drops confirmed deletes from a fresh list and retries their local delete.
MessageList reconcileConfirmedDeletes(Model& m, MessageList list);

DestructiveActionResultMsg executeDestructiveBatches(db::DB* store, const DestructiveRemoteFunc& remote,
                                                     const PendingDestructiveAction& a);
// The batch has `limit` from now, and `overall` bounds its deadline from
// above.
Status executeDestructiveRemote(const std::string& kind, db::DB* store, const ClientSessionFunc& session,
                                const std::vector<PendingDestructiveEntry>& batch, std::chrono::milliseconds limit,
                                Context::Clock::time_point overall);
// The value of a shorter batch limit given as text (whole seconds, 1 up to
// kDestructiveBatchDeadline); nothing for any other text.
std::optional<std::chrono::seconds> parseDestructiveBatchDeadline(std::string_view text);
// At exit: runs the actions still in their undo window and waits for the
// committing ones; the first failure.
Status FlushPendingDestructiveActions(Model& m);

// The commits, their watchdog and their results.
void addDestructiveRoutes(MsgRoutes& r);

}  // namespace lp::ui
