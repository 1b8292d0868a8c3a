#include "ui/list/page_merge.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

// The order the store lists a folder in: unread first when asked, then
// newest first, the higher id first on equal dates.
struct StoredOrder {
  bool unreadFirst;
  bool operator()(const SharedMessage& a, const SharedMessage& b) const {
    if (unreadFirst && a->Read != b->Read) return !a->Read;
    if (a->Date != b->Date) return a->Date > b->Date;
    return a->ID > b->ID;
  }
};

// Whether the loaded rows still group as the store now groups them: every
// row of a conversation the page joins is known to it with that
// conversation, and no row's conversation changed under it.
bool conversationsUnchanged(const MessageList& loaded, const OlderPageRows& page) {
  for (const auto& p : loaded.items()) {
    if (p->ConversationID == 0) return false;
    auto at = page.ConversationOf.find(p->ID);
    if (at != page.ConversationOf.end()) {
      if (at->second != p->ConversationID) return false;
    } else if (page.Members.contains(p->ConversationID)) {
      return false;
    }
  }
  return true;
}

void keepOffsetBeside(Model& m, int oldCursor, int oldOffset) {
  auto& L = *m.list;
  const int last = std::max(m.messageListLength() - 1, 0);
  L.listOffset = std::clamp(oldOffset != 0 ? L.messageCursor + oldOffset - oldCursor : 0, 0, last);
  const int v = std::max(m.articleRowsVisible(), 1);
  if (L.messageCursor < L.listOffset) L.listOffset = L.messageCursor;
  if (L.messageCursor >= L.listOffset + v) L.listOffset = L.messageCursor - v + 1;
}

}  // namespace

bool joinOlderPage(Model& m, int64_t mailboxID, bool unifiedView, const OlderPageRows& page) {
  auto& L = *m.list;
  if (m.searchMode || m.sync->pendingSelectMessageID != 0 || m.triage->mailTags.operation != 0) return false;
  const db::Mailbox* sel = m.selectedMailbox();
  if (unifiedView ? !m.selectedUnifiedInbox() : (!sel || sel->ID != mailboxID)) return false;
  if (page.Rows.empty()) return true;
  const StoredOrder order{m.cfg.Display.UnreadFirst};
  const auto& have = L.messages.items();
  if (!std::is_sorted(have.begin(), have.end(), order)) return false;
  std::unordered_set<int64_t> loadedIDs;
  loadedIDs.reserve(have.size());
  for (const auto& p : have) loadedIDs.insert(p->ID);
  for (const auto& p : page.Rows.items()) {
    if (p->ConversationID == 0 || loadedIDs.contains(p->ID)) return false;
  }
  if (!conversationsUnchanged(L.messages, page)) return false;

  auto added = page.Rows.items();
  std::stable_sort(added.begin(), added.end(), order);
  MessageList::items_type merged;
  merged.reserve(have.size() + added.size());
  std::merge(have.begin(), have.end(), added.begin(), added.end(), std::back_inserter(merged), order);
  // A conversation's member count is shown only once it has more than one
  // row in the list.
  std::unordered_map<int64_t, int64_t> rowsOf;
  for (const auto& p : merged)
    if (page.Members.contains(p->ConversationID)) ++rowsOf[p->ConversationID];
  for (auto& p : merged) {
    auto n = rowsOf.find(p->ConversationID);
    if (n == rowsOf.end()) continue;
    const int64_t members = page.Members.at(p->ConversationID);
    p->ConversationMembers = n->second > 1 && members > 1 ? members : 0;
  }
  for (const auto& [id, a] : page.Annotations) m.plugins->annotations[id] = a;
  for (const auto& [id, o] : page.Overrides) m.plugins->overrides[id] = o;
  reloadMailTags(m);

  const int oldCursor = L.messageCursor, oldOffset = L.listOffset;
  const bool preserve = preserveCollapsedReadSelection(m, {});
  const ListMessage* cur = m.currentMessage();
  const int64_t keepID = cur ? cur->ID : 0;
  replaceList(L.messages, MessageList(std::move(merged)));
  applyFilterPreservingCollapsed(m, preserve);
  if (int i = indexOfMessageSelection(m, keepID, preserve); keepID != 0 && i >= 0) L.messageCursor = i;
  keepOffsetBeside(m, oldCursor, oldOffset);
  if (m.currentMessage()) m.setViewportForCurrentRow();
  return true;
}

}  // namespace lp::ui
