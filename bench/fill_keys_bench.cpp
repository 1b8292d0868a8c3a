// Keys answered while the history fills in, against the loopback Dovecot
// (needs tests/servers/start.sh's settings in the environment): the whole
// client runs in the terminal program's own loop (worker pool, timers,
// renderer) on a fresh store, so a fresh start syncs the inboxes and then
// fills every folder's history by itself. Meanwhile a second thread types
// cursor keys into the loop's input as a held key would (j then k, one
// every 25 ms); each key's latency runs from its byte written to the end
// of the first frame drawn after its Update. Goal: p99 under 50 ms.
//   bench_fill_keys [--messages N] [--seconds S]   (defaults: 10000, 120)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "dovecot_fixture.h"
#include "db/db.h"
#include "tui/runtime/program.h"
#include "ui/model/model.h"
#include "ui/model/routes.h"
#include "ui/sync/sync_state.h"

namespace {

using namespace lp;
using namespace std::chrono;
namespace fs = std::filesystem;
using Clock = steady_clock;

constexpr int kFolders = 16;
constexpr int kWidth = 240, kHeight = 70;

// What the typing thread and the loop share.
struct Probe {
  std::mutex mu;
  std::deque<Clock::time_point> sent;      // keys written, not yet through Update
  std::vector<Clock::time_point> updated;  // through Update, waiting for a frame
  std::vector<double> latencyMs;
  std::vector<double> updateMs;  // Update alone, per key
  std::vector<double> otherMs;   // Update of every other message
  std::vector<double> viewMs;    // View
  std::map<std::string, std::pair<int, double>> slowOthers;  // type -> (Updates over 10 ms, longest)
  std::atomic<bool> filling{false}, fillSeen{false};
  std::atomic<int> filledFolders{0};
  std::atomic<int64_t> frames{0};
};

// The client's model as the terminal program runs it, with the probe's
// clocks around the keys' Update and the frames' View.
struct Harness {
  ui::Model m;
  Probe* probe;

  tui::Cmd Init() { return m.Init(); }

  tui::Cmd Update(const tui::Msg& msg) {
    if (msg.is<tui::KeyMsg>()) {
      m.focused = ui::paneMessages;  // the keys move the list's cursor
      Clock::time_point sentAt;
      {
        std::lock_guard lock(probe->mu);
        if (!probe->sent.empty()) {
          sentAt = probe->sent.front();
          probe->sent.pop_front();
        }
      }
      auto t = Clock::now();
      tui::Cmd c = m.Update(msg);
      std::lock_guard lock(probe->mu);
      probe->updateMs.push_back(duration<double, std::milli>(Clock::now() - t).count());
      if (sentAt != Clock::time_point{}) probe->updated.push_back(sentAt);
      return c;
    }
    auto t = Clock::now();
    tui::Cmd c = m.Update(msg);
    {
      double ms = duration<double, std::milli>(Clock::now() - t).count();
      std::lock_guard lock(probe->mu);
      probe->otherMs.push_back(ms);
      if (ms >= 10) {
        auto& [n, longest] = probe->slowOthers[ui::msgTypeName(msg.typeKey())];
        ++n;
        longest = std::max(longest, ms);
      }
    }
    bool running = !m.sync->filling.empty();
    probe->filling = running;
    if (running) probe->fillSeen = true;
    probe->filledFolders = static_cast<int>(m.sync->fillSettled.size());
    return c;
  }

  std::string View() const {
    auto t = Clock::now();
    std::string v = m.View();
    auto now = Clock::now();
    ++probe->frames;
    std::lock_guard lock(probe->mu);
    probe->viewMs.push_back(duration<double, std::milli>(now - t).count());
    for (auto t : probe->updated) probe->latencyMs.push_back(duration<double, std::milli>(now - t).count());
    probe->updated.clear();
    return v;
  }
};

std::vector<std::pair<std::string, int>> layout(int total) {
  int inbox = total * 2 / 5;
  std::vector<std::pair<std::string, int>> out{{"", inbox}};
  int rest = total - inbox;
  for (int f = 1; f <= kFolders; ++f)
    out.emplace_back("Folder" + std::to_string(f), rest / kFolders + (f <= rest % kFolders));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  int total = 10000;
  int limitSeconds = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") total = std::atoi(argv[i + 1]);
    if (a == "--seconds") limitSeconds = std::atoi(argv[i + 1]);
  }
  std::fprintf(stderr, "seeding %d messages in %d folders...\n", total, kFolders + 1);
  bench::DovecotUser user("fillkeys", layout(total));
  if (!user.ok()) {
    std::fprintf(stderr, "skipped: %s\n", user.err.c_str());
    return 0;
  }
  if (!user.index("INBOX")) return std::fprintf(stderr, "indexing failed\n"), 1;
  for (int f = 1; f <= kFolders; ++f) (void)user.index("Folder" + std::to_string(f));

  fs::path dir = "/tmp/lp-fillkeys-" + std::to_string(::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = db::OpenPath((dir / "mail.db").string());
  if (!opened) return std::fprintf(stderr, "store: %s\n", opened.error().text().c_str()), 1;
  std::shared_ptr<db::DB> store = *opened;

  int keysIn[2], devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (::pipe(keysIn) != 0 || devnull < 0) return std::perror("pipe"), 1;
  tui::ProgramOptions opts;
  opts.AltScreen = false;
  opts.BracketedPaste = false;
  opts.HandleSignals = false;
  opts.InputFd = keysIn[0];
  opts.Output = std::make_shared<tui::TerminalWriter>(devnull);
  tui::Program program(opts);
  Probe probe;
  program.Send(tui::WindowSizeMsg{kWidth, kHeight});

  auto started = Clock::now();
  std::atomic<bool> stop{false};
  int keysSent = 0;
  std::jthread typist([&] {
    // Wait for the fill to begin, then type until it ends (or the limit).
    while (!stop && !probe.fillSeen) std::this_thread::sleep_for(milliseconds(5));
    int n = 0;
    while (!stop && probe.filling && Clock::now() - started < seconds(limitSeconds)) {
      const char key = (n / 20) % 2 == 0 ? 'j' : 'k';
      {
        std::lock_guard lock(probe.mu);
        probe.sent.push_back(Clock::now());
      }
      if (::write(keysIn[1], &key, 1) != 1) break;
      ++n;
      std::this_thread::sleep_for(milliseconds(25));
    }
    keysSent = n;
    // Let the last keys through, then end the loop.
    std::this_thread::sleep_for(milliseconds(300));
    program.Quit();
  });

  config::AccountConfig acct = user.acct;
  Harness h{bench::clientModel(store, acct), &probe};
  auto final = program.Run(std::move(h));
  stop = true;
  typist.join();
  double wall = duration<double>(Clock::now() - started).count();
  if (!final) return std::fprintf(stderr, "the loop failed: %s\n", final.error().text().c_str()), 1;

  int64_t cached = 0;
  for (const auto& mb : final->m.sync->mailboxes) cached += store->CountMessages(mb.ID).value_or(0);
  final->m.CloseSessions();

  std::printf("\n%d messages in %d folders at %dx%d: %lld cached after %.1f s, %d folders filled, %lld frames\n",
              total, kFolders + 1, kWidth, kHeight, static_cast<long long>(cached), wall, probe.filledFolders.load(),
              static_cast<long long>(probe.frames.load()));
  std::printf("keys sent while the history filled in: %d, answered: %zu\n", keysSent, probe.latencyMs.size());
  std::printf("| %-36s | %8s | %8s | %8s | %s |\n", "work", "p50", "p99", "max", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(13, '-').c_str());
  std::printf("| %-36s | %5.1f ms | %5.1f ms | %5.1f ms | %s |\n", "key to its frame, history filling",
              percentile(probe.latencyMs, 0.5), percentile(probe.latencyMs, 0.99), percentile(probe.latencyMs, 1),
              "p99 < 50 ms");
  std::printf("| %-36s | %5.1f ms | %5.1f ms | %5.1f ms | %s |\n", "the key's Update alone",
              percentile(probe.updateMs, 0.5), percentile(probe.updateMs, 0.99), percentile(probe.updateMs, 1), "");
  std::printf("| %-36s | %5.1f ms | %5.1f ms | %5.1f ms | %s |\n", "Update of the other messages",
              percentile(probe.otherMs, 0.5), percentile(probe.otherMs, 0.99), percentile(probe.otherMs, 1), "");
  std::printf("| %-36s | %5.1f ms | %5.1f ms | %5.1f ms | %s |\n", "View", percentile(probe.viewMs, 0.5),
              percentile(probe.viewMs, 0.99), percentile(probe.viewMs, 1), "");
  for (const auto& [type, slow] : probe.slowOthers)
    std::printf("  %-46s %3d Updates of 10 ms or more, longest %5.1f ms\n", type.c_str(), slow.first, slow.second);
  ::close(keysIn[1]);
  ::close(keysIn[0]);
  ::close(devnull);
  fs::remove_all(dir);
  return 0;
}
