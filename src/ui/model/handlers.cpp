/*
 * Takes finished list loads into the model and starts the load that fits the selected sidebar row.
 * A load carries the read version it started with; a result older than the list's version is asked
 * for again instead of shown. A current result passes the search and view checks, then its tags
 * and rows are installed, the filter runs, and the cursor is put back by message id before the
 * reader is refreshed. Results for a query or view the user has left are dropped.
 */
#include "ui/model/handlers.h"

#include <algorithm>

#include <fmt/format.h>

#include "auth/token_refresh.h"
#include "base/utf8.h"
#include "config/keychain.h"
#include "conversation/conversation.h"
#include "db/db.h"
#include "ui/compose/send_state.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/results.h"
#include "ui/model/routes.h"
#include "ui/model/services.h"
#include "ui/plugins/plugin_bulk.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

// ---- List filtering ----

namespace {

using Cmds = std::vector<tui::Cmd>;

// The offset is bounded by the last row, not by the last full page; keepCursorVisible does the
// finer adjustment where it is called.
void clampListTo(Model& m, int rows) {
  int last = std::max(rows - 1, 0);
  m.list->messageCursor = std::clamp(m.list->messageCursor, 0, last);
  m.list->listOffset = std::clamp(m.list->listOffset, 0, last);
}

// Moves the offset no further than needed: with cursor 12, offset 5 and 5 visible rows it becomes
// 8.
void keepCursorVisible(Model& m) {
  int v = std::max(m.articleRowsVisible(), 1);
  if (m.list->messageCursor < m.list->listOffset) m.list->listOffset = m.list->messageCursor;
  if (m.list->messageCursor >= m.list->listOffset + v) m.list->listOffset = m.list->messageCursor - v + 1;
}

// The view flags are tested before the mailbox id, since an id of 0 without a flag means the
// unified inbox. With no row selected a flagged load never matches.
bool loadIsForCurrentView(const Model& m, const MessagesLoadedMsg& msg) {
  const SidebarRow* row = m.selectedSidebarRow();
  if (msg.NeedsYou) return row && row->kind == SidebarRowKind::kNeedsYou;
  if (msg.Waiting) return row && row->kind == SidebarRowKind::kWaiting;
  if (msg.Snoozed) return row && row->kind == SidebarRowKind::kSnoozed;
  if (msg.MailboxID == 0) return m.selectedUnifiedInbox();
  const db::Mailbox* mb = m.selectedMailbox();
  return mb && mb->ID == msg.MailboxID;
}

// Handles search results and plain list loads in one place. The checks at the top can replace the
// result with a new command; after them the search branch always returns, so the rest deals with
// view loads only.
tui::Cmd onMessagesLoaded(Model& m, const MessagesLoadedMsg& msg) {
  if (msg.ReadVersion < m.list->readVersion) return reloadReadMessagesCmd(m, msg.ReadReloadIDs);
  MessageList loaded = reconcileConfirmedDeletes(m, msg.Messages);
  // Cleared even if the result is dropped further down, but not when the reload above is issued,
  // as that load is still to come.
  m.sync->initialLoading = false;
  // A tag change since the load started: its flags and tag data are stale.
  if (msg.Search && TrimSpace(m.list->searchQuery) == TrimSpace(msg.Query) &&
      msg.MailTagVersion != m.triage->mailTags.searchVersion)
    return modelSearchCmd(m);
  if (!msg.Err && m.db && m.triage->mailTags.operation != 0) {
    // The rows' flags read again (best effort), through records of their keys.
    std::vector<db::Message> keys(loaded.size());
    // These point into keys, which has its full size from the start and must not grow while they
    // are in use.
    std::vector<db::Message*> records;
    records.reserve(loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
      keys[i].ID = loaded[i].ID;
      keys[i].MailboxID = loaded[i].MailboxID;
      keys[i].UID = loaded[i].UID;
      keys[i].Flags = loaded[i].Flags.list();
      records.push_back(&keys[i]);
    }
    // When the read fails the loaded flags stay as they came. On success keys and loaded are
    // matched by index, so neither may be reordered in between.
    if (m.db->RefreshMailFlags(records)) {
      for (size_t i = 0; i < loaded.size(); ++i) {
        if (!(loaded[i].Flags == keys[i].Flags)) loaded[i].Flags = db::FlagList(std::move(keys[i].Flags));
      }
    }
  }
  if (msg.Search) {
    // The query changed while this search ran. searchRunning is left alone because it now speaks
    // for the newer query.
    if (TrimSpace(m.list->searchQuery) != TrimSpace(msg.Query)) return {};
    m.list->searchRunning = false;
    if (msg.Err) {
      m.clearMessages();
      return m.statusAndClear(msg.Err->text(), true);
    }
    const ListMessage* cur = m.currentMessage();
    // The id is kept rather than the pointer, because replacing the list takes away the row it
    // points to.
    int64_t keepID = cur ? cur->ID : 0;
    // Must come before the next line, which moves the rows out of loaded.
    installLoadedTags(m, msg.Annotations, msg.Overrides, loaded);
    replaceList(m.list->messages, std::move(loaded));
    applyFilter(m);
    int i = m.indexOfFilteredMessage(keepID);
    if (i >= 0) {
      m.list->messageCursor = i;
    }
    clampListTo(m, m.messageListLength());
    if (m.currentMessage()) {
      m.setViewportForCurrentRow();
    } else {
      m.clearViewportMessage();
    }
    // A first batch of results is followed by a command for the remaining ones.
    return msg.SearchFirst ? searchRestCmd(m, msg) : tui::Cmd{};
  }
  // A view load that arrives during a search would overwrite the results, so it is dropped.
  if (m.searchMode) return {};
  if (msg.Err) {
    const db::Mailbox* mb = m.selectedMailbox();
    // The rows are cleared only if the failed mailbox is still the selected one; the error text is
    // shown either way.
    if (mb && mb->ID == msg.MailboxID) m.clearMessages();
    return m.statusAndClear(msg.Err->text(), true);
  }
  if (!loadIsForCurrentView(m, msg)) return {};
  // Read before the rows change, as the branches below work from the old position.
  int oldCursor = m.list->messageCursor, oldOffset = m.list->listOffset;
  const bool preserve = preserveCollapsedReadSelection(m, msg.ReadReloadIDs);
  const ListMessage* cur = m.currentMessage();
  int64_t keepID = cur ? cur->ID : 0;
  installLoadedTags(m, msg.Annotations, msg.Overrides, loaded);
  replaceList(m.list->messages, std::move(loaded));
  // A triage view's list changes under the selection: keep only what it shows.
  if (msg.NeedsYou || msg.Waiting || msg.Snoozed) pruneSelection(m);
  applyFilterPreservingCollapsed(m, preserve);
  int rows = m.messageListLength();
  int last = std::max(rows - 1, 0);
  if (m.sync->pendingSelectMessageID != 0) {
    int i = m.indexOfFilteredMessage(m.sync->pendingSelectMessageID);
    if (i >= 0) m.list->messageCursor = i;
    // The request holds for one load: it is reset even when the message was not found.
    m.sync->pendingSelectMessageID = 0;
    clampListTo(m, rows);
  } else if (int i = indexOfMessageSelection(m, keepID, preserve); keepID != 0 && i >= 0) {
    m.list->messageCursor = i;
    // Keeps the message on the same screen line: cursor 10 with offset 7, now found at 12, gives
    // offset 9. A list that stood at the top stays there, so rows added above come into view.
    m.list->listOffset = oldOffset != 0 ? i + oldOffset - oldCursor : 0;
    m.list->listOffset = std::clamp(m.list->listOffset, 0, last);
  } else {
    // The message is gone or none was selected, so the old position is kept as far as the new
    // length allows.
    m.list->messageCursor = std::clamp(oldCursor, 0, last);
    m.list->listOffset = std::clamp(oldOffset, 0, last);
  }
  keepCursorVisible(m);
  if (m.currentMessage()) m.setViewportForCurrentRow();
  return {};
}

}  // namespace

void addListLoadRoutes(MsgRoutes& r) {
  r.on<MessagesLoadedMsg>(onMessagesLoaded);
  // The release command is returned on failure too; only the address book and the spelling names
  // are then left as they were.
  r.on<AddressBookLoadedMsg>([](Model& m, const AddressBookLoadedMsg& a) -> tui::Cmd {
    // Read from every cached message, as Waiting on Them is.
    tui::Cmd release = releaseStoreMapWhenSyncsAreOver(m);
    if (a.Err) return release;
    m.drafting->addressBook = a.Addresses;
    addSpellNames(a.Addresses);
    return release;
  });
}

// ---- The list view reload ----

tui::Cmd Model::visibleMessagesCmd() const {
  // The read version travels with the load, so onMessagesLoaded can tell whether read states
  // changed meanwhile. Without a matching row the command is empty.
  if (selectedUnifiedInbox()) return loadMailboxMessagesCmd(db, 0, cfg.Display.UnreadFirst, list->readVersion);
  if (selectedNeedsYou(*this)) return loadNeedsYouCmd(db, list->readVersion, list->showUnreadOnly);
  if (const SidebarRow* r = selectedSidebarRow(); r && r->kind == SidebarRowKind::kWaiting) return loadWaitingCmd(*this);
  if (const SidebarRow* r = selectedSidebarRow(); r && r->kind == SidebarRowKind::kSnoozed) return snoozeReloadCmd(*this);
  if (const db::Mailbox* mb = selectedMailbox())
    return loadMailboxMessagesCmd(db, mb->ID, cfg.Display.UnreadFirst, list->readVersion);
  return {};
}

}  // namespace lp::ui
