// The move picker (overlay 14): browses one account's known folders a level
// at a time, offers "move here", creates a folder at the current level and
// hands the messages to the undoable move.
#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/list/destructive.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/form_render.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

// The flag is compared without regard to ASCII case. IMAP marks a name that cannot be opened as a
// mailbox this way, so such a folder is not offered as a target, yet it still appears as a level
// when it has subfolders.
bool noselect(const db::Mailbox& mb) {
  return std::any_of(mb.Flags.begin(), mb.Flags.end(), [](const std::string& f) { return EqualFoldASCII(f, "\\Noselect"); });
}


// Drops the whole picker state, the held messages included, so a caller that still needs them must
// take them out first. The overlay is closed only when it is the picker, because openMovePicker
// also calls this before it has set the overlay.
void resetPicker(Model& m) {
  m.sidebar->movePicker = {};
  if (m.overlay == Overlay::kMovePicker) m.overlay = Overlay::kNone;
}

// The path is taken by value because the refresh replaces the entries it may have come from.
void openLevel(Model& m, std::string path) {
  m.sidebar->movePicker.currentPath = std::move(path);
  m.sidebar->movePicker.cursor = 0;
  refreshMovePickerEntries(m);
}

}  // namespace

// A selection wins over the cursor row. With neither, the list is empty, and openMovePicker then
// does nothing.
std::vector<db::Message> movePickerMessages(const Model& m) {
  if (!m.list->selectedMessages.empty()) return selectedActionMessages(m);
  if (const ListMessage* msg = rowMessage(m, m.list->messageCursor)) return {db::MessageOf(*msg)};
  return {};
}

// The named folder's own delimiter comes first, even when it is empty. Otherwise the account's
// first non-empty delimiter is used.
std::string moveDelimiter(const std::vector<db::Mailbox>& mailboxes, int64_t accountID, const std::string& path) {
  bool any = false;
  if (!path.empty()) {
    for (const auto& mb : mailboxes) {
      if (mb.AccountID == accountID && mb.Name == path) return mb.Delimiter;
    }
  }
  for (const auto& mb : mailboxes) {
    if (mb.AccountID != accountID) continue;
    any = true;
    if (!mb.Delimiter.empty()) return mb.Delimiter;
  }
  // An account whose folders all lack a delimiter is flat and gets "". The "/" is only for an
  // account with no folders in the list.
  return any ? "" : "/";
}

// Empty pieces are dropped, so "Work//Reports" with "/" gives Work and Reports. An empty delimiter
// returns the whole path as one element, which also keeps the loop below from searching for
// nothing and never advancing.
std::vector<std::string> splitMovePath(const std::string& path, const std::string& delimiter) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  if (delimiter.empty()) return {path};
  size_t from = 0;
  while (from <= path.size()) {
    size_t at = path.find(delimiter, from);
    if (at == std::string::npos) at = path.size();
    if (at > from) out.push_back(path.substr(from, at - from));
    from = at + delimiter.size();
  }
  return out;
}

// Joins all elements but the last, so a path of one element gives "". Doubled delimiters collapse
// on the way, as splitMovePath drops the empty pieces.
std::string moveParentPath(const std::string& path, const std::string& delimiter) {
  auto segs = splitMovePath(path, delimiter);
  std::string out;
  for (size_t i = 0; i + 1 < segs.size(); ++i) out += (i ? delimiter : "") + segs[i];
  return out;
}

namespace {

// A name's path elements as the picker's levels have them. An account that
// keeps all its folders under the inbox (INBOX. with ".", see
// mailboxNamespace) shows INBOX's level as its top, as the tree does, so
// INBOX's element is dropped from the longer names (`dropped` is then 1).
struct LevelPaths {
  std::string prefix;
  std::vector<std::string> split(const std::string& name, const std::string& delimiter, size_t& dropped) const {
    auto segs = splitMovePath(name, delimiter);
    dropped = 0;
    // INBOX alone has one element and keeps it, so the inbox still has its own row at the top
    // beside the folders stored under it. INBOX.Work becomes just Work, with dropped set to 1.
    if (!prefix.empty() && segs.size() >= 2 && EqualFoldASCII(segs.front(), "INBOX")) {
      segs.erase(segs.begin());
      dropped = 1;
    }
    return segs;
  }
};

// Only the account's own folders are passed on, since a folder of another account outside its
// inbox would hide the namespace.
LevelPaths levelsOf(const std::vector<db::Mailbox>& mailboxes, int64_t accountID) {
  std::vector<db::Mailbox> own;
  for (const auto& mb : mailboxes) {
    if (mb.AccountID == accountID) own.push_back(mb);
  }
  return LevelPaths{mailboxNamespace(own).first};
}

// The level above the path: its parent, or the top for a path one level deep.
std::string parentLevel(const std::vector<db::Mailbox>& mailboxes, int64_t accountID, const std::string& path) {
  const std::string d = moveDelimiter(mailboxes, accountID, path);
  size_t dropped = 0;
  // The depth is counted in picker levels but the result is a full server name. With the INBOX.
  // prefix, INBOX.Work is one level deep and gives "", not INBOX, while INBOX.Work.Reports gives
  // INBOX.Work.
  if (levelsOf(mailboxes, accountID).split(path, d, dropped).size() <= 1) return "";
  return moveParentPath(path, d);
}

}  // namespace

// Builds the rows of one level: "move here" if allowed, then "..", then the children in label
// order. Children are derived from the folder names alone, so a parent that has no mailbox of its
// own still gets a row when a deeper folder names it.
std::vector<MoveEntry> buildMoveEntries(const std::vector<db::Mailbox>& mailboxes, int64_t accountID,
                                        const std::string& currentPath, const std::set<int64_t>& sources) {
  const std::string d = moveDelimiter(mailboxes, accountID, currentPath);
  const LevelPaths levels = levelsOf(mailboxes, accountID);
  size_t ignored = 0;
  const auto current = levels.split(currentPath, d, ignored);
  std::vector<MoveEntry> out;
  if (!currentPath.empty()) {
    for (const auto& mb : mailboxes) {
      if (mb.AccountID == accountID && mb.Name == currentPath) {
        // A folder that already holds one of the messages, or that cannot hold any, can be walked
        // through but gets no "move here" row.
        if (!sources.contains(mb.ID) && !noselect(mb)) out.push_back({"move here", mb.Name, mb.ID, false, true});
        break;
      }
    }
    out.push_back({"..", parentLevel(mailboxes, accountID, currentPath), 0, true, false});
  }
  struct child {
    MoveEntry entry;
    // A child is listed if it can take the messages or leads deeper. A source folder without
    // subfolders is therefore left out, as opening it would offer nothing.
    bool selectable = false, hasSubfolders = false;
  };
  std::map<std::string, child> children;  // by lower-cased label: byte order
  for (const auto& mb : mailboxes) {
    if (mb.AccountID != accountID || mb.Name.empty()) continue;
    size_t dropped = 0;
    const auto segs = levels.split(mb.Name, mb.Delimiter, dropped);
    // The size test must come first: it skips the level's own folder and guarantees that segs is
    // long enough for std::equal and for the label index below.
    if (segs.size() <= current.size() || !std::equal(current.begin(), current.end(), segs.begin())) continue;
    const std::string& label = segs[current.size()];
    const auto raw = splitMovePath(mb.Name, mb.Delimiter);
    std::string path;
    // Rebuilds the child's full server name from the raw elements, adding back the dropped INBOX.
    // At level Work, INBOX.Work.Reports.2024 has current.size() 1 and dropped 1, so elements 0 to
    // 2 give INBOX.Work.Reports. The level lookups compare against mb.Name, so a shortened path
    // would not match.
    for (size_t i = 0; i <= current.size() + dropped; ++i) path += (i ? mb.Delimiter : "") + raw[i];
    child& c = children[ToLowerASCII(label)];
    c.entry.label = label;
    c.entry.path = path;
    c.entry.isDir = true;
    // Work and Work/Reports share the row "work" whichever comes first: the exact match supplies
    // the ID and selectability, the longer name only marks that there are subfolders.
    if (segs.size() == current.size() + 1) {
      c.entry.mailboxID = mb.ID;
      c.selectable = !sources.contains(mb.ID) && !noselect(mb);
    } else {
      c.hasSubfolders = true;
    }
  }
  for (auto& [key, c] : children) {
    if (c.selectable || c.hasSubfolders) out.push_back(std::move(c.entry));
  }
  return out;
}

// Rebuilds the rows from the current folder list for the same level. The cursor is clamped because
// the new list may be shorter, and it becomes 0 when the list is empty.
void refreshMovePickerEntries(Model& m) {
  auto& p = m.sidebar->movePicker;
  p.entries = buildMoveEntries(m.sync->mailboxes, p.accountID, p.currentPath, p.sources);
  const int n = static_cast<int>(p.entries.size());
  p.cursor = std::clamp(p.cursor, 0, std::max(n - 1, 0));
  ++m.composeDisplayRevision;
}

// All checks run before the picker state is touched, so a refused request leaves it as it was. The
// messages must share one account, because the picker lists the folders of only that account.
tui::Cmd openMovePicker(Model& m, std::vector<db::Message> msgs) {
  if (msgs.empty()) return {};
  const db::Mailbox* first = m.mailboxByID(msgs.front().MailboxID);
  if (!first) return m.statusAndClear("move failed: mailbox not found", true);
  std::set<int64_t> sources;
  for (const auto& msg : msgs) {
    const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
    if (!mb || mb->AccountID != first->AccountID)
      return m.statusAndClear("move failed: select messages from one account", true);
    sources.insert(mb->ID);
  }
  auto& p = m.sidebar->movePicker;
  p = {};
  p.accountID = first->AccountID;
  p.accountName = "Account";
  for (const auto& a : m.sync->accounts) {
    if (a.ID == p.accountID) p.accountName = a.Name;
  }
  p.sources = std::move(sources);
  p.messages = std::move(msgs);
  // Account and sources must be set by now, since the rows are built from them. The path is still
  // empty, so this builds the top level, which has no ".." row, and an empty result means there is
  // nowhere to go.
  refreshMovePickerEntries(m);
  if (p.entries.empty()) {
    resetPicker(m);
    return m.statusAndClear("move failed: no folders available", true);
  }
  m.overlay = Overlay::kMovePicker;
  return {};
}

// While a name is being typed, keys other than cancel and confirm go to the input, so letters do
// not navigate. Otherwise the bound keys are tried first, and letters jump to a label only if no
// binding took them.
tui::Cmd handleMovePicker(Model& m, const tui::KeyMsg& k) {
  auto& p = m.sidebar->movePicker;
  const KeyMap& km = m.keys;
  ++m.composeDisplayRevision;
  if (p.creating) {
    if (keyMatches(k, km.Cancel)) {
      // Cancel ends only the typing; the picker stays open at the same level.
      p.creating = false;
      p.nameInput.Blur();
      return {};
    }
    if (keyMatches(k, km.Confirm)) {
      p.creating = false;
      p.nameInput.Blur();
      const std::string name = TrimSpace(p.nameInput.Value());
      if (name.empty()) return {};
      // Without a delimiter there is no hierarchy to nest in, so the new folder goes to the top
      // even when a folder is open.
      const bool nested = !moveDelimiter(m.sync->mailboxes, p.accountID, p.currentPath).empty();
      return createFolderCmd(m, p.accountID, nested ? p.currentPath : "", name);
    }
    return p.nameInput.Update(k);
  }
  const int n = static_cast<int>(p.entries.size());
  if (keyMatches(k, km.Cancel)) {
    resetPicker(m);
    return {};
  }
  if (keyMatches(k, km.Up)) {
    p.cursor = std::max(p.cursor - 1, 0);
    return {};
  }
  if (keyMatches(k, km.Down)) {
    p.cursor = std::min(p.cursor + 1, std::max(n - 1, 0));
    return {};
  }
  if (keyMatches(k, km.Confirm)) {
    if (n == 0) return {};
    // The entry is copied because opening a level rebuilds the list and confirming clears it,
    // either of which would leave a reference dangling.
    const MoveEntry e = p.entries[static_cast<size_t>(std::clamp(p.cursor, 0, n - 1))];
    if (e.isConfirm) return confirmMovePicker(m, e.mailboxID);
    if (e.isDir) openLevel(m, e.path);
    return {};
  }
  if (keyMatches(k, km.Left) || keyMatches(k, km.Back)) {
    // At the top there is no level above, so the same key closes the picker.
    if (p.currentPath.empty()) {
      resetPicker(m);
    } else {
      openLevel(m, parentLevel(m.sync->mailboxes, p.accountID, p.currentPath));
    }
    return {};
  }
  const std::string name = k.String();
  if (name == "n") {
    p.creating = true;
    p.nameInput = tui::TextInput();
    p.nameInput.placeholder = "folder name";
    return p.nameInput.Focus();
  }
  // The length test keeps out named keys and multi-byte characters. The search starts at the first
  // row, so repeating a letter stays on the same match, and a plain "n" never gets here because it
  // opens the name prompt.
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    const char want = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    for (int i = 0; i < n; ++i) {
      const std::string& label = p.entries[static_cast<size_t>(i)].label;
      if (!label.empty() && std::tolower(static_cast<unsigned char>(label[0])) == want) {
        p.cursor = i;
        break;
      }
    }
  }
  return {};
}

tui::Cmd confirmMovePicker(Model& m, int64_t targetID) {
  const db::Mailbox* target = m.mailboxByID(targetID);
  if (!target) return m.statusAndClear("move failed: target mailbox not found", true);
  // The folder is copied so that the move does not depend on a pointer into the model's folder
  // list.
  const db::Mailbox to = *target;
  // The messages are taken out before resetPicker, which would discard them.
  std::vector<db::Message> msgs = std::move(m.sidebar->movePicker.messages);
  resetPicker(m);
  ++m.composeDisplayRevision;
  m.list->selectedMessages.clear();
  return scheduleMove(m, std::move(msgs), to);
}

tui::Cmd createFolderCmd(Model& m, int64_t accountID, const std::string& parent, const std::string& name) {
  if (m.sidebar->folderOpBusy) return m.statusAndClear("a folder change is still running; wait for it to finish", false);
  // The flag is set before the command is handed back, so a second request made in the meantime is
  // refused above.
  m.sidebar->folderOpBusy = true;
  return createFolderOnServerCmd(m, accountID, parent, name);
}

// Draws a heading, a body of r rows and the key hints. The body has the same number of rows
// whether a name is typed or folders are listed, so the hints keep their place.
std::string renderMovePicker(const Model& m, int width, int height, const ManagerChrome& chrome) {
  const auto& p = m.sidebar->movePicker;
  const int w = std::max(width, 4);
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  auto line = [&](const std::string& text, const std::string& fg) {
    const int inner = std::max(w - 4, 1);
    return base.Render("  ") + padStyled(base.Foreground(fg).Render(tui::Truncate(text, inner)), inner, chrome.baseBg) +
           base.Render("  ");
  };
  std::vector<std::string> out;
  // The level as the tree names it (Work/Reports, not INBOX.Work.Reports).
  const std::string level =
      displayNameForDelimiter(p.currentPath, moveDelimiter(m.sync->mailboxes, p.accountID, p.currentPath));
  out.push_back(line(p.currentPath.empty() ? p.accountName : p.accountName + " / " + level, chrome.muted));
  const int r = std::max(height - 6, 1);
  if (p.creating) {
    // The model is const here, so the input is drawn from a copy.
    tui::TextInput in = p.nameInput;
    std::string view = inputViewWithCursor(in.Focused(), in);
    std::string text = base.Foreground(chrome.accent).Render("new folder: ") +
                       (in.Value().empty() ? base.Foreground(chrome.muted).Render(view)
                                           : base.Foreground(chrome.text).Render(view));
    const int inner = std::max(w - 4, 1);
    out.push_back(base.Render("  ") + padStyled(truncateStyled(text, inner, chrome.baseBg), inner, chrome.baseBg) +
                  base.Render("  "));
    // Counting starts at 1 because the prompt has used the first body row.
    for (int i = 1; i < r; ++i) out.push_back(base.Render(std::string(static_cast<size_t>(w), ' ')));
  } else {
    const int n = static_cast<int>(p.entries.size());
    // Scrolls just far enough to keep the cursor on the last row: with r 5 and cursor 7, start is
    // 3 and rows 3 to 7 are shown.
    const int start = p.cursor < r ? 0 : p.cursor - r + 1;
    for (int i = 0; i < r; ++i) {
      const int idx = start + i;
      if (idx >= n) {
        out.push_back(base.Render(std::string(static_cast<size_t>(w), ' ')));
        continue;
      }
      const MoveEntry& e = p.entries[static_cast<size_t>(idx)];
      // The zero ID tells the parent row apart from a folder that is itself labelled "..".
      const std::string text = e.isConfirm                          ? "move here"
                               : e.label == ".." && e.mailboxID == 0 ? "../"
                                                                     : e.label + "/";
      const std::string rail = softRail(idx == p.cursor, chrome.baseBg, chrome) + base.Render(" ");
      const int rest = std::max(w - tui::Width(rail), 1);
      out.push_back(rail + padStyled(base.Foreground(chrome.text).Render(tui::Truncate(text, rest)), rest, chrome.baseBg));
    }
  }
  out.push_back(renderSoftHints(w, p.creating ? std::vector<std::string>{"enter", "create", "esc", "cancel"}
                                              : std::vector<std::string>{"enter", "open/move", "n", "new folder", "h",
                                                                         "parent", "esc", "cancel"},
                                chrome));
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\n" : "") + out[i];
  return joined;
}

// The lambdas capture nothing and read the model passed at each draw, so they hold no state that
// could go stale.
void addFolderOverlays(ClientWiring& wiring) {
  auto& b = wiring.bodies;
  b.movePicker = [](const Model& m, int w, int h, const ManagerChrome& chrome) {
    return renderMovePicker(m, w, h, chrome);
  };
  b.folderDeleteConfirmText = [](const Model& m) { return folderDeleteConfirmText(m); };
}

}  // namespace lp::ui
