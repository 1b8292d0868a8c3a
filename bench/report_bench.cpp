// Report queries on a 100,000-message store: a listing page, a thread page
// and each analytics query over a year. Goals: listings under 20 ms, every
// query under 100 ms.
#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pluginquery/executor.h"
#include "store_fixture.h"
#include "tui/runtime/frame_memory.h"

namespace {

using lp::pluginquery::Executor;
using lp::pluginquery::ReportContext;

// The bench store with conversations: every second message answers the
// one before it, and every fourth is the user's own, so that threads, reply
// times, waiting and sent mail have work to do. Shaped once, in place.
std::string ShapedStore() {
  auto path = lp::bench::MailStore({.MinBody = 200, .MaxBody = 600, .AttachmentEvery = 0, .Name = "report"});
  sqlite3* s = nullptr;
  if (sqlite3_open(path.c_str(), &s) != SQLITE_OK) {
    std::fprintf(stderr, "open bench store: %s\n", sqlite3_errmsg(s));
    std::abort();
  }
  const char* shape =
      "CREATE TABLE IF NOT EXISTS bench_report_shape(done INTEGER);"
      "UPDATE messages SET in_reply_to = (SELECT p.message_id FROM messages p WHERE p.id = messages.id - 1 "
      "AND p.mailbox_id = messages.mailbox_id), references_text = (SELECT p.message_id FROM messages p "
      "WHERE p.id = messages.id - 1 AND p.mailbox_id = messages.mailbox_id) "
      "WHERE id % 2 = 0 AND NOT EXISTS (SELECT 1 FROM bench_report_shape);"
      "UPDATE messages SET to_addr = from_addr, from_addr = 'Me <me@example.org>' "
      "WHERE id % 4 = 0 AND NOT EXISTS (SELECT 1 FROM bench_report_shape);"
      // The answers' conversations are worked out again when the store is
      // opened (the plain SQL above does not move them).
      "UPDATE messages SET conversation_id = 0 WHERE NOT EXISTS (SELECT 1 FROM bench_report_shape);"
      "INSERT INTO bench_report_shape SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM bench_report_shape);"
      // Waiting counts from 2020 on (the store starts it at its first
      // opening), so that the user's unanswered mail waits.
      "UPDATE settings SET value = '1577836800' WHERE key = 'waiting_since';";
  char* err = nullptr;
  if (sqlite3_exec(s, shape, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "shape bench store: %s\n", err ? err : "?");
    std::abort();
  }
  sqlite3_close(s);
  return path;
}

Executor& Exec() {
  static Executor* e = [] {
    // Reports run inside the full-screen client, whose allocator keeps freed
    // memory for the next use instead of handing it back to the kernel: a
    // query's tens of megabytes of rows would otherwise be faulted in afresh
    // by each query. The bench measures with the same allocator.
    tui::KeepFrameMemory();
    auto* ex = new Executor;
    auto d = lp::db::OpenPath(ShapedStore());
    if (!d) {
      std::fprintf(stderr, "open bench store: %s\n", d.error().text().c_str());
      std::abort();
    }
    if (auto st = (*d)->SettleConversations(); !st) {
      std::fprintf(stderr, "settle bench store: %s\n", st.error().text().c_str());
      std::abort();
    }
    ex->DB = *d;
    ex->Me = {"me@example.org"};
    ex->Location = date::locate_zone("Europe/Berlin");
    return ex;
  }();
  return *e;
}

// The bench store's messages lie from 2020-09-13 on, one a minute.
ReportContext Ctx() { return ReportContext{"", "", "2020-11-30T00:00:00Z", "Europe/Berlin", 0}; }

void Run(benchmark::State& state, const char* name, const std::string& raw) {
  auto q = lp::pluginquery::ParseQuery("q", raw);
  if (!q) {
    state.SkipWithError(q.error().Error().c_str());
    return;
  }
  auto& e = Exec();
  auto rc = Ctx();
  size_t bytes = 0;
  std::string last;
  for (auto _ : state) {
    auto r = e.ExecuteQuery(lp::Context::Background(), *q, rc);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
    last = std::move(*r);
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
  // With REPORT_BENCH_DUMP set to a folder, each query's result is written
  // there, so that the results of two builds can be compared.
  if (const char* dir = std::getenv("REPORT_BENCH_DUMP")) {
    std::ofstream(std::string(dir) + "/" + name + ".json") << last;
  }
}

void BM_MessagesPage(benchmark::State& s) {
  Run(s, "MessagesPage", R"({"method":"query.messages","scope":"all_cached","fields":["id","subject","sender","date","flags"],"limit":100})");
}
void BM_ThreadsPage(benchmark::State& s) {
  Run(s, "ThreadsPage", R"({"method":"query.threads","scope":"all_cached","fields":["thread_id","message_count","latest_subject","participants"],"limit":100})");
}
constexpr const char* kYear = R"("from":"2019-12-01T00:00:00Z","to":"2020-11-30T00:00:00Z")";
void BM_Volume(benchmark::State& s) {
  Run(s, "Volume", std::string(R"({"method":"analytics.volume","group_by":"day",)") + kYear + "}");
}
void BM_Categories(benchmark::State& s) {
  Run(s, "Categories", std::string(R"({"method":"analytics.categories",)") + kYear + "}");
}
void BM_Attention(benchmark::State& s) { Run(s, "Attention", R"({"method":"analytics.attention"})"); }
void BM_ResponseTimes(benchmark::State& s) {
  Run(s, "ResponseTimes", std::string(R"({"method":"analytics.response_times",)") + kYear + "}");
}
void BM_Contacts(benchmark::State& s) {
  Run(s, "Contacts", std::string(R"({"method":"analytics.contacts",)") + kYear + "}");
}

BENCHMARK(BM_MessagesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadsPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Volume)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Categories)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attention)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResponseTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Contacts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
