/*
 * Tests that pin down how a plugin's JSON query is parsed, checked against permissions and turned
 * into error text. One group feeds ParseQuery broken input and compares the error name, code and
 * wording; another feeds it valid input and checks the defaults, the deduplicated ids and the time
 * window worked out from a given clock value. The last group passes a map of named queries through
 * CheckQueries, which yields the parsed queries in name order or the first error, and checks how
 * that error converts to the general Error type. Expected messages are mostly compared in full, so
 * rewording one or reordering a supported list breaks these tests.
 */
#include "pluginquery/query.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/manager.h"
#include "plugin/manifest.h"
#include "support/testsupport.h"

namespace lp::pluginquery {
namespace {

// The supported methods exactly as the "unknown method" message prints them, in the same order and
// with the same separators. A new method has to be added here at the position where the message
// lists it.
constexpr const char* kMethodsList =
    "query.messages, query.threads, query.annotations, query.classification, analytics.volume, "
    "analytics.categories, analytics.attention, analytics.response_times, analytics.contacts";

using lp::test::Repeat;

// Builds a JSON array holding the same id n times, so IDs(3, 7) gives "[7,7,7]" and n = 0 gives
// "[]". The repeated value lets the size limit on message_ids be tested separately from the
// removal of duplicates.
std::string IDs(int n, int id) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(id);
  return out + "]";
}

// One rejected input: the name and json go to ParseQuery, and what only labels the case in failure
// output.
struct Bad {
  const char* what;
  std::string name;
  std::string json;
  // Full expected text. When empty, the loop only requires that some message is present, which
  // suits text produced by the JSON decoder.
  std::string message;
};

// Runs a table of inputs that ParseQuery must refuse, each with the exact wording of the rule it
// breaks.
TEST(ParseQuery, RefusesEachBrokenRuleWithItsMessage) {
  // Both prefixes leave out the closing brace on purpose, so a case can append one more member and
  // close the object itself. msgs + "}" is a valid query, which means the name cases fail because
  // of the name alone.
  const std::string msgs = R"({"method":"query.messages","scope":"inbox","fields":["id"])";
  const std::string ids = R"({"method":"query.annotations","message_ids":[1])";
  // Several rows fix which error is reported or where a limit lies. With "zebra" before "alpha" in
  // the text, "alpha" is named, because foreign members are reported in byte order and not in
  // input order; the filter row with "starred" before "read" does the same. The equal dates row
  // writes one instant in two zones, since 01:00 at +01:00 is 00:00Z, so dates are compared as
  // instants and from must be strictly earlier. 501 copies of id 7 are refused although they are
  // one distinct id, so the count is taken before duplicates are dropped.
  const Bad cases[] = {
      {"leading underscore", "_q", msgs + "}", "query names must be 1-32 characters of a-z, 0-9, '_', '.' or '-'"},
      {"capital letter", "Q", msgs + "}", "query names must be 1-32 characters of a-z, 0-9, '_', '.' or '-'"},
      {"33 characters", std::string(33, 'a'), msgs + "}",
       "query names must be 1-32 characters of a-z, 0-9, '_', '.' or '-'"},
      {"empty name", "", msgs + "}", "query names must be 1-32 characters of a-z, 0-9, '_', '.' or '-'"},
      {"array", "q", "[]", "a query must be a JSON object"},
      {"null", "q", "null", "a query must be a JSON object"},
      {"two values", "q", msgs + "} {}", "a query must be a JSON object"},
      {"broken JSON", "q", R"({"method":)", "a query must be a JSON object"},
      {"numeric method", "q", R"({"method":5})", std::string("unknown method \"\" (supported: ") + kMethodsList + ")"},
      {"no method", "q", "{}", std::string("unknown method \"\" (supported: ") + kMethodsList + ")"},
      {"unknown method", "q", R"({"method":"query.Messages"})",
       std::string("unknown method \"query.Messages\" (supported: ") + kMethodsList + ")"},
      {"first foreign member in byte order", "q", R"({"method":"analytics.volume","zebra":1,"alpha":1})",
       "analytics.volume does not accept \"alpha\""},
      {"member in another case", "q", msgs + R"(,"Limit":5})", "query.messages does not accept \"Limit\""},
      {"threads take no sort", "q", R"({"method":"query.threads","scope":"inbox","fields":["thread_id"],"sort":"date_asc"})",
       "query.threads does not accept \"sort\""},
      {"classification takes no plugin_ids", "q", R"({"method":"query.classification","message_ids":[1],"plugin_ids":["a"]})",
       "query.classification does not accept \"plugin_ids\""},
      {"attention takes no range", "q", R"({"method":"analytics.attention","range":"7d"})",
       "analytics.attention does not accept \"range\""},
      {"wrong member type", "q", msgs + R"(,"limit":"5"})", ""},
      {"scope in capitals", "q", R"({"method":"query.messages","scope":"Inbox","fields":["id"]})",
       "scope \"Inbox\" is not one of all_cached, current_account, current_mailbox, inbox, sent"},
      {"no scope", "q", R"({"method":"query.messages","fields":["id"]})",
       "scope \"\" is not one of all_cached, current_account, current_mailbox, inbox, sent"},
      {"empty fields", "q", R"({"method":"query.messages","scope":"inbox","fields":[]})",
       "fields is required; list only the fields you need"},
      {"no fields", "q", R"({"method":"query.threads","scope":"sent"})",
       "fields is required; list only the fields you need"},
      {"thread field on messages", "q", R"({"method":"query.messages","scope":"inbox","fields":["thread_id"]})",
       "unknown field \"thread_id\" (supported: id, message_id, sender, recipients, cc, reply_to, subject, date, read, "
       "starred, has_attachment, account_name, mailbox_name, flags)"},
      {"message field on threads", "q", R"({"method":"query.threads","scope":"inbox","fields":["id"]})",
       "unknown field \"id\" (supported: thread_id, participants, message_count, latest_sender, latest_subject, "
       "latest_date, latest_from_me, needs_you, waiting_on_them)"},
      {"field twice", "q", R"({"method":"query.messages","scope":"inbox","fields":["id","date","id"]})",
       "field \"id\" is listed twice"},
      {"limit 0", "q", msgs + R"(,"limit":0})", "limit must be between 1 and 500"},
      {"limit -1", "q", msgs + R"(,"limit":-1})", "limit must be between 1 and 500"},
      {"limit 501", "q", msgs + R"(,"limit":501})", "limit must be between 1 and 500"},
      {"padded cursor", "q", msgs + R"(,"cursor":"abc="})", "cursor must be a next_cursor value from an earlier result"},
      {"cursor with +", "q", msgs + R"(,"cursor":"a+b"})", "cursor must be a next_cursor value from an earlier result"},
      {"cursor too long", "q", msgs + R"(,"cursor":")" + std::string(513, 'a') + "\"}",
       "cursor must be a next_cursor value from an earlier result"},
      {"unknown sort", "q", msgs + R"(,"sort":"subject"})", "sort \"subject\" is not one of date_desc, date_asc"},
      {"filters array", "q", msgs + R"(,"filters":[]})", "filters must be a JSON object"},
      {"filter of messages on threads", "q",
       R"({"method":"query.threads","scope":"inbox","fields":["thread_id"],"filters":{"starred":true,"read":true}})",
       "query.threads does not accept filter \"read\" (supported: account, date_from, date_to, mailbox)"},
      {"unknown filter", "q", msgs + R"(,"filters":{"subject":"x"}})",
       "query.messages does not accept filter \"subject\" (supported: account, date_from, date_to, has_attachment, "
       "mailbox, read, starred)"},
      {"account with a control character", "q", msgs + R"(,"filters":{"account":"a\u0007b"}})",
       "filters.account must be at most 256 bytes of plain text"},
      {"mailbox too long", "q", msgs + R"(,"filters":{"mailbox":")" + std::string(257, 'm') + "\"}}",
       "filters.mailbox must be at most 256 bytes of plain text"},
      {"mailbox with a format character", "q", msgs + R"(,"filters":{"mailbox":"In\u200bbox"}})",
       "filters.mailbox must be at most 256 bytes of plain text"},
      {"date without zone", "q", msgs + R"(,"filters":{"date_from":"2026-01-01T00:00:00"}})",
       "filters.date_from must be an RFC 3339 time"},
      {"bad date_to", "q", msgs + R"(,"filters":{"date_to":"yesterday"}})", "filters.date_to must be an RFC 3339 time"},
      {"equal dates", "q", msgs + R"(,"filters":{"date_from":"2026-01-01T00:00:00Z","date_to":"2026-01-01T01:00:00+01:00"}})",
       "filters.date_from must be before filters.date_to"},
      {"no message ids", "q", R"({"method":"query.annotations","message_ids":[]})",
       "message_ids must list 1 to 500 message ids"},
      {"absent message ids", "q", R"({"method":"query.classification"})", "message_ids must list 1 to 500 message ids"},
      {"501 message ids", "q", R"({"method":"query.classification","message_ids":)" + IDs(501, 7) + "}",
       "message_ids must list 1 to 500 message ids"},
      {"id 0", "q", R"({"method":"query.annotations","message_ids":[4,0]})", "message id 0 is not valid"},
      {"33 plugin ids", "q", ids + R"(,"plugin_ids":[)" + Repeat("\"a\",", 32) + "\"a\"]}",
       "plugin_ids and keys may list at most 32 values"},
      {"bad plugin id", "q", ids + R"(,"plugin_ids":["Spam"]})",
       "plugin id \"Spam\" must be 1-64 characters of a-z, 0-9, '-' or '_', starting with a letter or digit"},
      {"bad key", "q", ids + R"(,"keys":["spam score"]})", "key \"spam score\" is not a valid annotation key"},
      {"key of 65 bytes", "q", ids + R"(,"keys":[")" + std::string(65, 'k') + "\"]}",
       "key \"" + std::string(65, 'k') + "\" is not a valid annotation key"},
      {"range and from", "q", R"({"method":"analytics.volume","range":"7d","from":"2026-01-01T00:00:00Z"})",
       "use either range or from/to, not both"},
      {"from without to", "q", R"({"method":"analytics.categories","from":"2026-01-01T00:00:00Z"})",
       "from and to are both required, and from must be before to"},
      {"from after to", "q",
       R"({"method":"analytics.contacts","from":"2026-02-01T00:00:00Z","to":"2026-01-01T00:00:00Z"})",
       "from and to are both required, and from must be before to"},
      {"bad from", "q", R"({"method":"analytics.response_times","from":"2026-02-01","to":"2026-03-01T00:00:00Z"})",
       "from must be an RFC 3339 time"},
      {"unknown range", "q", R"({"method":"analytics.volume","range":"1y"})",
       "range \"1y\" is not one of 7d, 30d, 90d, 365d, all"},
      {"unknown group_by", "q", R"({"method":"analytics.volume","group_by":"year"})",
       "group_by \"year\" is not one of day, week, month"},
      {"contacts limit 51", "q", R"({"method":"analytics.contacts","limit":51})", "limit must be between 1 and 50"},
  };
  for (const auto& c : cases) {
    // Adds the label to failures inside this iteration; without it they would all point at the
    // same lines of the loop.
    SCOPED_TRACE(c.what);
    auto q = ParseQuery(c.name, c.json);
    // ASSERT leaves the whole test at the first input that is wrongly accepted, because the checks
    // below need an error to read. The later rows then do not run.
    ASSERT_FALSE(q);
    // The error carries the name as it was given, even when the name itself is what was refused,
    // as with "_q" or the empty name.
    EXPECT_EQ(q.error().Name, c.name);
    EXPECT_EQ(q.error().Code, "invalid_query");
    if (!c.message.empty()) EXPECT_EQ(q.error().Message, c.message);
    else EXPECT_FALSE(q.error().Message.empty());
  }
}

// Type mismatches are checked loosely: the message must point to the offending member, while the
// rest of the wording stays free.
TEST(ParseQuery, DecoderErrorsNameTheMember) {
  auto q = ParseQuery("q", R"({"method":"query.messages","scope":"inbox","fields":["id"],"limit":"5"})");
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().Message.find("limit"), std::string::npos) << q.error().Message;
  auto f = ParseQuery("q", R"({"method":"query.messages","scope":"inbox","fields":["id"],"filters":{"read":"yes"}})");
  ASSERT_FALSE(f);
  // rfind with position 0 can only match at the start, so this is a prefix test: errors inside the
  // nested object must begin with "filters: ".
  EXPECT_EQ(f.error().Message.rfind("filters: ", 0), 0u) << f.error().Message;
  // A fractional id must be refused and not cut down to 1.
  auto id = ParseQuery("q", R"({"method":"query.annotations","message_ids":[1.5]})");
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().Message.find("message_ids"), std::string::npos) << id.error().Message;
}

// Valid listings: first one that relies on defaults, then one that sets most members, then a
// thread listing.
TEST(ParseQuery, ListingDefaultsAndValues) {
  // Whitespace around the object is accepted, and null for limit or filters counts as leaving the
  // member out. The limit therefore becomes 100 and the filters compare equal to a default
  // QueryFilters.
  auto q = ParseQuery("inbox.page-1", R"(  {"method":"query.messages","scope":"inbox","fields":["subject","id"],
      "limit":null,"cursor":"","filters":null}  )");
  ASSERT_TRUE(q) << q.error().Error();
  EXPECT_EQ(q->Name, "inbox.page-1");
  // The requested order is kept; sorting the fields would put "id" first and fail here.
  EXPECT_EQ(q->Fields, (std::vector<std::string>{"subject", "id"}));
  EXPECT_EQ(q->Limit, 100);
  EXPECT_EQ(q->Sort, "date_desc");
  EXPECT_EQ(q->Filters, QueryFilters{});
  EXPECT_EQ(q->Range, "");

  // Sits on the upper limits that the table of refusals steps over: a name of 32 characters and a
  // limit of 500. The cursor takes characters from both ends of each allowed range plus '_' and
  // '-', and the mailbox shows that non-ASCII letters count as plain text.
  auto full = ParseQuery(std::string(32, 'z'), R"({"method":"query.messages","scope":"all_cached","fields":["date"],
      "limit":500,"cursor":"AZaz09_-","sort":"date_asc",
      "filters":{"read":null,"starred":false,"has_attachment":true,"account":"Work","mailbox":"INBOX/Ärger",
                 "date_from":"2026-03-01T10:00:00.5+02:00"}})");
  ASSERT_TRUE(full) << full.error().Error();
  EXPECT_EQ(full->Limit, 500);
  EXPECT_EQ(full->Cursor, "AZaz09_-");
  EXPECT_EQ(full->Sort, "date_asc");
  // A null filter stays unset, which differs from false. The next check proves that starred is
  // present as well as false, because an empty optional never compares equal to a value.
  EXPECT_FALSE(full->Filters.Read.has_value());
  EXPECT_EQ(full->Filters.Starred, false);
  EXPECT_EQ(full->Filters.HasAttachment, true);
  EXPECT_EQ(full->Filters.Mailbox, "INBOX/Ärger");
  ASSERT_TRUE(full->Filters.DateFrom);
  // Midnight UTC on 1 March 2026 is 1772323200, and 8 hours add 28800. The half second is kept as
  // 500,000,000 nanoseconds.
  EXPECT_EQ(*full->Filters.DateFrom, (Instant{1772352000, 500'000'000}));  // 08:00:00.5Z
  EXPECT_FALSE(full->Filters.DateTo);

  auto threads = ParseQuery("t", R"({"method":"query.threads","scope":"current_mailbox","fields":["needs_you"]})");
  ASSERT_TRUE(threads) << threads.error().Error();
  // query.threads refuses a "sort" member, yet the parsed query still has the default order filled
  // in.
  EXPECT_EQ(threads->Sort, "date_desc");
}

// Message ids lose their duplicates and keep the order of first appearance, so [3,3,1,3] becomes
// 3, 1. Plugin ids are passed on with their duplicates.
TEST(ParseQuery, MessageIDsKeepFirstOccurrence) {
  auto q = ParseQuery("a", R"({"method":"query.annotations","message_ids":[3,3,1,3],"plugin_ids":["spam-check","spam-check"],
      "keys":["score.v2"]})");
  ASSERT_TRUE(q) << q.error().Error();
  EXPECT_EQ(q->MessageIDs, (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(q->PluginIDs, (std::vector<std::string>{"spam-check", "spam-check"}));
  EXPECT_EQ(q->Keys, (std::vector<std::string>{"score.v2"}));
  // Methods that take no limit leave it at 0, not at the listing default of 100.
  EXPECT_EQ(q->Limit, 0);

  // 500 entries are just within the limit and collapse to a single id afterwards.
  auto same = ParseQuery("c", R"({"method":"query.classification","message_ids":)" + IDs(500, 9) + "}");
  ASSERT_TRUE(same) << same.error().Error();
  EXPECT_EQ(same->MessageIDs, (std::vector<int64_t>{9}));
}

// Checks the defaults of the analytics methods and the window each query gives for a fixed clock.
TEST(ParseQuery, AnalyticsDefaultsAndWindow) {
  // The nanoseconds are at their maximum, so the expected end, one nanosecond after now, has to
  // carry into the seconds: 1'800'000'000 s and 999'999'999 ns become 1'800'000'001 s and 0 ns.
  const Instant now{1'800'000'000, 999'999'999};
  const Instant after{1'800'000'001, 0};
  struct Case {
    std::string json;
    std::string range, groupBy;
    int64_t limit;
    Window window;
  };
  // A range start goes back whole days of 86400 seconds and keeps the nanoseconds, so 30d starts
  // at 1'800'000'000 - 2'592'000 = 1'797'408'000 s. Both "all" and analytics.attention have no
  // start but still end just after now. Explicit from and to are used as given, leave Range empty
  // and ignore the clock. Only volume gets a default group_by, and only contacts gets a default
  // limit, which is 10.
  const Case cases[] = {
      {R"({"method":"analytics.volume"})", "30d", "day", 0, {Instant{now.Seconds - 30 * 86400, now.Nanos}, after}},
      {R"({"method":"analytics.volume","range":"7d","group_by":"month"})", "7d", "month", 0,
       {Instant{now.Seconds - 7 * 86400, now.Nanos}, after}},
      {R"({"method":"analytics.categories","range":"all"})", "all", "", 0, {std::nullopt, after}},
      {R"({"method":"analytics.contacts","range":"365d","limit":50})", "365d", "", 50,
       {Instant{now.Seconds - 365 * 86400, now.Nanos}, after}},
      {R"({"method":"analytics.contacts"})", "30d", "", 10, {Instant{now.Seconds - 30 * 86400, now.Nanos}, after}},
      {R"({"method":"analytics.attention"})", "", "", 0, {std::nullopt, after}},
      {R"({"method":"analytics.response_times","from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z"})", "", "", 0,
       {Instant{1767225600, 0}, Instant{1767312000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto q = ParseQuery("a", c.json);
    ASSERT_TRUE(q) << q.error().Error();
    EXPECT_EQ(q->Range, c.range);
    EXPECT_EQ(q->GroupBy, c.groupBy);
    EXPECT_EQ(q->Limit, c.limit);
    // The window is computed when asked for, from the time passed in; parsing itself takes no
    // clock, which is what makes these values repeatable.
    EXPECT_EQ(q->Window(now), c.window);
  }
}

// An empty name drops the whole query "..." prefix, so no empty quotes appear in the text.
TEST(QueryError, TextWithAndWithoutName) {
  EXPECT_EQ((QueryError{"inbox", "invalid_cursor", "start again"}).Error(), "query \"inbox\": invalid_cursor: start again");
  EXPECT_EQ((QueryError{"", "scope_unavailable", "no folder"}).Error(), "scope_unavailable: no folder");
}

// Covers a round of several queries, where one failure refuses the whole round.
TEST(CheckQueries, ParsesAllInNameOrderBeforeAnyRuns) {
  plugin::Permissions perms;
  perms.MessagesQuery = true;
  perms.AnalyticsRead = true;
  // "volume" is listed first, but the map iterates by key, so the results must come back as inbox,
  // then volume.
  std::map<std::string, std::string, std::less<>> qs = {
      {"volume", R"({"method":"analytics.volume"})"},
      {"inbox", R"({"method":"query.messages","scope":"inbox","fields":["id"]})"},
  };
  auto ok = CheckQueries(qs, perms);
  ASSERT_TRUE(ok) << ok.error().Error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].Name, "inbox");
  EXPECT_EQ((*ok)[1].Name, "volume");

  // The first failure in name order wins, whether parse or permission.
  qs["b-threads"] = R"({"method":"query.threads","scope":"inbox","fields":["thread_id"]})";
  // Broken because it has neither scope nor fields. In key order it follows "b-threads", so it
  // stays hidden until that query is permitted.
  qs["c-bad"] = R"({"method":"query.threads"})";
  auto denied = CheckQueries(qs, perms);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), (QueryError{"b-threads", "permission_denied", "query.threads needs threads_query"}));
  // The conversion must keep two things: Is() still recognises the plugin module's permission
  // error, and the text puts that error's wording in front of the full query error.
  Error e = ToError(denied.error());
  EXPECT_TRUE(e.Is(plugin::ErrPermissionDenied));
  EXPECT_EQ(e.text(), "permission denied: query \"b-threads\": permission_denied: query.threads needs threads_query");

  // Granting the permission removes the first failure, and the parse error of the next name comes
  // to light.
  perms.ThreadsQuery = true;
  auto bad = CheckQueries(qs, perms);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Name, "c-bad");
  EXPECT_EQ(bad.error().Code, "invalid_query");
}

// Covers the cap on queries per round and the name reported for a missing permission.
TEST(CheckQueries, RefusesMoreThanEightAndNamesTheMissingPermission) {
  plugin::Permissions all;
  // With all four permissions granted and valid queries, the count is the only thing left to
  // refuse.
  all.MessagesQuery = all.ThreadsQuery = all.AnnotationsQuery = all.AnalyticsRead = true;
  std::map<std::string, std::string, std::less<>> nine;
  for (int i = 0; i < 9; ++i) nine["q" + std::to_string(i)] = R"({"method":"analytics.attention"})";
  auto many = CheckQueries(nine, all);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message, "a round may ask at most 8 queries, got 9");
  // Dropping one entry leaves q0 to q7, exactly the permitted eight.
  nine.erase("q8");
  EXPECT_TRUE(CheckQueries(nine, all));

  plugin::Permissions none;
  plugin::Permissions annotationsOnly;
  annotationsOnly.AnnotationsQuery = true;
  // Classification needs two permissions and the result names one at a time: annotations_query
  // while that is missing, then analytics_read. An empty result means nothing is missing.
  EXPECT_EQ(MissingPermission("query.classification", none), "annotations_query");
  EXPECT_EQ(MissingPermission("query.classification", annotationsOnly), "analytics_read");
  EXPECT_EQ(MissingPermission("query.annotations", annotationsOnly), "");
  EXPECT_EQ(MissingPermission("analytics.contacts", annotationsOnly), "analytics_read");
  EXPECT_EQ(MissingPermission("query.messages", none), "messages_query");
}

}  // namespace
}  // namespace lp::pluginquery
