// A strict RFC 5322 address parser: one mailbox or a list of them, with
// display names (atoms, quoted strings, encoded words), comments and angle
// brackets. Malformed input is reported as an error so that callers can fall
// back to their own heuristics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::db {

struct Address {
  std::string Name;  // display name, decoded; '' for none
  std::string Addr;  // local-part@domain as written (not lower-cased)
};

// Parses exactly one mailbox ("a@b.c", "Name <a@b.c>", "a@b.c (Name)").
Result<Address> ParseAddress(std::string_view text);
// Parses a comma-separated list of mailboxes; groups give their members.
Result<std::vector<Address>> ParseAddressList(std::string_view text);

}  // namespace lp::db
