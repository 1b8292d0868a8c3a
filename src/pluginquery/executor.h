// The store-side query executor of report runs: answers parsed queries from
// the local mail store. Listings page by (date, row id) behind cursors
// bound to their query; analytics count every message once over every
// folder but junk, drafts and trash, with calendar buckets in the report's
// time zone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/conversation.h"
#include "db/types.h"
#include "pluginquery/report.h"

namespace date {
class time_zone;
}
namespace lp::db {
class DB;
}

namespace lp::pluginquery {

class Executor : public QueryExecutor {
 public:
  std::shared_ptr<db::DB> DB;       // absent: every query fails with "no mail cache"
  conversation::AddressSet Me;      // the user's own bare, lower-case addresses
  const date::time_zone* Location = nullptr;  // absent: the context's zone, else UserZone()

  Result<std::string> ExecuteQuery(const Context& ctx, const Query& q, const ReportContext& rc) override;
};

// The user's time zone: the zone TZ names (":Europe/Berlin", "Europe/Berlin",
// a file under a zoneinfo folder; set but empty is UTC), else the system's
// zone (/etc/localtime), else UTC; absent only without a zone database.
// Report runs bucket by it and give its name to plugins.
const date::time_zone* UserZone();
// UserZone's name ("Europe/Berlin"); "Local" when there is none.
std::string UserZoneName();
// The zone a TZ value names, or absent (a rule such as "CET-1CEST" names
// none).
const date::time_zone* ZoneFromTZ(std::string_view tz);

// Text as it may be shown to a plugin: invalid UTF-8 dropped, tab, line
// feed and carriage return as spaces, other hidden characters removed,
// trimmed.
std::string CleanText(std::string_view s);

// The 16 hex digits that bind a cursor to its query.
std::string QueryHash(const ReportContext& rc, const Query& q);
std::string EncodeCursor(int64_t date, int64_t id, std::string_view hash);

namespace detail {
// The date and row id of a cursor issued for `hash`, or invalid_cursor.
Result<std::pair<int64_t, int64_t>> DecodeCursor(std::string_view cursor, std::string_view hash);
// An RFC 3339 time with whole seconds and the zone's numeric offset ("Z"
// for zero); empty for the unset time.
std::string RFC3339(db::Time t, const date::time_zone* zone);
// The median and mean (truncated) of samples.
struct Stats {
  int64_t Count = 0, Median = 0, Mean = 0;
};
Stats SampleStats(std::vector<int64_t> samples);
}  // namespace detail

}  // namespace lp::pluginquery
