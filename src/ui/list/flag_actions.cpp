/*
 * Sets stars and marks whole folders read, on the server where one is configured and then in the
 * store, and updates the in-memory list once the result is known. Each command reads what it needs
 * from the model up front and returns a closure that works on its own captures and reports back
 * with a message. The handlers registered at the end apply that message to the model. Bulk reads
 * also reserve their folders under a token, which blocks an overlapping bulk read and lets the
 * handler recognise its own result.
 */
#include "ui/list/flag_actions.h"

#include <algorithm>

#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "ui/list/destructive.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/sync_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

bool hasServer(const config::AccountConfig& c) { return !TrimSpace(c.IMAPHost).empty(); }

// One folder of a mark all read, prepared on the loop.
struct MarkReadTask {
  db::Mailbox mailbox;
  config::AccountConfig account;
  std::optional<Error> err;
};

// Destructive actions count for as long as they are in the pending list, in their undo window as
// well as while committing. A bulk-read token of 0 counts as no reservation.
bool folderBusy(const Model& m, int64_t id) {
  const auto& L = *m.list;
  if (auto it = L.pendingBulkReads.find(id); it != L.pendingBulkReads.end() && it->second != 0) return true;
  for (const auto& [msgID, p] : L.pendingReads) {
    if (p.MailboxID == id) return true;
  }
  for (const auto& a : L.pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      if (e.Message.MailboxID == id) return true;
    }
  }
  return false;
}

tui::Cmd onStarred(Model& m, const MessageStarredUpdatedMsg& r) {
  if (r.Err) return m.statusAndClear("star failed: " + r.Err->text(), true);
  auto& L = *m.list;
  for (auto& x : L.messages) {
    if (x.ID == r.MessageID) {
      x.Starred = r.Starred;
      break;
    }
  }
  // Filtering can shift or drop rows, so the cursor follows the message ID, not the row number. If
  // that message is no longer visible, the old row is clamped: row 4 in a list now 3 long becomes
  // row 2.
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  const int64_t keep = cur ? cur->ID : 0;
  applyFilter(m);
  const int n = visibleRowCount(m);
  if (int i = m.indexOfFilteredMessage(keep); i >= 0) {
    L.messageCursor = i;
  } else {
    L.messageCursor = std::clamp(L.messageCursor, 0, std::max(n - 1, 0));
  }
  if (n > 0) m.setViewportForCurrentRow();
  return {};
}

tui::Cmd onMailboxRead(Model& m, const MailboxReadUpdatedMsg& r) {
  ++m.composeDisplayRevision;
  auto& bulk = m.list->pendingBulkReads;
  bool current = false;
  for (int64_t id : r.ReservedMailboxIDs) {
    // Only a reservation that still holds this result's token is released. A result that matches
    // none is dropped whole, its error included.
    if (auto it = bulk.find(id); it != bulk.end() && it->second == r.Token) {
      bulk.erase(it);
      current = true;
    }
  }
  if (!current) return {};
  std::optional<Error> err = r.Err;
  // These folders succeeded even when Err is set, so they are updated before the error is shown. A
  // recount error is kept only if there was no earlier one.
  if (!r.MailboxIDs.empty()) {
    ++m.list->readVersion;
    markFoldersReadInMemory(m, r.MailboxIDs);
    for (int64_t id : r.MailboxIDs) {
      if (Status st = recountMailboxUnread(m, id); !st && !err) err = st.error();
    }
  }
  if (err) return m.statusAndClear("mark read failed: " + err->text(), true);
  return {};
}

}  // namespace

tui::Cmd setMessageStarredCmd(Model& m, bool starred, const db::Message& msg) {
  std::optional<db::Mailbox> box;
  if (const db::Mailbox* mb = m.mailboxByID(msg.MailboxID)) box = *mb;
  auto acct = mailboxAccountConfig(m, msg.MailboxID);
  MessageStarredUpdatedMsg out{msg.ID, msg.MailboxID, starred, std::nullopt};
  if (!acct) {
    out.Err = acct.error();
    return [out]() -> tui::Msg { return out; };
  }
  return [out, store = m.db, session = clientSessionOf(m), cfg = *acct, box, uid = msg.UID]() mutable -> tui::Msg {
    // A server failure returns before the store is touched, so the local star never gets ahead of
    // the server. Without a known folder, a host or a nonzero UID, only the store is written.
    if (box && hasServer(cfg) && uid != 0) {
      Context ctx = uidWriteContextFor(Context::Background().WithTimeout(kStarDeadline), store.get(), box->ID,
                                       box->Name);
      Status st = session(ctx, cfg, [&](imap::Client& c) { return c.MarkFlagged(ctx, box->Name, uid, out.Starred); });
      if (!st) {
        out.Err = st.error();
        return out;
      }
    }
    Status st = store ? store->MarkStarred(out.MessageID, out.Starred) : Status(Fail("database unavailable"));
    if (!st) out.Err = st.error();
    return out;
  };
}

tui::Cmd markAccountReadCmd(Model& m, int64_t accountID) {
  std::vector<int64_t> ids;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID) ids.push_back(mb.ID);
  }
  return markMailboxesReadCmd(m, std::move(ids));
}

tui::Cmd markMailboxesReadCmd(Model& m, std::vector<int64_t> mailboxIDs) {
  if (mailboxIDs.empty()) return {};
  for (int64_t id : mailboxIDs) {
    if (folderBusy(m, id))
      return m.statusAndClear("mark all read blocked: message operation pending; try again when it finishes", true);
  }
  std::vector<MarkReadTask> tasks;
  for (int64_t id : mailboxIDs) {
    MarkReadTask t;
    if (const db::Mailbox* mb = m.mailboxByID(id)) {
      t.mailbox = *mb;
      if (auto acct = mailboxAccountConfig(m, id)) {
        t.account = *acct;
      } else {
        t.err = acct.error();
      }
    } else {
      t.err = Error("mailbox not found");
    }
    tasks.push_back(std::move(t));
  }
  // Reserving comes after the busy check has passed for every folder, so a refused call leaves no
  // reservation behind.
  const uint64_t token = ++m.list->nextReadOperation;
  for (int64_t id : mailboxIDs) m.list->pendingBulkReads[id] = token;
  return [store = m.db, session = clientSessionOf(m), tasks = std::move(tasks), ids = std::move(mailboxIDs),
          token]() -> tui::Msg {
    MailboxReadUpdatedMsg r{token, ids, {}, std::nullopt};
    // The first failure ends the run. With folders 3, 5 and 8 and a failure in 5, MailboxIDs holds
    // only 3 and 8 is not tried, but the reserved list still names all three so that the handler
    // can release them.
    for (const auto& t : tasks) {
      if (t.err) {
        r.Err = t.err;
        break;
      }
      auto local = [&]() -> Status {
        if (!store) return Fail("database unavailable");
        return store->MarkAllRead(t.mailbox.ID);
      };
      Status st;
      if (hasServer(t.account)) {
        Context ctx = Context::Background().WithTimeout(kMarkAllReadDeadline);
        st = session(ctx, t.account, [&](imap::Client& c) -> Status {
          LP_TRY(c.MarkAllSeen(ctx, t.mailbox.Name));
          return local();
        });
      } else {
        st = local();
      }
      if (!st) {
        r.Err = st.error();
        break;
      }
      r.MailboxIDs.push_back(t.mailbox.ID);
    }
    return r;
  };
}

void markFoldersReadInMemory(Model& m, const std::vector<int64_t>& mailboxIDs) {
  if (mailboxIDs.empty()) return;
  auto listed = [&](int64_t id) { return std::find(mailboxIDs.begin(), mailboxIDs.end(), id) != mailboxIDs.end(); };
  for (auto& mb : m.sync->mailboxes) {
    if (listed(mb.ID)) mb.UnreadCount = 0;
  }
  // Unread counts are zeroed in any case, but the filter and the message view are recomputed only
  // if a loaded message really changed.
  bool changed = false;
  for (auto& x : m.list->messages) {
    if (!x.Read && listed(x.MailboxID)) {
      x.Read = true;
      changed = true;
    }
  }
  if (!changed) return;
  applyFilter(m);
  clampMessageViewAfterDestructiveChange(m);
}

void addFlagActionRoutes(MsgRoutes& r) {
  r.on<MessageStarredUpdatedMsg>(onStarred);
  r.on<MailboxReadUpdatedMsg>(onMailboxRead);
}

}  // namespace lp::ui
