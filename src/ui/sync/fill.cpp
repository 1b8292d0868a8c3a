#include "ui/sync/fill.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "auth/token_refresh.h"
#include "imap/client.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/model/start_services.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

using steady = std::chrono::steady_clock;

// A sync of the account other than the fill's own pages is in flight.
bool accountSyncing(const Model& m, int64_t accountID) {
  for (int64_t id : m.sync->syncing) {
    const db::Mailbox* mb = m.mailboxByID(id);
    if (mb && mb->AccountID == accountID && !m.sync->filling.contains(id)) return true;
  }
  return false;
}

void stopFilling(Model& m, int64_t mailboxID) {
  m.sync->filling.erase(mailboxID);
  m.sync->fillLanes.erase(mailboxID);
}

void updateFillStatus(Model& m) {
  m.sync->fillStatus.clear();
  for (int64_t id : m.sync->filling) {
    if (const db::Mailbox* mb = m.mailboxByID(id)) {
      m.sync->fillStatus = fillStatusText(*mb);
      return;
    }
  }
}

void settle(Model& m, int64_t mailboxID) {
  stopFilling(m, mailboxID);
  m.sync->fillSettled.insert(mailboxID);
  updateFillStatus(m);
}

std::string folderName(const db::Mailbox& mb) {
  return cleanDisplayName(mb.DisplayName.empty() ? mb.Name : mb.DisplayName);
}

bool waiting(const std::map<int64_t, FillWait>& waits, int64_t id, steady::time_point now) {
  auto w = waits.find(id);
  return w != waits.end() && w->second.until > now;
}

// The server refused the folder itself (a NO or BAD to its SELECT or
// FETCH), rather than the connection, the sign-in or the store failing.
bool folderRefused(const Error& err) {
  if (auth::IsAuthFailure(&err) || auth::IsTokenRevoked(&err)) return false;
  return imap::IsServerRefusal(err);
}

// The timer that takes the account's fill up when its first wait ends;
// none when nothing of the account waits.
tui::Cmd armFillTimer(Model& m, int64_t accountID) {
  const auto now = steady::now();
  std::optional<steady::time_point> first;
  auto consider = [&](const FillWait& w) {
    if (w.until > now && (!first || w.until < *first)) first = w.until;
  };
  if (auto w = m.sync->fillAccountWaits.find(accountID); w != m.sync->fillAccountWaits.end()) consider(w->second);
  for (const auto& [id, w] : m.sync->fillFolderWaits) {
    const db::Mailbox* mb = m.mailboxByID(id);
    if (mb && mb->AccountID == accountID && !m.sync->fillSettled.contains(id)) consider(w);
  }
  if (!first) return {};
  auto& timer = m.sync->fillTimers[accountID];
  if (timer == 0) timer = tui::NewTimerID();
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(*first - now);
  return tui::Tick(
      delay, [accountID](std::chrono::system_clock::time_point) -> tui::Msg { return FillRetryMsg{accountID}; },
      timer);
}

// A page of the folder came through: its wait, and the account's, end (the
// connection works again).
void noteSuccess(Model& m, const MailboxSyncedMsg& msg) {
  m.sync->fillFolderWaits.erase(msg.MailboxID);
  if (const db::Mailbox* mb = m.mailboxByID(msg.MailboxID)) m.sync->fillAccountWaits.erase(mb->AccountID);
}

}  // namespace

bool folderCopyIncomplete(const Model& m, const db::Mailbox& mb) {
  // An account that does not sync by itself is filled by no one: no mark.
  if (!selectableMailbox(mb) || m.sync->filling.contains(mb.ID) || !syncsAutomatically(m, mb.AccountID)) return false;
  if (db::IsUnset(mb.LastSynced)) return true;
  return mb.Uncached > 0;
}

std::chrono::milliseconds fillRetryDelay(int failures) {
  constexpr auto kFirst = std::chrono::milliseconds(1000), kLongest = std::chrono::milliseconds(5 * 60 * 1000);
  auto d = kFirst;
  for (int i = 1; i < failures && d < kLongest; ++i) d *= 2;
  return std::min(d, kLongest);
}

bool folderNeedsFill(const db::Mailbox& mb) { return db::IsUnset(mb.LastSynced) || mb.Uncached != 0; }

std::string fillStatusText(const db::Mailbox& mb) {
  const std::string name = cleanDisplayName(mb.DisplayName.empty() ? mb.Name : mb.DisplayName);
  if (mb.ServerMessages < 0 || mb.Uncached < 0) return name + ": fetching all mail";
  int64_t cached = std::max<int64_t>(mb.ServerMessages - mb.Uncached, 0);
  return fmt::format("{}: {} of {} messages cached", name, cached, mb.ServerMessages);
}

tui::Cmd continueHistoryFill(Model& m, int64_t accountID) {
  if (!syncsAutomatically(m, accountID) || accountSyncing(m, accountID)) return {};
  const auto now = steady::now();
  if (waiting(m.sync->fillAccountWaits, accountID, now)) return armFillTimer(m, accountID);
  std::vector<const db::Mailbox*> order;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID && isInboxMailbox(mb)) order.push_back(&mb);
  }
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID && !isInboxMailbox(mb)) order.push_back(&mb);
  }
  std::set<int> busy;
  for (int64_t id : m.sync->filling) {
    const db::Mailbox* mb = m.mailboxByID(id);
    auto lane = m.sync->fillLanes.find(id);
    if (mb && mb->AccountID == accountID && lane != m.sync->fillLanes.end()) busy.insert(lane->second);
  }
  std::vector<tui::Cmd> pages;
  for (const db::Mailbox* mb : order) {
    if (busy.size() >= static_cast<size_t>(std::max(m.sync->fillLaneCount, 1))) break;
    if (!selectableMailbox(*mb) || m.sync->fillSettled.contains(mb->ID) || m.sync->filling.contains(mb->ID)) continue;
    if (!folderNeedsFill(*mb)) {
      m.sync->fillSettled.insert(mb->ID);
      continue;
    }
    if (waiting(m.sync->fillFolderWaits, mb->ID, now)) continue;
    int64_t id = mb->ID;
    int lane = 0;
    while (busy.contains(lane)) ++lane;
    m.sync->fillLanes[id] = lane;
    tui::Cmd page = syncFillPageCmd(m, id, 0);
    if (!page) {
      m.sync->fillLanes.erase(id);
      break;
    }
    m.sync->filling.insert(id);
    busy.insert(lane);
    pages.push_back(std::move(page));
  }
  if (pages.empty()) return armFillTimer(m, accountID);
  updateFillStatus(m);
  pages.push_back(startSpinnerIfIdle(m));
  return tui::Batch(std::move(pages));
}

tui::Cmd afterSyncPage(Model& m, const MailboxSyncedMsg& msg) {
  for (auto& mb : m.sync->mailboxes) {
    if (mb.ID != msg.MailboxID || msg.Uncached < 0) continue;
    mb.Uncached = msg.Uncached;
    mb.ServerMessages = msg.ServerMessages;
  }
  noteSuccess(m, msg);
  // A folder the fill finished that lacks mail again (more arrived than a
  // sync's page takes) is filled again.
  if (!msg.Fill && msg.Uncached > 0) m.sync->fillSettled.erase(msg.MailboxID);
  if (msg.More || msg.StateDue) return syncNextPageCmd(m, msg.MailboxID, msg.AppliedState, msg.Fill, msg.Known);
  if (fillContinues(msg)) {
    updateFillStatus(m);
    return syncFillPageCmd(m, msg.MailboxID, msg.AppliedState, msg.Known);
  }
  if (msg.Fill) settle(m, msg.MailboxID);
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  return mb ? continueHistoryFill(m, mb->AccountID) : tui::Cmd{};
}

bool fillContinues(const MailboxSyncedMsg& msg) { return msg.Fill && msg.FillTook > 0 && msg.Uncached > 0; }

FillFailure settleFailedFill(Model& m, const MailboxSyncedMsg& msg) {
  if (!msg.Err) return {};
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  if (msg.Fill) {
    stopFilling(m, msg.MailboxID);
    updateFillStatus(m);
  }
  if (!mb) return {};
  const int64_t accountID = mb->AccountID;
  // A sign-in the server refuses is not tried again and again (the server
  // may lock the account): the user signs in again (M) and the next sync
  // takes the fill up.
  if (auth::IsAuthFailure(&*msg.Err) || auth::IsTokenRevoked(&*msg.Err) || looksLikeMissingCredential(msg.Err))
    return {};
  const bool own = folderRefused(*msg.Err);
  // Another sync of the account that failed for the account's sake (the
  // start-up sync of the inbox on a link that is down) pauses the fill
  // too, so that the fill's timer brings the account back; the sync's own
  // failure is shown as ever.
  if (!msg.Fill && (own || !syncsAutomatically(m, accountID))) return {};
  FillWait& w = own ? m.sync->fillFolderWaits[msg.MailboxID] : m.sync->fillAccountWaits[accountID];
  // A page that stored mail or ran a while before it failed had a working
  // link (a cut mid-page): the wait starts short again rather than growing.
  constexpr auto kRanAWhile = std::chrono::seconds(3);
  if (msg.Changed || msg.Total >= kRanAWhile) w.failures = 0;
  ++w.failures;
  w.until = steady::now() + fillRetryDelay(w.failures);
  FillFailure out;
  const std::string text = msg.Err->text();
  if (msg.Fill && w.reported != text) {
    w.reported = text;
    out.status = own ? fmt::format("folder \"{}\" can't be opened on the server: {} — skipped for now, the other "
                                   "folders go on and it is tried again later",
                                   folderName(*mb), text)
                     : fmt::format("fetching all mail paused: {} — it resumes by itself", text);
  }
  std::vector<tui::Cmd> cmds;
  // A folder the server no longer has goes from the list at the next
  // folder-list read: ask for one at its first refusal.
  if (own && w.failures == 1) cmds.push_back(refreshMailboxesCmd(m, accountID));
  cmds.push_back(continueHistoryFill(m, accountID));
  out.next = tui::Batch(std::move(cmds));
  return out;
}

tui::Cmd noteFolderListFailed(Model& m, int64_t accountID) {
  m.sync->folderListFailed.insert(accountID);
  if (!syncsAutomatically(m, accountID)) return {};
  FillWait& w = m.sync->fillAccountWaits[accountID];
  if (w.until <= steady::now()) {
    ++w.failures;
    w.until = steady::now() + fillRetryDelay(w.failures);
  }
  return armFillTimer(m, accountID);
}

tui::Cmd handleFillRetry(Model& m, const FillRetryMsg& msg) {
  // The folder list failed last time: it is read again with the fill.
  tui::Cmd folders;
  if (m.sync->folderListFailed.contains(msg.AccountID) &&
      !waiting(m.sync->fillAccountWaits, msg.AccountID, steady::now()))
    folders = refreshMailboxesCmd(m, msg.AccountID);
  return tui::Batch(std::move(folders), continueHistoryFill(m, msg.AccountID));
}

void restartHistoryFill(Model& m) {
  m.sync->fillFolderWaits.clear();
  m.sync->fillAccountWaits.clear();
  std::erase_if(m.sync->fillSettled, [&](int64_t id) {
    const db::Mailbox* mb = m.mailboxByID(id);
    return mb && folderNeedsFill(*mb);
  });
}

}  // namespace lp::ui
