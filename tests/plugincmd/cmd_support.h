// Runs a plugin command in-process and keeps what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugincmd/plugincmd.h"
#include "support/testsupport.h"

namespace lp::test {

struct CmdRun {
  int Status = -1;
  std::string Out, Err;
};

inline std::string ReadBack(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline CmdRun RunPlugin(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CmdRun r;
  r.Status = plugincmd::Run(args, out, err);
  r.Out = ReadBack(out);
  r.Err = ReadBack(err);
  return r;
}

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) old_ = buf;
    if (::chdir(dir.c_str()) != 0) std::abort();
  }
  ~ScopedCwd() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
  }

 private:
  std::string old_;
};

}  // namespace lp::test
