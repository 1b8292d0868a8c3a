// What a user feels of sync, against the loopback Dovecot (needs
// tests/servers/start.sh's settings in the environment; skipped
// otherwise), on a 10,000-message INBOX beside 20 folders of 2,000:
//   startup      first accounts load to the first drawn inbox page;
//   no-change    a sync of the 10,000-message folder, all of it cached, when
//                nothing changed (all UIDs and flags still come and are
//                compared);
//   catch-up     2,000 new messages through the chained warm pages into a
//                store holding the whole folder (the pages fetched ahead of
//                their turn are counted), beside mbsync (FSync no)
//                pulling the same 2,000 into a maildir (its time and the
//                ratio are counters; mbsync comes from the isync package);
//   key-press    Update and View for a key while a folder syncs.
// The mail is written straight into the user's maildir, so filling takes
// seconds rather than 50,000 APPENDs; it arrived over the past months, so
// the warm pages' date window holds only what arrives during the run.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "client_fixture.h"
#include "dovecot_fixture.h"
#include "base/net/conn.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "tui/runtime/key.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/accounts.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace {

using namespace lp;
using namespace std::chrono;
namespace fs = std::filesystem;

using bench::env;
using bench::secondsSince;

// 10,000 in the inbox beside 20 folders of 2,000.
struct Setup : bench::DovecotUser {
  Setup() : DovecotUser("syncbench", layout()) {}

  static std::string folderName(int f) { return "Folder" + std::to_string(f); }

  static std::vector<std::pair<std::string, int>> layout() {
    std::vector<std::pair<std::string, int>> out{{"", 10000}};
    for (int f = 1; f <= 20; ++f) out.emplace_back(folderName(f), 2000);
    return out;
  }
};

Setup& sharedSetup() {
  static Setup s;
  return s;
}

std::shared_ptr<db::DB> openStore(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto s = db::OpenPath((dir / "mail.db").string());
  return s ? *s : nullptr;
}

int64_t storedFolder(db::DB& store, int64_t account, const std::string& name) {
  db::Mailbox mb;
  mb.AccountID = account;
  mb.Name = name;
  mb.DisplayName = name;
  auto id = store.UpsertMailbox(mb);
  return id ? *id : 0;
}

// Chained pages of one folder until the server has no more; the pages.
int syncAllPages(db::DB& store, imap::Client& c, const db::Account& a, const config::AccountConfig& cfg,
                 int64_t mailboxID, std::string& err) {
  int pages = 0;
  uint64_t applied = 0;  // handed from page to page as the loop does
  for (;;) {
    auto ctx = Context::Background().WithTimeout(minutes(5));
    ui::MailboxSyncJob job;
    job.mailbox = *store.GetMailbox(mailboxID);
    job.account = a;
    job.cfg = cfg;
    job.appliedState = applied;
    auto now = steady_clock::now();
    auto r = ui::syncMailboxPage(ctx, store, c, job, now, now);
    applied = r.AppliedState;
    ++pages;
    if (r.Err) {
      err = r.Err->text();
      return pages;
    }
    if (!r.More) return pages;
  }
}

// The whole folder in the store, as if the user had paged back through
// all of it: a cold page first, then everything at once.
void fillCache(db::DB& store, imap::Client& c, const db::Account& a, const config::AccountConfig& cfg,
               int64_t mailboxID, std::string& err) {
  syncAllPages(store, c, a, cfg, mailboxID, err);
  if (!err.empty()) return;
  std::vector<db::Message> all;
  bool more = false;
  auto name = store.GetMailbox(mailboxID)->Name;
  if (auto st = c.FetchSincePage(Context::Background().WithTimeout(minutes(5)), name, {}, 0, {}, all, more); !st) {
    err = st.error().text();
    return;
  }
  for (auto& m : all) m.MailboxID = mailboxID;
  if (auto st = store.UpsertMessages(all); !st) err = st.error().text();
}

// A store whose INBOX holds the whole server folder, and a client signed in.
struct FilledInbox {
  std::shared_ptr<db::DB> store;
  db::Account account;
  int64_t inbox = 0;
  std::unique_ptr<imap::Client> client;
  std::string err;

  FilledInbox(const Setup& s, const fs::path& dir) : store(openStore(dir)) {
    int64_t id = *store->AddAccount("bench", "Bench", "");
    account = *store->GetAccount(id);
    inbox = storedFolder(*store, id, "INBOX");
    client = std::make_unique<imap::Client>(s.acct);
    if (!client->Connect(Context::Background().WithTimeout(minutes(1)))) {
      err = "connect failed";
      return;
    }
    fillCache(*store, *client, account, s.acct, inbox, err);
  }
};

using bench::clientModel;
using bench::drive;

void BM_StartupToFirstInboxPage(benchmark::State& state) {
  Setup& s = sharedSetup();
  if (!s.ok()) return state.SkipWithError(s.err.c_str());
  const std::string newest = "INBOX message 10000";
  for (auto _ : state) {
    auto store = openStore("/tmp/lp-syncbench/startup");
    auto t = steady_clock::now();
    ui::Model m = clientModel(store, s.acct);
    drive(m, ui::loadAccountsCmd(store, 0, m.cfg.Accounts),
          [&] { return m.View().find(newest) != std::string::npos; });
    state.SetIterationTime(secondsSince(t));
    if (m.View().find(newest) == std::string::npos) return state.SkipWithError("the inbox page never showed");
    m.CloseSessions();
  }
}
BENCHMARK(BM_StartupToFirstInboxPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// mbsync's configuration for the bench user, pulling INBOX into a maildir.
std::string mbsyncConfig(const Setup& s, const fs::path& local) {
  // FSync is a global option and must come before the first section;
  // isync 1.4 spells the TLS mode SSLType and checks the certificate's host
  // names only, so the loopback address goes by its name.
  std::string host = s.acct.IMAPHost == "127.0.0.1" ? "localhost" : s.acct.IMAPHost;
  return "FSync no\n\nIMAPAccount bench\nHost " + host + "\nPort " + std::to_string(s.acct.IMAPPort) + "\nUser " +
         s.acct.User + "\nPass " + s.acct.Password + "\nSSLType IMAPS\nCertificateFile " + env("LP_TEST_CA_FILE") +
         "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " + local.string() + "/\nInbox " +
         (local / "INBOX").string() + "\n\nChannel inbox\nFar :remote:INBOX\nNear :local:INBOX\nSync Pull New\n"
         "Create Near\nExpunge None\nSyncState *\n";
}

bool runMbsync(const fs::path& configFile) {
  auto r = RunCommand(Context::Background().WithTimeout(minutes(5)), {"mbsync", "-q", "-c", configFile.string(), "inbox"});
  return r && r->ok();
}


void BM_NoChangeSync(benchmark::State& state) {
  Setup& s = sharedSetup();
  if (!s.ok()) return state.SkipWithError(s.err.c_str());
  FilledInbox f(s, "/tmp/lp-syncbench/nochange");
  if (!f.err.empty()) return state.SkipWithError(f.err.c_str());
  state.counters["messages"] = static_cast<double>(*f.store->CountMessages(f.inbox));
  std::string err;
  for (auto _ : state) {
    int pages = syncAllPages(*f.store, *f.client, f.account, s.acct, f.inbox, err);
    if (!err.empty() || pages != 1) return state.SkipWithError("the folder was not in step");
  }
}
BENCHMARK(BM_NoChangeSync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_KeyPressWhileSyncing(benchmark::State& state) {
  Setup& s = sharedSetup();
  if (!s.ok()) return state.SkipWithError(s.err.c_str());
  auto store = openStore("/tmp/lp-syncbench/keys");
  ui::Model m = clientModel(store, s.acct);
  drive(m, ui::loadAccountsCmd(store, 0, m.cfg.Accounts), [] { return false; });
  m.focused = ui::paneMessages;
  // One folder of 2,000 fetched from scratch beside the keys.
  int64_t target = 0;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.Name == Setup::folderName(1)) target = mb.ID;
  }
  if (target == 0) return state.SkipWithError("the folder list did not arrive");
  db::Account a = *store->GetAccount(m.sync->accounts.at(0).ID);
  std::atomic<bool> done{false};
  std::thread syncer([&] {
    imap::Client c(s.acct);
    std::string err;
    if (c.Connect(Context::Background().WithTimeout(minutes(1)))) {
      while (!done) {
        (void)store->ResetMailboxCache(target);
        syncAllPages(*store, c, a, s.acct, target, err);
      }
    }
  });
  std::vector<double> ms;
  bool down = true;
  for (auto _ : state) {
    auto t = steady_clock::now();
    tui::Cmd c = m.Update(tui::KeyFromName(down ? "j" : "k"));
    (void)c;
    std::string v = m.View();
    benchmark::DoNotOptimize(v);
    ms.push_back(secondsSince(t) * 1000);
    down = !down;
  }
  done = true;
  syncer.join();
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  m.CloseSessions();
}
BENCHMARK(BM_KeyPressWhileSyncing)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_CatchUp2000BesideMbsync(benchmark::State& state) {
  Setup& s = sharedSetup();
  if (!s.ok()) return state.SkipWithError(s.err.c_str());
  if (!LookPath("mbsync")) return state.SkipWithError("mbsync is not installed (apt-get install isync)");
  double ours = 0, theirs = 0;
  int pages = 0;
  uint64_t ahead = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FilledInbox f(s, "/tmp/lp-syncbench/catchup");  // the cache is in step first
    if (!f.err.empty()) return state.SkipWithError(f.err.c_str());
    std::string err;
    fs::path local = "/tmp/lp-syncbench/maildir";
    fs::remove_all(local);
    fs::create_directories(local);
    fs::path conf = "/tmp/lp-syncbench/mbsyncrc";
    std::ofstream(conf) << mbsyncConfig(s, local);
    if (!runMbsync(conf)) return state.SkipWithError("mbsync's first run failed");
    s.add("", "INBOX", 2000);
    if (!s.index("INBOX")) return state.SkipWithError("the new mail was not indexed");
    state.ResumeTiming();

    auto t = steady_clock::now();
    uint64_t aheadBefore = f.client->pagesFetchedAhead();
    pages = syncAllPages(*f.store, *f.client, f.account, s.acct, f.inbox, err);
    double one = secondsSince(t);
    ahead = f.client->pagesFetchedAhead() - aheadBefore;
    if (!err.empty()) return state.SkipWithError(err.c_str());
    t = steady_clock::now();
    if (!runMbsync(conf)) return state.SkipWithError("mbsync failed");
    double other = secondsSince(t);
    ours += one;
    theirs += other;
    state.SetIterationTime(one);
  }
  state.counters["pages"] = pages;
  state.counters["pages_fetched_ahead"] = static_cast<double>(ahead);
  state.counters["mbsync_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["ratio_to_mbsync"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_CatchUp2000BesideMbsync)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
