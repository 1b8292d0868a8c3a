// A fixture mail of the golden tests with what its plain rendering must and
// must not show, so that an expected file that drifted from the rendering
// rules cannot pass by being written again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lp::richmail {

struct GoldenFixture {
  const char* file;
  std::vector<std::string> shows;  // texts the plain rendering holds
  std::vector<std::string> hides;  // texts it never holds
};

// The whole file (empty when it cannot be read).
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void expectContents(const std::string& got, const GoldenFixture& f) {
  for (const auto& want : f.shows) EXPECT_NE(got.find(want), std::string::npos) << f.file << " lacks " << want;
  for (const auto& never : f.hides) EXPECT_EQ(got.find(never), std::string::npos) << f.file << " shows " << never;
}

}  // namespace lp::richmail
