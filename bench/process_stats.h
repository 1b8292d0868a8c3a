// This process's memory as /proc/self/status reports it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace lp::bench {

// A field of /proc/self/status in MB ("VmRSS", "RssAnon", "RssFile"); 0
// when missing.
inline double statusMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1) / 1024.0;
  }
  return 0;
}

}  // namespace lp::bench
