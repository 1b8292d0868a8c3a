// Message cache timings: storing fetched pages, listing a folder, the known
// UIDs handed to a fetch, and reconciliation against the server's UIDs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

#include "store_fixture.h"

namespace {

using lp::bench::StoreShape;

// 100,000 messages over 20 folders, bodies of 2 to 20 KB, some parts.
std::shared_ptr<lp::db::DB> MainStore() {
  static std::shared_ptr<lp::db::DB> db = [] {
    auto r = lp::db::OpenPath(lp::bench::MailStore());
    if (!r) std::abort();
    return *r;
  }();
  return db;
}

// One folder of 100,000 small messages (the UID benchmarks).
StoreShape BigFolderShape() {
  StoreShape s;
  s.Folders = 1;
  s.MinBody = 100;
  s.MaxBody = 300;
  s.AttachmentEvery = 0;
  s.Name = "bigfolder";
  return s;
}

std::shared_ptr<lp::db::DB> BigFolderStore() {
  static std::shared_ptr<lp::db::DB> db = [] {
    auto r = lp::db::OpenPath(lp::bench::MailStore(BigFolderShape()));
    if (!r) std::abort();
    return *r;
  }();
  return db;
}

void BM_UpsertPage100(benchmark::State& state) {
  // A store of its own, so that repeated runs measure the same thing and
  // leave the cached stores untouched.
  std::string path = lp::TempDir() + "/larkpost-bench-upsert-" + std::to_string(::getpid()) + ".db";
  auto opened = lp::db::OpenPath(path);
  if (!opened) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  auto db = *opened;
  lp::db::Mailbox mb;
  mb.AccountID = *db->AddAccount("", "Bench", "");
  mb.Name = "INBOX";
  int64_t folder = *db->UpsertMailbox(mb);
  StoreShape shape;
  std::mt19937_64 rng(7);
  uint32_t uid = 1;
  int serial = 1;
  std::vector<lp::db::Message> page;
  for (auto _ : state) {
    state.PauseTiming();
    page.clear();  // the last page is freed outside the timing too
    for (int i = 0; i < 100; ++i) page.push_back(lp::bench::MakeMessage(rng, shape, folder, uid++, serial++));
    state.ResumeTiming();
    if (auto st = db->UpsertMessages(page); !st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 100);
  (void)db->Close();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}
BENCHMARK(BM_UpsertPage100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Opening the 100,000-message store, as every process start (and every
// headless command) does: the connection, the schema and upgrade checks,
// the full-text check and the upkeep steps, with nothing for them to do.
void BM_OpenStore100k(benchmark::State& state) {
  std::string path = lp::bench::MailStore();
  for (auto _ : state) {
    auto opened = lp::db::OpenPath(path);
    if (!opened) {
      state.SkipWithError(opened.error().text().c_str());
      break;
    }
    (void)(*opened)->Close();
  }
}
BENCHMARK(BM_OpenStore100k)->Unit(benchmark::kMillisecond);

void BM_ListFolderNewest100(benchmark::State& state) {
  auto db = MainStore();
  int64_t folder = lp::bench::FolderID(*db, "Folder7");
  for (auto _ : state) {
    auto page = db->ListMessagesPage(folder, 100, 0);
    if (!page || page->size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListFolderNewest100)->Unit(benchmark::kMillisecond);

void BM_UnifiedInboxPage100(benchmark::State& state) {
  auto db = MainStore();
  for (auto _ : state) benchmark::DoNotOptimize(db->ListUnifiedInboxPage(false, 100, 0));
}
BENCHMARK(BM_UnifiedInboxPage100)->Unit(benchmark::kMillisecond);

void BM_KnownMessageUIDs100k(benchmark::State& state) {
  auto db = BigFolderStore();
  int64_t folder = lp::bench::FolderID(*db, "INBOX");
  for (auto _ : state) {
    auto uids = db->KnownMessageUIDs(folder);
    if (!uids || uids->size() != 100000) state.SkipWithError("wrong UID count");
    benchmark::DoNotOptimize(uids);
  }
}
BENCHMARK(BM_KnownMessageUIDs100k)->Unit(benchmark::kMillisecond);

void BM_ReconcileMailboxUIDs100k(benchmark::State& state) {
  auto db = BigFolderStore();
  int64_t folder = lp::bench::FolderID(*db, "INBOX");
  std::vector<uint32_t> server;
  for (uint32_t uid = 1; uid <= 100000; ++uid) server.push_back(uid);
  for (auto _ : state) {
    auto removed = db->ReconcileMailboxUIDs(folder, server);
    if (!removed || *removed != 0) state.SkipWithError("reconcile changed the cache");
  }
}
BENCHMARK(BM_ReconcileMailboxUIDs100k)->Unit(benchmark::kMillisecond);

// The server dropped 100 messages: find and delete them (and put them back
// outside the timing).
void BM_ReconcileMailboxUIDs100kVanished100(benchmark::State& state) {
  auto db = BigFolderStore();
  int64_t folder = lp::bench::FolderID(*db, "INBOX");
  std::vector<uint32_t> server;
  for (uint32_t uid = 1; uid <= 100000; ++uid) {
    if (uid % 1000 != 0) server.push_back(uid);
  }
  std::mt19937_64 rng(3);
  StoreShape shape = BigFolderShape();
  for (auto _ : state) {
    auto removed = db->ReconcileMailboxUIDs(folder, server);
    if (!removed || *removed != 100) state.SkipWithError("expected 100 removals");
    state.PauseTiming();
    std::vector<lp::db::Message> back;
    for (uint32_t uid = 1000; uid <= 100000; uid += 1000) {
      back.push_back(lp::bench::MakeMessage(rng, shape, folder, uid, static_cast<int>(uid)));
    }
    (void)db->UpsertMessages(back);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReconcileMailboxUIDs100kVanished100)->Unit(benchmark::kMillisecond);

void BM_ApplyServerReadStates100k(benchmark::State& state) {
  auto db = BigFolderStore();
  int64_t folder = lp::bench::FolderID(*db, "INBOX");
  auto listed = db->ListMessages(folder);
  std::unordered_map<uint32_t, bool> states;
  for (const auto& m : *listed) states[m.UID] = m.Read;  // nothing to change
  for (auto _ : state) benchmark::DoNotOptimize(db->ApplyServerReadStates(folder, states));
}
BENCHMARK(BM_ApplyServerReadStates100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
