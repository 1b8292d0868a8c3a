// The shipped binary at a path another user can run: a test that starts it
// as an ordinary user fails with "Permission denied" when the checkout lies
// under a folder only its owner may enter (a clone in mktemp -d's 0700
// folder). Such a binary is linked (or copied) once per process into a
// folder of its own that anyone may enter, removed at exit.
#pragma once

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace lp::test {

inline std::string ReachableBinary(const std::string& path) {
  static std::once_flag once;
  static std::string reachable;
  std::call_once(once, [&] {
    reachable = path;
    bool open = true;
    for (std::string dir = path; open && dir.size() > 1;) {
      dir = dir.substr(0, dir.find_last_of('/'));
      if (dir.empty()) break;
      struct stat st {};
      open = ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
    }
    if (open) return;
    static char folder[] = "/tmp/larkpost-shipped-XXXXXX";
    if (!::mkdtemp(folder) || ::chmod(folder, 0755) != 0) return;
    const std::string to = std::string(folder) + "/larkpost";
    bool made = ::link(path.c_str(), to.c_str()) == 0;
    if (!made) {
      int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      struct stat st {};
      made = in >= 0 && out >= 0 && ::fstat(in, &st) == 0;
      for (off_t left = made ? st.st_size : 0; made && left > 0;) {
        ssize_t k = ::sendfile(out, in, nullptr, static_cast<size_t>(left));
        if (k <= 0) made = false;
        else left -= k;
      }
      if (in >= 0) ::close(in);
      if (out >= 0) ::close(out);
    }
    if (!made) return;
    reachable = to;
    std::atexit([] {
      (void)::unlink((std::string(folder) + "/larkpost").c_str());
      (void)::rmdir(folder);
    });
  });
  return reachable;
}

}  // namespace lp::test
