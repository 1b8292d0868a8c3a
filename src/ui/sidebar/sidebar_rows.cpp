/*
 * Turns the stored accounts and folders into the flat list of rows that the pane shows. For each
 * unfolded account, buildSidebarRows picks the inbox, spreads the other folders over sections,
 * filters each section and passes it to folderTreeRows, which nests the folders and flattens them
 * again. Parentage is never stored: it is worked out from mailboxPath and compared through
 * pathKey. Nothing is kept between calls and the preferences and collapse sets are only read, so a
 * change to them shows after the next build. Folds are found by string keys, so code that writes a
 * fold must build the same key.
 */
#include "ui/sidebar/sidebar_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "base/strings.h"
#include "base/utf8.h"
#include "ui/model/display_text.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/folder_list.h"

namespace lp::ui {

namespace {

bool hasFlag(const db::Mailbox& mb, std::string_view flag) {
  return std::any_of(mb.Flags.begin(), mb.Flags.end(), [&](const std::string& f) { return EqualFoldASCII(f, flag); });
}

SidebarRow plainRow(SidebarRowKind kind, int64_t accountID = 0) {
  SidebarRow r;
  r.kind = kind;
  r.accountID = accountID;
  return r;
}

int rankOf(const db::Mailbox& mb) { return mailboxRank(mb.Name, mb.Delimiter, mb.Flags); }

// Rank first, then the lower-cased name byte by byte.
bool folderBefore(const db::Mailbox& a, const db::Mailbox& b) {
  int ra = rankOf(a), rb = rankOf(b);
  if (ra != rb) return ra < rb;
  return ToLowerUnicode(a.Name) < ToLowerUnicode(b.Name);
}

// A folder that cannot be opened stays only as the parent of one that can.
std::vector<db::Mailbox> withoutEmptyParents(const std::vector<db::Mailbox>& list) {
  // The search for an openable descendant runs over the whole input, not over what has been kept
  // so far. With A and A/B unopenable and A/B/C openable, both parents stay, whatever the order of
  // the list.
  std::vector<db::Mailbox> out;
  for (const auto& mb : list) {
    if (selectableMailbox(mb) || std::any_of(list.begin(), list.end(), [&](const db::Mailbox& c) {
          return selectableMailbox(c) && mailboxIsDescendant(mb, c);
        }))
      out.push_back(mb);
  }
  return out;
}

}  // namespace

// Preferences are found by account id and then by the exact stored name, so unlike path comparison
// this lookup is case-sensitive.
db::MailboxPref FolderView::pref(const db::Mailbox& mb) const {
  if (!prefs) return {};
  auto acct = prefs->find(mb.AccountID);
  if (acct == prefs->end()) return {};
  auto p = acct->second.find(mb.Name);
  return p == acct->second.end() ? db::MailboxPref{} : p->second;
}

std::vector<db::Mailbox> FolderView::visible(const std::vector<db::Mailbox>& list) const {
  if (showHidden || !prefs || prefs->empty()) return list;
  // Hidden folders are gathered in a first pass because a child may be listed before its parent.
  // The pointers refer to elements of the list, so the second loop must go by reference for h ==
  // &mb to recognise the hidden folder itself.
  std::vector<const db::Mailbox*> hidden;
  for (const auto& mb : list) {
    if (pref(mb).Hidden) hidden.push_back(&mb);
  }
  std::vector<db::Mailbox> out;
  for (const auto& mb : list) {
    bool gone = std::any_of(hidden.begin(), hidden.end(), [&](const db::Mailbox* h) {
      return h == &mb || mailboxIsDescendant(*h, mb);
    });
    if (!gone) out.push_back(mb);
  }
  return out;
}

std::vector<std::string> mailboxPath(const db::Mailbox& mb) {
  std::vector<std::string> parts;
  if (mb.Name.empty()) return parts;
  // Without a delimiter the whole name is one element. This also keeps the loop below from
  // searching for an empty string, which would match at once and never advance.
  if (mb.Delimiter.empty()) return {mb.Name};
  size_t start = 0;
  for (;;) {
    size_t p = mb.Name.find(mb.Delimiter, start);
    std::string part = mb.Name.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (p == std::string::npos) break;
    start = p + mb.Delimiter.size();
  }
  // A lone INBOX keeps its element, so the inbox still has a path. "INBOX.Work.A" with "." becomes
  // Work, A.
  if (parts.size() >= 2 && EqualFoldASCII(parts[0], "INBOX")) parts.erase(parts.begin());
  return parts;
}

std::string pathKey(const std::vector<std::string>& elements) {
  std::string key;
  for (size_t i = 0; i < elements.size(); ++i) {
    // The NUL keeps element boundaries in the key: {"ab", "c"} and {"a", "bc"} would otherwise
    // give the same one.
    if (i > 0) key.push_back('\0');
    key += elements[i];
  }
  return ToLowerUnicode(key);
}

bool mailboxIsDescendant(const db::Mailbox& ancestor, const db::Mailbox& mb) {
  if (ancestor.AccountID != mb.AccountID || ancestor.ID == mb.ID) return false;
  auto a = mailboxPath(ancestor), p = mailboxPath(mb);
  // An empty path would be a prefix of everything, so it is no ancestor. Otherwise the longer path
  // is cut to the ancestor's length and compared: for Work and work/2024/Q1, the latter is cut to
  // "work" and matches.
  if (a.empty() || a.size() >= p.size()) return false;
  p.resize(a.size());
  return pathKey(p) == pathKey(a);
}

// The name goes in with its case unchanged, so a folder renamed on the server no longer matches
// its stored fold.
std::string folderCollapseKey(const db::Mailbox& mb) { return fmt::format("folder:{}:{}", mb.AccountID, mb.Name); }

const db::Mailbox* accountInbox(const std::vector<const db::Mailbox*>& folders) {
  for (const auto* mb : folders) {
    if (EqualFoldASCII(TrimSpace(mb->Name), "INBOX")) return mb;
  }
  // The flag is tried after all names have been, so a flagged folder early in the list cannot win
  // over one really named INBOX.
  for (const auto* mb : folders) {
    if (hasFlag(*mb, "\\Inbox")) return mb;
  }
  return nullptr;
}

std::vector<SidebarRow> folderTreeRows(const std::vector<db::Mailbox>& folders,
                                       const std::set<std::string>& collapsedSections, const FolderView& view) {
  const size_t n = folders.size();
  std::vector<std::vector<std::string>> paths(n);
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < n; ++i) {
    paths[i] = mailboxPath(folders[i]);
    // Folders with equal keys, such as Work and INBOX/Work, share one entry and the last one
    // listed holds it; children of that path then go below that folder.
    index[pathKey(paths[i])] = i;
  }
  constexpr size_t top = static_cast<size_t>(-1);
  std::vector<size_t> parent(n, top);
  for (size_t j = 0; j < n; ++j) {
    // Tries prefixes from the longest to the shortest: for A/B/C first A/B, then A. A parent's
    // path is therefore shorter than its child's, which rules out cycles and lets the recursion
    // below end.
    for (size_t k = paths[j].size(); k-- > 1;) {
      std::vector<std::string> prefix(paths[j].begin(), paths[j].begin() + static_cast<std::ptrdiff_t>(k));
      auto it = index.find(pathKey(prefix));
      if (it != index.end() && it->second != j) {
        parent[j] = it->second;
        break;
      }
    }
  }
  std::vector<std::vector<size_t>> children(n);
  std::vector<size_t> roots;
  for (size_t j = 0; j < n; ++j) (parent[j] == top ? roots : children[parent[j]]).push_back(j);
  auto siblingBefore = [&](size_t a, size_t b) {
    int64_t oa = view.pref(folders[a]).Order, ob = view.pref(folders[b]).Order;
    // An order of 0 means no manual place and sorts after the folders that have one: orders 2, 0,
    // 1 come out as 1, 2, 0. Equal orders fall through to rank and name.
    if ((oa != 0 || ob != 0) && oa != ob) {
      if (oa == 0) return false;
      if (ob == 0) return true;
      return oa < ob;
    }
    return folderBefore(folders[a], folders[b]);
  };
  std::stable_sort(roots.begin(), roots.end(), siblingBefore);
  for (auto& c : children) std::stable_sort(c.begin(), c.end(), siblingBefore);

  std::vector<SidebarRow> rows;
  std::function<void(const std::vector<size_t>&, int)> emit = [&](const std::vector<size_t>& list, int depth) {
    for (size_t i : list) {
      const db::Mailbox& mb = folders[i];
      SidebarRow r = plainRow(SidebarRowKind::kFolder);
      r.mailboxID = mb.ID;
      r.depth = depth;
      r.hasChildren = !children[i].empty();
      // If A/B does not exist, A/B/C sits below A with the label "B/C", so the missing level stays
      // readable. Top rows keep an empty label.
      if (parent[i] != top) r.label = Join(std::span(paths[i]).subspan(paths[parent[i]].size()), mb.Delimiter);
      r.hidden = view.pref(mb).Hidden;
      // A fold key left over from a time when the folder had children has no effect on a leaf.
      r.collapsed = r.hasChildren && collapsedSections.contains(folderCollapseKey(mb));
      rows.push_back(std::move(r));
      if (!rows.back().collapsed) emit(children[i], depth + 1);
    }
  };
  emit(roots, 0);
  return rows;
}

std::vector<SidebarRow> buildSidebarRows(const std::vector<db::Account>& accounts,
                                         const std::vector<db::Mailbox>& mailboxes,
                                         const std::set<int64_t>& collapsedAccounts,
                                         const std::set<std::string>& collapsedSections, const FolderView& view) {
  std::vector<SidebarRow> rows;
  if (accounts.empty()) return rows;
  rows.push_back(plainRow(SidebarRowKind::kUnified));
  if (!view.hideNeedsYou) rows.push_back(plainRow(SidebarRowKind::kNeedsYou));
  if (!view.hideWaiting) rows.push_back(plainRow(SidebarRowKind::kWaiting));
  rows.push_back(plainRow(SidebarRowKind::kSnoozed));
  rows.push_back(plainRow(SidebarRowKind::kOutbox));
  for (const auto& a : accounts) {
    rows.push_back(plainRow(SidebarRowKind::kAccount, a.ID));
    if (collapsedAccounts.contains(a.ID)) continue;
    std::vector<const db::Mailbox*> group, openable;
    for (const auto& mb : mailboxes) {
      if (mb.AccountID == a.ID) group.push_back(&mb);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const db::Mailbox* x, const db::Mailbox* y) { return folderBefore(*x, *y); });
    // The inbox is sought among openable personal folders alone, so an INBOX in another user's
    // namespace cannot be taken for this account's.
    std::copy_if(group.begin(), group.end(), std::back_inserter(openable), [](const db::Mailbox* mb) {
      return selectableMailbox(*mb) && folderNamespace(*mb) == NamespaceKind::kPersonal;
    });
    const db::Mailbox* inbox = accountInbox(openable);
    // Other users' and shared folders go in sections of their own.
    std::vector<db::Mailbox> system, personal, others, shared;
    for (const auto* mb : group) {
      if (mb == inbox) continue;
      // Here continue moves on to the next folder of the loop, while break leads to the split
      // between system and personal below.
      switch (folderNamespace(*mb)) {
        case NamespaceKind::kOtherUsers: others.push_back(*mb); continue;
        case NamespaceKind::kShared: shared.push_back(*mb); continue;
        case NamespaceKind::kPersonal: break;
      }
      (!mb->Delimiter.empty() && isGmailSystemFolder(mb->Name) ? system : personal).push_back(*mb);
    }
    // Hidden folders must go first. If an unopenable parent's sole openable child is hidden, the
    // parent is then dropped too; in the reverse order it would stay as an empty row.
    system = withoutEmptyParents(view.visible(system));
    personal = withoutEmptyParents(view.visible(personal));
    others = withoutEmptyParents(view.visible(others));
    shared = withoutEmptyParents(view.visible(shared));
    // The inbox skips the visibility filter, so a hidden preference does not remove it.
    if (inbox) {
      SidebarRow r = plainRow(SidebarRowKind::kFolder);
      r.mailboxID = inbox->ID;
      rows.push_back(std::move(r));
    }
    auto section = [&](SidebarRowKind kind, const std::vector<db::Mailbox>& list, std::string label, std::string key) {
      if (list.empty()) return;
      SidebarRow r = plainRow(kind, a.ID);
      r.label = std::move(label);
      r.count = static_cast<int>(list.size());
      r.sectionKey = std::move(key);
      // Read before the row is moved away, since its key can no longer be relied on afterwards. A
      // folded section still shows its header and its count.
      bool folded = collapsedSections.contains(r.sectionKey);
      rows.push_back(std::move(r));
      if (folded) return;
      for (auto& row : folderTreeRows(list, collapsedSections, view)) rows.push_back(std::move(row));
    };
    section(SidebarRowKind::kSystemSection, system, "System", sectionKey(a.ID, true));
    section(SidebarRowKind::kLabelSection, personal, personal.size() == 1 ? "Label" : "Labels", sectionKey(a.ID, false));
    section(SidebarRowKind::kLabelSection, others, "Other users", fmt::format("others:{}", a.ID));
    section(SidebarRowKind::kLabelSection, shared, "Shared", fmt::format("shared:{}", a.ID));
  }
  return rows;
}

bool sameSidebarRow(const SidebarRow& a, const SidebarRow& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case SidebarRowKind::kAccount: return a.accountID == b.accountID;
    case SidebarRowKind::kSystemSection:
    // The personal, other users' and shared sections have the same kind and account, so the label
    // has to tell them apart.
    case SidebarRowKind::kLabelSection: return a.accountID == b.accountID && a.label == b.label;
    case SidebarRowKind::kFolder: return a.mailboxID == b.mailboxID;
    // The remaining kinds occur at most once in a build, so the kind alone identifies them.
    default: return true;
  }
}

}  // namespace lp::ui
