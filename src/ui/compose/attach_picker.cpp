// The attachment folder browser: listing, moves, keys, and the read of the
// chosen file off the loop.
#include "ui/compose/attach_picker.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "ui/compose/compose_model.h"
#include "ui/model/keymap.h"

namespace lp::ui {

namespace {

// Joins without doubling the slash: "/" and "etc" give "/etc", "/home" and "ann" give "/home/ann".
// An empty dir leaves the name alone.
std::string childPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Reads a regular file of at most kMaxAttachmentBytes whole. The file is
// opened without blocking and checked on the open descriptor, so a path
// swapped for a pipe or a device after the listing cannot hang the read.
AttachmentReadMsg readAttachment(uint64_t session, std::string name, std::string path) {
  AttachmentReadMsg out{session, std::move(name), path, "", ""};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.err = "read: " + out.name + ": " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  std::string data;
  if (::fstat(fd, &st) != 0) {
    out.err = "read: " + out.name + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.err = "read: " + out.name + " is not a regular file";
  } else if (st.st_size > kMaxAttachmentBytes) {
    out.err = fmt::format("read: {} is {}; attachments are limited to {}", out.name, humanSize(st.st_size),
                          humanSize(kMaxAttachmentBytes));
  } else {
    // The size was checked just above, so this reserves at most kMaxAttachmentBytes.
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal interrupted the read before any data came; try again instead of failing.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.err = "read: " + out.name + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      // The file may grow while it is read.
      if (static_cast<int64_t>(data.size()) > kMaxAttachmentBytes) {
        out.err = fmt::format("read: {} is over {}", out.name, humanSize(kMaxAttachmentBytes));
        break;
      }
    }
  }
  ::close(fd);
  // Data is handed over only without an error, so a partly read file never reaches attachRead.
  if (out.err.empty()) out.data = std::move(data);
  return out;
}

}  // namespace

Result<std::vector<FileEntry>> listDirEntries(const std::string& dir, bool showHidden) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code form reports a folder that cannot be opened as a Fail instead of throwing.
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(ec.message());
  std::vector<FileEntry> out;
  // The iterator itself skips "." and "..", so the parent row is added by hand; coming before the
  // loop, it also escapes the hidden-file filter.
  if (dir != "/") out.push_back({"..", true, 0, false});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    struct stat st {};
    // lstat describes the entry itself, which lets links be recognized below. An entry that
    // vanished since the listing is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!showHidden && name.starts_with(".")) continue;
    bool isDir = S_ISDIR(st.st_mode);
    bool regular = S_ISREG(st.st_mode);
    int64_t size = st.st_size;
    struct stat target {};
    // A link whose target cannot be examined keeps isDir and regular false: it is listed, but
    // pickerAttachSelected refuses it.
    if (S_ISLNK(st.st_mode) && ::stat(it->path().c_str(), &target) == 0) {
      // A link stands for what it points to: a folder opens, a file attaches.
      isDir = S_ISDIR(target.st_mode);
      if (S_ISREG(target.st_mode)) {
        regular = true;
        size = target.st_size;
      }
    }
    out.push_back({name, isDir, size, regular});
  }
  // Folders B and C and a file a come out as B, C, a. Names differing only in case compare equal
  // and keep the order they were read in.
  std::stable_sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return ToLowerASCII(a.name) < ToLowerASCII(b.name);
  });
  return out;
}

// Works on the text alone, without touching the disk: "/home/ann/" gives "/home", "/home" gives
// "/", and a bare "docs" gives ".".
std::string parentDir(std::string_view dir) {
  std::string d(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const size_t slash = d.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return d.substr(0, slash);
}

std::string humanSize(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / (1024.0 * 1024.0));
}

// Chosen by the last extension, ignoring case: "a.tar.GZ" is looked up as ".gz". No extension or
// an unlisted one gives the paper clip.
std::string fileIcon(std::string_view name) {
  const size_t slash = name.rfind('/');
  // Only the last path part is searched, so the dot in "v1.2/README" is not taken for an
  // extension.
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "\U0001F4CE ";
  const std::string ext = ToLowerASCII(last.substr(dot));
  struct group {
    const char* icon;
    std::initializer_list<const char*> exts;
  };
  static const group groups[] = {
      {"\U0001F4BB ", {".c", ".h", ".go", ".js", ".py", ".rs", ".sh", ".ts", ".cpp", ".java"}},
      {"\U0001F5BC ", {".png", ".svg", ".jpg", ".gif", ".webp", ".jpeg"}},
      {"\U0001F3B5 ", {".mp3", ".wav", ".ogg", ".m4a", ".flac"}},
      {"\U0001F3AC ", {".avi", ".mov", ".mp4", ".mkv", ".webm"}},
      {"\U0001F4E6 ", {".7z", ".gz", ".xz", ".bz2", ".zip", ".rar", ".tar"}},
      {"\U0001F4CA ", {".csv", ".xls", ".xlsx"}},
      {"\U0001F4DD ", {".doc", ".docx"}},
      {"\U0001F4C4 ", {".pdf"}},
  };
  for (const auto& g : groups)
    for (const char* e : g.exts)
      if (ext == e) return g.icon;
  return "\U0001F4CE ";
}

// ---- The picker inside compose ----

void ComposeModel::openPicker(const std::string& dir) {
  // Listed before any picker state changes, so on failure the old folder and entries remain and
  // the picker just closes.
  auto list = listDirEntries(dir, picker.showHidden);
  if (!list) {
    setStatus("pick: " + list.error().text(), true);
    picker.active = false;
    return;
  }
  picker.currentDir = dir;
  picker.entries = std::move(*list);
  // The old row number means nothing in the new list and could lie past its end.
  picker.cursor = 0;
  picker.active = true;
}

tui::Cmd ComposeModel::pickerEnter() {
  if (picker.cursor < 0 || picker.cursor >= static_cast<int>(picker.entries.size())) return {};
  // Points into picker.entries, which openPicker replaces; e must not be used after those calls.
  const FileEntry& e = picker.entries[static_cast<size_t>(picker.cursor)];
  // The parent is worked out from the path, so currentDir does not grow a "/.." with each step up.
  if (e.name == ".." && e.isDir) {
    openPicker(parentDir(picker.currentDir));
    return {};
  }
  if (e.isDir) {
    openPicker(childPath(picker.currentDir, e.name));
    return {};
  }
  return pickerAttachSelected();
}

void ComposeModel::pickerUpDir() {
  const std::string up = parentDir(picker.currentDir);
  // parentDir returns its argument at the top ("/" or "."), so going up from there closes the
  // picker.
  if (up == picker.currentDir) {
    picker.active = false;
    return;
  }
  openPicker(up);
}

tui::Cmd ComposeModel::pickerAttachSelected() {
  // One read at a time; a second confirm while a file is loading does nothing.
  if (picker.loading) return {};
  if (picker.cursor < 0 || picker.cursor >= static_cast<int>(picker.entries.size())) return {};
  const FileEntry& e = picker.entries[static_cast<size_t>(picker.cursor)];
  if (e.isDir) return {};
  // Devices, pipes and sockets would block or never end; links are not
  // followed (the listing does not follow them either).
  if (!e.regular) {
    setStatus("read: " + e.name + " is not a regular file", true);
    return {};
  }
  // An early refusal from the listed size. readAttachment checks again, as the file may have
  // changed since the listing.
  if (e.size > kMaxAttachmentBytes) {
    setStatus(fmt::format("read: {} is {}; attachments are limited to {}", e.name, humanSize(e.size),
                          humanSize(kMaxAttachmentBytes)),
              true);
    return {};
  }
  // Shared by all compose models and counted up before use, so a new compose does not reuse the
  // token of a read begun in an earlier one.
  static uint64_t reads = 0;
  picker.loading = true;
  picker.readToken = ++reads;
  setStatus("reading " + e.name + "…", false);
  // Name and path are copied into the closure, so the user can move to another folder while the
  // read runs.
  return [session = picker.readToken, name = e.name, path = childPath(picker.currentDir, e.name)]() -> tui::Msg {
    return readAttachment(session, name, path);
  };
}

void ComposeModel::attachRead(const AttachmentReadMsg& r) {
  // A read for a compose that has closed since, or for an earlier pick.
  if (!picker.loading || r.session != picker.readToken) return;
  picker.loading = false;
  // After a failed read the picker stays open for another choice; only a success closes it.
  if (!r.err.empty()) {
    setStatus(r.err, true);
    return;
  }
  attachments.push_back({r.name, r.path, r.data});
  setStatus(fmt::format("attached: {} ({})", r.name, humanSize(static_cast<int64_t>(r.data.size()))), false);
  picker.active = false;
}

void ComposeModel::pickerUp() {
  if (picker.cursor > 0) --picker.cursor;
}

void ComposeModel::pickerDown() {
  // With an empty list the test fails, and the cursor stays at 0.
  if (picker.cursor + 1 < static_cast<int>(picker.entries.size())) ++picker.cursor;
}

// Bound keys are tried first, so the "." toggle and the letter jump see only what the key map
// leaves over.
tui::Cmd ComposeModel::updatePicker(const tui::KeyMsg& k, const KeyMap& km) {
  if (keyMatches(k, km.Cancel)) {
    // A read still running is dropped when it answers.
    picker.active = false;
    picker.loading = false;
    return {};
  }
  if (keyMatches(k, km.Up)) {
    pickerUp();
    return {};
  }
  if (keyMatches(k, km.Down)) {
    pickerDown();
    return {};
  }
  if (keyMatches(k, km.Confirm)) return pickerEnter();
  if (keyMatches(k, km.Left) || keyMatches(k, km.Back)) {
    pickerUpDir();
    return {};
  }
  const std::string name = k.String();
  if (name == ".") {
    picker.showHidden = !picker.showHidden;
    // Lists the folder again to apply the new setting, which also moves the cursor to the top.
    openPicker(picker.currentDir);
    return {};
  }
  // A single letter jumps to the first entry starting with it, in either case. The search begins
  // at the top each time, so repeating a letter stays on the same row.
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) && !k.Alt) {
    const char want = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    for (size_t i = 0; i < picker.entries.size(); ++i) {
      const std::string& n = picker.entries[i].name;
      if (!n.empty() && std::tolower(static_cast<unsigned char>(n[0])) == want) {
        picker.cursor = static_cast<int>(i);
        break;
      }
    }
  }
  return {};
}

}  // namespace lp::ui
