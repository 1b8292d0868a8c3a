// White-space trimming as a view (TrimSpace of base/utf8.h without the copy).
#pragma once

#include <string_view>

namespace lp {

// s without Unicode white space at both ends.
std::string_view TrimSpaceView(std::string_view s);

}  // namespace lp
