// The rows of the accounts pane, built from the stored accounts and folders.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/types.h"
#include "ui/model/records.h"

namespace lp::ui {

struct folderView {
  const std::map<int64_t, std::map<std::string, db::MailboxPref>>& prefs;
  bool showHidden = false;
  bool hideNeedsYou = false;
  bool hideWaiting = false;
};

// With at least one account: Unified Inbox, Needs You, Waiting on Them,
// Snoozed, Outbox; then per account its header and, unless collapsed, its
// inbox, the System section and the personal section with their folders.
std::vector<sidebarRow> buildSidebarRows(const std::vector<db::Account>& accounts,
                                         const std::vector<db::Mailbox>& mailboxes,
                                         const std::set<int64_t>& collapsedAccounts,
                                         const std::set<std::string>& collapsedSections, const folderView& view);

}  // namespace lp::ui
