/*
 * Builds the commands that bring folders and messages from IMAP into the local store, and decides
 * which accounts sync by themselves and how often. Each builder looks up the account and its
 * configuration in the Model, copies what the work needs into a closure and returns that; the
 * closure uses only its copies and answers with a message. The set m.sync.syncing ties calls
 * together: syncMailboxCmd enters a folder before its command runs and refuses a folder already
 * there, so the entry has to be removed once the result is handled.
 */
#include "ui/model/sync.h"

#include <chrono>

#include "base/context.h"
#include "base/strings.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"

namespace lp::ui {

namespace {
// The pointer leads into m.sync.accounts and is good only until that vector changes, so closures
// copy what they need instead of keeping it.
const db::Account* accountByID(const Model& m, int64_t id) {
  for (const auto& a : m.sync.accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}
}  // namespace

// A stored ConfigID is decisive: if no entry has it, the lookup fails even when a name would
// match. Names count only for accounts without a ConfigID.
Result<config::AccountConfig> accountConfigFor(const std::vector<config::AccountConfig>& configs,
                                               const db::Account& account) {
  if (!account.ConfigID.empty()) {
    for (const auto& c : configs) {
      if (c.ID == account.ConfigID) return c;
    }
    return Fail("no configured account for " + account.Name);
  }
  const config::AccountConfig* found = nullptr;
  for (const auto& c : configs) {
    if (c.Name != account.Name) continue;
    // With two entries of the same name, taking the first could sync the account against the wrong
    // server, so the lookup fails instead.
    if (found) return Fail("more than one configured account is named " + account.Name);
    found = &c;
  }
  if (!found) return Fail("no configured account for " + account.Name);
  return *found;
}

// Only a negative SyncMinutes turns automatic sync off. An account whose configuration can't be
// found counts as automatic, which lets syncMailboxCmd report the lookup error.
bool syncsAutomatically(const Model& m, int64_t accountID) {
  const db::Account* a = accountByID(m, accountID);
  if (!a) return true;
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  return !ac || ac->SyncMinutes >= 0;
}

tui::Cmd refreshMailboxesCmd(const Model& m, int64_t accountID) {
  const db::Account* a = accountByID(m, accountID);
  if (!a || !m.db || !m.sessions) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac || ac->IMAPHost.empty()) return {};
  // Later matching is by folder name alone, so folders of other accounts must stay out: two
  // accounts can both have an INBOX.
  std::vector<db::Mailbox> known;
  for (const auto& mb : m.sync.mailboxes) {
    if (mb.AccountID == accountID) known.push_back(mb);
  }
  return [store = m.db, pool = m.sessions, cfg = *ac, accountID, known = std::move(known)]() -> tui::Msg {
    MailboxesRefreshedMsg out;
    out.AccountID = accountID;
    std::vector<imap::MailboxInfo> listed;
    auto ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
    auto st = pool->Do(ctx, cfg, [&](imap::Client& c) -> Status {
      auto r = c.ListMailboxes(ctx);
      if (!r) return std::unexpected(r.error());
      listed = std::move(*r);
      return {};
    });
    if (!st) {
      out.Err = st.error();
      return out;
    }
    for (const auto& info : listed) {
      bool noSelect = false;
      // Folders with either flag can't be opened for messages, so they are never stored. The
      // comparison ignores ASCII case.
      for (const auto& f : info.Flags) noSelect = noSelect || EqualFoldASCII(f, "\\Noselect") || EqualFoldASCII(f, "\\NonExistent");
      if (noSelect) continue;
      const db::Mailbox* have = nullptr;
      for (const auto& k : known) {
        if (k.Name == info.Name) have = &k;
      }
      // Starting from the stored row keeps the fields that the listing doesn't supply, such as
      // LastSynced.
      db::Mailbox mb = have ? *have : db::Mailbox{};
      mb.AccountID = accountID;
      mb.Name = info.Name;
      mb.Delimiter = info.Delimiter;
      mb.DisplayName = displayNameForDelimiter(info.Name, info.Delimiter);
      mb.Flags = info.Flags;
      // An unchanged folder is neither written nor reported, so the message carries only new and
      // changed ones.
      if (have && have->Delimiter == mb.Delimiter && have->Flags == mb.Flags && have->DisplayName == mb.DisplayName)
        continue;
      auto id = store->UpsertMailbox(mb);
      // One failed write doesn't stop the rest. Err keeps the last failure, and the message can
      // hold stored folders beside it.
      if (!id) {
        out.Err = Error::Wrap("store folder " + info.Name, id.error());
        continue;
      }
      mb.ID = *id;
      (have ? out.Updated : out.Mailboxes).push_back(mb);
    }
    return out;
  };
}

tui::Cmd syncMailboxCmd(Model& m, int64_t mailboxID, bool manual, bool passive) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  if (!mb) return {};
  if (m.sync.syncing.contains(mailboxID)) {
    if (manual) return m.statusAndClear("sync already in progress", false);
    return {};
  }
  const db::Account* a = accountByID(m, mb->AccountID);
  if (!a || !m.db || !m.sessions) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac) {
    // The lookup error travels in the same message type as a sync result. The folder hasn't been
    // marked as syncing at this point.
    return [mailboxID, manual, passive, err = ac.error()]() -> tui::Msg {
      MailboxSyncedMsg out;
      out.MailboxID = mailboxID;
      out.Manual = manual;
      out.Passive = passive;
      out.Err = err;
      return out;
    };
  }
  // Marked now rather than inside the command, so a second request made before the command runs is
  // already refused.
  m.sync.syncing.insert(mailboxID);
  if (manual) m.sync.syncVisible.insert(mailboxID);
  tui::Cmd spin;
  // The flag keeps a second manual sync from starting another chain of spinner ticks.
  if (manual && !m.sync.spinnerRunning) {
    m.sync.spinnerRunning = true;
    spin = m.sync.spinner.Tick();
  }
  // A folder never synced before gets fewer messages and more time: 25 within 300 seconds, against
  // 100 within 60 seconds later on.
  bool cold = db::IsUnset(mb->LastSynced);
  auto run = [store = m.db, pool = m.sessions, cfg = *ac, box = *mb, manual, passive, cold]() -> tui::Msg {
    auto started = std::chrono::steady_clock::now();
    MailboxSyncedMsg out;
    out.MailboxID = box.ID;
    out.Manual = manual;
    out.Passive = passive;
    out.Cold = cold;
    auto ctx = Context::Background().WithTimeout(std::chrono::seconds(cold ? 300 : 60));
    std::vector<db::Message> fetched;
    auto st = pool->Do(ctx, cfg, [&](imap::Client& c) -> Status {
      auto r = c.FetchMessages(ctx, box.Name, cold ? 25 : 100);
      if (!r) return std::unexpected(r.error());
      fetched = std::move(*r);
      return {};
    });
    auto finish = [&] {
      out.Total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    };
    if (!st) {
      out.Err = st.error();
      finish();
      return out;
    }
    // Must be read before UpsertMessages, or every fetched message would already be known and none
    // would count as new. If this read fails, the sync goes on with no new messages reported.
    auto known = store->KnownMessageUIDs(box.ID);
    for (auto& msg : fetched) {
      msg.MailboxID = box.ID;
      if (known && !known->contains(msg.UID)) out.NewMessages.push_back(msg);
    }
    if (auto w = store->UpsertMessages(fetched); !w) {
      out.Err = Error::Wrap("store messages", w.error());
      finish();
      return out;
    }
    out.NewCount = static_cast<int>(out.NewMessages.size());
    // Counted after the write so that the fetched messages are included. A failure here leaves the
    // old count and doesn't fail the sync.
    if (auto n = store->CountUnread(box.ID)) (void)store->SetMailboxUnreadCount(box.ID, *n);
    // Reached only after fetch and store succeed, so a failed first sync leaves the folder without
    // a sync time.
    out.SyncedAt = db::NowSeconds();
    (void)store->SetMailboxLastSynced(box.ID, out.SyncedAt);
    finish();
    return out;
  };
  return tui::Batch(tui::Cmd(run), spin);
}

tui::Cmd scheduleNextSync(const Model& m, int64_t accountID) {
  const db::Account* a = accountByID(m, accountID);
  if (!a) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac || ac->SyncMinutes < 0) return {};
  // Zero means the default interval: SyncMinutes 0 gives 30 minutes, or 1,800,000 ms, and 5 gives
  // 300,000 ms. Negative values have already returned.
  auto every = std::chrono::minutes(ac->SyncMinutes == 0 ? 30 : ac->SyncMinutes);
  return tui::Tick(std::chrono::duration_cast<std::chrono::milliseconds>(every),
                   [accountID](TimePoint) { return tui::Msg(AutoSyncMsg{accountID}); });
}

tui::Cmd syncInboxesNowCmd(Model& m) {
  std::vector<tui::Cmd> cmds;
  // Iterates over a copy because syncMailboxCmd gets the Model to change while the loop runs.
  for (const auto& mb : std::vector<db::Mailbox>(m.sync.mailboxes)) {
    if (isInboxMailbox(mb) && syncsAutomatically(m, mb.AccountID)) cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd startSyncTimers(Model& m) {
  std::vector<tui::Cmd> cmds;
  for (const auto& a : m.sync.accounts) cmds.push_back(scheduleNextSync(m, a.ID));
  return tui::Batch(std::move(cmds));
}

}  // namespace lp::ui
