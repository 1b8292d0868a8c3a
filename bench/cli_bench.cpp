// Whole-process timings of the headless reads over a large cache:
// `messages list --json --limit 1000` and `messages search` over a store of
// 100,000 messages (two accounts, inbox and archive folders), each run as
// the built larkpost binary with its own configuration and data directory.
//
// The store is built once per run of the benchmark in a temporary
// directory (set LARKPOST_BENCH_KEEP=DIR to build it there and keep it).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/xdg.h"
#include "db/db.h"

namespace {

// Both the number of messages written and the count at which a kept store is taken as complete.
constexpr int kMessages = 100000;
const char* const kWords[] = {"invoice", "meeting", "report", "budget",  "travel", "launch",
                              "review",  "draft",   "status", "holiday", "quarterly", "contract"};

// What Build leaves for the runs. ok stays false on each early return, and root is set before
// anything can fail, so main can remove a half-built directory too.
struct Fixture {
  std::string root;
  std::string configHome, dataHome;
  bool ok = false;
};

// The same ID goes into config.toml and into the store, so the two describe the same accounts.
std::string AccountID(char c) { return std::string(32, c); }

// Writes the configuration, then opens the store and either reuses it or fills it with two
// accounts, four folders and the messages. The content depends only on i, so each build holds the
// same messages and timings can be compared.
Fixture Build() {
  Fixture f;
  const char* keep = std::getenv("LARKPOST_BENCH_KEEP");
  // The process ID keeps benchmarks running at the same time out of each other's directories.
  f.root = keep && *keep ? keep : lp::TempDir() + "/larkpost-cli-bench-" + std::to_string(::getpid());
  f.configHome = f.root + "/config";
  f.dataHome = f.root + "/data";
  if (!lp::EnsureDir(f.configHome + "/larkpost") || !lp::EnsureDir(f.dataHome + "/larkpost")) return f;
  std::string toml;
  for (char c : {'a', 'b'}) {
    toml += "[[account]]\nid = \"" + AccountID(c) + "\"\nname = \"Account " + c +
            "\"\nuser = \"" + c + "@example.test\"\nimap_host = \"127.0.0.1\"\n\n";
  }
  if (!lp::WriteFileAtomic(f.configHome + "/larkpost/config.toml", toml)) return f;

  std::string path = f.dataHome + "/larkpost/mail.db";
  auto opened = lp::db::OpenPath(path);
  if (!opened) return f;
  auto& store = **opened;
  auto count = store.QueryRow("SELECT COUNT(*) FROM messages");
  // With LARKPOST_BENCH_KEEP set, a store filled by an earlier run is used as it is, which skips
  // the slow part.
  if (count && std::get<int64_t>((*count)[0]) >= kMessages) {
    f.ok = true;
    (void)store.Close();
    return f;
  }
  std::vector<int64_t> folders;
  for (char c : {'a', 'b'}) {
    auto acc = store.AddAccount(AccountID(c), std::string("Account ") + c, "");
    if (!acc) return f;
    for (const char* name : {"INBOX", "Archive"}) {
      lp::db::Mailbox mb;
      mb.AccountID = *acc;
      mb.Name = name;
      mb.DisplayName = name;
      auto id = store.UpsertMailbox(mb);
      if (!id) return f;
      folders.push_back(*id);
    }
  }
  std::vector<lp::db::Message> page;
  for (int i = 0; i < kMessages; ++i) {
    lp::db::Message m;
    // Messages go round the four folders: 0 to 3 get UID 1, one in each folder, 4 to 7 get UID 2,
    // and so on up to 25000. A UID is thus not repeated within a folder.
    m.MailboxID = folders[static_cast<size_t>(i) % folders.size()];
    m.UID = static_cast<uint32_t>(i / folders.size() + 1);
    m.MessageID = "<bench-" + std::to_string(i) + "@example.test>";
    // The pair of words repeats every 144 messages. "invoice" is in 23 of each 144, about 16,000
    // in all, so a limit of 1000 is reached; "quarterly" and "budget" meet in 2 of each 144, about
    // 1,400.
    std::string w1 = kWords[i % 12], w2 = kWords[(i / 12) % 12];
    m.Subject = "Re: " + w1 + " " + w2 + " #" + std::to_string(i);
    m.From = "Sender " + std::to_string(i % 500) + " <s" + std::to_string(i % 500) + "@example.test>";
    m.To = "a@example.test";
    // One minute apart, so a higher i is a newer message; the whole store spans about 69 days.
    m.Date = lp::db::TimeFromUnix(1700000000 + i * 60);
    m.BodyText = "Hello,\n\nabout the " + w1 + " and the " + w2 +
                 ": here is a paragraph of ordinary text that a message body might hold, long "
                 "enough to give the index something to do.\n\nRegards\n";
    m.Read = i % 3 == 0;
    page.push_back(std::move(m));
    // Writing in batches of 1000 bounds the memory held. The write after the loop matters only
    // when kMessages is not a multiple of 1000.
    if (page.size() == 1000) {
      if (!store.UpsertMessages(page)) return f;
      page.clear();
    }
  }
  if (!page.empty() && !store.UpsertMessages(page)) return f;
  (void)store.Close();
  f.ok = true;
  return f;
}

// The first call builds the fixture, and later calls share it.
const Fixture& Shared() {
  static Fixture f = Build();
  return f;
}

void RunLarkpost(benchmark::State& state, std::vector<std::string> args) {
  // Fetched before the timing loop, so that building the store is not measured.
  const Fixture& f = Shared();
  if (!f.ok) {
    state.SkipWithError("could not build the benchmark store");
    return;
  }
  std::vector<std::string> argv = {LARKPOST_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  lp::RunOptions opts;
  opts.ReplaceEnv = true;
  // These homes match the layout Build wrote: the program looks for its "larkpost" directory under
  // each.
  opts.Env = {"HOME=" + f.root, "XDG_CONFIG_HOME=" + f.configHome, "XDG_DATA_HOME=" + f.dataHome,
              "LARKPOST_DISABLE_KEYRING=1", "PATH=/usr/bin:/bin"};
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = lp::RunCommand(lp::Context::Background(), argv, opts);
    // Stops at the first failed run, since a process that exits early would otherwise pass for a
    // fast one.
    if (!r || r->ExitCode != 0) {
      state.SkipWithError(r ? ("exit " + std::to_string(r->ExitCode) + ": " + r->Err).c_str()
                            : r.error().text().c_str());
      return;
    }
    bytes = r->Out.size();
  }
  // The size of the last run's output, which shows whether two timings were for the same amount of
  // work.
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_MessagesList1000(benchmark::State& state) {
  RunLarkpost(state, {"messages", "list", "--json", "--limit", "1000"});
}
void BM_MessagesSearch(benchmark::State& state) {
  RunLarkpost(state, {"messages", "search", "quarterly budget", "--json", "--limit", "50"});
}
void BM_MessagesSearch1000(benchmark::State& state) {
  RunLarkpost(state, {"messages", "search", "invoice", "--json", "--limit", "1000"});
}
// A word in every message's body: every one of the 100,000 matches is ranked.
void BM_MessagesSearchEveryMessage(benchmark::State& state) {
  RunLarkpost(state, {"messages", "search", "regards", "--json"});
}
void BM_AccountsList(benchmark::State& state) { RunLarkpost(state, {"accounts", "list", "--json"}); }

// Real time is used because the work happens in a child process, which this process's own CPU time
// would leave out.
BENCHMARK(BM_MessagesList1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesSearch1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesSearchEveryMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccountsList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* keep = std::getenv("LARKPOST_BENCH_KEEP");
  // The test for LARKPOST_BENCH_KEEP must agree with the one in Build, or a directory meant to be
  // kept would be deleted. Passing ec keeps a failed removal from throwing.
  if (!(keep && *keep) && !Shared().root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(Shared().root, ec);
  }
  return 0;
}
