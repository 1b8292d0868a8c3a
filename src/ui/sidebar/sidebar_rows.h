// The rows of the accounts pane, built from the stored accounts and
// folders, the local folder preferences and the collapse state; folder
// paths and trees.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/types.h"
#include "ui/model/records.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

using MailboxPrefMap = std::map<int64_t, std::map<std::string, db::MailboxPref>>;

// What decides which folders and triage rows are listed.
struct FolderView {
  const MailboxPrefMap* prefs = nullptr;
  bool showHidden = false;
  bool hideNeedsYou = false;
  bool hideWaiting = false;

  // The folder's own preference; the zero one when it has none.
  db::MailboxPref pref(const db::Mailbox& mb) const;
  // The folders that are neither hidden nor below a hidden folder of the
  // list (all of them while hidden folders are shown).
  std::vector<db::Mailbox> visible(const std::vector<db::Mailbox>& list) const;
};

// The folder's name split at its delimiter, empty elements dropped, and a
// leading INBOX dropped from a longer path (INBOX.Work sits beside INBOX).
std::vector<std::string> mailboxPath(const db::Mailbox& mb);
// A key that compares paths without regard to case.
std::string pathKey(const std::vector<std::string>& elements);
// The folder lies below the ancestor in the same account.
bool mailboxIsDescendant(const db::Mailbox& ancestor, const db::Mailbox& mb);
// The collapse key of a folder's subtree.
std::string folderCollapseKey(const db::Mailbox& mb);

// The account's inbox among its folders: the one named INBOX (any case),
// else one marked \Inbox. A folder such as "Work/Inbox" never takes its
// place; it is listed as a normal folder.
const db::Mailbox* accountInbox(const std::vector<const db::Mailbox*>& folders);

// One section's folders as a tree: parents from the nearest existing
// ancestor, siblings by manual order, rank and name, collapsed subtrees
// left out.
std::vector<SidebarRow> folderTreeRows(const std::vector<db::Mailbox>& folders,
                                       const std::set<std::string>& collapsedSections, const FolderView& view);

// With at least one account: Unified Inbox, Needs You, Waiting on Them,
// Snoozed, Outbox; then per account its header and, unless collapsed, its
// inbox, the System section (provider system folders) and the personal
// section with their folder trees.
std::vector<SidebarRow> buildSidebarRows(const std::vector<db::Account>& accounts,
                                         const std::vector<db::Mailbox>& mailboxes,
                                         const std::set<int64_t>& collapsedAccounts,
                                         const std::set<std::string>& collapsedSections, const FolderView& view = {});

// Two rows stand for the same thing across a rebuild.
bool sameSidebarRow(const SidebarRow& a, const SidebarRow& b);

}  // namespace lp::ui
