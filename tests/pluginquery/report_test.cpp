/*
 * Runs report plugins as real Python scripts against a fake query executor and pins what each
 * round sends, what ends a run and the exact text of each refusal. A run is a loop: the plugin
 * gets a round number, answers with queries, and their results go into the next round's request,
 * until it answers with a report or a view. The fixture writes the plugin to a temporary
 * directory, and its script saves every request it gets, so a test can check both sides: the
 * returned result or error, and what the plugin saw.
 */
#include "pluginquery/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "plugin/manager.h"
#include "../plugin/plugin_fixture.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::pluginquery {
namespace {

using namespace std::chrono_literals;

// A report plugin that answers round n with the n-th entry of answers.json
// in its directory (an object {"data": value} or {"raw": text}), and keeps
// each round's request data in req<n>.json.
constexpr const char* kScripted = R"(
d = req.get("data") or {}
n = d.get("round", 0)
with open(DATA + "/req%d.json" % n, "w") as f:
    json.dump(d, f)
answers = json.load(open("answers.json"))
a = answers[min(n, len(answers)) - 1]
if "raw" in a:
    r = {"api": 1, "type": "response", "request_id": req["request_id"], "ok": True}
    sys.stdout.write(json.dumps(r)[:-1] + ', "data": ' + a["raw"] + "}\n")
elif "error" in a:
    reply(ok=False, error=a["error"])
else:
    reply(a["data"])
)";

// Grants what every query in these tests needs. Tests of refusals pass their own shorter text to
// Write instead, so adding a permission here does not weaken them.
constexpr const char* kAllPerms =
    "capabilities = [\"report.run\"]\n[permissions]\nmessages_query = true\nthreads_query = true\n"
    "annotations_query = true\nanalytics_read = true\n";

struct FakeExecutor : QueryExecutor {
  std::vector<std::string> ran;
  // The map is read again on each call, so an entry answers its query in every round and in later
  // runs of the same test until it is replaced.
  std::map<std::string, Result<std::string>> answers;  // by query name; default {"n":1}
  Result<std::string> ExecuteQuery(const Context&, const Query& q, const ReportContext&) override {
    // The name is recorded before the answer is chosen, so a query that fails is listed too. The
    // failure test relies on this when it expects exactly {"a"}.
    ran.push_back(q.Name);
    if (auto it = answers.find(q.Name); it != answers.end()) return it->second;
    return std::string(R"({"n":1})");
  }
};

class ReportRun : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Each call writes the plugin "rep" to the same directory, so a test can go through many answer
  // lists by calling it again. The answers have to lie beside the script, which opens answers.json
  // by its relative name.
  plugin::Plugin Write(const std::string& answers, const std::string& extra = kAllPerms) {
    auto path = test::WritePlugin(dir.path(), "rep", test::ManifestText("rep", extra), test::PyScript(kScripted));
    test::WriteTextFile(path + "/answers.json", answers);
    auto p = plugin::LoadPlugin(path);
    EXPECT_OK(p);
    return *p;
  }
  // Gives an empty string when the file does not exist. Since the script saves the request before
  // it answers, an empty string for round 1 means the script never got that far.
  std::string Req(int n) {
    std::ifstream f(test::DataDirOf(dir.path(), "rep") + "/req" + std::to_string(n) + ".json");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The time is fixed because a test compares the whole first request as text. The first four
  // values appear there as account_name, mailbox_name, now and timezone; the trailing 0 does not
  // appear.
  ReportContext rc{"Personal", "INBOX", "2026-03-01T12:00:00Z", "UTC", 0};
  FakeExecutor exec;
  Result<ReportResult> Run(const plugin::Plugin& p, ReportOptions opts = {}) {
    return RunReport(Context::Background(), &exec, opts, p, rc);
  }
};

const std::string kQ = R"({"method":"analytics.attention"})";

// Builds one entry of answers.json that asks the same query under each name and leaves a state.
// Queries({"a"}) gives
// {"data":{"queries":{"a":{"method":"analytics.attention"}},"state":{"k":1}}}.
std::string Queries(std::initializer_list<const char*> names) {
  std::string out = R"({"data":{"queries":{)";
  bool first = true;
  for (auto n : names) {
    out += std::string(first ? "" : ",") + "\"" + n + "\":" + kQ;
    first = false;
  }
  return out + R"(},"state":{"k":1}}})";
}

TEST_F(ReportRun, RoundsCarryStateAndOnlyTheLastResults) {
  // The first entry names b before a on purpose: the expected run order a, b, c shows that queries
  // run by name and not in the order the plugin wrote them.
  auto p = Write("[" + Queries({"b", "a"}) + "," + R"({"data":{"queries":{"c":)" + kQ + R"(}}},)" +
                 R"({"data":{"report":false}}])");
  exec.answers["a"] = std::string(R"({"x":"a"})");
  auto r = Run(p);
  ASSERT_OK(r);
  // A JSON false is a valid report and ends the run, whereas null counts as no report at all, as
  // the table of broken answers shows.
  EXPECT_EQ(r->Report, "false");
  EXPECT_EQ(r->Rounds, 3);
  // Queries are summed over the run: two in round 1, one in round 2 and none in the round that
  // reports.
  EXPECT_EQ(r->Queries, 3);
  EXPECT_EQ(exec.ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Req(1),
            R"({"round": 1, "context": {"account_name": "Personal", "mailbox_name": "INBOX", "now": "2026-03-01T12:00:00Z", "timezone": "UTC"}})");
  EXPECT_NE(Req(2).find(R"("state": {"k": 1}, "results": {"a": {"x": "a"}, "b": {"n": 1}})"), std::string::npos)
      << Req(2);
  // Round 2 had no state; round 3 sees only round 2's results.
  EXPECT_EQ(Req(3).find("state"), std::string::npos) << Req(3);
  EXPECT_NE(Req(3).find(R"("results": {"c": {"n": 1}})"), std::string::npos) << Req(3);
}

TEST_F(ReportRun, ViewEndsTheRunAfterSevenQueryRounds) {
  std::string answers = "[";
  // Seven rounds of queries leave exactly one of the eight allowed rounds for the view. One more
  // query round would end in the "did not finish within 8 rounds" error.
  for (int i = 0; i < 7; ++i) answers += Queries({"q"}) + ",";
  answers += R"({"data":{"view":{"title":"T","blocks":[{"type":"text","text":"x"}]}}}])";
  auto r = Run(Write(answers));
  ASSERT_OK(r);
  ASSERT_TRUE(r->View);
  EXPECT_EQ(r->View->Title, "T");
  EXPECT_EQ(r->Rounds, 8);
  EXPECT_EQ(r->Queries, 7);
}

TEST_F(ReportRun, RefusesBrokenAnswers) {
  struct Case {
    const char* what;
    std::string answers;
    std::string message;
    int rounds;
  };
  // The limit counts the state's JSON text, quotes included: 65534 letters plus two quotes are
  // 65536 bytes, which still pass. The "state too big" case adds one letter and reaches 65537.
  std::string big(65536 - 2, 'x');
  // The script repeats its last answer when the list runs out, so the single entry of the first
  // case asks for queries in all eight rounds. The "no data" case uses raw text to send a literal
  // null as data.
  const Case cases[] = {
      {"queries in round 8", "[" + Queries({"q"}) + "]", "plugin \"rep\": report did not finish within 8 rounds", 8},
      {"both", R"([{"data":{"queries":{"q":)" + kQ + R"(},"report":1}}])",
       "plugin \"rep\": a report.run response has one of queries, report, or view, not both", 1},
      {"empty queries", R"([{"data":{"queries":{}}}])", "plugin \"rep\": a report.run response needs queries or a report",
       1},
      {"null report", R"([{"data":{"report":null}}])", "plugin \"rep\": a report.run response needs queries or a report",
       1},
      {"array", R"([{"data":[1]}])", "plugin \"rep\": report.run data must be an object with queries or report", 1},
      {"no data", R"([{"raw":"null"}])", "plugin \"rep\": report.run data must be an object with queries or report", 1},
      {"state too big", R"([{"data":{"report":1,"state":")" + big + "x\"}}]",
       "plugin \"rep\": report state exceeds 65536 bytes", 1},
      {"plugin error", R"([{"error":{"code":"boom","message":"it broke"}}])", "plugin \"rep\": boom: it broke", 1},
      {"nine queries", "[" + Queries({"a", "b", "c", "d", "e", "f", "g", "h", "i"}) + "]",
       "plugin \"rep\": a round may ask at most 8 queries, got 9", 1},
      {"bad query", R"([{"data":{"queries":{"q":{"method":"nope"}}}}])",
       "plugin \"rep\": query \"q\": invalid_query: unknown method \"nope\" (supported: query.messages, query.threads, "
       "query.annotations, query.classification, analytics.volume, analytics.categories, analytics.attention, "
       "analytics.response_times, analytics.contacts)",
       1},
      {"bad view", R"([{"data":{"view":{"title":"T","blocks":[{"type":"text","text":"x"},{"type":"x"}]}}}])",
       "plugin \"rep\": view block 2: unknown block type \"x\" (supported: stats, sparkline, bars, heatmap, table, "
       "text)",
       1},
  };
  for (const auto& c : cases) {
    exec.ran.clear();
    auto r = Run(Write(c.answers));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.message) << c.what;
    // The error carries the counts of the unfinished run, and the round that failed is included: a
    // refusal of the first answer gives 1, not 0.
    ASSERT_TRUE(r.error().As<ReportCounts>()) << c.what;
    EXPECT_EQ(r.error().As<ReportCounts>()->Rounds, c.rounds) << c.what;
  }
  // State of exactly 64 KiB passes.
  auto ok = Run(Write(R"([{"data":{"report":1,"state":")" + big + "\"}}]"));
  EXPECT_OK(ok);
}

TEST_F(ReportRun, ChecksEveryQueryBeforeAnyRuns) {
  // Query a is covered by analytics_read and would run first, but b needs threads_query, which
  // this manifest lacks. An empty list of run queries therefore proves that the whole round is
  // checked up front.
  auto p = Write(R"([{"data":{"queries":{"a":)" + kQ + R"(,"b":{"method":"query.threads","scope":"inbox","fields":["thread_id"]}}}}])",
                 "capabilities = [\"report.run\"]\n[permissions]\nanalytics_read = true\nmessages_query = true\n");
  auto r = Run(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "plugin \"rep\": permission denied: query \"b\": permission_denied: query.threads needs threads_query");
  // The one error answers to both kinds: the plugin package's general permission error and the
  // QueryError with its code.
  EXPECT_THAT(r, FailsWith(plugin::ErrPermissionDenied));
  ASSERT_TRUE(r.error().As<QueryError>());
  EXPECT_EQ(r.error().As<QueryError>()->Code, "permission_denied");
  EXPECT_TRUE(exec.ran.empty());
}

TEST_F(ReportRun, ExecutorFailuresBecomeQueryErrors) {
  auto p = Write("[" + Queries({"a", "b"}) + "]");
  // A plain error gets the code query_failed and stops the round, so b is not run.
  exec.answers["a"] = Fail("disk on fire");
  auto r = Run(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"rep\": query \"a\": query_failed: disk on fire");
  EXPECT_EQ(exec.ran, (std::vector<std::string>{"a"}));

  exec.ran.clear();
  // An error that already is a QueryError keeps its own code instead of becoming query_failed.
  exec.answers["a"] = Fail(ToError(QueryError{"", "invalid_cursor", "cursor does not belong"}));
  r = Run(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"rep\": query \"a\": invalid_cursor: cursor does not belong");

  // The limit is on the sum of a round's results: 3145728 and 2097152 bytes each stay below
  // 4194304, but together they make 5242880.
  exec.answers["a"] = std::string(3 << 20, ' ');
  exec.answers["b"] = std::string(2 << 20, ' ');
  r = Run(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "plugin \"rep\": query results for one round exceed 4194304 bytes; ask for fewer rows");
}

TEST_F(ReportRun, RefusesBeforeAnyProcessStarts) {
  auto p = Write(R"([{"data":{"report":1}}])", "");
  auto r = Run(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"rep\": permission denied: report.run is not declared");
  EXPECT_EQ(Req(1), "");
  p = Write(R"([{"data":{"report":1}}])");
  // The permissions are in order this time, so the null executor is the only reason left to
  // refuse.
  r = RunReport(Context::Background(), nullptr, {}, p, rc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"rep\": no query executor");
  EXPECT_EQ(Req(1), "");
}

TEST_F(ReportRun, DeadlineOfTheWholeRun) {
  // The plugin sleeps past the run's deadline on its second round.
  auto path = test::WritePlugin(dir.path(), "slow", test::ManifestText("slow", kAllPerms), test::PyScript(R"(
d = req.get("data") or {}
if d.get("round") == 2:
    time.sleep(5)
reply({"queries": {"q": {"method": "analytics.attention"}}})
)"));
  auto p = plugin::LoadPlugin(path);
  ASSERT_OK(p);
  ReportOptions opts;
  // The limit spans all rounds and falls within the five second sleep. The error names this limit,
  // unlike the general "context deadline exceeded" of a run that waits for its slot.
  opts.Deadline = 1500ms;
  auto r = Run(*p, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"slow\": report did not finish within 1.5s");
}

TEST(ReportManager, UnknownPluginAndSlots) {
  test::TempDir dir;
  test::WritePlugin(dir.path(), "rep", test::ManifestText("rep", kAllPerms),
                    test::PyScript(R"(reply({"report": {"ok": True}}))"));
  auto [m, st] = plugin::Discover(dir.path());
  ASSERT_TRUE(st);
  FakeExecutor exec;
  ReportContext rc;
  auto r = Report(*m, Context::Background(), "nope", rc, &exec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown plugin \"nope\"");
  r = Report(*m, Context::Background(), "rep", rc, &exec);
  ASSERT_OK(r);
  // The space after the colon is the script's own: the report is handed over as JSON text.
  EXPECT_EQ(r->Report, R"({"ok": true})");
  // A run that cannot get the plugin's slot ends with the wait's error.
  auto held = m->acquire(Context::Background(), "rep");
  ASSERT_OK(held);
  // This thread holds the slot itself, so nothing frees it during the call and only the 200 ms
  // timeout ends the wait.
  r = Report(*m, Context::Background().WithTimeout(200ms), "rep", rc, &exec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"rep\": context deadline exceeded");
}

}  // namespace
}  // namespace lp::pluginquery
