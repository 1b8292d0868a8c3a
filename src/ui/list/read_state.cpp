#include "ui/list/read_state.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/list/destructive.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {
constexpr std::array<const char*, 10> kReadFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

bool anythingPending(const Model& m) {
  return !m.list->pendingReads.empty() || !m.list->pendingDestructiveActions.empty();
}

tui::Cmd readAnimationTick(uint64_t generation) {
  return tui::Tick(std::chrono::milliseconds(250),
                   [generation](std::chrono::system_clock::time_point) -> tui::Msg {
                     return ReadAnimationTickMsg{generation};
                   });
}

ReadSessionFunc readSessionOf(const Model& m) {
  if (m.list->readSession) return *m.list->readSession;
  auto pool = m.sessions;
  return [pool](const Context& ctx, const config::AccountConfig& cfg,
                const std::function<Status(const ReadStoreFunc&)>& fn) -> Status {
    if (!pool) return Fail("no server sessions");
    return pool->Do(ctx, cfg, [&](imap::Client& c) -> Status {
      return fn([&c](const Context& cx, const std::string& mailbox, const std::vector<uint32_t>& uids, bool seen) {
        return c.MarkSeenUIDs(cx, mailbox, uids, seen);
      });
    });
  };
}

// The row showing the message: its own row, else the collapsed
// conversation holding it; -1 when not listed. Never expands anything.
int rowOfMessage(const Model& m, int64_t id) {
  const int n = visibleRowCount(m);
  for (int i = 0; i < n; ++i) {
    if (const ListMessage* x = rowMessage(m, i); x && x->ID == id) return i;
  }
  return m.threadingInEffect() ? conversationRowOf(m, id) : -1;
}

// The store step of one group: on success one entry per message.
Status storeReadGroup(db::DB* store, const std::vector<const MessageReadBatchEntry*>& group, bool read,
                      std::vector<MessageReadBatchEntry>& success) {
  if (group.empty()) return {};
  if (!store) return Fail("database unavailable");
  std::vector<int64_t> ids;
  ids.reserve(group.size());
  for (const auto* e : group) ids.push_back(e->MessageID);
  const std::vector<int64_t> none;
  LP_TRY(read ? store->MarkReadBatch(ids, none) : store->MarkReadBatch(none, ids));
  for (const auto* e : group) success.push_back({e->MessageID, e->MailboxID, e->WasRead, read});
  return {};
}
}  // namespace

// ---- Accepting changes ----

tui::Cmd acceptReadChanges(Model& m, std::vector<db::Message> msgs, std::optional<bool> target, bool advance) {
  auto& L = *m.list;
  struct batch {
    int64_t mailboxID = 0;
    std::vector<db::Message> messages;
    std::vector<MessageReadBatchEntry> entries;
  };
  std::vector<batch> batches;
  std::set<int64_t> seen;
  for (const auto& msg : msgs) {
    if (messageBusy(m, msg.ID, msg.MailboxID) || !seen.insert(msg.ID).second) continue;
    const bool state = target.value_or(!msg.Read);
    auto it = std::find_if(batches.begin(), batches.end(), [&](const batch& b) { return b.mailboxID == msg.MailboxID; });
    if (it == batches.end()) {
      batches.push_back({msg.MailboxID, {}, {}});
      it = std::prev(batches.end());
    }
    it->messages.push_back(msg);
    it->entries.push_back({msg.ID, msg.MailboxID, msg.Read, state});
  }
  if (batches.empty()) return {};
  if (!m.db) return m.statusAndClear("mark read failed: database unavailable", true);
  std::vector<tui::Cmd> cmds;
  const ReadSessionFunc session = readSessionOf(m);
  for (auto& b : batches) {
    ReadBatchJob job;
    job.mailboxID = b.mailboxID;
    if (const db::Mailbox* mb = m.mailboxByID(b.mailboxID)) job.mailboxName = mb->Name;
    if (auto acct = mailboxAccountConfig(m, b.mailboxID)) {
      job.account = *acct;
    } else {
      job.lookupErr = acct.error();
    }
    job.token = ++L.nextReadOperation;
    for (const auto& e : b.entries) L.pendingReads[e.MessageID] = PendingRead{job.token, e.Read, b.mailboxID};
    job.messages = std::move(b.messages);
    job.entries = std::move(b.entries);
    cmds.push_back([store = m.db, session, job = std::move(job)]() -> tui::Msg {
      return executeReadBatch(store.get(), session, job);
    });
  }
  ++m.composeDisplayRevision;
  if (advance && !msgs.empty()) advanceReadCursor(m, msgs.front().ID);
  cmds.push_back(ensureReadAnimation(m));
  return tui::Batch(std::move(cmds));
}

tui::Cmd setMessageReadCmd(Model& m, bool read, bool advance, const db::Message& msg) {
  return acceptReadChanges(m, {msg}, read, advance);
}

ReadRemoteCompletedMsg executeReadBatch(db::DB* store, const ReadSessionFunc& session, const ReadBatchJob& job) {
  ReadRemoteCompletedMsg r;
  r.Token = job.token;
  for (const auto& e : job.entries) r.IDs.push_back(e.MessageID);
  if (job.lookupErr) {
    r.Err = job.lookupErr;
    return r;
  }
  std::vector<const MessageReadBatchEntry*> groups[2];  // [0] set read, [1] set unread
  std::vector<uint32_t> uids[2];
  bool anyUID = false;
  for (size_t i = 0; i < job.entries.size(); ++i) {
    const auto& e = job.entries[i];
    const int g = e.Read ? 0 : 1;
    groups[g].push_back(&e);
    if (const uint32_t uid = job.messages[i].UID; uid != 0) {
      uids[g].push_back(uid);
      anyUID = true;
    }
  }
  const bool states[2] = {true, false};
  if (job.mailboxName.empty() || TrimSpace(job.account.IMAPHost).empty() || !anyUID) {
    for (int g = 0; g < 2; ++g) {
      if (Status st = storeReadGroup(store, groups[g], states[g], r.Success); !st && !r.Err) r.Err = st.error();
    }
    return r;
  }
  Context ctx = uidWriteContextFor(Context::Background().WithTimeout(kReadBatchDeadline), store, job.mailboxID,
                                   job.mailboxName);
  Status st = session(ctx, job.account, [&](const ReadStoreFunc& storeFlags) -> Status {
    std::optional<Error> first;
    for (int g = 0; g < 2; ++g) {
      if (groups[g].empty()) continue;
      // A group of messages without UIDs has nothing to send: the server
      // would refuse a STORE with an empty UID set.
      Status s = uids[g].empty() ? Status{} : storeFlags(ctx, job.mailboxName, uids[g], states[g]);
      if (s) s = storeReadGroup(store, groups[g], states[g], r.Success);
      if (!s && !first) first = s.error();
    }
    if (first) return std::unexpected(*first);
    return {};
  });
  if (!st) r.Err = st.error();
  return r;
}

// ---- Applying results ----

tui::Cmd finishReadChanges(Model& m, const ReadRemoteCompletedMsg& r) {
  auto& L = *m.list;
  std::set<int64_t> owned;
  for (int64_t id : r.IDs) {
    auto it = L.pendingReads.find(id);
    if (it == L.pendingReads.end() || it->second.Token != r.Token) continue;
    L.pendingReads.erase(it);
    owned.insert(id);
  }
  if (!anythingPending(m) && L.readAnimationRunning) {
    L.readAnimationRunning = false;
    ++L.readAnimationGeneration;
  }
  if (owned.empty()) return {};
  ++m.composeDisplayRevision;
  const bool preserve = preserveCollapsedReadSelection(m, r.IDs);
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  const int64_t curID = cur ? cur->ID : 0;
  std::set<int64_t> folders;
  for (const auto& e : r.Success) {
    if (!owned.contains(e.MessageID)) continue;
    folders.insert(e.MailboxID);
    for (auto& x : L.messages) {
      if (x.ID == e.MessageID) {
        x.Read = e.Read;
        break;
      }
    }
  }
  std::vector<tui::Cmd> cmds;
  std::optional<Error> err = r.Err;
  if (!folders.empty()) {
    ++L.readVersion;
    applyFilterPreservingCollapsed(m, preserve);
    const int n = visibleRowCount(m);
    if (int i = indexOfMessageSelection(m, curID, preserve); i >= 0) {
      L.messageCursor = i;
    } else {
      L.messageCursor = std::clamp(L.messageCursor, 0, std::max(n - 1, 0));
    }
    L.listOffset = std::clamp(L.listOffset, 0, std::max(n - 1, 0));
    if (n > 0) {
      m.setViewportForCurrentRow();
    } else {
      m.clearViewportMessage();
    }
    for (int64_t f : folders) {
      if (Status st = recountMailboxUnread(m, f); !st && !err) err = st.error();
    }
    cmds.push_back(reloadReadMessagesCmd(m, r.IDs));
  }
  if (err) {
    m.setStatus("mark read failed: " + err->text(), true);
    cmds.push_back(m.clearStatusCmd());
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd reloadReadMessagesCmd(const Model& m, std::vector<int64_t> ids) {
  tui::Cmd load = m.searchMode ? modelSearchCmd(m) : m.visibleMessagesCmd();
  if (!load) return {};
  return [load = std::move(load), ids = std::move(ids)]() -> tui::Msg {
    tui::Msg out = load();
    if (const auto* loaded = out.as<MessagesLoadedMsg>()) {
      MessagesLoadedMsg tagged = *loaded;
      tagged.ReadReloadIDs = ids;
      return tagged;
    }
    return out;
  };
}

// ---- Open, focus, cursor and the held read ----

tui::Cmd openedMessageCmd(Model& m, const db::Message& msg) {
  if (!m.cfg.Display.MarkReadOnOpen || msg.Read) return {};
  tui::Cmd c = acceptReadChanges(m, {msg}, true, false);
  if (c && (m.cfg.Display.UnreadFirst || m.list->showUnreadOnly)) m.list->heldReadID = msg.ID;
  return c;
}

tui::Cmd focusedMessageChangedCmd(Model& m, const db::Message& msg) {
  if (!m.cfg.Display.MarkReadOnFocus || msg.Read) return {};
  return acceptReadChanges(m, {msg}, true, false);
}

void advanceReadCursor(Model& m, int64_t id) {
  auto& L = *m.list;
  const int n = visibleRowCount(m);
  const int b = rowOfMessage(m, id);
  if (b >= 0 && L.messageCursor == b && b < n - 1) {
    L.messageCursor = b + 1;
    const int v = std::max(m.articleRowsVisible(), 1);
    if (L.messageCursor >= L.listOffset + v) L.listOffset = L.messageCursor - v + 1;
  } else {
    L.messageCursor = std::clamp(L.messageCursor, 0, std::max(n - 1, 0));
    L.listOffset = std::clamp(L.listOffset, 0, std::max(n - 1, 0));
  }
  m.setViewportForCurrentRow();
}

tui::Cmd releaseHeldRead(Model& m) {
  auto& L = *m.list;
  const int64_t held = L.heldReadID;
  L.heldReadID = 0;
  const int oldCursor = L.messageCursor, oldOffset = L.listOffset;
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  const bool onHeld = cur && cur->ID == held;
  applyFilter(m);
  if (!onHeld) return {};
  const int n = visibleRowCount(m);
  if (n <= 0) return {};
  L.messageCursor = std::clamp(oldCursor, 0, n - 1);
  L.listOffset = std::max(std::min(oldOffset, L.messageCursor), 0);
  keepMessageCursorVisible(m);
  m.setViewportForCurrentRow();
  if (m.focused != paneMessages) return {};
  if (const ListMessage* now = rowMessage(m, L.messageCursor)) return focusedMessageChangedCmd(m, db::MessageOf(*now));
  return {};
}

// ---- Row animation ----

std::string readAnimationFrameText(const Model& m) {
  const int f = m.list->readAnimationFrame;
  return kReadFrames[static_cast<size_t>(f >= 0 ? f % 10 : 0)];
}

tui::Cmd ensureReadAnimation(Model& m) {
  if (!anythingPending(m) || m.list->readAnimationRunning) return {};
  m.list->readAnimationRunning = true;
  return readAnimationTick(++m.list->readAnimationGeneration);
}

namespace {

tui::Cmd onReadAnimationTick(Model& m, const ReadAnimationTickMsg& t) {
  if (!m.list->readAnimationRunning || t.Generation != m.list->readAnimationGeneration) return {};
  if (!anythingPending(m)) {
    m.list->readAnimationRunning = false;
    return {};
  }
  m.list->readAnimationFrame = (m.list->readAnimationFrame + 1) % 10;
  ++m.composeDisplayRevision;
  return readAnimationTick(t.Generation);
}

}  // namespace

void addReadStateRoutes(MsgRoutes& r) {
  r.on<ReadRemoteCompletedMsg>(finishReadChanges);
  r.on<ReadAnimationTickMsg>(onReadAnimationTick);
}

// ---- Unread counts ----

Status recountMailboxUnread(Model& m, int64_t mailboxID) {
  if (!m.db) return Fail("database unavailable");
  auto& store = *m.db;
  // The folder's messages a pending delete or move will take away that the
  // list holds unread (the sidebar takes off those the store still counts
  // unread), and those a confirmed delete took (taken off the stored count).
  std::vector<int64_t> pending, deleted;
  for (const auto& a : m.list->pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      if (e.Message.MailboxID == mailboxID && !e.Message.Read) pending.push_back(e.Message.ID);
    }
  }
  for (const auto& [id, ref] : m.list->confirmedDeleteCache) {
    if (ref.MailboxID == mailboxID) deleted.push_back(id);
  }
  auto tx = store.Begin();
  if (!tx) return std::unexpected(tx.error());
  LP_ASSIGN(int64_t count, store.FolderUnreadCount(mailboxID));
  LP_ASSIGN(const auto pendingUnread, store.UnreadMessageIDs(mailboxID, pending));
  LP_ASSIGN(const auto deletedUnread, store.UnreadMessageIDs(mailboxID, deleted));
  count = std::max<int64_t>(count - static_cast<int64_t>(deletedUnread.size()), 0);
  LP_TRY(store.SetMailboxUnreadCount(mailboxID, count));
  LP_TRY(tx->Commit());
  std::map<int64_t, bool> excluded;
  for (int64_t id : pending) excluded[id] = !pendingUnread.contains(id);
  for (const auto& [id, ex] : excluded) {
    if (ex) {
      m.list->pendingUnreadExcluded.insert(id);
    } else {
      m.list->pendingUnreadExcluded.erase(id);
    }
  }
  for (auto& mb : m.sync->mailboxes) {
    if (mb.ID == mailboxID) mb.UnreadCount = count;
  }
  return {};
}

}  // namespace lp::ui
