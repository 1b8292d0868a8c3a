// The starter plugin that `plugin scaffold` writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lp::plugincmd {

struct StarterFile {
  std::string Name;
  std::string Content;
};

// The five starter files for a plugin id and display name.
std::vector<StarterFile> StarterFiles(std::string_view id, std::string_view name);

}  // namespace lp::plugincmd
