// Plugin host: calls per second of a trivial plugin (process start, request,
// response), the host's own work per call without the process, and the
// event manager taking 1,000 new messages for 3 plugins.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "plugin/events.h"
#include "plugin/json.h"
#include "plugin/protocol.h"
#include "ui/settings/settings_state.h"

namespace {

using namespace lp;
using namespace lp::plugin;

// A trivial plugin in C-free shell: reads the request, answers it.
constexpr const char* kTrivial = R"(#!/bin/sh
read line
id=${line#*\"request_id\":\"}
id=${id%%\"*}
printf '{"api":1,"type":"response","request_id":"%s","ok":true,"data":{"message":"pong"}}\n' "$id"
)";

struct TrivialPlugin {
  std::string dir;
  Plugin p;
  TrivialPlugin() {
    char tmpl[] = "/tmp/lpbench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    {
      std::ofstream(dir + "/run") << kTrivial;
    }
    ::chmod((dir + "/run").c_str(), 0755);
    p.Manifest.ID = "bench";
    p.Manifest.Command = "run";
    p.Dir = dir;
    p.Executable = dir + "/run";
  }
  ~TrivialPlugin() {
    std::string cmd = "rm -rf " + dir;
    (void)!std::system(cmd.c_str());
  }
};

void BM_PluginCall(benchmark::State& state) {
  TrivialPlugin t;
  t.p.Manifest.Permissions.Network = state.range(0) != 0;  // 0: in its own network namespace
  for (auto _ : state) {
    auto req = NewRequest("ping");
    auto r = invoke(Context::Background(), std::chrono::seconds(5), {}, t.p, *req);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything invoke does around the process: request id, settings,
// encoding, environment, masking, stderr suffix, response checks.
void BM_HostWorkPerCall(benchmark::State& state) {
  Permissions perms;
  Secrets secrets{{"api_token", "0123456789abcdef"}};
  for (auto _ : state) {
    auto req = NewRequest("message.metadata", R"({"id":42,"subject":"Invoice <march>","read":false})");
    req->Settings = std::map<std::string, SettingValue>{{"units", "metric"}, {"on", true}};
    auto line = req->Encode();
    auto env = pluginEnv(perms, secrets);
    std::string out = R"({"api":1,"type":"response","request_id":")" + req->RequestID +
                      R"(","ok":true,"data":{"annotations":[{"key":"category","value":"bills"}]}})";
    out = redactSecrets(out, secrets);
    CappedBuffer err{"", kMaxStderr, false};
    benchmark::DoNotOptimize(stderrSuffix(err));
    auto r = decodeResponse(out, *req);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(env);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostWorkPerCall)->Unit(benchmark::kMicrosecond);

// 1,000 new messages for 3 opted-in plugins, until every run is reported,
// with runs that return at once (the manager's own cost) and limits raised
// so that none is dropped or delayed.
void BM_EventManager1000x3(benchmark::State& state) {
  std::vector<MessageMetadata> metas(1000);
  for (size_t i = 0; i < metas.size(); ++i) metas[i].ID = static_cast<int64_t>(i + 1);
  EventOptions opts;
  opts.QueueLimit = 1000;
  opts.RateLimit = 1 << 20;
  for (auto _ : state) {
    auto em = NewEventManagerFor(
        Context::Background(), {"a", "b", "c"},
        [](const Context&, const std::string&, const MessageMetadata&) -> Result<MessageMetadataResult> {
          MessageMetadataResult r;
          r.Outcome = AnnotationsStored;
          return r;
        },
        opts);
    for (const auto& id : em->PluginIDs()) em->SetEnabled(id, true);
    em->Enqueue(metas);
    auto updates = em->Updates();
    for (int got = 0; got < 3000;) {
      if (updates->Receive(Context::Background())) ++got;
    }
    em->Close(std::chrono::seconds(1));
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_EventManager1000x3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
