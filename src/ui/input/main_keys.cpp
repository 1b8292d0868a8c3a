// The main screen's keys: one fixed order of tests, the first match wins.
// A matched binding consumes the key even when its branch then does
// nothing; the rows marked "falls through" let the key go on when their
// condition fails.
#include <algorithm>
#include <optional>
#include <set>

#include "base/ignore.h"
#include "base/utf8.h"
#include "db/snoozes.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/send_state.h"
#include "ui/contacts/contact_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/handlers.h"
#include "ui/model/model.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/settings_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

bool inSidebar(const Model& m) { return m.focused == paneAccounts; }
bool inList(const Model& m) { return m.focused == paneMessages; }
bool inReader(const Model& m) { return m.focused == paneReader; }
bool listOrReader(const Model& m) { return inList(m) || inReader(m); }
// An id of 0 means the reader holds no message, so actions on the shown message need both the
// focus and a nonzero id.
bool readerWithMessage(const Model& m) { return inReader(m) && m.reader->contentMessageID != 0; }
// The kind of the row under the accounts pane's cursor; none without rows.
std::optional<SidebarRowKind> cursorRowKind(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (!r) return std::nullopt;
  return r->kind;
}
// The mailbox must also be found by its id, so a folder row whose mailbox is not known does not
// count as a folder here.
bool folderRow(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kFolder && m.mailboxByID(r->mailboxID);
}
bool draftsList(const Model& m) { return m.selectedDraftsMailbox(); }

// The list cursor kept inside n rows.
void clampListCursor(Model& m, int n) {
  int& c = m.list->messageCursor;
  // With n of 0 or 1 the cursor becomes 0; otherwise it ends in 0..n-1, so a cursor of 7 with n =
  // 5 becomes 4.
  c = c < 0 ? 0 : (n <= 1 ? 0 : std::min(c, n - 1));
}

// The reader shows the cursor row's message, or nothing on an empty list.
void followCursor(Model& m) {
  if (visibleRowCount(m) < 1) {
    m.clearViewportMessage();
  } else {
    m.setViewportForCurrentRow();
  }
}

// The message shown in the reader when it is in the list.
const ListMessage* readerMessage(const Model& m) {
  // Looks the message up by id rather than by cursor, since the reader can show a message that the
  // current filter leaves out; the result is then null. The pointer leads into the list, so do not
  // hold it across a refilter.
  for (const auto& msg : m.list->filteredMessages) {
    if (msg.ID == m.reader->contentMessageID) return &msg;
  }
  return nullptr;
}

// Callers that act on the selection fetch it with selectedActionMessages first, because after this
// call there is nothing left to read.
void clearSelectionAndRevise(Model& m) {
  m.list->selectedMessages.clear();
  ++m.composeDisplayRevision;
}

// Refilters keeping the cursor on the message it was on.
void refilterKeepingCursor(Model& m) {
  const ListMessage* cur = rowMessage(m, m.list->messageCursor);
  // The id is copied before applyFilter runs, because neither the row pointer nor the row index
  // can be relied on once the list is rebuilt. An id of 0 stands for "no row".
  const int64_t id = cur ? cur->ID : 0;
  applyFilter(m);
  const int idx = id ? m.indexOfFilteredMessage(id) : -1;
  if (idx >= 0) {
    m.list->messageCursor = idx;
  } else {
    // The message is no longer in the list, or there was none: the cursor keeps its number, cut to
    // the new row count.
    clampListCursor(m, visibleRowCount(m));
  }
}

// Returns a command and, through stopped, whether the caller must return it at once; an empty
// command alone could not tell the two cases apart. In the sidebar the guard lets the key pass
// even when the drafts folder is selected.
tui::Cmd draftsGuard(Model& m, bool& stopped) {
  stopped = listOrReader(m) && draftsList(m);
  return stopped ? m.statusAndClear("this action is unavailable for drafts", false) : tui::Cmd{};
}

// Reports through handled whether the key ends here. While the query is being typed, every key is
// consumed, even one that does nothing. Once Confirm has ended the typing only Cancel is taken,
// and other keys go on to the main bindings with the search still active.
tui::Cmd searchRowKey(Model& m, const tui::KeyMsg& k, bool& handled) {
  handled = true;
  if (m.searchEditing) {
    if (keyMatches(k, m.keys.Cancel)) return m.exitSearchMode();
    if (keyMatches(k, m.keys.Confirm)) {
      // Only the typing ends. searchMode stays set, so a later Cancel still reaches
      // exitSearchMode.
      m.searchEditing = false;
      m.searchInput.Blur();
      return {};
    }
    const std::string value = m.searchInput.Value();
    if (keyMatches(k, m.keys.Backspace)) return m.handleSearchCharacter(deleteLastRune(value));
    // A key without runes adds nothing to the query but is still consumed, so it cannot trigger a
    // main screen action in the middle of typing.
    if (!k.String().empty() && !k.Runes.empty()) return m.handleSearchCharacter(value + k.Text());
    return {};
  }
  if (keyMatches(k, m.keys.Cancel)) return m.exitSearchMode();
  handled = false;
  return {};
}

tui::Cmd openOutboxNow(Model& m) { return openOutbox(m); }

// The value of which picks the view: 0 is unread only, 1 is starred first, anything else is
// threaded conversations. In each branch the flag changes first, then the list is refiltered, and
// only then does the reader follow, because the refilter decides which row the cursor ends on.
tui::Cmd toggleView(Model& m, int which) {
  if (inSidebar(m)) return {};
  if (which == 2 && draftsList(m)) return {};
  if (which == 0) {
    // This flag lives in the list state alone; the other two views are also written to the config.
    m.list->showUnreadOnly = !m.list->showUnreadOnly;
    refilterKeepingCursor(m);
    m.setStatus(m.list->showUnreadOnly ? "showing unread only" : "showing all messages", false);
    followCursor(m);
  } else if (which == 1) {
    m.list->starredFirst = !m.list->starredFirst;
    m.cfg.Display.StarredFirst = m.list->starredFirst;
    refilterKeepingCursor(m);
    m.setStatus(m.list->starredFirst ? "starred first" : "normal order", false);
    LP_IGNORE(m.saveConfig(), "a failure shows its own status");
    followCursor(m);
  } else {
    m.cfg.Display.ThreadedConversations = !m.cfg.Display.ThreadedConversations;
    refilterKeepingCursor(m);
    followCursor(m);
    LP_IGNORE(m.saveConfig(), "a failure shows its own status");
    m.setStatus(m.cfg.Display.ThreadedConversations ? "threaded conversations on" : "threaded conversations off",
                false);
  }
  return m.clearStatusCmd();
}

// Tries the sources of undo in a fixed order and stops at the first that has something to take
// back: a pending send, a needs-you dismissal, a stopped wait (only with the sidebar cursor on the
// waiting row), then the latest destructive action. The order is not by time: a pending send is
// undone before a deletion made after it.
tui::Cmd undoKey(Model& m) {
  if (undoLatestPendingSend(m)) return m.clearStatusCmd();
  if (auto c = undoNeedsYouDismissal(m)) return *c;
  if (cursorRowKind(m) == SidebarRowKind::kWaiting && !m.triage->waiting.lastStopped.empty()) {
    auto keys = std::move(m.triage->waiting.lastStopped);
    // A moved-from container has no promised content, so it is emptied explicitly; the next undo
    // then finds nothing here and moves on to the destructive actions.
    m.triage->waiting.lastStopped.clear();
    return setWaitingStoppedCmd(m, std::move(keys), false);
  }
  return undoLatestDestructive(m);
}

// In the sidebar the first step that applies wins: open the outbox, fold an account or section,
// fold a folder, and at last sync the selected mailbox. In the list, a conversation is toggled
// before the focus would move to the reader. Whatever neither pane takes, and Enter in the reader
// itself, tries to open a link in the content.
tui::Cmd enterKey(Model& m) {
  if (inSidebar(m)) {
    const auto kind = cursorRowKind(m);
    if (kind == SidebarRowKind::kOutbox) return openOutboxNow(m);
    if (toggleSelectedAccount(m) || toggleSelectedSection(m)) return {};
    // No wanted state is passed, unlike in rightKey, which passes false to expand. When the call
    // reports that it changed nothing, the key goes on to sync the mailbox.
    if (setSelectedFolderCollapsed(m, std::nullopt)) return {};
    if (const db::Mailbox* mb = m.selectedMailbox()) {
      cancelFolderSettle(m);
      return syncMailboxCmdWithMode(m, mb->ID, true, false);
    }
  } else if (inList(m)) {
    if (toggleCurrentConversation(m)) return {};
    // Drafts are kept apart from the message rows, so a list of drafts is enough to enter the
    // reader even when visibleRowCount is 0.
    if (visibleRowCount(m) >= 1 || (draftsList(m) && !m.drafting->drafts.empty())) return focusPane(m, paneReader);
  }
  bool opened = false;
  tui::Cmd c = openContentLinkCmd(m, opened);
  return opened ? c : tui::Cmd{};
}

// Steps back one level per press. In the reader the first press ends an active selection and the
// next returns to the list; in the list it drops the selected messages. It does not move on to the
// sidebar.
tui::Cmd backKey(Model& m) {
  if (inReader(m)) {
    if (m.reader->contentSelectionActive) {
      m.reader->contentSelectionActive = false;
      m.reader->contentSelectionAll = false;
      m.reader->contentSelectionAnchor = 0;
    } else {
      m.focused = paneMessages;
      m.setViewportForCurrentRow();
    }
  } else if (inList(m) && !m.list->selectedMessages.empty()) {
    clearSelectionAndRevise(m);
  }
  return {};
}

tui::Cmd leftKey(Model& m) {
  if (inSidebar(m)) {
    // The call below either collapses the folder in place or jumps to its parent. Comparing the
    // cursor tells them apart, and only a jump lands on another folder that has to be loaded.
    const int before = m.sidebar->sidebarCursor;
    if (collapseOrJumpToParentFolder(m)) {
      return m.sidebar->sidebarCursor != before ? loadSelectedFolderCmd(m) : tui::Cmd{};
    }
    return {};
  }
  return focusPane(m, m.focused - 1);
}

tui::Cmd rightKey(Model& m) {
  // On a collapsed folder with subfolders, "right" expands it and stays;
  // on an expanded one it moves on to the list like any other row.
  if (inSidebar(m) && folderRow(m)) {
    const auto& rows = m.sidebar->sidebarRows;
    const int at = m.sidebar->sidebarCursor;
    // The bounds are tested first in the && chain, so a cursor outside the rows reads nothing and
    // counts as not collapsed.
    const bool collapsed = at >= 0 && at < static_cast<int>(rows.size()) && rows[static_cast<size_t>(at)].collapsed;
    if (collapsed && setSelectedFolderCollapsed(m, false)) return {};
  }
  // Right stops at the reader, whereas NextPane wraps round to the accounts pane.
  if (inReader(m)) return {};
  return focusPane(m, m.focused + 1);
}

// ---- Message actions ----

tui::Cmd visualKeys(Model& m, bool whole) {
  // With whole set, each press selects the entire content. Without it the key is a toggle: no
  // selection, or a whole one, becomes a line selection starting at the focus line, and a line
  // selection already running is dropped.
  if (!readerWithMessage(m) || m.reader->contentLineCount <= 0) return {};
  auto& r = *m.reader;
  if (whole) {
    r.contentSelectionActive = true;
    r.contentSelectionAll = true;
    r.contentSelectionAnchor = 0;
  } else if (!r.contentSelectionActive || r.contentSelectionAll) {
    r.contentSelectionActive = true;
    r.contentSelectionAll = false;
    // std::clamp needs its lower bound not to exceed the upper one, which the contentLineCount
    // test at the top ensures. With 10 lines, a focus line of 14 gives an anchor of 9.
    r.contentSelectionAnchor = std::clamp(r.contentFocusLine, 0, r.contentLineCount - 1);
  } else {
    r.contentSelectionActive = false;
    r.contentSelectionAll = false;
    r.contentSelectionAnchor = 0;
  }
  return {};
}

tui::Cmd copyKey(Model& m, bool ctrlC) {
  if (!readerWithMessage(m)) return {};
  // A mouse drag wins over the keyboard selection. The text is built before the selection fields
  // are reset, since they describe what to copy.
  std::string text = m.reader->readerMouse.moved ? readerMouseText(m) : contentSelectionText(m, ctrlC);
  // Nothing was copied, so the selection is left as it was.
  if (text.empty()) return m.statusAndClear("nothing to copy", false);
  m.reader->contentSelectionActive = false;
  m.reader->contentSelectionAll = false;
  m.reader->contentSelectionAnchor = 0;
  return copyToClipboardCmd(std::move(text));
}

// Works in one of three ways: on the picked messages, on a whole collapsed conversation, or on
// what the cursor row stands for. The first passes no target state to acceptReadChanges; the other
// two work one out here and apply it to the whole set.
tui::Cmd markReadKey(Model& m) {
  bool stop = false;
  if (auto c = draftsGuard(m, stop); stop) return c;
  if (!inList(m) || visibleRowCount(m) <= 0) return {};
  auto set = selectedActionMessages(m);
  if (set.empty()) return {};
  if (!m.list->selectedMessages.empty()) {
    tui::Cmd c = acceptReadChanges(m, std::move(set), std::nullopt, false);
    clearSelectionAndRevise(m);
    return c;
  }
  if (currentConversationCollapsed(m)) {
    // Neither index is tested here; both lean on currentConversationCollapsed being true only when
    // the cursor is on a row that belongs to a thread.
    const auto& r = m.list->messageRows[static_cast<size_t>(m.list->messageCursor)];
    const auto& t = m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)];
    const bool pending = m.list->pendingReads.contains(t.Representative().ID) ||
                         std::any_of(t.Messages.begin(), t.Messages.end(),
                                     [&](const ListMessage& x) { return m.list->pendingReads.contains(x.ID); });
    // While any message of the thread is in pendingReads the key does nothing, so that the target
    // is not worked out from an unread count about to change.
    if (pending) return {};
    // One unread message is enough to mark the whole conversation read; only a fully read one
    // turns unread. With 5 messages of which 2 are unread, the target is read for all 5.
    const bool target = t.UnreadCount > 0;
    return acceptReadChanges(m, t.Messages.copies(), target, target);
  }
  // Taken before the call, because set is moved in the argument list and the order in which
  // arguments are evaluated is not fixed.
  const bool target = !set.front().Read;
  return acceptReadChanges(m, std::move(set), target, target);
}

tui::Cmd starKey(Model& m) {
  bool stop = false;
  if (auto c = draftsGuard(m, stop); stop) return c;
  if (!inList(m) || visibleRowCount(m) <= 0) return {};
  auto set = selectedActionMessages(m);
  if (set.empty()) return {};
  std::vector<tui::Cmd> cmds;
  if (!m.list->selectedMessages.empty()) {
    // Picked messages flip one by one, so a mixed selection stays mixed: starred and plain become
    // plain and starred.
    for (const auto& msg : set) cmds.push_back(setMessageStarredCmd(m, !msg.Starred, msg));
    clearSelectionAndRevise(m);
  } else {
    // Without a selection the set ends in one state: starred if any message lacks a star,
    // otherwise unstarred. Two starred messages and one plain one all end up starred.
    const bool anyUnstarred = std::any_of(set.begin(), set.end(), [](const db::Message& x) { return !x.Starred; });
    for (const auto& msg : set) cmds.push_back(setMessageStarredCmd(m, anyUnstarred, msg));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd spaceKey(Model& m) {
  bool stop = false;
  if (auto c = draftsGuard(m, stop); stop) return c;
  if (inSidebar(m)) {
    if (cursorRowKind(m) == SidebarRowKind::kOutbox) return openOutboxNow(m);
    if (toggleSelectedAccount(m) || toggleSelectedSection(m)) return {};
    // The result is not needed: in the sidebar the key ends here whether or not the folder could
    // be folded.
    setSelectedFolderCollapsed(m, std::nullopt);
    return {};
  }
  if (!inList(m)) return {};
  const int n = visibleRowCount(m);
  if (n <= 0) return {};
  // The row is toggled before the cursor moves on, so repeated presses pick consecutive rows. On
  // the last row the cursor stays, and another press toggles that same row again.
  toggleCurrentRowSelection(m);
  if (m.list->messageCursor < n - 1) {
    ++m.list->messageCursor;
    const int r = std::max(m.articleRowsVisible(), 1);
    // Scrolls just far enough to make the cursor the last visible row: with 10 rows visible and an
    // offset of 0, moving to index 10 gives an offset of 1. The max above keeps at least one row
    // in the sum when the pane has no height.
    if (m.list->messageCursor >= m.list->listOffset + r) m.list->listOffset = m.list->messageCursor - r + 1;
  }
  if (const ListMessage* msg = rowMessage(m, m.list->messageCursor)) {
    m.setViewportForCurrentRow();
    return focusedMessageChangedCmd(m, db::MessageOf(*msg));
  }
  return {};
}

// Drafts are handled first and apart from messages, since they live in their own container. They
// can be deleted only from the list; with the reader focused the key does nothing.
tui::Cmd deleteKey(Model& m) {
  if (listOrReader(m) && draftsList(m)) {
    auto& drafts = m.drafting->drafts;
    if (!inList(m) || drafts.empty()) return {};
    // Clamped before it indexes drafts, and again after the erase. Deleting the last of 3 drafts
    // with the cursor on 2 leaves the cursor on 1.
    clampListCursor(m, static_cast<int>(drafts.size()));
    // The id is copied out because the erase destroys the element it comes from.
    const int64_t id = drafts[static_cast<size_t>(m.list->messageCursor)].ID;
    drafts.erase(drafts.begin() + m.list->messageCursor);
    clampListCursor(m, static_cast<int>(drafts.size()));
    return deleteDraftCmd(m, id);
  }
  if (!listOrReader(m) || visibleRowCount(m) <= 0) return {};
  auto set = selectedActionMessages(m);
  if (set.empty()) return {};
  // Only several picked messages ask first. They wait in pendingBulkDelete for deleteConfirmKey,
  // and the selection stays until the answer is yes. A single message, or a set that was not
  // picked, goes straight to scheduleDelete.
  if (set.size() > 1 && !m.list->selectedMessages.empty()) {
    m.pendingBulkDelete = set;
    m.overlay = Overlay::kDeleteMessagesConfirm;
    return {};
  }
  m.pendingBulkDelete.clear();
  clearSelectionAndRevise(m);
  return scheduleDelete(m, std::move(set));
}

// With a message in the reader the answer goes to that message, which need not be the one under
// the list cursor. If the filter has dropped it from the list, nothing opens rather than a reply
// to some other message.
tui::Cmd replyKeys(Model& m, const std::string& kind) {
  const ListMessage* msg = nullptr;
  if (readerWithMessage(m)) {
    msg = readerMessage(m);
  } else if (inList(m)) {
    msg = rowMessage(m, m.list->messageCursor);
  }
  if (!msg) return {};
  // A local copy, so the pointer given to openCompose is valid only for the length of that call.
  const db::Message whole = db::MessageOf(*msg);
  return openCompose(m, kind, &whole);
}

tui::Cmd linkStep(Model& m, int step) {
  if (!inReader(m) || !m.cfg.Display.ActionableLinks) return {};
  auto& r = *m.reader;
  const int n = static_cast<int>(r.contentLinks.size());
  if (n <= 0) {
    r.contentLinkIdx = -1;
    return {};
  }
  r.contentFocusedLink.clear();
  if (step > 0) {
    // An index below 0 means no link is chosen yet, so stepping forward starts at the first link
    // and stepping back at the last. After that it wraps: with 3 links, forward from 2 gives 0,
    // and back from 0 gives (0 - 1 + 3) % 3 = 2. Adding n matters because % in C++ keeps the sign
    // of a negative operand.
    r.contentLinkIdx = r.contentLinkIdx < 0 ? 0 : (r.contentLinkIdx + 1) % n;
  } else {
    r.contentLinkIdx = r.contentLinkIdx < 0 ? n - 1 : (r.contentLinkIdx - 1 + n) % n;
  }
  if (visibleRowCount(m) > 0) {
    m.setViewportForCurrentRow();
    revealContentLink(m);
  }
  return {};
}

// The unified, needs-you and waiting rows stand for more than one mailbox, so the key syncs the
// inbox of each account, and for waiting the sent folders too. If no mailbox qualifies, it goes on
// to the single selected mailbox and then to the hint.
tui::Cmd syncKey(Model& m) {
  const auto kind = cursorRowKind(m);
  if (kind == SidebarRowKind::kUnified || kind == SidebarRowKind::kNeedsYou || kind == SidebarRowKind::kWaiting) {
    std::vector<tui::Cmd> cmds;
    // A set, because on the waiting row an account can add both its inbox and its sent folder but
    // should be named once in the call below.
    std::set<int64_t> accounts;
    for (const auto& mb : m.sync->mailboxes) {
      const bool inbox = isInboxMailbox(mb);
      const bool sent = kind == SidebarRowKind::kWaiting && db::IsSentMailbox(mb);
      if (!inbox && !sent) continue;
      cmds.push_back(syncMailboxCmdWithMode(m, mb.ID, true, false));
      accounts.insert(mb.AccountID);
    }
    if (!cmds.empty()) {
      cmds.push_back(fileSentCopiesOfAccountsCmd(m, accounts));
      return tui::Batch(std::move(cmds));
    }
  }
  if (const db::Mailbox* mb = m.selectedMailbox()) return userFolderSyncCmd(m, *mb);
  // The label comes from the current binding, so the hint stays right after a rebinding; a blank
  // label is shown as "?".
  std::string key = TrimSpace(m.keys.SyncAll.Help().Key);
  return m.statusAndClear(
      "no folder selected — pick one in the sidebar, or " + (key.empty() ? std::string("?") : key) +
          " syncs every folder",
      false);
}

tui::Cmd markAllReadKey(Model& m) {
  // A selected mailbox is marked alone; an account row marks the whole account; on other rows the
  // key does nothing.
  if (const db::Mailbox* mb = m.selectedMailbox()) return markMailboxesReadCmd(m, {mb->ID});
  const SidebarRow* r = m.selectedSidebarRow();
  if (r && r->kind == SidebarRowKind::kAccount) return markAccountReadCmd(m, r->accountID);
  return {};
}

tui::Cmd saveAttachKey(Model& m) {
  if (!readerWithMessage(m) || m.reader->contentAttachments.empty()) return {};
  return openSaveAttachPicker(m);
}

tui::Cmd ignoreOrImagesKey(Model& m) {
  // While an update is on offer the key dismisses it and loads no images, even with a message open
  // in the reader; loading them takes another press.
  if (updateAvailable(m)) return dismissAvailableUpdate(m);
  if (!readerWithMessage(m)) return {};
  return loadRemoteImages(m);
}

}  // namespace

// An open overlay gets every key, including those it ignores; the main bindings are reached only
// when none is open.
tui::Cmd handleKey(Model& m, const tui::KeyMsg& k) {
  if (m.overlay != Overlay::kNone) return handleOverlayKey(m, k);
  return handleMainKey(m, k);
}

// When two actions share a key the upper test wins, so moving a test can change what a key does.
// "y", "ctrl+c", "U" and "i" are compared by name and do not follow the key map.
tui::Cmd handleMainKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  auto is = [&](const tui::Binding& b) { return keyMatches(k, b); };
  const std::string name = k.String();

  // Rows 1 and 2: the folder prompt, then the search row.
  if (m.sidebar->folderPrompt.active) return handleFolderPromptKey(m, k);
  if (m.searchMode) {
    bool handled = false;
    tui::Cmd c = searchRowKey(m, k, handled);
    if (handled) return c;
  }
  // Rows 3 to 16: pane-dependent bindings that fall through.
  if (inSidebar(m)) {
    if (is(km.NewFolder)) return startNewFolder(m);
    if (is(km.RenameFolder)) return startRenameFolder(m);
    if (is(km.DeleteFolder)) return startDeleteFolder(m);
    if (is(km.HideFolder)) return toggleHideSelectedFolder(m);
    // Off a folder row these four keys are not consumed and may still match a binding further
    // down.
    if (folderRow(m)) {
      if (is(km.MoveAccountUp)) return moveSelectedFolder(m, -1);
      if (is(km.MoveAccountDown)) return moveSelectedFolder(m, +1);
      if (is(km.IndentFolder)) return indentSelectedFolder(m);
      if (is(km.OutdentFolder)) return outdentFolderKey(m);
    }
  }
  if (listOrReader(m)) {
    // One binding serves two views: it dismisses in needs-you and stops waiting in the waiting
    // view. With any other sidebar row selected, the key goes on.
    if (is(km.NeedsYouDismiss) && cursorRowKind(m) == SidebarRowKind::kNeedsYou) return dismissCurrent(m);
    if (is(km.NeedsYouDismiss) && cursorRowKind(m) == SidebarRowKind::kWaiting) return stopWaitingCurrent(m);
    if (is(km.Snooze)) return handleSnoozeKeyPress(m);
    if (is(km.RunPlugin) && pluginsVisible(m)) return executePluginCommand(m, "plugin-run");
    // On drafts these two are skipped without consuming the key, unlike the actions behind
    // draftsGuard, which answer with a status.
    if (!draftsList(m)) {
      if (is(km.PGPDecode)) {
        const ListMessage* msg = commandMessage(m);
        return msg ? startPGPDecode(m, db::MessageOf(*msg)) : tui::Cmd{};
      }
      if (is(km.EditTags)) return openClassificationEditor(m);
    }
  }
  // Rows 17 to 38: consumed.
  if (is(km.Undo)) return undoKey(m);
  if (is(km.Quit)) {
    if (m.cfg.Display.ConfirmQuit) {
      m.overlay = Overlay::kQuitConfirm;
      return {};
    }
    return quitProgram(m);
  }
  if (is(km.Help)) {
    m.overlay = Overlay::kHelp;
    m.helpCat = 0;
    m.helpRight = false;
    resetHelpVP(m);
    return {};
  }
  if (is(km.Outbox)) return openOutboxNow(m);
  if (is(km.AccountManager)) return openAccountManager(m);
  if (is(km.ContactManager)) return openContactManager(m);
  if (is(km.ThemePicker)) return openThemePicker(m);
  if (is(km.Search)) {
    // With a message in the reader this searches inside it, starting empty; otherwise it opens the
    // list search, which starts from the query already in use.
    if (readerWithMessage(m)) {
      m.overlay = Overlay::kFind;
      m.reader->contentSearchInput.SetValue("");
      m.reader->contentSearchInput.SetCursor(0);
      return m.reader->contentSearchInput.Focus();
    }
    m.searchEditing = true;
    m.searchMode = true;
    m.searchInput.SetValue(m.list->searchQuery);
    return m.searchInput.Focus();
  }
  if (is(km.Command)) {
    openCommandPalette(m, Overlay::kNone, paletteMain);
    return {};
  }
  if (is(km.UnreadOnly)) return toggleView(m, 0);
  if (is(km.StarredFirst)) return toggleView(m, 1);
  if (is(km.ToggleThreads)) return toggleView(m, 2);
  // The three panes wrap round. Adding 2 is one step back without a negative operand: from pane 0
  // it gives 2.
  if (is(km.NextPane)) return focusPane(m, (m.focused + 1) % 3);
  if (is(km.PrevPane)) return focusPane(m, (m.focused + 2) % 3);
  if (is(km.ResizeAccountsNarrow) || is(km.ResizeAccountsWide)) {
    m.resizeAccountsPane(is(km.ResizeAccountsNarrow) ? -2 : +2);
    return m.clearStatusCmd();
  }
  if (is(km.ResizeMessagesShorter) || is(km.ResizeMessagesTaller)) {
    m.resizeMessagesPane(is(km.ResizeMessagesShorter) ? -5 : +5);
    return m.clearStatusCmd();
  }
  if (is(km.Left)) return leftKey(m);
  if (is(km.Right)) return rightKey(m);
  if (is(km.Up)) return handleUp(m);
  if (is(km.Down)) return handleDown(m);
  // Rows 39 to 71: consumed.
  if (is(km.VisualSelect)) return visualKeys(m, false);
  if (is(km.VisualLine)) return visualKeys(m, true);
  if (name == "y" || name == "ctrl+c") return copyKey(m, name == "ctrl+c");
  if (is(km.Enter)) return enterKey(m);
  if (is(km.Back)) return backKey(m);
  if (is(km.Sync)) return syncKey(m);
  if (is(km.SyncAll)) return requestSyncAll(m);
  if (is(km.MarkRead)) return markReadKey(m);
  if (is(km.ToggleStar)) return starKey(m);
  if (is(km.SelectAll)) {
    bool stop = false;
    if (auto c = draftsGuard(m, stop); stop) return c;
    if (inList(m) && visibleRowCount(m) > 0) {
      // Walks the filtered messages rather than the rows, and only adds ids, so what was already
      // selected stays selected.
      for (const auto& msg : m.list->filteredMessages) m.list->selectedMessages.insert(msg.ID);
    }
    return {};
  }
  if (is(km.Archive)) {
    bool stop = false;
    if (auto c = draftsGuard(m, stop); stop) return c;
    if (!listOrReader(m) || visibleRowCount(m) <= 0) return {};
    auto set = selectedActionMessages(m);
    if (!m.list->selectedMessages.empty()) clearSelectionAndRevise(m);
    return scheduleArchive(m, std::move(set));
  }
  if (is(km.Move)) {
    bool stop = false;
    if (auto c = draftsGuard(m, stop); stop) return c;
    if (!listOrReader(m) || visibleRowCount(m) <= 0) return {};
    // Unlike archive, this leaves the selection in place while the picker is open.
    return openMovePicker(m, movePickerMessages(m));
  }
  if (is(km.Delete)) return deleteKey(m);
  if (is(km.Reply)) return replyKeys(m, "reply");
  if (is(km.ReplyAll)) return replyKeys(m, "reply all");
  if (is(km.Forward)) return replyKeys(m, "forward");
  if (is(km.Compose)) return openCompose(m, "compose", nullptr);
  if (is(km.MarkAllRead)) return markAllReadKey(m);
  if (is(km.OpenBrowser)) {
    bool opened = false;
    tui::Cmd c = openContentLinkCmd(m, opened);
    return opened ? c : tui::Cmd{};
  }
  if (is(km.Unsubscribe)) {
    if (!inReader(m)) return {};
    const ListMessage* msg = readerMessage(m);
    return msg ? handleUnsubscribe(m, db::MessageOf(*msg)) : tui::Cmd{};
  }
  if (is(km.NextLink)) return linkStep(m, +1);
  if (is(km.PrevLink)) return linkStep(m, -1);
  if (is(km.SaveAttach)) return saveAttachKey(m);
  if (is(km.Summary)) {
    if (!listOrReader(m) || visibleRowCount(m) <= 0) return {};
    const ListMessage* msg = rowMessage(m, m.list->messageCursor);
    return msg ? openSummary(m, db::MessageOf(*msg)) : tui::Cmd{};
  }
  if (is(km.ContentSearch)) {
    if (!readerWithMessage(m)) return {};
    m.overlay = Overlay::kFind;
    m.reader->contentSearchInput.SetValue("");
    m.reader->contentSearchInput.SetCursor(0);
    return m.reader->contentSearchInput.Focus();
  }
  if (is(km.ToggleHeaders) || is(km.ToggleQuote)) {
    if (!readerWithMessage(m)) return {};
    // A reference, so the flip below changes the reader's own state; the viewport is rebuilt
    // afterwards because its text was laid out with the old value.
    bool& flag = is(km.ToggleHeaders) ? m.reader->contentShowHeaders : m.reader->contentQuotesCollapsed;
    flag = !flag;
    m.setViewportForCurrentRow();
    return {};
  }
  if (is(km.OpenInBrowser) || is(km.ViewSource)) {
    if (!listOrReader(m) || draftsList(m)) return {};
    const ListMessage* msg = commandMessage(m);
    if (!msg) return {};
    if (is(km.ViewSource)) return openSource(m, db::MessageOf(*msg));
    // True only when browserReopen names this very message. The field is cleared either way, so a
    // mark left for another message is dropped too.
    const bool reopen = m.browserReopen == msg->ID;
    m.browserReopen = 0;
    return openEmailInBrowser(m, reopen, db::MessageOf(*msg));
  }
  if (is(km.Settings)) return openSettings(m, false);
  if (name == "U") {
    if (updateAvailable(m)) m.overlay = Overlay::kUpdate;
    return {};
  }
  if (name == "i") return ignoreOrImagesKey(m);
  if (is(km.Space)) return spaceKey(m);
  // Row 72: what no row took scrolls the reader.
  if (inReader(m)) return m.reader->viewport.Update(k);
  return {};
}

tui::Cmd handleUp(Model& m) {
  if (inSidebar(m)) {
    return m.sidebar->sidebarCursor > 0 ? selectSidebarRow(m, m.sidebar->sidebarCursor - 1) : tui::Cmd{};
  }
  if (inList(m)) return m.list->messageCursor > 0 ? selectMessageRow(m, m.list->messageCursor - 1) : tui::Cmd{};
  if (inReader(m)) {
    // With the focus line on, the key moves that line; otherwise it only scrolls the text.
    // handleDown mirrors this.
    if (m.cfg.Display.FocusLine) {
      moveContentFocusLine(m, -1);
    } else {
      scrollContentWithoutFocus(m, -1);
    }
  }
  return {};
}

tui::Cmd handleDown(Model& m) {
  if (inSidebar(m)) {
    const int n = static_cast<int>(m.sidebar->sidebarRows.size());
    // With no rows n - 1 is -1 as a signed int, so a cursor of 0 fails the test and nothing is
    // selected.
    return m.sidebar->sidebarCursor < n - 1 ? selectSidebarRow(m, m.sidebar->sidebarCursor + 1) : tui::Cmd{};
  }
  if (inList(m)) {
    const int n = draftsList(m) ? static_cast<int>(m.drafting->drafts.size()) : visibleRowCount(m);
    if (m.list->messageCursor < n - 1) return selectMessageRow(m, m.list->messageCursor + 1);
    const auto kind = cursorRowKind(m);
    // Reached only at the end of the list, where Down asks for older mail. These views have no
    // single mailbox to load from: the unified one has its own loader further down, and the other
    // three load nothing. An active search and the drafts list load nothing either.
    const bool view = kind == SidebarRowKind::kUnified || kind == SidebarRowKind::kNeedsYou || kind == SidebarRowKind::kWaiting ||
                      kind == SidebarRowKind::kSnoozed;
    if (!m.searchMode && !view && !draftsList(m)) {
      if (const db::Mailbox* mb = m.selectedMailbox()) return loadOlderMessagesCmd(m, mb->ID);
    }
    if (!m.searchMode && kind == SidebarRowKind::kUnified) return loadOlderUnifiedCmd(m);
    return {};
  }
  if (inReader(m)) {
    if (m.cfg.Display.FocusLine) {
      moveContentFocusLine(m, +1);
    } else {
      scrollContentWithoutFocus(m, +1);
    }
  }
  return {};
}

}  // namespace lp::ui
