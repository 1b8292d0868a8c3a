/*
 * Browses one directory at a time and hands back a picked path. Read fills entries_ from
 * currentDirectory, and Clamp then pulls cursor_ and the scroll position offset_ back into range.
 * Update turns a key into a cursor move, a change of directory through Open, or a path in
 * selected_, which the caller collects with TakeSelected. View draws a window of rows starting at
 * offset_ and changes nothing itself.
 */
#include "tui/widgets/filepicker.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "base/utf8.h"
#include "tui/runtime/key.h"
#include "tui/style/text.h"

namespace tui {

namespace fs = std::filesystem;

void FilePicker::Read() {
  entries_.clear();
  error_.clear();
  std::error_code ec;
  fs::directory_iterator it(currentDirectory, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    // entries_ is already empty here, so Clamp puts the cursor and the offset at 0.
    error_ = ec.message();
    Clamp();
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    FileEntry e;
    e.Name = it->path().filename().string();
    if (!showHidden && e.Name.starts_with(".")) continue;
    std::error_code sec;
    e.IsSymlink = it->is_symlink(sec);
    e.IsDir = it->is_directory(sec);  // follows symlinks
    if (!e.IsDir) {
      // A size that can't be read, as for a link whose target is gone, is stored as 0.
      auto sz = it->file_size(sec);
      e.Size = sec ? 0 : sz;
    }
    entries_.push_back(std::move(e));
  }
  std::sort(entries_.begin(), entries_.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    auto la = lp::ToLowerASCII(a.Name), lb = lp::ToLowerASCII(b.Name);
    // Names that differ only in case fall back to byte order, so "README" comes before "readme" on
    // each read.
    return la != lb ? la < lb : a.Name < b.Name;
  });
  Clamp();
}

void FilePicker::Clamp() {
  int n = static_cast<int>(entries_.size());
  // The inner max keeps the upper bound at 0 for an empty list; std::clamp is undefined when its
  // bounds cross.
  cursor_ = std::clamp(cursor_, 0, std::max(0, n - 1));
  int h = std::max(1, height);
  if (cursor_ < offset_) offset_ = cursor_;
  // With height 10 and cursor 12, an offset of 0 becomes 3, which puts the cursor on the bottom
  // row.
  if (cursor_ >= offset_ + h) offset_ = cursor_ - h + 1;
  offset_ = std::clamp(offset_, 0, std::max(0, n - h));
}

void FilePicker::Open(const std::string& dir, const std::string& focusName) {
  currentDirectory = dir;
  cursor_ = 0;
  offset_ = 0;
  Read();
  if (!focusName.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].Name == focusName) cursor_ = static_cast<int>(i);
    // Scrolls to the focused entry; if the name wasn't found, the cursor is still 0.
    Clamp();
  }
}

bool FilePicker::CanSelect(const FileEntry& e) const {
  if (e.IsDir) return dirAllowed;
  if (!fileAllowed) return false;
  if (allowedTypes.empty()) return true;
  // Both sides are lowercased, so ".pdf" accepts "A.PDF".
  std::string lower = lp::ToLowerASCII(e.Name);
  return std::any_of(allowedTypes.begin(), allowedTypes.end(),
                     [&](const std::string& t) { return lower.ends_with(lp::ToLowerASCII(t)); });
}

std::optional<std::string> FilePicker::TakeSelected() {
  auto s = std::move(selected_);
  // A moved-from optional still holds a value, so without the reset the next call would report a
  // pick again.
  selected_.reset();
  return s;
}

Cmd FilePicker::Update(const Msg& msg) {
  auto* k = msg.as<KeyMsg>();
  if (!k) return {};
  int n = static_cast<int>(entries_.size());
  int h = std::max(1, height);
  const FileEntry* cur = cursor_ < n ? &entries_[static_cast<size_t>(cursor_)] : nullptr;
  if (keyMap.Up.Matches(*k)) {
    --cursor_;
  } else if (keyMap.Down.Matches(*k)) {
    ++cursor_;
  } else if (keyMap.PageUp.Matches(*k)) {
    cursor_ -= h;
  } else if (keyMap.PageDown.Matches(*k)) {
    cursor_ += h;
  } else if (keyMap.Top.Matches(*k)) {
    cursor_ = 0;
  } else if (keyMap.Bottom.Matches(*k)) {
    cursor_ = n - 1;
  } else if (keyMap.ToggleHidden.Matches(*k)) {
    // Copied, because Open rebuilds entries_ and leaves cur dangling.
    std::string keep = cur ? cur->Name : "";
    showHidden = !showHidden;
    Open(currentDirectory, keep);
    return {};
  } else if (keyMap.Back.Matches(*k)) {
    std::string abs = fs::absolute(currentDirectory).lexically_normal().string();
    // Normalizing "/a/b/." gives "/a/b/"; the slash must go before the path is split into parent
    // and name.
    if (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    std::string parent = lp::DirName(abs);
    if (parent != abs) Open(parent, lp::BaseName(abs));
    return {};
  } else if (cur && keyMap.Select.Matches(*k) && CanSelect(*cur) && (!cur->IsDir || dirAllowed)) {
    // Tested before Open because enter is in both default bindings; without dirAllowed a directory
    // falls through and is opened.
    selected_ = lp::JoinPath(currentDirectory, cur->Name);
    return {};
  } else if (cur && cur->IsDir && keyMap.Open.Matches(*k)) {
    Open(lp::JoinPath(currentDirectory, cur->Name), "");
    return {};
  }
  // The moves above may overshoot either end; this brings them back.
  Clamp();
  return {};
}

std::string FilePicker::View() const {
  std::string out;
  if (!error_.empty()) return emptyStyle.Render(error_);
  if (entries_.empty()) return emptyStyle.Render("No files found.");
  int h = std::max(1, height);
  int end = std::min(static_cast<int>(entries_.size()), offset_ + h);
  for (int i = offset_; i < end; ++i) {
    const FileEntry& e = entries_[static_cast<size_t>(i)];
    std::string name = e.Name + (e.IsDir ? "/" : "");
    if (i > offset_) out += '\n';
    // A directory that can't be picked keeps dirStyle, since it can still be opened.
    if (i == cursor_)
      out += cursorStyle.Render("> " + name);
    else if (!e.IsDir && !CanSelect(e))
      out += disabledStyle.Render("  " + name);
    else
      out += (e.IsDir ? dirStyle : fileStyle).Render("  " + name);
  }
  return out;
}

}  // namespace tui
