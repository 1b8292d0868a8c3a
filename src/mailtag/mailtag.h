// Mail tags: user labels kept on the server as IMAP keywords. These rules
// decide which flags are tags, validate keywords and names, and give a
// keyword its default name and colour.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::mailtag {

// One tag of an account: an IMAP keyword with a display name and colour.
struct Definition {
  int64_t AccountID = 0;  // account row id; 0 where no account is meant
  std::string Keyword;    // spelled as on the server
  std::string Name;
  std::string Color;      // "" or "#rrggbb" in lower case
};

// Keywords that carry mail state (junk, forwarded, ...) and are never tags.
bool IsStatus(std::string_view keyword);
// An ASCII IMAP atom that is not a status keyword.
Status ValidateKeyword(std::string_view keyword);
// 1 to 80 characters of valid UTF-8 without control or format characters.
Status ValidateName(std::string_view name);
// The tag keywords among a message's flags, first spelling of each kept.
std::vector<std::string> Keywords(std::span<const std::string> flags);
// The default name and colour of a keyword ($label1..$label5 have their own).
Definition Default(int64_t accountID, std::string_view keyword);
// "#rgb" or "#rrggbb" (any case, blanks around) as "#rrggbb" in lower case;
// false when the text is no such colour.
bool NormalizeHexColor(std::string_view text, std::string& out);

}  // namespace lp::mailtag
