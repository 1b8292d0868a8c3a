// The sync state of the screen: accounts and folders as loaded, the
// folders in flight, timers, IDLE watchers and the folder settle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/spinner.h"
#include "ui/model/messages.h"

namespace lp::imap {
class Watcher;
}

namespace lp::ui {

// One running IDLE watcher on an account's inbox, with what it was started
// with: a change of any of these replaces it.
struct IdleWatcherEntry {
  std::shared_ptr<imap::Watcher> watcher;
  config::AccountConfig cfg;
  int64_t mailboxID = 0;
  std::string mailboxName;
};

// A sync a watcher's signal asked for and that has not yet come through:
// whether another signal came while it ran, and how often it was tried
// again after a failure.
struct IdleAsk {
  bool again = false;
  int retries = 0;
};

// Numbers the changes of the configured accounts (a save or a deletion) and
// keeps an accounts load's reconciliation apart from an account deletion in
// the store: a load built before a change writes nothing and is asked again,
// so it can never bring a deleted account back.
struct AccountsGate {
  std::mutex mu;
  std::atomic<uint64_t> generation{0};
};

// Starts a watcher on a mailbox; tests put a stand-in here.
using IdleWatcherFactory = std::function<std::shared_ptr<imap::Watcher>(const config::AccountConfig&,
                                                                         const std::string& mailbox)>;

// A wait of the history fill after failures in a row: the n-th waits
// twice as long as the one before (fillRetryDelay), and a success ends it.
struct FillWait {
  int failures = 0;
  std::chrono::steady_clock::time_point until{};
  // The failure last shown on the status bar, so that a repeat of it
  // stays in the status log only.
  std::string reported;
};

struct SyncState {
  std::vector<db::Account> accounts;
  std::vector<db::Mailbox> mailboxes;
  std::set<int64_t> syncing;
  std::set<int64_t> syncVisible;
  std::set<int64_t> olderExhausted;
  // Folders the client moved mail into: their sync announces no new mail
  // (it is the user's own), and one asked for while the folder was
  // already syncing runs again once that sync ends.
  std::set<int64_t> quietSyncs;
  std::set<int64_t> syncAgain;
  // Folders whose chain of pages was started by a check of the folders
  // against the server (at start, on the timer's tick, the round while the
  // client runs): it shows and stores what it finds but sends no desktop
  // notification, which belongs to the inboxes' and the settled folder's
  // own syncs.
  std::set<int64_t> silentSyncs;
  // Accounts whose folder check is out, and each account's round timer.
  std::set<int64_t> folderChecks;
  std::map<int64_t, tui::TimerID> folderCheckTimers;
  // The history fill: the folder whose pages run (its row shows the
  // spinner), the folders done with for this run, and the status text of
  // the one running.
  std::set<int64_t> filling;
  // The lane (pooled connection) each folder being filled takes its pages
  // on.
  std::map<int64_t, int> fillLanes;
  // How many lanes an account's fill takes: folders filled side by side,
  // each on a connection of its own (1: one folder after the other).
  int fillLaneCount = 2;
  std::set<int64_t> fillSettled;
  std::string fillStatus;
  // Folders that failed on their own (the server refused them) wait their
  // turn while the fill goes on with the others; a failure of the whole
  // account (the connection, a full disk) pauses the account's fill. One
  // timer per account wakes the fill when the first wait ends.
  std::map<int64_t, FillWait> fillFolderWaits;
  std::map<int64_t, FillWait> fillAccountWaits;
  std::map<int64_t, tui::TimerID> fillTimers;
  // Accounts whose last folder-list read failed.
  std::set<int64_t> folderListFailed;
  // Folders whose chain of sync pages has begun (a page reported more) and
  // not ended, with whether a page so far stored or removed mail. The
  // views are read again on a chain's first and last page only, so that a
  // page costs the same however much the store holds.
  std::map<int64_t, bool> pageRuns;
  // A sync changed the cache since Needs You's count, or the selected view
  // over every folder, was last read (see combinedLoads).
  bool needsYouDue = false;
  bool viewsDue = false;
  // A chain of pages ended that changed what Waiting on Them or the
  // address book read, and when they were last read (see storeWideLoads).
  bool waitingDue = false;
  bool addressBookDue = false;
  std::chrono::steady_clock::time_point lastStoreWideLoad{};
  bool initialLoading = true;
  tui::Spinner spinner;
  bool spinnerRunning = false;
  std::map<int64_t, std::chrono::system_clock::time_point> lastFolderRefresh;
  std::map<int64_t, IdleWatcherEntry> idleWatchers;
  // Null means real watchers.
  IdleWatcherFactory newWatcher;
  // Accounts whose watcher waits for a password or token, already told.
  std::set<int64_t> idleWithoutCredential;
  // Accounts whose watcher is reconnecting, as its last event said.
  std::set<int64_t> idleReconnecting;
  // Inboxes whose sync a watcher's signal asked for, until one comes through.
  std::map<int64_t, IdleAsk> idleAsks;
  // When a sync of the account last took up its Sent copies waiting for
  // the IMAP server.
  std::map<int64_t, std::chrono::steady_clock::time_point> sentCopiesNudged;
  bool firstLoad = true;
  std::shared_ptr<AccountsGate> gate = std::make_shared<AccountsGate>();
  // The configuration id of the account whose store rows are being deleted;
  // accounts loads leave it out meanwhile.
  std::string deletingConfigID;
  int64_t pendingSelectMailboxID = 0;
  int64_t pendingSelectMessageID = 0;
  uint64_t folderSettleSeq = 0;
  std::function<void()> folderSettleCancel;
  tui::TimerID folderSettleTimer = 0;
  int64_t folderSettlePending = 0;
  // Per-account sync timers armed at the first accounts load.
  std::map<int64_t, tui::TimerID> syncTimers;
  // The first load found the keychain locked: timers, start-up syncs, the
  // address book and folder refreshes wait for a load that can read it.
  bool startupDeferred = false;
  // The keychain's state (usable, reason); config::KeyringStatus when empty
  // (tests set it).
  std::function<std::pair<bool, std::string>()> keyringStatus;
};

}  // namespace lp::ui
