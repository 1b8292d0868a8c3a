// Search over the whole cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/messages.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// Search over the whole cache (search.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class SearchStore {
 public:
  Result<std::vector<Message>> SearchAllMessages(std::string_view text, bool unreadFirst);
  Result<MessagePage> SearchAllMessagesPage(std::string_view text, bool unreadOnly, int64_t limit,
                                            int64_t offset);

 protected:
  explicit SearchStore(internal::Conn* conn) : conn_(conn) {}
  ~SearchStore() = default;
  Result<MessagePage> searchMessages(std::string_view text, bool unreadFirst, bool unreadOnly, int64_t limit,
                                     int64_t offset);
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
