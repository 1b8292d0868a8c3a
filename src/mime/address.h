// Mail addresses: one RFC 5322 parser for a mailbox or a list of them, with
// display names (atoms, quoted strings, encoded words), comments, groups and
// angle brackets, and the writer of the header form. Malformed input is
// reported as an error so that callers can fall back to their own heuristics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::mime {

struct Address {
  std::string Name;  // display name, decoded; '' for none
  // local-part@domain as written (not lower-cased, a quoted local part kept
  // in its quotes), without a trailing dot of the domain
  std::string Addr;

  bool operator==(const Address&) const = default;
};

// Parses exactly one mailbox ("a@b.c", "Name <a@b.c>", "a@b.c (Name)").
Result<Address> ParseAddress(std::string_view text);
// Parses a comma-separated list of mailboxes; groups give their members.
Result<std::vector<Address>> ParseAddressList(std::string_view text);

// The texts of the addresses of a list, trimmed, in order: split at the
// commas that separate addresses, not at those inside quoted strings,
// comments or angle brackets. Never fails: a malformed piece is kept as a
// piece of its own.
std::vector<std::string> SplitAddressList(std::string_view text);

// True when a text the parser refused still looks like a bare address: no
// space or angle bracket, and text on both sides of the last at sign.
bool HasBareAddressShape(std::string_view text);
// The address part of one address text: the parsed address when it parses,
// else the trimmed text when it has the shape of a bare address, else ''.
// The case is kept as written.
std::string BareAddress(std::string_view text);

// "Name <addr>" in RFC 5322 form: a printable ASCII name quoted, any other
// name as RFC 2047 encoded words; "<addr>" without a name.
std::string FormatAddress(const Address& a);

// The address as a person reads it, in a form that parses back to the same
// address: the bare address without a name; else the name and "<addr>", the
// name as written when it is a run of atoms ("Nancy Brown", "J. Doe", UTF-8
// kept), quoted otherwise ("\"Smith, John\""). A header needs it made ASCII
// first (HeaderAddress).
std::string DisplayAddress(const Address& a);

// One address text made fit for a header field (From, To, Cc): a text with
// characters outside ASCII that parses as one address is written again with
// the name as RFC 2047 words (FormatAddress); any other text is unchanged.
std::string HeaderAddress(std::string_view text);

}  // namespace lp::mime
