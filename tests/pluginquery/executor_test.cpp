/*
 * Runs plugin queries against a small mail store filled from a fixture and checks the JSON, error
 * texts and page cursors that come back. A query string is parsed, executed with a fixed clock,
 * zone and current folder, and its reply is picked apart as raw JSON text, so expected strings
 * carry their quotes. Several tests put a second store in place of the first: they load it, close
 * the old one and hand the new one to the executor. The tests on kept conversations record
 * replies, set every conversation_id to 0 and ask again, expecting the same text. The rest cover a
 * three-round report script, fixture files, the user's time zone and small helpers.
 */
#include "pluginquery/executor.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "base/timefmt.h"
#include "db/db.h"
#include "plugin/json.h"
#include "pluginquery/fixture.h"
#include "../plugin/plugin_fixture.h"
#include "plugin/manager.h"
#include "support/testsupport.h"
#include "support/status.h"

namespace lp::pluginquery {
namespace {

namespace json = lp::plugin::json;

// The instant the reports take as now. A range of "30d" ends here and begins at
// 2026-02-09T15:00:00Z, so moving it shifts the expected windows and bucket counts below.
constexpr const char* kNow = "2026-03-11T15:00:00Z";

// Gives each test a store of its own, loaded with the built-in mailbox, and helpers to query it. A
// test may change exec and rc freely, since gtest builds a new object for every test. One that
// puts another store into exec.DB closes the old one itself, because TearDown closes only the
// store it finds there.
class FixtureStore : public ::testing::Test {
 protected:
  // The order matters: the fixture is built from the parsed clock, and its addresses and time are
  // read only once it exists. A failed ASSERT leaves the function early, and gtest then skips the
  // test body.
  void SetUp() override {
    auto d = db::OpenPath(dir.Join("mail.db"));
    ASSERT_OK(d);
    exec.DB = *d;
    auto now = ParseRFC3339(kNow);
    ASSERT_OK(now);
    fixture = DefaultFixture(db::Time{std::chrono::seconds(now->UnixSeconds)});
    auto st = fixture.Load(*exec.DB);
    ASSERT_OK(st);
    exec.Me = conversation::MyAddresses(fixture.Me);
    // A fixed zone keeps day, week and month buckets independent of the machine the tests run on.
    // Tests about other zones overwrite it before they ask.
    exec.Location = date::locate_zone("UTC");
    rc.Now = fixture.Now;
    rc.Timezone = "UTC";
    // The folder the report counts as started from: the scope current_mailbox reads it, and a
    // cursor made under one folder is refused under another.
    rc.AccountName = "Personal";
    rc.MailboxName = "INBOX";
  }
  // SetUp may have stopped before the store was opened, and TearDown runs even then, hence the
  // check.
  void TearDown() override {
    if (exec.DB) (void)exec.DB->Close();  // the store is thrown away with the directory
  }
  // Parses and executes one query under the current rc. A query that does not parse fails here and
  // never reaches the executor. For tests that expect a failure or only need success.
  Result<std::string> Ask(const std::string& raw) {
    auto q = ParseQuery("q", raw);
    if (!q) return Fail(q.error().Error());
    return exec.ExecuteQuery(Context::Background(), *q, rc);
  }
  // Like Ask for a query that has to succeed. It returns a value, so it can't use the ASSERT
  // macros; a failure is recorded with the query's text, and the test goes on with an empty reply.
  std::string Must(const std::string& raw) {
    auto r = Ask(raw);
    EXPECT_OK(r) << raw << ": ";
    return r ? *r : "";
  }
  // The raw value of a member path like "threads".
  static std::string Member(const std::string& obj, std::string_view name) {
    // The result is JSON text, not a decoded value: a string keeps its quotes and a number stays
    // as its digits. A missing member and a text that is no object both give "". That is why an
    // empty next_cursor means the last page, and why a cursor can be pasted into the next query as
    // it is.
    auto ms = json::ObjectMembers(obj);
    if (!ms) return "";
    auto* m = json::FindMember(*ms, name);
    return m ? std::string(m->Raw) : "";
  }
  // Text that is no array gives an empty list, so a missing member looks like no elements. The
  // elements are raw JSON again and can be passed to Member.
  static std::vector<std::string> Elems(const std::string& arr) {
    auto e = json::ArrayElements(arr);
    std::vector<std::string> out;
    if (e) {
      for (auto v : *e) out.emplace_back(v);
    }
    return out;
  }
  // Declared before exec, so destroyed after it: members go in reverse order, and the directory
  // outlasts the executor whose store lies inside it.
  test::TempDir dir;
  Fixture fixture;
  Executor exec;
  ReportContext rc;
};

TEST_F(FixtureStore, AnalyticsFiguresOfTheBuiltInMailbox) {
  // The counts add up to the total, 2+2+1+1+1+1 = 8, with messages of no category listed as
  // "none". Larger counts come first and equal ones go by name. The whole reply is compared, so
  // the order of members counts too.
  EXPECT_EQ(Must(R"({"method":"analytics.categories"})"),
            R"({"total":8,"categories":[{"category":"github","count":2},{"category":"work","count":2},)"
            R"({"category":"billing","count":1},{"category":"newsletter","count":1},{"category":"none","count":1},)"
            R"({"category":"personal","count":1}]})");
  // The window has both ends in it: received and sent match the 8 inbox rows and the 2 rows in
  // Sent, while the row in the trash adds to neither.
  auto vol = Must(R"({"method":"analytics.volume","range":"30d","group_by":"week"})");
  EXPECT_EQ(Member(vol, "received"), "8");
  EXPECT_EQ(Member(vol, "sent"), "2");
  EXPECT_EQ(Member(vol, "to"), "\"2026-03-11T15:00:00Z\"");
  EXPECT_EQ(Member(vol, "from"), "\"2026-02-09T15:00:00Z\"");
  // Plain text comparison works here because both sides are quoted dates of the same length with
  // the year first.
  for (const auto& b : Elems(Member(vol, "buckets"))) {
    // Weeks start on Monday: 2026-02-09 is one.
    EXPECT_TRUE(Member(b, "start") >= "\"2026-02-09\"") << b;
  }
  // 2026-02-09 to 2026-03-11 touches the weeks of 9, 16 and 23 February and of 2 and 9 March. The
  // last one is only partly over and still gets its bucket.
  EXPECT_EQ(Elems(Member(vol, "buckets")).size(), 5u) << vol;
  EXPECT_EQ(Member(Elems(Member(vol, "buckets"))[0], "start"), "\"2026-02-09\"");
  // With one sample on each side the median equals the average: 90000 s is 25 hours for the user's
  // reply and 108000 s is 30 hours for the other side's.
  EXPECT_EQ(Must(R"({"method":"analytics.response_times"})"),
            R"({"user_sample_count":1,"median_user_response_s":90000,"average_user_response_s":90000,)"
            R"("other_sample_count":1,"median_other_response_s":108000,"average_other_response_s":108000,)"
            R"("excluded_count":0})");
  // Snoozes of single messages and of whole threads are counted apart, so the one snoozed message
  // shows as 1 and 0.
  auto att = Must(R"({"method":"analytics.attention"})");
  EXPECT_EQ(Member(att, "needs_you_dismissed_current"), "1") << att;
  EXPECT_EQ(Member(att, "snoozed_messages_current"), "1") << att;
  EXPECT_EQ(Member(att, "snoozed_threads_current"), "0") << att;
  EXPECT_EQ(Member(att, "corrections_current"), "1") << att;
  // Equal totals go by address: news@ before notifications@.
  auto con = Must(R"({"method":"analytics.contacts","limit":2})");
  // The total is received plus sent, 2+1 = 3 for the first address, and decides the order. The
  // limit of 2 cuts this list and the list of domains each on its own.
  EXPECT_EQ(Member(con, "correspondents"),
            R"([{"address":"mara@northwind.example","name":"Mara Quill","received":2,"sent":1,"total":3},)"
            R"({"address":"news@sprocket.example","name":"Weekly Sprocket","received":2,"sent":0,"total":2}])");
  EXPECT_EQ(Elems(Member(con, "domains")).size(), 2u);
}

TEST_F(FixtureStore, VolumeBucketsByDayAndTheirBound) {
  auto vol = Must(R"({"method":"analytics.volume","range":"7d","group_by":"day"})");
  auto buckets = Elems(Member(vol, "buckets"));
  // Seven days back from 15:00 on 11 March is 15:00 on 4 March, so the window touches eight dates.
  // The first and last buckets hold only part of a day.
  ASSERT_EQ(buckets.size(), 8u) << vol;
  EXPECT_EQ(Member(buckets[0], "start"), "\"2026-03-04\"");
  EXPECT_EQ(Member(buckets[7], "start"), "\"2026-03-11\"");
  auto month = Must(R"({"method":"analytics.volume","range":"365d","group_by":"month"})");
  // The range starts in the middle of a month, yet the first bucket is named by the first of that
  // month as well.
  for (const auto& b : Elems(Member(month, "buckets"))) EXPECT_TRUE(Member(b, "start").ends_with("-01\"")) << b;
  // 26 years are 9497 days, which is over the bound on buckets. The same window by week needs 1358
  // buckets and is accepted, so the bound is on the number of buckets and not on the length of the
  // range.
  auto r = Ask(R"({"method":"analytics.volume","from":"2000-01-01T00:00:00Z","to":"2026-01-01T00:00:00Z","group_by":"day"})");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().As<QueryError>());
  EXPECT_EQ(r.error().As<QueryError>()->Code, "invalid_query");
  EXPECT_EQ(r.error().As<QueryError>()->Message, "the range has too many day buckets; group by week or month");
  EXPECT_OK(Ask(R"({"method":"analytics.volume","from":"2000-01-01T00:00:00Z","to":"2026-01-01T00:00:00Z","group_by":"week"})"));
}

TEST_F(FixtureStore, VolumeKeepsLocalMidnightAcrossDaylightSaving) {
  // New York moves to summer time on 2026-03-08: day buckets still start at
  // local midnight, and a message at 23:30 local on Sunday counts on Sunday.
  exec.Location = date::locate_zone("America/New_York");
  // The bounds are midnight in New York on both sides of the change, 05:00Z before it and 04:00Z
  // after it. The four days between them last 95 hours, so stepping by 24 hours would miss local
  // midnight after the 8th. The end is exclusive: 10 March gets no bucket.
  auto vol = Must(R"({"method":"analytics.volume","from":"2026-03-06T05:00:00Z","to":"2026-03-10T04:00:00Z","group_by":"day"})");
  EXPECT_EQ(Member(vol, "from"), "\"2026-03-06T00:00:00-05:00\"");
  EXPECT_EQ(Member(vol, "to"), "\"2026-03-10T00:00:00-04:00\"");
  std::vector<std::string> starts;
  for (const auto& b : Elems(Member(vol, "buckets"))) starts.push_back(Member(b, "start"));
  EXPECT_EQ(starts, (std::vector<std::string>{"\"2026-03-06\"", "\"2026-03-07\"", "\"2026-03-08\"", "\"2026-03-09\""}));
  // 6 March is a Friday, so the first week is named by Monday the 2nd, although that day lies
  // before the window.
  auto week = Must(R"({"method":"analytics.volume","from":"2026-03-06T05:00:00Z","to":"2026-03-10T04:00:00Z","group_by":"week"})");
  std::vector<std::string> weeks;
  for (const auto& b : Elems(Member(week, "buckets"))) weeks.push_back(Member(b, "start"));
  EXPECT_EQ(weeks, (std::vector<std::string>{"\"2026-03-02\"", "\"2026-03-09\""}));
}

// Shows which forms of TZ name a zone: a leading colon, blanks around the name and the zoneinfo
// path are stripped, and an empty value means UTC. An unset TZ, or one that leads to no known
// zone, gives the system's zone. UserZone never gives null in these cases.
TEST(UserZone, TZIsHonouredBeforeTheSystemZone) {
  // Read before the loop touches TZ, as this is the value the fallback cases are compared with.
  const date::time_zone* system = date::current_zone();
  struct Case {
    std::optional<std::string> tz;
    std::string want;
  } cases[] = {
      {"Asia/Kolkata", "Asia/Kolkata"},
      {":Europe/Berlin", "Europe/Berlin"},
      {" America/New_York ", "America/New_York"},
      {"/usr/share/zoneinfo/Pacific/Auckland", "Pacific/Auckland"},
      {"", "UTC"},
      {std::nullopt, std::string(system->name())},
      {"CET-1CEST,M3.5.0,M10.5.0/3", std::string(system->name())},  // a rule, not a zone name
      {"No/Such_Zone", std::string(system->name())},
      {"/etc/not-a-zone-file", std::string(system->name())},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each case has its own setting. An empty optional stands
    // for an unset TZ, which differs from one set to "".
    test::ScopedEnv tz("TZ", c.tz);
    ASSERT_NE(UserZone(), nullptr);
    EXPECT_EQ(UserZone()->name(), c.want) << (c.tz ? *c.tz : "(unset)");
    EXPECT_EQ(UserZoneName(), c.want) << (c.tz ? *c.tz : "(unset)");
  }
}

TEST_F(FixtureStore, WithoutAGivenZoneTheUsersZoneBucketsTheDays) {
  // Kolkata is 5:30 ahead: 20:00Z on 10 March is already 11 March there.
  test::ScopedEnv tz("TZ", "Asia/Kolkata");
  // Both ways to name a zone are cleared, the executor's and the report's, so that only TZ is left
  // to decide.
  exec.Location = nullptr;
  rc.Timezone = "";
  // In Kolkata the window runs from 01:30 to 20:30 on 11 March, a single date. In UTC it would
  // touch two dates and give two buckets.
  auto vol = Must(R"({"method":"analytics.volume","from":"2026-03-10T20:00:00Z","to":"2026-03-11T15:00:00Z","group_by":"day"})");
  EXPECT_EQ(Member(vol, "from"), "\"2026-03-11T01:30:00+05:30\"") << vol;
  std::vector<std::string> starts;
  for (const auto& b : Elems(Member(vol, "buckets"))) starts.push_back(Member(b, "start"));
  EXPECT_EQ(starts, (std::vector<std::string>{"\"2026-03-11\""})) << vol;
}

TEST_F(FixtureStore, VolumeBucketsAcrossTheYearEnd) {
  // Auckland keeps summer time over the new year; weeks and months carry
  // on across it in local dates.
  exec.Location = date::locate_zone("Pacific/Auckland");
  // Lists the bucket starts of a query in the order the reply gives them, quotes included.
  auto starts = [&](const std::string& raw) {
    std::vector<std::string> out;
    for (const auto& b : Elems(Member(Must(raw), "buckets"))) out.push_back(Member(b, "start"));
    return out;
  };
  // 24 December is a Wednesday, so its week begins on Monday the 22nd. The week of 29 December
  // runs into January and stays one bucket.
  EXPECT_EQ(starts(R"({"method":"analytics.volume","from":"2025-12-24T00:00:00+13:00","to":"2026-01-10T00:00:00+13:00","group_by":"week"})"),
            (std::vector<std::string>{"\"2025-12-22\"", "\"2025-12-29\"", "\"2026-01-05\""}));
  EXPECT_EQ(starts(R"({"method":"analytics.volume","from":"2025-11-15T00:00:00Z","to":"2026-02-02T00:00:00Z","group_by":"month"})"),
            (std::vector<std::string>{"\"2025-11-01\"", "\"2025-12-01\"", "\"2026-01-01\"", "\"2026-02-01\""}));
  // 2025-12-31T11:30Z is already new year's day in Auckland.
  EXPECT_EQ(starts(R"({"method":"analytics.volume","from":"2025-12-31T10:00:00Z","to":"2025-12-31T11:30:00Z","group_by":"day"})"),
            (std::vector<std::string>{"\"2025-12-31\"", "\"2026-01-01\""}));
}

// The store keeps dates before 1970 as undated, and an unset store bound is
// no bound: a window ending before 1970 must still hold nothing.
TEST_F(FixtureStore, WindowsEndingBefore1970HoldNothing) {
  // The two bounds test different traps: the first is a negative number of seconds, the second is
  // exactly 0, the same as an unset time. Neither may turn into "no end" and return the whole
  // store.
  EXPECT_EQ(Must(R"({"method":"query.messages","scope":"all_cached","fields":["id"],"filters":{"date_to":"1969-12-31T00:00:00Z"}})"),
            R"({"messages":[]})");
  EXPECT_EQ(Must(R"({"method":"query.threads","scope":"all_cached","fields":["thread_id"],"filters":{"date_to":"1970-01-01T00:00:00Z"}})"),
            R"({"threads":[]})");
  // Buckets are still laid out before 1970, one for each of the two dates, only their counts are
  // 0. No group_by is given, and the reply shows that days are the default.
  EXPECT_EQ(Must(R"({"method":"analytics.volume","from":"1969-12-30T00:00:00Z","to":"1970-01-01T00:00:00Z"})"),
            R"({"group_by":"day","from":"1969-12-30T00:00:00Z","to":"1970-01-01T00:00:00Z","received":0,"sent":0,)"
            R"("buckets":[{"start":"1969-12-30","received":0,"sent":0},{"start":"1969-12-31","received":0,"sent":0}]})");
  // The tail of a query, closing brace included. The heads below leave their object open, and
  // joining the two gives valid JSON.
  const std::string window = R"(,"from":"1960-01-01T00:00:00Z","to":"1965-01-01T00:00:00Z"})";
  EXPECT_EQ(Must(R"({"method":"analytics.categories")" + window), R"({"total":0,"categories":[]})");
  EXPECT_EQ(Must(R"({"method":"analytics.contacts")" + window), R"({"correspondents":[],"domains":[]})");
  EXPECT_EQ(Member(Must(R"({"method":"analytics.response_times")" + window), "user_sample_count"), "0");
  // A start before 1970 bounds nothing: every stored message lies after it.
  EXPECT_EQ(Elems(Member(Must(R"({"method":"query.messages","scope":"inbox","fields":["id"],"filters":{"date_from":"1960-01-01T00:00:00Z"}})"), "messages")).size(),
            8u);
}

TEST_F(FixtureStore, ThreadsCountCopiesOnceInsideTheScope) {
  // The inbox has 8 messages in 7 threads, since one thread holds two of them. In the scope
  // all_cached the same thread counts 3, so message_count covers only what the scope lets in.
  auto inbox = Must(R"({"method":"query.threads","scope":"inbox","fields":["latest_subject","message_count"]})");
  auto ts = Elems(Member(inbox, "threads"));
  EXPECT_EQ(ts.size(), 7u) << inbox;
  // Without this flag the loop would pass when the thread is missing altogether.
  bool found = false;
  for (const auto& t : ts) {
    if (Member(t, "latest_subject") == "\"Re: Planning the spring offsite\"") {
      EXPECT_EQ(Member(t, "message_count"), "2");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  auto all = Must(R"({"method":"query.threads","scope":"all_cached","fields":["latest_subject","message_count","participants","latest_from_me","needs_you","waiting_on_them","thread_id"],"limit":1})");
  auto first = Elems(Member(all, "threads"));
  ASSERT_EQ(first.size(), 1u);
  // With a limit of 1 and more threads to come, the reply has to carry a cursor.
  EXPECT_FALSE(Member(all, "next_cursor").empty());
  // Pages of one thread each walk every thread once.
  std::set<std::string> seen{Member(first[0], "thread_id")};
  std::string cursor = Member(all, "next_cursor");
  int pages = 1;
  // The last page carries no cursor and ends the walk. The bound on pages stops the test if
  // cursors never run out; nine threads need nine pages.
  while (!cursor.empty() && pages < 20) {
    auto page = Must(R"({"method":"query.threads","scope":"all_cached","fields":["thread_id","message_count","latest_subject"],"limit":1,"cursor":)" + cursor + "}");
    for (const auto& t : Elems(Member(page, "threads"))) {
      // insert reports false for a thread seen before, so a cursor that steps back or stands still
      // fails here. A cursor that skips a thread shows in the final count of 9.
      EXPECT_TRUE(seen.insert(Member(t, "thread_id")).second) << t;
      if (Member(t, "latest_subject") == "\"Re: Planning the spring offsite\"") {
        EXPECT_EQ(Member(t, "message_count"), "3");
      }
    }
    cursor = Member(page, "next_cursor");
    ++pages;
  }
  EXPECT_EQ(seen.size(), 9u);
}

// Thread pages come from the conversations the store keeps; a store whose
// rows have none yet groups the whole window instead. Both must page alike,
// also where a scope or window cuts a conversation into several threads.
TEST_F(FixtureStore, ThreadPagesOfKeptConversationsMatchGroupingTheWindow) {
  // A parent id goes into In-Reply-To and References alike. The subject is the letter of the id,
  // "a" for "<a@x>", so the expected lists below can be read against these variables. A message
  // without an id is named by its date.
  auto msg = [](std::string id, std::string date, std::string refs = "") {
    return FixtureMessage{.MessageID = id, .InReplyTo = refs, .References = refs, .From = "ann@x.example",
                          .To = "me@vale.example", .Subject = id.empty() ? "no id " + date : id.substr(1, 1), .Date = date};
  };
  auto a = msg("<a@x>", "2026-03-01T09:00:00Z");
  auto b = msg("<b@x>", "2026-03-02T09:00:00Z", "<a@x>");  // in Sent: the inbox sees a and c apart
  // It names only b, not a. Where b is outside the scope or the window, nothing ties c to a.
  auto c = msg("<c@x>", "2026-03-03T09:00:00Z", "<b@x>");
  auto d = msg("<d@x>", "2026-03-02T09:00:00Z");  // the same date as b
  auto e = msg("<e@x>", "2026-03-04T09:00:00Z");
  // Same Message-ID as e but a day later. The inbox sees only the earlier date, all_cached sees
  // both copies, and a window ending on 5 March leaves the later one out.
  auto eLater = e;  // a copy filed later elsewhere
  eLater.Date = "2026-03-05T09:00:00Z";
  auto f = msg("", "2026-03-04T09:00:00Z");
  auto g = msg("<g@x>", "2026-03-06T09:00:00Z", "<e@x>");
  Fixture fx;
  fx.Me = {"me@vale.example"};
  fx.Now = kNow;
  fx.Accounts = {FixtureAccount{"Personal",
                                {FixtureMailbox{"INBOX", {}, {a, c, d, e, f}},
                                 FixtureMailbox{"Sent", {"\\Sent"}, {b}},
                                 FixtureMailbox{"Archive", {}, {eLater, g}}}}};
  auto opened = db::OpenPath(dir.Join("threads.db"));
  ASSERT_OK(opened);
  ASSERT_OK(fx.Load(**opened));
  (void)exec.DB->Close();
  // From here on TearDown closes this store, the first one having been closed just above.
  exec.DB = *opened;
  // Every page of a query, one after the other.
  auto pages = [&](const std::string& query) {
    std::vector<std::string> out;
    std::string cursor;
    do {
      std::string raw = query;
      // Puts the cursor in front of the closing brace: a query ending in "limit":1} then ends in
      // "limit":1,"cursor":"..."}. The cursor brings its own quotes.
      if (!cursor.empty()) raw.insert(raw.size() - 1, R"(,"cursor":)" + cursor);
      out.push_back(Must(raw));
      cursor = Member(out.back(), "next_cursor");
    } while (!cursor.empty() && out.size() < 20);
    return out;
  };
  // Two scopes, three limits and three windows make 18 queries. The order of the loops fixes the
  // places used below: 0 is the inbox with limit 1 and no window, 6 the inbox with limit 50 and no
  // window.
  std::vector<std::string> queries;
  for (std::string scope : {"inbox", "all_cached"}) {
    for (std::string limit : {"1", "2", "50"}) {
      for (std::string filters : {"", R"(,"filters":{"date_from":"2026-03-02T00:00:00Z"})",
                                  R"(,"filters":{"date_to":"2026-03-05T00:00:00Z"})"}) {
        queries.push_back(R"({"method":"query.threads","scope":")" + scope +
                          R"(","fields":["thread_id","message_count","latest_subject","latest_date"],"limit":)" +
                          limit + filters + "}");
      }
    }
  }
  // Taken while the conversations are still in place; it has to come before the UPDATE, which
  // wipes them.
  std::vector<std::vector<std::string>> kept;
  for (const auto& q : queries) kept.push_back(pages(q));
  // The inbox holds a and c as two threads of one conversation; e and the
  // message without an id share a date, and the later row comes first.
  auto inbox = Elems(Member(kept[6][0], "threads"));
  std::vector<std::string> subjects;
  for (const auto& t : inbox) subjects.push_back(Member(t, "latest_subject"));
  EXPECT_EQ(subjects, (std::vector<std::string>{"\"no id 2026-03-04T09:00:00Z\"", "\"e\"", "\"c\"", "\"d\"",
                                                "\"a\""}))
      << kept[6][0];
  // Five threads give five pages and not six: the page with the last thread already comes without
  // a cursor.
  EXPECT_EQ(kept[0].size(), 5u);  // one thread a page
  // Takes every row out of its conversation, which sends the queries down the other path.
  // Comparing whole pages then also compares the cursors and where each page breaks.
  ASSERT_OK(exec.DB->Exec("UPDATE messages SET conversation_id = 0"));
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(pages(queries[i]), kept[i]) << queries[i];
}

// The report finds the conversations that wait on a reply from lean rows;
// the Waiting view from the full records. Both must name the same ones.
TEST_F(FixtureStore, WaitingAgreesWithTheWaitingView) {
  const std::string me = "Me <me@vale.example>";
  // The subject is the full Message-ID, so the sets below name messages by their ids.
  auto msg = [](std::string id, std::string from, std::string to, std::string date, std::string parent = "") {
    return FixtureMessage{.MessageID = id, .InReplyTo = parent, .References = parent, .From = from, .To = to,
                          .Subject = id, .Date = date};
  };
  // Each conversation's last message decides; the comments say whether it waits.
  auto ann = msg("<a1@x.example>", "Ann <ann@x.example>", me, "2026-03-01T09:00:00Z");
  auto annReply = msg("<a2@vale.example>", me, "Ann <ann@x.example>", "2026-03-02T09:00:00Z", "<a1@x.example>");  // waits
  auto bob = msg("<b1@x.example>", "bob@x.example", me, "2026-03-01T09:00:00Z");
  auto bobReply = msg("<b2@vale.example>", me, "bob@x.example", "2026-03-02T09:00:00Z", "<b1@x.example>");
  auto bobAgain = msg("<b3@x.example>", "bob@x.example", me, "2026-03-03T09:00:00Z", "<b2@vale.example>");  // answered
  auto toList = msg("<c1@vale.example>", me, "noreply@lists.x.example", "2026-03-02T09:00:00Z");  // nobody to wait for
  auto dora = msg("<d2@vale.example>", me, "dora@x.example", "2026-03-02T09:00:00Z");  // waits: the newer is a draft
  auto doraDraft = msg("<d3@x.example>", "dora@x.example", me, "2026-03-04T09:00:00Z", "<d2@vale.example>");
  doraDraft.Flags = {"\\Draft"};
  auto ccOnly = msg("<e1@vale.example>", me, "", "2026-03-05T09:00:00Z");  // waits on the Cc
  ccOnly.CC = "Erin <erin@x.example>";
  auto copied = msg("<f1@vale.example>", me, "fay@x.example", "2026-03-06T09:00:00Z");  // waits, once
  auto robot = msg("<g1@x.example>", "noreply@x.example", me, "2026-03-07T09:00:00Z", "<f1@vale.example>");
  auto thrown = msg("<h1@vale.example>", me, "hal@x.example", "2026-03-06T09:00:00Z");  // in the trash
  Fixture f;
  f.Me = {me};
  f.Now = kNow;
  f.Accounts = {FixtureAccount{
      "Personal",
      {FixtureMailbox{"INBOX", {}, {ann, bob, bobAgain, doraDraft, copied, robot}},
       FixtureMailbox{"Sent", {"\\Sent"}, {annReply, bobReply, toList, dora, ccOnly, copied}},
       FixtureMailbox{"Trash", {"\\Trash"}, {thrown}}}}};
  auto d = db::OpenPath(dir.Join("waiting.db"));
  ASSERT_OK(d);
  ASSERT_OK(f.Load(**d));
  ASSERT_OK((*d)->SetSetting("waiting_since", "0"));  // a new store waits only on mail after its first opening
  (void)exec.DB->Close();
  exec.DB = *d;
  exec.Me = conversation::MyAddresses(f.Me);

  auto cands = exec.DB->ListWaitingCandidates();
  ASSERT_OK(cands);
  std::set<std::string> view;
  for (const auto& w : conversation::ComputeWaiting(*cands, exec.Me, {}, {}, db::Time{}).Waiting) {
    view.insert(w.Message.Subject);
  }
  EXPECT_EQ(view, (std::set<std::string>{"<a2@vale.example>", "<d2@vale.example>", "<e1@vale.example>",
                                         "<f1@vale.example>"}));
  // Only the number can be compared here; which conversations they are is checked through
  // query.threads below.
  EXPECT_EQ(Member(Must(R"({"method":"analytics.attention"})"), "waiting_current"), std::to_string(view.size()));
  std::set<std::string> report;
  auto page = Must(R"({"method":"query.threads","scope":"all_cached","fields":["latest_subject","waiting_on_them"],"limit":50})");
  for (const auto& t : Elems(Member(page, "threads"))) {
    // The raw value is escaped JSON, so it is decoded before it is compared with plain text.
    std::string subject;
    ASSERT_OK(json::DecodeString(Member(t, "latest_subject"), "latest_subject", subject));
    if (Member(t, "waiting_on_them") == "true") report.insert(subject);
  }
  // A conversation is named by its newest message: the draft's and the robot's.
  EXPECT_EQ(report, (std::set<std::string>{"<a2@vale.example>", "<d3@x.example>", "<e1@vale.example>",
                                           "<g1@x.example>"}));

  // A stopped wait and a snoozed conversation leave both; a snooze that
  // has woken hides nothing.
  const auto now = db::TimeFromUnix(ParseRFC3339(kNow)->UnixSeconds);
  const std::vector<std::string> stop{"<a2@vale.example>"};
  ASSERT_OK(exec.DB->SetWaitingStopped(stop, true));
  ASSERT_OK(exec.DB->SetSnooze(db::kSnoozeThread, "<d2@vale.example>", now + std::chrono::hours(24)));
  ASSERT_OK(exec.DB->SetSnooze(db::kSnoozeThread, "<e1@vale.example>", now - std::chrono::hours(24)));
  // Of the four, a2 is stopped and the conversation of d2 sleeps for another day. The snooze of e1
  // ended a day ago, so e1 and f1 are left.
  EXPECT_EQ(Member(Must(R"({"method":"analytics.attention"})"), "waiting_current"), "2");
  report.clear();
  page = Must(R"({"method":"query.threads","scope":"all_cached","fields":["latest_subject","waiting_on_them"],"limit":50})");
  for (const auto& t : Elems(Member(page, "threads"))) {
    std::string subject;
    ASSERT_OK(json::DecodeString(Member(t, "latest_subject"), "latest_subject", subject));
    if (Member(t, "waiting_on_them") == "true") report.insert(subject);
  }
  EXPECT_EQ(report, (std::set<std::string>{"<e1@vale.example>", "<g1@x.example>"}));
}

// Reply times and the waiting count group their rows through the
// conversations the store keeps; they must say what grouping the rows by
// their ids says, also where the trash, a window's end or a copy in a second
// folder leaves a conversation only partly among the rows.
TEST_F(FixtureStore, AnalyticsOfKeptConversationsMatchGroupingByIDs) {
  const std::string me = "Me <me@vale.example>";
  // The seed is fixed and the C++ standard fixes the output of mt19937. The numbers are used
  // directly, without a distribution, so the mailbox is the same on every run. Adding or moving a
  // call to rng changes all messages after it.
  std::mt19937 rng(31);
  FixtureMailbox inbox{"INBOX", {}, {}}, sent{"Sent", {"\\Sent"}, {}}, archive{"Archive", {}, {}},
      trash{"Trash", {"\\Trash"}, {}};
  auto id = [](unsigned n) { return "<m" + std::to_string(n) + "@x.example>"; };
  for (unsigned i = 0; i < 240; ++i) {
    FixtureMessage m;
    const bool mine = rng() % 3 == 0;
    // About one message in twelve stays without an id. Replies may still name the id it would have
    // had, which gives them a parent that no row holds.
    if (rng() % 12 != 0) m.MessageID = id(i);
    // The parent is drawn from the numbers below i, so a reply can only name an earlier message
    // and no loops arise.
    if (i > 0 && rng() % 4 != 0) m.InReplyTo = m.References = id(static_cast<unsigned>(rng()) % i);
    m.From = mine ? me : rng() % 6 == 0 ? "noreply@x.example" : "Ann <ann" + std::to_string(rng() % 4) + "@x.example>";
    m.To = mine ? "ann" + std::to_string(rng() % 4) + "@x.example" : me;
    char date[32];
    // Steps of two and a half hours, counted as 5 half hours: i = 10 gives 50 half hours, which is
    // 2 February, 01 o'clock. The hour grows by at least 2 each time, so the random minutes can't
    // put a message before the previous one. The last, i = 239, falls on 25 February at 21
    // o'clock.
    std::snprintf(date, sizeof date, "2026-02-%02uT%02u:%02u:00Z", 1 + i * 5 / 48, i * 5 % 48 / 2, static_cast<unsigned>(rng() % 60));
    m.Date = date;
    m.Subject = "s" + std::to_string(i);
    m.Read = rng() % 2 == 0;
    if (rng() % 15 == 0) m.Flags = {"\\Draft"};
    // A reference, so the push below reaches the mailbox itself. One in five goes to the trash,
    // whoever wrote it; of the rest the user's own go to Sent and the others to the archive or the
    // inbox.
    FixtureMailbox& box = rng() % 5 == 0 ? trash : mine ? sent : rng() % 4 == 0 ? archive : inbox;
    box.Messages.push_back(m);
    // About one in ten gets a copy in a second folder, always a different one from the first. The
    // copy keeps date, flags and ids.
    if (rng() % 10 == 0) (&box == &archive ? inbox : archive).Messages.push_back(m);
  }
  Fixture fx;
  fx.Me = {me};
  fx.Now = kNow;
  fx.Accounts = {FixtureAccount{"Personal", {inbox, sent, archive, trash}}};
  auto opened = db::OpenPath(dir.Join("kept.db"));
  ASSERT_OK(opened);
  ASSERT_OK(fx.Load(**opened));
  ASSERT_OK((*opened)->SetSetting("waiting_since", "0"));
  (void)exec.DB->Close();
  exec.DB = *opened;
  exec.Me = conversation::MyAddresses(fx.Me);
  // Volume and contacts count each message once however many copies it has.
  std::vector<std::string> queries = {R"({"method":"analytics.attention"})",
                                      R"({"method":"query.threads","scope":"all_cached","fields":["thread_id","waiting_on_them"],"limit":200})",
                                      R"({"method":"analytics.volume","from":"2026-02-01T00:00:00Z","to":"2026-02-28T00:00:00Z","group_by":"day"})",
                                      R"({"method":"analytics.contacts","from":"2026-02-01T00:00:00Z","to":"2026-02-28T00:00:00Z"})"};
  // The first end lies after all the mail; the other two fall inside it and cut conversations in
  // the middle, so replies beyond the end are missing from the rows.
  for (std::string to : {"2026-02-28T00:00:00Z", "2026-02-20T00:00:00Z", "2026-02-12T07:00:00Z"}) {
    queries.push_back(R"({"method":"analytics.response_times","from":"2026-02-01T00:00:00Z","to":")" + to + "\"}");
    queries.push_back(R"({"method":"analytics.response_times","from":"2026-02-10T00:00:00Z","to":")" + to + "\"}");
  }
  std::vector<std::string> kept;
  for (const auto& q : queries) kept.push_back(Must(q));
  // These three keep the comparison from being empty: two ways of counting that both found nothing
  // would agree as well. Entry 4 is the first query of reply times, over the whole month.
  EXPECT_NE(Member(kept[0], "waiting_current"), "0");
  EXPECT_NE(Member(kept[4], "user_sample_count"), "0");
  EXPECT_NE(Member(kept[4], "other_sample_count"), "0");
  ASSERT_OK(exec.DB->Exec("UPDATE messages SET conversation_id = 0"));
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(Must(queries[i]), kept[i]) << queries[i];
}

// Where the rows a read leaves out are what joined a conversation, its rows
// in the window are grouped apart, as grouping them by their ids does: a
// reply after the window's end that names two earlier messages, and a copy
// in a second folder whose References name a message its first copy does not.
TEST_F(FixtureStore, ReplyTimesOfConversationsJoinedOnlyByRowsLeftOut) {
  const std::string me = "Me <me@vale.example>";
  // Id and subject are the same, and refs, which may hold several ids, fills both reply headers.
  // The recipient has no part in what is tested, so it is fixed.
  auto msg = [](std::string id, std::string from, std::string date, std::string refs = "") {
    FixtureMessage m;
    m.MessageID = m.Subject = id;
    m.InReplyTo = m.References = refs;
    m.From = from;
    m.To = "ann@x.example";
    m.Date = date;
    return m;
  };
  const std::string ann = "Ann <ann@x.example>";
  auto answered = msg("<a3@x.example>", ann, "2026-03-02T09:00:00Z");
  auto answer = msg("<b3@vale.example>", me, "2026-03-02T11:00:00Z", "<a3@x.example>");  // the one sample
  auto bridged = msg("<a1@x.example>", ann, "2026-03-01T09:00:00Z");
  auto bridgedToo = msg("<b1@vale.example>", me, "2026-03-01T10:00:00Z");
  // Joins a1 and b1 into one conversation, but lies after the end of the window on 4 March. If b1
  // still counted as the answer to a1, there would be a second sample of 3600 s.
  auto bridge = msg("<c1@x.example>", ann, "2026-03-06T09:00:00Z", "<a1@x.example> <b1@vale.example>");
  auto joined = msg("<a2@x.example>", ann, "2026-03-02T13:00:00Z");
  // This copy alone makes b2 a reply to a2. Counted as one, it would add a sample of 3600 s.
  auto copyJoining = msg("<b2@vale.example>", me, "2026-03-02T14:00:00Z", "<a2@x.example>");
  auto copyAlone = copyJoining;  // stored later, so the copy the read keeps
  copyAlone.InReplyTo = copyAlone.References = "";
  Fixture f;
  f.Me = {me};
  f.Now = kNow;
  // Rows are numbered in load order, so the archive has to come last for its copy of b2 to be the
  // later one.
  f.Accounts = {FixtureAccount{"Personal",
                               {FixtureMailbox{"INBOX", {}, {answered, bridged, bridge, joined, copyJoining}},
                                FixtureMailbox{"Sent", {"\\Sent"}, {answer, bridgedToo}},
                                FixtureMailbox{"Archive", {}, {copyAlone}}}}};
  auto d = db::OpenPath(dir.Join("joined.db"));
  ASSERT_OK(d);
  ASSERT_OK(f.Load(**d));
  (void)exec.DB->Close();
  exec.DB = *d;
  exec.Me = conversation::MyAddresses(f.Me);
  const std::string q = R"({"method":"analytics.response_times","from":"2026-03-01T00:00:00Z","to":"2026-03-04T00:00:00Z"})";
  const std::string kept = Must(q);
  // Only b3 answering a3 is left, from 09:00 to 11:00, which is 7200 s. With either of the two
  // false pairs the count would be higher and the median lower.
  EXPECT_EQ(Member(kept, "user_sample_count"), "1");
  EXPECT_EQ(Member(kept, "median_user_response_s"), "7200");
  ASSERT_OK(exec.DB->Exec("UPDATE messages SET conversation_id = 0"));
  EXPECT_EQ(Must(q), kept);
}

TEST_F(FixtureStore, MessagePagesAndTheirCursors) {
  // The closing brace is left off on purpose: each use adds either "}" or a cursor and then "}".
  const std::string q = R"({"method":"query.messages","scope":"inbox","fields":["id","date","flags","recipients"],"limit":3)";
  std::vector<std::string> ids;
  std::string cursor;
  std::string page = Must(q + "}");
  // Eight messages at three a page come as 3, 3 and 2. The bound of five only stops a cursor that
  // never ends.
  for (int i = 0; i < 5; ++i) {
    for (const auto& m : Elems(Member(page, "messages"))) ids.push_back(Member(m, "id"));
    cursor = Member(page, "next_cursor");
    if (cursor.empty()) break;
    page = Must(q + R"(,"cursor":)" + cursor + "}");
  }
  // The list and the set have the same size only if no message came twice.
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  auto one = Elems(Member(Must(q + "}"), "messages"))[0];
  EXPECT_EQ(Member(one, "date"), "\"2026-03-10T20:00:00Z\"");
  EXPECT_EQ(Member(one, "flags"), "[]");
  EXPECT_EQ(Member(one, "recipients"), "\"robin@vale.example\"");

  // A cursor survives another limit or other fields, not another sort,
  // filter or folder.
  auto c1 = Member(Must(q + "}"), "next_cursor");
  // The cursor marks a place in the sorted list, so page size and the choice of fields may change
  // between pages.
  EXPECT_OK(Ask(R"({"method":"query.messages","scope":"inbox","fields":["subject"],"limit":5,"cursor":)" + c1 + "}"));
  // The first two reuse the cursor under another sort and another filter; the third brings a
  // cursor that was not handed out for this query. All get the same code and message, which tells
  // the plugin to start over.
  for (const std::string& other : std::vector<std::string>{
           R"({"method":"query.messages","scope":"inbox","fields":["id"],"sort":"date_asc","cursor":)" + c1 + "}",
        R"({"method":"query.messages","scope":"inbox","fields":["id"],"filters":{"read":true},"cursor":)" + c1 + "}",
        R"({"method":"query.messages","scope":"inbox","fields":["id"],"cursor":"eyJkIjoxLCJpIjowLCJoIjoiIn0"})"}) {
    auto r = Ask(other);
    ASSERT_FALSE(r) << other;
    ASSERT_TRUE(r.error().As<QueryError>());
    EXPECT_EQ(r.error().As<QueryError>()->Code, "invalid_cursor");
    EXPECT_EQ(r.error().As<QueryError>()->Message, "cursor does not belong to this query; start again without a cursor");
  }
  // The scope is still the inbox and only the folder the report was started from differs. That
  // alone is enough for the cursor to be refused.
  rc.MailboxName = "Sent";
  EXPECT_FALSE(Ask(R"({"method":"query.messages","scope":"inbox","fields":["id"],"cursor":)" + c1 + "}"));
}

TEST_F(FixtureStore, ScopesAndEntryFailures) {
  // An account that holds nothing in the scope gives an empty list, not an error.
  EXPECT_EQ(Must(R"({"method":"query.messages","scope":"inbox","fields":["id"],"filters":{"account":"Work"}})"),
            R"({"messages":[]})");
  EXPECT_EQ(Elems(Member(Must(R"({"method":"query.messages","scope":"current_mailbox","fields":["id"]})"), "messages")).size(), 8u);
  rc.MailboxName = "sent";  // matched ignoring case
  EXPECT_EQ(Elems(Member(Must(R"({"method":"query.messages","scope":"current_mailbox","fields":["id"]})"), "messages")).size(), 2u);
  rc.MailboxName = "";
  auto r = Ask(R"({"method":"query.messages","scope":"current_mailbox","fields":["id"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "scope_unavailable: current_mailbox needs a current folder, and the report was not started from one");
  // Built by hand, because ParseQuery is not asked here: the executor checks the method itself.
  // The message ends in a blank, as the method it quotes is empty.
  Query bad;
  bad.Method = "";
  r = exec.ExecuteQuery(Context::Background(), bad, rc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid_query: unknown method ");
  // The same bad query with no store behind it: the missing store is reported before the method is
  // looked at.
  Executor none;
  r = none.ExecuteQuery(Context::Background(), bad, rc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no mail cache");
}

TEST_F(FixtureStore, AnnotationsAndClassificationsByID) {
  // Row ids follow the load order: INBOX 1-8, Sent 9-10, Trash 11.
  EXPECT_EQ(Must(R"({"method":"query.annotations","message_ids":[7,99,3],"keys":["category"]})"),
            R"({"annotations":[{"message_id":7,"plugin_id":"fixture","key":"category","value":"billing"},)"
            R"({"message_id":3,"plugin_id":"fixture","key":"category","value":"github"}]})");
  EXPECT_EQ(Must(R"({"method":"query.annotations","message_ids":[9],"plugin_ids":["other"]})"), R"({"annotations":[]})");
  // The reply keeps the order of the ids asked for, 9, 6, 2. A message without any classification
  // still gets a full entry with the source "none", unlike annotations, where an id with nothing
  // stored is left out. The source tells the user's own choice for 6 from the plugin's for 2.
  EXPECT_EQ(Must(R"({"method":"query.classification","message_ids":[9,6,2]})"),
            R"({"classifications":[)"
            R"({"message_id":9,"needs_reply":{"value":false,"source":"none"},"urgent":{"value":false,"source":"none"},)"
            R"("important":{"value":false,"source":"none"},"category":{"value":"","source":"none"}},)"
            R"({"message_id":6,"needs_reply":{"value":false,"source":"none"},"urgent":{"value":false,"source":"none"},)"
            R"("important":{"value":false,"source":"none"},"category":{"value":"personal","source":"user"}},)"
            R"({"message_id":2,"needs_reply":{"value":false,"source":"none"},"urgent":{"value":true,"source":"plugin"},)"
            R"("important":{"value":false,"source":"none"},"category":{"value":"work","source":"plugin"}}]})");
}

// A report plugin in three rounds against the store: a page of unread
// inbox messages, then their classifications, then a view built from both.
TEST_F(FixtureStore, MultiRoundScriptReport) {
  // Each run of the script handles one round, so what it needs later goes through "state": the
  // subjects from round 2 come back in round 3. JSON object keys are strings, hence the str()
  // around the ids when the subjects are stored and looked up.
  auto path = test::WritePlugin(
      dir.path(), "triage",
      test::ManifestText("triage", "capabilities = [\"report.run\"]\n[permissions]\nmessages_query = true\n"
                                   "annotations_query = true\nanalytics_read = true\n"),
      test::PyScript(R"(
d = req["data"]
n = d["round"]
if n == 1:
    reply({"queries": {"unread": {"method": "query.messages", "scope": "inbox", "fields": ["id", "subject"],
                                  "filters": {"read": False}}}, "state": {"step": 1}})
elif n == 2:
    msgs = d["results"]["unread"]["messages"]
    ids = [m["id"] for m in msgs]
    reply({"queries": {"cls": {"method": "query.classification", "message_ids": ids}},
           "state": {"step": 2, "subjects": {str(m["id"]): m["subject"] for m in msgs}}})
else:
    subj = d["state"]["subjects"]
    rows = [[subj[str(c["message_id"])], c["category"]["value"] or "-"] for c in d["results"]["cls"]["classifications"]]
    reply({"view": {"title": "Unread by category", "blocks": [
        {"type": "stats", "items": [{"label": "Unread", "value": str(len(rows))}]},
        {"type": "table", "columns": ["Subject", "Category"], "cells": rows}]}})
)"));
  auto p = plugin::LoadPlugin(path);
  ASSERT_OK(p);
  auto r = RunReport(Context::Background(), &exec, {}, *p, rc);
  ASSERT_OK(r);
  // The third round returns a view and no queries, which ends the report; so there is one query
  // fewer than rounds.
  EXPECT_EQ(r->Rounds, 3);
  EXPECT_EQ(r->Queries, 2);
  ASSERT_TRUE(r->View);
  ASSERT_EQ(r->View->Blocks.size(), 2u);
  EXPECT_EQ(r->View->Blocks[0].Items[0].Value, "4");
  // The rows stand in the order of the first query, newest first, because the classifications come
  // back in the order of the ids sent. The "-" is the script's own mark for an empty category.
  EXPECT_EQ(r->View->Blocks[1].Cells,
            (std::vector<std::vector<std::string>>{{"Build failed on main", "github"},
                                                   {"Dinner on Friday?", "-"},
                                                   {"Your receipt for order 9001", "billing"},
                                                   {"Re: Planning the spring offsite", "work"}}));
}

TEST(FixtureFile, DecodingAndLoadingFailures) {
  test::TempDir dir;
  auto path = dir.Join("f.json");
  // An unknown member is an error and not skipped, so a misspelt field in a fixture can't go
  // unnoticed. The message names the file and the member.
  test::WriteTextFile(path, R"({"accounts":[{"name":"A","mailboxes":[{"name":"INBOX","messages":[{"body":"x"}]}]}]})");
  auto f = ReadFixture(path);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "fixture " + path + ": json: unknown field \"body\"");
  // Only the one object is read: text after it is not looked at.
  test::WriteTextFile(path, R"({"me":["a@b.example"]} # notes)");
  f = ReadFixture(path);
  ASSERT_OK(f);
  EXPECT_EQ(f->Me, std::vector<std::string>{"a@b.example"});
  auto d = db::OpenPath(dir.Join("m.db"));
  ASSERT_TRUE(d);
  struct Case {
    std::string json, message;
  };
  const Case cases[] = {
      {R"({"accounts":[]})", "fixture has no accounts"},
      {R"({"accounts":[{"name":"A","mailboxes":[{"name":"INBOX","messages":[{"date":"2026-01-01"}]}]}]})",
       "A/INBOX message 1: date must be RFC 3339: "},
      {R"({"accounts":[{"name":"B","mailboxes":[{"name":"INBOX","messages":[{"date":"2026-01-01T00:00:00Z","annotations":[{"key":"k","value":"v"}]}]}]}]})",
       "B/INBOX message 1: replace plugin annotations: plugin id and message id are required"},
  };
  // All three texts parse; what they lack shows only when they are loaded. The error names
  // account, folder and message, counting messages from 1.
  for (const auto& c : cases) {
    auto fx = ParseFixture(c.json);
    ASSERT_OK(fx);
    auto st = fx->Load(**d);
    ASSERT_FALSE(st) << c.json;
    // Only the beginning is compared, since the date case goes on with the date parser's own
    // words.
    EXPECT_TRUE(st.error().text().starts_with(c.message)) << st.error().text();
  }
  (void)(*d)->Close();  // thrown away with the directory
}

TEST(ExecutorHelpers, CleanStatsAndTimes) {
  EXPECT_EQ(CleanText("\t\u200b"), "");
  // Tab and newline turn into blanks, the control character and the byte that is not UTF-8 vanish,
  // and blanks at the ends are trimmed. In the case above nothing visible is left, so the result
  // is empty.
  EXPECT_EQ(CleanText(" a\tb\nc\x01\xff "), "a b c");
  struct S {
    std::vector<int64_t> in;
    int64_t median, mean;
  };
  // An even count takes the mean of the two middle values, (20+30)/2 = 25, and integer division
  // drops the rest: 3/2 = 1. The input need not be sorted, as 5, 1, 3 shows, and no samples give 0
  // instead of a division by zero.
  for (const auto& s : {S{{10, 20, 30, 40}, 25, 25}, S{{2, 1}, 1, 1}, S{{}, 0, 0}, S{{5, 1, 3}, 3, 3}}) {
    auto st = detail::SampleStats(s.in);
    EXPECT_EQ(st.Median, s.median);
    EXPECT_EQ(st.Mean, s.mean);
  }
  // The zero time means "no date" and is written as an empty string, not as 1970.
  EXPECT_EQ(detail::RFC3339(db::Time{}, date::locate_zone("UTC")), "");
  EXPECT_EQ(detail::RFC3339(db::Time{std::chrono::seconds(1772895600)}, date::locate_zone("Europe/Berlin")),
            "2026-03-07T16:00:00+01:00");
  auto c = EncodeCursor(5, 7, "abc");
  // No padding sign may appear in a cursor.
  EXPECT_EQ(c.find('='), std::string::npos);
  auto back = detail::DecodeCursor(c, "abc");
  ASSERT_OK(back);
  EXPECT_EQ(*back, (std::pair<int64_t, int64_t>{5, 7}));
  // The numbers come back only with the text the cursor was made with; one differing letter is
  // enough to refuse it.
  EXPECT_FALSE(detail::DecodeCursor(c, "abd"));
  // Here the text matches, but a second number of 0 is refused all the same.
  EXPECT_FALSE(detail::DecodeCursor(EncodeCursor(5, 0, "abc"), "abc"));
}

}  // namespace
}  // namespace lp::pluginquery
