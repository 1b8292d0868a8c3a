// Report queries on a 100,000-message store: a listing page, a thread page
// and each analytics query over a year. Goals: listings under 20 ms, every
// query under 100 ms.
#include <benchmark/benchmark.h>
#include <date/tz.h>

#include <cstdio>

#include "pluginquery/executor.h"
#include "store_fixture.h"

namespace {

using lp::pluginquery::Executor;
using lp::pluginquery::ReportContext;

Executor& Exec() {
  static Executor* e = [] {
    auto* ex = new Executor;
    auto d = lp::db::OpenPath(lp::bench::MailStore({.minBody = 200, .maxBody = 600, .attachmentEvery = 0, .name = "report"}));
    if (!d) {
      std::fprintf(stderr, "open bench store: %s\n", d.error().text().c_str());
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

void Run(benchmark::State& state, const char* raw) {
  auto q = lp::pluginquery::ParseQuery("q", raw);
  if (!q) {
    state.SkipWithError(q.error().Error().c_str());
    return;
  }
  auto& e = Exec();
  auto rc = Ctx();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = e.ExecuteQuery(lp::Context::Background(), *q, rc);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
}

void BM_MessagesPage(benchmark::State& s) {
  Run(s, R"({"method":"query.messages","scope":"all_cached","fields":["id","subject","sender","date","flags"],"limit":100})");
}
void BM_ThreadsPage(benchmark::State& s) {
  Run(s, R"({"method":"query.threads","scope":"all_cached","fields":["thread_id","message_count","latest_subject","participants"],"limit":100})");
}
constexpr const char* kYear = R"("from":"2019-12-01T00:00:00Z","to":"2020-11-30T00:00:00Z")";
void BM_Volume(benchmark::State& s) {
  Run(s, (std::string(R"({"method":"analytics.volume","group_by":"day",)") + kYear + "}").c_str());
}
void BM_Categories(benchmark::State& s) {
  Run(s, (std::string(R"({"method":"analytics.categories",)") + kYear + "}").c_str());
}
void BM_Attention(benchmark::State& s) { Run(s, R"({"method":"analytics.attention"})"); }
void BM_ResponseTimes(benchmark::State& s) {
  Run(s, (std::string(R"({"method":"analytics.response_times",)") + kYear + "}").c_str());
}
void BM_Contacts(benchmark::State& s) {
  Run(s, (std::string(R"({"method":"analytics.contacts",)") + kYear + "}").c_str());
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
