/*
 * Splits a path at its slashes, cancels parts against ".." on a stack of views into the argument,
 * and joins the rest without asking the file system.
 */
#include "plugin/internal/paths.h"

#include <vector>

namespace lp::plugin::internal {

std::string CleanPath(std::string_view p) {
  bool abs = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part == "..") {
      // Leading ".." parts survive only in a relative path: "../../a" stays whole, while "/../a"
      // becomes "/a".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace lp::plugin::internal
