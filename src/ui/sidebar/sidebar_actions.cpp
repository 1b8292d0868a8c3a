/*
 * Acts on the sidebar row under the cursor: loads its messages, folds or unfolds it, and looks up
 * account settings and colours. The fold functions share one path: move the key between the
 * collapsed and expanded sets, save, rebuild the rows, then find the row again by identity. A
 * rebuild invalidates row pointers, so IDs and keys are copied out beforehand. A false result
 * means the row gave the function nothing to do.
 */
#include "ui/sidebar/sidebar_actions.h"

#include <fmt/format.h>

#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/sidebar/collapse.h"
#include "ui/sidebar/sidebar_rows.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/schedule.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

const SidebarRow* cursorRow(const Model& m) { return m.selectedSidebarRow(); }

// If nothing matches, the cursor stays where the rebuild left it; the offset is brought into line
// either way.
void cursorTo(Model& m, const std::function<bool(const SidebarRow&)>& match) {
  const auto& rows = m.sidebar->sidebarRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (match(rows[i])) {
      m.sidebar->sidebarCursor = static_cast<int>(i);
      break;
    }
  }
  m.clampSidebarOffset();
}

}  // namespace

tui::Cmd loadSelectedFolderCmd(Model& m) {
  // Cancelled before any early return, so a settle scheduled for the previous folder can't outlive
  // the move away from it.
  cancelFolderSettle(m);
  if (m.searchMode) return {};
  if (tui::Cmd v = virtualViewCmd(m)) return v;
  if (const db::Mailbox* mb = m.selectedMailbox()) {
    tui::Cmd load = loadMailboxMessagesCmd(m.db, mb->ID, m.cfg.Display.UnreadFirst, m.list->readVersion);
    // A Drafts folder needs two loads, its messages and the drafts, and both run in one batch.
    if (m.selectedDraftsMailbox()) load = tui::Batch(std::move(load), loadDraftsCmd(m, mb->ID));
    return tui::Batch(std::move(load), scheduleFolderSettle(m));
  }
  m.clearMessages();
  return {};
}

// An empty argument toggles; a value asks for that state. If the folder is already in it, the
// result is still true, but nothing is saved or rebuilt.
bool setSelectedFolderCollapsed(Model& m, std::optional<bool> collapsed) {
  const SidebarRow* row = cursorRow(m);
  if (!row || row->kind != SidebarRowKind::kFolder || !row->hasChildren) return false;
  const db::Mailbox* mb = m.mailboxByID(row->mailboxID);
  if (!mb) return false;
  bool want = collapsed.value_or(!row->collapsed);
  if (want == row->collapsed) return true;
  const int64_t id = mb->ID;
  std::string key = folderCollapseKey(*mb);
  if (want) {
    m.sidebar->collapsedSections.insert(key);
    m.sidebar->expandedSections.erase(key);
  } else {
    m.sidebar->collapsedSections.erase(key);
    m.sidebar->expandedSections.insert(key);
  }
  saveCollapseState(m);
  m.rebuildSidebar();
  cursorTo(m, [id](const SidebarRow& r) { return r.kind == SidebarRowKind::kFolder && r.mailboxID == id; });
  return true;
}

// An open parent is folded first; on a leaf or an already folded folder, the cursor jumps to the
// nearest shallower folder above. From depth 2 that is normally the parent at depth 1. A top-level
// folder with nothing to fold returns false.
bool collapseOrJumpToParentFolder(Model& m) {
  const SidebarRow* row = cursorRow(m);
  if (!row || row->kind != SidebarRowKind::kFolder) return false;
  if (row->hasChildren && !row->collapsed) return setSelectedFolderCollapsed(m, true);
  if (row->depth == 0) return false;
  const int depth = row->depth;
  for (int i = m.sidebar->sidebarCursor - 1; i >= 0; --i) {
    const auto& r = m.sidebar->sidebarRows[static_cast<size_t>(i)];
    if (r.kind == SidebarRowKind::kFolder && r.depth < depth) {
      m.sidebar->sidebarCursor = i;
      m.clampSidebarOffset();
      return true;
    }
  }
  return false;
}

bool toggleSelectedAccount(Model& m) {
  const SidebarRow* row = cursorRow(m);
  if (!row || row->kind != SidebarRowKind::kAccount) return false;
  const int64_t id = row->accountID;
  auto& folded = m.sidebar->collapsedAccounts;
  // erase returns how many entries it removed, so a non-zero result means the account was folded
  // and is now open.
  if (folded.erase(id)) {
    m.sidebar->expandedAccounts.insert(id);
  } else {
    folded.insert(id);
    m.sidebar->expandedAccounts.erase(id);
  }
  saveCollapseState(m);
  m.rebuildSidebar();
  cursorTo(m, [id](const SidebarRow& r) { return r.kind == SidebarRowKind::kAccount && r.accountID == id; });
  m.clearMessages();
  return true;
}

bool toggleSelectedSection(Model& m) {
  const SidebarRow* row = cursorRow(m);
  if (!row || (row->kind != SidebarRowKind::kSystemSection && row->kind != SidebarRowKind::kLabelSection)) return false;
  const SidebarRowKind kind = row->kind;
  const int64_t id = row->accountID;
  // Rows that carry no key of their own get one made from the account and the kind of section.
  const std::string key = row->sectionKey.empty() ? sectionKey(id, kind == SidebarRowKind::kSystemSection) : row->sectionKey;
  auto& folded = m.sidebar->collapsedSections;
  if (folded.erase(key)) {
    m.sidebar->expandedSections.insert(key);
  } else {
    folded.insert(key);
    m.sidebar->expandedSections.erase(key);
  }
  saveCollapseState(m);
  m.rebuildSidebar();
  cursorTo(m, [&](const SidebarRow& r) { return r.kind == kind && r.accountID == id && r.sectionKey == key; });
  return true;
}

Result<config::AccountConfig> accountCfgForMailbox(const Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  auto missing = [](const char* what, int64_t id) {
    // The message names the ID that could not be found, while kNoAccountSettings is kept as the
    // inner error, so the general cause isn't lost.
    return std::unexpected(Error(fmt::format("{} ({} {})", kNoAccountSettings.Text, what, id), Error(kNoAccountSettings)));
  };
  if (!mb) return missing("mailbox", mailboxID);
  for (const auto& a : m.sync->accounts) {
    if (a.ID == mb->AccountID) return accountConfigFor(m.cfg.Accounts, a);
  }
  return missing("account", mb->AccountID);
}

// An empty string means no colour of its own: for account 0, for an unknown account, and for each
// account under a retro terminal theme.
std::string accountColor(const Model& m, int64_t accountID) {
  if (accountID == 0 || config::IsRetroTerminalTheme(m.styles.Theme.Name)) return "";
  for (const auto& a : m.sync->accounts) {
    if (a.ID == accountID) return a.Color;
  }
  return "";
}

}  // namespace lp::ui
