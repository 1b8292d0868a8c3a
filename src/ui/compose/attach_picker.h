// The built-in folder browser of compose's attachments (also listing
// folders for the other pickers), and the size and icon texts of
// attachment rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::ui {

struct FileEntry {
  std::string name;  // ".." for the parent row
  bool isDir = false;
  int64_t size = 0;
  bool regular = true;  // a regular file (not a device, pipe, socket or link)
  bool operator==(const FileEntry&) const = default;
};

struct FilePicker {
  std::vector<FileEntry> entries;
  int cursor = 0;
  std::string currentDir;
  bool active = false;
  bool showHidden = false;
  bool loading = false;     // a chosen file is being read off the loop
  uint64_t readToken = 0;  // names that read; a late answer of an earlier one is dropped
};

// The entries of dir: ".." first unless dir is "/", directories before
// files, each group by lower-cased name. Symbolic links are not followed.
Result<std::vector<FileEntry>> listDirEntries(const std::string& dir, bool showHidden);

// The lexical parent of a path ("/" stays "/").
std::string parentDir(std::string_view dir);

// The largest file compose attaches.
inline constexpr int64_t kMaxAttachmentBytes = 25LL * 1024 * 1024;

std::string humanSize(int64_t n);
std::string fileIcon(std::string_view name);

}  // namespace lp::ui
