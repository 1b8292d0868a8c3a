#include "ui/sync/schedule.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/compose/outbox.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

using Cmds = std::vector<tui::Cmd>;

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t kYearOneToUnix = 62135596800;

// The folder row under the cursor, when it is loaded.
const db::Mailbox* cursorFolder(const Model& m) {
  const SidebarRow* row = m.selectedSidebarRow();
  if (!row || row->kind != SidebarRowKind::kFolder) return nullptr;
  return m.mailboxByID(row->mailboxID);
}

}  // namespace

std::chrono::milliseconds delayToNextMultiple(std::chrono::system_clock::time_point now, std::chrono::minutes every) {
  using namespace std::chrono;
  const int64_t period = duration_cast<milliseconds>(every).count();
  if (period <= 0) return milliseconds(0);
  const int64_t t = duration_cast<milliseconds>(now.time_since_epoch()).count() + kYearOneToUnix * 1000;
  int64_t rem = t % period;
  if (rem < 0) rem += period;
  return milliseconds(period - rem);
}

bool syncsAutomatically(const Model& m, int64_t accountID) {
  const db::Account* a = loadedAccount(m, accountID);
  if (!a) return true;
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  return !ac || ac->SyncMinutes >= 0;
}

tui::Cmd scheduleNextSync(Model& m, int64_t accountID) {
  const db::Account* a = loadedAccount(m, accountID);
  if (!a) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac || ac->SyncMinutes < 0) return {};
  auto every = std::chrono::minutes(ac->SyncMinutes == 0 ? 30 : ac->SyncMinutes);
  // One timer per account: arming it again replaces a pending tick rather
  // than adding a second chain.
  auto [it, fresh] = m.sync->syncTimers.try_emplace(accountID, 0);
  if (fresh) it->second = tui::NewTimerID();
  return tui::Tick(delayToNextMultiple(Clock::now(), every),
                   [accountID](TimePoint) { return tui::Msg(AutoSyncMsg{accountID}); }, it->second);
}

tui::Cmd startSyncTimers(Model& m) {
  Cmds cmds;
  for (const auto& a : std::vector<db::Account>(m.sync->accounts)) {
    cmds.push_back(scheduleNextSync(m, a.ID));
    if (!syncsAutomatically(m, a.ID)) continue;
    for (const auto& mb : std::vector<db::Mailbox>(m.sync->mailboxes)) {
      if (mb.AccountID == a.ID && isInboxMailbox(mb)) cmds.push_back(syncMailboxCmdWithMode(m, mb.ID, false, false));
    }
    // Then every other folder the cache holds, in case it changed while
    // the program was not running, and again every minute while it runs.
    cmds.push_back(catchUpFoldersCmd(m, a.ID));
    cmds.push_back(scheduleFolderCheck(m, a.ID));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd syncInboxesNowCmd(Model& m) {
  Cmds cmds;
  for (const auto& mb : std::vector<db::Mailbox>(m.sync->mailboxes)) {
    if (isInboxMailbox(mb) && syncsAutomatically(m, mb.AccountID)) cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  return tui::Batch(std::move(cmds));
}

// ---- Every folder current ----

bool folderUnchangedSince(const db::StoredFolderMark& stored, int64_t storedUnseen, const imap::FolderStatus& now) {
  const db::FolderServerMark& mark = stored.Mark;
  if (now.UIDValidity == 0 || mark.UIDValidity != now.UIDValidity || mark.UIDNext == 0 ||
      mark.UIDNext != now.UIDNext || mark.Exists != now.Messages)
    return false;
  if (now.HighestModseq != 0) return mark.HighestModseq == now.HighestModseq;
  return mark.HighestModseq == 0 && storedUnseen >= 0 && storedUnseen == int64_t{now.Unseen};
}

namespace {

// The check off the loop: one session, every folder's STATUS on the wire at
// once, each compared with the mark the store keeps for it.
FoldersCheckedMsg checkFolders(db::DB& store, imap::SessionPool& pool, const config::AccountConfig& cfg,
                               const std::string& accountName, int64_t accountID,
                               const std::vector<db::Mailbox>& folders) {
  FoldersCheckedMsg out;
  out.AccountID = accountID;
  auto started = std::chrono::steady_clock::now();
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  std::vector<std::string> names;
  for (const auto& mb : folders) names.push_back(mb.Name);
  std::map<std::string, imap::FolderStatus> statuses;
  // Work nobody waits on: the user's own commands on the session go first.
  auto st = pool.DoBackground(ctx, cfg, [&](imap::Client& c) { return c.FolderStatuses(ctx, names, statuses); });
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!st) {
    config::Config scope;
    scope.Accounts = {cfg};
    out.Err = Error(config::RedactSecrets(st.error().text(), scope));
    logFetch(accountName, "(all folders)", 0, took, {}, took, out.Err);
    return out;
  }
  out.CheckedAt = db::NowSeconds();
  for (const auto& mb : folders) {
    auto now = statuses.find(mb.Name);
    if (now == statuses.end()) {
      out.Unanswered.push_back(mb.ID);
      continue;
    }
    auto mark = store.FolderMark(mb.ID);
    auto fresh = store.GetMailbox(mb.ID);
    if (!mark || !fresh || !folderUnchangedSince(*mark, fresh->ServerUnseen, now->second)) {
      out.Changed.push_back(mb.ID);
      continue;
    }
    // The screen takes the check's time; the store's copy is brought
    // forward only when it has fallen ten minutes behind, so that a round
    // each minute does not write every folder's row each time.
    if (out.CheckedAt - fresh->LastSynced < std::chrono::minutes(10) || store.SetMailboxLastSynced(mb.ID, out.CheckedAt))
      out.Unchanged.push_back(mb.ID);
  }
  logFetch(accountName, "(all folders)", 0, took, {}, took, std::nullopt);
  return out;
}

}  // namespace

namespace {

// The check of the given folders of an account, or none when one is out.
tui::Cmd checkFoldersCmd(Model& m, int64_t accountID, std::vector<db::Mailbox> folders) {
  const db::Account* a = loadedAccount(m, accountID);
  if (!a || folders.empty() || !syncsAutomatically(m, accountID) || !m.db || !m.sessions) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac || ac->IMAPHost.empty()) return {};
  if (!m.sync->folderChecks.insert(accountID).second) return {};
  return [store = m.db, pool = m.sessions, cfg = *ac, name = a->Name, accountID,
          folders = std::move(folders)]() -> tui::Msg {
    return checkFolders(*store, *pool, cfg, name, accountID, folders);
  };
}

// A folder the checks look at: one that can be opened, of an account that
// syncs by itself, synced before and not syncing now; no inbox (the
// timer and IDLE keep those).
bool checkedFolder(const Model& m, const db::Mailbox& mb) {
  return !isInboxMailbox(mb) && selectableMailbox(mb) && !db::IsUnset(mb.LastSynced) &&
         !m.sync->syncing.contains(mb.ID) && !m.sync->filling.contains(mb.ID);
}

}  // namespace

std::chrono::milliseconds folderCheckInterval() {
  static const std::chrono::milliseconds every = [] {
    std::chrono::milliseconds d = kFolderCheckEvery;
    if (const char* v = std::getenv("LARKPOST_FOLDER_CHECK_SECONDS")) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (end != v && *end == '\0' && n >= 1 && n <= 3600) d = std::chrono::seconds(n);
    }
    return d;
  }();
  return every;
}

tui::Cmd catchUpFoldersCmd(Model& m, int64_t accountID) {
  std::vector<db::Mailbox> folders;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID && checkedFolder(m, mb)) folders.push_back(mb);
  }
  return checkFoldersCmd(m, accountID, std::move(folders));
}

tui::Cmd handleFoldersChecked(Model& m, const FoldersCheckedMsg& msg) {
  m.sync->folderChecks.erase(msg.AccountID);
  if (msg.Err) return {};
  for (int64_t id : msg.Unchanged) {
    for (auto& mb : m.sync->mailboxes) {
      if (mb.ID == id) mb.LastSynced = msg.CheckedAt;
    }
  }
  Cmds cmds;
  for (int64_t id : msg.Changed) {
    if (!m.mailboxByID(id) || m.sync->syncing.contains(id)) continue;
    if (auto c = syncMailboxCmd(m, id, false)) {
      m.sync->silentSyncs.insert(id);
      cmds.push_back(std::move(c));
    }
  }
  // A folder the server no longer answers for is most likely gone: the
  // folder list is read again (at most once a minute), which drops it,
  // rather than its sync failing on the status bar.
  if (!msg.Unanswered.empty()) {
    auto last = m.sync->lastFolderRefresh.find(msg.AccountID);
    if (last == m.sync->lastFolderRefresh.end() || Clock::now() - last->second >= std::chrono::minutes(1)) {
      if (auto c = refreshMailboxesCmd(m, msg.AccountID)) {
        m.sync->lastFolderRefresh[msg.AccountID] = Clock::now();
        cmds.push_back(std::move(c));
      }
    }
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd scheduleFolderCheck(Model& m, int64_t accountID) {
  // An account saved a moment ago may not be loaded yet: its tick finds it.
  if (!syncsAutomatically(m, accountID)) return {};
  auto [it, fresh] = m.sync->folderCheckTimers.try_emplace(accountID, 0);
  if (fresh) it->second = tui::NewTimerID();
  return tui::Tick(folderCheckInterval(), [accountID](TimePoint) { return tui::Msg(FolderCheckTickMsg{accountID}); },
                   it->second);
}

tui::Cmd handleFolderCheckTick(Model& m, const FolderCheckTickMsg& msg) {
  if (!syncsAutomatically(m, msg.AccountID) || !loadedAccount(m, msg.AccountID)) {
    m.sync->folderCheckTimers.erase(msg.AccountID);
    return {};
  }
  return tui::Batch(catchUpFoldersCmd(m, msg.AccountID), scheduleFolderCheck(m, msg.AccountID));
}

tui::Cmd fileSentCopiesOfAccountsCmd(Model& m, const std::set<int64_t>& accountIDs) {
  if (accountIDs.empty()) return {};
  refreshOutbox(m);  // a headless send may have left a copy pending since
  Cmds cmds;
  for (int64_t id : accountIDs) {
    if (const db::Account* a = loadedAccount(m, id))
      if (auto c = fileSentCopiesCmd(m, a->ConfigID)) cmds.push_back(std::move(c));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd syncMovedIntoCmd(Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb || !selectableMailbox(*mb) || !syncsAutomatically(m, mb->AccountID)) return {};
  m.sync->quietSyncs.insert(mailboxID);
  if (m.sync->syncing.contains(mailboxID)) {
    m.sync->syncAgain.insert(mailboxID);
    return {};
  }
  return syncMailboxCmd(m, mailboxID, false);
}

tui::Cmd userFolderSyncCmd(Model& m, const db::Mailbox& mb) {
  const int64_t mailboxID = mb.ID, accountID = mb.AccountID;  // mb may live in m
  return tui::Batch(syncMailboxCmdWithMode(m, mailboxID, true, false), fileSentCopiesOfAccountsCmd(m, {accountID}));
}

tui::Cmd sentCopiesAfterAnswer(Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return {};
  const db::Account* a = loadedAccount(m, mb->AccountID);
  if (!a) return {};
  tui::Cmd file = fileSentCopiesCmd(m, a->ConfigID);
  if (!file) return {};
  const auto now = std::chrono::steady_clock::now();
  auto [last, first] = m.sync->sentCopiesNudged.try_emplace(a->ID, now);
  if (!first && now - last->second < std::chrono::minutes(1)) return {};
  last->second = now;
  return file;
}

tui::Cmd handleAutoSync(Model& m, int64_t accountID) {
  if (!syncsAutomatically(m, accountID)) return {};
  Cmds cmds;
  for (const auto& mb : std::vector<db::Mailbox>(m.sync->mailboxes)) {
    if (mb.AccountID == accountID && isInboxMailbox(mb)) cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  cmds.push_back(catchUpFoldersCmd(m, accountID));
  auto last = m.sync->lastFolderRefresh.find(accountID);
  if (last == m.sync->lastFolderRefresh.end() || Clock::now() - last->second >= std::chrono::hours(1)) {
    if (auto c = refreshMailboxesCmd(m, accountID)) {
      cmds.push_back(std::move(c));
      m.sync->lastFolderRefresh[accountID] = Clock::now();
    }
  }
  // A Sent copy that waits for this account's IMAP server is tried again.
  if (const db::Account* a = loadedAccount(m, accountID)) {
    if (auto c = fileSentCopiesCmd(m, a->ConfigID)) cmds.push_back(std::move(c));
  }
  cmds.push_back(scheduleNextSync(m, accountID));
  return tui::Batch(std::move(cmds));
}

// ---- Folder settle ----

bool shouldAutoSyncFolder(const Model& m, const db::Mailbox& mb, std::chrono::system_clock::time_point now) {
  if (isInboxMailbox(mb)) return false;
  if (const db::Account* a = loadedAccount(m, mb.AccountID)) {
    auto ac = accountConfigFor(m.cfg.Accounts, *a);
    if (!ac || ac->SyncMinutes < 0) return false;
  }
  if (db::IsUnset(mb.LastSynced)) return true;
  return now - mb.LastSynced >= std::chrono::minutes(15);
}

bool shouldAutoSyncFolder(const Model& m, const db::Mailbox& mb) { return shouldAutoSyncFolder(m, mb, Clock::now()); }

bool accountHasSyncInFlight(const Model& m, int64_t accountID, int64_t mailboxID) {
  for (int64_t id : m.sync->syncing) {
    if (id == mailboxID) continue;
    const db::Mailbox* mb = m.mailboxByID(id);
    if (mb && mb->AccountID == accountID) return true;
  }
  return false;
}

void cancelFolderSettle(Model& m) {
  if (m.sync->folderSettleCancel) {
    m.sync->folderSettleCancel();
    m.sync->folderSettleCancel = nullptr;
  }
  m.sync->folderSettlePending = 0;
  ++m.sync->folderSettleSeq;
}

tui::Cmd scheduleFolderSettle(Model& m) {
  cancelFolderSettle(m);
  const db::Mailbox* target = cursorFolder(m);
  if (!target) return {};
  const uint64_t seq = ++m.sync->folderSettleSeq;
  const int64_t id = target->ID;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  m.sync->folderSettleCancel = [cancelled] { cancelled->store(true); };
  if (m.sync->folderSettleTimer == 0) m.sync->folderSettleTimer = tui::NewTimerID();
  // One settle timer: a new one replaces the pending one, and a cancelled
  // one fires into nothing.
  return tui::Tick(
      kFolderSettleDelay,
      [cancelled, seq, id](TimePoint) -> tui::Msg {
        if (cancelled->load()) return {};
        return FolderSettledMsg{seq, id};
      },
      m.sync->folderSettleTimer);
}

tui::Cmd handleFolderSettled(Model& m, const FolderSettledMsg& msg) {
  if (msg.Seq != m.sync->folderSettleSeq) return {};
  const db::Mailbox* sel = m.selectedMailbox();
  if (!sel || sel->ID != msg.MailboxID) return {};
  if (!shouldAutoSyncFolder(m, *sel)) {
    // Synced a short while ago: one STATUS tells whether the server has
    // moved on since, and then it syncs, so that "synced" under the cursor
    // never stands for mail the server has and the cache lacks.
    if (!checkedFolder(m, *sel) || !syncsAutomatically(m, sel->AccountID)) return {};
    return checkFoldersCmd(m, sel->AccountID, {*sel});
  }
  if (accountHasSyncInFlight(m, sel->AccountID, sel->ID)) {
    m.sync->folderSettlePending = sel->ID;
    return {};
  }
  m.sync->folderSettlePending = 0;
  return syncPassiveFolderCmd(m, sel->ID);
}

tui::Cmd rearmDeferredFolderSettle(Model& m) {
  const int64_t parked = m.sync->folderSettlePending;
  if (parked == 0) return {};
  const db::Mailbox* target = cursorFolder(m);
  if (!target || target->ID != parked) {
    m.sync->folderSettlePending = 0;
    return {};
  }
  for (int64_t id : m.sync->syncing) {
    if (id == 0) continue;
    const db::Mailbox* mb = m.mailboxByID(id);
    if (mb && mb->AccountID == target->AccountID) return {};
  }
  if (!shouldAutoSyncFolder(m, *target)) return {};
  return scheduleFolderSettle(m);
}

}  // namespace lp::ui
