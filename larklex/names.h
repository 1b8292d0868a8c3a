// Name words: the words of people's and organisations' names found in
// address entries, which the word lists do not hold and a mail writer uses.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larklex {

// One parsed address entry: its display name (may be empty) and its address.
struct NamedAddress {
  std::string_view Name;
  std::string_view Address;
};

// The name words of the entries, lower-cased, each once, in the order first
// met: the words of the display name and of the address's local part, and
// the domain's organisation label ("harbour" of mail.harbour.co.uk). Words
// are runs of letters and apostrophes of at least three letters.
std::vector<std::string> NameWords(std::span<const NamedAddress> entries);

}  // namespace larklex
