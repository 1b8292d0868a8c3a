// File helpers: atomic writes and private directories.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace lp {

// Writes data to path through a temporary file in the same directory
// (".<name>.*.tmp" unless a pattern is given), flushed, fsynced and renamed
// over the target; the directory is fsynced after the rename. On any failure
// the temporary file is removed and the old file stays as it was.
// `tmp_pattern` may contain one '*' that is replaced by random characters.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                       std::string_view tmp_pattern = {});

// Creates path, which must not exist yet (a link in its place counts as
// existing and is never followed), with exactly `mode`, writes data and
// fsyncs it. A file that cannot be written whole is removed again, so the
// path ends up with all of data or not at all; an existing file is never
// touched. The error's kind is kExist when the path exists.
inline const ErrorKind kExist{"file already exists"};
Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode = 0600);

// Creates dir and its missing parents with the given mode (existing
// directories keep their mode). Fails when a component is not a directory.
Status EnsureDir(const std::string& dir, mode_t mode = 0700);

// A slash-separated path with "." and ".." resolved lexically (no look at
// the file system) and repeated slashes dropped; "." for an empty result.
std::string CleanPath(std::string_view p);

// Reads a whole file. The error's kind is kNotExist when the file is missing.
inline const ErrorKind kNotExist{"file does not exist"};
Result<std::string> ReadFile(const std::string& path);

// A new private directory (mode 0700), named prefix and six random
// characters, under parent; removed with everything in it when the object
// goes.
class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  Status Make(std::string_view parent, std::string_view prefix);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
bool IsDir(const std::string& path);
// The directory part and the last element of a slash-separated path.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(std::string_view a, std::string_view b);

// strerror's text with its first letter in lower case ("permission denied"),
// unless it starts an acronym.
std::string ErrnoText(int err);
// A text describing errno as a system call error: "open /x: permission denied".
Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace lp
