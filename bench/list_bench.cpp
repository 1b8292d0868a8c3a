// The message list over one folder of 100,000 cached messages, about a
// third unread, one in fifty starred, and replies that join earlier mail into
// conversations:
//   store read       the folder's list query (run off the loop), as whole
//                    records in one block, as whole records in small blocks
//                    and as slim rows (what the list loads);
//   tags             the plugin annotations and classification overrides
//                    read with the list (part of the store read's command);
//   load             that query and its result through Update: filter, sort
//                    and conversations, cursor kept (goal 100 ms);
//   grouping         the conversations rebuilt from the filtered list (goal
//                    100 ms);
//   older page       a page of 100 older messages joined to the loaded
//                    list (its rows read, merged, conversations regrouped),
//                    where the list used to be read whole again (load);
//   unread only      the unread-only filter switched on over the list;
//   cursor move      Update of a cursor key and the frame drawn at 200x60
//                    (goal 5 ms), and the list pane drawn alone;
//   key to frame     the whole client at 240x70: a cursor key through
//                    Update, its command, View and the renderer's diff,
//                    every frame showing another message (goal 2 ms CPU),
//                    with the bytes written per frame beside the bytes
//                    the changed cells alone take;
//   resident         the process's RSS (and its anonymous and file-backed
//                    shares, the latter the store's mapped pages) with the
//                    folder loaded and idle, and after scrolling it: 2,000
//                    rows one by one, then 20 rows at every 5,000th to the
//                    end (goal 250 MB each). Run it alone:
//                      bench_list --benchmark_filter=Resident
// The store is built once and cached in the temporary directory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/retire.h"
#include "process_stats.h"
#include "store_fixture.h"
#include "tui/runtime/frame_memory.h"
#include "tui/runtime/key.h"
#include "tui/runtime/renderer.h"
#include "tui/style/cellgrid.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/tags.h"

namespace {

using namespace lp;

// Frames are measured with the allocator settings the client runs with.
const bool frameMemoryKept = (tui::KeepFrameMemory(), true);

constexpr int kMessages = 100000;

// Each message either starts a conversation or answers one of the 2,000
// before it (In-Reply-To and References); one in fifty is starred.
bench::StoreShape listShape() {
  bench::StoreShape shape;
  shape.Folders = 1;
  shape.Messages = kMessages;
  shape.MinBody = 1024;
  shape.MaxBody = 8 * 1024;
  shape.Name = "list";
  auto ids = std::make_shared<std::vector<std::string>>();
  auto refs = std::make_shared<std::vector<std::string>>();
  auto rng = std::make_shared<std::mt19937_64>(19);
  shape.Adjust = [ids, refs, rng](db::Message& m, int serial) {
    const int i = serial - 1;
    ids->push_back(m.MessageID);
    refs->emplace_back();
    if (i > 0 && (*rng)() % 5 < 2) {
      int parent = i - 1 - static_cast<int>((*rng)() % static_cast<uint64_t>(std::min(i, 2000)));
      m.InReplyTo = (*ids)[parent];
      std::string r = (*refs)[parent].empty() ? (*ids)[parent] : (*refs)[parent] + " " + (*ids)[parent];
      (*refs)[i] = r.size() > 900 ? (*ids)[parent] : r;
      m.References = (*refs)[i];
    }
    if (serial % 50 == 0) {
      m.Starred = true;
      m.Flags.push_back("\\Flagged");
    }
  };
  return shape;
}

std::shared_ptr<db::DB> listStore() {
  static std::shared_ptr<db::DB> store = [] {
    auto r = db::OpenPath(bench::MailStore(listShape()));
    if (!r) std::abort();
    return *r;
  }();
  return store;
}

int64_t folderID() {
  static int64_t id = bench::FolderID(*listStore(), "INBOX");
  return id;
}

// A client at 200x60 with threading on and the folder selected, its list
// not loaded yet.
ui::Model emptyModel(int width = 200, int height = 60) {
  config::Config cfg;
  cfg.Accounts.emplace_back();
  cfg.Accounts[0].Name = "Bench";
  cfg.Display.ThreadedConversations = true;
  ui::Model m = ui::NewModel(listStore(), "bench", false, cfg);
  m.Update(tui::WindowSizeMsg{width, height});
  m.sync->initialLoading = false;
  m.sync->accounts = *listStore()->ListAccounts();
  m.sync->mailboxes = *listStore()->ListMailboxes(m.sync->accounts.front().ID);
  m.rebuildSidebar();
  m.restoreSidebarSelection({ui::SidebarRowKind::kFolder, folderID()});
  m.focused = ui::paneMessages;
  return m;
}

tui::Msg loadFolder(const ui::Model& m) {
  return ui::loadMailboxMessagesCmd(listStore(), folderID(), false, m.list->readVersion)();
}

// A client with the folder loaded.
ui::Model loadedModel(int width = 200, int height = 60) {
  ui::Model m = emptyModel(width, height);
  m.Update(loadFolder(m));
  if (m.list->filteredMessages.size() != kMessages) std::abort();
  return m;
}

using bench::statusMB;

void BM_ListStoreRead(benchmark::State& state) {
  auto store = listStore();  // built before the timing
  const int64_t folder = folderID();
  for (auto _ : state) benchmark::DoNotOptimize(store->ListFolderRows(folder, false));
}
BENCHMARK(BM_ListStoreRead)->Unit(benchmark::kMillisecond);

void BM_ListSlimStoreRead(benchmark::State& state) {
  auto store = listStore();
  const int64_t folder = folderID();
  for (auto _ : state) benchmark::DoNotOptimize(store->ListFolderSlimRows(folder, false));
}
BENCHMARK(BM_ListSlimStoreRead)->Unit(benchmark::kMillisecond);

void BM_ListTags(benchmark::State& state) {
  auto store = listStore();
  ui::MessageList rows(*store->ListFolderRows(folderID(), false));
  for (auto _ : state) benchmark::DoNotOptimize(ui::loadMessageClassification(store, rows));
}
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);

void BM_ListLoad(benchmark::State& state) {
  ui::Model m = emptyModel();
  for (auto _ : state) {
    m.Update(loadFolder(m));
  }
  state.counters["messages"] = static_cast<double>(m.list->filteredMessages.size());
  state.counters["conversations"] = static_cast<double>(m.list->messageThreads.size());
}
BENCHMARK(BM_ListLoad)->Unit(benchmark::kMillisecond);

// The load with the store's reads mapped up to the given size (MiB; 0:
// no map, every page copied into the connection's cache), beside the
// file-backed share of RSS it leaves.
void BM_ListLoadMapped(benchmark::State& state) {
  auto store = listStore();
  auto pragma = [&](int64_t mib) { (void)store->Query("PRAGMA mmap_size = " + std::to_string(mib << 20)); };
  pragma(state.range(0));
  ui::Model m = emptyModel();
  for (auto _ : state) m.Update(loadFolder(m));
  state.counters["file_MB"] = statusMB("RssFile");
  pragma(1024);  // the store's own setting
}
BENCHMARK(BM_ListLoadMapped)->Arg(0)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// A page of 100 older messages joining the loaded list: the page's rows
// read from the store (off the loop) and merged in through Update, beside
// the whole list read again (BM_ListLoad) that it replaces. The folder's
// 100 oldest UIDs stand for the page, the list loaded without them.
void BM_OlderPageJoin(benchmark::State& state) {
  ui::Model m = loadedModel();
  const int64_t folder = folderID();
  uint32_t lowest = UINT32_MAX;
  for (const auto& x : m.list->messages) lowest = std::min(lowest, x.UID);
  const uint32_t before = lowest + 100;
  ui::MessageList::items_type without;
  for (const auto& p : m.list->messages.items())
    if (p->UID >= before) without.push_back(p);
  size_t joined = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.list->messages = ui::MessageList(without);
    ui::applyFilter(m);
    state.ResumeTiming();
    ui::OlderMessagesLoadedMsg msg;
    msg.MailboxID = folder;
    msg.Count = 100;
    msg.Page = ui::readOlderPageRows(listStore(), folder, lowest, before);
    m.sync->syncing.insert(folder);
    benchmark::DoNotOptimize(m.Update(msg));
    joined = m.list->messages.size() - without.size();
  }
  state.counters["joined"] = static_cast<double>(joined);
}
BENCHMARK(BM_OlderPageJoin)->Unit(benchmark::kMillisecond);

void BM_ConversationGrouping(benchmark::State& state) {
  ui::Model m = loadedModel();
  for (auto _ : state) ui::rebuildMessageThreads(m);
  state.counters["conversations"] = static_cast<double>(m.list->messageThreads.size());
}
BENCHMARK(BM_ConversationGrouping)->Unit(benchmark::kMillisecond);

void BM_UnreadOnlyFilter(benchmark::State& state) {
  ui::Model m = loadedModel();
  for (auto _ : state) {
    state.PauseTiming();
    m.list->showUnreadOnly = false;
    ui::applyFilter(m);
    state.ResumeTiming();
    m.list->showUnreadOnly = true;
    ui::applyFilter(m);
  }
  state.counters["unread"] = static_cast<double>(m.list->filteredMessages.size());
}
BENCHMARK(BM_UnreadOnlyFilter)->Unit(benchmark::kMillisecond);

// Down and up in turn, a few hundred rows into the list, so that every
// frame shows another message.
void cursorMoves(benchmark::State& state, bool wholeFrame) {
  ui::Model m = loadedModel();
  tui::KeyMsg down = tui::KeyFromName("j"), up = tui::KeyFromName("k");
  for (int i = 0; i < 300; ++i) m.Update(down);
  bool flip = false;
  for (auto _ : state) {
    m.Update(flip ? up : down);
    if (wholeFrame) {
      benchmark::DoNotOptimize(m.View());
    } else {
      benchmark::DoNotOptimize(m.renderMessagesPane());
    }
    flip = !flip;
  }
}

void BM_CursorMoveFrame(benchmark::State& state) { cursorMoves(state, true); }
BENCHMARK(BM_CursorMoveFrame)->Unit(benchmark::kMillisecond);

void BM_CursorMoveListPane(benchmark::State& state) { cursorMoves(state, false); }
BENCHMARK(BM_CursorMoveListPane)->Unit(benchmark::kMillisecond);

// The bytes of the cells that differ between two frames, each run of them
// placed by a cursor move and styled from the default: what a writer that
// knew the cells on screen would have to send.
size_t changedCellBytes(const std::string& before, const std::string& after, int width, int height, size_t& cells) {
  auto a = tui::CellGrid::Parse(before, width, height), b = tui::CellGrid::Parse(after, width, height);
  size_t bytes = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      auto same = [&](int c) {
        const auto &p = a.At(c, y), &q = b.At(c, y);
        return p.Text == q.Text && p.Style == q.Style && p.Link == q.Link;
      };
      if (same(x)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && !same(end)) ++end;
      bytes += 8;  // the cursor move
      tui::CellStyle have;
      for (int c = x; c < end; ++c) {
        const auto& cell = b.At(c, y);
        if (!(cell.Style == have)) bytes += tui::CellStyle::Transition(have, cell.Style).size();
        have = cell.Style;
        bytes += cell.Text.size();
        ++cells;
      }
      if (!have.IsDefault()) bytes += 4;
      x = end;
    }
  }
  return bytes;
}

void BM_KeyToFrame240x70(benchmark::State& state) {
  constexpr int kW = 240, kH = 70;
  ui::Model m = loadedModel(kW, kH);
  tui::KeyMsg down = tui::KeyFromName("j"), up = tui::KeyFromName("k");
  for (int i = 0; i < 300; ++i) m.Update(down);
  tui::Renderer r;
  r.Resize(kW, kH);
  (void)r.Frame(m.View());
  // Down through rows not shown before, turning back at the ends.
  int row = 300;
  bool goingDown = true;
  auto step = [&] {
    if (row >= kMessages - 2) goingDown = false;
    if (row <= 1) goingDown = true;
    row += goingDown ? 1 : -1;
    tui::Cmd c = m.Update(goingDown ? down : up);
    if (c) {
      tui::Msg answer = c();
      if (!answer.empty() && !answer.is<tui::BatchMsg>() && !answer.is<tui::StartTimerMsg>()) m.Update(answer);
    }
  };
  size_t written = 0;
  for (auto _ : state) {
    step();
    written += r.Frame(m.View()).size();
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(written) / static_cast<double>(state.iterations()));
  // The same moves again, beside what changed on screen.
  size_t rendered = 0, changed = 0, cells = 0;
  std::string before = m.View();
  constexpr int kSamples = 100;
  for (int i = 0; i < kSamples; ++i) {
    step();
    std::string after = m.View();
    rendered += r.Frame(after).size();
    changed += changedCellBytes(before, after, kW, kH, cells);
    before = std::move(after);
  }
  state.counters["sampled_bytes"] = static_cast<double>(rendered) / kSamples;
  state.counters["changed_bytes"] = static_cast<double>(changed) / kSamples;
  state.counters["changed_cells"] = static_cast<double>(cells) / kSamples;
}
BENCHMARK(BM_KeyToFrame240x70)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void residentCounters(benchmark::State& state, const std::string& when) {
  RetireWait();          // the lists a reload replaced, freed on their own thread
  (void)malloc_trim(0);  // what the client's release after a quiet spell does
  state.counters[when + "_rss_MB"] = statusMB("VmRSS");
  state.counters[when + "_anon_MB"] = statusMB("RssAnon");
  state.counters[when + "_file_MB"] = statusMB("RssFile");
}

void BM_Resident(benchmark::State& state) {
  for (auto _ : state) {
    ui::Model m = emptyModel(240, 70);
    m.Update(loadFolder(m));
    if (m.list->filteredMessages.size() != kMessages) return state.SkipWithError("the folder did not load");
    m.Update(loadFolder(m));  // a reload, as a sync's end does
    residentCounters(state, "idle");
    tui::KeyMsg down = tui::KeyFromName("j");
    for (int i = 0; i < 2000; ++i) {
      m.Update(down);
      benchmark::DoNotOptimize(m.View());
    }
    // Then through the rest of the list in jumps of 5,000 rows, a few rows read at each.
    for (int at = 5000; at < kMessages; at += 5000) {
      m.list->messageCursor = at;
      for (int i = 0; i < 20; ++i) {
        m.Update(down);
        benchmark::DoNotOptimize(m.View());
      }
    }
    residentCounters(state, "scrolled");
    state.counters["cursor"] = m.list->messageCursor;
  }
}
BENCHMARK(BM_Resident)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
