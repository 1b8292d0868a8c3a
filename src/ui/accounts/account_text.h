// Small text helpers shared by the account manager's files.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace lp::ui::accounts_text {

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The text with every ASCII white-space character taken out.
inline std::string removeSpace(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace lp::ui::accounts_text
