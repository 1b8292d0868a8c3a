// Small text helpers of the toolkit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkkit::internal {

// The text split into code points, each as its UTF-8 bytes.
std::vector<std::string> splitCodePoints(std::string_view s);
// The text with its last code point removed.
std::string dropLastCodePoint(std::string_view s);

}  // namespace larkkit::internal
