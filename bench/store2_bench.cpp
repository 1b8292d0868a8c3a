// Store and mail-logic timings over a 100,000-message cache: full-text
// search with ranking and paging, #tag search, the Needs You selection, and
// threading and waiting detection over a 10,000-message folder.
//
// The store is built once per run in a temporary directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/xdg.h"
#include "conversation/conversation.h"
#include "db/db.h"

namespace {

constexpr int kMessages = 100000;
// The first 10,000 messages made go to the Work folder as conversations; the other 90,000 are
// single mails in Archive (30,000) and INBOX (60,000).
constexpr int kThreadFolder = 10000;
// A word's place here sets its rank and so how often it is drawn; moving "invoice" or "meeting"
// changes how much the two-word searches find.
const char* const kWords[] = {"invoice", "meeting", "report", "budget",  "travel",    "launch",
                              "review",  "draft",   "status", "holiday", "quarterly", "contract",
                              "alpha",   "beta",    "gamma",  "delta",   "omega",     "sigma"};

// Built once by Get and shared by the benchmarks, which only read it, so their order does not
// change what they measure.
struct Store {
  std::string dir;
  std::shared_ptr<lp::db::DB> db;
  int64_t workFolder = 0;
  std::vector<lp::db::Message> work;        // the 10,000-message folder, full records
  std::vector<lp::db::Message> candidates;  // its header-only rows
};

// Words drawn from a Zipf distribution over a vocabulary of 3,000 words, so
// that common words are in most messages and the named words above (ranks
// 50 to 67) in a few per cent of them, as in real mail.
class Vocabulary {
 public:
  // Adds up 1/r for each rank and then divides by the total, which turns the sums into a rising
  // cumulative distribution that ends at 1.
  Vocabulary() {
    constexpr int kSize = 3000;
    double sum = 0;
    for (int r = 1; r <= kSize; ++r) {
      sum += 1.0 / r;
      cdf_.push_back(sum);
      // Counting ranks from 1, r = 51 gives 0 and so "invoice", and r = 68 gives "sigma"; outside
      // that range the word is made up, as "w69".
      int named = r - 51;
      words_.push_back(named >= 0 && named < int(std::size(kWords)) ? kWords[named] : "w" + std::to_string(r));
    }
    for (double& c : cdf_) c /= sum;
  }
  // Finds the first cumulative value not below a uniform draw. The total of 1/r over 3,000 ranks
  // is about 8.58, so "w1" covers draws up to about 0.117 and "w2" up to about 0.175: a draw of
  // 0.15 gives "w2".
  const std::string& Draw(std::mt19937& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    size_t i = size_t(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    // Guards the index should rounding leave the draw above the last value.
    return words_[std::min(i, words_.size() - 1)];
  }

 private:
  std::vector<double> cdf_;
  std::vector<std::string> words_;
};

std::string Words(std::mt19937& rng, int n) {
  // Built on the first call only; drawing changes nothing in it, so the text depends on the
  // generator alone.
  static Vocabulary vocab;
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += vocab.Draw(rng);
  }
  return s;
}

// The first call builds the whole store, which takes long; each benchmark therefore calls this
// before its timed loop. A failure to open the store or to write messages aborts the run, as
// timings over a partial store would mean nothing.
Store& Get() {
  static Store s = [] {
    Store st;
    // The process id keeps two runs at the same time out of each other's store.
    st.dir = lp::TempDir() + "/larkpost-store2-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(st.dir);
    auto db = lp::db::OpenPath(st.dir + "/mail.db");
    if (!db) {
      std::fprintf(stderr, "open: %s\n", db.error().text().c_str());
      std::abort();
    }
    st.db = *db;
    auto& d = *st.db;
    int64_t account = *d.AddAccount("", "Bench", "");
    auto folder = [&](const char* name) {
      lp::db::Mailbox mb;
      mb.AccountID = account;
      mb.Name = name;
      return *d.UpsertMailbox(mb);
    };
    int64_t inbox = folder("INBOX"), archive = folder("Archive");
    st.workFolder = folder("Work");
    // The keyword must match the flag set on every fiftieth message below; otherwise the
    // definition would belong to no mail.
    lp::mailtag::Definition def{account, "$project", "Project Apollo", ""};
    (void)d.SaveMailTag(def);
    // A fixed seed gives the same mail on every run with the same standard library, so timings can
    // be compared.
    std::mt19937 rng(42);
    std::vector<lp::db::Message> page;
    const int64_t base = 1600000000;
    for (int i = 0; i < kMessages; ++i) {
      lp::db::Message m;
      bool work = i < kThreadFolder;
      m.MailboxID = work ? st.workFolder : (i % 3 == 0 ? archive : inbox);
      m.UID = static_cast<uint32_t>(i + 1);
      m.MessageID = "<m" + std::to_string(i) + "@bench.example>";
      if (work) {
        // Conversations of five: each message answers the one before it.
        int pos = i % 5;
        if (pos > 0) {
          m.InReplyTo = "<m" + std::to_string(i - 1) + "@bench.example>";
          // The whole chain before this message, oldest first: i = 13 has pos 3, answers m12 and
          // refers to m10, m11 and m12.
          for (int r = i - pos; r < i; ++r) m.References += "<m" + std::to_string(r) + "@bench.example> ";
        }
        // The two sides take turns. In even conversations the user writes positions 0, 2 and 4 and
        // so has the last word; in odd ones the other side does. Half of the 2,000 conversations
        // thus end with the user's own mail, which gives waiting detection both cases.
        bool mine = (i / 5) % 2 == 0 ? pos % 2 == 0 : pos % 2 == 1;
        m.From = mine ? "Me <me@bench.example>" : "Peer " + std::to_string(i / 5) + " <peer" +
                                                       std::to_string(i / 5) + "@bench.example>";
        m.To = mine ? "peer" + std::to_string(i / 5) + "@bench.example, carol@bench.example" : "me@bench.example";
      } else {
        m.From = "Sender " + std::to_string(i % 500) + " <s" + std::to_string(i % 500) + "@bench.example>";
        m.To = "me@bench.example";
      }
      m.Subject = Words(rng, 6);
      m.BodyText = Words(rng, 80);
      // One message a minute, so the store spans about 69 days.
      m.Date = lp::db::TimeFromUnix(base + i * 60);
      m.Read = i % 4 != 0;
      if (i % 50 == 0) m.Flags = {"\\Seen", "$project"};
      page.push_back(std::move(m));
      // Only full pages are written, so kMessages has to stay a multiple of 1,000: a remainder
      // would never reach the store.
      if (page.size() == 1000) {
        if (auto r = d.UpsertMessages(page); !r) {
          std::fprintf(stderr, "upsert: %s\n", r.error().text().c_str());
          std::abort();
        }
        page.clear();
      }
    }
    // Plugin judgements on 2% of the messages, a few user corrections.
    auto rows = *d.Query("SELECT id FROM messages WHERE id % 50 = 7");
    // One transaction spans the judgements and corrections, which are committed together after the
    // loop.
    auto tx = d.Begin();
    int n = 0;
    for (const auto& r : rows) {
      int64_t id = std::get<int64_t>(r[0]);
      std::vector<lp::db::PluginAnnotation> as;
      const char* keys[] = {"urgency", "needs_reply", "importance", "category"};
      const char* vals[] = {"critical", "yes", "high", "newsletter"};
      // Each chosen message gets one judgement, the four pairs taking turns. Every tenth also gets
      // a correction; as n is then a multiple of 10, n % 4 is 0 or 2, so corrections land on
      // messages judged for urgency or importance.
      as.push_back({"", 0, keys[n % 4], vals[n % 4], 0.8, {}});
      (void)d.ReplacePluginAnnotations("classifier", id, as);
      if (n % 10 == 0) (void)d.SetClassificationOverride(id, "urgency", "high");
      ++n;
    }
    (void)tx->Commit();
    // LARKPOST_BENCH_CACHE_MB=N runs with an N MiB page cache on the
    // connection instead of SQLite's default of 2 MiB.
    if (const char* mb = std::getenv("LARKPOST_BENCH_CACHE_MB"); mb && *mb)
      (void)d.Exec("PRAGMA cache_size = -" + std::to_string(std::atoi(mb) * 1024));
    // Loaded here so that the threading benchmark times no database reads.
    st.work = *d.ListMessages(st.workFolder);
    auto cands = d.ListWaitingCandidates();
    // The candidates come from all folders; keeping those of Work limits the waiting benchmark to
    // the conversations made above.
    for (const auto& m : *cands)
      if (m.MailboxID == st.workFolder) st.candidates.push_back(m);
    return st;
  }();
  return s;
}

void BM_SearchTwoWordsFirstPage(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    // "meet" is no word of the vocabulary and occurs only as the start of "meeting", so the search
    // has to match beginnings of words.
    auto r = s.db->SearchAllMessagesPage("invoice meet", false, 50, 0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchTwoWordsFirstPage)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWordsLaterPage(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    // The same search 5,000 rows in, the 101st page of 50, to set against the first page.
    auto r = s.db->SearchAllMessagesPage("invoice meet", false, 50, 5000);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchTwoWordsLaterPage)->Unit(benchmark::kMillisecond);

// Text of punctuation only is looked for as written: "@" is in nearly every
// message's addresses, "~~" in none, so its count reads every text.
void BM_SearchPunctuationFirstPage(benchmark::State& state) {
  auto& s = Get();
  const char* text = state.range(0) ? "~~" : "@";
  for (auto _ : state) {
    auto r = s.db->SearchAllMessagesPage(text, false, 50, 0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Shows the text searched for in the report, where the argument is only 0 or 1.
  state.SetLabel(text);
}
BENCHMARK(BM_SearchPunctuationFirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SearchTagSignal(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    auto r = s.db->SearchAllMessagesPage("#urgent", false, 50, 0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchTagSignal)->Unit(benchmark::kMillisecond);

void BM_SearchTagMailTag(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    auto r = s.db->SearchAllMessagesPage("#proj", false, 50, 0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchTagMailTag)->Unit(benchmark::kMillisecond);

void BM_NeedsYouList(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    auto r = s.db->ListNeedsYou(false);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_NeedsYouList)->Unit(benchmark::kMillisecond);

void BM_NeedsYouCount(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) benchmark::DoNotOptimize(s.db->CountNeedsYou());
}
BENCHMARK(BM_NeedsYouCount)->Unit(benchmark::kMillisecond);

void BM_BuildThreads10k(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) benchmark::DoNotOptimize(lp::conversation::BuildThreads(s.work));
  // Worked out once more outside the timing. The folder was made as 2,000 conversations of five, a
  // figure to hold this counter against.
  state.counters["threads"] = double(lp::conversation::BuildThreads(s.work).size());
}
BENCHMARK(BM_BuildThreads10k)->Unit(benchmark::kMillisecond);

void BM_ComputeWaiting10k(benchmark::State& state) {
  auto& s = Get();
  // Must be the address that the generated mail uses for the user, since it is what tells own
  // messages from the others'.
  lp::conversation::AddressSet me = {"me@bench.example"};
  for (auto _ : state)
    benchmark::DoNotOptimize(lp::conversation::ComputeWaiting(s.candidates, me, {}, {}, lp::db::Time{}));
  state.counters["waiting"] =
      double(lp::conversation::ComputeWaiting(s.candidates, me, {}, {}, lp::db::Time{}).Waiting.size());
}
BENCHMARK(BM_ComputeWaiting10k)->Unit(benchmark::kMillisecond);

// Times the database read over all folders, the step that BM_ComputeWaiting10k leaves out by using
// rows fetched beforehand.
void BM_WaitingCandidates100k(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) benchmark::DoNotOptimize(s.db->ListWaitingCandidates());
}
BENCHMARK(BM_WaitingCandidates100k)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the store has to be closed and removed after the
// last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Normally returns the store already built; if a filter left no benchmark to run, it is built
  // here just to be removed.
  auto& s = Get();
  (void)s.db->Close();
  // The database is closed first, so that its files are no longer in use when the folder goes.
  // Setting the variable, even to nothing, keeps the store.
  if (!std::getenv("LARKPOST_BENCH_KEEP")) std::filesystem::remove_all(s.dir);
  else std::fprintf(stderr, "store kept in %s\n", s.dir.c_str());
  return 0;
}
