/*
 * Saves the shown message's attachments and runs the folder picker that chooses where they go.
 * Opening lists a directory into the picker state held in m.reader; keys then move the cursor,
 * change folder or confirm, and confirming closes the overlay and returns a command. The command
 * touches the disk only when it is run, and reports back with an AttachmentsSavedMsg, which
 * handleAttachmentsSaved turns into a status line. Row 0 of the picker stands for the open folder
 * itself, and listing, confirming and drawing all rely on that.
 */
#include "ui/reader/attachments_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/xdg.h"
#include "db/db.h"
#include "tui/style/text.h"
#include "ui/compose/attach_picker.h"
#include "ui/contacts/contact_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

Error errnoError(int e) { return Error(std::strerror(e)); }

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errnoError(errno));
    }
    // A write may take fewer bytes than it was given, so the view shrinks by what was taken: with
    // 4 of 10 bytes written, the next call gets the last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

std::string attachmentSaveName(std::string_view filename) {
  std::string name = safeFilename(filename);
  // A leading dot would make the saved file a hidden one, so the name starts at its first other
  // character.
  size_t lead = name.find_first_not_of('.');
  name = lead == std::string::npos ? "" : name.substr(lead);
  return name.empty() ? "attachment" : name;
}

Status saveAttachmentFile(const std::string& dir, const db::Attachment& a) {
  const std::string name = attachmentSaveName(a.Filename);
  // The split is at the last dot, so a taken "a.tar.gz" becomes "a.tar (1).gz". No name starts
  // with a dot here, which keeps base from being empty.
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  int fd = -1;
  // Numbered names are tried while the name is taken; a link in the way is
  // taken too (it is never followed).
  for (int n = 0; n < 100000 && fd < 0; ++n) {
    const std::string tryName = n == 0 ? name : fmt::format("{} ({}){}", base, n, ext);
    // O_EXCL makes the check for a free name and the creation one step, so no other program can
    // take the name in between.
    fd = ::open(joined(dir, tryName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another number; a missing permission or a full disk ends the
    // search at once.
    if (fd < 0 && errno != EEXIST) return Fail(errnoError(errno));
  }
  if (fd < 0) return Fail(errnoError(EEXIST));
  Status w = writeAll(fd, a.Data);
  // Closing can report a late write error, so its result counts too, after any error from the
  // write itself.
  const int closed = ::close(fd);
  if (!w) return w;
  if (closed != 0) return Fail(errnoError(errno));
  return Ok();
}

tui::Cmd saveAttachmentsCmdTo(std::shared_ptr<db::DB> store, std::vector<db::Attachment> atts, std::string dir) {
  return [store = std::move(store), atts = std::move(atts), dir = std::move(dir)]() mutable -> tui::Msg {
    AttachmentsSavedMsg out;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      out.Err = Error("create dir: " + ec.message());
      return out;
    }
    int count = 0;
    for (auto& a : atts) {
      // Attachments listed from metadata carry no bytes, so they are read here, one by one, just
      // before each file is written. With an ID of 0 nothing is looked up and the data is written
      // as it stands.
      if (a.Data.empty() && store && a.ID != 0) {
        auto data = store->GetAttachmentData(a.ID);
        if (!data) {
          out.Err = Error::Wrap("read " + a.Filename, data.error());
          return out;
        }
        a.Data = std::move(*data);
      }
      // The first failure ends the run. Files written before it stay in the folder, and the
      // message carries the error without a count.
      if (auto st = saveAttachmentFile(dir, a); !st) {
        out.Err = Error::Wrap("write " + a.Filename, st.error());
        return out;
      }
      ++count;
    }
    out.Path = dir;
    out.Count = count;
    return out;
  };
}

tui::Cmd saveAttachmentsCmd(std::shared_ptr<db::DB> store, std::vector<db::Attachment> atts) {
  return [store = std::move(store), atts = std::move(atts)]() mutable -> tui::Msg {
    const std::string home = HomeDir();
    if (home.empty()) {
      AttachmentsSavedMsg out;
      out.Err = Error("home dir: the home directory is not known");
      return out;
    }
    // The inner command is called at once, inside this one. It takes the captured store and list
    // by move, so this command is good for a single run.
    return saveAttachmentsCmdTo(std::move(store), std::move(atts),
                                joined(joined(home, "Downloads"), "larkpost-attachments"))();
  };
}

bool openSaveAttachPicker(Model& m, const std::string& dir) {
  auto& p = m.reader->saveAttachPicker;
  auto list = listDirEntries(dir, p.showHidden);
  if (!list) {
    m.overlay = Overlay::kNone;
    p.active = false;
    return false;
  }
  p.entries.clear();
  // This row goes in ahead of the listed entries, so that cursor 0, set below, means "save here".
  p.entries.push_back({std::string(kSelectThisFolder), false, 0, false});
  p.entries.insert(p.entries.end(), list->begin(), list->end());
  // The caller may pass p.currentDir itself, as the hidden files toggle does, so it must not be
  // changed before this point.
  p.currentDir = dir;
  p.cursor = 0;
  p.active = true;
  return true;
}

tui::Cmd openSaveAttachPicker(Model& m) {
  const std::string home = HomeDir();
  if (home.empty()) return saveAttachmentsCmd(m.db, m.reader->contentAttachments);
  // Without a Downloads folder the picker starts at home; when not even
  // that can be listed, the status says so.
  const std::string downloads = joined(home, "Downloads");
  // A failed listing sets the overlay to kNone, so the overlay is opened only after one of the two
  // folders could be listed.
  if (openSaveAttachPicker(m, downloads) || openSaveAttachPicker(m, home)) {
    m.overlay = Overlay::kSaveAttachments;
    return {};
  }
  return m.statusAndClear("save attachments: cannot list " + downloads + " or " + home, true);
}

void saveAttachPickerEnterDir(Model& m) {
  auto& p = m.reader->saveAttachPicker;
  if (p.cursor <= 0 || p.cursor >= static_cast<int>(p.entries.size())) return;
  const FileEntry& e = p.entries[static_cast<size_t>(p.cursor)];
  if (e.name == "..") {
    openSaveAttachPicker(m, parentDir(p.currentDir));
  } else if (e.isDir) {
    openSaveAttachPicker(m, joined(p.currentDir, e.name));
  }
}

void saveAttachPickerUpDir(Model& m) {
  auto& p = m.reader->saveAttachPicker;
  const std::string up = parentDir(p.currentDir);
  // A folder that is its own parent has nothing above it, and going up from there closes the
  // picker without saving.
  if (up == p.currentDir) {
    p.active = false;
    m.overlay = Overlay::kNone;
    return;
  }
  openSaveAttachPicker(m, up);
}

tui::Cmd saveAttachmentsToCurrentFolder(Model& m) {
  auto& p = m.reader->saveAttachPicker;
  if (m.reader->contentAttachments.empty() || p.currentDir.empty()) return {};
  p.active = false;
  m.overlay = Overlay::kNone;
  return saveAttachmentsCmdTo(m.db, m.reader->contentAttachments, p.currentDir);
}

tui::Cmd handleSaveAttachPicker(Model& m, const tui::KeyMsg& k) {
  auto& p = m.reader->saveAttachPicker;
  const KeyMap& km = m.keys;
  const int n = static_cast<int>(p.entries.size());
  if (keyMatches(k, km.Cancel)) {
    p.active = false;
    m.overlay = Overlay::kNone;
    return {};
  }
  if (keyMatches(k, km.Up)) {
    p.cursor = std::max(p.cursor - 1, 0);
    return {};
  }
  if (keyMatches(k, km.Down)) {
    p.cursor = std::clamp(p.cursor + 1, 0, std::max(n - 1, 0));
    return {};
  }
  if (keyMatches(k, km.Confirm)) {
    // Only a folder row below row 0 is entered. On row 0 or on a plain file, Confirm saves into
    // the folder that is open.
    if (p.cursor > 0 && p.cursor < n && p.entries[static_cast<size_t>(p.cursor)].isDir) {
      saveAttachPickerEnterDir(m);
      return {};
    }
    p.active = false;
    m.overlay = Overlay::kNone;
    return saveAttachmentsCmdTo(m.db, m.reader->contentAttachments, p.currentDir);
  }
  if (keyMatches(k, km.Left) || keyMatches(k, km.Back)) {
    saveAttachPickerUpDir(m);
    return {};
  }
  const std::string key = k.String();
  if (key == ".") {
    p.showHidden = !p.showHidden;
    // The filter for hidden entries applies while listing, so the folder is read again, which also
    // puts the cursor back on row 0.
    openSaveAttachPicker(m, p.currentDir);
    return {};
  }
  const bool letter = key.size() == 1 && key[0] >= 'a' && key[0] <= 'z';
  if (letter || (key >= "A" && key <= "Z")) {
    const std::string want = ToLowerASCII(key);
    // The search starts from the top for each key, so the same letter pressed twice stays on the
    // first match. Without a match the cursor does not move.
    for (int i = 0; i < n; ++i)
      if (ToLowerASCII(p.entries[static_cast<size_t>(i)].name).starts_with(want)) {
        p.cursor = i;
        break;
      }
  }
  return {};
}

tui::Cmd handleAttachmentsSaved(Model& m, const AttachmentsSavedMsg& r) {
  if (r.Err) return m.statusAndClear("save attachments failed: " + r.Err->text(), true);
  return m.statusAndClear(fmt::format("saved {} attachment(s) to {}", r.Count, r.Path), false);
}

std::string renderSaveAttachPicker(const Model& m, int width, int height, const ManagerChrome& ch) {
  const auto& p = m.reader->saveAttachPicker;
  const int w = std::max(width, 1);
  const tui::Style on = tui::Style().Background(ch.baseBg);
  const std::string dir = p.currentDir.empty() ? "~" : outsideText(p.currentDir);
  std::vector<std::string> lines;
  lines.push_back(padStyled(on.Render("  ") + on.Foreground(ch.muted).Render(truncate(dir, std::max(w - 4, 1))), w,
                            ch.baseBg));
  const int visible = std::max(height - 6, 1);
  const int n = static_cast<int>(p.entries.size());
  // The list scrolls just far enough to keep the cursor on the last visible row: with 10 rows and
  // the cursor at 12, drawing starts at 3 and ends at 12.
  const int start = p.cursor < visible ? 0 : p.cursor - visible + 1;
  const int inner = std::max(w - 2, 1);
  for (int i = start; i < std::min(n, start + visible); ++i) {
    const FileEntry& e = p.entries[static_cast<size_t>(i)];
    const bool hl = i == p.cursor;
    std::string text, fg;
    // The index is checked as well as the name, so that a real entry with the same name is not
    // drawn as the save row.
    if (i == 0 && e.name == kSelectThisFolder) {
      text = e.name;
      fg = ch.successFg;
    } else if (e.isDir) {
      text = "\U0001F4C1 " + outsideText(e.name);
      fg = ch.accent;
    } else {
      text = "\U0001F4C4 " + outsideText(e.name);
      fg = ch.text;
    }
    if (hl) fg = ch.text;
    std::string row = on.Render(" ") + on.Foreground(fg).Render(truncate(text, std::max(inner - 1, 1)));
    lines.push_back(softRail(hl, ch.baseBg, ch) + padStyled(row, inner, ch.baseBg));
  }
  while (static_cast<int>(lines.size()) - 1 < visible) lines.push_back(padStyled("", w, ch.baseBg));
  lines.push_back(renderSoftHints(w, {"↵", "open/confirm", "←", "parent", ".", "hidden", "esc", "cancel"}, ch));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace lp::ui
