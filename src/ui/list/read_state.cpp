#include "ui/list/read_state.h"

#include <algorithm>
#include <array>
#include <map>

#include "db/db.h"
#include "ui/model/messages.h"

#include "ui/model/model.h"

namespace lp::ui {

namespace {
constexpr std::array<const char*, 10> kReadFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
}

std::string readAnimationFrameText(const Model& m) {
  const int f = m.list.readAnimationFrame;
  return kReadFrames[static_cast<size_t>(f >= 0 ? f % 10 : 0)];
}


namespace {
bool anythingPending(const Model& m) {
  return !m.list.pendingReads.empty() || !m.list.pendingDestructiveActions.empty();
}

tui::Cmd readAnimationTick(uint64_t generation) {
  return tui::Tick(std::chrono::milliseconds(250),
                   [generation](std::chrono::system_clock::time_point) -> tui::Msg {
                     return readAnimationTickMsg{generation};
                   });
}

Result<int64_t> countOf(db::DB& store, std::string_view sql, const std::vector<db::SqlValue>& args) {
  auto row = store.QueryRow(sql, args);
  if (!row) return std::unexpected(row.error());
  if (row->empty() || !std::holds_alternative<int64_t>((*row)[0])) return Fail("unexpected count");
  return std::get<int64_t>((*row)[0]);
}
}  // namespace

tui::Cmd ensureReadAnimation(Model& m) {
  if (!anythingPending(m) || m.list.readAnimationRunning) return {};
  m.list.readAnimationRunning = true;
  return readAnimationTick(++m.list.readAnimationGeneration);
}

bool handleReadAnimationMsg(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  const auto* t = msg.as<readAnimationTickMsg>();
  if (!t) return false;
  if (!m.list.readAnimationRunning || t->Generation != m.list.readAnimationGeneration) return true;
  if (!anythingPending(m)) {
    m.list.readAnimationRunning = false;
    return true;
  }
  m.list.readAnimationFrame = (m.list.readAnimationFrame + 1) % 10;
  ++m.composeDisplayRevision;
  out = readAnimationTick(t->Generation);
  return true;
}

Status recountMailboxUnread(Model& m, int64_t mailboxID) {
  if (!m.db) return Fail("database unavailable");
  auto& store = *m.db;
  auto tx = store.Begin();
  if (!tx) return std::unexpected(tx.error());
  constexpr std::string_view one = "SELECT COUNT(*) FROM messages WHERE id = ? AND mailbox_id = ? AND read = 0";
  LP_ASSIGN(int64_t count,
                      countOf(store, "SELECT COUNT(*) FROM messages WHERE mailbox_id = ? AND read = 0", {mailboxID}));
  std::map<int64_t, bool> excluded;
  for (const auto& a : m.list.pendingDestructiveActions) {
    for (const auto& e : a.Entries) {
      if (e.Message.MailboxID != mailboxID || e.Message.Read) continue;
      LP_ASSIGN(int64_t n, countOf(store, one, {e.Message.ID, mailboxID}));
      excluded[e.Message.ID] = n == 0;
    }
  }
  for (const auto& [id, ref] : m.list.confirmedDeleteCache) {
    if (ref.MailboxID != mailboxID) continue;
    LP_ASSIGN(int64_t n, countOf(store, one, {id, mailboxID}));
    count -= n;
  }
  count = std::max<int64_t>(count, 0);
  if (auto r = store.Exec("UPDATE mailboxes SET unread_count = ? WHERE id = ?", {count, mailboxID}); !r) {
    return std::unexpected(r.error());
  }
  LP_TRY(tx->Commit());
  for (const auto& [id, ex] : excluded) {
    if (ex) {
      m.list.pendingUnreadExcluded.insert(id);
    } else {
      m.list.pendingUnreadExcluded.erase(id);
    }
  }
  for (auto& mb : m.sync.mailboxes) {
    if (mb.ID == mailboxID) mb.UnreadCount = count;
  }
  return {};
}

}  // namespace lp::ui
