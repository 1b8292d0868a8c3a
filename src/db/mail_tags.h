// Mail tags and their IMAP keywords.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "mailtag/mailtag.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// Mail tags and their IMAP keywords (mail_tags.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class MailTagStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  // A plain error for a colour other than #rgb or #rrggbb (beside the common kinds).
  Status SaveMailTag(const mailtag::Definition& def);
  Result<std::vector<mailtag::Definition>> ListMailTags();
  Status ApplyServerFlags(int64_t mailboxID,
                          const std::unordered_map<uint32_t, std::vector<std::string>>& flagsByUID);
  Status DiscoverCachedMailTags();
  // Re-reads the flags of the records (the list's shared ones) in place.
  Status RefreshMailFlags(std::span<Message* const> messages);

 protected:
  explicit MailTagStore(internal::Conn* conn) : conn_(conn) {}
  ~MailTagStore() = default;
  Status pruneStatusMailTags();
  Status discoverMailTags(int64_t mailboxID, std::span<const std::string> flags);
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
