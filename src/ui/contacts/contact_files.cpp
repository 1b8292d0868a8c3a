// Bringing addresses into the book and taking them out: the picker of
// addresses seen in cached mail, and the directory browser that imports a
// vCard file or exports the book as "contacts.vcf".
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "db/db.h"
#include "ui/contacts/contact_manager.h"
#include "ui/model/keymap.h"

namespace lp::ui {

namespace {

// The cursor counts filtered rows, so it is pulled back whenever the filter may have shortened
// them: with three rows left, cursor 6 becomes 2. For no rows it is 0, which is not a valid index,
// so code that reads the row checks for an empty list first.
void clampPickCursor(ContactManager& cm) {
  int n = static_cast<int>(filteredSeen(cm).size());
  cm.pickCursor = n == 0 ? 0 : std::clamp(cm.pickCursor, 0, n - 1);
}

// Marks are positions in cm.seen, not in the filtered rows, so they stay on the same people when
// the filter changes. The address links the shown row to its position there.
void togglePickMarkAdvance(ContactManager& cm, const std::vector<db::Contact>& shown) {
  if (shown.empty()) return;
  const std::string& addr = shown[cm.pickCursor].Addr;
  auto it = std::find_if(cm.seen.begin(), cm.seen.end(), [&](const db::Contact& c) { return c.Addr == addr; });
  if (it == cm.seen.end()) return;
  int pos = static_cast<int>(it - cm.seen.begin());
  // erase returns how many entries it removed; zero means the row was not marked, so it is marked
  // now.
  if (!cm.pickMarked.erase(pos)) cm.pickMarked.insert(pos);
  // Moves on after each toggle, so pressing the key repeatedly marks a run of rows.
  if (cm.pickCursor < static_cast<int>(shown.size()) - 1) ++cm.pickCursor;
  if (cm.pickMarked.empty()) setStatus(cm, "", false);
  else setStatus(cm, fmt::format("{} selected", cm.pickMarked.size()), false);
}

// Marked rows are added even if the filter hides them at the moment; the row under the cursor
// counts only when nothing is marked.
void addPickedContacts(ContactManager& cm) {
  std::vector<db::Contact> picked;
  for (int pos : cm.pickMarked)
    if (pos >= 0 && pos < static_cast<int>(cm.seen.size())) picked.push_back(cm.seen[pos]);
  if (cm.pickMarked.empty()) {
    auto shown = filteredSeen(cm);
    if (!shown.empty()) picked.push_back(shown[cm.pickCursor]);
  }
  // The first failure returns with the picker still open and the marks in place. Contacts added
  // before it are not taken back.
  for (const auto& c : picked) {
    if (auto id = cm.db->AddContactWithMetadata(c.Addr, c.DisplayName, "manual", {}); !id)
      return setStatus(cm, "add failed: " + id.error().text(), true);
  }
  cm.mode = cmModeList;
  cm.pickMarked.clear();
  reload(cm);
  setStatus(cm, fmt::format("added {} contact(s)", picked.size()), false);
}

// The folder's rows for this browser: hidden entries left out (a link to a
// folder already opens like one), and for export the row that picks the
// listed folder itself, first.
Result<std::vector<FileEntry>> contactDirRows(const std::string& dir, bool exporting) {
  LP_ASSIGN(auto rows, listDirEntries(dir, false));
  if (exporting) rows.insert(rows.begin(), FileEntry{kSelectThisFolder, false, 0, false});
  return rows;
}

void importFile(ContactManager& cm, const std::string& path) {
  struct stat st {};
  // A device or a pipe would hold the loop for as long as it gives bytes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return setStatus(cm, "open failed: " + path + " is not a readable file", true);
  std::ifstream in(path, std::ios::binary);
  if (!in) return setStatus(cm, "open failed: cannot open " + path, true);
  db::VCardImport r = cm.db->ImportVCard(in);
  if (r.Err) return setStatus(cm, "import failed: " + r.Err->text(), true);
  // Problems make the import a failure only when no card got in; otherwise the number imported is
  // reported.
  if (r.Count == 0 && !r.Problems.empty()) return setStatus(cm, "import failed: " + r.Problems.front(), true);
  cm.mode = cmModeList;
  reload(cm);
  setStatus(cm, fmt::format("imported {} contacts", r.Count), false);
}

// The cards in an export: one BEGIN line each.
int64_t cardsIn(std::string_view vcf) {
  int64_t n = 0;
  size_t at = 0;
  while ((at = vcf.find("BEGIN:VCARD", at)) != std::string_view::npos) {
    // Counts a match only at the start of a line, so the same words inside a note are not taken
    // for a card. The step of 11 is the length of "BEGIN:VCARD".
    if (at == 0 || vcf[at - 1] == '\n') ++n;
    at += 11;
  }
  return n;
}

void exportBook(ContactManager& cm) {
  std::string path = JoinPath(cm.files.currentDir, "contacts.vcf");
  std::ostringstream out;
  // The whole book is built in memory first, so a failing export returns before any file is
  // touched.
  if (auto st = cm.db->ExportVCard(out); !st) return setStatus(cm, "export failed: " + st.error().text(), true);
  std::string data = std::move(out).str();
  // Written beside the target and renamed over it: an earlier export is
  // replaced whole or not at all, and a link named contacts.vcf is replaced
  // rather than followed.
  if (auto st = WriteFileAtomic(path, data, 0600); !st)
    return setStatus(cm, "export failed: " + st.error().text(), true);
  cm.mode = cmModeList;
  setStatus(cm, fmt::format("exported {} contacts to {}", cardsIn(data), path), false);
}

}  // namespace

std::vector<db::Contact> filteredSeen(const ContactManager& cm) {
  std::string needle = ToLowerASCII(TrimSpace(cm.filter.Value()));
  if (needle.empty()) return cm.seen;
  std::vector<db::Contact> out;
  for (const auto& c : cm.seen)
    if (ToLowerASCII(c.DisplayName + " " + c.Addr).find(needle) != std::string::npos) out.push_back(c);
  return out;
}

void beginPicker(ContactManager& cm) {
  cm.mode = cmModePicker;
  cm.seen.clear();
  // Without a database the list stays empty, so addPickedContacts finds nothing to pick and its
  // loop never reaches cm.db.
  if (cm.db) {
    if (auto seen = cm.db->SeenAddresses()) cm.seen = std::move(*seen);
  }
  cm.filter.SetValue("");
  cm.filter.CursorStart();
  (void)cm.filter.Focus();
  cm.pickCursor = 0;
  // Marks are positions in the previous list and would point at other people in the new one.
  cm.pickMarked.clear();
  setStatus(cm, "", false);
}

// Works on its own copy of the manager and hands it back in the result. Command keys, among them
// space and "a", are tried first, and the filter gets what is left.
ContactUpdate updatePicker(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  // Moves `cm` into the result, so a call must be returned at once. The clamp follows the filter's
  // update because that can shorten the list.
  auto toFilter = [&]() -> ContactUpdate {
    tui::Cmd c = cm.filter.Update(msg);
    clampPickCursor(cm);
    return {std::move(cm), std::move(c), false};
  };
  const auto* k = msg.as<tui::KeyMsg>();
  if (k == nullptr) return toFilter();
  if (keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back)) {
    cm.mode = cmModeList;
    setStatus(cm, "", false);
  } else if (keyMatches(*k, keys.Up)) {
    if (cm.pickCursor > 0) --cm.pickCursor;
  } else if (keyMatches(*k, keys.Down)) {
    if (cm.pickCursor < static_cast<int>(filteredSeen(cm).size()) - 1) ++cm.pickCursor;
  } else if (keyMatches(*k, keys.Space)) {
    togglePickMarkAdvance(cm, filteredSeen(cm));
  } else if (keyMatches(*k, keys.Enter) || k->String() == "a") {
    addPickedContacts(cm);
  } else {
    return toFilter();
  }
  return {std::move(cm), {}, false};
}

bool dirExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void beginFilePicker(ContactManager& cm, bool importing) {
  cm.mode = cmModeFilePicker;
  // Set before the folder is opened, because openContactFilePicker reads it to decide whether to
  // add the row that picks the folder itself.
  cm.importing = importing;
  setStatus(cm, "", false);
  std::string home = HomeDir();
  if (home.empty()) return setStatus(cm, "home dir: the home directory is not known", true);
  std::string start = home;
  // An export starts in Downloads if that folder exists; an import starts in the home directory.
  if (!importing && dirExists(JoinPath(home, "Downloads"))) start = JoinPath(home, "Downloads");
  openContactFilePicker(cm, start);
}

// Reads the new folder before changing the listing. If that fails, the old entries and currentDir
// stay and only the browser's active flag goes off, with the reason in the status.
void openContactFilePicker(ContactManager& cm, const std::string& dir) {
  auto rows = contactDirRows(dir, !cm.importing);
  if (!rows) {
    setStatus(cm, "pick: " + rows.error().text(), true);
    cm.files.active = false;
    return;
  }
  cm.files.entries = std::move(*rows);
  cm.files.currentDir = dir;
  cm.files.cursor = 0;
  cm.files.active = true;
}

void confirmFilePicker(ContactManager& cm) {
  auto& fp = cm.files;
  if (fp.cursor < 0 || fp.cursor >= static_cast<int>(fp.entries.size())) return;
  // Copied, because opening a folder replaces the entries a reference would point into.
  const FileEntry e = fp.entries[fp.cursor];
  if (e.isDir) {
    // ".." is resolved with parentDir rather than joined on, so currentDir does not grow a
    // trailing ".." with each step up.
    openContactFilePicker(cm, e.name == ".." ? parentDir(fp.currentDir) : JoinPath(fp.currentDir, e.name));
    return;
  }
  if (cm.importing) return importFile(cm, JoinPath(fp.currentDir, e.name));
  // Choosing a file row exports into its folder; the file itself is never written.
  exportBook(cm);
}

ContactUpdate updateFilePicker(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  const auto* k = msg.as<tui::KeyMsg>();
  if (k == nullptr) return {std::move(cm), {}, false};
  auto& fp = cm.files;
  int n = static_cast<int>(fp.entries.size());
  std::string text = k->String();
  if (keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back)) {
    cm.mode = cmModeList;
    setStatus(cm, "", false);
  } else if (keyMatches(*k, keys.Up)) {
    if (fp.cursor > 0) --fp.cursor;
  } else if (keyMatches(*k, keys.Down)) {
    if (fp.cursor < n - 1) ++fp.cursor;
  } else if (keyMatches(*k, keys.Left)) {
    openContactFilePicker(cm, parentDir(fp.currentDir));
  } else if (keyMatches(*k, keys.Enter)) {
    // May replace the entries, after which `n` is out of date; nothing below uses it on this path.
    confirmFilePicker(cm);
  } else if (text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    char want = ToLowerASCII(text)[0];
    // The search runs from the top whatever the cursor's place, so a letter leads to the first
    // entry starting with it and pressing it again stays there. Without a match the cursor does
    // not move.
    for (int i = 0; i < n; ++i) {
      if (!fp.entries[i].name.empty() && ToLowerASCII(fp.entries[i].name.substr(0, 1))[0] == want) {
        fp.cursor = i;
        break;
      }
    }
  }
  return {std::move(cm), {}, false};
}

}  // namespace lp::ui
