// The accounts pane's rows, the selection kept across rebuilds, and the
// message list state every other part relies on.
#include <algorithm>

#include "base/utf8.h"
#include "config/config.h"
#include "tui/runtime/frame_memory.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/drafts.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_rows.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

// ---- Rebuild and selection ----

void Model::rebuildSidebar() {
  ++composeDisplayRevision;
  sync->accounts = sortAccountsByConfigOrder(std::move(sync->accounts), cfg.Accounts);
  auto& rows = sidebar->sidebarRows;
  std::optional<SidebarRow> remembered;
  // A copy, since the assignment to rows below destroys the original.
  if (sidebar->sidebarCursor >= 0 && sidebar->sidebarCursor < static_cast<int>(rows.size()))
    remembered = rows[static_cast<size_t>(sidebar->sidebarCursor)];
  // The last two fields ask for hiding, so the Show settings go in negated.
  FolderView view{&sidebar->mailboxPrefs, sidebar->showHiddenFolders, !cfg.Display.ShowNeedsYou,
                  !cfg.Display.ShowWaiting};
  rows = buildSidebarRows(sync->accounts, sync->mailboxes, sidebar->collapsedAccounts, sidebar->collapsedSections, view);
  refreshDraftCounts();
  if (remembered) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (sameSidebarRow(rows[i], *remembered)) {
        sidebar->sidebarCursor = static_cast<int>(i);
        break;
      }
    }
  }
  // If the remembered row is gone the cursor keeps its old index, pulled back into range. The
  // inner max keeps the upper bound at 0 for an empty list, because std::clamp needs a bound that
  // is not below the lower one.
  sidebar->sidebarCursor = std::clamp(sidebar->sidebarCursor, 0, std::max(static_cast<int>(rows.size()) - 1, 0));
  clampSidebarOffset();
}

// Without a database the counts are reset, which differs from an empty map: unknown as against no
// drafts. Only positive counts are stored, so callers must read a missing mailbox as none.
void Model::refreshDraftCounts() {
  ++composeDisplayRevision;
  if (!db) {
    sidebar->draftCounts.reset();
    return;
  }
  std::map<int64_t, int64_t> counts;
  for (const auto& mb : sync->mailboxes) {
    if (!isDraftsMailbox(mb)) continue;
    if (int64_t n = draftsSidebarCount(*this, mb); n > 0) counts[mb.ID] = n;
  }
  sidebar->draftCounts = std::move(counts);
}

// Scrolls just far enough to show the cursor. At height 24 with pane headers and two-line rows, a
// = 21 - 1 - 2 = 18 and v = 9 rows fit; a cursor on row 12 with offset 0 moves the offset to 4,
// showing rows 4 to 12. Call it after each change to the cursor or the rows.
void Model::clampSidebarOffset() {
  int r = styles.Density == "compact" ? 1 : 2;
  int a = std::max(height - 3, 1) - (cfg.Display.ShowPaneHeaders ? 1 : 0) - r;
  a = std::max(a, 0);
  int v = std::max(a / r, 1);
  int& off = sidebar->sidebarOffset;
  int cur = sidebar->sidebarCursor;
  if (off > cur) off = cur;
  if (cur >= off + v) off = cur - v + 1;
  // After the list shrinks this pulls the offset back, so the pane isn't left partly blank while
  // rows are hidden above.
  off = std::clamp(off, 0, std::max(static_cast<int>(sidebar->sidebarRows.size()) - v, 0));
}

// The pointer leads into sidebarRows and is good only until the next rebuild. Null when the cursor
// is outside the rows, as with an empty list.
const SidebarRow* Model::selectedSidebarRow() const {
  const auto& rows = sidebar->sidebarRows;
  if (sidebar->sidebarCursor < 0 || sidebar->sidebarCursor >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(sidebar->sidebarCursor)];
}

// Describes the row by kind and ID, which survive a rebuild where an index would not. Rows that
// need no owner use 0, account and section rows the account ID, folders the mailbox ID. No row at
// all gives folder 0, which restoreSidebarSelection never matches.
SidebarSelection Model::currentSidebarSelection() const {
  const SidebarRow* row = selectedSidebarRow();
  if (!row) return {SidebarRowKind::kFolder, 0};
  switch (row->kind) {
    case SidebarRowKind::kUnified:
    case SidebarRowKind::kOutbox:
    case SidebarRowKind::kNeedsYou:
    case SidebarRowKind::kWaiting:
    case SidebarRowKind::kSnoozed: return {row->kind, 0};
    case SidebarRowKind::kAccount:
    case SidebarRowKind::kSystemSection:
    case SidebarRowKind::kLabelSection: return {row->kind, row->accountID};
    default: return {SidebarRowKind::kFolder, row->mailboxID};
  }
}

// The first matching row wins; with no match the cursor is left alone. The offset isn't touched,
// so callers clamp it themselves.
void Model::restoreSidebarSelection(SidebarSelection sel) {
  const auto& rows = sidebar->sidebarRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.kind != sel.kind) continue;
    bool match = false;
    switch (sel.kind) {
      case SidebarRowKind::kUnified:
      case SidebarRowKind::kOutbox:
      case SidebarRowKind::kNeedsYou:
      case SidebarRowKind::kWaiting:
      case SidebarRowKind::kSnoozed: match = true; break;
      case SidebarRowKind::kAccount:
      case SidebarRowKind::kSystemSection:
      case SidebarRowKind::kLabelSection: match = r.accountID == sel.id; break;
      case SidebarRowKind::kFolder: match = sel.id != 0 && r.mailboxID == sel.id; break;
      default: break;
    }
    if (match) {
      sidebar->sidebarCursor = static_cast<int>(i);
      return;
    }
  }
}

std::optional<db::Account> Model::defaultAccountRow() const {
  const std::string& id = cfg.DefaultAccountID;
  // An ID that is no longer in the configuration counts as no default.
  if (id.empty() || !cfg.AccountByID(id)) return std::nullopt;
  for (const auto& a : sync->accounts) {
    std::string cid = a.ConfigID;
    // An account row without a config ID is tied to its settings by name.
    if (cid.empty()) {
      int matches = 0;
      for (const auto& c : cfg.Accounts) {
        if (c.Name == a.Name) {
          cid = c.ID;
          ++matches;
        }
      }
      // Accept the name only if it is unique. If two configured accounts are both called "Work",
      // the row could belong to either, so it is passed over.
      if (matches != 1) continue;
    }
    if (cid == id) return a;
  }
  return std::nullopt;
}

// Prefers the account's INBOX, matched without regard to case, and otherwise takes the first row
// that belongs to the account, be it the header or a folder. A folded account therefore still
// yields its header row.
std::optional<int> Model::defaultAccountSidebarRow() const {
  auto acct = defaultAccountRow();
  if (!acct) return std::nullopt;
  std::optional<int> fallback;
  const auto& rows = sidebar->sidebarRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.kind == SidebarRowKind::kFolder) {
      const db::Mailbox* mb = mailboxByID(r.mailboxID);
      if (!mb || mb->AccountID != acct->ID) continue;
      if (EqualFoldASCII(mb->Name, "INBOX")) return static_cast<int>(i);
      if (!fallback) fallback = static_cast<int>(i);
    } else if (r.kind == SidebarRowKind::kAccount && r.accountID == acct->ID) {
      if (!fallback) fallback = static_cast<int>(i);
    }
  }
  return fallback;
}

bool Model::selectedUnifiedInbox() const {
  const SidebarRow* r = selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kUnified;
}

bool Model::selectedOutboxRow() const {
  const SidebarRow* r = selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kOutbox;
}

// A linear search; the pointer stays valid only while sync->mailboxes is left unchanged.
const db::Mailbox* Model::mailboxByID(int64_t id) const {
  for (const auto& mb : sync->mailboxes) {
    if (mb.ID == id) return &mb;
  }
  return nullptr;
}

// A parent that cannot be opened is never the folder in view: nothing
// loads, syncs or marks it.
const db::Mailbox* Model::selectedMailbox() const {
  const SidebarRow* r = selectedSidebarRow();
  if (!r || r->kind != SidebarRowKind::kFolder) return nullptr;
  const db::Mailbox* mb = mailboxByID(r->mailboxID);
  return mb && selectableMailbox(*mb) ? mb : nullptr;
}

bool Model::selectedDraftsMailbox() const {
  const db::Mailbox* mb = selectedMailbox();
  return mb && isDraftsMailbox(*mb);
}

// The Drafts folder is listed unthreaded whatever the setting says.
bool Model::threadingInEffect() const { return cfg.Display.ThreadedConversations && !selectedDraftsMailbox(); }

// ---- Message list ----

void Model::clearMessages() {
  list->messages.clear();
  list->filteredMessages.clear();
  list->messageThreads.clear();
  list->messageRows.clear();
  drafting->drafts.clear();
  list->expandedMessages.reset();
  list->messageCursor = 0;
  list->listOffset = 0;
  clearViewportMessage();
  ++composeDisplayRevision;
  list->selectedMessages.clear();
}

void Model::clearSelection() {
  list->selectedMessages.clear();
  ++composeDisplayRevision;
}

// The text is the whole query so far, not one character. Old results are dropped at once, so
// nothing on screen belongs to an earlier query.
tui::Cmd Model::handleSearchCharacter(const std::string& text) {
  searchInput.SetValue(text);
  searchInput.CursorEnd();
  list->searchQuery = TrimSpace(text);
  list->messageCursor = 0;
  list->listOffset = 0;
  list->messages.clear();
  list->filteredMessages.clear();
  list->messageThreads.clear();
  list->messageRows.clear();
  list->expandedMessages.reset();
  ++composeDisplayRevision;
  list->selectedMessages.clear();
  list->searchRunning = !list->searchQuery.empty();
  // Raised even for a blank query, so that work started for the previous text can be told apart as
  // out of date. It comes before the new search is created.
  list->searchGeneration->fetch_add(1, std::memory_order_release);
  if (list->searchQuery.empty()) return {};
  return modelSearchFirstCmd(*this);
}

tui::Cmd Model::exitSearchMode() {
  searchMode = false;
  list->searchRunning = false;
  list->searchGeneration->fetch_add(1, std::memory_order_release);
  searchEditing = false;
  list->searchQuery.clear();
  searchInput.SetValue("");
  searchInput.SetCursor(0);
  // A selection made among the results would act on messages no longer shown.
  if (!list->selectedMessages.empty()) {
    list->selectedMessages.clear();
    ++composeDisplayRevision;
  }
  // The results go with the list they are replaced by: what they held goes
  // back once things are quiet.
  return tui::Batch(visibleMessagesCmd(), tui::ReleaseFreeMemoryLater(), releaseStoreMapLater(db));
}

// Cached panes and bodies were drawn with the old styles, so they are invalidated or cleared here;
// otherwise the old look would remain until something else changed them.
void Model::setStyles(Styles s) {
  ++composeDisplayRevision;
  if (reader->readerMouse.view) reader->readerMouse.view->valid = false;
  if (readerPanes) readerPanes->valid = false;
  styles = std::move(s);
  if (reader->bodyCache) reader->bodyCache->clear();
  if (reader->viewportCache) reader->viewportCache->clear();
}

AccountManager Model::newAccountManager() const {
  AccountManager am = NewAccountManager(db);
  am.mode = amModeList;
  am.setData(sync->accounts, sync->mailboxes, cfg.ExplicitDefaultAccountID(), cfg.Accounts, cfg.OAuth);
  am.oauthBrowser = cfg.Display.Browser;
  am.services.tokenCaches = tokenCaches;
  return am;
}

// ---- Questions about the list ----

int64_t adjustedUnreadCount(const Model& m, const db::Mailbox& mb) {
  int64_t n = mb.UnreadCount;
  for (const auto& a : m.list->pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      const auto& msg = e.Message;
      if (msg.MailboxID == mb.ID && !msg.Read && !m.list->pendingUnreadExcluded.contains(msg.ID)) --n;
    }
  }
  return std::max<int64_t>(n, 0);
}

int64_t unifiedUnreadCount(const Model& m) {
  int64_t sum = 0;
  for (const auto& mb : m.sync->mailboxes) {
    if (!isInboxMailbox(mb)) continue;
    int64_t n = adjustedUnreadCount(m, mb);
    if (n > 0) sum += n;
  }
  return sum;
}

// The \Drafts flag is compared without regard to case. For servers that don't send it, the common
// names decide, tried on both the server name and the display name.
bool isDraftsMailbox(const db::Mailbox& mb) {
  for (const auto& f : mb.Flags)
    if (ToLowerASCII(f) == "\\drafts") return true;
  return isCommonDraftsName(mb.Name) || isCommonDraftsName(mb.DisplayName);
}

}  // namespace lp::ui
