// Local folder preferences (hidden, sibling order) and moves in the
// folder hierarchy, which are renames on the server.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "db/db.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

namespace {

constexpr const char* kNoNesting = "this account does not support nested folders";

const std::vector<SidebarRow>& rowsOf(const Model& m) { return m.sidebar->sidebarRows; }

// Any index is accepted, -1 and one past the end included, so callers can probe i - 1 or i + 1
// without checking bounds first.
bool folderRowAt(const Model& m, int i) {
  return i >= 0 && i < static_cast<int>(rowsOf(m).size()) && rowsOf(m)[static_cast<size_t>(i)].kind == SidebarRowKind::kFolder;
}

// Indexes without a bounds check, so call it only for a row that folderRowAt has accepted or that
// is otherwise known to exist.
int depthAt(const Model& m, int i) { return rowsOf(m)[static_cast<size_t>(i)].depth; }

// Null both for a row that is not a folder and for a folder row whose mailbox the model no longer
// holds. The pointer leads into the model's mailbox list, so copy what must outlive a change to
// that list.
const db::Mailbox* mailboxAt(const Model& m, int i) {
  return folderRowAt(m, i) ? m.mailboxByID(rowsOf(m)[static_cast<size_t>(i)].mailboxID) : nullptr;
}

// A child directly follows its parent at a greater depth, so looking at the next row is enough.
// Only children that have a row count.
bool rowHasChildren(const Model& m, int i) { return folderRowAt(m, i + 1) && depthAt(m, i + 1) > depthAt(m, i); }

// A fold is keyed by account ID and full folder name: folder "Work" of account 3 is
// "folder:3:Work". The spelling must stay equal to the key the fold is stored under, or folded
// folders read as open.
bool rowCollapsed(const Model& m, int i) {
  const db::Mailbox* mb = mailboxAt(m, i);
  return mb && m.sidebar->collapsedSections.contains(fmt::format("folder:{}:{}", mb->AccountID, mb->Name));
}

// Positions become 10, 20, 30 and so on: {"A", "B"} gives A=10 and B=20. A name listed twice keeps
// its later position, since the second write replaces the first.
std::map<std::string, int64_t> numbered(const std::vector<std::string>& names) {
  std::map<std::string, int64_t> out;
  for (size_t i = 0; i < names.size(); ++i) out[names[i]] = static_cast<int64_t>(i + 1) * 10;
  return out;
}

// The cursor stays where it is when the folder has no row. Scrolling is left to the caller, which
// follows up with clampSidebarOffset.
void moveCursorToFolder(Model& m, int64_t id) { m.restoreSidebarSelection({SidebarRowKind::kFolder, id}); }

// The nearest folder row above `from` that is shallower than `depth`,
// walking over folder rows only; -1 when a non-folder row or the top comes first.
int shallowerAbove(const Model& m, int from, int depth) {
  for (int i = from - 1; i >= 0; --i) {
    if (!folderRowAt(m, i)) return -1;
    if (depthAt(m, i) < depth) return i;
  }
  return -1;
}

}  // namespace

// Widens from the row in both directions while rows are at least as deep, then keeps those of
// exactly the same depth. With depths 0,1,2,1,0 and row 1, the span is rows 1 to 3 and the result
// is {1, 3}. The row itself is included, and the order is top to bottom.
std::vector<int> folderSiblings(const Model& m, int row) {
  std::vector<int> out;
  if (!folderRowAt(m, row)) return out;
  const int d = depthAt(m, row);
  int lo = row, hi = row;
  while (folderRowAt(m, lo - 1) && depthAt(m, lo - 1) >= d) --lo;
  while (folderRowAt(m, hi + 1) && depthAt(m, hi + 1) >= d) ++hi;
  for (int i = lo; i <= hi; ++i) {
    if (depthAt(m, i) == d) out.push_back(i);
  }
  return out;
}

// Direct children only: with the parent at depth 1, rows at depth 2 are taken and those at depth 3
// are walked over. The walk ends at the first row that is not deeper than the parent.
std::vector<std::string> childRowNames(const Model& m, int row) {
  std::vector<std::string> out;
  if (!folderRowAt(m, row)) return out;
  const int d = depthAt(m, row);
  for (int i = row + 1; folderRowAt(m, i) && depthAt(m, i) > d; ++i) {
    if (depthAt(m, i) != d + 1) continue;
    if (const db::Mailbox* mb = mailboxAt(m, i)) out.push_back(mb->Name);
  }
  return out;
}

// True only for an open folder with child rows on screen. An up or down move enters such a folder,
// but steps past a leaf or a folded one as a plain sibling.
bool nestableParent(const Model& m, int row) {
  const db::Mailbox* mb = mailboxAt(m, row);
  return mb && rowHasChildren(m, row) && !rowCollapsed(m, row) && !isInboxName(mb->Name) &&
         protectedFolderReason(*mb).empty();
}

// ---- Hide and show ----

tui::Cmd toggleHideSelectedFolder(Model& m) {
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox) return m.statusAndClear("select a folder to hide", false);
  const db::Mailbox mb = *t.mailbox;
  if (isInboxName(mb.Name)) return m.statusAndClear("the Inbox can't be hidden", true);
  auto& prefs = m.sidebar->mailboxPrefs;
  // A folder with no stored preference starts from the default record, and the toggle works from
  // that.
  db::MailboxPref current;
  if (auto a = prefs.find(mb.AccountID); a != prefs.end()) {
    if (auto p = a->second.find(mb.Name); p != a->second.end()) current = p->second;
  }
  const bool hidden = !current.Hidden;
  // The database is written first, so a failed write returns with the preferences in memory and
  // the rows unchanged. Without a database the change lives in memory only.
  if (m.db) {
    if (Status st = m.db->SetMailboxHidden(mb.AccountID, mb.Name, hidden); !st)
      return m.statusAndClear("hide folder failed: " + st.error().text(), true);
  }
  prefs[mb.AccountID][mb.Name].Hidden = hidden;
  const int before = m.sidebar->sidebarCursor;
  m.rebuildSidebar();
  if (!hidden) {
    moveCursorToFolder(m, mb.ID);
    m.clampSidebarOffset();
    return m.statusAndClear("folder shown", false);
  }
  if (!m.sidebar->showHiddenFolders) {
    // The hidden folder's row is gone, so the cursor keeps its index and lands on whatever moved
    // up into it. If the last of six rows was hidden, min(5, 4) puts it on row 4. The message list
    // is emptied because it belonged to the hidden folder.
    m.sidebar->sidebarCursor = std::min(before, std::max(static_cast<int>(rowsOf(m).size()) - 1, 0));
    m.clampSidebarOffset();
    m.clearMessages();
    return m.statusAndClear(
        "folder hidden (only in LarkPost). Use \"Show hidden folders\" in the command palette to bring it back", false);
  }
  moveCursorToFolder(m, mb.ID);
  m.clampSidebarOffset();
  return m.statusAndClear("folder hidden", false);
}

tui::Cmd toggleShowHiddenFolders(Model& m) {
  m.sidebar->showHiddenFolders = !m.sidebar->showHiddenFolders;
  const db::Mailbox* mb = m.selectedMailbox();
  // 0 means no openable folder was selected; the rebuild alone then decides where the cursor goes.
  const int64_t keep = mb ? mb->ID : 0;
  m.rebuildSidebar();
  if (keep != 0) {
    const int before = m.sidebar->sidebarCursor;
    const db::Mailbox* now = m.selectedMailbox();
    // The rebuild normally keeps the cursor on the same row; this second search by ID covers the
    // case where it did not.
    if (!now || now->ID != keep) m.restoreSidebarSelection({SidebarRowKind::kFolder, keep});
    const db::Mailbox* after = m.selectedMailbox();
    if (after && after->ID == keep) {
      m.clampSidebarOffset();
    } else {
      // The folder itself went out of view with the hidden ones. The cursor keeps the place the
      // rebuild gave it, and the list is emptied so it doesn't show messages of a folder that is
      // no longer selected.
      m.sidebar->sidebarCursor = before;
      m.clearMessages();
    }
  }
  return m.statusAndClear(m.sidebar->showHiddenFolders ? "showing hidden folders" : "hidden folders are hidden again",
                          false);
}

std::string showHiddenFoldersLabel(const Model& m) {
  return m.sidebar->showHiddenFolders ? "Hide hidden folders again" : "Show hidden folders";
}

// ---- Up and down ----

tui::Cmd moveSelectedFolder(Model& m, int direction) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox || isInboxName(t.mailbox->Name)) return {};
  const db::Mailbox mb = *t.mailbox;
  const int c = m.sidebar->sidebarCursor;
  const int d = depthAt(m, c);
  // Protected folders can still be reordered among their siblings; they are only kept from being
  // nested.
  const bool isProtected = !protectedFolderReason(mb).empty();
  const std::string edge = std::string("already at the ") + (direction < 0 ? "top" : "bottom");
  int b = -1;
  if (direction > 0) {
    // Skips the folder's own descendants, which move with it and so can't be its neighbour.
    b = c + 1;
    while (folderRowAt(m, b) && depthAt(m, b) > d) ++b;
  } else {
    b = c - 1;
  }
  // Past the end of the folder rows a nested folder can still leave its parent; only a top-level
  // one is really at the edge.
  if (!folderRowAt(m, b)) {
    if (d > 0) return outdentSelectedFolder(m, direction, mb);
    return m.statusAndClear(edge, false);
  }
  // A shallower neighbour is the parent itself when moving up, or the first row after the parent's
  // subtree when moving down. Either way the folder leaves its parent.
  if (depthAt(m, b) < d) return outdentSelectedFolder(m, direction, mb);
  if (!isProtected && direction > 0 && nestableParent(m, b)) return nestSelectedFolder(m, b, true, mb);
  if (!isProtected && direction < 0 && depthAt(m, b) > d) {
    // The row above lies deep inside the previous sibling's subtree, so climb to that sibling. If
    // it can't be nested into, the code falls through to a plain swap.
    int prev = b;
    while (folderRowAt(m, prev) && depthAt(m, prev) != d) --prev;
    if (folderRowAt(m, prev) && nestableParent(m, prev)) return nestSelectedFolder(m, prev, false, mb);
  }
  const std::vector<int> group = folderSiblings(m, c);
  const auto at = std::find(group.begin(), group.end(), c);
  const int k = static_cast<int>(at - group.begin());
  const int target = k + direction;
  if (target < 0 || target >= static_cast<int>(group.size())) return m.statusAndClear(edge, false);
  std::vector<std::string> names;
  for (int row : group) {
    const db::Mailbox* x = mailboxAt(m, row);
    // An unresolved row adds an empty name to keep this list in step with the group, so that k and
    // target stay valid for the swap. The empty names are dropped only afterwards.
    names.push_back(x ? x->Name : "");
  }
  std::swap(names[static_cast<size_t>(k)], names[static_cast<size_t>(target)]);
  std::erase(names, std::string());
  // The whole group is renumbered, not just the swapped pair, so siblings that had no order yet
  // get one too. Moving C up in A, B, C stores A=10, C=20, B=30.
  const auto orders = numbered(names);
  if (m.db) {
    if (Status st = m.db->SetMailboxOrders(mb.AccountID, orders); !st)
      return m.statusAndClear("reorder failed: " + st.error().text(), true);
  }
  auto& prefs = m.sidebar->mailboxPrefs[mb.AccountID];
  for (const auto& [name, order] : orders) prefs[name].Order = order;
  m.rebuildSidebar();
  moveCursorToFolder(m, mb.ID);
  m.clampSidebarOffset();
  return {};
}

// ---- Nest and outdent ----

tui::Cmd indentSelectedFolder(Model& m) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox) return {};
  const db::Mailbox mb = *t.mailbox;
  if (mb.Delimiter.empty()) return m.statusAndClear(kNoNesting, false);
  if (std::string why = protectedFolderReason(mb); !why.empty()) return m.statusAndClear(why, true);
  const int c = m.sidebar->sidebarCursor;
  const std::vector<int> group = folderSiblings(m, c);
  const int k = static_cast<int>(std::find(group.begin(), group.end(), c) - group.begin());
  if (k == 0) return m.statusAndClear("no folder above to nest under", false);
  const int parentRow = group[static_cast<size_t>(k - 1)];
  const db::Mailbox* parent = mailboxAt(m, parentRow);
  if (!parent) return m.statusAndClear("can't nest a folder under that folder", true);
  if (isInboxName(parent->Name) || !protectedFolderReason(*parent).empty())
    return m.statusAndClear("can't nest a folder under " + folderDisplayName(*parent), true);
  // Sibling orders are numbered from the visible child rows, so a folded parent gets the rename
  // without any orders.
  if (rowCollapsed(m, parentRow)) {
    return reparentFolder(m, parent->Name + parent->Delimiter + folderLeaf(mb), std::nullopt, mb);
  }
  return nestSelectedFolder(m, parentRow, false, mb);
}

// Parent "Work" with delimiter "/" and leaf "Bills" gives "Work/Bills". The orders already use the
// new name, because that is what the folder is called once the rename is through.
tui::Cmd nestSelectedFolder(Model& m, int parentRow, bool first, const db::Mailbox& mb) {
  const db::Mailbox* parent = mailboxAt(m, parentRow);
  if (!parent) return {};
  const std::string newName = parent->Name + parent->Delimiter + folderLeaf(mb);
  std::vector<std::string> names = childRowNames(m, parentRow);
  if (first) {
    names.insert(names.begin(), newName);
  } else {
    names.push_back(newName);
  }
  return reparentFolder(m, newName, numbered(names), mb);
}

tui::Cmd outdentFolderKey(Model& m) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox) return {};
  if (depthAt(m, m.sidebar->sidebarCursor) == 0) return m.statusAndClear("already at the top level", false);
  // The +1 places the folder directly below its former parent.
  return outdentSelectedFolder(m, +1, *t.mailbox);
}

// Moves the folder one level up, next to its old parent: above it for a negative direction, below
// it for a positive one. Moving A/W/B up out of A/W names it A/B, and with a sibling A/V the
// orders become A/V=10, A/B=20, A/W=30.
tui::Cmd outdentSelectedFolder(Model& m, int direction, const db::Mailbox& mb) {
  if (std::string why = protectedFolderReason(mb); !why.empty()) return m.statusAndClear(why, true);
  const int c = m.sidebar->sidebarCursor;
  const int parentRow = shallowerAbove(m, c, depthAt(m, c));
  if (parentRow < 0) return {};
  const int grandRow = shallowerAbove(m, parentRow, depthAt(m, parentRow));
  const db::Mailbox* parent = mailboxAt(m, parentRow);
  if (!parent) return {};
  std::string newName;
  // No grandparent row means the parent is at the top level, so the new name comes from the leaf
  // and the account's folder list instead of a parent path.
  if (grandRow < 0) {
    newName = qualifyFolderName(folderLeaf(mb), accountFolders(m, mb.AccountID)).first;
  } else {
    const db::Mailbox* grand = mailboxAt(m, grandRow);
    if (!grand) return {};
    newName = grand->Name + mb.Delimiter + folderLeaf(mb);
  }
  std::vector<std::string> names;
  for (int row : folderSiblings(m, parentRow)) {
    const db::Mailbox* x = mailboxAt(m, row);
    if (!x) continue;
    if (row == parentRow && direction < 0) names.push_back(newName);
    names.push_back(x->Name);
    if (row == parentRow && direction > 0) names.push_back(newName);
  }
  return reparentFolder(m, newName, numbered(names), mb);
}

// Nesting and outdenting both end here. The moves above build names without always checking the
// delimiter, so an empty one is refused at this point, as is a name already taken. The busy flag
// is set only once the move is really going ahead, and it turns away further moves while the
// rename runs.
tui::Cmd reparentFolder(Model& m, const std::string& newName, std::optional<std::map<std::string, int64_t>> orders,
                        const db::Mailbox& mb) {
  if (mb.Delimiter.empty()) return m.statusAndClear(kNoNesting, false);
  if (std::string clash = renameClash(m, newName, mb); !clash.empty())
    return m.statusAndClear("can't move there: a folder named " + Quote(clash) + " already exists", true);
  m.setStatus("moving folder...", false);
  m.sidebar->folderOpBusy = true;
  return renameFolderCmd(m, mb, newName, std::move(orders));
}

}  // namespace lp::ui
