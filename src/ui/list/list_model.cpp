/*
 * Derives what the list shows in layers: the loaded messages are filtered into filteredMessages,
 * grouped into messageThreads, and flattened into messageRows, which hold only indexes into the
 * threads. applyFilter runs the whole chain and then looks up the cursor's message again by id,
 * because row numbers stop matching after a rebuild. Without threading the last two layers stay
 * empty and rows index filteredMessages directly. The other functions read these layers, mostly
 * through rowMessage, or change the expansion and selection sets, which hold message ids instead
 * of row numbers.
 */
#include "ui/list/list_model.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "db/db.h"
#include "db/message_key.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

namespace {

// Search mode switches this off, so a search begun while one of these rows is selected is ordered
// like an ordinary list.
bool triageView(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return !m.searchMode && r && (r->kind == SidebarRowKind::kNeedsYou || r->kind == SidebarRowKind::kWaiting || r->kind == SidebarRowKind::kSnoozed);
}

// The display order of two messages: triage views keep the order of the
// filtered list; else starred first, unread first, newest first (the higher
// id first on equal dates).
struct MessageOrder {
  const Model& m;
  bool triage;
  // Maps a message id to its index in the filtered list. Filled for triage views, the only case in
  // which it is read.
  const std::unordered_map<int64_t, size_t>* position;

  // The held message still counts as unread although it is marked read, so it does not drop among
  // the read ones; a held id of 0 means none.
  bool countsRead(const ListMessage& x) const { return x.Read && (m.list->heldReadID == 0 || m.list->heldReadID != x.ID); }

  bool operator()(const SharedMessage& a, const SharedMessage& b) const { return (*this)(*a, *b); }
  bool operator()(const ListMessage& a, const ListMessage& b) const {
    if (triage) {
      // An id without a position sorts last, as SIZE_MAX is above any real index. Two such ids
      // compare equal, which keeps the order strict, as the sorts require.
      auto pa = position->find(a.ID), pb = position->find(b.ID);
      size_t ia = pa == position->end() ? SIZE_MAX : pa->second, ib = pb == position->end() ? SIZE_MAX : pb->second;
      return ia < ib;
    }
    if (m.list->starredFirst && a.Starred != b.Starred) return a.Starred;
    if (m.cfg.Display.UnreadFirst) {
      bool ra = countsRead(a), rb = countsRead(b);
      if (ra != rb) return !ra;
    }
    if (a.Date == b.Date) return a.ID > b.ID;
    return a.Date > b.Date;
  }
};

// Borrowed pointers in list order, so the member indexes that GroupKeptThreads returns are valid
// for `items` too.
std::vector<const ListMessage*> rowsOf(const MessageList::items_type& items) {
  std::vector<const ListMessage*> refs;
  refs.reserve(items.size());
  for (const auto& p : items) refs.push_back(p.get());
  return refs;
}

// Without bounds checks: it relies on messageRows matching messageThreads, so the rows must be
// rebuilt after each change of the threads.
const ListMessage* messageOfRow(const Model& m, const MessageRow& r) {
  return &m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)].Messages[static_cast<size_t>(r.MessageIndex)];
}

}  // namespace

// One expanded id is enough, so an open conversation stays open when a new message joins it;
// rebuildMessageRows then adds the newcomer's id.
bool threadExpanded(const Model& m, const ListThread& t) {
  if (!m.list->expandedMessages) return false;
  for (const auto& x : t.Messages) {
    if (m.list->expandedMessages->contains(x.ID)) return true;
  }
  return false;
}

// The key by which applyFilterPreservingCollapsed notices a change of view. In a search the query
// is part of it, so each new query counts as another view.
ConversationView currentConversationView(const Model& m) {
  if (m.searchMode) return {0, 0, m.list->searchQuery};
  if (const SidebarRow* r = m.selectedSidebarRow()) return {static_cast<int>(r->kind), r->mailboxID, ""};
  return {};
}

// Either test is enough. The provider must match exactly, while the host is trimmed and lowercased
// first, so " IMAP.Gmail.com " matches as well.
bool gmailAccount(const config::AccountConfig& acct) {
  if (acct.Provider == "Gmail") return true;
  return ToLowerASCII(TrimSpace(acct.IMAPHost)) == "imap.gmail.com";
}

// Gmail can show one message in several folders, here under different ids, so a copy is recognised
// by its message key and account.
bool gmailCopyPendingDelete(const Model& m, const ListMessage& msg) {
  std::string key;
  bool keyed = false;
  for (const auto& a : m.list->pendingDestructiveActions) {
    if (a.Kind != "delete") continue;
    for (const auto& e : a.Entries) {
      // Skips the message being deleted itself, and any message lying in the delete's target
      // folder, so that a copy there stays visible.
      if (e.Message.ID == msg.ID || e.Target.ID == msg.MailboxID || !gmailAccount(e.Account)) continue;
      // The key is worked out once, at the first entry that could match. One that does not start
      // with "<" ends the whole search, since it would be the same for the remaining entries.
      if (!keyed) {
        key = db::MessageKeyOf(msg.MessageID, msg.ID);
        keyed = true;
        if (!key.starts_with("<")) return false;
      }
      if (db::MessageKey(e.Message) != key) continue;
      // Two accounts may have received the same mail; only copies in the account that the delete
      // came from are hidden.
      const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
      if (mb && mb->AccountID == e.Source.AccountID) return true;
    }
  }
  return false;
}

MessageList keepHeldUnreadPosition(const Model& m, MessageList list) {
  const int64_t held = m.list->heldReadID;
  if (held == 0 || !m.cfg.Display.UnreadFirst) return list;
  auto& items = list.items();
  auto it = std::find_if(items.begin(), items.end(), [&](const SharedMessage& x) { return x->ID == held; });
  // Nothing to move when the held message is not in the list, or is still unread and so has not
  // lost its place.
  if (it == items.end() || !(*it)->Read) return list;
  SharedMessage h = std::move(*it);
  items.erase(it);
  // Finds the first row the held one belongs before: a read one, an older one, or one of equal
  // date with a lower id. With unread rows dated 9, 7, 3, then a read 8 and the held 5, the result
  // is 9, 7, 5, 3, 8. This relies on a list that comes unread first and newest first.
  auto at = std::find_if(items.begin(), items.end(), [&](const SharedMessage& x) {
    return x->Read || h->Date > x->Date || (h->Date == x->Date && x->ID < h->ID);
  });
  items.insert(at, std::move(h));
  return list;
}

// The check is made before filtering, as it looks at the conversation under the cursor in the old
// rows. With no ids given, only reads already pending can keep that conversation closed.
void applyFilter(Model& m) { applyFilterPreservingCollapsed(m, preserveCollapsedReadSelection(m, {})); }

void applyFilterPreservingCollapsed(Model& m, bool preserveCollapsed) {
  ++m.composeDisplayRevision;
  auto& L = *m.list;
  // The id is taken at once, because the row number means nothing after the lists below are
  // rebuilt.
  const ListMessage* cur = rowMessage(m, L.messageCursor);
  int64_t keep = cur ? cur->ID : 0;
  ConversationView view = currentConversationView(m);
  // Expansion belongs to one view and is dropped with it. A keep of 0 matches no row, so in a new
  // view the cursor holds its row number and is only clamped.
  if (!(view == L.expansionView)) {
    L.expandedMessages.reset();
    L.expansionView = view;
    keep = 0;
  }
  // Collected once, so that each message below costs a set lookup. The flag spares the walk
  // through gmailCopyPendingDelete when no Gmail delete is pending.
  std::set<int64_t> hidden;
  bool gmailDeletes = false;
  for (const auto& a : L.pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      hidden.insert(e.Message.ID);
      gmailDeletes = gmailDeletes || (a.Kind == "delete" && gmailAccount(e.Account));
    }
  }
  MessageList out;
  out.reserve(L.messages.size());
  const bool hiding = !L.confirmedDeleteCache.empty() || !hidden.empty();
  for (const auto& p : L.messages.items()) {
    const ListMessage& msg = *p;
    if (hiding && (L.confirmedDeleteCache.contains(msg.ID) || hidden.contains(msg.ID))) continue;
    if (gmailDeletes && gmailCopyPendingDelete(m, msg)) continue;
    out.push_back(p);
  }
  out = keepHeldUnreadPosition(m, std::move(out));
  if (L.showUnreadOnly) {
    // The held message stays in unread-only mode too, or it would vanish as soon as it is marked
    // read.
    erase_if(out, [&](const ListMessage& x) { return x.Read && !(L.heldReadID != 0 && x.ID == L.heldReadID); });
  }
  replaceList(L.filteredMessages, std::move(out));
  // Must come before the threads are built: triage views take their order from the positions in
  // filteredMessages.
  sortFilteredStarred(m);
  rebuildMessageThreads(m);
  // When the filter has dropped the message the index is -1, and the cursor stays on its row
  // number, on whatever message is there now.
  if (int i = indexOfMessageSelection(m, keep, preserveCollapsed); i >= 0) L.messageCursor = i;
  keepMessageCursorVisible(m);
}

// Partitions instead of sorting, so both parts keep their inner order: with B and D starred, A, B,
// C, D becomes B, D, A, C.
void sortFilteredStarred(Model& m) {
  if (!m.list->starredFirst || m.list->filteredMessages.empty()) return;
  auto& items = m.list->filteredMessages.items();
  std::stable_partition(items.begin(), items.end(), [](const SharedMessage& x) { return x->Starred; });
}

void rebuildMessageThreads(Model& m) {
  auto& L = *m.list;
  // The rows now come straight from filteredMessages. Clearing the expansion means that
  // conversations start collapsed when threading returns.
  if (!m.threadingInEffect()) {
    L.messageThreads.clear();
    L.messageRows.clear();
    L.expandedMessages.reset();
    return;
  }
  const auto& visible = L.filteredMessages.items();
  auto groups = conversation::GroupKeptThreads(rowsOf(visible));
  const bool triage = triageView(m);
  std::unordered_map<int64_t, size_t> position;
  if (triage) {
    position.reserve(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) position.emplace(visible[i]->ID, i);
  }
  MessageOrder before{m, triage, &position};
  // Without the triage, starred or unread keys the display order is newest
  // first (the higher id first on equal dates): the members, which come
  // oldest first with equal dates by id, are in it once reversed.
  const bool byDateOnly = !triage && !L.starredFirst && !m.cfg.Display.UnreadFirst;
  std::vector<ListThread> threads(groups.size());
  std::vector<char> starred(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    ListThread& t = threads[g];
    t.Key = std::move(groups[g].Key);
    auto& items = t.Messages.items();
    const auto members = groups[g].Members;
    items.reserve(members.size());
    for (auto it = members.rbegin(); it != members.rend(); ++it) items.push_back(visible[*it]);
    if (L.starredFirst) {
      // One starred message lifts its whole conversation, not just itself.
      for (const auto& x : items) starred[g] = starred[g] || x->Starred;
    }
    // Reversed, the members are mostly in display order already.
    if (items.size() > 1 && !byDateOnly && !std::is_sorted(items.begin(), items.end(), before))
      std::stable_sort(items.begin(), items.end(), before);
    // Counts only messages that passed the filter. In unread-only mode a conversation of five with
    // one unread has a count of 1, so it cannot be toggled.
    t.Count = static_cast<int64_t>(items.size());
    t.UnreadCount = groups[g].UnreadCount;
  }
  // The conversations in the order of their first messages, with the keys
  // of `before` read once per conversation.
  struct ThreadKey {
    bool starredThread, starred, read;
    size_t position;
    db::Time date;
    int64_t id;
  };
  std::vector<ThreadKey> keys(threads.size());
  for (size_t i = 0; i < threads.size(); ++i) {
    const ListMessage& r = threads[i].Representative();
    auto at = triage ? position.find(r.ID) : position.end();
    keys[i] = {starred[i] != 0, r.Starred, before.countsRead(r), at == position.end() ? SIZE_MAX : at->second,
               r.Date, r.ID};
  }
  const bool starredFirst = L.starredFirst, unreadFirst = m.cfg.Display.UnreadFirst;
  auto threadBefore = [&](const ThreadKey& x, const ThreadKey& y) {
    // The flags are set only with starred-first on; otherwise they are all false and this rule
    // decides nothing.
    if (x.starredThread != y.starredThread) return x.starredThread;
    if (triage) return x.position < y.position;
    if (starredFirst && x.starred != y.starred) return x.starred;
    if (unreadFirst && x.read != y.read) return !x.read;
    if (x.date == y.date) return x.id > y.id;
    return x.date > y.date;
  };
  // The groups come newest first, which is often the display order itself.
  if (std::is_sorted(keys.begin(), keys.end(), threadBefore)) {
    replaceList(L.messageThreads, std::move(threads));
  } else {
    // Sorts indexes, so the keys still match their threads during the sort and each thread is
    // moved just once.
    std::vector<size_t> order(threads.size());
    for (size_t i = 0; i < threads.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return threadBefore(keys[a], keys[b]); });
    std::vector<ListThread> sorted;
    sorted.reserve(threads.size());
    for (size_t i : order) sorted.push_back(std::move(threads[i]));
    replaceList(L.messageThreads, std::move(sorted));
  }
  m.rebuildMessageRows();
}

// Flattens the threads: one parent row {t, 0} for each, and a row for each further message when
// expanded. Conversations of 3 and 1 messages, the first expanded, give {0,0}, {0,1}, {0,2},
// {1,0}.
void Model::rebuildMessageRows() {
  ++composeDisplayRevision;
  list->messageRows.clear();
  list->messageRows.reserve(list->messageThreads.size());
  for (size_t t = 0; t < list->messageThreads.size(); ++t) {
    const auto& th = list->messageThreads[t];
    list->messageRows.push_back({static_cast<int>(t), 0});
    if (!threadExpanded(*this, th)) continue;
    // threadExpanded is true only when the set exists, so it can be dereferenced. With all ids in
    // it the conversation stays open even if the message that opened it goes.
    for (const auto& msg : th.Messages) list->expandedMessages->insert(msg.ID);
    for (size_t i = 1; i < th.Messages.size(); ++i) list->messageRows.push_back({static_cast<int>(t), static_cast<int>(i)});
  }
}

// More than a lookup: it may expand a conversation and rebuild messageRows, so row numbers taken
// before the call can be out of date. Gives -1 for id 0 or a message not in the list.
int Model::indexOfFilteredMessage(int64_t id) {
  if (id == 0) return -1;
  if (!threadingInEffect()) {
    for (size_t i = 0; i < list->filteredMessages.size(); ++i) {
      if (list->filteredMessages[i].ID == id) return static_cast<int>(i);
    }
    return -1;
  }
  for (size_t i = 0; i < list->messageRows.size(); ++i) {
    if (messageOfRow(*this, list->messageRows[i])->ID == id) return static_cast<int>(i);
  }
  // Hidden inside a collapsed conversation: expand it.
  for (const auto& th : list->messageThreads) {
    for (const auto& msg : th.Messages) {
      if (msg.ID != id) continue;
      if (!list->expandedMessages) list->expandedMessages.emplace();
      // This one id makes the thread count as expanded; the rebuild adds the others and creates
      // the row searched for next.
      list->expandedMessages->insert(id);
      rebuildMessageRows();
      for (size_t i = 0; i < list->messageRows.size(); ++i) {
        if (messageOfRow(*this, list->messageRows[i])->ID == id) return static_cast<int>(i);
      }
      return -1;
    }
  }
  return -1;
}

const ListMessage* Model::currentMessage() const { return rowMessage(*this, list->messageCursor); }

// Null for a negative row or one past the end, so callers may pass the cursor of an empty list.
const ListMessage* rowMessage(const Model& m, int row) {
  if (row < 0) return nullptr;
  if (m.threadingInEffect()) {
    if (row >= static_cast<int>(m.list->messageRows.size())) return nullptr;
    return messageOfRow(m, m.list->messageRows[static_cast<size_t>(row)]);
  }
  if (row >= static_cast<int>(m.list->filteredMessages.size())) return nullptr;
  return &m.list->filteredMessages[static_cast<size_t>(row)];
}

// A write shows at the next drawing, but the order and the threads' unread counts follow only when
// the filter runs again.
ListMessage* rowRecord(Model& m, int row) {
  // The views hand out const rows, but every row is owned (non-const) by the
  // loaded list.
  return const_cast<ListMessage*>(rowMessage(m, row));
}

bool fillMessageBodies(const Model& m, db::Message& msg) {
  // One filled field is taken to mean that the bodies were loaded. A message that has none in the
  // store is read again at each call.
  if (!msg.BodyText.empty() || !msg.BodyHTML.empty() || !msg.Headers.empty()) return true;
  if (!m.db || msg.ID == 0) return false;
  auto whole = m.db->GetMessage(msg.ID);
  if (!whole) return false;
  msg.BodyText = std::move(whole->BodyText);
  msg.BodyHTML = std::move(whole->BodyHTML);
  msg.Headers = std::move(whole->Headers);
  // A row may have its summary without the bodies; one already there is kept.
  if (msg.Summary.empty()) msg.Summary = std::move(whole->Summary);
  return true;
}

bool fillMessageBodies(const Model& m, ListMessage& row) {
  const db::Message* held = row.Whole.get();
  if (held && (!held->BodyText.empty() || !held->BodyHTML.empty() || !held->Headers.empty())) return true;
  // Fills a separate record and attaches it only on success, so a failed read leaves the row as it
  // was.
  auto filled = std::make_shared<db::Message>(db::MessageOf(row));
  if (!fillMessageBodies(m, *filled)) return false;
  db::KeepWhole(row, std::move(filled));
  return true;
}

int visibleRowCount(const Model& m) {
  return static_cast<int>(m.threadingInEffect() ? m.list->messageRows.size() : m.list->filteredMessages.size());
}

// Null on a child row as well, not only outside the list. The pointer is into messageThreads and
// must not be used after the threads are rebuilt.
const ListThread* currentParentThread(const Model& m) {
  if (!m.threadingInEffect()) return nullptr;
  const int row = m.list->messageCursor;
  if (row < 0 || row >= static_cast<int>(m.list->messageRows.size())) return nullptr;
  const auto& r = m.list->messageRows[static_cast<size_t>(row)];
  if (r.MessageIndex != 0) return nullptr;
  return &m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)];
}

bool currentConversationCollapsed(const Model& m) {
  const ListThread* t = currentParentThread(m);
  return t && t->Count >= 2 && !threadExpanded(m, *t);
}

bool toggleCurrentConversation(Model& m) {
  const ListThread* t = currentParentThread(m);
  if (!t || t->Count < 2) return false;
  const bool expanded = threadExpanded(m, *t);
  auto& L = *m.list;
  if (!L.expandedMessages) L.expandedMessages.emplace();
  // Noted because the cursor has to be found again after the rebuild. This message heads its
  // conversation and always has a row, so the lookup at the end does not reopen what was just
  // collapsed.
  const int64_t rep = t->Representative().ID;
  std::vector<int64_t> ids;
  for (const auto& x : t->Messages) ids.push_back(x.ID);
  if (expanded && L.showUnreadOnly) {
    // Read messages hidden by the mode are collapsed too.
    const auto& all = L.messages.items();
    // Groups all loaded messages afresh, as `t` holds only the visible ones. An id left in the set
    // would open the conversation again once unread-only is turned off.
    for (const auto& g : conversation::GroupKeptThreads(rowsOf(all))) {
      if (std::any_of(g.Members.begin(), g.Members.end(), [&](size_t i) { return all[i]->ID == rep; })) {
        ids.clear();
        for (size_t i : g.Members) ids.push_back(all[i]->ID);
        break;
      }
    }
  }
  for (int64_t id : ids) {
    if (expanded) {
      L.expandedMessages->erase(id);
    } else {
      L.expandedMessages->insert(id);
    }
  }
  m.rebuildMessageRows();
  if (int i = m.indexOfFilteredMessage(rep); i >= 0) L.messageCursor = i;
  keepMessageCursorVisible(m);
  return true;
}

// Tells whether the cursor should stay on a collapsed conversation instead of opening it: one of
// its messages has a read change pending or is among `ids`.
bool preserveCollapsedReadSelection(const Model& m, const std::vector<int64_t>& ids) {
  if (!currentConversationCollapsed(m)) return false;
  const ListThread* t = currentParentThread(m);
  if (m.list->pendingReads.contains(t->Representative().ID)) return true;
  for (const auto& x : t->Messages) {
    if (m.list->pendingReads.contains(x.ID)) return true;
    if (std::find(ids.begin(), ids.end(), x.ID) != ids.end()) return true;
  }
  return false;
}

// The two lookups differ in effect: conversationRowOf leaves the list alone, while
// indexOfFilteredMessage opens a collapsed conversation to reach the message.
int indexOfMessageSelection(Model& m, int64_t id, bool preserveCollapsed) {
  if (preserveCollapsed && m.threadingInEffect()) return id == 0 ? -1 : conversationRowOf(m, id);
  return m.indexOfFilteredMessage(id);
}

// Looks at parent rows only, so a message shown on a child row of its own still gives the parent's
// row.
int conversationRowOf(const Model& m, int64_t id) {
  for (size_t i = 0; i < m.list->messageRows.size(); ++i) {
    const auto& r = m.list->messageRows[i];
    if (r.MessageIndex != 0) continue;
    const auto& t = m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)];
    if (std::any_of(t.Messages.begin(), t.Messages.end(), [&](const ListMessage& x) { return x.ID == id; }))
      return static_cast<int>(i);
  }
  return -1;
}

// Clamps both values, then scrolls no further than needed. With 10 visible rows, offset 5 and
// cursor 20, the offset becomes 11 and rows 11 to 20 show. In an empty list both end at 0.
void keepMessageCursorVisible(Model& m) {
  const int n = m.messageListLength();
  const int last = std::max(n - 1, 0);
  auto& L = *m.list;
  L.messageCursor = std::clamp(L.messageCursor, 0, last);
  L.listOffset = std::clamp(L.listOffset, 0, last);
  const int visible = std::max(1, m.articleRowsVisible());
  if (L.listOffset > L.messageCursor) {
    L.listOffset = L.messageCursor;
  } else if (L.messageCursor >= L.listOffset + visible) {
    L.listOffset = L.messageCursor - visible + 1;
  }
}

// Selected ids that the filter hides are left out, so the result can be empty although a selection
// exists; it does not then fall back to the cursor. On a collapsed conversation the cursor gives
// just the first message.
std::vector<db::Message> selectedActionMessages(const Model& m) {
  std::vector<db::Message> out;
  if (!m.list->selectedMessages.empty()) {
    for (const auto& msg : m.list->filteredMessages) {
      if (m.list->selectedMessages.contains(msg.ID)) out.push_back(db::MessageOf(msg));
    }
    return out;
  }
  if (const ListMessage* msg = rowMessage(m, m.list->messageCursor)) out.push_back(db::MessageOf(*msg));
  return out;
}

void toggleCurrentRowSelection(Model& m) {
  const ListMessage* msg = rowMessage(m, m.list->messageCursor);
  if (!msg) return;
  auto& sel = m.list->selectedMessages;
  // erase returns how many ids it removed, so 0 means the message was not selected and is added.
  if (!sel.erase(msg->ID)) sel.insert(msg->ID);
  ++m.composeDisplayRevision;
}

std::string messageRowTitle(const Model& m, const ListMessage& msg) {
  std::string title = messageListDisplayText(unescapeDisplayText(msg.Subject));
  if (!m.searchMode) return title;
  std::string acct = TrimSpace(msg.AccountName), mbox = TrimSpace(msg.MailboxName);
  if (!acct.empty() && !mbox.empty()) return title + " [" + acct + " / " + mbox + "]";
  // One of the two names is empty here, so joining them gives the other alone.
  if (!acct.empty() || !mbox.empty()) return title + " [" + acct + mbox + "]";
  return title;
}

bool messageBusy(const Model& m, int64_t id, int64_t mailboxID) {
  const auto& L = *m.list;
  if (L.pendingReads.contains(id) || L.confirmedDeleteCache.contains(id)) return true;
  // An entry holding 0 counts as no reservation, just like a missing one.
  if (auto it = L.pendingBulkReads.find(mailboxID); it != L.pendingBulkReads.end() && it->second != 0) return true;
  for (const auto& a : L.pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      if (e.Message.ID == id) return true;
    }
  }
  return false;
}

}  // namespace lp::ui
