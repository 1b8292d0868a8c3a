/*
 * Turns the JSON text of a plugin's named queries into validated Query values, or into a
 * QueryError that carries a code and the query's name. CheckQueries takes a whole round and runs
 * each entry through ParseQuery and then MissingPermission. Parsing reads the method first,
 * because the method decides which members are accepted. The members are then decoded into a
 * RawQuery, and the parser of the method's family fills in defaults and checks ranges. No mailbox
 * data is read here, and the first failure ends the work. The detail functions at the end are the
 * decoding helpers declared for use outside this unit too.
 */
#include "pluginquery/query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/gotext.h"
#include "base/ignore.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "plugin/json.h"
#include "plugin/manager.h"
#include "plugin/manifest.h"
#include "pluginquery/strict.h"

namespace lp::pluginquery {

namespace json = lp::plugin::json;
using detail::DecodeStrings;
using detail::StrictObject;

namespace {

// The other two analytics methods are spelled out only in Methods(), since no rule here singles
// them out.
constexpr std::string_view kMessages = "query.messages";
constexpr std::string_view kThreads = "query.threads";
constexpr std::string_view kAnnotations = "query.annotations";
constexpr std::string_view kClassification = "query.classification";
constexpr std::string_view kVolume = "analytics.volume";
constexpr std::string_view kAttention = "analytics.attention";
constexpr std::string_view kContacts = "analytics.contacts";

// Looked up by a linear search, so the order matters only for the error text that lists the
// scopes.
constexpr std::array<std::string_view, 5> kScopesSorted = {"all_cached", "current_account", "current_mailbox", "inbox",
                                                           "sent"};
constexpr std::array<std::string_view, 14> kMessageFields = {
    "id",      "message_id", "sender", "recipients", "cc",           "reply_to",     "subject",
    "date",    "read",       "starred", "has_attachment", "account_name", "mailbox_name", "flags"};
constexpr std::array<std::string_view, 9> kThreadFields = {
    "thread_id",   "participants", "message_count",  "latest_sender",  "latest_subject",
    "latest_date", "latest_from_me", "needs_you", "waiting_on_them"};
constexpr std::array<std::string_view, 7> kMessageFilters = {"account", "date_from", "date_to", "has_attachment",
                                                             "mailbox", "read",      "starred"};
constexpr std::array<std::string_view, 4> kThreadFilters = {"account", "date_from", "date_to", "mailbox"};
constexpr std::array<std::string_view, 5> kRanges = {"7d", "30d", "90d", "365d", "all"};
// Holds every name that Accepts can let through. A new member has to be added here, in Accepts and
// in DecodeRawQuery, or it is refused or silently dropped.
constexpr std::array<std::string_view, 14> kRawQueryMembers = {
    "method", "scope", "fields", "limit", "cursor", "sort",  "filters",
    "message_ids", "plugin_ids", "keys", "range", "from", "to", "group_by"};

// In seconds. The preset ranges count fixed days of 86,400 seconds, so they take no notice of
// daylight-saving changes.
constexpr int64_t kDay = 24 * 60 * 60;

// Methods of one family share a parser and, with the exceptions made in Accepts, the same members.
enum class Family { Listing, IDs, Analytics };

bool Contains(std::span<const std::string_view> list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

std::string Join(std::span<const std::string_view> words) { return fmt::format("{}", fmt::join(words, ", ")); }

// Anything not named here counts as analytics, so a new listing or id method must be added here as
// well as to Methods().
Family FamilyOf(std::string_view method) {
  if (method == kMessages || method == kThreads) return Family::Listing;
  if (method == kAnnotations || method == kClassification) return Family::IDs;
  return Family::Analytics;
}

// The members other than `method` a method accepts.
bool Accepts(std::string_view method, std::string_view member) {
  // Names are compared exactly: "Scope" is refused here although the strict decoder would match it
  // regardless of case.
  switch (FamilyOf(method)) {
    case Family::Listing:
      if (member == "sort") return method == kMessages;
      return member == "scope" || member == "fields" || member == "limit" || member == "cursor" ||
             member == "filters";
    case Family::IDs:
      if (member == "plugin_ids" || member == "keys") return method == kAnnotations;
      return member == "message_ids";
    case Family::Analytics:
      // The attention counts take no parameters, so their query reaches ParseAnalytics with every
      // text empty and ends up without a range.
      if (method == kAttention) return false;
      if (member == "group_by") return method == kVolume;
      if (member == "limit") return method == kContacts;
      return member == "range" || member == "from" || member == "to";
  }
  return false;
}

// The first character must be a letter or digit: "a.b-1" passes, "_a" does not.
bool QueryNameOK(std::string_view n) {
  auto lowerDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !n.empty() && n.size() <= 32 && lowerDigit(n[0]) &&
         std::all_of(n.begin(), n.end(), [&](char c) { return lowerDigit(c) || c == '_' || c == '.' || c == '-'; });
}

// Checks the alphabet and the length only, not what the cursor holds. An empty text passes, which
// is how a query without a cursor gets through.
bool CursorOK(std::string_view c) {
  return c.size() <= kMaxCursor && std::all_of(c.begin(), c.end(), [](char ch) {
           return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '-';
         });
}

// The same alphabet and first-character rule as for query names, with up to 64 characters.
bool AnnotationKeyOK(std::string_view k) {
  auto lowerDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !k.empty() && k.size() <= 64 && lowerDigit(k[0]) &&
         std::all_of(k.begin(), k.end(), [&](char c) { return lowerDigit(c) || c == '_' || c == '.' || c == '-'; });
}

// The members' sorted names.
std::vector<std::string> SortedNames(const std::vector<json::Member>& ms) {
  // Sorted so that, when several members are wrong, the error names the same one whatever order
  // they were sent in.
  std::vector<std::string> names;
  for (const auto& m : ms) names.push_back(m.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// A null leaves the list empty, which ParseIDs then refuses like a missing one. On a bad element
// the list stays half filled, so callers must drop it on failure.
Status DecodeInts(std::string_view raw, std::string_view field, std::vector<int64_t>& out) {
  if (json::IsNull(raw)) return Ok();
  auto elems = json::ArrayElements(raw);
  if (!elems) return Fail(fmt::format("json: cannot decode {} into {} of type []int64", json::KindOf(raw), field));
  out.assign(elems->size(), 0);
  for (size_t i = 0; i < elems->size(); ++i) LP_TRY(json::DecodeInt((*elems)[i], field, out[i]));
  return Ok();
}

// A null counts as absent, so "limit": null gives the method's default. The number is decoded into
// a local first, so a failure leaves the option unset.
Status DecodeOptInt(std::string_view raw, std::string_view field, std::optional<int64_t>& out) {
  if (json::IsNull(raw)) return Ok();
  int64_t v = 0;
  LP_TRY(json::DecodeInt(raw, field, v));
  out = v;
  return Ok();
}

// Keeps three states apart: an explicit false is a filter of its own, while null or absence means
// no filter.
Status DecodeOptBool(std::string_view raw, std::string_view field, std::optional<bool>& out) {
  if (json::IsNull(raw)) return Ok();
  bool v = false;
  LP_TRY(json::DecodeBool(raw, field, v));
  out = v;
  return Ok();
}

// The query object as sent, before the rules of its method apply.
struct RawQuery {
  // An empty text stands for an absent member, so "sort": "" has the same effect as leaving sort
  // out.
  std::string Method, Scope, Cursor, Sort, Range, From, To, GroupBy;
  std::vector<std::string> Fields, PluginIds, Keys;
  std::optional<int64_t> Limit;
  // A view into the members' raw text, so a RawQuery must not outlive what it was decoded from.
  // Parse keeps both until the query is built.
  std::string_view Filters;  // raw; empty when absent
  std::vector<int64_t> MessageIds;
};

Status DecodeRawQuery(const std::vector<json::Member>& ms, RawQuery& q) {
  for (const auto& m : ms) {
    std::string n = ToLowerASCII(m.Name);
    // Used only in the decoder's error text, so that a wrong type is reported with the member it
    // was found in.
    std::string field = "rawQuery." + n;
    if (n == "method") continue;  // read leniently before
    else if (n == "scope") LP_TRY(json::DecodeString(m.Raw, field, q.Scope));
    else if (n == "cursor") LP_TRY(json::DecodeString(m.Raw, field, q.Cursor));
    else if (n == "sort") LP_TRY(json::DecodeString(m.Raw, field, q.Sort));
    else if (n == "range") LP_TRY(json::DecodeString(m.Raw, field, q.Range));
    else if (n == "from") LP_TRY(json::DecodeString(m.Raw, field, q.From));
    else if (n == "to") LP_TRY(json::DecodeString(m.Raw, field, q.To));
    else if (n == "group_by") LP_TRY(json::DecodeString(m.Raw, field, q.GroupBy));
    else if (n == "fields") LP_TRY(DecodeStrings(m.Raw, field, q.Fields));
    else if (n == "plugin_ids") LP_TRY(DecodeStrings(m.Raw, field, q.PluginIds));
    else if (n == "keys") LP_TRY(DecodeStrings(m.Raw, field, q.Keys));
    else if (n == "limit") LP_TRY(DecodeOptInt(m.Raw, field, q.Limit));
    else if (n == "message_ids") LP_TRY(DecodeInts(m.Raw, field, q.MessageIds));
    else if (n == "filters") q.Filters = m.Raw;
  }
  return Ok();
}

Status ParseFilters(std::string_view method, std::string_view raw, QueryFilters& out) {
  // Without filters the output keeps its defaults, which leave every filter unset.
  if (raw.empty() || json::IsNull(TrimSpace(raw))) return Ok();
  std::span<const std::string_view> allowed =
      method == kMessages ? std::span<const std::string_view>(kMessageFilters) : std::span<const std::string_view>(kThreadFilters);
  if (json::KindOf(raw) != "object") return Fail("filters must be a JSON object");
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  // All names are checked before any value is decoded, so an unsupported filter is reported ahead
  // of a malformed value.
  for (const auto& n : SortedNames(ms)) {
    if (!Contains(allowed, n)) {
      return Fail(fmt::format("{} does not accept filter {} (supported: {})", method, Quote(n), Join(allowed)));
    }
  }
  std::string account, mailbox, dateFrom, dateTo;
  std::optional<bool> read, starred, attachment;
  // The names are known to be allowed by now, so the last branch can only be date_to. A new filter
  // needs a branch above it, or its value would be taken for the end date.
  for (const auto& m : ms) {
    std::string field = "rawFilters." + m.Name;
    Status st;
    if (m.Name == "read") st = DecodeOptBool(m.Raw, field, read);
    else if (m.Name == "starred") st = DecodeOptBool(m.Raw, field, starred);
    else if (m.Name == "has_attachment") st = DecodeOptBool(m.Raw, field, attachment);
    else if (m.Name == "account") st = json::DecodeString(m.Raw, field, account);
    else if (m.Name == "mailbox") st = json::DecodeString(m.Raw, field, mailbox);
    else if (m.Name == "date_from") st = json::DecodeString(m.Raw, field, dateFrom);
    else st = json::DecodeString(m.Raw, field, dateTo);
    if (!st) return Fail("filters: " + st.error().text());
  }
  LP_TRY(detail::checkText("filters.account", account));
  LP_TRY(detail::checkText("filters.mailbox", mailbox));
  out.Read = read;
  out.Starred = starred;
  out.HasAttachment = attachment;
  out.Account = std::move(account);
  out.Mailbox = std::move(mailbox);
  LP_ASSIGN(out.DateFrom, detail::parseQueryTime("filters.date_from", dateFrom));
  LP_ASSIGN(out.DateTo, detail::parseQueryTime("filters.date_to", dateTo));
  // Equal bounds are refused too. Either bound may be given alone, which leaves the other side
  // open.
  if (out.DateFrom && out.DateTo && !(*out.DateFrom < *out.DateTo)) {
    return Fail("filters.date_from must be before filters.date_to");
  }
  return Ok();
}

// Needs q.Method set, since it selects the known fields and filters. Scope and fields have no
// default: a missing scope arrives as an empty text and fails the first test.
Status ParseListing(const RawQuery& r, Query& q) {
  q.Scope = r.Scope;
  if (!Contains(kScopesSorted, q.Scope)) {
    return Fail(fmt::format("scope {} is not one of {}", Quote(q.Scope), Join(kScopesSorted)));
  }
  if (r.Fields.empty()) return Fail("fields is required; list only the fields you need");
  std::span<const std::string_view> known =
      q.Method == kMessages ? std::span<const std::string_view>(kMessageFields) : std::span<const std::string_view>(kThreadFields);
  // Views the strings in r.Fields, which do not change during the loop. A repeated field is an
  // error, unlike a repeated message id, which ParseIDs drops.
  std::set<std::string_view> seen;
  for (const auto& f : r.Fields) {
    if (!Contains(known, f)) return Fail(fmt::format("unknown field {} (supported: {})", Quote(f), Join(known)));
    if (!seen.insert(f).second) return Fail(fmt::format("field {} is listed twice", Quote(f)));
  }
  q.Fields = r.Fields;
  // The default page size. A limit out of range is refused rather than clamped.
  q.Limit = 100;
  if (r.Limit) {
    if (*r.Limit < 1 || *r.Limit > kMaxListingLimit) {
      return Fail(fmt::format("limit must be between 1 and {}", kMaxListingLimit));
    }
    q.Limit = *r.Limit;
  }
  if (!CursorOK(r.Cursor)) return Fail("cursor must be a next_cursor value from an earlier result");
  q.Cursor = r.Cursor;
  // Thread queries keep this order, as Accepts has already refused a sort for them.
  q.Sort = "date_desc";
  if (q.Method == kMessages && !r.Sort.empty()) {
    if (r.Sort != "date_desc" && r.Sort != "date_asc") {
      return Fail(fmt::format("sort {} is not one of date_desc, date_asc", Quote(r.Sort)));
    }
    q.Sort = r.Sort;
  }
  return ParseFilters(q.Method, r.Filters, q.Filters);
}

Status ParseIDs(const RawQuery& r, Query& q) {
  // The count is taken as sent, before duplicates are dropped, so a list over the maximum fails
  // even if few of its ids differ.
  if (r.MessageIds.empty() || r.MessageIds.size() > kMaxMessageIDs) {
    return Fail(fmt::format("message_ids must list 1 to {} message ids", kMaxMessageIDs));
  }
  std::set<int64_t> seen;
  for (int64_t id : r.MessageIds) {
    if (id < 1) return Fail(fmt::format("message id {} is not valid", id));
    // Keeps the first of each id in the order sent: 5, 3, 5 becomes 5, 3.
    if (seen.insert(id).second) q.MessageIDs.push_back(id);
  }
  if (r.PluginIds.size() > kMaxIDFilters || r.Keys.size() > kMaxIDFilters) {
    return Fail(fmt::format("plugin_ids and keys may list at most {} values", kMaxIDFilters));
  }
  // A classification query has both lists empty here, because Accepts lets only annotation queries
  // send them.
  for (const auto& id : r.PluginIds) LP_TRY(plugin::ValidateID(id));
  for (const auto& k : r.Keys) {
    if (!AnnotationKeyOK(k)) return Fail(fmt::format("key {} is not a valid annotation key", Quote(k)));
  }
  q.PluginIDs = r.PluginIds;
  q.Keys = r.Keys;
  return Ok();
}

Status ParseAnalytics(const RawQuery& r, Query& q) {
  // One of the two texts is enough to count as a window, so that a lone from or to gets the error
  // below instead of being ignored in favour of the default range.
  bool explicitWindow = !r.From.empty() || !r.To.empty();
  if (!r.Range.empty() && explicitWindow) return Fail("use either range or from/to, not both");
  if (explicitWindow) {
    LP_ASSIGN(q.From, detail::parseQueryTime("from", r.From));
    LP_ASSIGN(q.To, detail::parseQueryTime("to", r.To));
    // parseQueryTime gives no value for an empty text, which is how the missing half of a pair is
    // found.
    if (!q.From || !q.To || !(*q.From < *q.To)) {
      return Fail("from and to are both required, and from must be before to");
    }
  } else if (q.Method != kAttention) {
    // Set only when there is no explicit window, so a parsed query never holds both a range and
    // from/to.
    q.Range = "30d";
    if (!r.Range.empty()) {
      if (!Contains(kRanges, r.Range)) return Fail(fmt::format("range {} is not one of {}", Quote(r.Range), Join(kRanges)));
      q.Range = r.Range;
    }
  }
  if (q.Method == kVolume) {
    q.GroupBy = "day";
    if (!r.GroupBy.empty()) {
      if (r.GroupBy != "day" && r.GroupBy != "week" && r.GroupBy != "month") {
        return Fail(fmt::format("group_by {} is not one of day, week, month", Quote(r.GroupBy)));
      }
      q.GroupBy = r.GroupBy;
    }
  }
  if (q.Method == kContacts) {
    // Only the contacts query sets a limit here; other analytics methods leave the member at its
    // default.
    q.Limit = 10;
    if (r.Limit) {
      if (*r.Limit < 1 || *r.Limit > kMaxContactsLimit) {
        return Fail(fmt::format("limit must be between 1 and {}", kMaxContactsLimit));
      }
      q.Limit = *r.Limit;
    }
  }
  return Ok();
}

// The order of the steps decides which error a query with several mistakes gets: name, JSON shape,
// method, unaccepted members, types, and last the rules of the family.
Result<Query> Parse(std::string_view name, std::string_view raw) {
  if (!QueryNameOK(name)) return Fail("query names must be 1-32 characters of a-z, 0-9, '_', '.' or '-'");
  auto value = json::SingleValue(raw, "unexpected data after the value");
  if (!value || json::KindOf(*value) != "object") return Fail("a query must be a JSON object");
  LP_ASSIGN(auto ms, json::ObjectMembers(*value));
  std::string method;
  // A missing method, or one that is not a string, leaves the name empty and is reported as an
  // unknown method just below.
  if (const auto* m = json::FindMember(ms, "method"); m && json::KindOf(m->Raw) == "string") {
    LP_IGNORE(json::DecodeString(m->Raw, "method", method), "a string by the test above: cannot fail");
  }
  if (!Contains(Methods(), method)) {
    return Fail(fmt::format("unknown method {} (supported: {})", Quote(method), Join(Methods())));
  }
  for (const auto& n : SortedNames(ms)) {
    if (n != "method" && !Accepts(method, n)) return Fail(fmt::format("{} does not accept {}", method, Quote(n)));
  }
  // Accepts has passed every name by now, so this fails only if a member was added there but not
  // to kRawQueryMembers.
  LP_TRY(StrictObject(*value, kRawQueryMembers, "rawQuery"));
  RawQuery r;
  LP_TRY(DecodeRawQuery(ms, r));
  Query q;
  q.Name = std::string(name);
  q.Method = method;
  switch (FamilyOf(method)) {
    case Family::Listing: LP_TRY(ParseListing(r, q)); break;
    case Family::IDs: LP_TRY(ParseIDs(r, q)); break;
    case Family::Analytics: LP_TRY(ParseAnalytics(r, q)); break;
  }
  return q;
}

}  // namespace

std::string QueryError::Error() const {
  // A fault of the round as a whole, such as too many queries, has no query name to report.
  if (Name.empty()) return Code + ": " + Message;
  return fmt::format("query {}: {}: {}", Quote(Name), Code, Message);
}

const std::vector<std::string_view>& Methods() {
  // Built once, on the first call. The order is the one in which the error for an unknown method
  // lists them.
  static const std::vector<std::string_view> kMethods = {
      kMessages, kThreads, kAnnotations, kClassification, kVolume, "analytics.categories",
      kAttention, "analytics.response_times", kContacts};
  return kMethods;
}

// Testing From alone is enough, since ParseAnalytics sets From and To together or not at all.
pluginquery::Window Query::Window(Instant now) const {
  if (From) return {From, To};
  Instant end = now;
  // The end is exclusive, so it lies one nanosecond after now to take in a message dated exactly
  // now. At 10 s and 999,999,999 ns the carry makes it 11 s and 0 ns.
  if (++end.Nanos == 1'000'000'000) {
    end.Nanos = 0;
    ++end.Seconds;
  }
  // Stays unset for "all" and for an empty range, which leaves the window open at its start. For
  // "7d" and now at second 1,000,000, the start is 1,000,000 - 604,800 = 395,200.
  std::optional<Instant> start;
  if (Range == "7d") start = Instant{now.Seconds - 7 * kDay, now.Nanos};
  else if (Range == "30d") start = Instant{now.Seconds - 30 * kDay, now.Nanos};
  else if (Range == "90d") start = Instant{now.Seconds - 90 * kDay, now.Nanos};
  else if (Range == "365d") start = Instant{now.Seconds - 365 * kDay, now.Nanos};
  return {start, end};
}

QueryResult<Query> ParseQuery(std::string_view name, std::string_view raw) {
  auto q = Parse(name, raw);
  // Every parsing failure gets the same code; only the message tells them apart.
  if (!q) return std::unexpected(QueryError{std::string(name), std::string(kInvalidQuery), q.error().text()});
  return std::move(*q);
}

// Gives an empty text when nothing is missing. Only the first missing permission is named: a
// classification query with neither of its two reports annotations_query. A method not listed by
// name needs analytics_read.
std::string_view MissingPermission(std::string_view method, const plugin::Permissions& perms) {
  if (method == kMessages) return perms.MessagesQuery ? "" : "messages_query";
  if (method == kThreads) return perms.ThreadsQuery ? "" : "threads_query";
  if (method == kAnnotations) return perms.AnnotationsQuery ? "" : "annotations_query";
  if (method == kClassification) {
    if (!perms.AnnotationsQuery) return "annotations_query";
    return perms.AnalyticsRead ? "" : "analytics_read";
  }
  return perms.AnalyticsRead ? "" : "analytics_read";
}

QueryResult<std::vector<Query>> CheckQueries(const std::map<std::string, std::string, std::less<>>& queries,
                                             const plugin::Permissions& perms) {
  // Tested before any query is parsed, so an oversized round costs no decoding.
  if (queries.size() > kMaxQueriesPerRound) {
    return std::unexpected(QueryError{
        "", std::string(kInvalidQuery),
        fmt::format("a round may ask at most {} queries, got {}", kMaxQueriesPerRound, queries.size())});
  }
  std::vector<Query> out;
  for (const auto& [name, raw] : queries) {  // std::map keeps byte order
    auto q = ParseQuery(name, raw);
    if (!q) return std::unexpected(std::move(q.error()));
    // Comes after parsing, as it needs the method; a malformed query is therefore reported as
    // invalid even when its permission is missing too. One refusal drops the whole round,
    // including the queries already accepted.
    if (auto perm = MissingPermission(q->Method, perms); !perm.empty()) {
      return std::unexpected(
          QueryError{name, std::string(kPermissionDenied), fmt::format("{} needs {}", q->Method, perm)});
    }
    out.push_back(std::move(*q));
  }
  return out;
}

lp::Error ToError(const QueryError& e) {
  // A refused permission is built on the plugin layer's own error value with its text in front;
  // any other code becomes a plain error. Both carry the QueryError as detail, so its code and
  // name are not lost in the text.
  lp::Error err = e.Code == kPermissionDenied
                      ? lp::Error(plugin::ErrPermissionDenied,
                                  std::string(plugin::ErrPermissionDenied.Text) + ": " + e.Error())
                      : lp::Error(e.Error());
  err.WithDetail(e);
  return err;
}

namespace detail {

// A null gives an empty list, so "fields": null fails later as a missing field list, not as a
// wrong type.
Status DecodeStrings(std::string_view raw, std::string_view field, std::vector<std::string>& out) {
  if (json::IsNull(raw)) return Ok();
  auto elems = json::ArrayElements(raw);
  if (!elems) return Fail(fmt::format("json: cannot decode {} into {} of type []string", json::KindOf(raw), field));
  out.assign(elems->size(), std::string());
  for (size_t i = 0; i < elems->size(); ++i) LP_TRY(json::DecodeString((*elems)[i], field, out[i]));
  return Ok();
}

// One JSON value with nothing but white space around it, which must be an
// object whose members each match one of `known` (regardless of letter
// case, as the decoder matches them).
Result<std::vector<json::Member>> StrictObject(std::string_view raw, std::span<const std::string_view> known,
                                               std::string_view type) {
  LP_ASSIGN(auto value, json::SingleValue(raw, "unexpected data after the value"));
  if (json::KindOf(value) != "object") {
    return Fail(fmt::format("json: cannot decode {} into a value of type {}", json::KindOf(value), type));
  }
  LP_ASSIGN(auto ms, json::ObjectMembers(value));
  for (const auto& m : ms) {
    // Case is ignored here, so a caller that needs exact names has to compare them itself, as
    // Parse does through Accepts.
    bool ok = std::any_of(known.begin(), known.end(), [&](auto f) { return EqualFoldASCII(m.Name, f); });
    if (!ok) return Fail("json: unknown field " + Quote(m.Name));
  }
  return ms;
}

Status checkText(std::string_view name, std::string_view text) {
  // The limit counts bytes, not characters: 128 two-byte letters fit, 129 do not. An empty text
  // passes, so an unset filter needs no special case.
  if (text.size() > 256 || !ValidUTF8(text) || plugin::hasHiddenRunes(text)) {
    return Fail(fmt::format("{} must be at most 256 bytes of plain text", name));
  }
  return Ok();
}

Result<std::optional<Instant>> parseQueryTime(std::string_view name, std::string_view text) {
  // An empty text succeeds without a value, which lets callers tell an absent time from a
  // malformed one.
  if (text.empty()) return std::optional<Instant>();
  auto t = ParseRFC3339(text);
  if (!t) return Fail(fmt::format("{} must be an RFC 3339 time", name));
  // Only the instant is kept, not the offset it was written with: 1970-01-01T01:00:00+01:00
  // becomes second 0.
  return std::optional<Instant>(Instant{t->UnixSeconds, t->Nanos});
}

}  // namespace detail

}  // namespace lp::pluginquery
