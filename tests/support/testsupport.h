// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lp::test {

// A fresh directory under $TMPDIR, removed with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The value of a variable written by tests/servers/start.sh (exported into
// the environment by scripts/test.sh); nullopt when the servers are not up.
std::optional<std::string> ServerSetting(const char* name);

// s n times over.
std::string Repeat(std::string_view s, int n);

// Writes a file (creating parent directories); aborts the test on failure.
void WriteTextFile(const std::string& path, const std::string& text, int mode = 0644);

// Rot on disk: overwrites the given pages (numbered from 1) of a closed
// database file with junk, keeping its size and its modification time, as
// a failing disk or a stray write does behind the program's back. False
// (and a test failure) when the file cannot be written.
bool SpoilPages(const std::string& path, const std::vector<int64_t>& pages, int64_t pageSize);

// A socket listening on a loopback port the kernel chose; -1 on failure
// (a test failure too). The port is stored in `port`.
int ListenOnLoopback(int& port);
// A TCP connection to a loopback port (close-on-exec); -1 on failure.
int DialLoopback(int port);
// A loopback port the kernel just handed out and nothing listens on, for a
// server that is down.
int UnusedLoopbackPort();

}  // namespace lp::test
