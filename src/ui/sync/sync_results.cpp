#include "ui/sync/sync_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "auth/token_refresh.h"
#include "config/keychain.h"
#include "db/db.h"
#include "tui/runtime/frame_memory.h"
#include "ui/model/hooks.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/draft_mirror.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/outbox.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/sidebar/collapse.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/fill.h"
#include "ui/sync/idle.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/notify.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/waiting.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

using Cmds = std::vector<tui::Cmd>;

std::pair<bool, std::string> keyringState(const Model& m) {
  return m.sync->keyringStatus ? m.sync->keyringStatus() : config::KeyringStatus();
}

// Timers, inbox syncs, the address book and every folder-list refresh: the
// work of the first load that the keychain allows. Nothing is marked in
// flight unless the keychain can be read, so a locked keychain leaves no
// folder stuck as syncing.
bool startupWork(Model& m, Cmds& out) {
  auto [usable, reason] = keyringState(m);
  if (!usable && anyAccountNeedsKeychain(m.cfg.Accounts)) {
    m.setStatus("system keychain unavailable: " + reason +
                    " — saved passwords couldn't be loaded (unlock your login keychain, or re-enter with M)",
                true);
    m.sync->startupDeferred = true;
    return false;
  }
  m.sync->startupDeferred = false;
  out.push_back(startSyncTimers(m));
  out.push_back(syncInboxesNowCmd(m));
  out.push_back(loadAddressBookCmd(m.db));
  for (const auto& a : m.sync->accounts) {
    if (auto c = refreshMailboxesCmd(m, a.ID)) {
      out.push_back(std::move(c));
      m.sync->lastFolderRefresh[a.ID] = Clock::now();
    }
  }
  return true;
}

tui::Cmd onAccountsLoaded(Model& m, const AccountsLoadedMsg& msg) {
  // Built before a newer read change or before the accounts changed (a
  // save or a deletion): ask again with what holds now.
  if (msg.ReadVersion < m.list->readVersion || msg.AccountsGeneration != m.sync->gate->generation.load())
    return reloadAccountsCmd(m, msg.AfterSync);
  if (msg.Err && msg.Accounts.empty() && msg.Mailboxes.empty()) {
    m.sync->initialLoading = false;
    m.sync->accounts.clear();
    m.sync->mailboxes.clear();
    m.rebuildSidebar();
    m.clearMessages();
    return m.statusAndClear(msg.Err->text(), true);
  }
  SidebarSelection sel = m.currentSidebarSelection();
  m.sync->accounts = msg.Accounts;
  m.sync->mailboxes = msg.Mailboxes;
  Cmds later;
  if (msg.Err) {
    m.setStatus(msg.Err->text(), true);
    later.push_back(m.clearStatusCmd());
  }
  m.rebuildSidebar();
  m.accountManager->setData(m.sync->accounts, m.sync->mailboxes, m.cfg.ExplicitDefaultAccountID(), m.cfg.Accounts,
                           m.cfg.OAuth);
  bool first = m.sync->firstLoad;
  bool noAccountsYet = first && !msg.Err && m.sync->accounts.empty();
  if (first) {
    loadCollapseState(m);
    if (m.db) {
      if (auto prefs = m.db->ListMailboxPrefs()) m.sidebar->mailboxPrefs = std::move(*prefs);
    }
    m.rebuildSidebar();
    (void)startupWork(m, later);
    // Sends still queued from an earlier run get their pending send again.
    later.push_back(resumeOutbox(m));
    // Drafts changed since their last server copy (saved at a quit, or
    // while the server failed) are copied now.
    later.push_back(mirrorChangedDraftsCmd(m));
  } else if (m.sync->startupDeferred) {
    // The keychain was locked at start; try again now that a load came.
    (void)startupWork(m, later);
  }
  later.push_back(startIdleWatchers(m));
  m.sync->firstLoad = false;

  if (sel.id == 0 && sel.kind == SidebarRowKind::kFolder) m.sidebar->sidebarCursor = 0;
  if (m.sync->pendingSelectMailboxID != 0) {
    m.restoreSidebarSelection({SidebarRowKind::kFolder, m.sync->pendingSelectMailboxID});
    m.sync->pendingSelectMailboxID = 0;
  } else if (sel.id != 0 || sel.kind != SidebarRowKind::kFolder) {
    m.restoreSidebarSelection(sel);
  } else if (first) {
    if (auto row = m.defaultAccountSidebarRow()) m.sidebar->sidebarCursor = *row;
  }
  int n = static_cast<int>(m.sidebar->sidebarRows.size());
  m.sidebar->sidebarCursor = std::clamp(m.sidebar->sidebarCursor, 0, std::max(n - 1, 0));
  m.clampSidebarOffset();

  Cmds cmds;
  if (m.sync->mailboxes.empty()) {
    m.sync->initialLoading = false;
    m.clearMessages();
    if (noAccountsYet && screenAvailable(m, Overlay::kAccounts)) {
      m.overlay = Overlay::kAccounts;
      m.accountManager = m.newAccountManager();
    }
  } else if (msg.AfterSync && !first) {
    // The sync's result reloads what it changed; a load of the whole list
    // or of Waiting on Them per page would grow with the store.
    cmds.push_back(scheduleFolderSettle(m));
  } else if (auto reload = m.visibleMessagesCmd()) {
    // The Waiting on Them row's own load asks for its refresh.
    if (!selectedWaiting(m)) cmds.push_back(requestWaitingRefresh(m));
    cmds.push_back(std::move(reload));
    cmds.push_back(scheduleFolderSettle(m));
  } else {
    m.clearMessages();
    m.sync->initialLoading = false;
  }
  for (auto& c : later) cmds.push_back(std::move(c));
  return tui::Batch(std::move(cmds));
}

std::string accountNameOf(const Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return "account";
  for (const auto& a : m.sync->accounts) {
    if (a.ID == mb->AccountID) return a.Name;
  }
  return "Account";
}

// Whether the selected view over several folders (the Unified Inbox, Needs
// You, Snoozed; Waiting on Them is refreshed on its own) can list mail of
// the folder: the Unified Inbox lists inboxes only.
bool viewCovers(const Model& m, int64_t mailboxID) {
  if (m.selectedUnifiedInbox()) {
    const db::Mailbox* mb = m.mailboxByID(mailboxID);
    return !mb || isInboxMailbox(*mb);
  }
  if (selectedNeedsYou(m)) return true;
  const SidebarRow* r = m.selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kSnoozed;
}

// The list the sidebar shows, when a sync of the folder may have changed
// it: the folder itself or a view that covers it.
tui::Cmd changedViewCmd(Model& m, bool isSelected, int64_t mailboxID) {
  return isSelected || viewCovers(m, mailboxID) ? m.visibleMessagesCmd() : tui::Cmd{};
}

// Needs You and the views over every folder, read once a burst of syncs
// the user started (a sync-all) has come back rather than after each
// folder; automatic syncs are no burst and read them at once.
tui::Cmd combinedLoads(Model& m) {
  if (!m.sync->syncVisible.empty()) return {};
  Cmds cmds;
  if (m.sync->needsYouDue) cmds.push_back(loadNeedsYouCountCmd(m.db));
  if (m.sync->viewsDue) cmds.push_back(m.visibleMessagesCmd());
  m.sync->needsYouDue = m.sync->viewsDue = false;
  return tui::Batch(std::move(cmds));
}

tui::Cmd onMailboxSynced(Model& m, const MailboxSyncedMsg& msg) {
  ++m.composeDisplayRevision;
  m.sync->syncing.erase(msg.MailboxID);
  m.sync->syncVisible.erase(msg.MailboxID);
  tui::Cmd rearm = rearmDeferredFolderSettle(m);
  const db::Mailbox* selected = m.selectedMailbox();
  bool isSelected = selected && selected->ID == msg.MailboxID;
  // A chain of pages shows its first page at once and the rest when it
  // ends (or breaks off); the pages between only fill the store. The
  // history fill's pages of one folder are one chain.
  const bool more = msg.More || msg.StateDue || fillContinues(msg);
  rearm = tui::Batch(std::move(rearm), idleSyncEnded(m, msg, more));
  auto run = m.sync->pageRuns.find(msg.MailboxID);
  bool runStart = run == m.sync->pageRuns.end();
  bool runChanged = msg.Changed || (!runStart && run->second);
  if (!runStart) m.sync->pageRuns.erase(run);
  if (more && !msg.Err) m.sync->pageRuns[msg.MailboxID] = runChanged;
  bool refresh = runStart || !more;
  // A sync of a folder the client moved mail into: the user's own mail
  // is no news; one asked for meanwhile follows once the chain ends.
  const bool quiet = m.sync->quietSyncs.contains(msg.MailboxID);
  // The history fill and the checks of every folder bring mail in without
  // a desktop notification; the inboxes' own syncs (start-up, timer, IDLE)
  // and the settled folder's announce theirs. A fill page of an inbox that
  // was already cached announces the new mail it found first, as the
  // inbox's own sync would have (an IDLE push that came while the page ran
  // started no sync of its own); its older mail is never announced.
  const db::Mailbox* syncedBox = m.mailboxByID(msg.MailboxID);
  const bool inboxArrivals = msg.Fill && !msg.Cold && syncedBox && isInboxMailbox(*syncedBox);
  const bool silent = (msg.Fill && !inboxArrivals) || m.sync->silentSyncs.contains(msg.MailboxID);
  const bool again = !more && m.sync->syncAgain.erase(msg.MailboxID) > 0;
  if (!more || msg.Err) {
    m.sync->quietSyncs.erase(msg.MailboxID);
    m.sync->silentSyncs.erase(msg.MailboxID);
  }
  if (msg.Err) {
    FillFailure fill = settleFailedFill(m, msg);
    rearm = tui::Batch(std::move(rearm), std::move(fill.next));
    if (!runStart) {
      // What the broken chain stored so far.
      m.sync->waitingDue = m.sync->addressBookDue = true;
      rearm = tui::Batch(std::move(rearm), reloadAccountsCmd(m, true), changedViewCmd(m, isSelected, msg.MailboxID));
    }
    rearm = tui::Batch(std::move(rearm), combinedLoads(m), storeWideLoads(m));
    if (msg.Passive && !isSelected) return rearm;
    if (auto [usable, reason] = keyringState(m); !usable && looksLikeMissingCredential(msg.Err)) {
      m.setStatus("can't read saved passwords: " + reason + " — unlock your login keychain, or re-enter (M)", true);
      return rearm;
    }
    if (auth::IsAuthFailure(&*msg.Err) || auth::IsTokenRevoked(&*msg.Err)) {
      m.setStatus(accountNameOf(m, msg.MailboxID) + " sign-in expired — press M to re-authenticate", true);
      return rearm;
    }
    if (msg.Fill && fill.status.empty()) {
      // A failure of the fill already shown: the status log only.
      m.addToLog(fmt::format("sync failed: {} ({})", msg.Err->text(), compactDuration(msg.Total)), true);
      return rearm;
    }
    if (msg.Fill) return tui::Batch(m.statusAndClear(fill.status, true), std::move(rearm));
    return tui::Batch(
        m.statusAndClear(fmt::format("sync failed: {} ({})", msg.Err->text(), compactDuration(msg.Total)), true),
        std::move(rearm));
  }
  for (auto& mb : m.sync->mailboxes) {
    if (mb.ID == msg.MailboxID && !db::IsUnset(msg.SyncedAt)) mb.LastSynced = msg.SyncedAt;
  }
  // The server said nothing changed since the folder's last complete
  // sync: the cache was not touched, so nothing is read again.
  const bool unchanged = msg.Unchanged && runStart && !more;
  Cmds cmds;
  if (!unchanged) cmds.push_back(reloadAccountsCmd(m, true));
  if (refresh && !unchanged) {
    m.sync->needsYouDue = true;
    if (isSelected) {
      cmds.push_back(m.visibleMessagesCmd());
    } else if (viewCovers(m, msg.MailboxID)) {
      m.sync->viewsDue = true;
    }
  }
  cmds.push_back(combinedLoads(m));
  if (msg.Manual) {
    cmds.push_back(m.statusAndClear(msg.NewCount > 0 ? fmt::format("synced: {} new", msg.NewCount) : "up to date", false));
  } else {
    m.addToLog(fmt::format("auto-synced {} new ({})", msg.NewCount, compactDuration(msg.Total)), false);
  }
  if (!msg.NewMessages.empty() && !msg.Manual && !quiet && !silent && m.cfg.Display.Notifications)
    cmds.push_back(notifyCmd(m.db, msg.MailboxID, msg.NewMessages));
  if (!quiet) m.services->enqueuePluginEvents(m, msg);
  if (again) cmds.push_back(syncMovedIntoCmd(m, msg.MailboxID));
  cmds.push_back(std::move(rearm));
  if (msg.Warning) m.setStatus("filter failed: " + msg.Warning->text(), true);
  cmds.push_back(afterSyncPage(m, msg));
  if (const db::Mailbox* mb = m.mailboxByID(msg.MailboxID); mb && !msg.More && !unchanged && isDraftsMailbox(*mb)) {
    cmds.push_back(importRemoteDraftsCmd(m, msg.MailboxID));
    cmds.push_back(mirrorChangedDraftsCmd(m));
  }
  // Once the chain of pages ended, not once a page; the address book only
  // when the chain stored or removed mail.
  if (!more && runChanged) m.sync->addressBookDue = true;
  if (!more && !unchanged) m.sync->waitingDue = true;
  cmds.push_back(storeWideLoads(m));
  cmds.push_back(sentCopiesAfterAnswer(m, msg.MailboxID));
  // The last of a burst of syncs: what its pages and reloads freed goes
  // back to the system once things are quiet.
  if (!more && m.sync->syncing.empty()) {
    cmds.push_back(tui::ReleaseFreeMemoryLater());
    cmds.push_back(releaseStoreMapLater(m.db));
  }
  return tui::Batch(std::move(cmds));
}

}  // namespace

// Waiting on Them and the address book read every cached message. While
// other syncs are in flight (a sync-all, the history fill going from folder
// to folder) they are read at most once a kStoreWideGap, and once more when
// the last sync of the burst has come back.
tui::Cmd storeWideLoads(Model& m) {
  constexpr auto kStoreWideGap = std::chrono::seconds(10);
  auto& s = *m.sync;
  if (!s.waitingDue && !s.addressBookDue) return {};
  auto now = std::chrono::steady_clock::now();
  if (!s.syncing.empty() && now - s.lastStoreWideLoad < kStoreWideGap) return {};
  Cmds cmds;
  if (s.waitingDue) cmds.push_back(requestWaitingRefresh(m));
  if (s.addressBookDue) cmds.push_back(loadAddressBookCmd(m.db));
  s.waitingDue = s.addressBookDue = false;
  s.lastStoreWideLoad = now;
  return tui::Batch(std::move(cmds));
}

void addSyncRoutes(MsgRoutes& r) {
  r.on<AccountsLoadedMsg>(onAccountsLoaded);
  r.on<MailboxSyncedMsg>(onMailboxSynced);
  r.on<AutoSyncMsg>([](Model& m, const AutoSyncMsg& a) { return handleAutoSync(m, a.AccountID); });
  r.on<FolderSettledMsg>(handleFolderSettled);
  r.on<FoldersCheckedMsg>(handleFoldersChecked);
  r.on<FolderCheckTickMsg>(handleFolderCheckTick);
  r.on<FillRetryMsg>(handleFillRetry);
  r.on<IdleEventMsg>(handleIdleEvent);
  r.on<IdleSyncRetryMsg>(handleIdleSyncRetry);
  r.on<MailboxesRefreshedMsg>(handleMailboxesRefreshed);
  r.on<OlderMessagesLoadedMsg>(handleOlderMessagesLoaded);
}

}  // namespace lp::ui
