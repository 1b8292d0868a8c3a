// The report query language: the queries a report plugin asks the host to
// answer from the local store, decoded strictly from the plugin's JSON and
// checked whole before any of them runs.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lp::plugin {
struct Permissions;
}

namespace lp::pluginquery {

// The machine codes of a query failure.
inline constexpr std::string_view kInvalidQuery = "invalid_query";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kScopeUnavailable = "scope_unavailable";
inline constexpr std::string_view kInvalidCursor = "invalid_cursor";
inline constexpr std::string_view kQueryFailed = "query_failed";

inline constexpr size_t kMaxQueriesPerRound = 8;
inline constexpr int64_t kMaxListingLimit = 500;
inline constexpr int64_t kMaxContactsLimit = 50;
inline constexpr size_t kMaxMessageIDs = 500;
inline constexpr size_t kMaxIDFilters = 32;
inline constexpr size_t kMaxCursor = 512;

// The error of every query failure. Name may be empty (the report run fills
// it in for failures raised below the parser).
struct QueryError {
  std::string Name;
  std::string Code;
  std::string Message;
  // "query \"name\": code: message", or "code: message" without a name.
  std::string Error() const;
  bool operator==(const QueryError&) const = default;
};

template <class T>
using QueryResult = std::expected<T, QueryError>;

// A point in time as Unix seconds and nanoseconds; std::nullopt stands for
// "no bound" wherever an Instant is optional.
struct Instant {
  int64_t Seconds = 0;
  int64_t Nanos = 0;  // 0 ..= 999999999
  auto operator<=>(const Instant&) const = default;
};

struct QueryFilters {
  std::optional<bool> Read;
  std::optional<bool> Starred;
  std::optional<bool> HasAttachment;
  std::string Account;  // empty: no filter
  std::string Mailbox;  // empty: no filter
  std::optional<Instant> DateFrom;  // inclusive
  std::optional<Instant> DateTo;    // exclusive
  bool operator==(const QueryFilters&) const = default;
};

struct Window {
  std::optional<Instant> Start;  // nullopt: no lower bound
  std::optional<Instant> End;
  bool operator==(const Window&) const = default;
};

// One parsed query.
struct Query {
  std::string Name;
  std::string Method;
  std::string Scope;                // listings
  std::vector<std::string> Fields;  // listings, in the plugin's order
  int64_t Limit = 0;                // listings: page size; analytics.contacts: rows
  std::string Cursor;               // listings; empty for the first page
  std::string Sort;                 // listings: date_desc or date_asc
  QueryFilters Filters;             // listings
  std::vector<int64_t> MessageIDs;  // id methods: duplicates removed, first kept
  std::vector<std::string> PluginIDs;  // query.annotations; empty: all
  std::vector<std::string> Keys;       // query.annotations; empty: all
  std::string Range;                // analytics: 7d, 30d, 90d, 365d, all; empty with From/To
  std::optional<Instant> From, To;  // analytics: an explicit window
  std::string GroupBy;              // analytics.volume: day, week or month

  // The analytics window at `now`: From to To when given; otherwise from
  // now minus the range (no lower bound for all) to one nanosecond after now.
  pluginquery::Window Window(Instant now) const;
  bool operator==(const Query&) const = default;
};

// The nine methods in their documented order.
const std::vector<std::string_view>& Methods();

// Parses one query given its name and its raw JSON text. Every failure is a
// QueryError with the name, code invalid_query and the first broken rule.
QueryResult<Query> ParseQuery(std::string_view name, std::string_view raw);

// The permission a method needs that `perms` lacks (the first missing, for
// methods that need two), or empty when the plugin may ask it.
std::string_view MissingPermission(std::string_view method, const plugin::Permissions& perms);

// Checks a round's queries (name to raw JSON) before any runs: at most eight,
// each parsed and permitted, in name order. The first failure is returned;
// a missing permission is a QueryError with code permission_denied.
QueryResult<std::vector<Query>> CheckQueries(const std::map<std::string, std::string, std::less<>>& queries,
                                             const plugin::Permissions& perms);

// The same failure as an lp::Error: a permission failure is of kind
// plugin::ErrPermissionDenied with the text "permission denied: " + Error().
// The QueryError rides along as a detail (err.As<QueryError>()).
lp::Error ToError(const QueryError& e);

// Strict JSON decoding helpers shared by the report parsers.
namespace detail {
// Accepts text of at most 256 bytes without hidden characters.
Status checkText(std::string_view name, std::string_view text);
// Empty text: nullopt; otherwise an RFC 3339 time with seconds and a zone.
Result<std::optional<Instant>> parseQueryTime(std::string_view name, std::string_view text);
}  // namespace detail

}  // namespace lp::pluginquery
