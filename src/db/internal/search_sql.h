// The SQL of search over the whole cache: free words through the full-text
// table and #tag terms through classification signals, categories and mail
// tags.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/internal/needs_you_sql.h"

namespace lp::db {

struct ParsedSearch {
  std::string FreeText;           // the free words joined by single spaces
  std::vector<std::string> Tags;  // lower-case tag terms, never empty
};

ParsedSearch ParseSearch(std::string_view text);
// The full-text match expression: each word one quoted phrase, the last a
// prefix, joined with AND; '' when there is no word.
std::string ftsQuery(std::string_view freeText);
SqlCondition tagsWhere(const std::vector<std::string>& tags);
SqlCondition tagPredicate(std::string_view tag);
namespace internal {
struct Conn;
}
// A necessary condition for one tag term that the store can test cheaply
// (it reads the mail tags that the term names).
Result<SqlCondition> tagCandidates(internal::Conn& c, std::string_view term);
SqlCondition userAwareSignal(std::string_view key, const std::vector<std::string>& pluginValues,
                             const std::vector<std::string>& overrideValues);

}  // namespace lp::db
