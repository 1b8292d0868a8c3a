#include "ui/sync/schedule.h"

#include <atomic>
#include <memory>
#include <vector>

#include "ui/compose/outbox.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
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

tui::Cmd userFolderSyncCmd(Model& m, const db::Mailbox& mb) {
  const int64_t mailboxID = mb.ID, accountID = mb.AccountID;  // mb may live in m
  return tui::Batch(syncMailboxCmdWithMode(m, mailboxID, true, false), fileSentCopiesOfAccountsCmd(m, {accountID}));
}

tui::Cmd handleAutoSync(Model& m, int64_t accountID) {
  if (!syncsAutomatically(m, accountID)) return {};
  Cmds cmds;
  for (const auto& mb : std::vector<db::Mailbox>(m.sync->mailboxes)) {
    if (mb.AccountID == accountID && isInboxMailbox(mb)) cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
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
  if (!sel || sel->ID != msg.MailboxID || !shouldAutoSyncFolder(m, *sel)) return {};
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
