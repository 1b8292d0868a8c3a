// TOML text as the configuration writer writes it.
#pragma once

#include <string>
#include <string_view>

namespace lp::config {

// A TOML basic string: quotes, backslashes and control characters escaped,
// invalid UTF-8 replaced (a file that cannot be read back would be lost).
std::string QuoteTOML(std::string_view raw);

}  // namespace lp::config
