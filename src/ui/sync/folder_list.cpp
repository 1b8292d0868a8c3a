#include "ui/sync/folder_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>

#include "base/context.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/list/page_merge.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/fill.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_results.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/tags.h"

namespace lp::ui {

namespace {

template <class T>
tui::Cmd answer(T msg) {
  return [msg = std::move(msg)]() -> tui::Msg { return msg; };
}

// The folder-list refresh off the loop, inside the account's session.
// The stored list is read inside it too, as a folder create, rename or
// delete writes the store within its own session: the stored names and
// the server's are then of one moment. Read before, a rename that ran in
// between would make the renamed folders new here and prune their rows
// under their old names.
MailboxesRefreshedMsg refreshFolders(db::DB& store, const ClientSessionFunc& session, const config::AccountConfig& cfg,
                                     int64_t accountID) {
  MailboxesRefreshedMsg out;
  out.AccountID = accountID;
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
  auto st = session(ctx, cfg, [&](imap::Client& c) -> Status {
    LP_ASSIGN(auto stored, store.ListMailboxes(accountID));
    std::map<std::string, const db::Mailbox*> byName;
    for (const auto& mb : stored) byName.emplace(mb.Name, &mb);
    LP_ASSIGN(auto listed, c.ListMailboxes(ctx));
    // Without an answer every folder counts as the user's own.
    auto spaces = c.ListNamespaces(ctx);
    std::set<std::string> serverNames;
    for (auto& info : listed) {
      if (spaces) {
        if (auto mark = namespaceAttribute(info.Name, info.Delimiter, spaces->OtherUsers, spaces->Shared); !mark.empty())
          info.Flags.push_back(std::move(mark));
      }
      serverNames.insert(info.Name);
      auto have = byName.find(info.Name);
      db::Mailbox fresh = have != byName.end() ? *have->second : db::Mailbox{};
      fresh.AccountID = accountID;
      fresh.Name = info.Name;
      fresh.Delimiter = info.Delimiter;
      fresh.DisplayName = displayNameForDelimiter(info.Name, info.Delimiter);
      fresh.Flags = info.Flags;
      bool known = have != byName.end();
      bool same = known && sameMailboxMetadata(*have->second, fresh);
      if (same && have->second->DisplayName == fresh.DisplayName) continue;
      auto id = store.UpsertMailbox(fresh);
      if (!id) continue;  // the next refresh tries again
      fresh.ID = *id;
      if (!known) {
        out.Mailboxes.push_back(std::move(fresh));
      } else if (!same) {
        out.Updated.push_back(std::move(fresh));
      }
    }
    for (int64_t id : prunableMailboxIDs(stored, serverNames)) {
      auto gone = std::find_if(stored.begin(), stored.end(), [id](const db::Mailbox& mb) { return mb.ID == id; });
      if (!store.ResetMailboxCache(id) || !store.DeleteMailbox(id)) continue;
      LP_IGNORE(store.DeleteMailboxPrefs(accountID, gone->Name), "a leftover preference is harmless");
      out.Removed.push_back(id);
    }
    return Ok();
  });
  if (!st) out.Err = st.error();
  return out;
}

}  // namespace

bool selectableMailbox(const db::Mailbox& mb) { return imap::SelectableFlags(mb.Flags); }

NamespaceKind folderNamespace(const db::Mailbox& mb) {
  for (const auto& f : mb.Flags) {
    if (f == kOtherUsersFolder) return NamespaceKind::kOtherUsers;
    if (f == kSharedFolder) return NamespaceKind::kShared;
  }
  return NamespaceKind::kPersonal;
}

std::string namespaceAttribute(const std::string& name, const std::string& delimiter,
                               const std::vector<std::string>& otherUsers, const std::vector<std::string>& shared) {
  auto under = [&](const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes) {
      if (p.empty()) continue;
      if (name.starts_with(p)) return true;
      // The prefix's root ("shared" of "shared."), listed as a level.
      if (!delimiter.empty() && p.ends_with(delimiter) && name == p.substr(0, p.size() - delimiter.size())) return true;
    }
    return false;
  };
  if (under(otherUsers)) return kOtherUsersFolder;
  if (under(shared)) return kSharedFolder;
  return "";
}

std::vector<int64_t> prunableMailboxIDs(const std::vector<db::Mailbox>& stored,
                                        const std::set<std::string>& serverNames) {
  std::vector<int64_t> out;
  if (serverNames.empty()) return out;
  for (const auto& mb : stored) {
    if (!serverNames.contains(mb.Name) && !isInboxMailbox(mb)) out.push_back(mb.ID);
  }
  return out;
}

bool sameMailboxMetadata(const db::Mailbox& stored, const db::Mailbox& fresh) {
  if (stored.Delimiter != fresh.Delimiter || stored.Flags.size() != fresh.Flags.size()) return false;
  for (const auto& f : fresh.Flags) {
    bool found = std::any_of(stored.Flags.begin(), stored.Flags.end(),
                             [&](const std::string& s) { return EqualFoldASCII(s, f); });
    if (!found) return false;
  }
  return true;
}

tui::Cmd refreshMailboxesCmd(const Model& m, int64_t accountID) {
  const db::Account* a = loadedAccount(m, accountID);
  if (!a) return {};
  auto ac = accountConfigFor(m.cfg.Accounts, *a);
  if (!ac) {
    MailboxesRefreshedMsg out;
    out.AccountID = accountID;
    out.Err = ac.error();
    return answer(std::move(out));
  }
  if (!m.db || !m.sessions || ac->IMAPHost.empty()) return {};
  return [store = m.db, session = clientSessionOf(m), cfg = *ac, accountID]() -> tui::Msg {
    return refreshFolders(*store, session, cfg, accountID);
  };
}

tui::Cmd handleMailboxesRefreshed(Model& m, const MailboxesRefreshedMsg& msg) {
  if (msg.Err) {
    config::Config scope;
    if (const db::Account* a = loadedAccount(m, msg.AccountID)) {
      if (auto ac = accountConfigFor(m.cfg.Accounts, *a)) scope.Accounts = {*ac};
    }
    Error err(config::RedactSecrets(msg.Err->text(), scope));
    logFetch(fmt::format("account {}", msg.AccountID), "(folders)", 0, {}, {}, {}, err);
    // A refresh that failed changes nothing on the screen: it fails while
    // listing, before any folder is written, and the next one starts over
    // (the fill's wake-up asks for it).
    return noteFolderListFailed(m, msg.AccountID);
  }
  m.sync->folderListFailed.erase(msg.AccountID);
  if (msg.Mailboxes.empty() && msg.Updated.empty() && msg.Removed.empty()) return {};
  const db::Mailbox* sel = m.selectedMailbox();
  const int64_t selectedID = sel ? sel->ID : 0;
  auto& loaded = m.sync->mailboxes;
  // A folder another result loaded first (a create's, whose row the
  // refresh found on the server and in the store) is not loaded twice;
  // an update for a folder renamed since is no longer its news.
  for (const auto& mb : msg.Mailboxes) {
    if (!m.mailboxByID(mb.ID)) loaded.push_back(mb);
  }
  for (const auto& u : msg.Updated) {
    for (auto& mb : loaded) {
      if (mb.ID != u.ID || mb.Name != u.Name) continue;
      mb.DisplayName = u.DisplayName;
      mb.Delimiter = u.Delimiter;
      mb.Flags = u.Flags;
    }
  }
  bool selectedGone = false;
  for (int64_t id : msg.Removed) {
    m.sync->syncing.erase(id);
    m.sync->syncVisible.erase(id);
    std::erase_if(loaded, [id](const db::Mailbox& mb) { return mb.ID == id; });
    selectedGone = selectedGone || id == selectedID;
  }
  if (selectedGone) m.clearMessages();
  m.rebuildSidebar();
  // An inbox the server showed for the first time is fetched now rather
  // than at the next tick.
  std::vector<tui::Cmd> cmds;
  for (const auto& mb : msg.Mailboxes) {
    if (isInboxMailbox(mb) && db::IsUnset(mb.LastSynced) && syncsAutomatically(m, mb.AccountID))
      cmds.push_back(syncMailboxCmd(m, mb.ID, false));
  }
  // The folders new to the store fill in too (after the account's inboxes).
  if (!msg.Mailboxes.empty()) cmds.push_back(continueHistoryFill(m, msg.AccountID));
  return tui::Batch(std::move(cmds));
}

// ---- Older messages ----

std::optional<OlderPageRows> readOlderPageRows(const std::shared_ptr<db::DB>& store, int64_t mailboxID,
                                               uint32_t uidFrom, uint32_t uidBefore) {
  if (!store) return std::nullopt;
  auto r = store->ListUIDRangeSlimRows(mailboxID, uidFrom, uidBefore);
  if (!r) return std::nullopt;
  OlderPageRows out;
  out.Members.insert(r->Members.begin(), r->Members.end());
  out.ConversationOf.insert(r->Conversations.begin(), r->Conversations.end());
  out.Rows = MessageList(std::move(r->Rows));
  std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, out.Rows);
  return out;
}

tui::Cmd loadOlderMessagesCmd(Model& m, int64_t mailboxID) {
  // The history fill holds the folder: the end of the list says how far
  // it has come rather than nothing.
  if (m.sync->filling.contains(mailboxID)) {
    if (const db::Mailbox* mb = m.mailboxByID(mailboxID)) return m.statusAndClear(fillStatusText(*mb), false);
  }
  if (m.sync->syncing.contains(mailboxID) || m.sync->olderExhausted.contains(mailboxID)) return {};
  OlderMessagesLoadedMsg out;
  out.MailboxID = mailboxID;
  auto failed = [&](Error err) {
    out.Err = std::move(err);
    return answer(out);
  };
  if (!m.db) return failed(Error("load mailbox: database unavailable"));
  auto mb = m.db->GetMailbox(mailboxID);
  if (!mb) return failed(Error::Wrap("load mailbox", mb.error()));
  auto oldest = m.db->OldestMessageUID(mailboxID);
  if (!oldest) return failed(Error::Wrap("oldest message", oldest.error()));
  if (*oldest < 2) {
    out.Exhausted = true;
    return answer(out);
  }
  auto account = m.db->GetAccount(mb->AccountID);
  if (!account) return failed(Error::Wrap("load account", account.error()));
  auto ac = accountConfigFor(m.cfg.Accounts, *account);
  if (!ac) return failed(ac.error());
  if (!m.sessions) return failed(Error(imap::kPoolClosed));
  m.sync->syncing.insert(mailboxID);
  return [store = m.db, pool = m.sessions, cfg = *ac, box = *mb, before = *oldest]() -> tui::Msg {
    OlderMessagesLoadedMsg res;
    res.MailboxID = box.ID;
    auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
    auto st = pool->Do(ctx, cfg, [&](imap::Client& c) -> Status {
      LP_ASSIGN(auto page, c.FetchOlderThan(ctx, box.Name, before, kOlderPage));
      int n = static_cast<int>(page.size());
      uint32_t lowest = before;
      for (const auto& msg : page) lowest = std::min(lowest, msg.UID);
      auto stored = storeFetchedMessages(*store, box.ID, std::move(page));
      if (stored.err) return std::unexpected(*stored.err);
      res.Page = readOlderPageRows(store, box.ID, lowest, before);
      // What came in was counted as lacking from the cache; the folder's
      // count is right again at once (the next sync recounts it all).
      if (store->NoteFetchedOlder(box.ID, n, static_cast<int64_t>(stored.fresh.size()))) {
        if (auto unread = store->FolderUnreadCount(box.ID)) (void)store->SetMailboxUnreadCount(box.ID, *unread);
      }
      res.Count = n;
      res.Exhausted = n < kOlderPage;
      return Ok();
    });
    if (!st) {
      res.Count = 0;
      res.Exhausted = false;
      res.Err = st.error();
    }
    return res;
  };
}

tui::Cmd handleOlderMessagesLoaded(Model& m, const OlderMessagesLoadedMsg& msg) {
  ++m.composeDisplayRevision;
  m.sync->syncing.erase(msg.MailboxID);
  m.sync->syncVisible.erase(msg.MailboxID);
  // What syncs before this load left due, should it end their burst.
  tui::Cmd wide = storeWideLoads(m);
  if (msg.Err) return tui::Batch(m.statusAndClear("could not load older mail: " + msg.Err->text(), true), std::move(wide));
  if (msg.Exhausted) m.sync->olderExhausted.insert(msg.MailboxID);
  if (msg.Count <= 0) return tui::Batch(m.statusAndClear("no older mail on the server", false), std::move(wide));
  tui::Cmd status = tui::Batch(m.statusAndClear(fmt::format("loaded {} older", msg.Count), false), std::move(wide));
  const db::Mailbox* sel = m.selectedMailbox();
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  const bool unified = m.selectedUnifiedInbox() && mb && isInboxMailbox(*mb);
  if (!unified && (!sel || sel->ID != msg.MailboxID)) return tui::Batch(std::move(status), reloadAccountsCmd(m));
  // The page joins the loaded list; where that cannot give what a reload
  // gives, the list is read again.
  if (msg.Page && joinOlderPage(m, msg.MailboxID, unified, *msg.Page))
    return tui::Batch(std::move(status), reloadAccountsCmd(m));
  if (unified) return tui::Batch(std::move(status), m.visibleMessagesCmd(), reloadAccountsCmd(m));
  return tui::Batch(std::move(status),
                    loadMailboxMessagesCmd(m.db, msg.MailboxID, m.cfg.Display.UnreadFirst, m.list->readVersion),
                    reloadAccountsCmd(m));
}

tui::Cmd loadOlderUnifiedCmd(Model& m) {
  std::vector<tui::Cmd> cmds;
  for (const auto& mb : std::vector<db::Mailbox>(m.sync->mailboxes)) {
    if (isInboxMailbox(mb)) cmds.push_back(loadOlderMessagesCmd(m, mb.ID));
  }
  return tui::Batch(std::move(cmds));
}

// ---- Sync all ----

namespace {
std::vector<db::Mailbox> syncAllFolders(const Model& m) {
  std::vector<db::Mailbox> out;
  std::copy_if(m.sync->mailboxes.begin(), m.sync->mailboxes.end(), std::back_inserter(out), selectableMailbox);
  return out;
}
}  // namespace

tui::Cmd requestSyncAll(Model& m) {
  const size_t n = syncAllFolders(m).size();
  if (n == 0) return {};
  if (n <= kSyncAllWithoutAsking) return syncAllCmd(m);
  m.overlay = Overlay::kSyncAllConfirm;
  return {};
}

tui::Cmd syncAllCmd(Model& m) {
  restartHistoryFill(m);
  std::vector<tui::Cmd> cmds;
  std::set<int64_t> accounts;
  for (const auto& mb : syncAllFolders(m)) {
    cmds.push_back(syncMailboxCmdWithMode(m, mb.ID, true, false));
    accounts.insert(mb.AccountID);
  }
  cmds.push_back(fileSentCopiesOfAccountsCmd(m, accounts));
  // Everything includes the folders another client made or removed since
  // the list was last read.
  for (const auto& a : m.sync->accounts) {
    if (auto c = refreshMailboxesCmd(m, a.ID)) {
      cmds.push_back(std::move(c));
      m.sync->lastFolderRefresh[a.ID] = Clock::now();
    }
  }
  return tui::Batch(std::move(cmds));
}

std::string syncAllConfirmText(const Model& m) {
  std::set<int64_t> accounts;
  const auto folders = syncAllFolders(m);
  for (const auto& mb : folders) accounts.insert(mb.AccountID);
  return fmt::format(
      "Sync all {} folders across {} {}?\n\nWith this many folders it can take a while. Mail stays usable meanwhile.",
      folders.size(), accounts.size(), accounts.size() == 1 ? "account" : "accounts");
}

tui::Cmd handleSyncAllConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Yes) || keyMatches(k, m.keys.Confirm)) {
    m.overlay = Overlay::kNone;
    return syncAllCmd(m);
  }
  if (keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel)) m.overlay = Overlay::kNone;
  return {};
}

}  // namespace lp::ui
