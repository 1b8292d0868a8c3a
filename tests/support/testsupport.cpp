/*
 * Gives tests the surroundings they need: scratch folders, changed environment variables, files
 * with a chosen mode, loopback sockets and damaged database pages. The two scoped types act in
 * their constructors and undo it in their destructors, so the order of scopes is the order of
 * clean-up. The free functions keep no state between calls and hand any open socket to the caller,
 * who closes it.
 */
#include "support/testsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/fs.h"
#include "support/status.h"

namespace lp::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X's, so it needs
  // this writable buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lptest.XXXXXX";
  char* p = ::mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers of permission tests removable.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Access has to be back before the iterator steps, because stepping is what opens the
    // directory just found.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change below, since setenv may overwrite what getenv's pointer refers to.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::optional<std::string> ServerSetting(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty reads as missing.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void WriteTextFile(const std::string& path, const std::string& text, int mode) {
  auto st = EnsureDir(DirName(path), 0755);
  ASSERT_OK(st);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f.good()) << path;
  f << text;
  // Closed first, and the mode set by path afterwards: a read-only mode cannot hinder the write,
  // and the umask has no say in the result.
  f.close();
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

int DialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ListenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  port = 0;
  // Port 0 lets the kernel choose at bind; getsockname then reads the choice back into addr.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  ADD_FAILURE() << "cannot listen on loopback";
  return -1;
}

int UnusedLoopbackPort() {
  int port = 0;
  int fd = ListenOnLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool SpoilPages(const std::string& path, const std::vector<int64_t>& pages, int64_t pageSize) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return false;
  const std::string junk(static_cast<size_t>(pageSize), '\xA5');
  bool ok = true;
  for (int64_t page : pages) {
    // Page 3 of 4096 bytes starts at byte 8192. Pages must lie inside the file, as a write past
    // its end would make it grow. After a failed write the remaining pages are skipped.
    ok = ok && ::pwrite(fd, junk.data(), junk.size(), static_cast<off_t>((page - 1) * pageSize)) ==
                   static_cast<ssize_t>(junk.size());
  }
  // The writes moved the modification time, so the times read before them are put back.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && ::futimens(fd, times) == 0;
  ::close(fd);
  EXPECT_TRUE(ok) << path;
  return ok;
}

}  // namespace lp::test
