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
  // Calls without a line of their own fail with the common kinds only (db.h).
  // Past this many matches a page of a search for words is ordered by date,
  // newest first, instead of by rank: ranking every match of a word that
  // nearly every message holds costs far more than the ranking tells.
  static constexpr int64_t kMaxRankedMatches = 10000;

  // Every match, ranked (words) and newest first, as list rows: without
  // the bodies and the headers, which the reader reads for the message it
  // shows (a search over the whole cache would otherwise hold every match's
  // text).
  Result<std::vector<Message>> SearchAllMessages(std::string_view text, bool unreadFirst);
  // The same matches as slim rows (list_rows.h), with their account and
  // folder names: the first `limit` of them (all when limit < 0) and the
  // count of all, which a screen shows before the rest has been read.
  struct RowPage {
    ListRows Rows;
    int64_t Total = 0;
  };
  Result<RowPage> SearchAllMessageRows(std::string_view text, bool unreadFirst, int64_t limit = -1);
  // One page of the matches and their count; ranked while the count is at
  // most maxRanked, else newest first.
  Result<MessagePage> SearchAllMessagesPage(std::string_view text, bool unreadOnly, int64_t limit,
                                            int64_t offset, int64_t maxRanked = kMaxRankedMatches);

 protected:
  explicit SearchStore(internal::Conn* conn) : conn_(conn) {}
  ~SearchStore() = default;
  Result<MessagePage> searchMessages(std::string_view text, bool unreadFirst, bool unreadOnly, int64_t limit,
                                     int64_t offset, int64_t maxRanked, bool wholeRecords = true);
  // The ids of a search's page in its order, and the count of all matches
  // when a limit is given, read on `c` (the store's connection or its
  // reader), whose lock is held by the caller. With `places`, each id's
  // folder and date too (in the same order), which find its list row in
  // the list rows' index.
  struct Place {
    int64_t MailboxID = 0;
    int64_t Date = 0;
  };
  Result<std::vector<int64_t>> searchIDs(internal::Conn& c, std::string_view text, bool unreadFirst, bool unreadOnly,
                                         int64_t limit, int64_t offset, int64_t maxRanked, int64_t& total,
                                         std::vector<Place>* places = nullptr);
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
