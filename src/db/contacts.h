// The curated address book, the addresses seen in cached mail, and vCard
// import and export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

// An update named a contact id that has no row.
inline const ErrorKind ErrContactNotFound{"contact not found"};

struct Contact {
  int64_t ID = 0;  // 0 for a seen address
  std::string Addr;
  std::string DisplayName;
  std::string Source;  // "manual", "vcard", "seen" (or "carddav" from older stores)
  Time CreatedAt{};
  std::string Phone;
  std::string Organization;
  std::string Title;
  std::string Note;
  bool operator==(const Contact&) const = default;
};

struct ContactMetadata {
  std::string Phone;
  std::string Organization;
  std::string Title;
  std::string Note;
};

// The outcome of a vCard import.
struct VCardImport {
  int64_t Count = 0;                  // addresses imported or merged
  std::vector<std::string> Problems;  // lines and cards that could not be read
  std::optional<Error> Err;           // the failure that ended the import early
};

// An address text as one bare lower-case address and a name; Addr is ''
// when the text holds no usable address.
struct NormalizedAddress {
  std::string Addr;
  std::string Name;
};
NormalizedAddress normalizeAddress(std::string_view text);
// An address text that the parser refused but that still looks like a bare
// address: no space or angle bracket, text on both sides of the at sign.
bool HasBareAddressShape(std::string_view text);

// "Name <addr>", or the bare address when there is no name.
std::string CompletionText(const Contact& c);

}  // namespace lp::db
