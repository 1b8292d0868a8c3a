// Lexical path handling for plugin directories and commands.
#pragma once

#include <string>
#include <string_view>

namespace lp::plugin::internal {

// A slash-separated path with "." and ".." resolved lexically and repeated
// slashes dropped; "." for an empty result.
std::string CleanPath(std::string_view p);

}  // namespace lp::plugin::internal
