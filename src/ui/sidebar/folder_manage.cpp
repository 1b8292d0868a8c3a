/*
 * Creates, renames and deletes mail folders from the sidebar. A start function checks the selected
 * row and opens the inline prompt or the delete overlay; confirming validates the input, sets
 * folderOpBusy and returns a command. The command works on captured copies, changes the server
 * first and the local store after it, and reports through a message. The handler of that message
 * clears folderOpBusy and brings the model's folders, preferences and fold state into line. Names
 * are full hierarchy paths, so a rename or delete concerns every folder whose name begins with the
 * path and its delimiter.
 */
#include "ui/sidebar/folder_manage.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "tui/style/text.h"
#include "ui/list/destructive.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/accounts_pane.h"
#include "ui/sidebar/collapse.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

// A host that is empty or blank marks an account without a server; the commands below then change
// only the local store.
bool hasServer(const config::AccountConfig& c) { return !TrimSpace(c.IMAPHost).empty(); }

std::string lower(std::string_view s) { return ToLowerUnicode(std::string(s)); }

std::string joinName(const std::string& parent, const std::string& delimiter, const std::string& leaf) {
  return parent.empty() ? leaf : parent + delimiter + leaf;
}

std::string displayNameOf(const std::string& name, const std::string& delimiter) {
  return displayNameForDelimiter(name, delimiter);
}

// The key of a folder's fold state, such as "folder:3:Work/2024". It contains the full name, which
// is why a rename has to move the keys of the whole subtree.
std::string collapseKey(int64_t accountID, const std::string& name) {
  return fmt::format("folder:{}:{}", accountID, name);
}

}  // namespace

bool isInboxName(std::string_view name) { return EqualFoldASCII(name, "INBOX"); }

// ---- Names ----

std::string folderLeaf(const db::Mailbox& mb) {
  if (mb.Delimiter.empty()) return mb.Name;
  const size_t at = mb.Name.rfind(mb.Delimiter);
  return at == std::string::npos ? mb.Name : mb.Name.substr(at + mb.Delimiter.size());
}

std::string folderParentName(const db::Mailbox& mb) {
  if (mb.Delimiter.empty()) return "";
  const size_t at = mb.Name.rfind(mb.Delimiter);
  return at == std::string::npos ? "" : mb.Name.substr(0, at);
}

// Returns why a folder must not be renamed or deleted, or an empty string when it may be. The
// server's flags are checked before the name, so a flagged folder is protected whatever it is
// called.
std::string protectedFolderReason(const db::Mailbox& mb) {
  static const std::string kSystem = "system folders can't be renamed or deleted";
  if (lower(mb.Name) == "inbox") return "the Inbox can't be renamed or deleted";
  static const char* kFlags[] = {"\\Sent", "\\Trash", "\\Drafts", "\\Junk", "\\Archive", "\\All", "\\Flagged",
                                 "\\Important"};
  for (const auto& f : mb.Flags) {
    for (const char* k : kFlags) {
      if (EqualFoldASCII(f, k)) return kSystem;
    }
  }
  if (!mb.Delimiter.empty() && (mb.Name.starts_with("[") || isGmailSystemFolder(mb.Name))) return kSystem;
  const std::string leaf = folderLeaf(mb);
  // In an account without a hierarchy a slash is just a character of the name, so such a name is
  // not tested as a system folder.
  if (mb.Delimiter.empty() && leaf.find('/') != std::string::npos) return "";
  // Only a top-level folder can be protected by its plain name. "Projects/Sent" stays free, while
  // "INBOX.Sent" counts as top level: without the "INBOX." prefix it equals its own leaf.
  bool topLevel = EqualFoldASCII(mb.Name, leaf);
  if (!topLevel) {
    std::string up = ToUpperASCII(mb.Name);
    const std::string inboxPrefix = "INBOX" + ToUpperASCII(mb.Delimiter);
    if (up.starts_with(inboxPrefix)) up = up.substr(inboxPrefix.size());
    topLevel = up == ToUpperASCII(leaf);
  }
  // A rank below 6 is what this check takes for a system folder's name.
  if (topLevel && mailboxRank(leaf, mb.Delimiter, {}) < 6) return kSystem;
  return "";
}

// Returns the message to show, or an empty string for a usable name. It trims only for its own
// checks, so the caller must trim as well, as submitFolderPrompt does, or the name used differs
// from the one checked.
std::string validateFolderName(const std::string& name, const std::string& delimiter,
                               const std::vector<db::Mailbox>& folders, const std::string& parent,
                               int64_t excludeID) {
  const std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) return "folder name can't be empty";
  if (!delimiter.empty() && trimmed.find(delimiter) != std::string::npos)
    return "folder names can't contain " + Quote(delimiter);
  for (size_t i = 0; i < trimmed.size();) {
    auto [c, n] = DecodeRune(std::string_view(trimmed).substr(i));
    // Advances by at least one byte even if the decoder reports a length of 0, so the loop always
    // ends.
    i += std::max<size_t>(n, 1);
    // Control characters are refused, and so are * and %, which are wildcards in IMAP's LIST
    // command.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'*' || c == U'%') return "folder name has invalid characters";
  }
  const std::string full = joinName(parent, delimiter, trimmed);
  for (const auto& mb : folders) {
    // Names are compared without regard to case. A rename passes its own ID as excludeID, so
    // "work" can still become "Work".
    if (mb.ID != excludeID && lower(mb.Name) == lower(full)) return "a folder named " + Quote(trimmed) + " already exists";
  }
  return "";
}

std::vector<db::Mailbox> accountFolders(const Model& m, int64_t accountID) {
  std::vector<db::Mailbox> out;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == accountID) out.push_back(mb);
  }
  return out;
}

// The folder itself and everything below it in the same account. The prefix ends with the
// delimiter, so "Work2" is not taken for a child of "Work"; with no delimiter the result is the
// folder alone.
std::vector<db::Mailbox> folderSubtree(const Model& m, const db::Mailbox& mb) {
  std::vector<db::Mailbox> out;
  const std::string prefix = mb.Name + mb.Delimiter;
  for (const auto& x : m.sync->mailboxes) {
    if (x.AccountID != mb.AccountID) continue;
    if (x.ID == mb.ID || (!mb.Delimiter.empty() && x.Name.starts_with(prefix))) out.push_back(x);
  }
  return out;
}

// Looks for a folder outside the subtree that already has a name one of the members would get.
// Renaming "A" to "B" moves "A/x" to "B/x", and an existing "b/X" makes this return "x". Members
// don't clash with each other, because they all move together.
std::string renameClash(const Model& m, const std::string& newName, const db::Mailbox& mb) {
  const auto subtree = folderSubtree(m, mb);
  auto inSubtree = [&](int64_t id) {
    return std::any_of(subtree.begin(), subtree.end(), [&](const db::Mailbox& x) { return x.ID == id; });
  };
  for (const auto& member : subtree) {
    const std::string future = lower(newName + member.Name.substr(mb.Name.size()));
    for (const auto& other : m.sync->mailboxes) {
      if (other.AccountID == mb.AccountID && !inSubtree(other.ID) && lower(other.Name) == future)
        return folderLeaf(member);
    }
  }
  return "";
}

// Works out the prefix and delimiter for new top-level folders from the ones that exist. With
// INBOX, INBOX.Sent and INBOX.Work the result is "INBOX." and "."; a single personal folder
// outside that prefix, such as "Notes", makes the prefix empty.
std::pair<std::string, std::string> mailboxNamespace(const std::vector<db::Mailbox>& folders) {
  if (folders.empty()) return {"", "/"};
  std::string delimiter;
  for (const auto& mb : folders) {
    if (!mb.Delimiter.empty()) {
      delimiter = mb.Delimiter;
      break;
    }
  }
  if (delimiter.empty()) return {"", ""};
  const std::string candidate = lower("INBOX" + delimiter);
  bool any = false;
  for (const auto& mb : folders) {
    // Other users' and shared folders live under prefixes of their own.
    if (isInboxName(mb.Name) || folderNamespace(mb) != NamespaceKind::kPersonal) continue;
    if (!lower(mb.Name).starts_with(candidate)) return {"", delimiter};
    any = true;
  }
  // With no personal folder besides the Inbox nothing proves that the prefix is needed, so none is
  // used.
  if (!any) return {"", delimiter};
  return {"INBOX" + delimiter, delimiter};
}

std::pair<std::string, std::string> qualifyFolderName(const std::string& name,
                                                      const std::vector<db::Mailbox>& folders) {
  auto [prefix, delimiter] = mailboxNamespace(folders);
  // A name that already carries the prefix is left alone, so "INBOX.Work" does not become
  // "INBOX.INBOX.Work".
  if (!prefix.empty() && !lower(name).starts_with(lower(prefix))) return {prefix + name, delimiter};
  return {name, delimiter};
}

// ---- Target ----

FolderTarget sidebarFolderTarget(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (!r) return {};
  switch (r->kind) {
    case SidebarRowKind::kAccount:
    case SidebarRowKind::kSystemSection:
    case SidebarRowKind::kLabelSection: return {r->accountID, nullptr, r->accountID != 0};
    case SidebarRowKind::kFolder: {
      const db::Mailbox* mb = m.mailboxByID(r->mailboxID);
      if (!mb) return {};
      return {mb->AccountID, mb, true};
    }
    default: return {};
  }
}

// ---- Prompt ----

tui::TextInput newFolderInput(const std::string& value) {
  tui::TextInput in;
  in.prompt = "";
  in.charLimit = 200;
  in.SetValue(value);
  in.CursorEnd();
  (void)in.Focus();
  return in;
}

tui::Cmd startNewFolder(Model& m) {
  // One folder change runs at a time. The flag is set when a change is submitted and cleared by
  // the handler of its result.
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok) return m.statusAndClear("move to an account or folder to create a folder", false);
  auto& p = m.sidebar->folderPrompt;
  p = {};
  p.active = true;
  p.accountID = t.accountID;
  // The new folder goes below the selected one only if that has a delimiter and isn't the Inbox.
  // In the other cases parent stays empty and the folder is created at the top level.
  if (t.mailbox && !t.mailbox->Delimiter.empty() && !isInboxName(t.mailbox->Name)) p.parent = t.mailbox->Name;
  p.input = newFolderInput("");
  m.setStatus("new folder name: enter creates, esc cancels", false);
  ++m.composeDisplayRevision;
  return {};
}

tui::Cmd startRenameFolder(Model& m) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox) return m.statusAndClear("select a folder to rename", false);
  if (std::string why = protectedFolderReason(*t.mailbox); !why.empty()) return m.statusAndClear(why, true);
  auto& p = m.sidebar->folderPrompt;
  p = {};
  p.active = true;
  p.rename = true;
  p.accountID = t.mailbox->AccountID;
  p.mailboxID = t.mailbox->ID;
  p.input = newFolderInput(folderLeaf(*t.mailbox));
  m.setStatus("rename folder: enter confirms, esc cancels", false);
  ++m.composeDisplayRevision;
  return {};
}

// Cancel and confirm are handled here before the text input sees the key; the rest edits the name.
tui::Cmd handleFolderPromptKey(Model& m, const tui::KeyMsg& k) {
  ++m.composeDisplayRevision;
  if (keyMatches(k, m.keys.Cancel)) {
    m.sidebar->folderPrompt = {};
    m.setStatus("", false);
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) return submitFolderPrompt(m);
  return m.sidebar->folderPrompt.input.Update(k);
}

// Validates the typed name and starts the create or rename. A refused name leaves the prompt open
// with its text, so it can be corrected; the prompt is cleared only once the command is about to
// start or there is nothing to do.
tui::Cmd submitFolderPrompt(Model& m) {
  auto& p = m.sidebar->folderPrompt;
  const std::string value = TrimSpace(p.input.Value());
  const auto folders = accountFolders(m, p.accountID);
  if (p.rename) {
    const db::Mailbox* found = m.mailboxByID(p.mailboxID);
    // An unchanged name, or a folder that disappeared while the prompt was open, closes the prompt
    // without contacting the server.
    if (!found || value == folderLeaf(*found)) {
      p = {};
      return {};
    }
    const db::Mailbox mb = *found;
    const std::string parent = folderParentName(mb);
    if (std::string err = validateFolderName(value, mb.Delimiter, folders, parent, mb.ID); !err.empty()) {
      m.setStatus(err, true);
      return {};
    }
    const std::string full = joinName(parent, mb.Delimiter, value);
    // validateFolderName has compared only the folder's own new name; this check covers the names
    // its subfolders would get.
    if (std::string clash = renameClash(m, full, mb); !clash.empty()) {
      m.setStatus("a folder named " + Quote(clash) + " already exists at the new name", true);
      return {};
    }
    p = {};
    m.setStatus("renaming folder...", false);
    m.sidebar->folderOpBusy = true;
    return renameFolderCmd(m, mb, full, std::nullopt);
  }
  const std::string delimiter = moveDelimiter(m.sync->mailboxes, p.accountID, p.parent);
  if (std::string err = validateFolderName(value, delimiter, folders, p.parent, 0); !err.empty()) {
    m.setStatus(err, true);
    return {};
  }
  // These are copied first because p refers to the prompt itself, which the reset below empties.
  const int64_t account = p.accountID;
  const std::string parent = p.parent;
  p = {};
  m.setStatus("creating folder...", false);
  m.sidebar->folderOpBusy = true;
  return createFolderOnServerCmd(m, account, parent, value);
}

std::string folderPromptRow(const Model& m, int depth, int width) {
  // Depth 1 gives 2 * 1 + 2 = 4 blanks before the text. A negative depth counts as 0, since the
  // result is cast to an unsigned size.
  const auto& p = m.sidebar->folderPrompt;
  std::string line = std::string(static_cast<size_t>(2 * std::max(depth, 0) + 2), ' ') +
                     (p.rename ? "Rename: " : "New folder: ") + p.input.View();
  const tui::Style st = sidebarSelectedStyle(m, "");
  if (width <= 0) return st.Render(line);
  return st.Width(width).Render(tui::Truncate(line, width));
}

// ---- Delete ----

tui::Cmd startDeleteFolder(Model& m) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear(kFolderBusy, false);
  const FolderTarget t = sidebarFolderTarget(m);
  if (!t.ok || !t.mailbox) return m.statusAndClear("select a folder to delete", false);
  if (std::string why = protectedFolderReason(*t.mailbox); !why.empty()) return m.statusAndClear(why, true);
  // Deleting a folder takes its subfolders along, so a protected one anywhere below blocks the
  // whole delete. The folder itself was checked above and is skipped.
  for (const auto& member : folderSubtree(m, *t.mailbox)) {
    if (member.ID == t.mailbox->ID || protectedFolderReason(member).empty()) continue;
    return m.statusAndClear(fmt::format("can't delete {}: it contains the system folder {}",
                                        Quote(folderDisplayName(*t.mailbox)), Quote(folderDisplayName(member))),
                            true);
  }
  m.sidebar->pendingFolderDelete = t.mailbox->ID;
  m.overlay = Overlay::kDeleteFolderConfirm;
  return {};
}

std::string folderDeleteConfirmText(const Model& m) {
  const db::Mailbox* mb = m.mailboxByID(m.sidebar->pendingFolderDelete);
  if (!mb) return "Delete this folder?";
  const std::string name = Quote(folderDisplayName(*mb));
  // The subtree includes the folder itself: n = 4 is worded as "its 3 subfolders", and n = 1 as a
  // folder without any.
  const size_t n = folderSubtree(m, *mb).size();
  std::string text;
  if (n <= 1) {
    text = fmt::format("Delete {} from the server?\n\nEvery message in it is deleted.", name);
  } else if (n == 2) {
    text = fmt::format("Delete {} and its 1 subfolder from the server?\n\nEvery message in them is deleted.", name);
  } else {
    text = fmt::format("Delete {} and its {} subfolders from the server?\n\nEvery message in them is deleted.", name,
                       n - 1);
  }
  return text + "\nThis can't be undone.";
}

// Yes and confirm both delete, no and cancel both close, and other keys leave the question open.
tui::Cmd handleFolderDeleteConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Yes) || keyMatches(k, m.keys.Confirm)) {
    // The ID is read before the pending value is cleared. If the folder has gone in the meantime,
    // the overlay closes and nothing is sent.
    const int64_t id = m.sidebar->pendingFolderDelete;
    m.overlay = Overlay::kNone;
    m.sidebar->pendingFolderDelete = 0;
    const db::Mailbox* mb = m.mailboxByID(id);
    if (!mb) return {};
    m.setStatus("deleting folder...", false);
    m.sidebar->folderOpBusy = true;
    return deleteFolderCmd(m, *mb);
  }
  if (keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel)) {
    m.overlay = Overlay::kNone;
    m.sidebar->pendingFolderDelete = 0;
  }
  return {};
}

// ---- Server commands ----

tui::Cmd createFolderOnServerCmd(const Model& m, int64_t accountID, const std::string& parent,
                                 const std::string& leaf) {
  std::string delimiter = moveDelimiter(m.sync->mailboxes, accountID, parent);
  std::string full;
  if (!delimiter.empty() && !parent.empty()) {
    full = parent + delimiter + leaf;
  } else {
    std::tie(full, delimiter) = qualifyFolderName(leaf, accountFolders(m, accountID));
  }
  FolderCreatedMsg out{accountID, 0, full, "", std::nullopt};
  auto acct = accountCfgForAccountID(m, accountID);
  if (!acct) {
    out.Err = acct.error();
    return [out]() -> tui::Msg { return out; };
  }
  // Everything is captured by value and no reference to the model is kept, so the command reads
  // nothing that may have changed by the time it runs.
  return [out, delimiter, cfg = *acct, store = m.db, session = clientSessionOf(m)]() mutable -> tui::Msg {
    auto storeIt = [&]() -> Status {
      if (!store) return Fail("database unavailable");
      db::Mailbox mb;
      mb.AccountID = out.AccountID;
      mb.Name = out.Name;
      mb.Delimiter = delimiter;
      mb.DisplayName = displayNameOf(out.Name, delimiter);
      LP_ASSIGN(out.MailboxID, store->UpsertMailbox(mb));
      out.Delimiter = delimiter;
      return Ok();
    };
    // Kept apart from the session's status: the callback returns Ok once the server has created
    // the folder, and a failure to store it is reported after the session.
    Status stored = Ok();
    if (hasServer(cfg)) {
      Context ctx = Context::Background().WithTimeout(kFolderChangeDeadline);
      // The store follows within the session (as in rename and delete):
      // the folder-list refresh reads the store in the session too.
      Status st = session(ctx, cfg, [&](imap::Client& c) -> Status {
        LP_TRY(c.CreateMailbox(ctx, out.Name));
        stored = storeIt();
        return Ok();
      });
      if (!st) {
        out.Err = st.error();
        return out;
      }
    } else {
      stored = storeIt();
    }
    if (!stored) out.Err = stored.error();
    return out;
  };
}

// Renames on the server and then the whole subtree in the store, followed by the folder orders if
// any were passed. The result tells apart how far it got: an error alone means nothing was renamed
// here, ServerRenamed that only the server's side went through, and LocalRenamed that only saving
// the orders failed.
tui::Cmd renameFolderCmd(const Model& m, const db::Mailbox& mb, const std::string& newName,
                         std::optional<std::map<std::string, int64_t>> orders) {
  FolderRenamedMsg out;
  out.AccountID = mb.AccountID;
  out.OldName = mb.Name;
  out.NewName = newName;
  auto acct = accountCfgForAccountID(m, mb.AccountID);
  if (!acct) {
    out.Err = acct.error();
    return [out]() -> tui::Msg { return out; };
  }
  return [out, mb, orders = std::move(orders), cfg = *acct, store = m.db,
          session = clientSessionOf(m)]() mutable -> tui::Msg {
    const bool server = hasServer(cfg);
    auto displayName = [delim = mb.Delimiter](std::string_view name) { return displayNameForDelimiter(name, delim); };
    auto storeIt = [&]() -> Status {
      return store ? store->RenameMailboxTree(mb.AccountID, out.OldName, out.NewName, mb.Delimiter, displayName)
                   : Status(Fail("database unavailable"));
    };
    Status st = Ok();
    if (server) {
      Context ctx = Context::Background().WithTimeout(kFolderChangeDeadline);
      Status sv = session(ctx, cfg, [&](imap::Client& c) -> Status {
        LP_TRY(c.RenameMailbox(ctx, out.OldName, out.NewName));
        // The store is touched only after the server accepted the rename, so a refusal leaves the
        // local names as they were.
        st = storeIt();
        return Ok();
      });
      if (!sv) {
        out.Err = sv.error();
        return out;
      }
    } else {
      st = storeIt();
    }
    if (!st) {
      out.Err = st.error();
      // Set from `server`, because for an account without one a store failure means that nothing
      // was renamed at all.
      out.ServerRenamed = server;
      return out;
    }
    if (orders && !orders->empty()) {
      // The store can't be null here: storeIt reports a missing one as a failure, and that has
      // already returned above.
      if (Status so = store->SetMailboxOrders(mb.AccountID, *orders); !so) {
        out.Err = so.error();
        out.LocalRenamed = true;
        return out;
      }
      // Handed over only after the orders were saved, so the handler never applies an order that
      // the store doesn't have.
      out.Orders = std::move(orders);
    }
    return out;
  };
}

namespace {

// Deletes the confirmed subtree `members` (longest name first) of the folder
// `name` on the server; `deleted` gets the members that are gone from it.
// The server's own list decides what is there: a server deletes a folder
// that still has a subfolder only in part (Dovecot keeps it as a "\Noselect"
// place and says OK), so a subfolder the confirmation did not name (made by
// another program, or not listed here yet) stops the delete before anything
// goes, and a folder still listed afterwards is a failure, not a success.
// Places in the hierarchy hold no mail and go with the folder.
Status deleteOnServer(const Context& ctx, imap::Client& c, const std::string& name, const std::string& delimiter,
                      const std::vector<db::Mailbox>& members, std::vector<db::Mailbox>& deleted, bool& unnamed) {
  // Matches the folder and what lies below it by the delimiter, so deleting "Work" does not take
  // in "Workshop".
  auto inTree = [&](const std::string& x) {
    return x == name || (!delimiter.empty() && x.starts_with(name + delimiter));
  };
  std::set<std::string> confirmed;
  for (const auto& x : members) confirmed.insert(x.Name);
  LP_ASSIGN_WRAP(auto listed, c.ListMailboxes(ctx), fmt::format("delete {}", name));
  std::set<std::string> present;
  std::vector<std::string> places, others;
  for (const auto& info : listed) {
    if (!inTree(info.Name)) continue;
    present.insert(info.Name);
    // Names that were confirmed need no sorting out. The others either can hold mail and stop the
    // delete, or are mere places and are deleted along with the rest.
    if (confirmed.contains(info.Name)) continue;
    (imap::SelectableFlags(info.Flags) ? others : places).push_back(info.Name);
  }
  if (!others.empty()) {
    unnamed = true;
    std::vector<std::string> shown;
    for (const auto& x : others) shown.push_back(Quote(displayNameForDelimiter(x, delimiter)));
    return Fail(fmt::format("{} has {} on the server that this delete did not name ({}); nothing was deleted",
                            Quote(displayNameForDelimiter(name, delimiter)),
                            others.size() == 1 ? "a subfolder" : "subfolders", Join(shown, ", ")));
  }
  std::vector<std::string> order(places);
  for (const auto& x : members) order.push_back(x.Name);
  // A subfolder's name contains its parent's, so it is longer, and sorting by length puts children
  // first: "Work/2024" with 9 characters goes before "Work" with 4.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& x : order) {
    // A member the server no longer lists needs no delete command, but it is still recorded below
    // so that its local copy goes too. If a command fails, `deleted` already holds the members
    // handled before it.
    if (present.contains(x)) LP_TRY(c.DeleteMailbox(ctx, x));
    for (const auto& member : members) {
      if (member.Name == x) deleted.push_back(member);
    }
  }
  LP_ASSIGN_WRAP(auto after, c.ListMailboxes(ctx), fmt::format("delete {}", name));
  for (const auto& info : after) {
    if (info.Name == name) return Fail(fmt::format("the server still lists {} after deleting it", Quote(name)));
  }
  return Ok();
}

}  // namespace

// Deletes the subtree on the server and then drops the local copies of the members that went.
// Without a server the whole subtree counts as deleted at once.
tui::Cmd deleteFolderCmd(const Model& m, const db::Mailbox& mb) {
  FolderDeletedMsg out;
  out.AccountID = mb.AccountID;
  out.Name = mb.Name;
  auto acct = accountCfgForAccountID(m, mb.AccountID);
  if (!acct) {
    out.Err = acct.error();
    return [out]() -> tui::Msg { return out; };
  }
  std::vector<db::Mailbox> members = folderSubtree(m, mb);
  // Longest names first, so that the local-only path, which takes the list as it stands, also
  // removes subfolders before their parents.
  std::stable_sort(members.begin(), members.end(),
                   [](const db::Mailbox& a, const db::Mailbox& b) { return a.Name.size() > b.Name.size(); });
  return [out, members = std::move(members), delimiter = mb.Delimiter, cfg = *acct, store = m.db,
          session = clientSessionOf(m)]() mutable -> tui::Msg {
    std::vector<db::Mailbox> deleted;
    auto storeIt = [&] {
      for (const auto& x : deleted) {
        // The folder's cached content is reset before its row is deleted. If either step fails,
        // the ID stays out of Removed and the model goes on showing the folder.
        if (!store || !store->ResetMailboxCache(x.ID) || !store->DeleteMailbox(x.ID)) continue;
        out.Removed.push_back(x.ID);
        LP_IGNORE(store->DeleteMailboxPrefs(x.AccountID, x.Name), "a stale preference only costs a row");
      }
    };
    if (hasServer(cfg)) {
      Context ctx = Context::Background().WithTimeout(kFolderDeleteDeadline);
      Status st = session(ctx, cfg, [&](imap::Client& c) {
        Status sv = deleteOnServer(ctx, c, out.Name, delimiter, members, deleted, out.Unnamed);
        storeIt();  // what the server deleted, also when it stopped part way
        return sv;
      });
      if (!st) out.Err = st.error();
    } else {
      deleted = members;
      storeIt();
    }
    return out;
  };
}

// ---- Results ----

namespace {

tui::Cmd onFolderCreated(Model& m, const FolderCreatedMsg& r) {
  // Cleared before the error check, since a failed create must also let the next folder change
  // start.
  m.sidebar->folderOpBusy = false;
  if (r.Err) return m.statusAndClear("create folder failed: " + r.Err->text(), true);
  // The folder may be in the model already, for instance after a folder-list refresh; adding it
  // again would show it twice.
  if (!m.mailboxByID(r.MailboxID)) {
    db::Mailbox mb;
    mb.ID = r.MailboxID;
    mb.AccountID = r.AccountID;
    mb.Name = r.Name;
    mb.Delimiter = r.Delimiter;
    mb.DisplayName = displayNameForDelimiter(r.Name, r.Delimiter);
    m.sync->mailboxes.push_back(std::move(mb));
  }
  m.rebuildSidebar();
  // With the move picker open, the picker leaves its name input and steps into the new folder,
  // with the cursor on the first entry.
  if (m.overlay == Overlay::kMovePicker) {
    auto& p = m.sidebar->movePicker;
    p.creating = false;
    p.nameInput.Blur();
    p.currentPath = r.Name;
    p.cursor = 0;
    refreshMovePickerEntries(m);
  }
  return m.statusAndClear("folder created: " + displayNameForDelimiter(r.Name, r.Delimiter), false);
}

}  // namespace

// Carries a rename through the model: names, preferences, fold state, rows and selection. An error
// with LocalRenamed set does not stop it, because the names did change and only the order was not
// saved.
tui::Cmd handleFolderRenamed(Model& m, const FolderRenamedMsg& r) {
  m.sidebar->folderOpBusy = false;
  if (r.Err && !r.LocalRenamed) {
    if (r.ServerRenamed) {
      m.setStatus("folder renamed on the server, but LarkPost couldn't update its own copy (" + r.Err->text() +
                      "); refreshing folders",
                  true);
      // The server already has the new name while the store has the old one, so the folder list is
      // fetched again instead of patching the model.
      return tui::Batch(refreshMailboxesCmd(m, r.AccountID), m.clearStatusCmd());
    }
    return m.statusAndClear("rename folder failed: " + r.Err->text(), true);
  }
  const SidebarRow* row = m.selectedSidebarRow();
  // The selection is remembered by mailbox ID, which a rename does not change, because rebuilding
  // the sidebar can move the folder to another row.
  const int64_t keep = row && row->kind == SidebarRowKind::kFolder ? row->mailboxID : 0;
  std::string delimiter = "/";
  // The delimiter has to be found before the loop below changes the names, since afterwards no
  // folder matches OldName.
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == r.AccountID && mb.Name == r.OldName) {
      delimiter = mb.Delimiter;
      break;
    }
  }
  std::vector<std::pair<std::string, std::string>> renamed;
  for (auto& mb : m.sync->mailboxes) {
    if (mb.AccountID != r.AccountID) continue;
    std::string next;
    if (mb.Name == r.OldName) {
      next = r.NewName;
    } else if (!delimiter.empty() && mb.Name.starts_with(r.OldName + delimiter)) {
      // Only the leading path is replaced: renaming "Work" to "Jobs" turns "Work/2024" into
      // "Jobs/2024".
      next = r.NewName + mb.Name.substr(r.OldName.size());
    } else {
      continue;
    }
    renamed.emplace_back(mb.Name, next);
    mb.Name = next;
    mb.DisplayName = displayNameOf(next, mb.Delimiter);
  }
  auto& prefs = m.sidebar->mailboxPrefs[r.AccountID];
  std::map<std::string, db::MailboxPref> moved;
  for (const auto& [from, to] : renamed) {
    if (auto it = prefs.find(from); it != prefs.end()) {
      moved[to] = it->second;
      prefs.erase(it);
    }
    // Drops a preference left under the new name by an earlier folder, so the renamed one does not
    // inherit it.
    prefs.erase(to);
  }
  for (auto& [name, pref] : moved) prefs[name] = pref;
  auto& collapsed = m.sidebar->collapsedSections;
  auto& expanded = m.sidebar->expandedSections;
  std::set<std::string> nowCollapsed, nowExpanded;
  for (const auto& [from, to] : renamed) {
    // Fold marks follow the folder to its new key, "folder:3:Work" becoming "folder:3:Jobs". They
    // wait in separate sets until the loop ends, so a mark that has just moved is not taken for an
    // old one.
    if (collapsed.erase(collapseKey(r.AccountID, from))) nowCollapsed.insert(collapseKey(r.AccountID, to));
    if (expanded.erase(collapseKey(r.AccountID, from))) nowExpanded.insert(collapseKey(r.AccountID, to));
    collapsed.erase(collapseKey(r.AccountID, to));
    expanded.erase(collapseKey(r.AccountID, to));
  }
  collapsed.insert(nowCollapsed.begin(), nowCollapsed.end());
  expanded.insert(nowExpanded.begin(), nowExpanded.end());
  if (r.Orders) {
    // Applied after the preferences have moved, so the names in Orders are looked up among the new
    // ones. A folder without a preference gets an entry here.
    for (const auto& [name, order] : *r.Orders) prefs[name].Order = order;
  }
  saveCollapseState(m);
  m.rebuildSidebar();
  if (keep != 0) m.restoreSidebarSelection({SidebarRowKind::kFolder, keep});
  if (r.LocalRenamed) return m.statusAndClear("folder renamed, but saving its order failed: " + r.Err->text(), true);
  return m.statusAndClear("folder renamed: " + displayNameForDelimiter(r.NewName, delimiter), false);
}

// Removes from the model what the store dropped, also when the delete failed part way: Removed can
// hold subfolders while Err is set.
tui::Cmd handleFolderDeleted(Model& m, const FolderDeletedMsg& r) {
  m.sidebar->folderOpBusy = false;
  auto removed = [&](int64_t id) { return std::find(r.Removed.begin(), r.Removed.end(), id) != r.Removed.end(); };
  const db::Mailbox* sel = m.selectedMailbox();
  // Decided before the model changes, because a removed folder can't be looked up as the selection
  // afterwards.
  const bool selectedGone = sel && removed(sel->ID);
  std::string shown = cleanDisplayName(r.Name);
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.AccountID == r.AccountID && mb.Name == r.Name) shown = folderDisplayName(mb);
  }
  if (!r.Removed.empty()) {
    // Preferences are keyed by name, so they must go while the mailbox list can still turn the
    // removed IDs into names.
    for (const auto& mb : m.sync->mailboxes) {
      if (!removed(mb.ID)) continue;
      if (auto it = m.sidebar->mailboxPrefs.find(mb.AccountID); it != m.sidebar->mailboxPrefs.end())
        it->second.erase(mb.Name);
    }
    std::erase_if(m.sync->mailboxes, [&](const db::Mailbox& mb) { return removed(mb.ID); });
    m.rebuildSidebar();
    if (selectedGone) m.clearMessages();
  }
  if (r.Err) {
    tui::Cmd status = m.statusAndClear("delete folder failed: " + r.Err->text(), true);
    // The delete stopped at a subfolder that was not confirmed. Refreshing the list brings the
    // sidebar up to date, so that a new attempt can name it.
    return r.Unnamed ? tui::Batch(std::move(status), refreshMailboxesCmd(m, r.AccountID)) : status;
  }
  return m.statusAndClear("folder deleted: " + shown, false);
}

// Connects the commands' results to their handlers. The handlers are what clears folderOpBusy, so
// a result without a route would leave later folder changes refused as busy.
void addFolderRoutes(MsgRoutes& r) {
  r.on<FolderCreatedMsg>(onFolderCreated);
  r.on<FolderRenamedMsg>(handleFolderRenamed);
  r.on<FolderDeletedMsg>(handleFolderDeleted);
}

}  // namespace lp::ui
