#include "ui/sync/fill.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/model/start_services.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

bool accountSyncing(const Model& m, int64_t accountID) {
  for (int64_t id : m.sync->syncing) {
    const db::Mailbox* mb = m.mailboxByID(id);
    if (mb && mb->AccountID == accountID) return true;
  }
  return false;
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
  m.sync->filling.erase(mailboxID);
  m.sync->fillSettled.insert(mailboxID);
  updateFillStatus(m);
}

}  // namespace

bool folderNeedsFill(const db::Mailbox& mb) { return db::IsUnset(mb.LastSynced) || mb.Uncached != 0; }

std::string fillStatusText(const db::Mailbox& mb) {
  const std::string name = cleanDisplayName(mb.DisplayName.empty() ? mb.Name : mb.DisplayName);
  if (mb.ServerMessages < 0 || mb.Uncached < 0) return name + ": fetching all mail";
  int64_t cached = std::max<int64_t>(mb.ServerMessages - mb.Uncached, 0);
  return fmt::format("{}: {} of {} messages cached", name, cached, mb.ServerMessages);
}

tui::Cmd continueHistoryFill(Model& m, int64_t accountID) {
  if (!syncsAutomatically(m, accountID) || accountSyncing(m, accountID)) return {};
  std::vector<const db::Mailbox*> order;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID && isInboxMailbox(mb)) order.push_back(&mb);
  }
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID && !isInboxMailbox(mb)) order.push_back(&mb);
  }
  for (const db::Mailbox* mb : order) {
    if (m.sync->fillSettled.contains(mb->ID)) continue;
    if (!folderNeedsFill(*mb)) {
      m.sync->fillSettled.insert(mb->ID);
      continue;
    }
    int64_t id = mb->ID;
    tui::Cmd page = syncFillPageCmd(m, id, 0);
    if (!page) return {};
    m.sync->filling.insert(id);
    updateFillStatus(m);
    return tui::Batch(std::move(page), startSpinnerIfIdle(m));
  }
  return {};
}

tui::Cmd afterSyncPage(Model& m, const MailboxSyncedMsg& msg) {
  for (auto& mb : m.sync->mailboxes) {
    if (mb.ID != msg.MailboxID || msg.Uncached < 0) continue;
    mb.Uncached = msg.Uncached;
    mb.ServerMessages = msg.ServerMessages;
  }
  if (msg.More) return syncNextPageCmd(m, msg.MailboxID, msg.AppliedState, msg.Fill, msg.Known);
  if (fillContinues(msg)) {
    updateFillStatus(m);
    return syncFillPageCmd(m, msg.MailboxID, msg.AppliedState, msg.Known);
  }
  if (msg.Fill) settle(m, msg.MailboxID);
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  return mb ? continueHistoryFill(m, mb->AccountID) : tui::Cmd{};
}

bool fillContinues(const MailboxSyncedMsg& msg) { return msg.Fill && msg.FillTook > 0 && msg.Uncached > 0; }

void settleFailedFill(Model& m, const MailboxSyncedMsg& msg) {
  if (!msg.Fill) return;
  m.sync->filling.erase(msg.MailboxID);
  updateFillStatus(m);
}

}  // namespace lp::ui
