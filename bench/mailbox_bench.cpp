// The whole mailbox against the loopback Dovecot (needs tests/servers/
// start.sh's settings in the environment), the client beside mbsync (the
// isync package; its column is left out when it is not installed):
//   full sync   every folder into an empty store, the client by paging each
//               folder back to its first message as the list's end-of-list
//               loading does, mbsync (FSync no) into an empty maildir;
//   no-change   sync of every folder with nothing changed, repeated, with
//               the client's RSS after each press and the quiet after it
//               (the loop's short timers fired);
//   catch-up    2,000 new messages in the inbox;
//   RSS         of this process (the client's model and store) after the
//               full sync, after 10 searches, and idle after leaving them.
// The mail is 17 folders: the inbox holds 40% of it, 16 folders the rest.
//   bench_mailbox [--messages N] [--presses N]    (N defaults: 10000, 7)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client_fixture.h"
#include "dovecot_fixture.h"
#include "process_stats.h"
#include "base/process.h"
#include "base/retire.h"
#include "db/db.h"
#include "tui/runtime/frame_memory.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace {

using namespace lp;
using lp::bench::statusMB;
using namespace std::chrono;
namespace fs = std::filesystem;

constexpr int kFolders = 16;

double cpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Read once the lists the last loads replaced are freed (on their own
// thread, within milliseconds).
double rssMB() {
  RetireWait();
  return statusMB("VmRSS");
}

// The resident set and its anonymous and file-backed (the store's mapped
// pages) shares.
std::string rssText() {
  RetireWait();
  return fmt::format("{:.0f} MB ({:.0f} anonymous, {:.0f} file)", rssMB(), statusMB("RssAnon"), statusMB("RssFile"));
}

struct Timed {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

template <typename F>
Timed timeRun(int who, F&& f) {
  Timed t;
  double c0 = cpuSeconds(who);
  auto w0 = steady_clock::now();
  t.ok = f();
  t.wall = bench::secondsSince(w0);
  t.cpu = cpuSeconds(who) - c0;
  return t;
}

std::string folderName(int f) { return "Folder" + std::to_string(f); }

std::vector<std::pair<std::string, int>> layout(int total) {
  int inbox = total * 2 / 5;
  std::vector<std::pair<std::string, int>> out{{"", inbox}};
  int rest = total - inbox;
  for (int f = 1; f <= kFolders; ++f) out.emplace_back(folderName(f), rest / kFolders + (f <= rest % kFolders));
  return out;
}

// mbsync's configuration pulling every folder of the bench user into a
// maildir (FSync is global and comes before the first section; isync 1.4
// checks the certificate's host names only, so loopback goes by its name).
std::string mbsyncConfig(const config::AccountConfig& a, const fs::path& local) {
  std::string host = a.IMAPHost == "127.0.0.1" ? "localhost" : a.IMAPHost;
  return "FSync no\n\nIMAPAccount bench\nHost " + host + "\nPort " + std::to_string(a.IMAPPort) + "\nUser " + a.User +
         "\nPass " + a.Password + "\nSSLType IMAPS\nCertificateFile " + bench::env("LP_TEST_CA_FILE") +
         "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " + local.string() + "/\nInbox " +
         (local / "INBOX").string() + "\nSubFolders Verbatim\n\nChannel all\nFar :remote:\nNear :local:\n"
         "Patterns *\nSync Pull New\nCreate Near\nExpunge None\nSyncState *\n";
}

bool runMbsync(const fs::path& conf) {
  auto r = RunCommand(Context::Background().WithTimeout(minutes(30)), {"mbsync", "-q", "-c", conf.string(), "all"});
  if (r && !r->ok()) std::fprintf(stderr, "mbsync: %s\n", r->Err.c_str());
  return r && r->ok();
}

// Every folder fetched whole: its first page, then older pages until the
// server has none.
bool clientFullSync(ui::Model& m, std::map<tui::TimerID, tui::StartTimerMsg>& timers) {
  std::vector<int64_t> ids;
  for (const auto& mb : m.sync->mailboxes) ids.push_back(mb.ID);
  for (int64_t id : ids) {
    bench::drive(m, ui::syncMailboxCmd(m, id, false), [] { return false; }, true, &timers);
    while (!m.sync->olderExhausted.contains(id)) {
      tui::Cmd c = ui::loadOlderMessagesCmd(m, id);
      if (!c) {
        std::fprintf(stderr, "no older-messages load for folder %lld\n", static_cast<long long>(id));
        return false;
      }
      bench::drive(m, std::move(c), [] { return false; }, true, &timers);
    }
  }
  return true;
}

// The timers of up to two seconds that the loop would have fired once
// things went quiet (the heap's release among them); the longer ones (sync
// timers, the folder settle, status clears) stay unfired.
void fireShortTimers(ui::Model& m, std::map<tui::TimerID, tui::StartTimerMsg>& timers) {
  for (const auto& [id, t] : timers) {
    if (t.Delay > seconds(2)) continue;
    tui::Msg fired = t.Fn(std::chrono::system_clock::now());
    if (const auto* b = fired.as<tui::BatchMsg>()) {
      for (const auto& c : b->Cmds) bench::drive(m, c, [] { return false; });
    } else if (!fired.empty()) {
      bench::drive(m, m.Update(fired), [] { return false; });
    }
  }
  timers.clear();
}

int64_t cachedTotal(db::DB& store, const ui::Model& m) {
  int64_t n = 0;
  for (const auto& mb : m.sync->mailboxes) n += store.CountMessages(mb.ID).value_or(0);
  return n;
}

std::string ratio(double ours, double theirs) { return theirs > 0 ? fmt::format("{:.2f}×", ours / theirs) : "—"; }

void row(const std::string& work, const Timed& ours, const Timed* theirs) {
  std::printf("| %-38s | %8.2f s | %8.2f s | %10s | %10s | %s |\n", work.c_str(), ours.wall, ours.cpu,
              theirs ? fmt::format("{:.2f} s", theirs->wall).c_str() : "—",
              theirs ? fmt::format("{:.2f} s", theirs->cpu).c_str() : "—",
              theirs ? ratio(ours.wall, theirs->wall).c_str() : "—");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  tui::KeepFrameMemory();  // the allocator as the client's loop sets it
  int total = 10000;
  int presses = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") total = std::atoi(argv[i + 1]);
    if (a == "--presses") presses = std::atoi(argv[i + 1]);
  }
  std::fprintf(stderr, "seeding %d messages in %d folders...\n", total, kFolders + 1);
  bench::DovecotUser user("mailboxbench", layout(total));
  if (!user.ok()) {
    std::fprintf(stderr, "skipped: %s\n", user.err.c_str());
    return 0;
  }
  if (!user.index("INBOX")) return std::fprintf(stderr, "indexing failed\n"), 1;
  for (int f = 1; f <= kFolders; ++f) (void)user.index(folderName(f));
  bool haveMbsync = LookPath("mbsync").has_value();
  if (!haveMbsync) std::fprintf(stderr, "mbsync is not installed (apt-get install isync): its column is left out\n");

  fs::path dir = "/tmp/lp-mailboxbench-" + std::to_string(::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir / "maildir");
  fs::path conf = dir / "mbsyncrc";
  std::ofstream(conf) << mbsyncConfig(user.acct, dir / "maildir");

  auto opened = db::OpenPath((dir / "mail.db").string());
  if (!opened) return std::fprintf(stderr, "store: %s\n", opened.error().text().c_str()), 1;
  std::shared_ptr<db::DB> store = *opened;
  ui::Model m = bench::clientModel(store, user.acct);
  std::map<tui::TimerID, tui::StartTimerMsg> timers;

  // Full sync: the start-up (accounts, folder lists, the inbox's first
  // page), then every folder to its end.
  Timed fullOurs = timeRun(RUSAGE_SELF, [&] {
    bench::drive(m, ui::loadAccountsCmd(store, 0, m.cfg.Accounts), [] { return false; }, true, &timers);
    if (m.sync->mailboxes.size() < static_cast<size_t>(kFolders + 1)) {
      std::fprintf(stderr, "the client lists %zu folders\n", m.sync->mailboxes.size());
      return false;
    }
    return clientFullSync(m, timers);
  });
  int64_t cached = cachedTotal(*store, m);
  if (!fullOurs.ok || cached != total)
    return std::fprintf(stderr, "the client's full sync cached %lld of %d\n", static_cast<long long>(cached), total), 1;
  std::string rssAfterFull = rssText();
  Timed fullTheirs;
  if (haveMbsync) fullTheirs = timeRun(RUSAGE_CHILDREN, [&] { return runMbsync(conf); });

  // No-change resync of every folder.
  std::vector<double> noWall, noCpu, rssPresses;
  for (int i = 0; i < presses; ++i) {
    Timed t = timeRun(RUSAGE_SELF, [&] {
      bench::drive(m, ui::syncAllCmd(m), [] { return false; }, true, &timers);
      return true;
    });
    noWall.push_back(t.wall);
    noCpu.push_back(t.cpu);
    fireShortTimers(m, timers);  // the quiet after the press
    rssPresses.push_back(rssMB());
  }
  Timed noOurs{median(noWall), median(noCpu), true};
  Timed noTheirs;
  if (haveMbsync) {
    std::vector<double> w, c;
    for (int i = 0; i < 3; ++i) {
      Timed t = timeRun(RUSAGE_CHILDREN, [&] { return runMbsync(conf); });
      w.push_back(t.wall);
      c.push_back(t.cpu);
    }
    noTheirs = {median(w), median(c), true};
  }

  // Catch-up of 2,000 in the inbox.
  user.add("", "INBOX", 2000);
  (void)user.index("INBOX");
  int64_t inbox = 0;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.Name == "INBOX") inbox = mb.ID;
  }
  Timed catchOurs = timeRun(RUSAGE_SELF, [&] {
    bench::drive(m, ui::syncMailboxCmd(m, inbox, true), [] { return false; }, true, &timers);
    return store->CountMessages(inbox).value_or(0) == total * 2 / 5 + 2000;
  });
  Timed catchTheirs;
  if (haveMbsync) catchTheirs = timeRun(RUSAGE_CHILDREN, [&] { return runMbsync(conf); });

  // Ten searches, then back to the list and idle.
  const char* queries[] = {"message", "Sender 5", "Folder3", "s12@example.test", "INBOX message 1",
                           "xxxx",    "Sender",   "bench",   "Folder1 message",  "example"};
  size_t found = 0;
  for (const char* q : queries) {
    m.searchMode = true;
    bench::drive(m, m.handleSearchCharacter(q), [] { return false; }, true, &timers);
    found += m.list->messages.size();
  }
  std::string rssSearches = rssText();
  bench::drive(m, m.exitSearchMode(), [] { return false; }, true, &timers);
  std::this_thread::sleep_for(seconds(2));
  fireShortTimers(m, timers);
  std::string rssIdle = rssText();

  std::printf("\n%d messages in %d folders (%lld cached by the client), mbsync %s\n\n", total, kFolders + 1,
              static_cast<long long>(cached), haveMbsync ? "beside" : "not installed");
  std::printf("| %-38s | %10s | %10s | %10s | %10s | %s |\n", "work", "client", "client CPU", "mbsync", "mbsync CPU",
              "ratio");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(40, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(), "-------");
  row(fmt::format("full first sync, {} messages", total), fullOurs, haveMbsync ? &fullTheirs : nullptr);
  row(fmt::format("no-change resync, {} folders (median)", kFolders + 1), noOurs, haveMbsync ? &noTheirs : nullptr);
  row("catch-up of 2,000 new messages", catchOurs, haveMbsync ? &catchTheirs : nullptr);
  std::printf("\nRSS: %s after the full sync; after each no-change sync-all:", rssAfterFull.c_str());
  for (double r : rssPresses) std::printf(" %.0f", r);
  std::printf(" MB\nRSS: %s after 10 searches (%zu results)\nRSS: %s idle after leaving them\n",
              rssSearches.c_str(), found, rssIdle.c_str());
  m.CloseSessions();
  fs::remove_all(dir);
  return 0;
}
