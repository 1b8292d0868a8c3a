// The curated address book, the addresses seen in cached mail, and vCard
// import and export.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "db/vcard.h"

namespace lp::db {

// An update named a contact id that has no row.
inline const ErrorKind kContactNotFound{"contact not found"};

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
  std::optional<Error> Err;           // the failure that ended the import (nothing of it is kept)
};

// An address text as one bare lower-case address and a name; Addr is ''
// when the text holds no usable address.
struct NormalizedAddress {
  std::string Addr;
  std::string Name;
};
NormalizedAddress normalizeAddress(std::string_view text);

// "Name <addr>", or the bare address when there is no name; a name the
// header would misread ("Smith, John") is quoted (mime::DisplayAddress), so
// that a completed recipient passes the compose screen's own check.
std::string CompletionText(const Contact& c);

namespace internal {
struct Conn;
}

// Contacts, seen addresses and vCard (contacts.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class ContactStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<Contact>> ListContacts();
  // Fails with kNoRows when the contact row cannot be read back (beside the common kinds).
  Result<int64_t> AddContact(std::string_view addr, std::string_view name, std::string_view source);
  // Fails with kContactNotFound when the contact is gone (beside the common kinds).
  Result<int64_t> AddContactWithMetadata(std::string_view addr, std::string_view name, std::string_view source,
                                         const ContactMetadata& meta);
  // kContactNotFound when no row has the id.
  Status UpdateContact(int64_t id, std::string_view addr, std::string_view name);
  Status UpdateContactWithMetadata(int64_t id, std::string_view addr, std::string_view name,
                                   const ContactMetadata& meta);
  Status DeleteContact(int64_t id);
  Result<std::vector<std::string>> ContactAddresses();
  Result<std::vector<Contact>> SeenAddresses();
  Result<std::vector<std::string>> AutocompleteAddresses();
  VCardImport ImportVCard(std::istream& in);
  // A plain error when the stream fails (beside the common kinds).
  Status ExportVCard(std::ostream& out);

 protected:
  explicit ContactStore(internal::Conn* conn) : conn_(conn) {}
  ~ContactStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
