#include "ui/model/handlers.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "config/keychain.h"
#include "conversation/conversation.h"
#include "db/db.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/results.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/sync.h"
#include "ui/model/sync_cmds.h"
#include "auth/token_refresh.h"

namespace lp::ui {

// ---- List filtering ----

tui::Cmd releaseHeldRead(Model& m) {
  int64_t held = m.list.heldReadID;
  m.list.heldReadID = 0;
  const db::Message* cur = m.currentMessage();
  bool wasCursor = cur && cur->ID == held;
  applyFilter(m);
  if (wasCursor) m.clampMessageListViewport();
  return {};
}

namespace {

using Cmds = std::vector<tui::Cmd>;

void clampListTo(Model& m, int rows) {
  int last = std::max(rows - 1, 0);
  m.list.messageCursor = std::clamp(m.list.messageCursor, 0, last);
  m.list.listOffset = std::clamp(m.list.listOffset, 0, last);
}

void keepCursorVisible(Model& m) {
  int v = std::max(m.articleRowsVisible(), 1);
  if (m.list.messageCursor < m.list.listOffset) m.list.listOffset = m.list.messageCursor;
  if (m.list.messageCursor >= m.list.listOffset + v) m.list.listOffset = m.list.messageCursor - v + 1;
}

tui::Cmd onAccountsLoaded(Model& m, const AccountsLoadedMsg& msg) {
  if (msg.ReadVersion < m.list.readVersion) return loadAccountsCmd(m.db, m.list.readVersion, m.cfg.Accounts);
  if (msg.Err && msg.Accounts.empty() && msg.Mailboxes.empty()) {
    m.sync.initialLoading = false;
    m.sync.accounts.clear();
    m.sync.mailboxes.clear();
    m.rebuildSidebar();
    m.clearMessages();
    return m.statusAndClear(msg.Err->text(), true);
  }
  sidebarSelection sel = m.currentSidebarSelection();
  m.sync.accounts = msg.Accounts;
  m.sync.mailboxes = msg.Mailboxes;
  Cmds later;
  if (msg.Err) {
    m.setStatus(msg.Err->text(), true);
    later.push_back(m.clearStatusCmd());
  }
  m.rebuildSidebar();
  {
    AccountManager fresh = m.newAccountManager();
    m.accountManager.accounts = fresh.accounts;
    m.accountManager.configs = fresh.configs;
    m.accountManager.defaultID = fresh.defaultID;
  }
  bool first = m.sync.firstLoad;
  bool openManager = first && !msg.Err && m.sync.accounts.empty() && m.services->screenAvailable(overlayAccounts);
  if (first) {
    if (m.db) {
      if (auto prefs = m.db->ListMailboxPrefs()) m.sidebar.mailboxPrefs = std::move(*prefs);
    }
    m.rebuildSidebar();
    Cmds startup;
    startup.push_back(startSyncTimers(m));
    startup.push_back(syncInboxesNowCmd(m));
    startup.push_back(loadAddressBookCmd(m.db));
    for (const auto& a : m.sync.accounts) {
      if (auto c = refreshMailboxesCmd(m, a.ID)) {
        startup.push_back(std::move(c));
        m.sync.lastFolderRefresh[a.ID] = Clock::now();
      }
    }
    auto [usable, reason] = config::KeyringStatus();
    bool needsKeychain = std::any_of(m.cfg.Accounts.begin(), m.cfg.Accounts.end(), [](const config::AccountConfig& a) {
      return a.Password.empty() && a.RefreshToken.empty();
    });
    if (!usable && needsKeychain && !m.cfg.Accounts.empty()) {
      m.setStatus("system keychain unavailable: " + reason +
                      " — saved passwords couldn't be loaded (unlock your login keychain, or re-enter with M)",
                  true);
      later.clear();
      // What the syncs just marked is not running after all.
      m.sync.syncing.clear();
      m.sync.syncVisible.clear();
    } else {
      for (auto& c : startup) later.push_back(std::move(c));
    }
  }
  later.push_back(m.services->startIdleWatchers(m));
  m.sync.firstLoad = false;

  if (sel.id == 0 && sel.kind == sidebarFolder) m.sidebar.sidebarCursor = 0;
  if (m.sync.pendingSelectMailboxID != 0) {
    m.restoreSidebarSelection({sidebarFolder, m.sync.pendingSelectMailboxID});
    m.sync.pendingSelectMailboxID = 0;
  } else if (sel.id != 0 || sel.kind != sidebarFolder) {
    m.restoreSidebarSelection(sel);
  } else if (first) {
    if (auto row = m.defaultAccountSidebarRow()) m.sidebar.sidebarCursor = *row;
  }
  int n = static_cast<int>(m.sidebar.sidebarRows.size());
  m.sidebar.sidebarCursor = std::clamp(m.sidebar.sidebarCursor, 0, std::max(n - 1, 0));
  m.clampSidebarOffset();

  Cmds cmds;
  if (!m.sync.mailboxes.empty()) {
    if (m.selectedUnifiedInbox()) {
      cmds.push_back(loadMailboxMessagesCmd(m.db, 0, m.cfg.Display.UnreadFirst, m.list.readVersion));
    } else if (const db::Mailbox* mb = m.selectedMailbox()) {
      cmds.push_back(loadMailboxMessagesCmd(m.db, mb->ID, m.cfg.Display.UnreadFirst, m.list.readVersion));
    } else {
      m.clearMessages();
      m.sync.initialLoading = false;
    }
  } else {
    m.sync.initialLoading = false;
    m.clearMessages();
    if (openManager) {
      m.overlay = overlayAccounts;
      m.accountManager = m.newAccountManager();
    }
  }
  for (auto& c : later) cmds.push_back(std::move(c));
  return tui::Batch(std::move(cmds));
}

bool loadIsForCurrentView(const Model& m, const MessagesLoadedMsg& msg) {
  const sidebarRow* row = m.selectedSidebarRow();
  if (msg.NeedsYou) return row && row->kind == sidebarNeedsYou;
  if (msg.Waiting) return row && row->kind == sidebarWaiting;
  if (msg.Snoozed) return row && row->kind == sidebarSnoozed;
  if (msg.MailboxID == 0) return m.selectedUnifiedInbox();
  const db::Mailbox* mb = m.selectedMailbox();
  return mb && mb->ID == msg.MailboxID;
}

tui::Cmd onMessagesLoaded(Model& m, const MessagesLoadedMsg& msg) {
  if (msg.ReadVersion < m.list.readVersion) return m.visibleMessagesCmd();
  m.sync.initialLoading = false;
  if (msg.Search) {
    if (TrimSpace(m.list.searchQuery) != TrimSpace(msg.Query)) return {};
    if (msg.Err) {
      m.clearMessages();
      return m.statusAndClear(msg.Err->text(), true);
    }
    const db::Message* cur = m.currentMessage();
    int64_t keepID = cur ? cur->ID : 0;
    m.list.messages = msg.Messages;
    applyFilter(m);
    int i = m.indexOfFilteredMessage(keepID);
    if (i >= 0) {
      m.list.messageCursor = i;
    }
    clampListTo(m, m.messageListLength());
    if (m.currentMessage()) {
      m.setViewportForCurrentRow();
    } else {
      m.clearViewportMessage();
    }
    return {};
  }
  if (m.searchMode) return {};
  if (msg.Err) {
    const db::Mailbox* mb = m.selectedMailbox();
    if (mb && mb->ID == msg.MailboxID) m.clearMessages();
    return m.statusAndClear(msg.Err->text(), true);
  }
  if (!loadIsForCurrentView(m, msg)) return {};
  int oldCursor = m.list.messageCursor, oldOffset = m.list.listOffset;
  const db::Message* cur = m.currentMessage();
  int64_t keepID = cur ? cur->ID : 0;
  m.list.messages = msg.Messages;
  applyFilter(m);
  int rows = m.messageListLength();
  int last = std::max(rows - 1, 0);
  if (m.sync.pendingSelectMessageID != 0) {
    int i = m.indexOfFilteredMessage(m.sync.pendingSelectMessageID);
    if (i >= 0) m.list.messageCursor = i;
    m.sync.pendingSelectMessageID = 0;
    clampListTo(m, rows);
  } else if (int i = m.indexOfFilteredMessage(keepID); keepID != 0 && i >= 0) {
    m.list.messageCursor = i;
    m.list.listOffset = oldOffset != 0 ? i + oldOffset - oldCursor : 0;
    m.list.listOffset = std::clamp(m.list.listOffset, 0, last);
  } else {
    m.list.messageCursor = std::clamp(oldCursor, 0, last);
    m.list.listOffset = std::clamp(oldOffset, 0, last);
  }
  keepCursorVisible(m);
  if (m.currentMessage()) m.setViewportForCurrentRow();
  return {};
}

std::string accountNameOf(const Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return "account";
  for (const auto& a : m.sync.accounts) {
    if (a.ID == mb->AccountID) return a.Name;
  }
  return "Account";
}

std::string millis(std::chrono::milliseconds d) { return fmt::format("{}ms", d.count()); }

tui::Cmd onMailboxSynced(Model& m, const MailboxSyncedMsg& msg) {
  ++m.composeDisplayRevision;
  m.sync.syncing.erase(msg.MailboxID);
  m.sync.syncVisible.erase(msg.MailboxID);
  const db::Mailbox* selected = m.selectedMailbox();
  bool isSelected = selected && selected->ID == msg.MailboxID;
  if (msg.Err) {
    if (msg.Passive && !isSelected) return {};
    if (auth::IsAuthFailure(&*msg.Err) || auth::IsTokenRevoked(&*msg.Err)) {
      m.setStatus(accountNameOf(m, msg.MailboxID) + " sign-in expired — press M to re-authenticate", true);
      return {};
    }
    return m.statusAndClear(fmt::format("sync failed: {} ({})", msg.Err->text(), millis(msg.Total)), true);
  }
  for (auto& mb : m.sync.mailboxes) {
    if (mb.ID == msg.MailboxID && !db::IsUnset(msg.SyncedAt)) mb.LastSynced = msg.SyncedAt;
  }
  Cmds cmds;
  cmds.push_back(loadAccountsCmd(m.db, m.list.readVersion, m.cfg.Accounts));
  cmds.push_back(loadNeedsYouCountCmd(m.db));
  if (isSelected) cmds.push_back(loadMailboxMessagesCmd(m.db, msg.MailboxID, m.cfg.Display.UnreadFirst, m.list.readVersion));
  if (msg.Manual) {
    cmds.push_back(m.statusAndClear(msg.NewCount > 0 ? fmt::format("synced: {} new", msg.NewCount) : "up to date", false));
  } else {
    m.addToLog(fmt::format("auto-synced {} new ({})", msg.NewCount, millis(msg.Total)), false);
  }
  if (!msg.NewMessages.empty() && !msg.Manual && m.cfg.Display.Notifications)
    cmds.push_back(m.services->notifyCmd(m, msg.MailboxID, msg.NewMessages));
  m.services->enqueuePluginEvents(m, msg.MailboxID, msg.NewMessages);
  if (msg.Warning) m.setStatus("filter failed: " + msg.Warning->text(), true);
  if (msg.More) cmds.push_back(syncMailboxCmd(m, msg.MailboxID, false));
  cmds.push_back(loadAddressBookCmd(m.db));
  return tui::Batch(std::move(cmds));
}

tui::Cmd onAutoSync(Model& m, const AutoSyncMsg& msg) {
  if (!syncsAutomatically(m, msg.AccountID)) return {};
  Cmds cmds;
  for (const auto& mb : std::vector<db::Mailbox>(m.sync.mailboxes)) {
    if (mb.AccountID == msg.AccountID && isInboxMailbox(mb)) cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  auto last = m.sync.lastFolderRefresh.find(msg.AccountID);
  if (last == m.sync.lastFolderRefresh.end() || Clock::now() - last->second >= std::chrono::hours(1)) {
    if (auto c = refreshMailboxesCmd(m, msg.AccountID)) {
      cmds.push_back(std::move(c));
      m.sync.lastFolderRefresh[msg.AccountID] = Clock::now();
    }
  }
  cmds.push_back(scheduleNextSync(m, msg.AccountID));
  return tui::Batch(std::move(cmds));
}

tui::Cmd onMailboxesRefreshed(Model& m, const MailboxesRefreshedMsg& msg) {
  if (msg.Err) {
    m.addToLog(fmt::format("account {} (folders): {}", msg.AccountID, msg.Err->text()), true);
    if (msg.Mailboxes.empty() && msg.Updated.empty()) return {};
  }
  if (msg.Mailboxes.empty() && msg.Updated.empty() && msg.Removed.empty()) return {};
  const db::Mailbox* sel = m.selectedMailbox();
  int64_t selectedID = sel ? sel->ID : 0;
  for (const auto& mb : msg.Mailboxes) m.sync.mailboxes.push_back(mb);
  for (auto& mb : m.sync.mailboxes) {
    for (const auto& u : msg.Updated) {
      if (u.ID != mb.ID) continue;
      mb.DisplayName = u.DisplayName;
      mb.Delimiter = u.Delimiter;
      mb.Flags = u.Flags;
    }
  }
  for (int64_t id : msg.Removed) {
    m.sync.syncing.erase(id);
    m.sync.syncVisible.erase(id);
    std::erase_if(m.sync.mailboxes, [id](const db::Mailbox& mb) { return mb.ID == id; });
    if (id == selectedID) m.clearMessages();
  }
  m.rebuildSidebar();
  // A folder list seen for the first time brings an inbox that was never
  // synced: fetch it now rather than at the next timer.
  Cmds cmds;
  for (const auto& mb : msg.Mailboxes) {
    if (isInboxMailbox(mb) && db::IsUnset(mb.LastSynced) && syncsAutomatically(m, mb.AccountID))
      cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  return tui::Batch(std::move(cmds));
}

}  // namespace

bool handleResult(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<AccountsLoadedMsg>()) {
    out = onAccountsLoaded(m, *r);
    return true;
  }
  if (const auto* r = msg.as<MessagesLoadedMsg>()) {
    out = onMessagesLoaded(m, *r);
    return true;
  }
  if (const auto* r = msg.as<MailboxSyncedMsg>()) {
    out = onMailboxSynced(m, *r);
    return true;
  }
  if (const auto* r = msg.as<AutoSyncMsg>()) {
    out = onAutoSync(m, *r);
    return true;
  }
  if (const auto* r = msg.as<MailboxesRefreshedMsg>()) {
    out = onMailboxesRefreshed(m, *r);
    return true;
  }
  if (const auto* r = msg.as<needsYouCountMsg>()) {
    if (!r->Err) {
      m.triage.needsYou.count = r->Count;
      m.triage.needsYou.loaded = true;
    }
    out = {};
    return true;
  }
  if (const auto* r = msg.as<AddressBookLoadedMsg>()) {
    if (!r->Err) m.drafting.addressBook = r->Addresses;
    out = {};
    return true;
  }
  return handleMoreResults(m, msg, out);
}

// ---- The list view reload ----

tui::Cmd Model::visibleMessagesCmd() const {
  if (selectedUnifiedInbox()) return loadMailboxMessagesCmd(db, 0, cfg.Display.UnreadFirst, list.readVersion);
  if (const db::Mailbox* mb = selectedMailbox())
    return loadMailboxMessagesCmd(db, mb->ID, cfg.Display.UnreadFirst, list.readVersion);
  return {};
}

}  // namespace lp::ui
