// Files picked for attachments and body files: loaded whole, from regular
// files only, optionally refused inside protected folders or above a size.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/drafts.h"

namespace lp::cliform {

struct LoadLimits {
  // 0: no limit; otherwise a file with more bytes is refused.
  int64_t MaxBytes = 0;
  // Checked with the resolved path of the opened file (symbolic links
  // followed) and its status (its device and inode); an error refuses the
  // file with its text.
  std::function<Status(const std::string& resolved, const struct stat& opened)> allow;
};

inline const ErrorKind kFileTooLarge{"file too large"};
inline const ErrorKind kFileRefused{"file refused"};

// The attachment at path: base name, absolute path, the bytes and their
// count; the content type stays empty.
Result<db::DraftAttachment> LoadAttachment(const std::string& path, const LoadLimits& limits = {});

// The whole content of a regular file under the same rules.
Result<std::string> ReadRegularFile(const std::string& path, const LoadLimits& limits = {});

// True when both paths name one file once symbolic links are resolved.
bool sameFile(const std::string& a, const std::string& b);

// The folders whose files an agent run may never read: the configuration
// and data folders of LarkPost and the keychain folders.
std::vector<std::string> ProtectedFolders();
// An error when the resolved path lies inside one of the folders, or the
// opened file is one of their files under another name (a hard link, a
// bind mount).
Status OutsideProtectedFolders(const std::string& resolved, const struct stat& opened);

}  // namespace lp::cliform
