/*
 * Carries out archive, move and delete in two stages, so that they can be undone. Scheduling turns
 * messages into entries of a pending action and starts a timer; until it fires, undo takes the
 * action back. The commit then works on a copy away from the model, server first and local store
 * second. Its result, or a watchdog if none comes, ends in handleDestructiveResult, which removes
 * the action, so whichever arrives second finds nothing to do. The flush finishes pending work
 * directly, without the timers.
 */
#include "ui/list/destructive.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/model/sync.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/waiting.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

using Clock = std::chrono::system_clock;

// An account with a blank IMAP host is local only: its mail is changed in the store and no session
// is opened.
bool hasServer(const PendingDestructiveEntry& e) { return !TrimSpace(e.Account.IMAPHost).empty(); }

// Writes a duration briefly: 850 ms gives "850ms", 1500 gives "1.5s", 60000 gives "1m" and 90500
// gives "1m30.5s".
std::string compactDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60'000) {
    // Three fixed decimals guarantee a point, which stops the zero stripping: 10000 ms goes from
    // "10.000" to "10." to "10", not to "1".
    std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + "s";
  }
  auto minutes = ms / 60'000;
  auto rest = ms % 60'000;
  std::string sec = fmt::format("{:.3f}", static_cast<double>(rest) / 1000.0);
  while (sec.back() == '0') sec.pop_back();
  if (sec.back() == '.') sec.pop_back();
  if (sec == "0") return fmt::format("{}m", minutes);
  return fmt::format("{}m{}s", minutes, sec);
}

// The pointer leads into the vector of actions and is void once an action is added or erased. Null
// means the action was undone or has finished.
PendingDestructiveAction* findAction(Model& m, uint64_t id) {
  for (auto& a : m.list->pendingDestructiveActions) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

}  // namespace

// A session function set on the list state takes precedence over the pool. The returned function
// holds its own copy of the pool pointer and not the model, because commits call it later from a
// command.
ClientSessionFunc clientSessionOf(const Model& m) {
  if (m.list->clientSession) return *m.list->clientSession;
  auto pool = m.sessions;
  return [pool](const Context& ctx, const config::AccountConfig& cfg,
                const std::function<Status(imap::Client&)>& fn) -> Status {
    if (!pool) return Fail("no server sessions");
    return pool->Do(ctx, cfg, fn);
  };
}

namespace {

void dropFromNeedsYou(Model& m, int64_t id) {
  auto& ny = m.triage->needsYou;
  // An id that is not in the set must not lower the count, so dropping the same message twice
  // counts once.
  if (ny.messageIDs.erase(id) == 0) return;
  ny.count = std::max(ny.count - 1, 0);
}

bool containsRef(const std::vector<MessageRef>& refs, int64_t id) {
  return std::any_of(refs.begin(), refs.end(), [&](const MessageRef& r) { return r.ID == id; });
}

bool containsMsg(const std::vector<db::Message>& msgs, int64_t id) {
  return std::any_of(msgs.begin(), msgs.end(), [&](const db::Message& r) { return r.ID == id; });
}

}  // namespace

// Goes from folder to account to configuration. A failure at either step carries
// kNoAccountSettings, with the id that could not be resolved in its text.
Result<config::AccountConfig> mailboxAccountConfig(const Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return std::unexpected(Error(kNoAccountSettings, fmt::format("{} (mailbox {})", kNoAccountSettings.Text, mailboxID)));
  return accountCfgForAccountID(m, mb->AccountID);
}

Result<config::AccountConfig> accountCfgForAccountID(const Model& m, int64_t accountID) {
  for (const auto& a : m.sync->accounts) {
    if (a.ID == accountID) return accountConfigFor(m.cfg.Accounts, a);
  }
  return std::unexpected(Error(kNoAccountSettings, fmt::format("{} (account {})", kNoAccountSettings.Text, accountID)));
}

// IMAP UIDs identify messages only under one UIDVALIDITY, so a write carries the value stored for
// its folder. With no store, a failed lookup or a value of 0 the context is returned unchanged.
Context uidWriteContextFor(const Context& ctx, db::DB* store, int64_t mailboxID, const std::string& name) {
  if (!store) return ctx;
  auto v = store->MailboxUIDValidity(mailboxID);
  if (!v || *v == 0) return ctx;
  return imap::WithUIDValidity(ctx, name, *v);
}

// ---- Scheduling ----

namespace {

// What one kind of action asks of each message's folder: why the folder
// cannot take part ("" when it can) and the target folder (ID 0: a
// permanent delete). `targetFirst`: the target is looked up before the
// account configuration.
struct DestructiveTargeting {
  std::function<std::string(const db::Mailbox* source)> refuse;
  std::function<Result<db::Mailbox>(const db::Mailbox& source)> target;
  bool targetFirst = false;
};

// Builds the entries of an archive, move or delete: busy and repeated
// messages are skipped silently, a refused folder or target skips its
// message with a status, a missing account configuration ends the request.
tui::Cmd collectDestructive(Model& m, const std::string& kind, const std::vector<db::Message>& msgs,
                            const DestructiveTargeting& how) {
  std::vector<PendingDestructiveEntry> entries;
  std::set<int64_t> seen;
  const std::string failed = kind + " failed: ";
  for (const auto& msg : msgs) {
    // The busy test runs first, so only messages that are not busy enter the seen set; a second
    // copy of an id fails the insert and is skipped.
    if (messageBusy(m, msg.ID, msg.MailboxID) || !seen.insert(msg.ID).second) continue;
    const db::Mailbox* src = m.mailboxByID(msg.MailboxID);
    // refuse has to reject a null folder, because the code below dereferences src without another
    // test. Both refusal functions in use do so.
    if (std::string why = how.refuse(src); !why.empty()) {
      m.setStatus(failed + why, true);
      continue;
    }
    std::optional<db::Mailbox> target;
    auto findTarget = [&]() {
      auto t = how.target(*src);
      if (!t) {
        m.setStatus(failed + t.error().text(), true);
        return false;
      }
      target = *t;
      return true;
    };
    // Archive looks here, so a missing archive folder is reported, and only that message skipped,
    // before the account configuration is asked for.
    if (how.targetFirst && !findTarget()) continue;
    auto acct = mailboxAccountConfig(m, src->ID);
    if (!acct) {
      m.setStatus(failed + acct.error().text(), true);
      // Leaves before scheduling, so entries collected from earlier messages are dropped too and
      // none of the request takes effect.
      return m.clearStatusCmd();
    }
    // A target found above is kept, so the lookup runs once per message.
    if (!target && !findTarget()) continue;
    // Message, folders and account are stored as values, so the later commit does not depend on
    // what the model holds by then.
    entries.push_back({msg, *src, *target, *acct});
  }
  return scheduleDestructive(m, kind, std::move(entries));
}

std::string unknownFolder(const db::Mailbox* src) { return src ? "" : "mailbox not found"; }

}  // namespace

tui::Cmd scheduleArchive(Model& m, std::vector<db::Message> msgs) {
  return collectDestructive(m, "archive", msgs,
                            {unknownFolder,
                             [&](const db::Mailbox& src) -> Result<db::Mailbox> {
                               if (!m.db) return Fail("database unavailable");
                               return m.db->FindArchiveMailbox(src.AccountID);
                             },
                             true});
}

// The target is fixed, so only the source is tested. An unknown folder and one from another
// account are refused with the same text.
tui::Cmd scheduleMove(Model& m, std::vector<db::Message> msgs, const db::Mailbox& target) {
  return collectDestructive(
      m, "move", msgs,
      {[&](const db::Mailbox* src) -> std::string {
         return src && src->AccountID == target.AccountID ? "" : "source and target must be in one account";
       },
       [&](const db::Mailbox&) -> Result<db::Mailbox> { return target; }, false});
}

// Deleting means moving to the trash folder where that applies, and a permanent delete otherwise.
tui::Cmd scheduleDelete(Model& m, std::vector<db::Message> msgs) {
  return collectDestructive(m, "delete", msgs,
                            {unknownFolder,
                             [&](const db::Mailbox& src) -> Result<db::Mailbox> {
                               db::Mailbox permanent;
                               if (!m.db) return permanent;
                               auto t = m.db->FindTrashMailbox(src.AccountID);
                               // The trash is the target only if it differs from the source in
                               // both ID and name. Deleting a message that already lies in the
                               // trash therefore yields the default folder with ID 0, which stands
                               // for a permanent delete.
                               if (t && t->ID != src.ID && t->Name != src.Name) return *t;
                               return permanent;
                             },
                             false});
}

// Records the action, filters the list again and places the cursor, then starts the undo timer.
// Nothing is sent to the server or written to the store yet.
tui::Cmd scheduleDestructive(Model& m, const std::string& kind, std::vector<PendingDestructiveEntry> entries) {
  if (entries.empty()) return m.clearStatusCmd();
  auto& L = *m.list;
  PendingDestructiveAction a;
  a.ID = ++L.nextDestructiveActionID;
  a.Kind = kind;
  a.Entries = std::move(entries);
  a.Deadline = Clock::now() + kDestructiveUndoWindow;
  // Copied because the action is moved into the vector on the next line, while the cursor code and
  // the timer still need its id.
  const uint64_t id = a.ID;
  L.pendingDestructiveActions.push_back(std::move(a));
  ++m.composeDisplayRevision;
  L.selectedMessages.clear();
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  // The id is kept rather than the row, since filtering may move or remove rows.
  const int64_t curID = cur ? cur->ID : 0;
  const auto& ents = L.pendingDestructiveActions.back().Entries;
  const bool curInAction =
      curID != 0 && std::any_of(ents.begin(), ents.end(), [&](const auto& e) { return e.Message.ID == curID; });
  applyFilter(m);
  // The message under the cursor is not part of the action, so the cursor follows it to its new
  // row. If rows above it went away, the old index would point at another message.
  if (!curInAction && curID != 0) {
    if (int i = m.indexOfFilteredMessage(curID); i >= 0) L.messageCursor = i;
  }
  clampMessageViewAfterDestructiveChange(m);
  if (curInAction) {
    auto* act = findAction(m, id);
    // Remembers the message the cursor was on and the one that took its place. If 7 is deleted and
    // 8 moves under the cursor, 7 and 8 are stored, and a failed commit can lead the cursor from 8
    // back to 7.
    act->FocusedID = curID;
    const ListMessage* now = rowMessage(m, L.messageCursor);
    act->ReplacementID = now ? now->ID : 0;
  }
  // The timer carries only the id. After an undo the id is no longer found and the message has no
  // effect.
  return tui::Batch(tui::Tick(std::chrono::duration_cast<std::chrono::milliseconds>(kDestructiveUndoWindow),
                              [id](Clock::time_point) -> tui::Msg { return CommitDestructiveActionMsg{id}; }),
                    ensureReadAnimation(m));
}

// Takes back the newest action that has not started to commit; one already committing is passed
// over, as its server work may be under way. With none left it does nothing.
tui::Cmd undoLatestDestructive(Model& m) {
  auto& acts = m.list->pendingDestructiveActions;
  for (auto it = acts.rbegin(); it != acts.rend(); ++it) {
    if (it->Committing) continue;
    std::vector<PendingDestructiveEntry> entries = std::move(it->Entries);
    // A reverse iterator's base lies one element further on, so the next one's base is the element
    // itself. The entries were moved out first, because the erase destroys the action.
    acts.erase(std::next(it).base());
    for (const auto& e : entries) m.list->pendingUnreadExcluded.erase(e.Message.ID);
    applyFilter(m);
    focusRestoredMessage(m, entries);
    m.setStatus(fmt::format("restored {}", entries.size()), false);
    return m.clearStatusCmd();
  }
  return {};
}

// ---- Commit ----

tui::Cmd beginDestructiveCommit(Model& m, uint64_t id) {
  PendingDestructiveAction* a = findAction(m, id);
  // An undone action is not found, and one already committing must not be sent twice. The empty
  // command also tells the route to start no watchdog.
  if (!a || a->Committing) return {};
  a->Committing = true;
  a->CommitStarted = Clock::now();
  // Has to exist before the command copies the action: the copy shares it, and that is how the
  // flush can wait for work running elsewhere.
  a->Runtime = std::make_shared<DestructiveActionRuntime>();
  m.addToLog(fmt::format("{}: sending {} message(s) to the server", a->Kind, a->Entries.size()), false);
  return commitDestructiveActionCmd(m, *a);
}

// The command captures the store, session function, limit and action by value, so it can run while
// the model changes.
tui::Cmd commitDestructiveActionCmd(const Model& m, const PendingDestructiveAction& a) {
  return [store = m.db, session = clientSessionOf(m), limit = m.list->destructiveBatchDeadline,
          action = a]() -> tui::Msg {
    const auto start = Clock::now();
    // One deadline over all batches, below the watchdog, so the watchdog
    // never fires while the batches are still within their own time.
    const auto overall = Context::Clock::now() + kDestructiveCommitDeadline;
    DestructiveActionResultMsg r = executeDestructiveBatches(
        store.get(),
        [&](const std::vector<PendingDestructiveEntry>& batch) {
          return executeDestructiveRemote(action.Kind, store.get(), session, batch, limit, overall);
        },
        action);
    r.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Reports the end to a flush that may be waiting on this runtime, together with the first
    // error.
    if (action.Runtime) action.Runtime->finish(r.Err);
    return r;
  };
}

// Groups the entries by source and target folder, since one server call covers one such pair.
// Entries 1 to 9, 2 to 9 and 1 to 9 make two batches, the first with two messages. The store is
// changed for a batch only after its remote step succeeded.
DestructiveActionResultMsg executeDestructiveBatches(db::DB* store, const DestructiveRemoteFunc& remote,
                                                     const PendingDestructiveAction& a) {
  DestructiveActionResultMsg r;
  r.ID = a.ID;
  r.Kind = a.Kind;
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::vector<PendingDestructiveEntry>>> batches;
  for (const auto& e : a.Entries) {
    std::pair<int64_t, int64_t> key{e.Source.ID, e.Target.ID};
    auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == key; });
    if (it == batches.end()) {
      batches.push_back({key, {}});
      it = std::prev(batches.end());
    }
    it->second.push_back(e);
  }
  // Keeps the first error of its kind; later ones still show in the lists of failed messages.
  auto keepErr = [](std::optional<Error>& slot, const Error& e) {
    if (!slot) slot = e;
  };
  for (const auto& [key, batch] : batches) {
    // The remote step succeeds or fails for a batch as a whole. On failure its messages are left
    // alone in the store, and the remaining batches are still tried.
    if (Status st = remote(batch); !st) {
      keepErr(r.RemoteErr, st.error());
      keepErr(r.Err, st.error());
      for (const auto& e : batch) r.Failed.push_back(e.Message);
      continue;
    }
    for (const auto& e : batch) {
      // Matches the conditions under which executeDestructiveRemote sends a message: a server and
      // a UID. It decides below whether a local error may still count as a failed action.
      const bool remoteDone = hasServer(e) && e.Message.UID != 0;
      Status local;
      if (!store) {
        local = Fail("database unavailable");
      } else if (a.Kind == "delete") {
        local = store->DeleteMessage(e.Message.ID);
        // In Gmail one mail can show up in several folders, so the other cached copies have to go
        // too. They are matched by message key, and only if it begins with "<", as a Message-ID
        // does.
        if (local && gmailAccount(e.Account)) {
          std::string key = db::MessageKey(e.Message);
          if (key.starts_with("<")) {
            // The copy in the target folder is kept, as that is where the mail now belongs.
            const int64_t keep[] = {e.Target.ID};
            if (auto ev = store->EvictMessageCopies(e.Source.AccountID, key, keep)) {
              for (const auto& x : *ev) r.Evicted.push_back(MessageRef{x.ID, x.MailboxID});
            }
          }
        }
      } else if (remoteDone) {
        // The server has moved the mail, so the old row is dropped; the sync of the target folder
        // started in handleDestructiveResult fetches it there.
        local = store->EvictMessage(e.Message.ID);
      } else {
        // No server was involved, so the row itself has to change folders.
        local = store->MoveMessage(e.Message.ID, e.Target.ID);
      }
      if (!local) {
        keepErr(r.Err, local.error());
        // Nothing happened on the server either, so the message counts as failed and comes back to
        // the list.
        if (!remoteDone) {
          r.Failed.push_back(e.Message);
          continue;
        }
        // The server has done its part, so the message still counts as succeeded below. A delete
        // is also noted in CacheFailed, which puts it in both lists, so that the stale row can be
        // removed later.
        if (a.Kind == "delete") {
          keepErr(r.CacheErr, local.error());
          r.CacheFailed.push_back({e.Message.ID, e.Message.MailboxID});
        }
      }
      r.Succeeded.push_back({e.Message.ID, e.Message.MailboxID});
    }
  }
  return r;
}

// Account and folders are taken from the first entry, so a batch must share them. An empty batch,
// an account without a server and a batch without UIDs succeed without opening a session; in a
// mixed batch the entries with UID 0 are left out.
Status executeDestructiveRemote(const std::string& kind, db::DB* store, const ClientSessionFunc& session,
                                const std::vector<PendingDestructiveEntry>& batch, std::chrono::milliseconds limit,
                                Context::Clock::time_point overall) {
  if (batch.empty() || !hasServer(batch.front())) return {};
  std::vector<uint32_t> uids;
  for (const auto& e : batch) {
    if (e.Message.UID != 0) uids.push_back(e.Message.UID);
  }
  if (uids.empty()) return {};
  const auto& first = batch.front();
  // Each batch has its own limit but cannot outlast the whole commit: with a limit of 30 seconds
  // and 10 left overall, it gets 10.
  auto deadline = std::min(Context::Clock::now() + limit, overall);
  Context ctx = uidWriteContextFor(Context::Background().WithDeadline(deadline), store, first.Source.ID, first.Source.Name);
  const bool permanent = kind == "delete" && first.Target.ID == 0;
  return session(ctx, first.Account, [&](imap::Client& c) -> Status {
    if (permanent) return c.DeleteMessages(ctx, first.Source.Name, uids);
    return c.MoveMessages(ctx, first.Source.Name, uids, first.Target.Name);
  });
}

std::optional<std::chrono::seconds> parseDestructiveBatchDeadline(std::string_view text) {
  const std::string t = TrimSpace(text);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole trimmed text has to be a number: "30s" stops at the "s" and is rejected, as are an
  // empty text and a value too large for 64 bits.
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  if (n < 1 || n > kDestructiveBatchDeadline.count()) return std::nullopt;
  return std::chrono::seconds(n);
}

// ---- Results ----

tui::Cmd failStuckDestructive(Model& m, uint64_t id) {
  PendingDestructiveAction* a = findAction(m, id);
  // If the result came in before the watchdog, the action is gone and there is nothing to report.
  if (!a || !a->Committing) return {};
  m.addToLog(fmt::format("{}: no answer after {}; restoring the message(s)", a->Kind,
                         compactDuration(std::chrono::duration_cast<std::chrono::milliseconds>(kDestructiveWatchdog))),
             true);
  DestructiveActionResultMsg r;
  r.ID = a->ID;
  r.Kind = a->Kind;
  // Marks all messages as failed so that the normal result path brings them back. That path also
  // removes the action, so a real answer arriving afterwards is ignored.
  for (const auto& e : a->Entries) r.Failed.push_back(e.Message);
  r.Err = Error("timed out waiting for the server; the next sync will show the real state");
  return handleDestructiveResult(m, r);
}

// Takes the action off the pending list, applies the outcome to the list, counts and caches, then
// places the cursor and words the status. Messages that failed come back because no pending action
// holds them any more.
tui::Cmd handleDestructiveResult(Model& m, const DestructiveActionResultMsg& r) {
  auto& L = *m.list;
  // Read before the action is removed below; the status pill at the end depends on whether an undo
  // prompt was showing when the result arrived.
  const bool undoWindowOpen = !destructiveUndoPrompt(m).empty();
  auto it = std::find_if(L.pendingDestructiveActions.begin(), L.pendingDestructiveActions.end(),
                         [&](const auto& a) { return a.ID == r.ID; });
  if (it == L.pendingDestructiveActions.end()) return {};
  // Moved out before the erase, because the entries and cursor notes are needed to the end of the
  // method.
  PendingDestructiveAction a = std::move(*it);
  L.pendingDestructiveActions.erase(it);
  for (const auto& e : a.Entries) L.pendingUnreadExcluded.erase(e.Message.ID);
  if (a.CommitStarted != Clock::time_point{}) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a.CommitStarted);
    m.addToLog(fmt::format("{}: server work took {}, result seen {} after sending; {} ok, {} failed", a.Kind,
                           compactDuration(r.Elapsed), compactDuration(since), r.Succeeded.size(), r.Failed.size()),
               !r.Failed.empty());
  }
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  int64_t focus = cur ? cur->ID : 0;
  // Goes back to the failed message only if the cursor is still on its replacement. If the user
  // has moved elsewhere, the cursor stays there.
  if (a.FocusedID != 0 && focus == a.ReplacementID && containsMsg(r.Failed, a.FocusedID)) focus = a.FocusedID;
  // With threading, the message in focus may be gone while others of its thread remain. The first
  // that was not removed takes the focus, so the cursor stays with the conversation.
  if (m.threadingInEffect() && containsRef(r.Succeeded, focus)) {
    int64_t next = 0;
    if (const ListThread* t = currentParentThread(m)) {
      for (const auto& x : t->Messages) {
        if (!containsRef(r.Succeeded, x.ID)) {
          next = x.ID;
          break;
        }
      }
    } else if (cur && !containsRef(r.Succeeded, cur->ID)) {
      next = cur->ID;
    }
    if (next != 0) focus = next;
  }
  // The version moves on with the stored mail, so that a load begun before the change can be told
  // from a later one.
  if (!r.Succeeded.empty()) ++L.readVersion;
  // These are gone from the server but still in the store. reconcileConfirmedDeletes keeps them
  // out of loaded lists and tries the local delete again.
  for (const auto& ref : r.CacheFailed) L.confirmedDeleteCache[ref.ID] = ref;
  std::set<int64_t> folders;
  auto drop = [&](const MessageRef& ref) {
    folders.insert(ref.MailboxID);
    dropFromNeedsYou(m, ref.ID);
    removeMessageFromMemory(m, ref.ID);
  };
  for (const auto& ref : r.Succeeded) drop(ref);
  for (const auto& ref : r.Evicted) drop(ref);
  std::optional<Error> err = r.Err;
  // Recounts once per folder after all removals, however many messages left it. An error here is
  // kept only if the action itself brought none.
  for (int64_t f : folders) {
    if (Status st = recountMailboxUnread(m, f); !st && !err) err = st.error();
  }
  applyFilter(m);
  // The row is looked up after filtering. If the message is no longer listed the old index stays,
  // and the clamp below brings it into range.
  if (int i = m.indexOfFilteredMessage(focus); i >= 0) L.messageCursor = i;
  clampMessageViewAfterDestructiveChange(m);

  const std::string verb = a.Kind == "delete" ? "deleted" : a.Kind == "archive" ? "archived" : "moved";
  const size_t ok = r.Succeeded.size(), failed = r.Failed.size();
  auto text = [](const std::optional<Error>& e) { return e ? e->text() : std::string(); };
  std::string status;
  bool isErr = true;
  // The cases run from the most specific to the general. Three archived without error give
  // "archived 3" and a single one just "archived"; two moved and one failed give "moved 2; 1
  // failed and restored:" with the reason.
  if (!r.CacheFailed.empty() && failed > 0) {
    status = fmt::format("{} {}; {} failed: {}; local cache update failed for {}: {}", verb, ok, failed,
                         text(r.RemoteErr ? r.RemoteErr : err), r.CacheFailed.size(), text(r.CacheErr));
  } else if (!r.CacheFailed.empty()) {
    status = fmt::format("{} {}; {} failed; local cache update failed for {}: {}", verb, ok, failed,
                         r.CacheFailed.size(), text(r.CacheErr));
  } else if (err && failed == 0) {
    status = fmt::format("{}; local cache update failed: {}", verb, text(err));
  } else if (failed == 0) {
    status = ok <= 1 ? verb : fmt::format("{} {}", verb, ok);
    isErr = false;
  } else if (ok == 0) {
    status = fmt::format("{} failed: {}", a.Kind, text(err));
  } else {
    status = fmt::format("{} {}; {} failed and restored: {}", verb, ok, failed, text(err));
  }
  m.setStatus(status, isErr);
  // The folders the mail went to hold it now on the server: their caches
  // and badges follow at once rather than when they are next visited.
  std::vector<tui::Cmd> cmds{m.clearStatusCmd()};
  std::set<int64_t> targets;
  for (const auto& e : a.Entries) {
    // The insert stands last, so a folder is marked only by a message that qualifies, and each
    // target is synced once.
    if (e.Target.ID != 0 && hasServer(e) && containsRef(r.Succeeded, e.Message.ID) && targets.insert(e.Target.ID).second)
      cmds.push_back(syncMovedIntoCmd(m, e.Target.ID));
  }
  if (!undoWindowOpen && (m.statusPill || m.statusErr)) {
    cmds.push_back(m.startPillFade(kPillWorkingFill, kPillWorkingText));
  }
  return tui::Batch(std::move(cmds));
}

void clampMessageViewAfterDestructiveChange(Model& m) {
  const int n = m.messageListLength();
  // An empty list needs its own path: clamping to an upper bound of -1 below zero is not defined.
  if (n == 0) {
    m.list->messageCursor = 0;
    m.list->listOffset = 0;
    m.clearViewportMessage();
    return;
  }
  m.list->messageCursor = std::clamp(m.list->messageCursor, 0, n - 1);
  m.list->listOffset = std::clamp(m.list->listOffset, 0, n - 1);
  keepMessageCursorVisible(m);
  m.setViewportForCurrentRow();
}

// The cursor goes to the first restored entry. If the current filter does not show it, the cursor
// is only brought into range.
void focusRestoredMessage(Model& m, const std::vector<PendingDestructiveEntry>& entries) {
  if (!entries.empty()) {
    if (int i = m.indexOfFilteredMessage(entries.front().Message.ID); i >= 0) {
      m.list->messageCursor = i;
      keepMessageCursorVisible(m);
      m.setViewportForCurrentRow();
      return;
    }
  }
  clampMessageViewAfterDestructiveChange(m);
}

void removeMessageFromMemory(Model& m, int64_t id) {
  erase_if(m.list->messages, [&](const ListMessage& x) { return x.ID == id; });
  // The selection is kept apart from the list, so the id has to go from there too or a later
  // action on the selection would still name it.
  m.list->selectedMessages.erase(id);
}

// Removes messages already deleted on the server from a freshly loaded list, then tries again to
// delete their rows. An entry leaves the cache only when its row is known to be gone; without a
// database all of them wait for a later load.
MessageList reconcileConfirmedDeletes(Model& m, MessageList list) {
  auto& cache = m.list->confirmedDeleteCache;
  if (cache.empty()) return list;
  erase_if(list, [&](const ListMessage& x) { return cache.contains(x.ID); });
  // The loop erases from the cache, so it runs over a copy of the references.
  std::vector<MessageRef> refs;
  for (const auto& [id, ref] : cache) refs.push_back(ref);
  for (const auto& ref : refs) {
    bool done = false;
    if (m.db) {
      if (Status st = m.db->DeleteMessage(ref.ID); st) {
        done = true;
      } else if (auto g = m.db->GetMessage(ref.ID); !g && g.error().Is(db::kNoRows)) {
        done = true;
      }
    }
    if (!done) continue;
    cache.erase(ref.ID);
    dropFromNeedsYou(m, ref.ID);
    ++m.list->readVersion;
    if (Status st = recountMailboxUnread(m, ref.MailboxID); !st) {
      m.setStatus("delete cache reconciliation failed: " + st.error().text(), true);
    }
  }
  return list;
}

// Finishes pending actions and blocks until done: those still in their undo window run here, those
// already committing are waited for. An error does not stop the rest; the first one is returned.
Status FlushPendingDestructiveActions(Model& m) {
  std::optional<Error> first;
  auto session = clientSessionOf(m);
  for (const auto& a : m.list->pendingDestructiveActions) {
    if (!a.Committing) {
      auto r = executeDestructiveBatches(
          m.db.get(),
          [&](const std::vector<PendingDestructiveEntry>& batch) {
            return executeDestructiveRemote(a.Kind, m.db.get(), session, batch, m.list->destructiveBatchDeadline,
                                            Context::Clock::time_point::max());
          },
          a);
      if (r.Err && !first) first = r.Err;
    } else if (a.Runtime) {
      a.Runtime->wait();
      if (a.Runtime->err && !first) first = a.Runtime->err;
    }
  }
  if (first) return std::unexpected(*first);
  return {};
}

void addDestructiveRoutes(MsgRoutes& r) {
  r.on<CommitDestructiveActionMsg>([](Model& m, const CommitDestructiveActionMsg& c) -> tui::Cmd {
    ++m.composeDisplayRevision;
    const uint64_t id = c.ID;
    tui::Cmd commit = beginDestructiveCommit(m, id);
    // Nothing was started, so no watchdog may run either.
    if (!commit) return {};
    // The watchdog starts together with the commit and carries only the id, so it has no effect
    // once the result has been handled.
    return tui::Batch(commit, tui::Tick(std::chrono::duration_cast<std::chrono::milliseconds>(kDestructiveWatchdog),
                                        [id](Clock::time_point) -> tui::Msg { return DestructiveCommitTimeoutMsg{id}; }));
  });
  r.on<DestructiveCommitTimeoutMsg>([](Model& m, const DestructiveCommitTimeoutMsg& t) {
    ++m.composeDisplayRevision;
    return failStuckDestructive(m, t.ID);
  });
  r.on<DestructiveActionResultMsg>([](Model& m, const DestructiveActionResultMsg& res) {
    ++m.composeDisplayRevision;
    return tui::Batch(handleDestructiveResult(m, res), requestWaitingRefresh(m), needsYouRefreshCmd(m));
  });
}

}  // namespace lp::ui
